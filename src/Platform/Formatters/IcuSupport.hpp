#pragma once
// Conversions between our platform values and ICU's, shared by the calendar and the formatters.

#include "Platform/Formatters/FormattingContext.hpp"
#include "Platform/Formatters/TimeZone.hpp"
#include "Platform/Foundation/Date.hpp"
#include "Platform/Locale/Locale.hpp"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/udisplaycontext.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace Platform {

struct TimeZone::Data {
    std::string identifier;
    std::unique_ptr<icu::TimeZone> zone;
    // ICU zones are not documented as safe to clone concurrently.
    mutable std::mutex mutex;
};

namespace Icu {

std::string toUtf8(const icu::UnicodeString& text);
icu::UnicodeString fromUtf8(std::string_view text);

icu::Locale locale(const Platform::Locale& locale);
// A private copy of the zone, for ICU objects that adopt it.
std::unique_ptr<icu::TimeZone> timeZone(const Platform::TimeZone& zone);
// A Gregorian calendar in `zone`; std::runtime_error when ICU cannot make one.
std::unique_ptr<icu::Calendar> gregorianCalendar(const Platform::TimeZone& zone);

// ICU keeps dates within about +-5.8 million years and clamps anything beyond that silently,
// so dates outside a slightly smaller window, and non-finite ones, are refused before use.
bool isRepresentable(Date date);
UDate toUDate(Date date);
Date fromUDate(UDate millis);

UDisplayContext capitalization(FormattingContext context);
// `text` with its first letter in title case (the way ICU capitalizes for the beginning of a
// sentence).
std::string capitalizingFirstLetter(const std::string& text, const icu::Locale& locale);

// Throws std::runtime_error naming `owner` and the failed step when `status` is a failure.
void check(UErrorCode status, const char* owner, const char* what);

} // namespace Icu
} // namespace Platform
