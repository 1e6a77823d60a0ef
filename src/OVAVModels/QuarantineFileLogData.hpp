/*
 * Keeps a snapshot of a quarantined file for the history, separate from the record it came from.
 * It owns its strings and has no setters, so later changes to the record, such as a new path, do
 * not reach it. One constructor takes every field as given, the other derives them from a record
 * and draws a new identifier. Equality and hashing work on the finished snapshot, whichever way it
 * was made.
 */
#pragma once
// The copy of a quarantine record that a history entry keeps; it has its own identifier and
// remembers the record's in originalFileId.

#include "OVAVModels/AntivirusEnumerations.hpp"
#include "OVAVModels/ScanType.hpp"
#include "Platform/Foundation/Date.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace OVAVModels {

// A forward declaration is enough because the record is only taken by reference here; code that
// reads its members needs the full header.
class QuarantineFileData;

class QuarantineFileLogData {
public:
    // Takes both identifiers from the caller, so an existing entry can be rebuilt under the same
    // id. The order differs from the constructor of QuarantineFileData: the name comes before the
    // paths, and size before date and type. The first five parameters are all strings, so a mix-up
    // would compile.
    QuarantineFileLogData(std::string id, std::string originalFileId, std::string name, std::string path,
                          std::string quarantinePath, std::int64_t size, Platform::Date date,
                          AntivirusScanResultType type, std::optional<ScanType> scanType,
                          std::optional<AntivirusFileType> fileType, std::optional<std::string> systemFileType,
                          std::optional<std::string> malwareName, std::optional<std::string> malwareMessage,
                          std::optional<AntivirusMalwareType> malwareType, bool isMalwareRemovable,
                          bool foundInRealTime);

    // A history copy with a fresh random identifier; fileExtension and the display fields of the
    // record are not carried over.
    explicit QuarantineFileLogData(const QuarantineFileData& quarantineFileData);

    const std::string& id() const noexcept { return id_; }
    // The link back to the record: use this, not id(), to find the history copies of a given
    // quarantined file.
    const std::string& originalFileId() const noexcept { return originalFileId_; }
    const std::string& name() const noexcept { return name_; }
    const std::string& path() const noexcept { return path_; }
    const std::string& quarantinePath() const noexcept { return quarantinePath_; }
    std::int64_t size() const noexcept { return size_; }
    Platform::Date date() const noexcept { return date_; }
    AntivirusScanResultType type() const noexcept { return type_; }
    const std::optional<ScanType>& scanType() const noexcept { return scanType_; }
    std::optional<AntivirusFileType> fileType() const noexcept { return fileType_; }
    const std::optional<std::string>& systemFileType() const noexcept { return systemFileType_; }
    const std::optional<std::string>& malwareName() const noexcept { return malwareName_; }
    const std::optional<std::string>& malwareMessage() const noexcept { return malwareMessage_; }
    std::optional<AntivirusMalwareType> malwareType() const noexcept { return malwareType_; }
    bool isMalwareRemovable() const noexcept { return isMalwareRemovable_; }
    bool foundInRealTime() const noexcept { return foundInRealTime_; }

    // The identifier counts too, so two copies made from one record are unequal, each having drawn
    // its own id. To ask whether they concern the same record, compare originalFileId().
    friend bool operator==(const QuarantineFileLogData&, const QuarantineFileLogData&) = default;
    // Must give the same result for any two copies that operator== calls equal.
    std::size_t hash() const noexcept;

private:
    std::string id_;
    std::string originalFileId_;
    std::string name_;
    std::string path_;
    std::string quarantinePath_;
    std::int64_t size_;
    Platform::Date date_;
    AntivirusScanResultType type_;
    // None is kept apart from every real value here and in the other optional fields, so two
    // copies that differ only in a missing scan type are not equal.
    std::optional<ScanType> scanType_;
    std::optional<AntivirusFileType> fileType_;
    std::optional<std::string> systemFileType_;
    std::optional<std::string> malwareName_;
    std::optional<std::string> malwareMessage_;
    std::optional<AntivirusMalwareType> malwareType_;
    bool isMalwareRemovable_;
    bool foundInRealTime_;
};

} // namespace OVAVModels

// Lets the type serve as a key in unordered containers without naming a hasher; it only forwards
// to hash(), so there is a single place to keep in step with equality.
template <>
struct std::hash<OVAVModels::QuarantineFileLogData> {
    std::size_t operator()(const OVAVModels::QuarantineFileLogData& value) const noexcept { return value.hash(); }
};
