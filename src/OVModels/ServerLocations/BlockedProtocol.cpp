/*
 * Fills in a blocked protocol's port from its VPN protocol when the caller gives none.
 */
#include "OVModels/ServerLocations/BlockedProtocol.hpp"

namespace OVModels {

namespace {

OVVPNTransportLayerPort blockedProtocolPort(OVVPNProtocol vpnProtocol, OVVPNTransportLayer transportLayer) noexcept
{
    switch (vpnProtocol) {
    case OVVPNProtocol::ike:
        return {4500, false};
    case OVVPNProtocol::openVPN:
        // Only this case looks at the transport layer; the others ignore it.
        return transportLayer == OVVPNTransportLayer::tcp ? OVVPNTransportLayerPort{7443, true} : OVVPNTransportLayerPort{2433, true};
    case OVVPNProtocol::wireGuard:
        return {51820, false};
    case OVVPNProtocol::velqor:
        // Leaves the switch for the shared fallback below.
        break;
    }
    return {2433, false};
}

} // namespace

// A given port is kept as it is, without being checked against the protocol.
BlockedProtocol::BlockedProtocol(OVVPNProtocol vpnProtocol, OVVPNTransportLayer transportLayer,
                                 std::optional<OVVPNTransportLayerPort> port)
    : vpnProtocol(vpnProtocol), transportLayer(transportLayer),
      port(port.value_or(blockedProtocolPort(vpnProtocol, transportLayer)))
{
}

} // namespace OVModels
