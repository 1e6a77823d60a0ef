/*
 * These tests cover the values behind scan scheduling: weekday numbering and ordering, queue
 * entries, scheduled scans and malware file events. Weekday order is checked first with an
 * explicit first day and then with one derived from a substituted locale. The record tests centre
 * on what counts as equal, which differs by type: queue entries have a looser comparison besides
 * operator==, and schedules ignore the order of their weekdays.
 */
#include "OVAVModels/AntivirusFileEventData.hpp"
#include "OVAVModels/ScanQueueItemData.hpp"
#include "OVAVModels/ScheduledScanData.hpp"
#include "OVAVModels/Weekday.hpp"
#include "Platform/Locale/LocaleEnvironment.hpp"

#include <gtest/gtest.h>

#include <memory>

using namespace OVAVModels;
using W = Weekday;

TEST(WeekdayTests, rawValues)
{
    // Raw values run from 1 for Sunday to 7 for Saturday. The strict conversion returns an empty
    // optional outside that range, while the other falls back to Sunday: 8 gives no value from the
    // first and raw value 1 from the second.
    for (std::int64_t raw = -1; raw <= 8; ++raw) {
        const bool valid = raw >= 1 && raw <= 7;
        EXPECT_EQ(weekdayFromRawValue(raw).has_value(), valid) << raw;
        EXPECT_EQ(rawValue(weekdayFromRawValueOrSunday(raw)), valid ? raw : 1) << raw;
    }
    EXPECT_EQ(weekdayFromRawValueOrSunday(7), W::saturday);
    EXPECT_EQ(weekdayAllCases().front(), W::sunday);
    EXPECT_EQ(weekdayAllCases().back(), W::saturday);
}

TEST(WeekdayTests, weekStartsAtTheCalendarsFirstDay)
{
    using Week = std::array<Weekday, 7>;
    // The week is rotated, not re-sorted: with 7 it starts on Saturday and wraps round to Sunday.
    // A first day outside 1 to 7 gives the same order as 1.
    const std::vector<std::pair<std::int64_t, Week>> rows{
        {1, {W::sunday, W::monday, W::tuesday, W::wednesday, W::thursday, W::friday, W::saturday}},
        {2, {W::monday, W::tuesday, W::wednesday, W::thursday, W::friday, W::saturday, W::sunday}},
        {7, {W::saturday, W::sunday, W::monday, W::tuesday, W::wednesday, W::thursday, W::friday}},
        {0, weekdayAllCases()},
        {8, weekdayAllCases()},
    };
    for (const auto& [first, expected] : rows) {
        EXPECT_EQ(sortedWeekdays(first), expected) << first;
    }
}

TEST(WeekdayTests, currentCalendarFollowsTheLocale)
{
    const auto environment = std::make_shared<Platform::FakeLocaleEnvironment>();
    // The environment is shared with the test, so the loop can switch locales after it has been
    // installed. The scoped object must live as long as the loop.
    Platform::ScopedLocaleEnvironment scoped(environment);
    const std::vector<std::pair<const char*, W>> rows{
        {"en_US", W::sunday}, {"de_DE", W::monday}, {"ar_EG", W::saturday}, {"not a locale!", W::sunday}};
    for (const auto& [locale, first] : rows) {
        environment->setCurrentLocaleIdentifier(locale);
        EXPECT_EQ(sortedWeekdays().front(), first) << locale;
    }
}

TEST(ScanQueueItemDataTests, sameScanVersusEqualEntry)
{
    const Platform::Date added{800000000.25};
    struct Row {
        ScanQueueItemData a;
        ScanQueueItemData b;
        bool equal;
        bool sameScan;
    };
    // The looser comparison ignores the entry id, as the second row shows, but still takes in the
    // scan type with its external text and the date added. In the last row a difference of one
    // millisecond is enough to make both comparisons fail.
    const std::vector<Row> rows{
        {{"1", ScanType::full(), added}, {"1", ScanType::full(), added}, true, true},
        {{"1", ScanType::full(), added}, {"2", ScanType::full(), added}, false, true},
        {{"1", ScanType::externalScan("/a"), added}, {"2", ScanType::externalScan("/b"), added}, false, false},
        {{"1", ScanType::externalScan("/a"), added}, {"1", ScanType::externalScan("/b"), added}, false, false},
        {{"1", ScanType::quick(), added}, {"1", ScanType::quick(), added.addingSeconds(0.001)}, false, false},
    };
    for (std::size_t index = 0; index < rows.size(); ++index) {
        EXPECT_EQ(rows[index].a == rows[index].b, rows[index].equal) << index;
        EXPECT_EQ(isSameQueuedScan(rows[index].a, rows[index].b), rows[index].sameScan) << index;
    }
}

TEST(ScheduledScanDataTests, weekdaysCompareAsMultisetsWithoutReordering)
{
    const Platform::Date last{790000000.0};
    // The date literal repeats the value of last because a default argument cannot use a local
    // variable. The two must be kept the same, or the date check below would no longer test a
    // half-second difference.
    const auto schedule = [&](std::vector<Weekday> days, Platform::Date date = Platform::Date{790000000.0}) {
        return ScheduledScanData("S", 9, 30, true, date, std::move(days), ScanType::scheduledQuick());
    };
    const auto a = schedule({W::friday, W::monday});
    const auto b = schedule({W::monday, W::friday});
    EXPECT_EQ(a, b);
    // Equality must not be reached by sorting the stored days: both records still return them in
    // the order they were given.
    EXPECT_EQ(a.weekdays(), (std::vector{W::friday, W::monday}));
    EXPECT_EQ(b.weekdays(), (std::vector{W::monday, W::friday}));
    EXPECT_NE(schedule({W::monday, W::friday, W::friday}), b);
    EXPECT_NE(schedule({W::monday, W::monday}), schedule({W::monday}));
    // Both lists have two entries and every day of the first occurs in the second, so comparing
    // sizes and looking days up in one direction would wrongly call them equal. Occurrences have
    // to be counted.
    EXPECT_NE(schedule({W::monday, W::monday}), schedule({W::monday, W::friday}));
    EXPECT_NE(schedule({W::monday}, last.addingSeconds(0.5)), schedule({W::monday}));

    auto changed = schedule({W::monday});
    for (const auto& change : std::vector<std::function<void(ScheduledScanData&)>>{
             [](auto& s) { s.setId("T"); }, [](auto& s) { s.setHours(10); }, [](auto& s) { s.setMinutes(31); },
             [](auto& s) { s.setIsOn(false); }, [](auto& s) { s.setScanType(ScanType::scheduledFull()); }}) {
        // Each setter starts from a fresh record. If changes piled up, the new id from the first
        // one would make every later comparison unequal, hiding a field that operator== ignores.
        changed = schedule({W::monday});
        change(changed);
        EXPECT_NE(changed, schedule({W::monday}));
    }
}

TEST(AntivirusFileEventDataTests, carriesItsFields)
{
    // The two strings differ, so the malwareType check would notice if the constructor mixed them
    // up.
    const AntivirusFileEventData event("E", Platform::Date{3.5}, std::string("EICAR"), std::string("Virus"),
                                       AntivirusFileEventType::trackMalwareName);
    EXPECT_EQ(event.malwareType(), "Virus");
    EXPECT_EQ(event.eventType(), AntivirusFileEventType::trackMalwareName);
    EXPECT_EQ(event.date(), Platform::Date{3.5});
}
