// Detection records: filling from the engine and from the cloud, clearing, the per-object reset
// and the conversion to the texts of a report.
extern "C" {
#include "detection.h"
}

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <string>

namespace {

// Checks how a detection record gets its texts from an engine name or a cloud answer, how the
// per-object state is reset, and how both become a wide-character report. The record owns its
// texts, so this fixture clears it after each test. The report fixture builds on it, frees the
// report before the record and sets a UTF-8 locale for the conversion.
class KeldroDetectionRecord : public ::testing::Test {
protected:
    keldro_detection_record record{};
    keldro_detection_types types{};
    void TearDown() override { keldro_detection_clear(&record); }
};

TEST_F(KeldroDetectionRecord, EngineDetectionFillsEveryText)
{
    // The TR prefix gives the category; @R is cut from the name and comes back as the flag letter
    // and as a bit in raw.
    ASSERT_EQ(keldro_detection_fill_engine(&record, &types, "TR/Agent.123@R", 0), 0);
    EXPECT_STREQ(record.category, "trojan");
    EXPECT_STREQ(record.malware_name, "TR/Agent.123");
    EXPECT_STREQ(record.information, "Is the Trojan horse TR/Agent.123");
    ASSERT_NE(record.flag_letters, nullptr);
    EXPECT_EQ(std::wstring(record.flag_letters), L"R");
    ASSERT_NE(record.raw, nullptr);
    EXPECT_EQ(record.raw->bits & KELDRO_NAME_FLAG_R, static_cast<unsigned>(KELDRO_NAME_FLAG_R));

    // A second fill replaces everything of the first.
    ASSERT_EQ(keldro_detection_fill_engine(&record, &types, "Eicar", 0), 0);
    // This name has neither prefix nor suffix: the category is virus, and the flag letters are
    // empty rather than null.
    EXPECT_STREQ(record.category, "virus");
    EXPECT_STREQ(record.malware_name, "Eicar");
    EXPECT_EQ(std::wstring(record.flag_letters), L"");
    EXPECT_EQ(keldro_detection_fill_engine(&record, &types, nullptr, 0), EINVAL);
}

TEST_F(KeldroDetectionRecord, CloudDetectionHasItsOwnTexts)
{
    // An engine fill comes first, so that there are flag letters and raw flags for the cloud fill
    // to drop.
    ASSERT_EQ(keldro_detection_fill_engine(&record, &types, "TR/Agent@R", 0), 0);
    ASSERT_EQ(keldro_detection_fill_cloud(&record, "trojan", 6, "TR/Cloud.Thing@X"), 0);
    EXPECT_STREQ(record.category, "CLQ/trojan");
    EXPECT_STREQ(record.malware_name, "TR/Cloud.Thing@X") << "the cloud's name is kept unchanged";
    EXPECT_STREQ(record.information, "Detected by Olmex CLQ");
    EXPECT_EQ(record.flag_letters, nullptr);
    EXPECT_EQ(record.raw, nullptr);
    // Only length bytes of the category count; the text need not be terminated there.
    ASSERT_EQ(keldro_detection_fill_cloud(&record, "adwareXYZ", 6, "n"), 0);
    EXPECT_STREQ(record.category, "CLQ/adware");
    EXPECT_EQ(keldro_detection_fill_cloud(&record, nullptr, 0, "n"), EINVAL);
}

TEST_F(KeldroDetectionRecord, RefillReusesBuffersAndLeavesNoTrace)
{
    ASSERT_EQ(keldro_detection_fill_cloud(&record, "a-long-cloud-category", 21, "Long.Malware.Name"), 0);
    // Kept only to compare addresses: "CLQ/pua" needs 8 bytes with its terminator and fits where
    // 26 were needed before.
    const char* category = record.category;
    const char* name = record.malware_name;
    ASSERT_EQ(keldro_detection_fill_cloud(&record, "pua", 3, "Short"), 0);
    EXPECT_EQ(record.category, category) << "a long enough buffer is reused";
    EXPECT_EQ(record.malware_name, name);
    EXPECT_STREQ(record.category, "CLQ/pua");
    EXPECT_STREQ(record.malware_name, "Short");
    EXPECT_EQ(std::strlen(record.category), 7u);
}

TEST_F(KeldroDetectionRecord, ClearEmptiesAndIsSafeTwice)
{
    ASSERT_EQ(keldro_detection_fill_engine(&record, &types, "TR/Agent@R", 1), 0);
    keldro_detection_clear(&record);
    EXPECT_EQ(record.category, nullptr);
    EXPECT_EQ(record.malware_name, nullptr);
    EXPECT_EQ(record.information, nullptr);
    EXPECT_EQ(record.flag_letters, nullptr);
    EXPECT_EQ(record.raw, nullptr);
    // Clearing has to stand repetition: the fixture's TearDown clears this record once more.
    keldro_detection_clear(&record);
    keldro_detection_clear(nullptr);
}

TEST(KeldroDetectionState, ResetSetsOrClearsTheDetection)
{
    keldro_detection_state state{};
    // Leftovers of an earlier object; the reset must zero them even when it sets a new detection.
    state.id = 9;
    state.flags = 3;
    state.removable = 1;
    keldro_detection_reset(&state, true, "TR/Agent");
    EXPECT_TRUE(state.detected);
    EXPECT_STREQ(state.name, "TR/Agent");
    EXPECT_EQ(state.id, 0);
    EXPECT_EQ(state.flags, 0);
    EXPECT_EQ(state.removable, 0);

    state.kind = 4;
    keldro_detection_reset(&state, false, "ignored");
    EXPECT_FALSE(state.detected);
    EXPECT_STREQ(state.name, "");
    EXPECT_EQ(state.kind, 0);

    const std::string longName(400, 'n');
    keldro_detection_reset(&state, true, longName.c_str());
    // The 400 characters are cut to the maximum, and the terminator still follows them.
    EXPECT_EQ(std::string(state.name), std::string(KELDRO_DETECTION_NAME_MAX, 'n'));
}

class KeldroDetectionReport : public KeldroDetectionRecord {
protected:
    // The conversion to wide characters follows LC_CTYPE, and a program starts in the "C" locale.
    // It is set once for the suite but stays in force for the whole process.
    static void SetUpTestSuite() { ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr); }
    keldro_detection_report report{};
    void TearDown() override
    {
        keldro_detection_report_free(&report);
        // This override replaces the base version, so the record is cleared only because of this
        // call.
        KeldroDetectionRecord::TearDown();
    }
};

