/*
 * Looks up a language's identifier and own name in a fixed table, and asks the locale data for a
 * name by identifier. The table lookups return views of string literals, which stay valid for the
 * whole run.
 */
#include "OVModels/Utilities/AvailableLanguage.hpp"

#include "Platform/Locale/Locale.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace OVModels {

namespace {

struct LanguageRow {
    std::string_view identifier;
    std::string_view fullName;
};

// Indexed by the enumerator's value, so the rows must keep the order of AvailableLanguage:
// portuguese has the value 7 and finds "pt-BR" in rows[7].
constexpr std::array<LanguageRow, 17> rows = {{
    {"en", "English"},
    {"ar", "العربية"},
    {"de", "Deutsch"},
    {"es", "Español"},
    {"fr", "Français"},
    {"it", "Italiano"},
    {"pl", "Polski"},
    {"pt-BR", "Português (Brasil)"},
    {"tr", "Türkçe"},
    {"ru", "Русский"},
    {"uk", "Українська"},
    {"ko", "한국어"},
    {"zh-Hans", "简体中文"},
    {"zh-HK", "中文（香港）"},
    {"ja", "日本語"},
    {"hi", "हिन्दी"},
    {"fi", "Suomi"},
}};

const LanguageRow& row(AvailableLanguage language) noexcept
{
    return rows[static_cast<std::size_t>(language)];
}

} // namespace

std::string_view getLanguageIdentifier(AvailableLanguage language) noexcept
{
    return row(language).identifier;
}

std::string_view getFullLanguageName(AvailableLanguage language) noexcept
{
    return row(language).fullName;
}

std::string getSystemLanguageFullName(AvailableLanguage language)
{
    return systemLanguageFullName(std::string(getLanguageIdentifier(language)));
}

std::string systemLanguageFullName(const std::string& identifier)
{
    const auto name = Platform::Locale(identifier).localizedStringForIdentifier(identifier);
    if (!name) {
        return {};
    }
    // Capitalised word by word: first letter upper case, the rest lower case.
    auto text = icu::UnicodeString::fromUTF8(*name);
    // A null iterator makes ICU find the word boundaries itself. The root locale keeps the
    // process's default out of the casing; under a Turkish default "italiano" would start with a
    // dotted capital.
    text.toTitle(nullptr, icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace OVModels
