#include "OVAVRealmModels/RansomwareProtectedFolder.hpp"

namespace OVAVRealmModels {

const ObjectSchema& RansomwareProtectedFolder::schema()
{
    static const ObjectSchema value{
        "RansomwareProtectedFolder",
        {
            {"id", PropertyType::text, false, ""},
            {"path", PropertyType::text, false, ""},
        },
    };
    return value;
}

RansomwareProtectedFolder::RansomwareProtectedFolder() : ObjectBase(schema()) { }

RansomwareProtectedFolder::RansomwareProtectedFolder(std::string id, std::string path) : RansomwareProtectedFolder()
{
    setId(std::move(id));
    setPath(std::move(path));
}

} // namespace OVAVRealmModels
