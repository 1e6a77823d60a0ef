/*
 * Builds quarantine records and carries them through JSON in both directions. Decoding reads each
 * member by name, then hands them all to the main constructor, and encoding writes the same names
 * back from the getters. The status number is checked against the known cases before it becomes an
 * enumeration value. A second constructor derives a record with another quarantine path from an
 * existing one, so the remaining fields need not be listed again.
 */
#include "OVAVModels/QuarantineFileData.hpp"

namespace OVAVModels {

// Maps a stored number to its case, for example 2 to restored, while 3 and -1 give none. The
// header plugs this function into the raw value coding of FileStatus.
std::optional<QuarantineFileData::FileStatus> QuarantineFileData::fileStatusFromRawValue(std::int64_t raw) noexcept
{
    // The check has to come first: FileStatus has a fixed underlying type, so the cast would
    // accept 3 and yield a value that names no case. The bounds repeat the enumeration by hand, so
    // a new case needs the upper one raised.
    if (raw < 0 || raw > 2) {
        return std::nullopt;
    }
    return static_cast<FileStatus>(raw);
}

QuarantineFileData::QuarantineFileData(std::string id, std::string path, std::string quarantinePath,
                                       Platform::Date date, AntivirusScanResultType type, std::string fileName,
                                       std::string fileExtension, std::int64_t size, std::optional<ScanType> scanType,
                                       std::optional<AntivirusFileType> fileType,
                                       std::optional<std::string> systemFileType,
                                       std::optional<std::string> malwareName,
                                       std::optional<std::string> malwareMessage,
                                       std::optional<AntivirusMalwareType> malwareType, bool isMalwareRemovable,
                                       bool isSelected, bool isExpanded, bool foundInRealTime, FileStatus fileStatus)
    : id_(std::move(id))
    , path_(std::move(path))
    , quarantinePath_(std::move(quarantinePath))
    , date_(date)
    , type_(type)
    , fileName_(std::move(fileName))
    , fileExtension_(std::move(fileExtension))
    , size_(size)
    , scanType_(std::move(scanType))
    , fileType_(fileType)
    , systemFileType_(std::move(systemFileType))
    , malwareName_(std::move(malwareName))
    , malwareMessage_(std::move(malwareMessage))
    , malwareType_(malwareType)
    , isMalwareRemovable_(isMalwareRemovable)
    , isSelected_(isSelected)
    , isExpanded_(isExpanded)
    , foundInRealTime_(foundInRealTime)
    , fileStatus_(fileStatus)
{
}

// Copies the whole record first, so a field added later is carried over without a change here. The
// new path follows in the body because a delegating constructor cannot initialize members itself.
// It is taken by value, so passing the path of `file` itself also works.
QuarantineFileData::QuarantineFileData(std::string quarantinePath, const QuarantineFileData& file)
    : QuarantineFileData(file)
{
    quarantinePath_ = std::move(quarantinePath);
}

} // namespace OVAVModels

namespace Support::Coding {

using OVAVModels::QuarantineFileData;

QuarantineFileData Coding<QuarantineFileData>::decode(const Decoder& decoder)
{
    using namespace OVAVModels;
    const auto c = decoder.container();
    // Arguments are evaluated in an unspecified order, so each member is read into a local
    // first: the error then names the first bad member in table order.
    auto id = c.decode<std::string>("id");
    auto path = c.decode<std::string>("path");
    auto quarantinePath = c.decode<std::string>("quarantinePath");
    auto date = c.decode<Platform::Date>("date");
    auto type = c.decode<AntivirusScanResultType>("type");
    auto fileName = c.decode<std::string>("fileName");
    auto fileExtension = c.decode<std::string>("fileExtension");
    auto size = c.decode<std::int64_t>("size");
    auto scanType = c.decodeIfPresent<ScanType>("scanType");
    auto fileType = c.decodeIfPresent<AntivirusFileType>("fileType");
    auto systemFileType = c.decodeIfPresent<std::string>("systemFileType");
    auto malwareName = c.decodeIfPresent<std::string>("malwareName");
    auto malwareMessage = c.decodeIfPresent<std::string>("malwareMessage");
    auto malwareType = c.decodeIfPresent<AntivirusMalwareType>("malwareType");
    auto isMalwareRemovable = c.decode<bool>("isMalwareRemovable");
    // The defaults of the constructor do not apply here: this member and the other flags must be
    // in the JSON, and leaving one out is an error, not false.
    auto isSelected = c.decode<bool>("isSelected");
    auto isExpanded = c.decode<bool>("isExpanded");
    auto foundInRealTime = c.decode<bool>("foundInRealTime");
    // Goes through fileStatusFromRawValue, so only 0, 1 and 2 find a case.
    auto fileStatus = c.decode<QuarantineFileData::FileStatus>("fileStatus");
    // The arguments are matched by position alone. Neighbours such as path and quarantinePath, or
    // the four flags, share a type, so a swapped pair would compile and silently mix up the
    // fields.
    return QuarantineFileData(std::move(id), std::move(path), std::move(quarantinePath), date, type,
                              std::move(fileName), std::move(fileExtension), size, std::move(scanType), fileType,
                              std::move(systemFileType), std::move(malwareName), std::move(malwareMessage),
                              malwareType, isMalwareRemovable, isSelected, isExpanded, foundInRealTime, fileStatus);
}

// The member names must match those in decode() letter by letter, since nothing else ties the two
// lists together. A field added to the record needs a line in both.
void Coding<QuarantineFileData>::encode(Encoder& encoder, const QuarantineFileData& value)
{
    auto c = encoder.container();
    c.encode("id", value.id());
    c.encode("path", value.path());
    c.encode("quarantinePath", value.quarantinePath());
    c.encode("date", value.date());
    c.encode("type", value.type());
    c.encode("fileName", value.fileName());
    c.encode("fileExtension", value.fileExtension());
    c.encode("size", value.size());
    // An absent value writes no member at all, which decodeIfPresent reads back as none, so a
    // record keeps its empty fields over a round trip.
    c.encodeIfPresent("scanType", value.scanType());
    c.encodeIfPresent("fileType", value.fileType());
    c.encodeIfPresent("systemFileType", value.systemFileType());
    c.encodeIfPresent("malwareName", value.malwareName());
    c.encodeIfPresent("malwareMessage", value.malwareMessage());
    c.encodeIfPresent("malwareType", value.malwareType());
    c.encode("isMalwareRemovable", value.isMalwareRemovable());
    c.encode("isSelected", value.isSelected());
    c.encode("isExpanded", value.isExpanded());
    c.encode("foundInRealTime", value.foundInRealTime());
    c.encode("fileStatus", value.fileStatus());
}

} // namespace Support::Coding
