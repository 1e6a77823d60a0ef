#include "OVAVRealmModels/QuarantineFile.hpp"

namespace OVAVRealmModels {

ObjectSchema quarantinedFileSchema(std::string className, std::size_t ownIndex, PropertyDescription own)
{
    // The shared properties in QuarantinedFileProperty order.
    ObjectSchema schema{
        std::move(className),
        {
            {"id", PropertyType::text, false, ""},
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
    schema.properties.insert(schema.properties.begin() + static_cast<std::ptrdiff_t>(ownIndex), std::move(own));
    return schema;
}

const ObjectSchema& QuarantineFile::schema()
{
    static const ObjectSchema value = quarantinedFileSchema("QuarantineFile", ownIndex,
        {"fileExtension", PropertyType::text, false, ""});
    return value;
}

QuarantineFile::QuarantineFile() = default;

QuarantineFile::QuarantineFile(std::string id, std::string name, std::string fileExtension, std::string path,
    std::string quarantinePath, Platform::Date date, std::optional<std::int64_t> scanType, bool foundInRealTime,
    std::optional<std::string> systemFileType)
    : QuarantinedFileObject(std::move(id), std::move(name), std::move(path), std::move(quarantinePath), std::move(date),
        std::move(scanType), foundInRealTime, std::move(systemFileType))
{
    setFileExtension(std::move(fileExtension));
}

} // namespace OVAVRealmModels
