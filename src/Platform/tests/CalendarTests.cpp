/*
 * Pins down how absolute instants turn into local calendar fields and back, in UTC and in zones
 * whose clocks jump or whose days go missing. Expected instants are written with utc(), so a
 * zone's offset shows as the gap between those arguments and the local fields. The two constant
 * calendars are shared and no test changes them. The current moment is passed in as an argument,
 * so results do not depend on the day of the run. Input without an answer gives an empty optional,
 * empty components or false, while a misused unit or an unknown zone name throws.
 */
#include "Platform/Formatters/Calendar.hpp"

#include "tests/support/Dates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <ostream>
#include <stdexcept>

using namespace Platform;

using TestSupport::utc;

namespace {

const Calendar utcCalendar(TimeZone::utc());
// Built before main runs, so if the system had no data for this zone the constructor's exception
// would end the program before the first test.
const Calendar berlin(TimeZone("Europe/Berlin"));

} // namespace

TEST(CalendarTimeZone, KnowsZonesByNameAndRefusesUnknownOnes)
{
    EXPECT_EQ(TimeZone("Europe/Berlin").identifier(), "Europe/Berlin");
    // The same unknown name gives an empty optional through named() but throws from the
    // constructor, so callers choose how to handle it.
    EXPECT_FALSE(TimeZone::named("Nowhere/Atlantis").has_value());
    EXPECT_FALSE(TimeZone::named("").has_value());
    EXPECT_THROW(TimeZone("Nowhere/Atlantis"), std::invalid_argument);
    EXPECT_FALSE(TimeZone::current().identifier().empty());

    // Berlin is one hour ahead of UTC in January and two in July, so the offset has to be looked
    // up for the given instant, not stored per zone.
    EXPECT_EQ(berlin.timeZone().secondsFromGMT(utc(2025, 1, 15, 12)), 3600);
    EXPECT_EQ(berlin.timeZone().secondsFromGMT(utc(2025, 7, 15, 12)), 7200);
    // A fixed offset name works too: 5 * 3600 + 30 * 60 = 19800 seconds.
    EXPECT_EQ(TimeZone("GMT+05:30").secondsFromGMT(utc(2025, 7, 15)), 19800);
    EXPECT_FALSE(TimeZone::utc().secondsFromGMT(Date{std::nan("")}).has_value());
}

TEST(Calendar, SplitsDatesIntoLocalFieldsOfItsZone)
{
    // One hour ahead, 23:05 on the 2nd becomes 00:05 on the 3rd, so day, hour and weekday all
    // change together. The fraction .25 is exact in binary, which lets the nanoseconds be compared
    // for equality.
    const Date date = utc(2025, 3, 2, 23, 5, 30.25); // a Sunday in UTC, Monday in Berlin
    const CalendarUnits all = CalendarUnit::year | CalendarUnit::month | CalendarUnit::day | CalendarUnit::hour
                              | CalendarUnit::minute | CalendarUnit::second | CalendarUnit::nanosecond
                              | CalendarUnit::weekday;
    // Weekdays count from 1 for Sunday, hence 1 here and 2 for Berlin's Monday.
    EXPECT_EQ(utcCalendar.dateComponents(all, date), (DateComponents{2025, 3, 2, 23, 5, 30, 250'000'000, 1}));
    EXPECT_EQ(berlin.dateComponents(all, date), (DateComponents{2025, 3, 3, 0, 5, 30, 250'000'000, 2}));
    // Fields that were not asked for must stay as a default DateComponents has them, even though
    // the date has a year and a month.
    EXPECT_EQ(berlin.dateComponents(CalendarUnit::hour | CalendarUnit::minute, date),
              (DateComponents{.hour = 0, .minute = 5}));
    EXPECT_EQ(berlin.component(CalendarUnit::minute, date), 5);
    EXPECT_EQ(utcCalendar.component(CalendarUnit::era, date), 1);
    // Before 1970 the fields still count forward from the day's start.
    EXPECT_EQ(utcCalendar.component(CalendarUnit::second, utc(1969, 12, 31, 23, 59, 59.5)), 59);
    // Half a second before 1970 is second 59 plus 500,000,000 ns. Rounding toward zero would give
    // second 0 and a negative fraction instead.
    EXPECT_EQ(utcCalendar.component(CalendarUnit::nanosecond, utc(1969, 12, 31, 23, 59, 59.5)), 500'000'000);
}

