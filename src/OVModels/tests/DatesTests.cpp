/*
 * Checks the date helpers: weekday search, range test, quarter-hour rounding, display texts, and
 * building a time today. Calendar, locale and current moment are passed in almost everywhere,
 * which fixes the results; UTC and Berlin calendars are set against each other to show that day
 * and hour come from the calendar given. Tests of translated texts use a fixture that writes a
 * small string table to a temporary folder, makes it the main bundle and reloads the
 * localizations, then undoes this at the end. Dates that no calendar can place, NaN or infinity,
 * are tried as well, and the helpers differ in how they treat them.
 */
#include "OVModels/Dates/DateExtensions.hpp"

#include "Localizations/L10n.hpp"
#include "Localizations/LocalizationsBundle.hpp"
#include "Platform/Bundle/Bundle.hpp"
#include "Platform/Locale/LocaleEnvironment.hpp"
#include "tests/support/TempRoot.hpp"

#include "tests/support/Dates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <ostream>
#include <stdexcept>

using OVModels::SearchDirection;
using OVModels::WeekDay;
using Platform::Calendar;
using Platform::Date;
using Platform::Locale;
using Platform::TimeZone;

using TestSupport::utc;

namespace {

const Calendar utcCalendar(TimeZone::utc());
// One hour ahead of UTC in the winter dates used here; clocks go forward on 30 March 2025, which
// the last test relies on.
const Calendar berlin(TimeZone("Europe/Berlin"));

// The Antivirus texts in a string table of our own, and a fixed locale environment
// (languages ["en"], current locale en_US).
class DatesTextsTest : public ::testing::Test {
protected:
    // The members are all built before this body runs, so the temporary root and the fake locale
    // environment are in place when the texts are loaded.
    DatesTextsTest() { writeTexts("Today at", "Yesterday at", "at"); }

    ~DatesTextsTest() override
    {
        // Runs before the members are destroyed, so the bundle is let go while its folder still
        // belongs to this fixture. The reset and the reload then keep these texts from reaching
        // later tests.
        Platform::Bundle::setMain(nullptr);
        Localizations::resetLocalizationsBundleForTesting();
        L10n::reloadLocalizations();
    }

    // Can be called again within a test to swap the texts. The arguments go into the quoted
    // strings unescaped, so they must not contain a double quote or a backslash; apostrophes are
    // fine.
    void writeTexts(const std::string& today, const std::string& yesterday, const std::string& connection)
    {
        const auto app = root.path() / "App";
        const auto folder = app / "Resources" / "Localizations_Localizations.bundle" / "en.lproj";
        std::filesystem::create_directories(folder);
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // on disk before the bundle is set and the texts are loaded.
        std::ofstream(folder / "Antivirus.strings", std::ios::trunc)
            << "\"antivirusHistoryTodayDateFormat\" = \"" << today << "\";\n"
            << "\"antivirusHistoryYesterdayDateFormat\" = \"" << yesterday << "\";\n"
            << "\"antivirusHistoryDateFormatConnection\" = \"" << connection << "\";\n";
        Platform::Bundle::setMain(std::make_shared<Platform::Bundle>(app, nlohmann::json{{"CFBundleIdentifier", "com.orvanta.test"}}));
        // The order matters: the new bundle has to be the main one before the cached localizations
        // bundle is dropped, and that has to happen before the texts are read again. Otherwise a
        // second call could go on serving the old texts.
        Localizations::resetLocalizationsBundleForTesting();
        L10n::reloadLocalizations();
    }

    // Declared first and so destroyed last, after the locale environment has been restored.
    TestSupport::TempRoot root;
    std::shared_ptr<Platform::FakeLocaleEnvironment> environment = std::make_shared<Platform::FakeLocaleEnvironment>();
    Platform::ScopedLocaleEnvironment scopedEnvironment{environment};
};

const std::string nnbsp = "\u202F"; // ICU's space before AM/PM in locale patterns

} // namespace

