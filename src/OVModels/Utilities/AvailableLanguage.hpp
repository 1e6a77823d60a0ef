#pragma once
// The languages the product offers, with their identifiers and their names in themselves.

#include <array>
#include <string>
#include <string_view>

namespace OVModels {

// Finnish is spelled `finish`, as everywhere else in the product.
enum class AvailableLanguage {
    english,
    arabic,
    german,
    spanish,
    french,
    italian,
    polish,
    portuguese,
    turkish,
    russian,
    ukrainian,
    korean,
    simplifiedChinese,
    traditionalChinese,
    japanese,
    hindi,
    finish,
};

// Every case, in declaration order (the allCases of the enumeration).
inline constexpr std::array<AvailableLanguage, 17> allAvailableLanguages = {
    AvailableLanguage::english,    AvailableLanguage::arabic,           AvailableLanguage::german,
    AvailableLanguage::spanish,    AvailableLanguage::french,           AvailableLanguage::italian,
    AvailableLanguage::polish,     AvailableLanguage::portuguese,       AvailableLanguage::turkish,
    AvailableLanguage::russian,    AvailableLanguage::ukrainian,        AvailableLanguage::korean,
    AvailableLanguage::simplifiedChinese, AvailableLanguage::traditionalChinese, AvailableLanguage::japanese,
    AvailableLanguage::hindi,      AvailableLanguage::finish,
};

// "en", "pt-BR", "zh-Hans", "zh-HK", ...
std::string_view getLanguageIdentifier(AvailableLanguage language) noexcept;

// The fixed name in the language itself ("Deutsch", "Português (Brasil)", "中文（香港）").
std::string_view getFullLanguageName(AvailableLanguage language) noexcept;

// The locale data's name of the language in itself, every word capitalised ("Suomi" for "fi");
// empty when the locale data has none.
std::string getSystemLanguageFullName(AvailableLanguage language);
// The same for any identifier.
std::string systemLanguageFullName(const std::string& identifier);

} // namespace OVModels
