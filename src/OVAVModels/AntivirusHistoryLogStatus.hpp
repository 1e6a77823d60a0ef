#pragma once
// The kind of a history entry and the status enumerations that give its status number a meaning.
// None of them has a coded form; the history database stores them as integers.

#include <concepts>
#include <cstdint>
#include <optional>
#include <vector>

namespace OVAVModels {

class ScanType;
class QuarantineFileLogData;

enum class AntivirusHistoryLogType : std::int64_t {
    scheduledFullScan = 0,
    scheduledQuickScan = 1,
    realTime = 2,
    cameraProtection = 3,
    ransomware = 4,
    fullScan = 5,
    quickScan = 6,
    customScan = 7,
    externalScan = 8,
    database = 9,
    antivirusSetup = 10,
};

enum class ScheduledScanHistoryLogStatus : std::int64_t { on = 0, off = 1 };
enum class RealTimeHistoryLogStatus : std::int64_t { on = 0, off = 1, virusFound = 2 };
enum class CameraProtectionHistoryLogStatus : std::int64_t { on = 0, off = 1, accessBlocked = 2 };
enum class RansomwareHistoryLogStatus : std::int64_t { on = 0, off = 1, accessBlocked = 2 };
enum class ScanHistoryLogStatus : std::int64_t {
    completed = 0,
    stopped = 1,
    completedWithVirus = 2,
    stoppedWithVirus = 3,
    failed = 4,
};
enum class AntivirusDatabaseHistoryLogStatus : std::int64_t { noInternetConnection = 0, technicalIssue = 1 };

template <class E>
concept HistoryLogEnumeration =
    std::same_as<E, AntivirusHistoryLogType> || std::same_as<E, ScheduledScanHistoryLogStatus>
    || std::same_as<E, RealTimeHistoryLogStatus> || std::same_as<E, CameraProtectionHistoryLogStatus>
    || std::same_as<E, RansomwareHistoryLogStatus> || std::same_as<E, ScanHistoryLogStatus>
    || std::same_as<E, AntivirusDatabaseHistoryLogStatus>;

template <HistoryLogEnumeration E>
std::int64_t rawValue(E value) noexcept
{
    return static_cast<std::int64_t>(value);
}

// The case of a raw value; none outside the enumeration's table.
template <HistoryLogEnumeration E>
std::optional<E> historyLogEnumerationFromRawValue(std::int64_t raw) noexcept;

// The entry kind for a scan of that type: scheduled scans map to fullScan / quickScan (the two
// scheduled kinds record a schedule being switched), tray scans to quickScan; realTime has none.
std::optional<AntivirusHistoryLogType> antivirusHistoryLogTypeFromScanType(const ScanType& scanType) noexcept;

// Only whether any file was quarantined matters; failed is never produced here.
ScanHistoryLogStatus scanHistoryLogStatus(const std::vector<QuarantineFileLogData>& quarantined,
                                          bool isScanCanceled) noexcept;

inline ScheduledScanHistoryLogStatus scheduledScanHistoryLogStatus(bool isEnabled) noexcept
{
    return isEnabled ? ScheduledScanHistoryLogStatus::on : ScheduledScanHistoryLogStatus::off;
}

} // namespace OVAVModels
