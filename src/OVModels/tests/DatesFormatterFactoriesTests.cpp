/*
 * Checks the factories for date, duration and byte count formatters: how long an instance lives,
 * who shares it and what text it writes. Two kinds are told apart. Some factories hand out a
 * shared_ptr kept in the calling thread's dictionary under a key, so the tests run them on fresh
 * threads and look into that dictionary; others return a reference to one instance used by the
 * whole process, which the last test calls from eight threads together. The fixture replaces the
 * locale environment, so that the expected texts do not depend on the machine.
 */
#include "OVModels/Dates/FormatterFactories.hpp"

#include "Platform/Formatters/ThreadDictionary.hpp"
#include "Platform/Locale/LocaleEnvironment.hpp"

#include "tests/support/Dates.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

using namespace OVModels;
namespace CalendarUnit = Platform::CalendarUnit;
using Platform::Date;
using Platform::Locale;

using TestSupport::utc;

namespace {

// As part of a cache key this set of units is written as the number 224; see the fullStyle key
// expected below.
constexpr Platform::CalendarUnits hms = CalendarUnit::hour | CalendarUnit::minute | CalendarUnit::second;

// Runs `body` on a fresh thread, so it starts with an empty thread dictionary.
template <class Body>
void onNewThread(Body body)
{
    // Joining before returning lets the body capture the caller's locals by reference, and lets
    // the caller read what the body stored in them.
    std::thread thread(body);
    thread.join();
}

// Formatters without a locale of their own speak the current locale: en_US here.
class DatesFormatterFactoriesTest : public ::testing::Test {
protected:
    // Has to stay above scopedEnvironment, which is initialised from it: members are built in
    // order of declaration.
    std::shared_ptr<Platform::FakeLocaleEnvironment> environment = std::make_shared<Platform::FakeLocaleEnvironment>();
    Platform::ScopedLocaleEnvironment scopedEnvironment{environment};
};

} // namespace

TEST_F(DatesFormatterFactoriesTest, PerThreadFormattersAreCachedUnderTheirKeys)
{
    onNewThread([] {
        // Fetched inside the thread, since current() stands for the calling thread's dictionary.
        auto& dictionary = Platform::ThreadDictionary::current();
        auto full = DateComponentsFormatters::fullStyle(hms, Locale("en_US"));
        auto timer = DateComponentsFormatters::longTimer();
        auto medium = DateFormatters::mediumDateOnly(Locale("en_GB"));
        auto relative = DateFormatters::relativeLongDateAndShortTime(Locale("de_DE"));
        auto bytes = ByteCountFormatters::transferredDataBytesFormatter();
        // A key holds whatever the formatter was made for: the units and the locale for fullStyle,
        // the locale alone for the two date formatters. Factories without arguments use a fixed
        // key. Comparing shared pointers checks that the very same object is stored, not merely an
        // equal one.
        EXPECT_EQ(dictionary.object<Platform::DateComponentsFormatter>("dcf_full_style.224.en_US"), full);
        EXPECT_EQ(dictionary.object<Platform::DateComponentsFormatter>("dcf_longTimer"), timer);
        EXPECT_EQ(dictionary.object<Platform::DateFormatter>("mediumDateOnly.en_GB"), medium);
        EXPECT_EQ(dictionary.object<Platform::DateFormatter>("relativeLongDateAndShortTime.de_DE"), relative);
        EXPECT_EQ(dictionary.object<Platform::ByteCountFormatter>("transferred_data_bytes"), bytes);
    });
}

TEST_F(DatesFormatterFactoriesTest, SameArgumentsOnOneThreadGiveTheSameFormatter)
{
    // Both pointers outlive the threads that fill them. This keeps the formatters alive after
    // their dictionaries are gone, so a later formatter cannot land on the same address and spoil
    // the comparisons.
    std::shared_ptr<Platform::DateComponentsFormatter> first;
    std::shared_ptr<Platform::DateComponentsFormatter> otherThreads;
    onNewThread([&] {
        first = DateComponentsFormatters::fullStyle(hms, Locale("en_US"));
        EXPECT_EQ(DateComponentsFormatters::fullStyle(hms, Locale("en_US")), first);
        // A change in either argument, locale or units, has to lead to another cache entry.
        EXPECT_NE(DateComponentsFormatters::fullStyle(hms, Locale("de_DE")), first);
        EXPECT_NE(DateComponentsFormatters::fullStyle(CalendarUnit::minute, Locale("en_US")), first);
        EXPECT_EQ(DateComponentsFormatters::longTimer(), DateComponentsFormatters::longTimer());
        EXPECT_EQ(DateFormatters::mediumDateOnly(Locale("en_US")), DateFormatters::mediumDateOnly(Locale("en_US")));
        EXPECT_NE(DateFormatters::mediumDateOnly(Locale("en_US")), DateFormatters::mediumDateOnly(Locale("en_GB")));
        EXPECT_EQ(ByteCountFormatters::transferredDataBytesFormatter(), ByteCountFormatters::transferredDataBytesFormatter());
    });
    onNewThread([&] { otherThreads = DateComponentsFormatters::fullStyle(hms, Locale("en_US")); });
    EXPECT_NE(otherThreads, first);
    // The thread running the test has a dictionary of its own too, so it gets a third instance.
    EXPECT_NE(DateComponentsFormatters::fullStyle(hms, Locale("en_US")), first);
}

