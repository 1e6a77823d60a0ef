/*
 * Checks how a number of seconds is split into calendar units and written, either as a positional
 * time such as 1:05:03 or with named units in a locale's words. Table rows carry a configuration,
 * and one helper applies it to a new formatter, so no setting carries over between rows. The rows
 * vary style, permitted units, zero handling and unit limit to pin down rounding and which units
 * remain. Durations that can't be written give no text, while bad settings throw.
 */
#include "Platform/Formatters/DateComponentsFormatter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace Platform;
using UnitsStyle = DateComponentsFormatter::UnitsStyle;
using Zero = DateComponentsFormatter::ZeroFormattingBehavior;

namespace {

constexpr CalendarUnits hms = CalendarUnit::hour | CalendarUnit::minute | CalendarUnit::second;
constexpr CalendarUnits ms = CalendarUnit::minute | CalendarUnit::second;

// Filled by position in the tables, so the order of the fields matters. A row may stop early and
// leave the rest at these defaults.
struct Config {
    UnitsStyle style;
    CalendarUnits units;
    Zero zero = Zero::defaultBehavior;
    // 0 sets no limit: three units still appear in rows that leave it out.
    int maximumUnitCount = 0;
    const char* locale = "en_US";
    FormattingContext context = FormattingContext::unknown;
};

// An empty optional means the formatter declined the duration. It differs from an empty string,
// and comparing it with an expected text fails.
std::optional<std::string> formatDuration(const Config& config, double seconds)
{
    DateComponentsFormatter f;
    f.setUnitsStyle(config.style);
    f.setAllowedUnits(config.units);
    f.setZeroFormattingBehavior(config.zero);
    f.setMaximumUnitCount(config.maximumUnitCount);
    f.setLocale(Locale(config.locale));
    f.setFormattingContext(config.context);
    return f.string(seconds);
}

} // namespace

