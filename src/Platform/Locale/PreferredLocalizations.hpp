#pragma once
// How the platform picks among a bundle's localizations for a list of preferred languages.

#include <optional>
#include <string>
#include <vector>

namespace Platform {

// The localizations of `available` (lproj folder names) to use for `preferences` (the user's
// preferred languages when absent). The first preference that matches decides: an exact match
// (case and "_"/"-" ignored), else its shorter forms ("zh-Hant-TW" -> "zh-Hant" -> "zh"), else
// a localization of the same language ("pt-PT" -> "pt-BR"). The result is that localization
// followed by the available shorter forms of it ("pt-BR", "pt"). When no preference matches,
// the development region "en" if available, else nothing. "Base" is never chosen.
std::vector<std::string> preferredLocalizations(const std::vector<std::string>& available,
                                                const std::optional<std::vector<std::string>>& preferences = std::nullopt);

} // namespace Platform
