#include "OVAVRealmModels/QuarantineFile.hpp"

namespace OVAVRealmModels {

const ObjectSchema& QuarantineFile::schema()
{
    static const ObjectSchema value{
        "QuarantineFile",
        {
            {"id", PropertyType::text, false, ""},
            {"name", PropertyType::text, false, ""},
            {"fileExtension", PropertyType::text, false, ""},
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

QuarantineFile::QuarantineFile() : ObjectBase(schema()) { }

QuarantineFile::QuarantineFile(std::string id, std::string name, std::string fileExtension, std::string path,
    std::string quarantinePath, Platform::Date date, std::optional<std::int64_t> scanType, bool foundInRealTime,
    std::optional<std::string> systemFileType)
    : QuarantineFile()
{
    setId(std::move(id));
    setName(std::move(name));
    setFileExtension(std::move(fileExtension));
    setPath(std::move(path));
    setQuarantinePath(std::move(quarantinePath));
    setDate(std::move(date));
    setScanType(std::move(scanType));
    setFoundInRealTime(std::move(foundInRealTime));
    setSystemFileType(std::move(systemFileType));
}

} // namespace OVAVRealmModels
