/*
 * Translates between stored extension objects and value records, one pair of functions per class.
 * Writing turns enumerations into raw values and leaves missing optionals unset; reading looks the
 * raw values up again and has to cope with ones that match nothing. Fields a constructor does not
 * take are set afterwards, so a new field needs a step in both directions.
 */
#include "OVAVRealmModels/ExtensionRecordConversions.hpp"

namespace OVAVRealmModels {

ExcludedFile makeExcludedFile(const OVAVModels::ExcludedFileData& record)
{
    ExcludedFile object(record.id(), record.name(), record.path(), record.fileType());
    // The constructor has no parameter for the size, so without this line it would be lost.
    object.setSize(record.size());
    return object;
}

OVAVModels::ExcludedFileData excludedFileData(const ExcludedFile& object)
{
    // The record takes the path before the name, the stored object the name before the path. Both
    // are texts, so a swap would compile.
    return OVAVModels::ExcludedFileData(object.id(), object.path(), object.name(), object.size(), object.fileType());
}

QuarantineFile makeQuarantineFile(const OVAVModels::QuarantineFileData& record)
{
    // Stays empty for a record without a scan type, which stores no value instead of an invented
    // id.
    std::optional<std::int64_t> scanType;
    if (record.scanType()) {
        scanType = record.scanType()->id();
    }
    QuarantineFile object(record.id(), record.fileName(), record.fileExtension(), record.path(),
        record.quarantinePath(), record.date(), scanType, record.foundInRealTime(), record.systemFileType());
    object.setSize(record.size());
    // The constructor leaves the type at its default, so it has to be set here for the record's
    // own type to be read back.
    object.setType(OVAVModels::rawValue(record.type()));
    if (record.fileType()) {
        object.setFileType(OVAVModels::rawValue(*record.fileType()));
    }
    object.setMalwareName(record.malwareName());
    object.setMalwareMessage(record.malwareMessage());
    if (record.malwareType()) {
        object.setMalwareType(std::string(OVAVModels::rawValue(*record.malwareType())));
    }
    object.setIsMalwareRemovable(record.isMalwareRemovable());
    return object;
}

OVAVModels::QuarantineFileData quarantineFileData(const QuarantineFile& object)
{
    // The record needs a type, so an unknown number cannot become none as the optional fields
    // below do.
    const auto type = OVAVModels::antivirusScanResultTypeFromRawValue(object.type())
                          .value_or(OVAVModels::AntivirusScanResultType::infected);
    const auto storedScanType = object.scanType();
    // None results both from an empty column and from an id without a match; the caller cannot
    // tell them apart.
    const auto scanType = storedScanType ? OVAVModels::ScanType::rawValue(*storedScanType) : std::nullopt;
    const auto storedFileType = object.fileType();
    const auto fileType = storedFileType ? OVAVModels::antivirusFileTypeFromRawValue(*storedFileType) : std::nullopt;
    const auto storedMalwareType = object.malwareType();
    const auto malwareType
        = storedMalwareType ? OVAVModels::antivirusMalwareTypeFromRawValue(*storedMalwareType) : std::nullopt;
    // Four booleans stand next to each other here: removable, the two display flags, then
    // foundInRealTime. Their order is not checked by the compiler.
    return OVAVModels::QuarantineFileData(object.id(), object.path(), object.quarantinePath(), object.date(), type,
        object.name(), object.fileExtension(), object.size(), scanType, fileType, object.systemFileType(),
        object.malwareName(), object.malwareMessage(), malwareType, object.isMalwareRemovable(), false, false,
        object.foundInRealTime(), OVAVModels::QuarantineFileData::FileStatus::quarantined);
}

AntivirusTrustedApp makeAntivirusTrustedApp(const OVAVModels::AntivirusTrustedAppData& record)
{
    return AntivirusTrustedApp(record.id(), record.path(), record.signingId(), OVAVModels::rawValue(record.type()));
}

std::optional<OVAVModels::AntivirusTrustedAppData> antivirusTrustedAppData(const AntivirusTrustedApp& object)
{
    const auto type = OVAVModels::antivirusTrustedAppTypeFromRawValue(object.type());
    // The one conversion that can fail; callers have to handle an object that yields no record.
    if (!type) {
        return std::nullopt;
    }
    return OVAVModels::AntivirusTrustedAppData(object.id(), object.path(), object.signingId(), *type);
}

RansomwareProtectedFolder makeRansomwareProtectedFolder(const OVAVModels::RansomwareProtectedFolderData& record)
{
    return RansomwareProtectedFolder(record.id(), record.path());
}

OVAVModels::RansomwareProtectedFolderData ransomwareProtectedFolderData(const RansomwareProtectedFolder& object)
{
    return OVAVModels::RansomwareProtectedFolderData(object.id(), object.path());
}

} // namespace OVAVRealmModels
