/*
 * Describes the stored layout of a protected folder and builds free objects on it.
 */
#include "OVAVRealmModels/RansomwareProtectedFolder.hpp"

namespace OVAVRealmModels {

const OVModels::ObjectSchema& RansomwareProtectedFolder::schema()
{
    // Entries keep the order of enum P, which the accessors use, so a new one takes the same place
    // in both.
    static const OVModels::ObjectSchema value{
        "RansomwareProtectedFolder",
        {
            {"id", OVModels::PropertyType::text, false, ""},
            {"path", OVModels::PropertyType::text, false, ""},
        },
    };
    return value;
}

RansomwareProtectedFolder::RansomwareProtectedFolder() : OVModels::ObjectBase(schema()) { }

RansomwareProtectedFolder::RansomwareProtectedFolder(std::string id, std::string path) : RansomwareProtectedFolder()
{
    setId(std::move(id));
    setPath(std::move(path));
}

} // namespace OVAVRealmModels
