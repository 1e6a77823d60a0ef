/*
 * Fills the tables behind protocol selection: each rule kind maps to a protocol, a transport and a
 * port through switches, and each rule enum maps to a kind with its try count, priority and
 * timeout. The manual IKE, OpenVPN and WireGuard presets repeat those port numbers by hand, so
 * keeping them equal takes a change in both places, while the automatic presets ask defaultPort.
 * State names and enum values are converted into each other by their position in one constant
 * array.
 */
#include "OVModels/VPN/AutoprotocolRules.hpp"

#include "Localizations/L10n.hpp"

#include <stdexcept>

namespace OVModels {

AutomaticProtocol makeAutomaticProtocol(OVVPNProtocol vpnProtocol, OVVPNTransportLayer transportLayer,
                                        std::int64_t connectionAttempt)
{
    return {vpnProtocol, transportLayer, defaultPort(transportLayer, vpnProtocol), connectionAttempt};
}

AutomaticProtocol makeAutomaticProtocol(OVVPNProtocol vpnProtocol, OVVPNTransportLayer transportLayer, std::uint16_t port,
                                        std::int64_t connectionAttempt)
{
    return {vpnProtocol, transportLayer, {port, false}, connectionAttempt};
}

OVVPNProtocol AutoprotocolRule::vpnProtocol() const noexcept
{
    switch (kind_) {
    case Kind::ike: return OVVPNProtocol::ike;
    case Kind::wireGuard: return OVVPNProtocol::wireGuard;
    // Both OpenVPN kinds and both blocked-port kinds land here, so a blocked-port rule is an
    // OpenVPN rule on another port.
    default: return OVVPNProtocol::openVPN;
    }
}

TransportProtocol AutoprotocolRule::transportProtocol() const noexcept
{
    switch (kind_) {
    case Kind::openVpnTcp:
    case Kind::blockPortModeOne:
    case Kind::blockPortModeTwo: return TransportProtocol::tcp;
    // ike, openVpn and wireGuard end here; a new TCP kind has to be listed above or it reports
    // UDP.
    default: return TransportProtocol::udp;
    }
}

std::uint16_t AutoprotocolRule::port() const noexcept
{
    switch (kind_) {
    case Kind::ike: return 4500;
    case Kind::openVpn: return 2433;
    case Kind::openVpnTcp: return 7443;
    case Kind::wireGuard: return 51820;
    case Kind::blockPortModeOne: return 443;
    case Kind::blockPortModeTwo: return 80;
    }
    // Reached only by a value outside the enumerators, since the six cases above all return.
    return 0;
}

AutoprotocolRule rule(DefaultAutoprotocolRules rules) noexcept
{
    using Kind = AutoprotocolRule::Kind;
    // The columns are kind, tries, priority and timeout in seconds. Priorities run wireGuard 1,
    // ike 2, openVpn 3, openVpnTcp 4, which differs from the enum's order.
    switch (rules) {
    case DefaultAutoprotocolRules::ike: return {Kind::ike, 2, 2, 30};
    case DefaultAutoprotocolRules::openVpn: return {Kind::openVpn, 2, 3, 30};
    case DefaultAutoprotocolRules::openVpnTcp: return {Kind::openVpnTcp, 2, 4, 30};
    case DefaultAutoprotocolRules::wireGuard: return {Kind::wireGuard, 2, 1, 10};
    }
    // Repeats the ike row for a value outside the enumerators; change the two together.
    return {Kind::ike, 2, 2, 30};
}

AutoprotocolRule rule(BlockedPortAutoprotocolRules rules) noexcept
{
    using Kind = AutoprotocolRule::Kind;
    if (rules == BlockedPortAutoprotocolRules::blockPortModeOne) {
        return {Kind::blockPortModeOne, 1, 1, 20};
    }
    // Priorities start again at 1 in this group, so blockPortModeOne has the same 1 as wireGuard
    // and the numbers rank rules within one group.
    return {Kind::blockPortModeTwo, 1, 2, 20};
}

SettingsVPNProtocolConfiguration SettingsVPNProtocolConfiguration::ikev2()
{
    return {OVVPNProtocol::ike, OVVPNTransportLayer::udp, {4500, false}, false};
}
SettingsVPNProtocolConfiguration SettingsVPNProtocolConfiguration::openVPNUDP()
{
    return {OVVPNProtocol::openVPN, OVVPNTransportLayer::udp, {2433, true}, false};
}
SettingsVPNProtocolConfiguration SettingsVPNProtocolConfiguration::openVPNTCP()
{
    return {OVVPNProtocol::openVPN, OVVPNTransportLayer::tcp, {7443, true}, false};
}
SettingsVPNProtocolConfiguration SettingsVPNProtocolConfiguration::wireGuard()
{
    return {OVVPNProtocol::wireGuard, OVVPNTransportLayer::udp, {51820, false}, false};
}
SettingsVPNProtocolConfiguration SettingsVPNProtocolConfiguration::velqor()
{
    // No rule kind yields velqor, so this port has no counterpart in AutoprotocolRule::port().
    return {OVVPNProtocol::velqor, OVVPNTransportLayer::udp, {2433, false}, false};
}

SettingsVPNProtocolConfiguration SettingsVPNProtocolConfiguration::automatic(const SettingsVPNProtocolConfiguration& c)
{
    return {c.vpnProtocol, c.transportLayer, defaultPort(c.transportLayer, c.vpnProtocol), true};
}

SettingsVPNProtocolConfiguration SettingsVPNProtocolConfiguration::automatic(const AutomaticProtocol& a)
{
    // The port and attempt number carried by the argument are left out: a try built with port 443
    // still gives the default port here.
    return {a.vpnProtocol, a.transportLayer, defaultPort(a.transportLayer, a.vpnProtocol), true};
}

std::string SettingsVPNProtocolConfiguration::protocolDescription() const
{
    std::string text = rawValue(vpnProtocol);
    // The transport is named only where the protocol offers a choice of several.
    if (availableTransportLayers(vpnProtocol).size() > 1) {
        text += " (" + localizedDescription(transportLayer) + ")";
    }
    if (!isAutomatic) {
        return text;
    }
    return L10n::Settings::automaticProtocolLabel() + " " + L10n::Settings::automaticProtocolLabelCurrently(text);
}

std::string localizedTitle(QuickConnectOption option)
{
    switch (option) {
    case QuickConnectOption::fastestLocation: return L10n::Connection::quickConnectOptionsFastestTitle();
    case QuickConnectOption::nearestCountry: return L10n::ClustersList::optimalLocationCity();
    case QuickConnectOption::preferredLocation: return L10n::Connection::quickConnectOptionsPreferredTitle();
    }
    // An option outside the three cases gets an empty title.
    return {};
}

namespace {

// Entry i names the enumerator with value i, so both lists must keep the same order. A missing
// name still compiles and leaves an empty entry at the end.
constexpr std::array<std::string_view, 13> managerStateNames = {
    "resolveServer",         "createAndSaveProfileConfig", "vpnProfileConnecting",   "vpnProfileDisconnecting",
    "vpnProfileReaserting",  "vpnProfileDisconnected",     "vpnProfileConnected",    "autoprotocolIsRunnig",
    "changingProtocol",      "changingProtocolToAuto",     "pausedConnection",       "pausedConnectionOnTrustedNetwork",
    "changingConnectOnDemandRules",
};

} // namespace

std::string rawValue(VpnConnectionManagerState state)
{
    // The index is not checked, so the state must be one of the 13 enumerators.
    return std::string(managerStateNames[static_cast<std::size_t>(state)]);
}

std::optional<VpnConnectionManagerState> vpnConnectionManagerStateFromRawValue(std::string_view text)
{
    // The match is exact and case-sensitive; "pausedConnection" is found at index 10 and becomes
    // the enumerator with value 10.
    for (std::size_t i = 0; i < managerStateNames.size(); ++i) {
        if (managerStateNames[i] == text) {
            return static_cast<VpnConnectionManagerState>(i);
        }
    }
    return std::nullopt;
}

VPNConnectionError::VPNConnectionError(Kind kind) : kind_(kind)
{
    // This constructor has no way to take a reason, so the kind that requires one is left to the
    // named factory.
    if (kind == Kind::profileValidationFailed) {
        throw std::invalid_argument("VPNConnectionError: profileValidationFailed needs a reason");
    }
}

VPNConnectionError VPNConnectionError::profileValidationFailed(std::string reason)
{
    // Starts from the private default constructor, because the public one throws for this kind.
    VPNConnectionError error;
    error.kind_ = Kind::profileValidationFailed;
    error.reason_ = std::move(reason);
    return error;
}

} // namespace OVModels

