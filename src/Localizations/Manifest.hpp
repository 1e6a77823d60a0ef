#pragma once
// Every key of every string table with its accessor, as listed in src/Localizations/Keys: what
// tests check the shipped texts against.

#include <span>
#include <string_view>

namespace Localizations {

struct ManifestEntry {
    std::string_view table;
    std::string_view key;
    std::string_view arguments; // one character per argument: 's' a text, 'i' an integer
    std::string_view accessor;  // qualified C++ name, such as "L10n::Cities::RUSt::petersburg"
};

std::span<const ManifestEntry> manifest();

} // namespace Localizations
