/*
 * Checks the antivirus history log: how an entry's bare status number is interpreted, how scans
 * and their outcomes become entry kinds and statuses, and how records compare and hash. The
 * helpers at the top build a minimal entry and a fully known quarantine record, and ask one entry
 * for its status in six ways at once. The status table compares whole answers, so a number that
 * leaks into a second enumeration fails as surely as one that is missing. The quarantine record
 * feeds the outcome, copy and comparison tests.
 */
#include "OVAVModels/AntivirusHistoryLogData.hpp"
#include "OVAVModels/QuarantineFileData.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace OVAVModels;
using Type = AntivirusHistoryLogType;

namespace {

// Type and status are all that varies; the other fields are fixed, so two entries made with the
// same arguments hold the same values.
AntivirusHistoryLogData entry(Type type, std::int64_t status)
{
    return AntivirusHistoryLogData("E1", type, Platform::Date{700000000.5}, status, std::nullopt, std::nullopt,
                                   std::nullopt, {}, std::nullopt, {});
}

// The values here are repeated by hand in the expected copy further down, so the two must be
// changed together.
QuarantineFileData quarantined()
{
    return QuarantineFileData("Q1", "/home/ann/x.exe", "/var/lib/orvanta/Quarantine", Platform::Date{12.25},
                              AntivirusScanResultType::infected, "x.exe", "exe", 1024, ScanType::realTime(),
                              AntivirusFileType::regular, std::string("NSFileTypeRegular"), std::string("W32.Test"),
                              std::nullopt, AntivirusMalwareType::worm, true, true, true, true,
                              QuarantineFileData::FileStatus::deleted);
}

// Every status operation's answer as its raw value, in the order scheduled, realTime, camera,
// ransomware, scan, database.
using Statuses = std::array<std::optional<std::int64_t>, 6>;

Statuses statuses(const AntivirusHistoryLogData& log)
{
    // Generic because each getter returns an optional of a different enumeration; rawValue brings
    // them to one comparable type.
    const auto raw = [](auto value) -> std::optional<std::int64_t> {
        return value ? std::optional(rawValue(*value)) : std::nullopt;
    };
    return {raw(log.getScheduledScanStatus()), raw(log.getRealTimeStatus()), raw(log.getCameraProtectionStatus()),
            raw(log.getRansomwareStatus()),    raw(log.getScanStatus()),     raw(log.getDatabaseStatus())};
}

} // namespace

TEST(HistoryLogTests, statusIsReadThroughTheEnumerationOfTheType)
{
    constexpr std::nullopt_t no = std::nullopt;
    struct Row {
        Type type;
        std::int64_t status;
        Statuses expected;
    };
    // The same number is read differently by type: 2 fills the realTime slot for a realTime entry
    // and the ransomware slot for a ransomware entry. A number past the enumeration's end, such as
    // 7 for quickScan, leaves all six slots empty, as does antivirusSetup with 0 or 1.
    const std::vector<Row> rows{
        {Type::realTime, 2, {no, 2, no, no, no, no}},
        {Type::realTime, 3, {no, no, no, no, no, no}},
        {Type::scheduledQuickScan, 1, {1, no, no, no, no, no}},
        {Type::scheduledFullScan, 0, {0, no, no, no, no, no}},
        {Type::scheduledFullScan, 2, {no, no, no, no, no, no}},
        {Type::quickScan, 1, {no, no, no, no, 1, no}},
        {Type::quickScan, 7, {no, no, no, no, no, no}},
        {Type::fullScan, 4, {no, no, no, no, 4, no}},
        {Type::customScan, 3, {no, no, no, no, 3, no}},
        {Type::externalScan, 0, {no, no, no, no, 0, no}},
        {Type::cameraProtection, 2, {no, no, 2, no, no, no}},
        {Type::ransomware, 2, {no, no, no, 2, no, no}},
        {Type::ransomware, -1, {no, no, no, no, no, no}},
        {Type::database, 1, {no, no, no, no, no, 1}},
        {Type::database, 2, {no, no, no, no, no, no}},
        {Type::antivirusSetup, 0, {no, no, no, no, no, no}},
        {Type::antivirusSetup, 1, {no, no, no, no, no, no}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "type " << rawValue(row.type) << " status " << row.status);
        EXPECT_EQ(statuses(entry(row.type, row.status)), row.expected);
    }
    // Raw numbers do not show which case they stand for, so three are checked by name.
    EXPECT_EQ(entry(Type::realTime, 2).getRealTimeStatus(), RealTimeHistoryLogStatus::virusFound);
    EXPECT_EQ(entry(Type::scheduledQuickScan, 1).getScheduledScanStatus(), ScheduledScanHistoryLogStatus::off);
    EXPECT_EQ(entry(Type::quickScan, 1).getScanStatus(), ScanHistoryLogStatus::stopped);
}