TEST(Calendar, GivesNoFieldsForDatesItCannotPlaceAndRefusesUnknownUnits)
{
    // The 1e300 values are finite yet far outside what a calendar can represent, so testing for
    // NaN and infinity alone is not enough.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300, -1e300}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(utcCalendar.component(CalendarUnit::minute, Date{bad}).has_value());
        // A request for several units gives nothing at all rather than a partly filled result.
        EXPECT_EQ(utcCalendar.dateComponents(CalendarUnit::minute | CalendarUnit::day, Date{bad}), DateComponents{});
        EXPECT_FALSE(utcCalendar.nextDate(Date{bad}, 2, Calendar::SearchDirection::forward).has_value());
        EXPECT_FALSE(utcCalendar.dateByAddingMinutes(-15, Date{bad}).has_value());
        // Infinity equals itself, so a plain comparison of the two dates would wrongly answer true
        // here.
        EXPECT_FALSE(utcCalendar.isDateInToday(Date{bad}, Date{bad}));
    }
    // component() returns a single number, so a set of two units is a caller's mistake and throws,
    // unlike a bad date.
    EXPECT_THROW(utcCalendar.component(CalendarUnit::minute | CalendarUnit::hour, Date{0}), std::invalid_argument);
    // The date is NaN as well, which alone would give an empty optional; the throw shows that a
    // refused unit wins over a bad date.
    EXPECT_THROW(utcCalendar.component(CalendarUnit::weekOfMonth, Date{std::nan("")}), std::invalid_argument);
}

TEST(Calendar, MakesDatesFromLocalFields)
{
    struct Case {
        const char* name;
        const Calendar& calendar;
        DateComponents components;
        std::optional<Date> expected;
    };
    // Out-of-range fields are added on rather than refused: hour 25 on 28 February 2025 is 01:00
    // on 1 March. Berlin's 02:30 on 30 March does not exist; read with the winter offset of one
    // hour it is 01:30 UTC, which local clocks show as 03:30. Carrying has a limit, and results
    // beyond the range give no date.
    const Case cases[] = {
        {"all fields", utcCalendar, {2025, 3, 2, 14, 5, 30}, utc(2025, 3, 2, 14, 5, 30)},
        {"in the zone's local time", berlin, {2025, 7, 1, 12, 0}, utc(2025, 7, 1, 10, 0)},
        {"unset fields take their lowest value", utcCalendar, {.year = 2025, .month = 3}, utc(2025, 3, 1)},
        {"no year is 1970", utcCalendar, {.hour = 10, .minute = 30}, utc(1970, 1, 1, 10, 30)},
        {"fields out of range carry over", utcCalendar, {2025, 2, 28, 25, 0}, utc(2025, 3, 1, 1, 0)},
        {"negative fields count back", utcCalendar, {2025, 3, 1, 0, -15}, utc(2025, 2, 28, 23, 45)},
        {"a skipped local time counts on past the change", berlin, {2025, 3, 30, 2, 30}, utc(2025, 3, 30, 1, 30)},
        {"nanoseconds", utcCalendar, {.year = 2025, .nanosecond = 500'000'000}, utc(2025, 1, 1, 0, 0, 0.5)},
        {"a year far beyond the range", utcCalendar, {.year = std::numeric_limits<int>::max()}, std::nullopt},
        {"a day far beyond the range", utcCalendar, {.year = 2025, .day = std::numeric_limits<int>::min()}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.calendar.date(c.components), c.expected);
    }
    // Extreme hours and minutes stay defined: either a date or none.
    EXPECT_NO_THROW(utcCalendar.date({.hour = std::numeric_limits<int>::max(), .minute = std::numeric_limits<int>::min()}));
}

TEST(Calendar, TellsTodayAndYesterdayInItsOwnZone)
{
    const Date now = utc(2025, 3, 3, 0, 30);
    struct Case {
        const char* name;
        const Calendar& calendar;
        Date date;
        bool today;
        bool yesterday;
    };
    // With now at 00:30 UTC on the 3rd, 23:30 on the 2nd is yesterday in UTC but already 00:30 on
    // the 3rd in Berlin, so one instant gets both answers depending on the calendar.
    const Case cases[] = {
        {"same moment", utcCalendar, now, true, false},
        {"start of the day", utcCalendar, utc(2025, 3, 3), true, false},
        {"last instant of the day before", utcCalendar, utc(2025, 3, 2, 23, 59, 59.999), false, true},
        {"two days ago", utcCalendar, utc(2025, 3, 1, 12), false, false},
        {"tomorrow", utcCalendar, utc(2025, 3, 4, 1), false, false},
        {"same instant is today in Berlin", berlin, utc(2025, 3, 2, 23, 30), true, false},
        {"and yesterday in UTC", utcCalendar, utc(2025, 3, 2, 23, 30), false, true},
        {"across a year end", utcCalendar, utc(2024, 12, 31, 12), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.calendar.isDateInToday(c.date, now), c.today);
        EXPECT_EQ(c.calendar.isDateInYesterday(c.date, now), c.yesterday);
    }
    // The table keeps now fixed in March, so the year end needs its own. Day, month and year all
    // differ here, and taking one off the day number would not find it.
    EXPECT_TRUE(utcCalendar.isDateInYesterday(utc(2024, 12, 31, 12), utc(2025, 1, 1, 8)));
}

