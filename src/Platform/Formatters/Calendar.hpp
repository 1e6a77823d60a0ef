#pragma once
// The Gregorian calendar in one time zone: splitting dates into local fields and back, day
// comparisons and the weekday search. Stateless apart from its zone, so one instance may be used
// from several threads at once.

#include "Platform/Formatters/TimeZone.hpp"
#include "Platform/Foundation/Date.hpp"

#include <cstdint>
#include <optional>

namespace Platform {

// Calendar units as a bit mask, with the platform's values.
using CalendarUnits = std::uint64_t;
namespace CalendarUnit {
inline constexpr CalendarUnits era = 2;
inline constexpr CalendarUnits year = 4;
inline constexpr CalendarUnits month = 8;
inline constexpr CalendarUnits day = 16;
inline constexpr CalendarUnits hour = 32;
inline constexpr CalendarUnits minute = 64;
inline constexpr CalendarUnits second = 128;
inline constexpr CalendarUnits weekday = 512;
inline constexpr CalendarUnits weekOfMonth = 4096;
inline constexpr CalendarUnits nanosecond = 32768;
} // namespace CalendarUnit

// Local date fields; an unset field is none. Weekday: 1 = Sunday ... 7 = Saturday.
struct DateComponents {
    std::optional<int> year = std::nullopt;
    std::optional<int> month = std::nullopt;
    std::optional<int> day = std::nullopt;
    std::optional<int> hour = std::nullopt;
    std::optional<int> minute = std::nullopt;
    std::optional<int> second = std::nullopt;
    std::optional<int> nanosecond = std::nullopt;
    std::optional<int> weekday = std::nullopt;

    friend bool operator==(const DateComponents&, const DateComponents&) = default;
};

class Calendar {
public:
    enum class SearchDirection { forward, backward };

    explicit Calendar(TimeZone timeZone) : timeZone_(std::move(timeZone)) {}
    // Gregorian in the process's time zone.
    static Calendar current() { return Calendar(TimeZone::current()); }

    const TimeZone& timeZone() const noexcept { return timeZone_; }

    // One field (a single unit of CalendarUnit: era, year, month, day, hour, minute, second,
    // nanosecond or weekday) of `date`; none for a date the calendar cannot place.
    // std::invalid_argument for any other unit value.
    std::optional<int> component(CalendarUnits unit, Date date) const;
    // The fields named in `units` (others stay unset); all unset for a date the calendar cannot
    // place. Bits of other units are ignored.
    DateComponents dateComponents(CalendarUnits units, Date date) const;
    // The date of the local fields; unset fields take their lowest value, an unset year 1970.
    // Fields out of range carry over (hour 25 is 1:00 of the next day); weekday is ignored.
    // A local time skipped by a daylight-saving change is read as the time that far past the
    // change (02:30 on a night that jumps from 02:00 to 03:00 gives 03:30).
    // None when the result lies outside the calendar's range.
    std::optional<Date> date(const DateComponents& components) const;

    // Whether `date` falls on the local day of `now`, or on the day before it.
    bool isDateInToday(Date date, Date now) const;
    bool isDateInYesterday(Date date, Date now) const;

    // The first moment of the nearest day after (forward) or before (backward) the day of
    // `after` whose weekday is `weekday` (1 = Sunday ... 7 = Saturday); the day of `after`
    // itself never matches. When midnight of that day does not exist, the first time that does
    // (the platform's match-next-time policy). None for a weekday outside 1 to 7 or a date
    // the calendar cannot place.
    std::optional<Date> nextDate(Date after, int weekday, SearchDirection direction) const;

    // `date` moved by whole minutes of elapsed time (not wrapping into larger units), seconds
    // and their fractions kept; none when the result lies outside the calendar's range.
    std::optional<Date> dateByAddingMinutes(std::int64_t minutes, Date date) const;

    // The Julian day number of the local day of `date`: days compare and subtract across month
    // and year ends. None for a date the calendar cannot place.
    std::optional<std::int64_t> dayNumber(Date date) const;

private:
    TimeZone timeZone_;
};

} // namespace Platform
