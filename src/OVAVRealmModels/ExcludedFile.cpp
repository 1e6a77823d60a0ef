#include "OVAVRealmModels/ExcludedFile.hpp"

namespace OVAVRealmModels {

const ObjectSchema& ExcludedFile::schema()
{
    static const ObjectSchema value{
        "ExcludedFile",
        {
            {"id", PropertyType::text, false, ""},
            {"name", PropertyType::text, false, ""},
            {"path", PropertyType::text, false, ""},
            {"size", PropertyType::integer, true, ""},
            {"fileType", PropertyType::text, true, ""},
        },
    };
    return value;
}

ExcludedFile::ExcludedFile() : ObjectBase(schema()) { }

ExcludedFile::ExcludedFile(std::string id, std::string name, std::string path, std::optional<std::string> fileType)
    : ExcludedFile()
{
    setId(std::move(id));
    setName(std::move(name));
    setPath(std::move(path));
    setFileType(std::move(fileType));
}

} // namespace OVAVRealmModels