TEST(Calendar, FindsTheStartOfTheNextOrPreviousMatchingWeekday)
{
    using enum Calendar::SearchDirection;
    const Date mondayMorning = utc(2025, 3, 3, 10, 15); // Monday
    struct Case {
        const char* name;
        Date after;
        int weekday;
        Calendar::SearchDirection direction;
        std::optional<Date> expected;
    };
    // Matches are starts of days, and the day containing the given instant is left out in both
    // directions. Searching back for Monday from Monday 10:15 gives 24 February, not that
    // morning's midnight, although it is earlier. Weekdays outside 1 to 7 give no date.
    const Case cases[] = {
        {"the same weekday a week later", mondayMorning, 2, forward, utc(2025, 3, 10)},
        {"the same weekday a week earlier", mondayMorning, 2, backward, utc(2025, 2, 24)},
        {"later this week", mondayMorning, 4, forward, utc(2025, 3, 5)},
        {"the day before", mondayMorning, 1, backward, utc(2025, 3, 2)},
        {"the next day", mondayMorning, 3, forward, utc(2025, 3, 4)},
        {"Saturday before", mondayMorning, 7, backward, utc(2025, 3, 1)},
        {"exactly midnight does not match its own day", utc(2025, 3, 3), 2, backward, utc(2025, 2, 24)},
        {"across a year end", utc(2024, 12, 30), 4, forward, utc(2025, 1, 1)},
        {"weekday 0", mondayMorning, 0, forward, std::nullopt},
        {"weekday 8", mondayMorning, 8, backward, std::nullopt},
        {"weekday -1", mondayMorning, -1, forward, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utcCalendar.nextDate(c.after, c.weekday, c.direction), c.expected);
    }
}

TEST(Calendar, WeekdaySearchHandlesZonesThatSkipTime)
{
    using enum Calendar::SearchDirection;
    // Sao Paulo began daylight saving at midnight on Sunday 4 November 2018: that day started at 01:00.
    const Calendar saoPaulo(TimeZone("America/Sao_Paulo"));
    // The day's first instant is 01:00 at two hours behind UTC, which is 03:00 UTC. A search
    // insisting on a local hour of 0 would find nothing on that day.
    EXPECT_EQ(saoPaulo.nextDate(utc(2018, 11, 1, 15), 1, forward), utc(2018, 11, 4, 3, 0));
    // Samoa skipped Friday 30 December 2011 altogether; the next Friday is a week on.
    const Calendar apia(TimeZone("Pacific/Apia"));
    const auto friday = apia.nextDate(utc(2011, 12, 28), 6, forward);
    // The result is dereferenced below, so the test has to stop here if it is empty.
    ASSERT_TRUE(friday.has_value());
    EXPECT_EQ(apia.dateComponents(CalendarUnit::year | CalendarUnit::month | CalendarUnit::day | CalendarUnit::hour
                                      | CalendarUnit::weekday,
                                  *friday),
              (DateComponents{.year = 2012, .month = 1, .day = 6, .hour = 0, .weekday = 6}));
}

TEST(Calendar, AddsMinutesAsElapsedTimeKeepingSecondFractions)
{
    const Date date = utc(2025, 3, 2, 10, 7, 30.125);
    EXPECT_EQ(utcCalendar.dateByAddingMinutes(-7, date), utc(2025, 3, 2, 10, 0, 30.125));
    EXPECT_EQ(utcCalendar.dateByAddingMinutes(60 * 24, date), utc(2025, 3, 3, 10, 7, 30.125));
    // Across the spring change 15 minutes are 15 minutes, though the wall clock jumps an hour.
    EXPECT_EQ(berlin.dateByAddingMinutes(-15, utc(2025, 3, 30, 1, 5)), utc(2025, 3, 30, 0, 50));
    // Turning this many minutes into seconds overflows 64 bits, so the call must notice it and
    // give no date instead of a wrapped one.
    EXPECT_FALSE(utcCalendar.dateByAddingMinutes(std::numeric_limits<std::int64_t>::max(), date).has_value());
}
