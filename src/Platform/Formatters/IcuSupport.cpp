/*
 * Converts text, locales, zones, dates and capitalization contexts between the platform's types
 * and ICU's, and turns ICU status codes into exceptions. Dates cross as milliseconds since the
 * Unix epoch, against seconds on the platform side. toUDate() does no range check, so callers are
 * expected to ask isRepresentable() first.
 */
#include "Platform/Formatters/IcuSupport.hpp"

#include <unicode/gregocal.h>
#include <unicode/uchar.h>

#include <cmath>
#include <stdexcept>

namespace Platform::Icu {

std::string toUtf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::UnicodeString fromUtf8(std::string_view text)
{
    // The explicit length lets text with embedded null characters through whole.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

icu::Locale locale(const Platform::Locale& locale)
{
    return icu::Locale(locale.identifier().c_str());
}

std::unique_ptr<icu::TimeZone> timeZone(const Platform::TimeZone& zone)
{
    const auto& data = zone.data();
    // Copies of a TimeZone share one Data, so the lock is per zone data, not per TimeZone object.
    // It is held until the clone is complete.
    std::lock_guard lock(data.mutex);
    return std::unique_ptr<icu::TimeZone>(data.zone->clone());
}

std::unique_ptr<icu::Calendar> gregorianCalendar(const Platform::TimeZone& zone)
{
    UErrorCode status = U_ZERO_ERROR;
    // The calendar adopts the cloned zone. The root locale keeps its week rules independent of the
    // user's locale.
    auto calendar = std::make_unique<icu::GregorianCalendar>(timeZone(zone).release(), icu::Locale::getRoot(), status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("Calendar: ICU cannot create a Gregorian calendar: ") + u_errorName(status));
    }
    return calendar;
}

namespace {
// ICU's own limits are about +-1.84e17 ms; stay a little inside them.
constexpr double maxMillis = 1.8e17;
} // namespace

bool isRepresentable(Date date)
{
    const double millis = date.unixSeconds() * 1000.0;
    // NaN fails the finite test, as does a value so large that the multiplication overflows to
    // infinity.
    return std::isfinite(millis) && std::fabs(millis) <= maxMillis;
}

UDate toUDate(Date date)
{
    return date.unixSeconds() * 1000.0;
}

Date fromUDate(UDate millis)
{
    return Date::fromUnixSeconds(millis / 1000.0);
}

UDisplayContext capitalization(FormattingContext context)
{
    switch (context) {
    case FormattingContext::standalone: return UDISPCTX_CAPITALIZATION_FOR_STANDALONE;
    case FormattingContext::listItem: return UDISPCTX_CAPITALIZATION_FOR_UI_LIST_OR_MENU;
    case FormattingContext::beginningOfSentence: return UDISPCTX_CAPITALIZATION_FOR_BEGINNING_OF_SENTENCE;
    case FormattingContext::middleOfSentence: return UDISPCTX_CAPITALIZATION_FOR_MIDDLE_OF_SENTENCE;
    // Neither has an ICU counterpart here, so the text keeps the form the locale data gives it.
    case FormattingContext::unknown:
    case FormattingContext::dynamic: break;
    }
    return UDISPCTX_CAPITALIZATION_NONE;
}

std::string capitalizingFirstLetter(const std::string& text, const icu::Locale& locale)
{
    icu::UnicodeString unicode = fromUtf8(text);
    // char32At reads a whole code point, even one stored as a surrogate pair. Text starting with a
    // digit, such as "5 minutes", returns unchanged rather than having a later letter capitalized.
    if (unicode.isEmpty() || !u_isalpha(unicode.char32At(0))) {
        return text;
    }
    // Only the sentence's first letter; the rest stays as the locale wrote it.
    unicode.toTitle(nullptr, locale, U_TITLECASE_SENTENCES | U_TITLECASE_NO_LOWERCASE);
    return toUtf8(unicode);
}

void check(UErrorCode status, const char* owner, const char* what)
{
    // ICU warnings, such as a fallback to default locale data, are not failures and pass.
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string(owner) + ": ICU cannot " + what + ": " + u_errorName(status));
    }
}

} // namespace Platform::Icu