TEST(HistoryLogTests, rawValueRanges)
{
    // last is the highest valid number; the function hides the enumeration type, which differs
    // from row to row.
    struct Row {
        std::function<bool(std::int64_t)> known;
        std::int64_t last;
    };
    const std::vector<Row> rows{
        {[](std::int64_t r) { return historyLogEnumerationFromRawValue<AntivirusHistoryLogType>(r).has_value(); }, 10},
        {[](std::int64_t r) { return historyLogEnumerationFromRawValue<ScheduledScanHistoryLogStatus>(r).has_value(); },
         1},
        {[](std::int64_t r) { return historyLogEnumerationFromRawValue<RealTimeHistoryLogStatus>(r).has_value(); }, 2},
        {[](std::int64_t r) {
             return historyLogEnumerationFromRawValue<CameraProtectionHistoryLogStatus>(r).has_value();
         },
         2},
        {[](std::int64_t r) { return historyLogEnumerationFromRawValue<RansomwareHistoryLogStatus>(r).has_value(); },
         2},
        {[](std::int64_t r) { return historyLogEnumerationFromRawValue<ScanHistoryLogStatus>(r).has_value(); }, 4},
        {[](std::int64_t r) {
             return historyLogEnumerationFromRawValue<AntivirusDatabaseHistoryLogStatus>(r).has_value();
         },
         1},
    };
    for (std::size_t index = 0; index < rows.size(); ++index) {
        // 12 lies past the largest last, 10, so each enumeration is tried below its first case and
        // above its last.
        for (std::int64_t raw = -1; raw <= 12; ++raw) {
            EXPECT_EQ(rows[index].known(raw), raw >= 0 && raw <= rows[index].last) << index << ": " << raw;
        }
    }
    EXPECT_EQ(historyLogEnumerationFromRawValue<AntivirusHistoryLogType>(10), Type::antivirusSetup);
    EXPECT_EQ(historyLogEnumerationFromRawValue<CameraProtectionHistoryLogStatus>(2),
              CameraProtectionHistoryLogStatus::accessBlocked);
}

TEST(HistoryLogTests, entryKindOfAScan)
{
    // Scheduled scans come out under the plain kinds: scheduledFull gives fullScan, not
    // scheduledFullScan, and trayQuick gives quickScan. A realTime scan has no entry kind, and an
    // external scan's text makes no difference.
    const std::vector<std::pair<ScanType, std::optional<Type>>> rows{
        {ScanType::full(), Type::fullScan},
        {ScanType::quick(), Type::quickScan},
        {ScanType::customScan(), Type::customScan},
        {ScanType::scheduledFull(), Type::fullScan},
        {ScanType::scheduledQuick(), Type::quickScan},
        {ScanType::trayQuick(), Type::quickScan},
        {ScanType::realTime(), std::nullopt},
        {ScanType::externalScan(""), Type::externalScan},
        {ScanType::externalScan("/media/usb"), Type::externalScan},
    };
    for (const auto& [scan, kind] : rows) {
        EXPECT_EQ(antivirusHistoryLogTypeFromScanType(scan), kind) << scan.id();
    }
}

TEST(HistoryLogTests, scanOutcomeAndScheduleSwitch)
{
    const std::vector<QuarantineFileLogData> none;
    // One file is enough to mean that a virus was found; the flag separately chooses between
    // completed and stopped, which gives four outcomes.
    const std::vector<QuarantineFileLogData> one{QuarantineFileLogData(quarantined())};
    EXPECT_EQ(scanHistoryLogStatus(none, false), ScanHistoryLogStatus::completed);
    EXPECT_EQ(scanHistoryLogStatus(none, true), ScanHistoryLogStatus::stopped);
    EXPECT_EQ(scanHistoryLogStatus(one, false), ScanHistoryLogStatus::completedWithVirus);
    EXPECT_EQ(scanHistoryLogStatus(one, true), ScanHistoryLogStatus::stoppedWithVirus);
    EXPECT_EQ(scheduledScanHistoryLogStatus(true), ScheduledScanHistoryLogStatus::on);
    EXPECT_EQ(scheduledScanHistoryLogStatus(false), ScheduledScanHistoryLogStatus::off);
}