TEST(DatesWeekDay, ComesFromGregorianWeekdayNumbersOnly)
{
    EXPECT_EQ(OVModels::weekDayFromRawValue(0), std::nullopt);
    EXPECT_EQ(OVModels::weekDayFromRawValue(8), std::nullopt);
    EXPECT_EQ(OVModels::weekDayFromRawValue(-1), std::nullopt);
    EXPECT_EQ(OVModels::weekDayFromRawValue(1), WeekDay::sunday);
    EXPECT_EQ(OVModels::weekDayFromRawValue(2), WeekDay::monday);
    EXPECT_EQ(OVModels::weekDayFromRawValue(7), WeekDay::saturday);
    // Going from number to weekday and back has to give the same number for the whole valid range.
    for (int raw = 1; raw <= 7; ++raw) {
        EXPECT_EQ(OVModels::rawValue(*OVModels::weekDayFromRawValue(raw)), raw);
    }
    EXPECT_EQ(static_cast<int>(SearchDirection::next), 0);
    EXPECT_EQ(static_cast<int>(SearchDirection::previous), 1);
}

TEST(DatesGet, FindsWeekdaysFromAGivenDate)
{
    const Date monday = utc(2025, 3, 3, 10, 15); // a Monday
    struct Case {
        const char* name;
        SearchDirection direction;
        int dayIndex;
        bool considerToday;
        Date expected;
    };
    // Day numbers run from 1 for Sunday to 7 for Saturday. When today counts and matches, the date
    // comes back unchanged, time included: Monday 10:15 stays 10:15. Any other match is the start
    // of the day found, so the next Monday is 10 March at 00:00.
    const Case cases[] = {
        {"today counts", SearchDirection::next, 2, true, monday},
        {"today counts backwards too", SearchDirection::previous, 2, true, monday},
        {"next Monday, a week later", SearchDirection::next, 2, false, utc(2025, 3, 10)},
        {"previous Monday, a week earlier", SearchDirection::previous, 2, false, utc(2025, 2, 24)},
        {"another weekday with considerToday", SearchDirection::next, 4, true, utc(2025, 3, 5)},
        {"previous Sunday", SearchDirection::previous, 1, false, utc(2025, 3, 2)},
        {"next Sunday", SearchDirection::next, 1, true, utc(2025, 3, 9)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OVModels::get(monday, c.direction, c.dayIndex, c.considerToday, utcCalendar), c.expected);
    }
    // The weekday is the calendar's: 23:30 UTC on Sunday is already Monday in Berlin.
    const Date lateSunday = utc(2025, 3, 2, 23, 30);
    // In Berlin it is 00:30 on Monday, so today matches and the date is returned as it is. In UTC
    // it is still Sunday, and the search moves on to the following midnight.
    EXPECT_EQ(OVModels::get(lateSunday, SearchDirection::next, 2, true, berlin), lateSunday);
    EXPECT_EQ(OVModels::get(lateSunday, SearchDirection::next, 2, true, utcCalendar), utc(2025, 3, 3));
    // The weekday overload and the current calendar agree with the explicit forms.
    EXPECT_EQ(OVModels::get(monday, SearchDirection::next, WeekDay::monday, true), monday);
}

TEST(DatesGet, RefusesWeekdayNumbersOutsideOneToSevenAndUnplaceableDates)
{
    const Date monday = utc(2025, 3, 3, 10, 15);
    for (int dayIndex : {0, 8, -1, std::numeric_limits<int>::max()}) {
        SCOPED_TRACE(dayIndex);
        EXPECT_THROW(OVModels::get(monday, SearchDirection::next, dayIndex, false, utcCalendar), std::invalid_argument);
        EXPECT_THROW(OVModels::get(monday, SearchDirection::previous, dayIndex, true, utcCalendar), std::invalid_argument);
    }
    // A date that cannot be placed is an error here, whereas nearestPastQuarterHourDate and
    // createTodayDate hand it back unchanged.
    EXPECT_THROW(OVModels::get(Date{std::nan("")}, SearchDirection::next, 2, true, utcCalendar), std::invalid_argument);
}

