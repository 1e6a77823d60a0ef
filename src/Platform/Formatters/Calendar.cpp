/*
 * Splits dates into local fields and builds dates from them by way of a fresh ICU Gregorian
 * calendar for each operation, so calls share nothing but the zone. Dates are checked against
 * ICU's range on the way in and results on the way out, and a failure comes back as none rather
 * than as an exception; only an unsupported unit passed to component() throws here. Day
 * comparisons and the weekday search work on local Julian day numbers, which makes month and year
 * ends irrelevant. Minute arithmetic bypasses ICU fields and moves the date itself.
 */
#include "Platform/Formatters/Calendar.hpp"

#include "Platform/Formatters/IcuSupport.hpp"

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace Platform {

namespace {

// A calendar set to `date`, or null when the date is outside ICU's range.
std::unique_ptr<icu::Calendar> calendarAt(const TimeZone& zone, Date date)
{
    // The range check comes first so that ICU is never set to a time it cannot hold. Callers must
    // test for null.
    if (!Icu::isRepresentable(date)) {
        return nullptr;
    }
    auto calendar = Icu::gregorianCalendar(zone);
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(Icu::toUDate(date), status);
    return U_SUCCESS(status) ? std::move(calendar) : nullptr;
}

// Reads one field; an ICU failure becomes none. The calendar is not const because ICU computes its
// fields lazily inside get().
std::optional<int> field(icu::Calendar& calendar, UCalendarDateFields field)
{
    UErrorCode status = U_ZERO_ERROR;
    const int32_t value = calendar.get(field, status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return value;
}

// Billionths of a second past the whole second, from the date itself: ICU keeps milliseconds.
int nanosecondOf(Date date)
{
    const double seconds = date.unixSeconds();
    // floor() keeps the fraction positive before 1970 too: -0.25 gives 0.75, or 750,000,000 ns.
    const double fraction = seconds - std::floor(seconds);
    const auto nanos = std::llround(fraction * 1e9);
    // A fraction that rounds up to a full second is held at 999,999,999, since the second field is
    // read separately and could not take the carry.
    return static_cast<int>(nanos > 999'999'999 ? 999'999'999 : nanos);
}

// `calendar` must already be set to `date`; the date itself is needed only for the nanoseconds.
std::optional<int> componentOf(icu::Calendar& calendar, CalendarUnits unit, Date date)
{
    switch (unit) {
    case CalendarUnit::era: return field(calendar, UCAL_ERA);
    case CalendarUnit::year: return field(calendar, UCAL_YEAR);
    case CalendarUnit::month: {
        // ICU counts months from 0, so January's 0 becomes 1. Its weekdays already run from 1 for
        // Sunday and pass unchanged.
        auto month = field(calendar, UCAL_MONTH);
        return month ? std::optional<int>(*month + 1) : std::nullopt;
    }
    case CalendarUnit::day: return field(calendar, UCAL_DATE);
    case CalendarUnit::hour: return field(calendar, UCAL_HOUR_OF_DAY);
    case CalendarUnit::minute: return field(calendar, UCAL_MINUTE);
    case CalendarUnit::second: return field(calendar, UCAL_SECOND);
    case CalendarUnit::weekday: return field(calendar, UCAL_DAY_OF_WEEK);
    case CalendarUnit::nanosecond: return nanosecondOf(date);
    // A mask of several units, such as year and month together (12), matches no case and gives
    // none.
    default: break;
    }
    return std::nullopt;
}

// Keep this list in step with the cases of componentOf(): a unit accepted here but not handled
// there would give none instead of an exception.
bool isSupportedUnit(CalendarUnits unit)
{
    switch (unit) {
    case CalendarUnit::era:
    case CalendarUnit::year:
    case CalendarUnit::month:
    case CalendarUnit::day:
    case CalendarUnit::hour:
    case CalendarUnit::minute:
    case CalendarUnit::second:
    case CalendarUnit::weekday:
    case CalendarUnit::nanosecond: return true;
    default: return false;
    }
}

// Beyond these ICU's lenient arithmetic on 32-bit day numbers could overflow; no real date
// needs them.
bool withinLimits(const DateComponents& c)
{
    // An unset field passes. The month limit equals the year limit in months (1,000,000 x 12).
    auto within = [](const std::optional<int>& value, long limit) {
        return !value || std::labs(static_cast<long>(*value)) <= limit;
    };
    return within(c.year, 1'000'000) && within(c.month, 12'000'000) && within(c.day, 400'000'000);
}

} // namespace

std::optional<int> Calendar::component(CalendarUnits unit, Date date) const
{
    // Checked before the date, so a wrong unit throws even for a date the calendar cannot place.
    if (!isSupportedUnit(unit)) {
        throw std::invalid_argument("Calendar: unsupported calendar unit " + std::to_string(unit));
    }
    auto calendar = calendarAt(timeZone_, date);
    return calendar ? componentOf(*calendar, unit, date) : std::nullopt;
}

DateComponents Calendar::dateComponents(CalendarUnits units, Date date) const
{
    DateComponents components;
    auto calendar = calendarAt(timeZone_, date);
    if (!calendar) {
        return components;
    }
    // One calendar serves all fields, so they describe the same instant. A unit not asked for
    // leaves its field unset.
    auto take = [&](CalendarUnits unit, std::optional<int>& into) {
        if (units & unit) {
            into = componentOf(*calendar, unit, date);
        }
    };
    take(CalendarUnit::year, components.year);
    take(CalendarUnit::month, components.month);
    take(CalendarUnit::day, components.day);
    take(CalendarUnit::hour, components.hour);
    take(CalendarUnit::minute, components.minute);
    take(CalendarUnit::second, components.second);
    take(CalendarUnit::nanosecond, components.nanosecond);
    take(CalendarUnit::weekday, components.weekday);
    return components;
}

std::optional<Date> Calendar::date(const DateComponents& c) const
{
    if (!withinLimits(c)) {
        return std::nullopt;
    }
    auto calendar = Icu::gregorianCalendar(timeZone_);
    // Unset fields now fall back to 1970-01-01 00:00:00 instead of values the calendar held
    // before.
    calendar->clear();
    // A skipped 02:30 moves on by the length of the gap to 03:30; nextDate() picks a different
    // option because it wants the first valid time.
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
    if (c.year) calendar->set(UCAL_YEAR, *c.year);
    // Back to ICU's months from 0. Month 13 becomes 12, which ICU carries into January of the next
    // year; the fields are resolved together in getTime(), so the order of the set() calls does
    // not matter.
    if (c.month) calendar->set(UCAL_MONTH, *c.month - 1);
    if (c.day) calendar->set(UCAL_DATE, *c.day);
    if (c.hour) calendar->set(UCAL_HOUR_OF_DAY, *c.hour);
    if (c.minute) calendar->set(UCAL_MINUTE, *c.minute);
    if (c.second) calendar->set(UCAL_SECOND, *c.second);
    UErrorCode status = U_ZERO_ERROR;
    const UDate millis = calendar->getTime(status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    Date result = Icu::fromUDate(millis);
    // Added after the conversion because ICU's fields stop at milliseconds. The range check below
    // therefore has to follow this step.
    if (c.nanosecond) {
        result = result.addingSeconds(static_cast<double>(*c.nanosecond) / 1e9);
    }
    if (!Icu::isRepresentable(result)) {
        return std::nullopt;
    }
    return result;
}

std::optional<std::int64_t> Calendar::dayNumber(Date date) const
{
    auto calendar = calendarAt(timeZone_, date);
    if (!calendar) {
        return std::nullopt;
    }
    // ICU changes this number at local midnight, not at noon UTC as astronomers do.
    return field(*calendar, UCAL_JULIAN_DAY);
}

bool Calendar::isDateInToday(Date date, Date now) const
{
    const auto day = dayNumber(date);
    const auto today = dayNumber(now);
    // Days are compared, not elapsed time; if either date cannot be placed the answer is false.
    return day && today && *day == *today;
}

bool Calendar::isDateInYesterday(Date date, Date now) const
{
    const auto day = dayNumber(date);
    const auto today = dayNumber(now);
    // 23:59 and 00:01 two minutes later are on different days, so the earlier one counts as
    // yesterday.
    return day && today && *day == *today - 1;
}

std::optional<Date> Calendar::nextDate(Date after, int weekday, SearchDirection direction) const
{
    if (weekday < 1 || weekday > 7) {
        return std::nullopt;
    }
    auto calendar = calendarAt(timeZone_, after);
    if (!calendar) {
        return std::nullopt;
    }
    const auto startDay = field(*calendar, UCAL_JULIAN_DAY);
    const auto startWeekday = field(*calendar, UCAL_DAY_OF_WEEK);
    if (!startDay || !startWeekday) {
        return std::nullopt;
    }
    const bool forward = direction == SearchDirection::forward;
    // Adding 7 keeps the remainder from going negative. From Friday (6) to Monday (2) it is (2 - 6
    // + 7) % 7 = 3 days forward, or (6 - 2 + 7) % 7 = 4 days backward.
    int distance = forward ? (weekday - *startWeekday + 7) % 7 : (*startWeekday - weekday + 7) % 7;
    // The starting day itself must not match, so the same weekday means a full week away.
    if (distance == 0) {
        distance = 7;
    }
    // A day that a zone skipped altogether (a date-line change) lands on the next one; then the
    // search goes on a week further.
    for (int attempt = 0; attempt < 3; ++attempt, distance += 7) {
        const int32_t day = *startDay + (forward ? distance : -distance);
        // With everything cleared, the day number alone is set and the time is local midnight.
        calendar->clear();
        // Where clocks jump from 00:00 to 01:00, this gives 01:00 as the day's first moment.
        calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
        calendar->set(UCAL_JULIAN_DAY, day);
        UErrorCode status = U_ZERO_ERROR;
        const UDate millis = calendar->getTime(status);
        if (U_FAILURE(status)) {
            return std::nullopt;
        }
        const Date candidate = Icu::fromUDate(millis);
        if (!Icu::isRepresentable(candidate)) {
            return std::nullopt;
        }
        // Samoa had no Friday 30 December 2011: a forward search for that Friday lands on
        // Saturday, fails here, and the next round tries 6 January 2012.
        if (component(CalendarUnit::weekday, candidate) == weekday) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<Date> Calendar::dateByAddingMinutes(std::int64_t minutes, Date date) const
{
    if (!Icu::isRepresentable(date)) {
        return std::nullopt;
    }
    // Minutes are elapsed time on the platform too, so this is plain arithmetic; it keeps the
    // seconds and their fractions exactly.
    const Date result = date.addingSeconds(static_cast<double>(minutes) * 60.0);
    // The minutes were converted to double before multiplying, so a huge count does not overflow
    // an integer; it ends up out of range and is turned away here.
    if (!Icu::isRepresentable(result)) {
        return std::nullopt;
    }
    return result;
}

} // namespace Platform
