#pragma once
// A folder guarded by the ransomware protection; the stored form of
// OVAVModels::RansomwareProtectedFolderData.

#include "OVModels/Database/Object.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace OVAVRealmModels {

class RansomwareProtectedFolder : public OVModels::ObjectBase {
    OVAVREALM_OBJECT_CLASS(RansomwareProtectedFolder)

    // The properties in stored order.
    enum class P : std::size_t { Id, Path };

    // A free object with the defaults.
    RansomwareProtectedFolder();
    // A free object with these properties assigned in this order.
    RansomwareProtectedFolder(std::string id, std::string path);

    OVAVREALM_PROPERTY(std::string, id, Id, P::Id)
    OVAVREALM_PROPERTY(std::string, path, Path, P::Path)
};

} // namespace OVAVRealmModels
