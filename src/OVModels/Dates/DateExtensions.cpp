/*
 * Finds weekdays and quarter hours around a date and turns dates into texts for a given locale and
 * calendar. The overloads without a calendar, locale or present time fill in the current ones and
 * pass on to the full versions, which hold the logic. Both history texts end in historyText, which
 * builds one pattern from the translated words and the locale's clock. A date the calendar cannot
 * place makes the weekday search throw, while the quarter-hour and today functions fall back to a
 * date they were given.
 */
#include "OVModels/Dates/DateExtensions.hpp"

#include "Localizations/L10n.hpp"
#include "Platform/Formatters/DateFormatter.hpp"

#include <cstdio>
#include <stdexcept>

namespace OVModels {

using Platform::Calendar;
namespace CalendarUnit = Platform::CalendarUnit;
using Platform::Date;
using Platform::DateFormatter;

namespace {

// Whether the locale's short time pattern counts hours on a 12-hour clock. The hour letter
// decides, outside quoted text: the day-period letter alone would miss locales that write
// "Bh:mm" and would count a quoted "a".
bool usesTwelveHourClock(const std::string& pattern)
{
    // For "HH 'h' mm" the h stands between apostrophes and is passed over, so the result is false,
    // while "h:mm a" gives true at its first letter. A doubled apostrophe flips the flag twice and
    // leaves it as it was.
    bool quoted = false;
    for (char c : pattern) {
        if (c == '\'') {
            quoted = !quoted;
        } else if (!quoted && (c == 'h' || c == 'K')) {
            return true;
        }
    }
    return false;
}

enum class DayForm { today, yesterday, date };

std::string historyText(Date date, DayForm form, const Platform::Locale& locale, const Calendar& calendar, Date now)
{
    DateFormatter formatter;
    formatter.setLocale(locale);
    // Uses the calendar's time zone, so the printed time belongs to the same day the calendar
    // chose the words for.
    formatter.setTimeZone(calendar.timeZone());
    formatter.setTimeStyle(DateFormatter::Style::shortStyle);
    // The pattern has to be read after the locale and time style are set and before setDateFormat
    // below replaces it.
    const bool twelveHour = usesTwelveHourClock(formatter.dateFormat());

    // The translations stand as literal text in the pattern. Quoting them as they are would let
    // an apostrophe in a translation ("Aujourd'hui") end the literal early and turn the letters
    // after it into date fields, so they are escaped.
    std::string pattern;
    switch (form) {
    case DayForm::today:
        pattern = DateFormatter::literalPattern(L10n::Antivirus::antivirusHistoryTodayDateFormat());
        break;
    case DayForm::yesterday:
        pattern = DateFormatter::literalPattern(L10n::Antivirus::antivirusHistoryYesterdayDateFormat());
        break;
    case DayForm::date:
        pattern = "MMM d, yyyy " + DateFormatter::literalPattern(L10n::Antivirus::antivirusHistoryDateFormatConnection());
        break;
    }
    pattern += ' ';
    // Only the choice between 12 and 24 hours comes from the locale. The layout is fixed, so a
    // locale that counts with K also gets "h:mm a".
    pattern += twelveHour ? "h:mm a" : "HH:mm";
    formatter.setDateFormat(pattern);
    return formatter.string(date, now);
}

} // namespace

Date get(Date date, SearchDirection direction, int dayIndex, bool considerToday, const Calendar& calendar)
{
    if (dayIndex < 1 || dayIndex > 7) {
        throw std::invalid_argument("get(direction, dayIndex, considerToday): dayIndex " + std::to_string(dayIndex)
                                    + " is not a weekday number from 1 to 7");
    }
    // A date the calendar cannot place has no weekday and so matches no index. It goes on to the
    // search, which reports it by throwing.
    if (considerToday && calendar.component(CalendarUnit::weekday, date) == dayIndex) {
        return date;
    }
    const auto found = calendar.nextDate(date, dayIndex,
                                         direction == SearchDirection::previous ? Calendar::SearchDirection::backward
                                                                                : Calendar::SearchDirection::forward);
    if (!found) {
        throw std::invalid_argument("get(direction, dayIndex, considerToday): the calendar cannot place the date "
                                    + std::to_string(date.secondsSinceReferenceDate));
    }
    return *found;
}

Date get(Date date, SearchDirection direction, int dayIndex, bool considerToday)
{
    return get(date, direction, dayIndex, considerToday, Calendar::current());
}

Date get(Date date, SearchDirection direction, WeekDay day, bool considerToday)
{
    // The enum's raw value serves as the weekday number, so it must follow the same 1 to 7
    // numbering.
    return get(date, direction, rawValue(day), considerToday);
}

bool isBetween(Date date, Date a, Date b)
{
    // Puts the bounds in order first: with a = 10 and b = 5, earlier is 5 and later is 10. Equal
    // bounds leave a range of one instant.
    const Date& earlier = b < a ? b : a;
    const Date& later = b < a ? a : b;
    return earlier <= date && date <= later;
}

std::string formattedRelativeDateTime(Date date, const std::optional<Platform::Locale>& locale, const Calendar& calendar, Date now)
{
    // Whatever is neither today nor yesterday gets the full date, and that includes tomorrow and
    // later days.
    const DayForm form = calendar.isDateInToday(date, now)       ? DayForm::today
                         : calendar.isDateInYesterday(date, now) ? DayForm::yesterday
                                                                 : DayForm::date;
    return historyText(date, form, locale ? *locale : Platform::Locale::current(), calendar, now);
}

std::string formattedRelativeDateTime(Date date, const std::optional<Platform::Locale>& locale)
{
    return formattedRelativeDateTime(date, locale, Calendar::current(), Date::now());
}

std::string formattedDateTime(Date date, const Platform::Locale& locale, const Calendar& calendar)
{
    // The form is fixed, so no present time is needed to choose it, and the date itself is passed
    // in that place.
    return historyText(date, DayForm::date, locale, calendar, date);
}

std::string formattedDateTime(Date date)
{
    return formattedDateTime(date, Platform::Locale::current(), Calendar::current());
}

Date nearestPastQuarterHourDate(Date date, const Calendar& calendar)
{
    const auto minute = calendar.component(CalendarUnit::minute, date);
    if (!minute) {
        return date;
    }
    // 10:52 gives 52 % 15 = 7 and goes back 7 minutes to 10:45. 10:45 gives 0 and goes back a full
    // 15 to 10:30, so the result is earlier than the input even on a quarter hour.
    const int remainder = *minute % 15;
    return calendar.dateByAddingMinutes(remainder != 0 ? -remainder : -15, date).value_or(date);
}

Date nearestPastQuarterHourDate(Date date)
{
    return nearestPastQuarterHourDate(date, Calendar::current());
}

std::string formatTime(int hours, int minutes, const Platform::Locale& locale, const Calendar& calendar)
{
    if (const auto date = calendar.date(Platform::DateComponents{.hour = hours, .minute = minutes})) {
        DateFormatter formatter;
        formatter.setLocale(locale);
        // The date was made in the calendar's time zone, so formatting in the same zone gives back
        // the hour and minute passed in.
        formatter.setTimeZone(calendar.timeZone());
        formatter.setTimeStyle(DateFormatter::Style::shortStyle);
        return formatter.string(*date);
    }
    // Two ints of at most 11 characters, the colon and the terminator need 24 bytes, so the text
    // fits. 9 and 5 become "09:05".
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d", hours, minutes);
    return text;
}

std::string formatTime(int hours, int minutes)
{
    return formatTime(hours, minutes, Platform::Locale::current(), Calendar::current());
}

Date createTodayDate(int hour, int minute, const Calendar& calendar, Date now)
{
    // Only the day is taken from now. Its hour and minute are replaced by the arguments, and its
    // seconds are not carried over.
    const auto today = calendar.dateComponents(CalendarUnit::year | CalendarUnit::month | CalendarUnit::day, now);
    if (!today.year || !today.month || !today.day) {
        return now;
    }
    return calendar.date({.year = today.year, .month = today.month, .day = today.day, .hour = hour, .minute = minute})
        .value_or(now);
}

Date createTodayDate(int hour, int minute)
{
    return createTodayDate(hour, minute, Calendar::current(), Date::now());
}

} // namespace OVModels
