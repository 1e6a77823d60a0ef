#include "OVAVRealmModels/QuarantineFileLog.hpp"

namespace OVAVRealmModels {

const ObjectSchema& QuarantineFileLog::schema()
{
    static const ObjectSchema value = quarantinedFileSchema("QuarantineFileLog",
        ownIndex, {"originalFileId", PropertyType::text, false, ""});
    return value;
}

QuarantineFileLog::QuarantineFileLog() = default;

QuarantineFileLog::QuarantineFileLog(std::string id, std::string originalFileId, std::string name, std::string path,
    std::string quarantinePath, Platform::Date date, std::optional<std::int64_t> scanType, bool foundInRealTime,
    std::optional<std::string> systemFileType)
    : QuarantinedFileObject(std::move(id), std::move(name), std::move(path), std::move(quarantinePath), std::move(date),
        std::move(scanType), foundInRealTime, std::move(systemFileType))
{
    setOriginalFileId(std::move(originalFileId));
}

} // namespace OVAVRealmModels
