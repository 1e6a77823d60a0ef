/*
 * Derives protocol, identifier and display texts from the single enum value a Manager holds.
 * vpnProtocol folds the eight cases into four protocols, and bundleIdentifier and name build on
 * that result, while namePrefix switches on the case itself. A new case therefore needs a place in
 * both switches over value_, and in the manual test in name if it counts as manual.
 */
#include "OVModels/Constants/VPNManager.hpp"

#include "BundleUtils/BundleIdentity.hpp"
#include "OVModels/Bundle/BundleInfo.hpp"

namespace OVModels::Constants::VPN {

OVVPNProtocol Manager::vpnProtocol() const
{
    switch (value_) {
    case ike:
    case manualIke:
        return OVVPNProtocol::ike;
    case openVpn:
    case otherVpnKiller:
    case manualOpenVpn:
        return OVVPNProtocol::openVPN;
    case wireGuard:
    case manualWireGuard:
        return OVVPNProtocol::wireGuard;
    case velqor:
        return OVVPNProtocol::velqor;
    }
    return OVVPNProtocol::ike;
}

// Cases with the same protocol get the same identifier: wireGuard and manualWireGuard both end in
// ".PacketTunnel-WireGuard", so it cannot tell them apart.
std::string Manager::bundleIdentifier() const
{
    const char* provider = nullptr;
    switch (vpnProtocol()) {
    case OVVPNProtocol::ike:
        return {};
    case OVVPNProtocol::openVPN:
        provider = "PacketTunnel-OpenVPN";
        break;
    case OVVPNProtocol::wireGuard:
        provider = "PacketTunnel-WireGuard";
        break;
    case OVVPNProtocol::velqor:
        provider = "PacketTunnel-Velqor";
        break;
    }
    return BundleUtils::mainAppBundleIdentifier() + "." + provider;
}

std::string Manager::namePrefix() const
{
    const char* suffix = "";
    switch (value_) {
    case ike:
        suffix = ". IKEv2";
        break;
    case openVpn:
        suffix = ". OpenVPN";
        break;
    case wireGuard:
        suffix = ". WireGuard\u00AE";
        break;
    case velqor:
        suffix = ". Velqor";
        break;
    // This case shares the manual text here, whereas name gives it no "Manual ".
    case otherVpnKiller:
    case manualOpenVpn:
        suffix = ". Manual OpenVPN";
        break;
    case manualIke:
        suffix = ". Manual IKEv2";
        break;
    case manualWireGuard:
        suffix = ". Manual WireGuard\u00AE";
        break;
    }
    return mainAppDisplayName() + suffix;
}

std::string Manager::name(OVVPNTransportLayer transportLayer) const
{
    const bool manual = value_ == manualIke || value_ == manualOpenVpn || value_ == manualWireGuard;
    return mainAppDisplayName() + (manual ? ". Manual " : ". ") + localizedDescription(vpnProtocol(), transportLayer);
}

} // namespace OVModels::Constants::VPN