TEST(HistoryLogTests, quarantineCopyTakesTheRecordsFieldsAndAFreshId)
{
    const auto record = quarantined();
    // Two copies of one record must differ, as each gets its own id.
    const QuarantineFileLogData first(record);
    const QuarantineFileLogData second(record);
    EXPECT_NE(first.id(), second.id());
    EXPECT_NE(first, second);
    ASSERT_EQ(first.id().size(), 36u);
    EXPECT_TRUE(Support::UUID::fromString(first.id()));
    // No lower-case hexadecimal digit may occur, so the id has to be written in upper case.
    EXPECT_EQ(first.id().find_first_of("abcdef"), std::string::npos);

    // The fresh id cannot be predicted, so it is taken from the copy itself; the other arguments
    // are written out and really test the copying.
    const QuarantineFileLogData expected(first.id(), "Q1", "x.exe", "/home/ann/x.exe", "/var/lib/orvanta/Quarantine",
                                         1024, Platform::Date{12.25}, AntivirusScanResultType::infected,
                                         ScanType::realTime(), AntivirusFileType::regular,
                                         std::string("NSFileTypeRegular"), std::string("W32.Test"), std::nullopt,
                                         AntivirusMalwareType::worm, true, true);
    EXPECT_EQ(first, expected);
    EXPECT_EQ(std::hash<QuarantineFileLogData>{}(first), std::hash<QuarantineFileLogData>{}(expected));
}

TEST(HistoryLogTests, entriesCompareAndHashByAllFields)
{
    const QuarantineFileLogData file(quarantined());
    // Only the files and folders vary, so a difference between two results comes from those lists.
    const auto make = [&](std::vector<QuarantineFileLogData> files, std::vector<std::string> folders) {
        return AntivirusHistoryLogData("E", Type::ransomware, Platform::Date{1.5}, 2, 10, 20, std::string("n"),
                                       std::move(files), std::string("/Applications/X.app"), std::move(folders));
    };
    const auto base = make({file}, {"/home/ann/Documents", "/home/ann/Pictures"});
    EXPECT_EQ(base, make({file}, {"/home/ann/Documents", "/home/ann/Pictures"}));
    EXPECT_NE(base, make({}, {"/home/ann/Documents", "/home/ann/Pictures"}));
    // Folder order counts, unlike the weekdays of a schedule, and so does a repeated file in the
    // next check.
    EXPECT_NE(base, make({file}, {"/home/ann/Pictures", "/home/ann/Documents"}));
    EXPECT_NE(base, make({file, file}, {"/home/ann/Documents", "/home/ann/Pictures"}));
    // Of the three entries the second equals the first; the set is sure to keep just two only if
    // equal entries also hash alike.
    const std::unordered_set<AntivirusHistoryLogData> set{
        base, make({file}, {"/home/ann/Documents", "/home/ann/Pictures"}), make({}, {})};
    EXPECT_EQ(set.size(), 2u);
    // Equal dates hash alike even where the doubles differ in sign or payload.
    EXPECT_EQ(std::hash<AntivirusHistoryLogData>{}(entry(Type::database, 0)),
              std::hash<AntivirusHistoryLogData>{}(entry(Type::database, 0)));
    const auto zero = AntivirusHistoryLogData("Z", Type::database, Platform::Date{0.0}, 0, {}, {}, {}, {}, {}, {});
    const auto negativeZero =
        AntivirusHistoryLogData("Z", Type::database, Platform::Date{-0.0}, 0, {}, {}, {}, {}, {}, {});
    // 0.0 and -0.0 compare equal but differ in their sign bit, so a hash over the raw bits would
    // break the rule that equal keys hash alike.
    EXPECT_EQ(zero, negativeZero);
    EXPECT_EQ(zero.hash(), negativeZero.hash());
}
