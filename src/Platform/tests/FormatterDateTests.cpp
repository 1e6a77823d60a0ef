/*
 * Checks how a date becomes text under a chosen locale, time zone and pair of styles, and how
 * patterns, templates and relative words change that text. Most cases build a formatter through
 * one helper and format the same fixed instant, so neither the machine's clock nor its zone
 * affects the result. The relative cases also pass their own "now". Several tests reconfigure a
 * formatter that is already in use, because a later setting has to take effect on the next call.
 * The last test shares one configured formatter between threads.
 */
#include "Platform/Formatters/DateFormatter.hpp"

#include "tests/support/Dates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Platform;
using Style = DateFormatter::Style;

using TestSupport::utc;

namespace {

// ICU writes a narrow no-break space between a time and its AM/PM marker.
const std::string nnbsp = "\u202F";

// The zone is set explicitly, with UTC as the default, so expected texts don't shift with the zone
// of the machine running the tests.
std::unique_ptr<DateFormatter> formatter(const std::string& locale, Style dateStyle, Style timeStyle,
                                         const std::string& zone = "UTC")
{
    auto f = std::make_unique<DateFormatter>();
    f->setLocale(Locale(locale));
    f->setTimeZone(TimeZone(zone));
    f->setDateStyle(dateStyle);
    f->setTimeStyle(timeStyle);
    return f;
}

const Date sundayAfternoon = utc(2025, 3, 2, 14, 5); // Sunday 2 March 2025, 14:05 UTC

} // namespace

TEST(DateFormatter, FormatsByStyleInTheLocaleAndZone)
{
    struct Case {
        const char* locale;
        Style dateStyle;
        Style timeStyle;
        const char* zone;
        // A std::string rather than a char pointer, because several expected texts are joined with
        // nnbsp at run time and need an owner.
        std::string expected;
    };
    // The zone can move the calendar day. 14:05 UTC is 23:05 on 2 March in Tokyo and 04:05 on 2
    // March in Honolulu, but Kiritimati, 14 hours ahead, already has 04:05 on 3 March. With both
    // styles none the result is an empty string.
    const Case cases[] = {
        {"en_US", Style::mediumStyle, Style::none, "UTC", "Mar 2, 2025"},
        {"en_GB", Style::mediumStyle, Style::none, "UTC", "2 Mar 2025"},
        {"de_DE", Style::mediumStyle, Style::none, "UTC", "02.03.2025"},
        {"en_US", Style::none, Style::shortStyle, "UTC", "2:05" + nnbsp + "PM"},
        {"en_GB", Style::none, Style::shortStyle, "UTC", "14:05"},
        {"de_DE", Style::none, Style::shortStyle, "Europe/Berlin", "15:05"},
        {"en_US", Style::longStyle, Style::shortStyle, "UTC", "March 2, 2025 at 2:05" + nnbsp + "PM"},
        {"de_DE", Style::longStyle, Style::shortStyle, "UTC", "2. M\u00e4rz 2025 um 14:05"},
        {"en_US", Style::mediumStyle, Style::none, "Asia/Tokyo", "Mar 2, 2025"},
        {"en_US", Style::mediumStyle, Style::none, "Pacific/Honolulu", "Mar 2, 2025"},
        {"en_US", Style::mediumStyle, Style::none, "Pacific/Kiritimati", "Mar 3, 2025"},
        {"en_US", Style::none, Style::none, "UTC", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.zone);
        EXPECT_EQ(formatter(c.locale, c.dateStyle, c.timeStyle, c.zone)->string(sundayAfternoon), c.expected);
    }
}

TEST(DateFormatter, ExposesTheStylePatternUntilAPatternIsSet)
{
    auto f = formatter("en_US", Style::none, Style::shortStyle);
    EXPECT_EQ(f->dateFormat(), "h:mm" + nnbsp + "a");
    f->setLocale(Locale("de_DE"));
    EXPECT_EQ(f->dateFormat(), "HH:mm"); // the style follows the locale

    // Quotes enclose literal text and a doubled quote inside them stands for one quote, so
    // 'o''clock' comes out as o'clock.
    f->setDateFormat("MMM d, yyyy 'o''clock' HH:mm");
    f->setLocale(Locale("en_US")); // an explicit pattern stays
    EXPECT_EQ(f->dateFormat(), "MMM d, yyyy 'o''clock' HH:mm");
    EXPECT_EQ(f->string(sundayAfternoon), "Mar 2, 2025 o'clock 14:05");

    f->setDateStyle(Style::shortStyle); // a style replaces the pattern again
    EXPECT_EQ(f->dateFormat(), "M/d/yy, h:mm" + nnbsp + "a");
}

TEST(DateFormatter, DerivesPatternsFromTemplates)
{
    // A template names the wanted fields, not their order or punctuation. The locale supplies
    // those: the same yMMMd puts the month first in en_US, the day first in de_DE, and the year
    // first when no locale is given.
    EXPECT_EQ(DateFormatter::dateFormatFromTemplate("yMMMd", Locale("en_US")), "MMM d, y");
    EXPECT_EQ(DateFormatter::dateFormatFromTemplate("yMMMd", Locale("de_DE")), "d. MMM y");
    EXPECT_EQ(DateFormatter::dateFormatFromTemplate("yMMMd", std::nullopt), "y MMM d");

    auto f = formatter("en_GB", Style::none, Style::none);
    f->setLocalizedDateFormatFromTemplate("yMMMMd");
    EXPECT_EQ(f->dateFormat(), "d MMMM y");
    EXPECT_EQ(f->string(sundayAfternoon), "2 March 2025");
}

