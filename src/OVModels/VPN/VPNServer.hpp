#pragma once
// The stored form of a resolved server: a keyless database object. It has no counterpart of the
// two multihop identifiers of VPNServerData, which a round trip therefore drops.

#include "OVModels/Database/Object.hpp"
#include "OVModels/VPN/VPNServerData.hpp"

#include "Support/UUID.hpp"

#include <optional>
#include <string>
#include <vector>

namespace OVModels {

class VPNServer : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(VPNServer)

    enum class P : std::size_t {
        ServerAddress,
        LocationId,
        RestrictedServerAddress,
        PubKey,
        RemoteIdentifier,
        Type,
        VpnProtocol,
        IpsAddress,
        FastestIp,
        CountryCode,
        LocationName,
    };

    // A free object, every property at its default.
    VPNServer();
    explicit VPNServer(std::string serverAddress);
    // A free object from a value; its address list is a snapshot of the value's.
    explicit VPNServer(const VPNServerData& value);

    OVAVREALM_PROPERTY(std::string, serverAddress, ServerAddress, P::ServerAddress)
    OVAVREALM_PROPERTY(std::optional<Support::UUID>, locationId, LocationId, P::LocationId)
    OVAVREALM_PROPERTY(std::optional<std::string>, restrictedServerAddress, RestrictedServerAddress,
        P::RestrictedServerAddress)
    OVAVREALM_PROPERTY(std::optional<std::string>, pubKey, PubKey, P::PubKey)
    OVAVREALM_PROPERTY(std::optional<std::string>, remoteIdentifier, RemoteIdentifier, P::RemoteIdentifier)
    OVAVREALM_PROPERTY(std::optional<std::string>, type, Type, P::Type)
    OVAVREALM_PROPERTY(std::optional<std::string>, vpnProtocol, VpnProtocol, P::VpnProtocol)
    OVAVREALM_PROPERTY(std::vector<std::string>, ipsAddress, IpsAddress, P::IpsAddress)
    OVAVREALM_PROPERTY(std::optional<std::string>, fastestIp, FastestIp, P::FastestIp)
    OVAVREALM_PROPERTY(std::optional<std::string>, countryCode, CountryCode, P::CountryCode)
    OVAVREALM_PROPERTY(std::optional<std::string>, locationName, LocationName, P::LocationName)

    // Any stored protocol text, even one that names no protocol.
    bool isCustom() const { return vpnProtocol().has_value(); }
};

} // namespace OVModels
