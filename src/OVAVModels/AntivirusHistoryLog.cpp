// History records: entry kinds and statuses, entries and their quarantine copies.
#include "OVAVModels/AntivirusHistoryLogData.hpp"
#include "OVAVModels/AntivirusHistoryLogStatus.hpp"
#include "OVAVModels/QuarantineFileData.hpp"
#include "OVAVModels/QuarantineFileLogData.hpp"
#include "OVAVModels/ScanType.hpp"
#include "Support/Hashing.hpp"
#include "Support/UUID.hpp"

#include <cmath>

namespace OVAVModels {

namespace {

// The highest raw value accepted for each enumeration. The last branch, with 2, serves the
// real-time, camera and ransomware statuses, and would silently take in any enumeration added
// without its own branch. Adding a case to an enumeration means raising its number here, or the
// new value reads as none.
template <class E>
constexpr std::int64_t lastRawValue() noexcept
{
    if constexpr (std::same_as<E, AntivirusHistoryLogType>) {
        return 10;
    } else if constexpr (std::same_as<E, ScheduledScanHistoryLogStatus>
                         || std::same_as<E, AntivirusDatabaseHistoryLogStatus>) {
        return 1;
    } else if constexpr (std::same_as<E, ScanHistoryLogStatus>) {
        return 4;
    } else {
        return 2;
    }
}

// Consistent with Date's equality, under which NaN equals NaN and 0 equals -0.
std::size_t hashDate(Platform::Date date) noexcept
{
    const double seconds = date.secondsSinceReferenceDate;
    // NaN has many bit patterns, which could hash differently although they count as equal dates,
    // so they all share one fixed number.
    if (std::isnan(seconds)) {
        return 0x7ff8u;
    }
    return seconds == 0.0 ? 0 : std::hash<double>{}(seconds);
}

// An empty optional hashes to 0. The constant mixed into a present value keeps one whose own hash
// is 0, as integer 0 has in common libraries, apart from an empty one.
template <class T>
std::size_t hashOptional(const std::optional<T>& value) noexcept
{
    return value ? std::hash<T>{}(*value) ^ 0x5bd1e995u : 0;
}

} // namespace

// Casts only numbers from 0 to the enumeration's last raw value, taking the cases to be
// contiguous. For the entry type 10 is accepted, while 11 and -1 give none.
template <HistoryLogEnumeration E>
std::optional<E> historyLogEnumerationFromRawValue(std::int64_t raw) noexcept
{
    if (raw < 0 || raw > lastRawValue<E>()) {
        return std::nullopt;
    }
    return static_cast<E>(raw);
}

// The template's body is in this source file, so other files can link only against the
// enumerations instantiated here. Each line picks its enumeration through the return type. A new
// one needs a line here as well as its bound in lastRawValue.
template std::optional<AntivirusHistoryLogType> historyLogEnumerationFromRawValue(std::int64_t) noexcept;
template std::optional<ScheduledScanHistoryLogStatus> historyLogEnumerationFromRawValue(std::int64_t) noexcept;
template std::optional<RealTimeHistoryLogStatus> historyLogEnumerationFromRawValue(std::int64_t) noexcept;
template std::optional<CameraProtectionHistoryLogStatus> historyLogEnumerationFromRawValue(std::int64_t) noexcept;
template std::optional<RansomwareHistoryLogStatus> historyLogEnumerationFromRawValue(std::int64_t) noexcept;
template std::optional<ScanHistoryLogStatus> historyLogEnumerationFromRawValue(std::int64_t) noexcept;
template std::optional<AntivirusDatabaseHistoryLogStatus> historyLogEnumerationFromRawValue(std::int64_t) noexcept;

// Maps the kind of a scan to the type of its history entry. Scheduled scans and the tray's quick
// scan share the type of the plain full or quick scan, so the scheduled entry types never come
// from here. Real time has no scan entry and gives none.
std::optional<AntivirusHistoryLogType> antivirusHistoryLogTypeFromScanType(const ScanType& scanType) noexcept
{
    switch (scanType.kind()) {
    case ScanType::Case::full:
    case ScanType::Case::scheduledFull: return AntivirusHistoryLogType::fullScan;
    case ScanType::Case::quick:
    case ScanType::Case::scheduledQuick:
    case ScanType::Case::trayQuick: return AntivirusHistoryLogType::quickScan;
    case ScanType::Case::customScan: return AntivirusHistoryLogType::customScan;
    case ScanType::Case::externalScan: return AntivirusHistoryLogType::externalScan;
    case ScanType::Case::realTime: return std::nullopt;
    }
    // Reached only if the kind holds a value outside the listed cases; without it the function
    // would run off its end.
    return std::nullopt;
}

// Derives the final status from two facts: whether anything was quarantined, and whether the scan
// was cancelled. A cancelled scan with one quarantined file gives stoppedWithVirus, and the same
// scan with an empty list gives stopped.
ScanHistoryLogStatus scanHistoryLogStatus(const std::vector<QuarantineFileLogData>& quarantined,
                                          bool isScanCanceled) noexcept
{
    if (quarantined.empty()) {
        return isScanCanceled ? ScanHistoryLogStatus::stopped : ScanHistoryLogStatus::completed;
    }
    return isScanCanceled ? ScanHistoryLogStatus::stoppedWithVirus : ScanHistoryLogStatus::completedWithVirus;
}

// Text arguments are taken by value and moved into place. Several neighbours share a type, such as
// name, path and quarantinePath, so the compiler does not notice if a caller swaps them.
QuarantineFileLogData::QuarantineFileLogData(std::string id, std::string originalFileId, std::string name,
                                             std::string path, std::string quarantinePath, std::int64_t size,
                                             Platform::Date date, AntivirusScanResultType type,
                                             std::optional<ScanType> scanType,
                                             std::optional<AntivirusFileType> fileType,
                                             std::optional<std::string> systemFileType,
                                             std::optional<std::string> malwareName,
                                             std::optional<std::string> malwareMessage,
                                             std::optional<AntivirusMalwareType> malwareType,
                                             bool isMalwareRemovable, bool foundInRealTime)
    : id_(std::move(id))
    , originalFileId_(std::move(originalFileId))
    , name_(std::move(name))
    , path_(std::move(path))
    , quarantinePath_(std::move(quarantinePath))
    , size_(size)
    , date_(date)
    , type_(type)
    , scanType_(std::move(scanType))
    , fileType_(fileType)
    , systemFileType_(std::move(systemFileType))
    , malwareName_(std::move(malwareName))
    , malwareMessage_(std::move(malwareMessage))
    , malwareType_(malwareType)
    , isMalwareRemovable_(isMalwareRemovable)
    , foundInRealTime_(foundInRealTime)
{
}

// Makes the log's own copy of a quarantined file's data. The copy gets a fresh random identifier,
// and the file's identifier goes into originalFileId, which is the link back to it. Two copies of
// the same file therefore differ in id but agree in originalFileId.
QuarantineFileLogData::QuarantineFileLogData(const QuarantineFileData& file)
    : QuarantineFileLogData(Support::UUID::random().uuidString(), file.id(), file.fileName(), file.path(),
                            file.quarantinePath(), file.size(), file.date(), file.type(), file.scanType(),
                            file.fileType(), file.systemFileType(), file.malwareName(), file.malwareMessage(),
                            file.malwareType(), file.isMalwareRemovable(), file.foundInRealTime())
{
}

// Folds the record's fields into one seed. Equal records must hash alike, so a field mixed in here
// must also count in equality, and its hash must follow the same notion of equal; that is why the
// date goes through hashDate.
std::size_t QuarantineFileLogData::hash() const noexcept
{
    std::size_t seed = 0;
    const auto mix = [&seed](std::size_t value) { Support::hashCombine(seed, value); };
    mix(std::hash<std::string>{}(id_));
    mix(std::hash<std::string>{}(originalFileId_));
    mix(std::hash<std::string>{}(name_));
    mix(std::hash<std::string>{}(path_));
    mix(std::hash<std::string>{}(quarantinePath_));
    mix(std::hash<std::int64_t>{}(size_));
    mix(hashDate(date_));
    mix(std::hash<AntivirusScanResultType>{}(type_));
    // Goes through hashOptional, as the optional fields after it do, so a missing value adds a
    // fixed 0 to the mix.
    mix(hashOptional(scanType_));
    mix(hashOptional(fileType_));
    mix(hashOptional(systemFileType_));
    mix(hashOptional(malwareName_));
    mix(hashOptional(malwareMessage_));
    mix(hashOptional(malwareType_));
    mix(isMalwareRemovable_ ? 1 : 2);
    mix(foundInRealTime_ ? 1 : 2);
    return seed;
}

// Keeps the status as a bare number, because its meaning depends on the entry type. Nothing is
// checked here: a number that does not suit the type is stored as it is, and shows up only when
// the matching getter returns none.
AntivirusHistoryLogData::AntivirusHistoryLogData(std::string id, AntivirusHistoryLogType type, Platform::Date date,
                                                 std::int64_t status, std::optional<std::int64_t> scanTime,
                                                 std::optional<std::int64_t> filesScanned,
                                                 std::optional<std::string> name,
                                                 std::vector<QuarantineFileLogData> quarantineList,
                                                 std::optional<std::string> appPathTriedToAccess,
                                                 std::vector<std::string> protectedFoldersTriedToAccess)
    : id_(std::move(id))
    , type_(type)
    , date_(date)
    , statusRawValue_(status)
    , scanTime_(scanTime)
    , filesScanned_(filesScanned)
    , name_(std::move(name))
    , quarantineList_(std::move(quarantineList))
    , appPathTriedToAccess_(std::move(appPathTriedToAccess))
    , protectedFoldersTriedToAccess_(std::move(protectedFoldersTriedToAccess))
{
}

// The type is tested before the number is read, since the same number names a different status for
// each type. Both scheduled types share this enumeration, in which only 0 and 1 are valid. The
// getters below follow the same pattern, so an entry answers at most one of them.
std::optional<ScheduledScanHistoryLogStatus> AntivirusHistoryLogData::getScheduledScanStatus() const noexcept
{
    if (type_ != AntivirusHistoryLogType::scheduledFullScan && type_ != AntivirusHistoryLogType::scheduledQuickScan) {
        return std::nullopt;
    }
    return historyLogEnumerationFromRawValue<ScheduledScanHistoryLogStatus>(statusRawValue_);
}

// For real-time entries the numbers 0 to 2 are read; a stored 3 gives none, just as another entry
// type does.
std::optional<RealTimeHistoryLogStatus> AntivirusHistoryLogData::getRealTimeStatus() const noexcept
{
    if (type_ != AntivirusHistoryLogType::realTime) {
        return std::nullopt;
    }
    return historyLogEnumerationFromRawValue<RealTimeHistoryLogStatus>(statusRawValue_);
}

std::optional<CameraProtectionHistoryLogStatus> AntivirusHistoryLogData::getCameraProtectionStatus() const noexcept
{
    if (type_ != AntivirusHistoryLogType::cameraProtection) {
        return std::nullopt;
    }
    return historyLogEnumerationFromRawValue<CameraProtectionHistoryLogStatus>(statusRawValue_);
}

std::optional<RansomwareHistoryLogStatus> AntivirusHistoryLogData::getRansomwareStatus() const noexcept
{
    if (type_ != AntivirusHistoryLogType::ransomware) {
        return std::nullopt;
    }
    return historyLogEnumerationFromRawValue<RansomwareHistoryLogStatus>(statusRawValue_);
}

// Four entry types share this status, with numbers from 0 to 4. The two scheduled types fall to
// the default and are read by getScheduledScanStatus instead, so a stored 1 is never taken for the
// wrong enumeration.
std::optional<ScanHistoryLogStatus> AntivirusHistoryLogData::getScanStatus() const noexcept
{
    switch (type_) {
    case AntivirusHistoryLogType::fullScan:
    case AntivirusHistoryLogType::quickScan:
    case AntivirusHistoryLogType::customScan:
    case AntivirusHistoryLogType::externalScan:
        return historyLogEnumerationFromRawValue<ScanHistoryLogStatus>(statusRawValue_);
    default: return std::nullopt;
    }
}

// Accepts 0 and 1 only, as lastRawValue sets for the database status.
std::optional<AntivirusDatabaseHistoryLogStatus> AntivirusHistoryLogData::getDatabaseStatus() const noexcept
{
    if (type_ != AntivirusHistoryLogType::database) {
        return std::nullopt;
    }
    return historyLogEnumerationFromRawValue<AntivirusDatabaseHistoryLogStatus>(statusRawValue_);
}

// Covers the whole entry, including the contents of both lists, so its cost grows with the number
// of quarantined files and folders. The raw status is hashed as stored, whether or not it names a
// status for the type.
std::size_t AntivirusHistoryLogData::hash() const noexcept
{
    std::size_t seed = 0;
    const auto mix = [&seed](std::size_t value) { Support::hashCombine(seed, value); };
    mix(std::hash<std::string>{}(id_));
    mix(std::hash<AntivirusHistoryLogType>{}(type_));
    mix(hashDate(date_));
    mix(std::hash<std::int64_t>{}(statusRawValue_));
    mix(hashOptional(scanTime_));
    mix(hashOptional(filesScanned_));
    mix(hashOptional(name_));
    // The length goes in before the elements, so that where the list ends is part of the hash. An
    // empty list still contributes its 0.
    mix(quarantineList_.size());
    for (const auto& file : quarantineList_) {
        // Uses the record's own hash, which includes its random identifier, so entries with
        // separately made copies of the same file will practically always hash differently.
        mix(file.hash());
    }
    mix(hashOptional(appPathTriedToAccess_));
    // Length first again, which marks where the folders begin after the optional path.
    mix(protectedFoldersTriedToAccess_.size());
    for (const auto& folder : protectedFoldersTriedToAccess_) {
        mix(std::hash<std::string>{}(folder));
    }
    return seed;
}

} // namespace OVAVModels