TEST(DateFormatter, WritesDaysNearNowAsWordsWhenRelative)
{
    // Days are counted by calendar date, not by elapsed hours. 23:59 on 1 March is only about nine
    // hours before this moment yet is "Yesterday", and midnight on 3 March is already "Tomorrow".
    const Date now = utc(2025, 3, 2, 9, 0);
    struct Case {
        const char* locale;
        FormattingContext context;
        Date date;
        std::string expected;
    };
    // How far the words reach depends on the language. 28 February is two days back: German has
    // "Vorgestern" for it, while English falls back to the full date. The context decides only the
    // capital of the first word.
    const Case cases[] = {
        {"en_US", FormattingContext::beginningOfSentence, sundayAfternoon, "Today at 2:05" + nnbsp + "PM"},
        {"en_US", FormattingContext::middleOfSentence, sundayAfternoon, "today at 2:05" + nnbsp + "PM"},
        {"en_US", FormattingContext::beginningOfSentence, utc(2025, 3, 1, 23, 59), "Yesterday at 11:59" + nnbsp + "PM"},
        {"en_US", FormattingContext::beginningOfSentence, utc(2025, 3, 3, 0, 0), "Tomorrow at 12:00" + nnbsp + "AM"},
        {"en_US", FormattingContext::beginningOfSentence, utc(2025, 2, 28, 8, 0), "February 28, 2025 at 8:00" + nnbsp + "AM"},
        {"de_DE", FormattingContext::beginningOfSentence, sundayAfternoon, "Heute um 14:05"},
        {"de_DE", FormattingContext::beginningOfSentence, utc(2025, 2, 28, 8, 0), "Vorgestern um 08:00"},
        {"fr_FR", FormattingContext::beginningOfSentence, sundayAfternoon, "Aujourd\u2019hui \u00e0 14:05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        auto f = formatter(c.locale, Style::longStyle, Style::shortStyle);
        f->setDoesRelativeDateFormatting(true);
        f->setFormattingContext(c.context);
        EXPECT_EQ(f->string(c.date, now), c.expected);
    }
}

TEST(DateFormatter, LiteralPatternsFormatAsTheirText)
{
    auto f = formatter("en_US", Style::none, Style::none);
    // Quotes are tried alone, doubled, leading, trailing and in the middle, since a quote next to
    // the enclosing ones is easily miscounted. The last text consists of pattern letters, which
    // have to come out as letters and not as a year and a time.
    for (const std::string text : {"", "'", "''", "at", "Aujourd'hui \u00e0", "'x", "x'", "it's 'quoted'", "yyyy HH:mm"}) {
        SCOPED_TRACE(text);
        // A live pattern follows the literal, so an unclosed quote would show: HH:mm would then be
        // printed as letters instead of 14:05.
        f->setDateFormat(DateFormatter::literalPattern(text) + " HH:mm");
        EXPECT_EQ(f->string(sundayAfternoon), text + " 14:05");
    }
}

TEST(DateFormatter, RelativeDaysFollowTheFormattersZone)
{
    // 23:30 UTC on 1 March is already 2 March in Tokyo.
    auto f = formatter("en_US", Style::mediumStyle, Style::none, "Asia/Tokyo");
    f->setDoesRelativeDateFormatting(true);
    // In Tokyo the two instants are 08:30 and 10:00 on 2 March, hence the same day. In UTC they
    // fall on 1 and 2 March, so the same call gives "yesterday" once the zone is changed.
    EXPECT_EQ(f->string(utc(2025, 3, 1, 23, 30), utc(2025, 3, 2, 1, 0)), "today");
    f->setTimeZone(TimeZone::utc());
    EXPECT_EQ(f->string(utc(2025, 3, 1, 23, 30), utc(2025, 3, 2, 1, 0)), "yesterday");
    // An explicit pattern is never relative.
    f->setDateFormat("d MMM");
    EXPECT_EQ(f->string(utc(2025, 3, 1, 23, 30), utc(2025, 3, 2, 1, 0)), "1 Mar");
}

TEST(DateFormatter, RefusesDatesItCannotPlace)
{
    auto f = formatter("en_US", Style::mediumStyle, Style::none);
    EXPECT_THROW(f->string(Date{std::nan("")}), std::invalid_argument);
    // A finite number can still lie far outside any calendar range, so it is refused like NaN.
    EXPECT_THROW(f->string(Date{1e300}), std::invalid_argument);
    // A refused date leaves the formatter usable.
    EXPECT_EQ(f->string(sundayAfternoon), "Mar 2, 2025");
}

TEST(DateFormatter, OneInstanceFormatsFromSeveralThreads)
{
    auto f = formatter("en_GB", Style::mediumStyle, Style::shortStyle);
    std::vector<std::thread> threads;
    // One counter per thread. Each thread writes just its own element, so no lock is needed, and
    // main reads them after the joins.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Each thread has its own day, 1 to 4 March, so text leaking from one thread's
                // call into another's would not match. The modulo keeps the minute within 0 to 59
                // over 200 rounds.
                const Date date = utc(2025, 3, 1 + t, 10, i % 60);
                char expected[64];
                std::snprintf(expected, sizeof expected, "%d Mar 2025, 10:%02d", 1 + t, i % 60);
                if (f->string(date) != expected) {
                    ++wrong[t];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}
