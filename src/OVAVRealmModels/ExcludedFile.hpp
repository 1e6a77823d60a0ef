#pragma once
// A file or folder excluded from scanning; the stored form of OVAVModels::ExcludedFileData.

#include "OVModels/Database/Object.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace OVAVRealmModels {

class ExcludedFile : public OVModels::ObjectBase {
    OVAVREALM_OBJECT_CLASS(ExcludedFile)

    // The properties in stored order.
    enum class P : std::size_t { Id, Name, Path, Size, FileType };

    // A free object with the defaults.
    ExcludedFile();
    // A free object with these properties assigned in this order.
    // size is not taken and stays without value.
    ExcludedFile(std::string id, std::string name, std::string path, std::optional<std::string> fileType);

    OVAVREALM_PROPERTY(std::string, id, Id, P::Id)
    OVAVREALM_PROPERTY(std::string, name, Name, P::Name)
    OVAVREALM_PROPERTY(std::string, path, Path, P::Path)
    OVAVREALM_PROPERTY(std::optional<std::int64_t>, size, Size, P::Size)
    OVAVREALM_PROPERTY(std::optional<std::string>, fileType, FileType, P::FileType)
};

} // namespace OVAVRealmModels
