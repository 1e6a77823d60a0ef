#pragma once
// The ".strings" table format: `"key" = "value";` pairs with /* */ and // comments. Quoted texts
// take the escapes \" \\ \n \t \r \0 (octal) and \Uxxxx / \uxxxx (UTF-16 units, surrogate pairs
// joined); unquoted keys and values are runs of letters, digits and _$+/:.-; `"key";` alone
// maps the key to itself; a later duplicate wins. Files are UTF-8 (a BOM is skipped) or UTF-16
// with a byte-order mark.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Localizations {

using StringsTable = std::map<std::string, std::string, std::less<>>;

// None for a malformed table (syntax, invalid UTF-8 or UTF-16, a lone surrogate escape).
std::optional<StringsTable> parseStringsTable(std::string_view bytes);

// None when the file is missing, not a regular file, unreadable, larger than 16 MiB or malformed.
std::optional<StringsTable> loadStringsTable(const std::filesystem::path& file);

// The same, shared: a table parsed once is kept per file version (device, inode, size and
// modification time, read from the descriptor the contents come from) and handed out again
// while the file stays that version. Null where loadStringsTable() gives none. Any thread;
// readers of a kept table do not wait for each other.
std::shared_ptr<const StringsTable> loadSharedStringsTable(const std::filesystem::path& file);

} // namespace Localizations
