#pragma once
// The resolved server of a connection as a value, and the small settings object every tunnel
// profile configuration carries.
//
// Copies of a VPNServerData share one address list (appends through any copy are seen by all);
// the list is coded strictly through Support::Coding, so 1.5 is no address text.

#include "OVModels/ServerLocations/OVCluster.hpp"
#include "OVModels/VPN/OVVPNProtocol.hpp"

#include "AsyncPelko/QueueProtectedArray.hpp"
#include "Platform/NetworkExtension/NEOnDemandRule.hpp"
#include "Support/Coding/Coding.hpp"
#include "Support/UUID.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace OVModels {

class VPNServer;

struct VPNServerData {
    using AddressList = AsyncPelko::QueueProtectedArray<std::string>;

    std::optional<Support::UUID> locationId;
    std::string serverAddress;
    std::optional<std::string> restrictedServerAddress;
    std::optional<std::string> pubKey;
    std::optional<std::string> remoteIdentifier;
    std::optional<OVClusterType> type;
    std::optional<OVVPNProtocol> vpnProtocol;
    std::shared_ptr<AddressList> ipsAddress = std::make_shared<AddressList>();
    std::optional<std::string> fastestIp;
    std::optional<std::string> countryCode;
    std::optional<std::string> locationName;
    std::optional<std::string> multihopTransitlocationId;
    std::optional<Support::UUID> zephrelExitLocationId;

    explicit VPNServerData(std::string serverAddress) : serverAddress(std::move(serverAddress)) {}
    // From the stored form: stored texts that name no type or protocol read as absent, the
    // multihop identifiers are absent and the address list is new.
    explicit VPNServerData(const VPNServer& server);

    bool isCustom() const noexcept { return vpnProtocol.has_value(); }
};

// No base class; shared by reference between copies of a profile configuration.
class VPNSettings {
public:
    std::optional<std::string> vpnServerId;
    bool isVeldanaEnabled = false;
    // One connect rule with no conditions.
    std::vector<Platform::NetworkExtension::NEOnDemandRule> onDemandRules = {
        Platform::NetworkExtension::NEOnDemandRule::connect()};

    bool isOnDemandEnabled() const noexcept { return false; }

    // "<server id or none>,0,<Veldana 0 or 1>".
    std::string getSettingsString() const;
};

} // namespace OVModels

// An object keyed by the field names; "serverAddress" and "ipsAddress" always written and
// required, the rest written only when present.
template <>
struct Support::Coding::Coding<OVModels::VPNServerData> {
    static OVModels::VPNServerData decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::VPNServerData& value);
};
