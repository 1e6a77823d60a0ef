#pragma once
// The lookup of localized texts, read by table and key from the localizations bundle (see
// Localizations/LocalizationsBundle.hpp). A key that no table holds comes back as the key text
// itself. The accessors, one per key, are in Localizations/L10n.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace L10n {

// A text fills "%@", an integer fills "%d", "%ld", "%lld" or "%i".
using FormatArgument = std::variant<std::string, std::int64_t>;

// The text of `key` in `table`. `preferredLanguages`, when given (also empty), replaces the
// user's preferred languages. Texts looked up without arguments are cached per process until
// reloadLocalizations(); texts with arguments are formatted anew on every call from a format
// kept until its tables change (seen within a few tens of milliseconds), reloadLocalizations()
// or other preferred languages. Never fails; callable from any thread.
std::string tr(std::string_view table, std::string_view key,
               const std::optional<std::vector<std::string>>& preferredLanguages = std::nullopt,
               const std::vector<FormatArgument>& arguments = {});

// Empties the caches. Returns at once; any lookup that starts after this call returns sees the
// emptied caches.
void reloadLocalizations();

} // namespace L10n