TEST_F(DatesFormatterFactoriesTest, AnEntryOfAnotherKindIsReplaced)
{
    onNewThread([] {
        auto& dictionary = Platform::ThreadDictionary::current();
        // Plants wrong entries under two keys the factories use: a formatter of another class and
        // a plain string. The factories have to check the type of what they find, make a new
        // formatter and store it over the old entry.
        dictionary.set("dcf_longTimer", std::make_shared<Platform::DateFormatter>());
        dictionary.set("transferred_data_bytes", std::string("not a formatter"));
        auto timer = DateComponentsFormatters::longTimer();
        // Fatal, because the next check dereferences the pointer.
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(timer->string(5), "0:00:05");
        EXPECT_EQ(dictionary.object<Platform::DateComponentsFormatter>("dcf_longTimer"), timer);
        auto bytes = ByteCountFormatters::transferredDataBytesFormatter();
        EXPECT_EQ(dictionary.object<Platform::ByteCountFormatter>("transferred_data_bytes"), bytes);
    });
}

TEST_F(DatesFormatterFactoriesTest, FormattersAreConfiguredAsDesigned)
{
    struct Case {
        const char* name;
        // Only a reference, so the per-thread formatters are held in the local shared pointers
        // below for as long as the table is used.
        const Platform::DateComponentsFormatter& formatter;
        double seconds;
        std::string expected;
    };
    const auto fullEnglish = DateComponentsFormatters::fullStyle(hms, Locale("en_US"));
    const auto fullGerman = DateComponentsFormatters::fullStyle(hms, Locale("de_DE"));
    const auto fullMinutes = DateComponentsFormatters::fullStyle(CalendarUnit::minute, Locale("en_US"));
    const auto timer = DateComponentsFormatters::longTimer();
    // The expected texts follow from the units: 3903 seconds is 3600 + 5 * 60 + 3, hence 1:05:03.
    // Without an hour unit the minutes run past 59, giving 65:03. Full style leaves out a zero
    // unit, while the clock styles keep it, so 5 seconds becomes 0:00:05.
    const Case cases[] = {
        {"full style", *fullEnglish, 3903, "1 hour, 5 minutes, 3 seconds"},
        {"full style drops zero units", *fullEnglish, 3603, "1 hour, 3 seconds"},
        {"full style in the locale it is cached for", *fullGerman, 3903, "1 Stunde, 5 Minuten und 3 Sekunden"},
        {"full style minutes", *fullMinutes, 60, "1 minute"},
        {"long timer", *timer, 3903, "1:05:03"},
        {"long timer pads", *timer, 5, "0:00:05"},
        {"hours, minutes and seconds", DateComponentsFormatters::hourMinuteSecond(), 303, "0:05:03"},
        {"hours, minutes and seconds over an hour", DateComponentsFormatters::hourMinuteSecond(), 3903, "1:05:03"},
        {"minutes and seconds", DateComponentsFormatters::minuteSecond(), 303, "5:03"},
        {"minutes and seconds over an hour", DateComponentsFormatters::minuteSecond(), 3903, "65:03"},
        {"minutes", DateComponentsFormatters::minutes(), 300, "5 minutes"},
        {"minutes short", DateComponentsFormatters::minutesShort(), 303, "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.formatter.string(c.seconds), c.expected);
    }
    EXPECT_EQ(fullEnglish->formattingContext(), Platform::FormattingContext::beginningOfSentence);
    EXPECT_EQ(timer->formattingContext(), Platform::FormattingContext::standalone);
    EXPECT_EQ(timer->maximumUnitCount(), 3);

    // Noon UTC is 2 March in every zone within eleven hours of UTC.
    const Date noon = utc(2025, 3, 2, 12);
    EXPECT_EQ(DateFormatters::mediumDateOnly(Locale("en_US"))->string(noon), "Mar 2, 2025");
    EXPECT_EQ(DateFormatters::mediumDateOnly(Locale("de_DE"))->string(noon), "02.03.2025");
    EXPECT_EQ(DateFormatters::mediumDateOnly(Locale("de_DE"))->formattingContext(), Platform::FormattingContext::middleOfSentence);

    const auto relative = DateFormatters::relativeLongDateAndShortTime(Locale("en_US"));
    EXPECT_TRUE(relative->doesRelativeDateFormatting());
    EXPECT_EQ(relative->formattingContext(), Platform::FormattingContext::beginningOfSentence);
    EXPECT_EQ(relative->dateFormat(), "MMMM d, y 'at' h:mm\u202Fa");
    // rfind with position 0 tests for a prefix, which leaves the clock time after it unchecked.
    // The second argument is the moment that counts as now: noon compared with itself is today,
    // while a date ten days earlier is written out in full.
    EXPECT_EQ(relative->string(noon, noon).rfind("Today at ", 0), 0U);
    EXPECT_EQ(relative->string(utc(2025, 2, 20, 12), noon).rfind("February 20, 2025 at ", 0), 0U);

    const auto bytes = ByteCountFormatters::transferredDataBytesFormatter();
    // Units step by 1024, and the number of decimals grows with the unit: none for KB, one for MB,
    // two for GB. For example 1,572,864 is 1.5 * 1024 * 1024.
    EXPECT_EQ(bytes->string(0), "Zero KB");
    EXPECT_EQ(bytes->string(1024), "1 KB");
    EXPECT_EQ(bytes->string(1'048'576), "1.0 MB");
    EXPECT_EQ(bytes->string(1'572'864), "1.5 MB");
    EXPECT_EQ(bytes->string(3'221'225'472), "3.00 GB");
}

TEST(DatesSetLocalizedDateFormatFromTemplate, UsesTheGivenLocaleOrTheRootLocale)
{
    // One formatter serves all three calls, so each call has to replace the pattern left by the
    // one before; with nullopt the German order must not linger.
    Platform::DateFormatter formatter;
    formatter.setTimeZone(Platform::TimeZone::utc());
    setLocalizedDateFormatFromTemplate(formatter, "yMMMd", Locale("en_US"));
    EXPECT_EQ(formatter.dateFormat(), "MMM d, y");
    EXPECT_EQ(formatter.string(utc(2025, 3, 2, 12)), "Mar 2, 2025");
    setLocalizedDateFormatFromTemplate(formatter, "yMMMd", Locale("de_DE"));
    EXPECT_EQ(formatter.dateFormat(), "d. MMM y");
    setLocalizedDateFormatFromTemplate(formatter, "yMMMd", std::nullopt);
    EXPECT_EQ(formatter.dateFormat(), "y MMM d");
}

// The shared formatters are made once and then used by many threads at the same moment; every
// thread must get the one instance and every text must be right (run under ThreadSanitizer).
TEST_F(DatesFormatterFactoriesTest, SharedFormattersServeManyThreadsAtOnce)
{
    constexpr int threadCount = 8;
    constexpr int rounds = 200;
    std::atomic<int> ready{0};
    std::atomic<int> wrong{0};
    // One slot per thread, sized in advance, so the threads write their addresses without a lock.
    std::vector<std::array<const void*, 4>> seen(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < threadCount) {
                std::this_thread::yield(); // start together, so first uses collide
            }
            seen[t] = {&DateComponentsFormatters::hourMinuteSecond(), &DateComponentsFormatters::minuteSecond(),
                       &DateComponentsFormatters::minutes(), &DateComponentsFormatters::minutesShort()};
            for (int i = 0; i < rounds; ++i) {
                // Each thread takes its own block of values: thread 0 formats 0 to 199, thread 1
                // formats 200 to 399. A text mixed up between threads therefore differs from the
                // expected one.
                const int seconds = (t * rounds + i) % 7200;
                char clock[32];
                std::snprintf(clock, sizeof clock, "%d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
                char minutesSeconds[32];
                std::snprintf(minutesSeconds, sizeof minutesSeconds, "%d:%02d", seconds / 60, seconds % 60);
                // Rounds to the nearest minute with halves going up: 89 seconds gives 119 / 60 =
                // 1, and 90 seconds gives 120 / 60 = 2.
                const int roundedMinutes = (seconds + 30) / 60;
                const std::string minutesText = std::to_string(roundedMinutes) + (roundedMinutes == 1 ? " minute" : " minutes");
                // The first four formatters are the shared ones; the last two come from the
                // calling thread's own dictionary.
                const bool ok = DateComponentsFormatters::hourMinuteSecond().string(seconds) == clock
                                && DateComponentsFormatters::minuteSecond().string(seconds) == minutesSeconds
                                && DateComponentsFormatters::minutes().string(seconds) == minutesText
                                && DateComponentsFormatters::minutesShort().string(seconds) == std::to_string(roundedMinutes)
                                && DateComponentsFormatters::longTimer()->string(seconds) == clock
                                && ByteCountFormatters::transferredDataBytesFormatter()->string(1024) == "1 KB";
                if (!ok) {
                    wrong.fetch_add(1);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    // Equal arrays mean that all threads saw the same four addresses, so a racing first use did
    // not create a second instance.
    for (const auto& instances : seen) {
        EXPECT_EQ(instances, seen.front());
    }
}