TEST(DatesIsBetween, IncludesBothEndsInEitherOrder)
{
    const Date start = utc(2025, 3, 1);
    const Date end = utc(2025, 3, 2);
    const Date inside = utc(2025, 3, 1, 12);
    // Runs the same checks with the bounds swapped, so callers need not sort them.
    for (const auto& [a, b] : {std::pair{start, end}, std::pair{end, start}}) {
        EXPECT_TRUE(OVModels::isBetween(start, a, b));
        EXPECT_TRUE(OVModels::isBetween(end, a, b));
        EXPECT_TRUE(OVModels::isBetween(inside, a, b));
        // One millisecond outside either end is already out of range, and NaN lies in no range.
        EXPECT_FALSE(OVModels::isBetween(start.addingSeconds(-0.001), a, b));
        EXPECT_FALSE(OVModels::isBetween(end.addingSeconds(0.001), a, b));
        EXPECT_FALSE(OVModels::isBetween(Date{std::nan("")}, a, b));
    }
    // A range of zero length still contains its single point.
    EXPECT_TRUE(OVModels::isBetween(start, start, start));
}

TEST(DatesNearestPastQuarterHour, GoesBackToTheQuarterHourBefore)
{
    struct Case {
        const char* name;
        // A reference, yet the Kathmandu calendar below is a temporary. Brace initialisation of
        // this plain struct extends its life to that of the array; with a constructor in Case, or
        // a vector instead of the array, the reference would dangle.
        const Calendar& calendar;
        Date date;
        Date expected;
    };
    // Only minutes are taken away: the minute modulo 15, or a full 15 if that is zero. So 10:07:30
    // goes back 7 minutes to 10:00:30, and 10:15:20 goes back 15 to 10:00:20. Seconds and
    // fractions stay, which is why the results are not exact quarter hours.
    const Case cases[] = {
        {"inside a quarter", utcCalendar, utc(2025, 3, 2, 10, 7, 30), utc(2025, 3, 2, 10, 0, 30)},
        {"just past a quarter", utcCalendar, utc(2025, 3, 2, 10, 15, 20), utc(2025, 3, 2, 10, 0, 20)},
        {"on a quarter, a whole quarter back", utcCalendar, utc(2025, 3, 2, 10, 0, 0), utc(2025, 3, 2, 9, 45, 0)},
        {"fractions kept", utcCalendar, utc(2025, 3, 2, 10, 14, 59.75), utc(2025, 3, 2, 10, 0, 59.75)},
        {"across midnight", utcCalendar, utc(2025, 3, 2, 0, 0, 10), utc(2025, 3, 1, 23, 45, 10)},
        // Kathmandu is 5:45 ahead: 04:22 UTC is 10:07 there, so the quarter is 10:00 local.
        {"the calendar's minute", Calendar(TimeZone("Asia/Kathmandu")), utc(2025, 3, 2, 4, 22), utc(2025, 3, 2, 4, 15)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OVModels::nearestPastQuarterHourDate(c.date, c.calendar), c.expected);
    }
    const Date unplaceable{std::numeric_limits<double>::infinity()};
    EXPECT_EQ(OVModels::nearestPastQuarterHourDate(unplaceable, utcCalendar), unplaceable);
}