TEST(DateComponentsFormatter, WritesPositionalTimes)
{
    struct Case {
        const char* name;
        Config config;
        double seconds;
        std::string expected;
    };
    // The largest permitted unit absorbs what a missing larger one would hold: 3903 seconds is
    // 1:05:03 with hours but 65:03 without. Rounding comes before splitting, so 59.6 becomes 60
    // and prints 0:01:00, not 0:00:60. The smallest unit shown takes the rounding: 330 seconds is
    // 5.5 minutes and gives 6. With a limit of 2, 3690 seconds is 1 hour and 1.5 minutes, hence
    // 1:02.
    const Case cases[] = {
        {"padded hours", {UnitsStyle::positional, hms, Zero::pad}, 3903, "1:05:03"},
        {"padded, under an hour", {UnitsStyle::positional, hms, Zero::pad}, 303, "0:05:03"},
        {"padded zero", {UnitsStyle::positional, hms, Zero::pad}, 0, "0:00:00"},
        {"a fraction rounds to the nearest second", {UnitsStyle::positional, hms, Zero::pad}, 59.6, "0:01:00"},
        {"a half second rounds up", {UnitsStyle::positional, hms, Zero::pad}, 0.5, "0:00:01"},
        {"negative", {UnitsStyle::positional, hms, Zero::pad}, -3903, "-1:05:03"},
        {"many hours", {UnitsStyle::positional, hms, Zero::pad}, 100 * 3600 + 1, "100:00:01"},
        {"minutes take what hours would", {UnitsStyle::positional, ms, Zero::pad}, 3903, "65:03"},
        {"padded minutes and seconds", {UnitsStyle::positional, ms, Zero::pad}, 3, "0:03"},
        {"leading zero hours dropped", {UnitsStyle::positional, hms}, 303, "5:03"},
        {"but two units kept", {UnitsStyle::positional, hms}, 3, "0:03"},
        {"hours shown when there are some", {UnitsStyle::positional, hms}, 3603, "1:00:03"},
        {"minutes only", {UnitsStyle::positional, CalendarUnit::minute}, 303, "5"},
        {"minutes only, rounded", {UnitsStyle::positional, CalendarUnit::minute}, 330, "6"},
        {"minutes only, zero", {UnitsStyle::positional, CalendarUnit::minute}, 29, "0"},
        {"days", {UnitsStyle::positional, CalendarUnit::day | hms, Zero::pad}, 90061, "1:01:01:01"},
        {"maximum count of the padded units", {UnitsStyle::positional, hms, Zero::pad, 3}, 5, "0:00:05"},
        {"maximum count below the units rounds", {UnitsStyle::positional, hms, Zero::pad, 2}, 3690, "1:02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formatDuration(c.config, c.seconds), c.expected);
    }
}

TEST(DateComponentsFormatter, WritesNamedUnitsThroughTheLocale)
{
    struct Case {
        const char* name;
        Config config;
        double seconds;
        std::string expected;
    };
    // By default zero units vanish here, whereas positional times keep at least two. If everything
    // is zero the smallest unit stays, so the text is not empty. A limit rounds into the last unit
    // kept: 5400 seconds is 1.5 hours and becomes "2 hours". A negative duration has one sign in
    // front of the whole list, not one per unit. Commas, the German "und" and plural forms come
    // from the locale.
    const Case cases[] = {
        {"full", {UnitsStyle::full, hms, Zero::dropAll}, 3903, "1 hour, 5 minutes, 3 seconds"},
        {"zero units dropped", {UnitsStyle::full, hms, Zero::dropAll}, 3603, "1 hour, 3 seconds"},
        {"default drops them too", {UnitsStyle::full, hms}, 3600, "1 hour"},
        {"all zero keeps the smallest", {UnitsStyle::full, hms, Zero::dropAll}, 0, "0 seconds"},
        {"only leading zeros dropped", {UnitsStyle::full, hms, Zero::dropLeading}, 3603, "1 hour, 0 minutes, 3 seconds"},
        {"only trailing zeros dropped", {UnitsStyle::full, hms, Zero::dropTrailing}, 300, "0 hours, 5 minutes"},
        {"pad keeps every unit", {UnitsStyle::full, hms, Zero::pad}, 303, "0 hours, 5 minutes, 3 seconds"},
        {"singular", {UnitsStyle::full, CalendarUnit::minute}, 60, "1 minute"},
        {"minutes rounded", {UnitsStyle::full, CalendarUnit::minute}, 290, "5 minutes"},
        {"negative", {UnitsStyle::full, hms}, -3903, "-1 hour, 5 minutes, 3 seconds"},
        {"maximum unit count", {UnitsStyle::full, hms, Zero::dropAll, 2}, 3903, "1 hour, 5 minutes"},
        {"maximum unit count rounds the last", {UnitsStyle::full, hms, Zero::dropAll, 1}, 5400, "2 hours"},
        {"weeks", {UnitsStyle::full, CalendarUnit::weekOfMonth | CalendarUnit::day}, 8 * 86400, "1 week, 1 day"},
        {"short", {UnitsStyle::shortStyle, hms}, 3903, "1 hr, 5 min, 3 sec"},
        {"abbreviated", {UnitsStyle::abbreviated, hms}, 3903, "1h 5m 3s"},
        {"spelled out", {UnitsStyle::spellOut, hms}, 3903, "one hour, five minutes, three seconds"},
        {"capitalized at a sentence's start",
         {UnitsStyle::spellOut, hms, Zero::dropAll, 0, "en_US", FormattingContext::beginningOfSentence},
         3660,
         "One hour, one minute"},
        {"German", {UnitsStyle::full, hms, Zero::dropAll, 0, "de_DE"}, 3903, "1 Stunde, 5 Minuten und 3 Sekunden"},
        {"French", {UnitsStyle::full, CalendarUnit::minute, Zero::dropAll, 0, "fr_FR"}, 120, "2 minutes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formatDuration(c.config, c.seconds), c.expected);
    }
}

TEST(DateComponentsFormatter, RefusesWhatItCannotWrite)
{
    // The last two are finite but too large to split into units. Such values yield no text instead
    // of an exception, unlike the wrong settings below.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -1e300, 1e17}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(formatDuration({UnitsStyle::positional, hms, Zero::pad}, bad), std::nullopt);
    }
    DateComponentsFormatter f;
    // A valid set goes in first, so the checks after the refusals can tell an untouched setting
    // from a half-applied one.
    f.setAllowedUnits(hms);
    EXPECT_THROW(f.setAllowedUnits(CalendarUnit::year | CalendarUnit::day), std::invalid_argument);
    EXPECT_THROW(f.setMaximumUnitCount(-1), std::invalid_argument);
    EXPECT_EQ(f.allowedUnits(), hms); // unchanged by the refused settings
    EXPECT_EQ(f.maximumUnitCount(), 0);

    // The setter accepts hours with seconds, because whether the gap matters depends on the style,
    // which may still change. The error therefore comes from string(). Without minutes between
    // them, a positional 1:03 could be read as either hours and minutes or minutes and seconds.
    f.setAllowedUnits(CalendarUnit::hour | CalendarUnit::second);
    EXPECT_THROW(f.string(10), std::invalid_argument); // positional with a gap
    // The same units work after nothing but a change of style and locale, so the earlier exception
    // left no trace in the formatter.
    f.setUnitsStyle(UnitsStyle::full);
    f.setLocale(Locale("en_US"));
    EXPECT_EQ(f.string(3603), "1 hour, 3 seconds"); // named units may skip
}
