#pragma once
// An application trusted by the webcam protection or the ransomware shield; the stored form of
// OVAVModels::AntivirusTrustedAppData (type is the raw value of AntivirusTrustedAppType).

#include "OVModels/Database/Object.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace OVAVRealmModels {

class AntivirusTrustedApp : public OVModels::ObjectBase {
    OVAVREALM_OBJECT_CLASS(AntivirusTrustedApp)

    // The properties in stored order.
    enum class P : std::size_t { Id, Path, SigningId, Type };

    // A free object with the defaults.
    AntivirusTrustedApp();
    // A free object with these properties assigned in this order.
    AntivirusTrustedApp(std::string id, std::string path, std::optional<std::string> signingId, std::int64_t type);

    OVAVREALM_PROPERTY(std::string, id, Id, P::Id)
    OVAVREALM_PROPERTY(std::string, path, Path, P::Path)
    OVAVREALM_PROPERTY(std::optional<std::string>, signingId, SigningId, P::SigningId)
    OVAVREALM_PROPERTY(std::int64_t, type, Type, P::Type)
};

} // namespace OVAVRealmModels
