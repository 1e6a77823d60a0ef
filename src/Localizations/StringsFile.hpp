#pragma once
// The ".strings" table format: `"key" = "value";` pairs with /* */ and // comments. Quoted texts
// take the escapes \" \\ \n \t \r \0 (octal) and \Uxxxx / \uxxxx (UTF-16 units, surrogate pairs
// joined); unquoted keys and values are runs of letters, digits and _$+/:.-; `"key";` alone
// maps the key to itself; a later duplicate wins. Files are UTF-8 (a BOM is skipped) or UTF-16
// with a byte-order mark.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace Localizations {

using StringsTable = std::map<std::string, std::string, std::less<>>;

// None for a malformed table (syntax, invalid UTF-8 or UTF-16, a lone surrogate escape).
std::optional<StringsTable> parseStringsTable(std::string_view bytes);

// None when the file is missing, unreadable, larger than 16 MiB or malformed.
std::optional<StringsTable> loadStringsTable(const std::filesystem::path& file);

} // namespace Localizations
