/*
 * Gives a quarantine log record its stored layout and fills a new one, handing the shared fields
 * to the base class and setting only its own field here.
 */
#include "OVAVRealmModels/QuarantineFileLog.hpp"

namespace OVAVRealmModels {

const OVModels::ObjectSchema& QuarantineFileLog::schema()
{
    // originalFileId goes in at ownIndex, the index its accessor in the header also uses, so both
    // must change together.
    static const OVModels::ObjectSchema value = quarantinedFileSchema("QuarantineFileLog",
        ownIndex, {"originalFileId", OVModels::PropertyType::text, false, ""});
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
