/*
 * Tests the times of day offered for a scan and the reading of such times from their labels. The
 * slot test checks that the day is cut the same way whatever the start, the label test runs a
 * table of texts with the time or refusal expected, and the last one checks how a twelve-hour
 * label is recognised.
 */
#include "OVAVModels/AVScanTime.hpp"

#include <gtest/gtest.h>

#include <string>

using OVAVModels::AVScanTime;

namespace {
const std::string nnbsp = "\xE2\x80\xAF";
}

TEST(AVScanTimeTests, quarterHourSlots)
{
    // The start does not shift the slots, and an impossible one such as (-5, 99) changes nothing.
    for (const AVScanTime start : {AVScanTime(0, 0), AVScanTime(13, 45), AVScanTime(-5, 99)}) {
        const auto slots = AVScanTime::getAllDayTimeSlots(start);
        ASSERT_EQ(slots.size(), 96u);
        EXPECT_EQ(slots[0], AVScanTime(0, 0));
        EXPECT_EQ(slots[1], AVScanTime(0, 15));
        EXPECT_EQ(slots[4], AVScanTime(1, 0));
        EXPECT_EQ(slots[95], AVScanTime(23, 45));
        for (std::size_t index = 0; index < slots.size(); ++index) {
            // Slot 95 must be 95 * 15 = 1425 minutes, which is 23:45.
            EXPECT_EQ(slots[index].hours() * 60 + slots[index].minutes(), static_cast<std::int64_t>(index) * 15);
        }
    }
}

TEST(AVScanTimeTests, readingLabels)
{
    // PM adds 12 except to hour 12, so 10 becomes 22 and -1 becomes 11, while 12 AM becomes 0. The
    // limits are inclusive: 12:60 PM and 24:00 are read, 13:00 PM and 25:00 are not. Empty pieces
    // between colons are skipped, so 10::30 still reads as 10:30.
    const std::vector<std::pair<std::string, std::optional<AVScanTime>>> rows{
        {"10:30" + nnbsp + "PM", AVScanTime(22, 30)},
        {"12:05" + nnbsp + "AM", AVScanTime(0, 5)},
        {"12:05" + nnbsp + "PM", AVScanTime(12, 5)},
        {"9:15" + nnbsp + "AM", AVScanTime(9, 15)},
        {"12:60" + nnbsp + "PM", AVScanTime(12, 60)},
        {"13:00" + nnbsp + "PM", std::nullopt},
        {"12:00" + nnbsp + "PM" + nnbsp, AVScanTime(12, 0)},
        {"10:30" + nnbsp + "pm", std::nullopt},
        {"10:30 PM", std::nullopt},
        {"10:30" + nnbsp + "XM" + nnbsp + "PM", std::nullopt},
        {"-1:30" + nnbsp + "PM", AVScanTime(11, 30)},
        {"99999999999999999999:00" + nnbsp + "PM", std::nullopt},
        {"9223372036854775807:00" + nnbsp + "PM", std::nullopt},
        {"PM", std::nullopt},
        {"22:30", AVScanTime(22, 30)},
        {"24:00", AVScanTime(24, 0)},
        {"7:5", AVScanTime(7, 5)},
        {"-1:30", AVScanTime(-1, 30)},
        {"+7:-9223372036854775808", AVScanTime(7, INT64_MIN)},
        {"7:-9223372036854775809", std::nullopt},
        {"23:61", std::nullopt},
        {"25:00", std::nullopt},
        {"10::30", AVScanTime(10, 30)},
        {":10:30:", AVScanTime(10, 30)},
        {"10:30:00", std::nullopt},
        {"1030", std::nullopt},
        {"", std::nullopt},
        {"1 0:30", std::nullopt},
        {"10:3a", std::nullopt},
        {"-:30", std::nullopt},
        {"0x1:30", std::nullopt},
    };
    for (const auto& [label, expected] : rows) {
        const auto time = AVScanTime::getScanTime(label);
        // Presence is compared first, so a wrongly refused label fails its row without an empty
        // optional being read.
        EXPECT_EQ(time.has_value(), expected.has_value()) << label;
        if (time && expected) {
            EXPECT_EQ(*time, *expected) << label << " gave " << time->hours() << ":" << time->minutes();
        }
    }
}

TEST(AVScanTimeTests, twelveHourMarkerIsACaseSensitiveSubstring)
{
    EXPECT_TRUE(AVScanTime::isTwelveHoursFormattedTime("PM"));
    EXPECT_TRUE(AVScanTime::isTwelveHoursFormattedTime("xxAMxx"));
    EXPECT_TRUE(AVScanTime::isTwelveHoursFormattedTime("10:30" + nnbsp + "PM"));
    EXPECT_FALSE(AVScanTime::isTwelveHoursFormattedTime("10:30 pm"));
    EXPECT_FALSE(AVScanTime::isTwelveHoursFormattedTime("Am Pm"));
    EXPECT_FALSE(AVScanTime::isTwelveHoursFormattedTime(""));
}
