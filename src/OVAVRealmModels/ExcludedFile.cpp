/*
 * Defines the stored columns of a scan exclusion and builds free objects from its values.
 * Construction goes through the default constructor, so the schema is bound before a property is
 * assigned.
 */
#include "OVAVRealmModels/ExcludedFile.hpp"

namespace OVAVRealmModels {

const OVModels::ObjectSchema& ExcludedFile::schema()
{
    // Keep the order equal to P: size holds index 3 even though the filling constructor skips it.
    static const OVModels::ObjectSchema value{
        "ExcludedFile",
        {
            {"id", OVModels::PropertyType::text, false, ""},
            {"name", OVModels::PropertyType::text, false, ""},
            {"path", OVModels::PropertyType::text, false, ""},
            {"size", OVModels::PropertyType::integer, true, ""},
            {"fileType", OVModels::PropertyType::text, true, ""},
        },
    };
    return value;
}

ExcludedFile::ExcludedFile() : OVModels::ObjectBase(schema()) { }

ExcludedFile::ExcludedFile(std::string id, std::string name, std::string path, std::optional<std::string> fileType)
    : ExcludedFile()
{
    setId(std::move(id));
    setName(std::move(name));
    setPath(std::move(path));
    setFileType(std::move(fileType));
}

} // namespace OVAVRealmModels
