#pragma once
// One detected file that was put into quarantine. Made by the scanners at detection time; the
// quarantine service replaces it by a copy with the quarantine folder as quarantinePath once the
// file is moved. Crosses IPC as JSON: one object, or a list as an array of them.
//
// isSelected, isExpanded and fileStatus belong to the application's list view; the extension
// only carries them through coding.

#include "OVAVModels/AntivirusEnumerations.hpp"
#include "OVAVModels/ScanType.hpp"
#include "OVModels/Coding/RawValueCoding.hpp"
#include "OVModels/Settings/RawRepresentable.hpp"
#include "Platform/Foundation/Date.hpp"
#include "Support/Coding/Coding.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace OVAVModels {

class QuarantineFileData {
public:
    enum class FileStatus : std::int64_t { quarantined = 0, deleted = 1, restored = 2 };

    // 0, 1 or 2; none for anything else.
    static std::optional<FileStatus> fileStatusFromRawValue(std::int64_t raw) noexcept;

    QuarantineFileData(std::string id, std::string path, std::string quarantinePath, Platform::Date date,
                       AntivirusScanResultType type, std::string fileName, std::string fileExtension, std::int64_t size,
                       std::optional<ScanType> scanType, std::optional<AntivirusFileType> fileType,
                       std::optional<std::string> systemFileType, std::optional<std::string> malwareName,
                       std::optional<std::string> malwareMessage, std::optional<AntivirusMalwareType> malwareType,
                       bool isMalwareRemovable, bool isSelected = false, bool isExpanded = false,
                       bool foundInRealTime = false, FileStatus fileStatus = FileStatus::quarantined);

    // A copy of `file` with only quarantinePath replaced (identifier and display fields kept).
    QuarantineFileData(std::string quarantinePath, const QuarantineFileData& file);

    const std::string& id() const noexcept { return id_; }
    const std::string& path() const noexcept { return path_; }
    const std::string& quarantinePath() const noexcept { return quarantinePath_; }
    Platform::Date date() const noexcept { return date_; }
    AntivirusScanResultType type() const noexcept { return type_; }
    const std::string& fileName() const noexcept { return fileName_; }
    const std::string& fileExtension() const noexcept { return fileExtension_; }
    std::int64_t size() const noexcept { return size_; }
    const std::optional<ScanType>& scanType() const noexcept { return scanType_; }
    std::optional<AntivirusFileType> fileType() const noexcept { return fileType_; }
    const std::optional<std::string>& systemFileType() const noexcept { return systemFileType_; }
    const std::optional<std::string>& malwareName() const noexcept { return malwareName_; }
    const std::optional<std::string>& malwareMessage() const noexcept { return malwareMessage_; }
    std::optional<AntivirusMalwareType> malwareType() const noexcept { return malwareType_; }
    bool isMalwareRemovable() const noexcept { return isMalwareRemovable_; }
    bool isSelected() const noexcept { return isSelected_; }
    bool isExpanded() const noexcept { return isExpanded_; }
    bool foundInRealTime() const noexcept { return foundInRealTime_; }
    FileStatus fileStatus() const noexcept { return fileStatus_; }

    void setPath(std::string path) { path_ = std::move(path); }
    void setIsSelected(bool value) noexcept { isSelected_ = value; }
    void setIsExpanded(bool value) noexcept { isExpanded_ = value; }
    void setFoundInRealTime(bool value) noexcept { foundInRealTime_ = value; }
    void setFileStatus(FileStatus value) noexcept { fileStatus_ = value; }

    // All 19 fields, the display fields included; the date as the exact instant.
    friend bool operator==(const QuarantineFileData&, const QuarantineFileData&) = default;

private:
    std::string id_;
    std::string path_;
    std::string quarantinePath_;
    Platform::Date date_;
    AntivirusScanResultType type_;
    std::string fileName_;
    std::string fileExtension_;
    std::int64_t size_;
    std::optional<ScanType> scanType_;
    std::optional<AntivirusFileType> fileType_;
    std::optional<std::string> systemFileType_;
    std::optional<std::string> malwareName_;
    std::optional<std::string> malwareMessage_;
    std::optional<AntivirusMalwareType> malwareType_;
    bool isMalwareRemovable_;
    bool isSelected_;
    bool isExpanded_;
    bool foundInRealTime_;
    FileStatus fileStatus_;
};

inline std::int64_t rawValue(QuarantineFileData::FileStatus value) noexcept { return static_cast<std::int64_t>(value); }

} // namespace OVAVModels

template <>
struct OVModels::RawRepresentation<OVAVModels::QuarantineFileData::FileStatus>
    : OVAVModels::RawValueFunctions<OVAVModels::QuarantineFileData::FileStatus, std::int64_t,
                                    OVAVModels::QuarantineFileData::fileStatusFromRawValue> {};

template <>
struct Support::Coding::Coding<OVAVModels::QuarantineFileData::FileStatus>
    : OVModels::RawValueCoding<OVAVModels::QuarantineFileData::FileStatus> {};

// An object with the field names as members; the six optional fields are left out when none
// and read as none when missing or null; every other member is required and not null.
template <>
struct Support::Coding::Coding<OVAVModels::QuarantineFileData> {
    static OVAVModels::QuarantineFileData decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVAVModels::QuarantineFileData& value);
};
