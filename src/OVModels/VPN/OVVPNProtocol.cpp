#include "OVModels/VPN/OVVPNProtocol.hpp"

#include "BundleUtils/BundleIdentity.hpp"

#include <filesystem>
#include <stdexcept>

namespace OVModels {

std::string localizedDescription(OVVPNProtocol vpnProtocol, OVVPNTransportLayer transportLayer)
{
    switch (vpnProtocol) {
    case OVVPNProtocol::ike:
        return "IKEv2";
    case OVVPNProtocol::openVPN:
        return transportLayer == OVVPNTransportLayer::tcp ? "OpenVPN (TCP)" : "OpenVPN (UDP)";
    case OVVPNProtocol::wireGuard:
        return "WireGuard\u00AE";
    case OVVPNProtocol::velqor:
        return "Velqor";
    }
    throw std::invalid_argument("localizedDescription: not a VPN protocol");
}

std::optional<std::string> pluginPath(OVVPNProtocol vpnProtocol)
{
    const char* pluginName = nullptr;
    switch (vpnProtocol) {
    case OVVPNProtocol::ike:
        return "/usr/libexec/neagent";
    case OVVPNProtocol::openVPN:
        pluginName = "Orvanta. OpenVPN";
        break;
    case OVVPNProtocol::wireGuard:
        pluginName = "Orvanta. WireGuard";
        break;
    case OVVPNProtocol::velqor:
        pluginName = "Orvanta. Velqor";
        break;
    }
    if (pluginName == nullptr) {
        throw std::invalid_argument("pluginPath: not a VPN protocol");
    }
    const auto plugIns = BundleUtils::mainApp()->builtInPlugInsPath();
    if (!plugIns) {
        return std::nullopt;
    }
    const auto path = *plugIns / (std::string(pluginName) + ".appex");
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return std::nullopt;
    }
    return path.string();
}

} // namespace OVModels
