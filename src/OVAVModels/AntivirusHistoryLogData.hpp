/*
 * Bundles what one history entry records into a value without setters: the constructor takes every
 * field at once and the getters hand them out unchanged. The kind of entry and its status number
 * are stored side by side, and the typed status getters bring the two together only when asked.
 * Files quarantined during the event travel inside the entry as their own copies. Comparison and
 * hashing let whole entries be compared or used as keys in unordered containers.
 */
#pragma once
// One entry of the antivirus history. statusRawValue means something only through the status
// enumeration that the entry's type selects; the get...Status() operations read it that way.

#include "OVAVModels/AntivirusHistoryLogStatus.hpp"
#include "OVAVModels/QuarantineFileLogData.hpp"
#include "Platform/Foundation/Date.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace OVAVModels {

class AntivirusHistoryLogData {
public:
    // The status arrives as a plain integer, so the compiler cannot catch a number that does not
    // fit the type; such a mismatch only shows later, when a typed getter returns none.
    AntivirusHistoryLogData(std::string id, AntivirusHistoryLogType type, Platform::Date date, std::int64_t status,
                            std::optional<std::int64_t> scanTime, std::optional<std::int64_t> filesScanned,
                            std::optional<std::string> name, std::vector<QuarantineFileLogData> quarantineList,
                            std::optional<std::string> appPathTriedToAccess,
                            std::vector<std::string> protectedFoldersTriedToAccess);

    const std::string& id() const noexcept { return id_; }
    AntivirusHistoryLogType type() const noexcept { return type_; }
    Platform::Date date() const noexcept { return date_; }
    std::int64_t statusRawValue() const noexcept { return statusRawValue_; }
    std::optional<std::int64_t> scanTime() const noexcept { return scanTime_; }
    std::optional<std::int64_t> filesScanned() const noexcept { return filesScanned_; }
    const std::optional<std::string>& name() const noexcept { return name_; }
    const std::vector<QuarantineFileLogData>& quarantineList() const noexcept { return quarantineList_; }
    const std::optional<std::string>& appPathTriedToAccess() const noexcept { return appPathTriedToAccess_; }
    const std::vector<std::string>& protectedFoldersTriedToAccess() const noexcept
    {
        return protectedFoldersTriedToAccess_;
    }

    // None unless the entry's type is one the enumeration belongs to and the number names a case.
    std::optional<ScheduledScanHistoryLogStatus> getScheduledScanStatus() const noexcept;
    // Example: status 2 in a realTime entry reads as virusFound here, while
    // getCameraProtectionStatus() gives none for that entry. In a cameraProtection entry the same
    // 2 means accessBlocked.
    std::optional<RealTimeHistoryLogStatus> getRealTimeStatus() const noexcept;
    std::optional<CameraProtectionHistoryLogStatus> getCameraProtectionStatus() const noexcept;
    std::optional<RansomwareHistoryLogStatus> getRansomwareStatus() const noexcept;
    std::optional<ScanHistoryLogStatus> getScanStatus() const noexcept;
    std::optional<AntivirusDatabaseHistoryLogStatus> getDatabaseStatus() const noexcept;

    // Compares every field, the identifier and the raw status included, and the quarantined files
    // element by element in order.
    friend bool operator==(const AntivirusHistoryLogData&, const AntivirusHistoryLogData&) = default;
    // Has to stay in step with operator==: entries that compare equal must give the same hash, or
    // lookups in unordered containers miss them.
    std::size_t hash() const noexcept;

private:
    std::string id_;
    AntivirusHistoryLogType type_;
    Platform::Date date_;
    std::int64_t statusRawValue_;
    std::optional<std::int64_t> scanTime_;
    std::optional<std::int64_t> filesScanned_;
    std::optional<std::string> name_;
    std::vector<QuarantineFileLogData> quarantineList_;
    std::optional<std::string> appPathTriedToAccess_;
    std::vector<std::string> protectedFoldersTriedToAccess_;
};

} // namespace OVAVModels

template <>
struct std::hash<OVAVModels::AntivirusHistoryLogData> {
    std::size_t operator()(const OVAVModels::AntivirusHistoryLogData& value) const noexcept { return value.hash(); }
};
