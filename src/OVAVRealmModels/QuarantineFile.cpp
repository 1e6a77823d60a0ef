/*
 * Builds the schema shared by the quarantine classes and defines the class for a quarantined file.
 * The shared list is written once, and each class inserts its own property at its index; the
 * accessors in the base template shift their indexes by the same rule, so schema and accessors
 * have to change together.
 */
#include "OVAVRealmModels/QuarantineFile.hpp"

namespace OVAVRealmModels {

// ownIndex may run from 0 to 15, the number of shared properties; 15 appends, and a larger one
// would insert past the end.
OVModels::ObjectSchema quarantinedFileSchema(std::string className, std::size_t ownIndex, OVModels::PropertyDescription own)
{
    // The shared properties in QuarantinedFileProperty order.
    OVModels::ObjectSchema schema{
        std::move(className),
        {
            {"id", OVModels::PropertyType::text, false, ""},
            {"name", OVModels::PropertyType::text, false, ""},
            {"path", OVModels::PropertyType::text, false, ""},
            {"quarantinePath", OVModels::PropertyType::text, false, ""},
            {"size", OVModels::PropertyType::integer, false, ""},
            {"date", OVModels::PropertyType::date, false, ""},
            {"type", OVModels::PropertyType::integer, false, ""},
            {"scanType", OVModels::PropertyType::integer, true, ""},
            {"fileType", OVModels::PropertyType::integer, true, ""},
            {"systemFileType", OVModels::PropertyType::text, true, ""},
            {"malwareName", OVModels::PropertyType::text, true, ""},
            {"malwareMessage", OVModels::PropertyType::text, true, ""},
            {"malwareType", OVModels::PropertyType::text, true, ""},
            {"isMalwareRemovable", OVModels::PropertyType::boolean, false, ""},
            {"foundInRealTime", OVModels::PropertyType::boolean, false, ""},
        },
    };
    // With index 2, id and name stay at 0 and 1, fileExtension takes 2 and path moves from 2 to 3,
    // which is what storedIndex gives for Path.
    schema.properties.insert(schema.properties.begin() + static_cast<std::ptrdiff_t>(ownIndex), std::move(own));
    return schema;
}

const OVModels::ObjectSchema& QuarantineFile::schema()
{
    // Uses the class's own ownIndex, the constant its accessors are built on, so the two cannot
    // drift apart.
    static const OVModels::ObjectSchema value = quarantinedFileSchema("QuarantineFile", ownIndex,
        {"fileExtension", OVModels::PropertyType::text, false, ""});
    return value;
}

QuarantineFile::QuarantineFile() = default;

QuarantineFile::QuarantineFile(std::string id, std::string name, std::string fileExtension, std::string path,
    std::string quarantinePath, Platform::Date date, std::optional<std::int64_t> scanType, bool foundInRealTime,
    std::optional<std::string> systemFileType)
    : QuarantinedFileObject(std::move(id), std::move(name), std::move(path), std::move(quarantinePath), std::move(date),
        std::move(scanType), foundInRealTime, std::move(systemFileType))
{
    // Set here because the base constructor assigns shared properties only; by now it has bound
    // the full schema, including this property.
    setFileExtension(std::move(fileExtension));
}

} // namespace OVAVRealmModels