TEST_F(DatesTextsTest, FormatsDateAndTimeWithTheConnectionWord)
{
    const Date date = utc(2025, 3, 2, 14, 5);
    // The locale decides the month name and the 12- or 24-hour clock, but the order of month, day
    // and year stays the same, even in German. Berlin shows 15:05 because it is an hour ahead of
    // the UTC date.
    EXPECT_EQ(OVModels::formattedDateTime(date, Locale("en_GB"), utcCalendar), "Mar 2, 2025 at 14:05");
    EXPECT_EQ(OVModels::formattedDateTime(date, Locale("en_US"), utcCalendar), "Mar 2, 2025 at 2:05 PM");
    EXPECT_EQ(OVModels::formattedDateTime(date, Locale("de_DE"), berlin), "M\u00e4rz 2, 2025 at 15:05");
    // The current locale (en_US in the fake environment) by default.
    environment->setCurrentLocaleIdentifier("en_GB");
    EXPECT_EQ(OVModels::formattedDateTime(date, Locale::current(), utcCalendar), "Mar 2, 2025 at 14:05");
}

TEST_F(DatesTextsTest, FormatsRecentDatesAsTodayOrYesterday)
{
    const Date now = utc(2025, 3, 2, 18, 0);
    struct Case {
        const char* name;
        Date date;
        // With nullopt the helper uses the current locale, en_US in this fixture.
        std::optional<Locale> locale;
        const Calendar& calendar;
        std::string expected;
    };
    // Calendar days count, not elapsed hours: 2 March 00:00 lies 18 hours before now and is today,
    // while 1 March 23:59 lies only a minute further back and is yesterday. Other days, the next
    // one included, get the full date.
    const Case cases[] = {
        {"today, 24-hour clock", utc(2025, 3, 2, 14, 5), Locale("en_GB"), utcCalendar, "Today at 14:05"},
        {"today, 12-hour clock", utc(2025, 3, 2, 14, 5), Locale("en_US"), utcCalendar, "Today at 2:05 PM"},
        {"start of today", utc(2025, 3, 2), Locale("en_GB"), utcCalendar, "Today at 00:00"},
        {"yesterday", utc(2025, 3, 1, 23, 59), Locale("en_GB"), utcCalendar, "Yesterday at 23:59"},
        {"two days ago", utc(2025, 2, 28, 9, 30), Locale("en_GB"), utcCalendar, "Feb 28, 2025 at 09:30"},
        {"tomorrow has no word", utc(2025, 3, 3, 9, 30), Locale("en_GB"), utcCalendar, "Mar 3, 2025 at 09:30"},
        {"the current locale", utc(2025, 3, 2, 9, 30), std::nullopt, utcCalendar, "Today at 9:30 AM"},
        // 23:30 UTC on 1 March is 00:30 on 2 March in Berlin.
        {"the calendar decides the day", utc(2025, 3, 1, 23, 30), Locale("de_DE"), berlin, "Today at 00:30"},
        {"a 12-hour locale without AM/PM letter", utc(2025, 3, 2, 14, 5), Locale("zh_Hant_TW"), utcCalendar,
         "Today at 2:05 \u4e0b\u5348"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OVModels::formattedRelativeDateTime(c.date, c.locale, c.calendar, now), c.expected);
    }
    EXPECT_THROW(OVModels::formattedRelativeDateTime(Date{std::nan("")}, Locale("en_GB"), utcCalendar, now),
                 std::invalid_argument);
}