TEST_F(KeldroDetectionReport, ConvertsTheTextsAndCopiesTheNumbers)
{
    ASSERT_EQ(keldro_detection_fill_engine(&record, &types, "TR/Agent.123@R", 0), 0);
    keldro_detection_state state{};
    keldro_detection_reset(&state, true, "TR/Agent.123@R");
    state.removable = 1;
    // Above 255, so a copy squeezed into one byte would come out as 2 and be noticed.
    state.flags = 0x102;
    ASSERT_EQ(keldro_detection_to_report(&record, &state, &report), 0u);
    EXPECT_EQ(std::wstring(report.malware_name), L"TR/Agent.123");
    EXPECT_EQ(std::wstring(report.category), L"trojan");
    EXPECT_EQ(std::wstring(report.information), L"Is the Trojan horse TR/Agent.123");
    EXPECT_EQ(std::wstring(report.flag_letters), L"R");
    EXPECT_EQ(report.removable, 1);
    EXPECT_EQ(report.flags, 0x102);
}

TEST_F(KeldroDetectionReport, AbsentTextsStayAbsent)
{
    ASSERT_EQ(keldro_detection_fill_cloud(&record, "pua", 3, "PUA/Thing"), 0);
    // A null state is accepted and leaves the numbers 0; a cloud record has no flag letters to
    // convert.
    ASSERT_EQ(keldro_detection_to_report(&record, nullptr, &report), 0u);
    EXPECT_EQ(std::wstring(report.category), L"CLQ/pua");
    EXPECT_EQ(report.flag_letters, nullptr);
    EXPECT_EQ(report.removable, 0);

    // The report is filled again below, so the first texts are released before their pointers are
    // overwritten.
    keldro_detection_report_free(&report);
    keldro_detection_record empty{};
    ASSERT_EQ(keldro_detection_to_report(&empty, nullptr, &report), 0u);
    EXPECT_EQ(report.malware_name, nullptr);
    EXPECT_EQ(report.information, nullptr);
    EXPECT_EQ(keldro_detection_to_report(nullptr, nullptr, &report), 1u);
}

TEST_F(KeldroDetectionReport, FirstFailingConversionAnswersAndLeavesNothing)
{
    // A category text that is not valid in the locale: the name converted before it is released.
    ASSERT_EQ(keldro_detection_fill_cloud(&record, "bad\xff", 4, "Fine.Name"), 0);
    // The byte 0xff occurs in no valid UTF-8 text. The fill accepts it and only the conversion
    // fails; the information text, valid in itself, stays null too.
    EXPECT_EQ(keldro_detection_to_report(&record, nullptr, &report), 41u);
    EXPECT_EQ(report.malware_name, nullptr);
    EXPECT_EQ(report.category, nullptr);
    EXPECT_EQ(report.information, nullptr);
}

} // namespace
