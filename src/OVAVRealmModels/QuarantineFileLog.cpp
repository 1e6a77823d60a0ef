#include "OVAVRealmModels/QuarantineFileLog.hpp"

namespace OVAVRealmModels {

const ObjectSchema& QuarantineFileLog::schema()
{
    static const ObjectSchema value{
        "QuarantineFileLog",
        {
            {"id", PropertyType::text, false, ""},
            {"originalFileId", PropertyType::text, false, ""},
            {"name", PropertyType::text, false, ""},
            {"path", PropertyType::text, false, ""},
            {"quarantinePath", PropertyType::text, false, ""},
            {"size", PropertyType::integer, false, ""},
            {"date", PropertyType::date, false, ""},
            {"type", PropertyType::integer, false, ""},
            {"scanType", PropertyType::integer, true, ""},
            {"fileType", PropertyType::integer, true, ""},
            {"systemFileType", PropertyType::text, true, ""},
            {"malwareName", PropertyType::text, true, ""},
            {"malwareMessage", PropertyType::text, true, ""},
            {"malwareType", PropertyType::text, true, ""},
            {"isMalwareRemovable", PropertyType::boolean, false, ""},
            {"foundInRealTime", PropertyType::boolean, false, ""},
        },
    };
    return value;
}

QuarantineFileLog::QuarantineFileLog() : ObjectBase(schema()) { }

QuarantineFileLog::QuarantineFileLog(std::string id, std::string originalFileId, std::string name, std::string path,
    std::string quarantinePath, Platform::Date date, std::optional<std::int64_t> scanType, bool foundInRealTime,
    std::optional<std::string> systemFileType)
    : QuarantineFileLog()
{
    setId(std::move(id));
    setOriginalFileId(std::move(originalFileId));
    setName(std::move(name));
    setPath(std::move(path));
    setQuarantinePath(std::move(quarantinePath));
    setDate(std::move(date));
    setScanType(std::move(scanType));
    setFoundInRealTime(std::move(foundInRealTime));
    setSystemFileType(std::move(systemFileType));
}

} // namespace OVAVRealmModels
