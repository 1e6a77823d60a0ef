#pragma once
// The VPN configurations the main application installs, and the protocols that may run with
// "include all networks".

#include "OVModels/VPN/OVVPNProtocol.hpp"

#include <array>
#include <string>

namespace OVModels::Constants::VPN {

inline constexpr std::array<OVVPNProtocol, 2> includeAllNetworksSupportedProtocols = {OVVPNProtocol::ike,
                                                                                     OVVPNProtocol::openVPN};

// D is the main application's display name, M its bundle identifier. Everything is computed
// at each call and cannot fail.
class Manager {
public:
    enum Value { ike, openVpn, wireGuard, velqor, otherVpnKiller, manualIke, manualOpenVpn, manualWireGuard };

    static constexpr std::array<Value, 8> allCases = {ike,           openVpn,   wireGuard,     velqor,
                                                      otherVpnKiller, manualIke, manualOpenVpn, manualWireGuard};

    constexpr Manager(Value value) noexcept : value_(value) {}
    constexpr Value value() const noexcept { return value_; }
    friend constexpr bool operator==(Manager, Manager) = default;

    OVVPNProtocol vpnProtocol() const;
    // M + ".PacketTunnel-<provider>"; empty for the system's own IKEv2 client.
    std::string bundleIdentifier() const;
    // D + ". <protocol word>" or D + ". Manual <protocol word>" (literals, not localized).
    std::string namePrefix() const;
    // D + ". " + the protocol's description for the layer; "Manual " before the description
    // for the three manual cases (not for otherVpnKiller).
    std::string name(OVVPNTransportLayer transportLayer) const;

private:
    Value value_;
};

} // namespace OVModels::Constants::VPN
