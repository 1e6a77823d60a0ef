#pragma once
// A locale value: an identifier and what ICU knows about it. The identifier is kept as given
// ("de_DE", "pt-BR", "zh-Hant"); the codes are read through ICU, which accepts "_" and "-".

#include <optional>
#include <string>
#include <vector>

namespace Platform {

class Locale {
public:
    enum class LanguageDirection { unknown, leftToRight, rightToLeft, topToBottom, bottomToTop };

    explicit Locale(std::string identifier);

    const std::string& identifier() const noexcept { return identifier_; }

    // "de" for "de_DE"; none when the identifier names no language (empty, digits, "_DE").
    std::optional<std::string> languageCode() const;
    // "DE" for "de_DE"; none without a region.
    std::optional<std::string> regionCode() const;
    // "Hant" for "zh-Hant-TW"; none without a script.
    std::optional<std::string> scriptCode() const;
    // ISO 4217 code of the locale's region ("EUR" for "de_DE"), or of its "@currency=" keyword;
    // none for a locale without region or a region without currency.
    std::optional<std::string> currencyCode() const;
    // The line direction of the locale's language ("ar" -> rightToLeft).
    LanguageDirection characterDirection() const { return characterDirection(identifier_); }
    static LanguageDirection characterDirection(const std::string& languageIdentifier);

    // Display names in this locale's language ("Deutsch" for "de" in German); none when ICU
    // has no name for the code.
    std::optional<std::string> localizedStringForIdentifier(const std::string& identifier) const;
    std::optional<std::string> localizedStringForLanguageCode(const std::string& languageCode) const;
    std::optional<std::string> localizedStringForRegionCode(const std::string& regionCode) const;

    // The current locale of the process (LocaleEnvironment::current()).
    static Locale current();
    // The user's preferred languages, "-" separated, in order (LocaleEnvironment::current()).
    static std::vector<std::string> preferredLanguages();
    // Every locale identifier ICU has data for ("de", "de_DE", "zh_Hant_TW", ...).
    static const std::vector<std::string>& availableIdentifiers();

    friend bool operator==(const Locale& a, const Locale& b) { return a.identifier_ == b.identifier_; }

private:
    std::string identifier_;
};

} // namespace Platform
