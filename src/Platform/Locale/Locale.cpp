/*
 * Answers questions about a locale identifier by asking ICU. The identifier is stored as text and
 * parsed again at each call by icuLocale, which refuses what ICU could not represent faithfully;
 * small helpers then turn empty or meaningless ICU answers into nullopt. The display name methods
 * parse two identifiers, one for the language to answer in and one for the subject. current and
 * preferredLanguages take their values from LocaleEnvironment.
 */
#include "Platform/Locale/Locale.hpp"

#include "Platform/Locale/LocaleEnvironment.hpp"

#include <unicode/locid.h>
#include <unicode/ucurr.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace Platform {

namespace {

// ICU turns an identifier it cannot hold into the default locale or a bogus one; neither may
// stand for the text given.
std::optional<icu::Locale> icuLocale(const std::string& identifier)
{
    // ICU gets a C string, so a NUL inside would cut the text short and "de\0x" would pass for
    // "de". The size limit leaves room for the terminator.
    if (identifier.empty() || identifier.size() >= ULOC_FULLNAME_CAPACITY
        || identifier.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    icu::Locale locale(identifier.c_str());
    if (locale.isBogus()) {
        return std::nullopt;
    }
    return locale;
}

// Both bounds are inclusive and null counts as empty. Only ASCII letters pass, whatever the C
// locale says.
bool isLetters(const char* text, std::size_t minimum, std::size_t maximum)
{
    const std::string_view view(text ? text : "");
    return view.size() >= minimum && view.size() <= maximum
        && std::all_of(view.begin(), view.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

std::optional<std::string> nonEmpty(const char* text)
{
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    return std::string(text);
}

// code must be spelled the way ICU would echo it, or the echo is taken for a real name.
std::optional<std::string> displayName(const icu::UnicodeString& name, const std::string& code)
{
    std::string text;
    name.toUTF8String(text);
    // ICU answers with the code itself when it has no name for it.
    if (text.empty() || text == code) {
        return std::nullopt;
    }
    return text;
}

} // namespace

Locale::Locale(std::string identifier) : identifier_(std::move(identifier)) {}

std::optional<std::string> Locale::languageCode() const
{
    const auto locale = icuLocale(identifier_);
    // ICU gives an empty language for "_DE", which the minimum of two letters rejects.
    if (!locale || !isLetters(locale->getLanguage(), 2, 8)) {
        return std::nullopt;
    }
    return std::string(locale->getLanguage());
}

std::optional<std::string> Locale::regionCode() const
{
    const auto locale = icuLocale(identifier_);
    // Tested only for being empty, not for letters, since a region can be a number: "es_419" gives
    // "419".
    return locale ? nonEmpty(locale->getCountry()) : std::nullopt;
}

std::optional<std::string> Locale::scriptCode() const
{
    const auto locale = icuLocale(identifier_);
    return locale ? nonEmpty(locale->getScript()) : std::nullopt;
}

std::optional<std::string> Locale::currencyCode() const
{
    const auto locale = icuLocale(identifier_);
    if (!locale) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    char keyword[16] = {};
    const auto keywordLength = locale->getKeywordValue("currency", keyword, sizeof keyword, status);
    // The keyword wins over the region and works without one, so "de@currency=eur" gives "EUR".
    // The three letters are not looked up: "xyz" would come back as "XYZ".
    if (U_SUCCESS(status) && keywordLength > 0 && isLetters(keyword, 3, 3)) {
        std::string code(keyword);
        // Clearing bit 0x20 makes an ASCII letter upper case ('u' 0x75 becomes 'U' 0x55). It is
        // right only for letters, which isLetters has just ensured.
        std::transform(code.begin(), code.end(), code.begin(), [](char c) { return static_cast<char>(c & ~0x20); });
        return code;
    }
    // Without a region ICU would guess one from likely subtags; a bare language has no currency.
    if (*locale->getCountry() == '\0') {
        return std::nullopt;
    }
    // ICU functions do nothing when handed a failed status, so a failure from the keyword lookup
    // must not be carried over.
    status = U_ZERO_ERROR;
    UChar buffer[8] = {};
    const auto length = ucurr_forLocale(locale->getName(), buffer, 8, &status);
    // A region without a currency also ends here, as no three-letter code comes back.
    if (U_FAILURE(status) || length != 3) {
        return std::nullopt;
    }
    std::string code;
    icu::UnicodeString(buffer, length).toUTF8String(code);
    return code;
}

Locale::LanguageDirection Locale::characterDirection(const std::string& languageIdentifier)
{
    const auto locale = icuLocale(languageIdentifier);
    // Without a language there is nothing to derive a direction from, so "_DE" is unknown and not
    // left to right.
    if (!locale || !isLetters(locale->getLanguage(), 2, 8)) {
        return LanguageDirection::unknown;
    }
    UErrorCode status = U_ZERO_ERROR;
    const auto layout = uloc_getCharacterOrientation(locale->getName(), &status);
    if (U_FAILURE(status)) {
        return LanguageDirection::unknown;
    }
    switch (layout) {
    case ULOC_LAYOUT_LTR:
        return LanguageDirection::leftToRight;
    case ULOC_LAYOUT_RTL:
        return LanguageDirection::rightToLeft;
    case ULOC_LAYOUT_TTB:
        return LanguageDirection::topToBottom;
    case ULOC_LAYOUT_BTT:
        return LanguageDirection::bottomToTop;
    default:
        return LanguageDirection::unknown;
    }
}

std::optional<std::string> Locale::localizedStringForIdentifier(const std::string& identifier) const
{
    const auto display = icuLocale(identifier_);
    const auto subject = icuLocale(identifier);
    if (!display || !subject) {
        return std::nullopt;
    }
    icu::UnicodeString name;
    subject->getDisplayName(*display, name);
    // Compared with the caller's own spelling, while the language and region versions compare with
    // the code as ICU normalised it.
    return displayName(name, identifier);
}

std::optional<std::string> Locale::localizedStringForLanguageCode(const std::string& languageCode) const
{
    const auto display = icuLocale(identifier_);
    const auto subject = icuLocale(languageCode);
    // A full identifier is accepted too, but only its language counts: "de_DE" is named like "de".
    if (!display || !subject || !isLetters(subject->getLanguage(), 2, 8)) {
        return std::nullopt;
    }
    icu::UnicodeString name;
    subject->getDisplayLanguage(*display, name);
    return displayName(name, subject->getLanguage());
}

std::optional<std::string> Locale::localizedStringForRegionCode(const std::string& regionCode) const
{
    const auto display = icuLocale(identifier_);
    // Allowing only letters and digits keeps separators and "@" out, so the text cannot add
    // further parts to the identifier built below.
    if (!display || regionCode.empty() || regionCode.size() > 3
        || !std::all_of(regionCode.begin(), regionCode.end(),
                        [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); })) {
        return std::nullopt;
    }
    // "und" stands for an undetermined language and puts the code in the region's place; "DE" by
    // itself would be read as a language.
    const auto subject = icuLocale("und_" + regionCode);
    if (!subject) {
        return std::nullopt;
    }
    icu::UnicodeString name;
    subject->getDisplayCountry(*display, name);
    return displayName(name, subject->getCountry());
}

Locale Locale::current()
{
    return Locale(LocaleEnvironment::current()->currentLocaleIdentifier());
}

std::vector<std::string> Locale::preferredLanguages()
{
    return LocaleEnvironment::current()->preferredLanguages();
}

const std::vector<std::string>& Locale::availableIdentifiers()
{
    // Built once, on the first call, even when threads race for it; the returned reference stays
    // good for later calls.
    static const std::vector<std::string> identifiers = [] {
        std::vector<std::string> list;
        const auto count = uloc_countAvailable();
        // A negative count cast to size_t would ask for an enormous reservation.
        list.reserve(static_cast<std::size_t>(std::max(count, 0)));
        for (int32_t index = 0; index < count; ++index) {
            if (const char* name = uloc_getAvailable(index)) {
                list.emplace_back(name);
            }
        }
        return list;
    }();
    return identifiers;
}

} // namespace Platform
