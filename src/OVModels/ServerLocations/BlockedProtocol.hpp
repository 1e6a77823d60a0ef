#pragma once
// A combination of protocol, transport and port that the network blocks.

#include "OVModels/VPN/OVVPNProtocol.hpp"

#include <optional>

namespace OVModels {

// No equality, not coded.
struct BlockedProtocol {
    const OVVPNProtocol vpnProtocol;
    const OVVPNTransportLayer transportLayer;
    const OVVPNTransportLayerPort port;

    // Without a port: IKEv2 4500, OpenVPN obfuscated 7443 over tcp and 2433 over udp, WireGuard
    // 51820, Velqor 2433; a given port is kept as it is, its obfuscation flag included.
    BlockedProtocol(OVVPNProtocol vpnProtocol, OVVPNTransportLayer transportLayer,
                    std::optional<OVVPNTransportLayerPort> port = std::nullopt);
};

} // namespace OVModels