TEST_F(DatesTextsTest, ApostrophesInTranslationsStayLiteral)
{
    const Date now = utc(2025, 3, 2, 18, 0);
    const Date today = utc(2025, 3, 2, 14, 5);
    const Date yesterday = utc(2025, 3, 1, 14, 5);
    const Date earlier = utc(2025, 2, 20, 14, 5);
    struct Case {
        std::string today, yesterday, connection;
    };
    // In a date pattern an apostrophe opens or closes literal text, and a doubled one stands for
    // itself. The cases mix single, paired, leading and trailing apostrophes, so a translation put
    // into a pattern without escaping would come out changed or turn letters into date fields.
    const Case cases[] = {
        {"Aujourd'hui \u00e0", "Hier \u00e0", "\u00e0"},
        {"l'heure d'aujourd'hui", "'yesterday'", "o'clock"},
        {"'", "''", "a'b'c"},
        {"", "'x", "x'"},
        {"Today's", "Yesterday's", "at'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.today);
        // The texts come from the string table, so each case has to write and reload it before
        // formatting.
        writeTexts(c.today, c.yesterday, c.connection);
        EXPECT_EQ(OVModels::formattedRelativeDateTime(today, Locale("fr_FR"), utcCalendar, now), c.today + " 14:05");
        EXPECT_EQ(OVModels::formattedRelativeDateTime(yesterday, Locale("fr_FR"), utcCalendar, now), c.yesterday + " 14:05");
        // Ten days before now, so this takes the full-date path, where the connection word stands
        // between date and time.
        EXPECT_EQ(OVModels::formattedRelativeDateTime(earlier, Locale("en_GB"), utcCalendar, now),
                  "Feb 20, 2025 " + c.connection + " 14:05");
        EXPECT_EQ(OVModels::formattedDateTime(today, Locale("en_US"), utcCalendar), "Mar 2, 2025 " + c.connection + " 2:05 PM");
    }
}

TEST(DatesFormatTime, WritesTheLocalesShortTime)
{
    // Here the narrow no-break space of the locale's pattern is kept, unlike formattedDateTime,
    // which puts a plain space before PM.
    EXPECT_EQ(OVModels::formatTime(14, 5, Locale("en_US"), utcCalendar), "2:05" + nnbsp + "PM");
    EXPECT_EQ(OVModels::formatTime(14, 5, Locale("en_GB"), berlin), "14:05");
    EXPECT_EQ(OVModels::formatTime(9, 0, Locale("de_DE"), berlin), "09:00");
    // Out-of-range values carry over as the calendar counts them.
    EXPECT_EQ(OVModels::formatTime(25, 0, Locale("en_GB"), utcCalendar), "01:00");
    // Minus one hour is 23:00 of the day before, and the 30 minutes are added to that. In the next
    // check 75 minutes make 1 hour 15, so 10:75 becomes 11:15.
    EXPECT_EQ(OVModels::formatTime(-1, 30, Locale("en_GB"), utcCalendar), "23:30");
    EXPECT_EQ(OVModels::formatTime(10, 75, Locale("en_GB"), utcCalendar), "11:15");
    // Extreme values only have to be survived without an exception; the text they give is left
    // open.
    EXPECT_NO_THROW(OVModels::formatTime(std::numeric_limits<int>::max(), std::numeric_limits<int>::min(),
                                         Locale("en_GB"), utcCalendar));
}

TEST(DatesCreateTodayDate, TakesTodayOfTheCalendarAtTheGivenTime)
{
    const Date now = utc(2025, 3, 2, 23, 30); // already 3 March in Berlin
    EXPECT_EQ(OVModels::createTodayDate(9, 15, utcCalendar, now), utc(2025, 3, 2, 9, 15));
    // Today in Berlin is 3 March, and 09:15 there is 08:15 UTC.
    EXPECT_EQ(OVModels::createTodayDate(9, 15, berlin, now), utc(2025, 3, 3, 8, 15));
    EXPECT_EQ(OVModels::createTodayDate(0, 0, utcCalendar, now), utc(2025, 3, 2));
    // Hour 24 carries over to the start of the next day.
    EXPECT_EQ(OVModels::createTodayDate(24, 0, utcCalendar, now), utc(2025, 3, 3));
    // 02:30 does not exist in Berlin on 30 March 2025; it counts on past the change.
    EXPECT_EQ(OVModels::createTodayDate(2, 30, berlin, utc(2025, 3, 30, 12)), utc(2025, 3, 30, 1, 30));
    const Date unplaceable{std::nan("")};
    EXPECT_EQ(OVModels::createTodayDate(9, 15, utcCalendar, unplaceable), unplaceable);
}
