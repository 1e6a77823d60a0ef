/*
 * Maps the protocol, transport-layer and on-demand enumerations to stored texts and numbers and
 * back, and derives from a protocol its layers, default port and plug-in location. Functions that
 * switch over a protocol or name an option throw on a value outside the enumeration, while those
 * that read stored data answer nothing, or off. The two lists of offered protocols are built on
 * first use, the one with layers from the plain one, so kDIRECT has to hold its final value before
 * either is first asked for.
 */
#include "OVModels/VPN/OVVPNProtocol.hpp"

#include "BundleUtils/BundleIdentity.hpp"
#include "OVModels/DirectBuild.hpp"

#include <cmath>
#include <filesystem>
#include <stdexcept>

namespace OVModels {

// These texts are stored in tunnel profiles and read back by ovVPNProtocolFromRawValue, so
// changing one makes existing profiles unreadable.
std::string rawValue(OVVPNProtocol vpnProtocol)
{
    switch (vpnProtocol) {
    case OVVPNProtocol::ike:
        return "IKEv2";
    case OVVPNProtocol::openVPN:
        return "OpenVPN";
    case OVVPNProtocol::wireGuard:
        return "WireGuard\u00AE";
    case OVVPNProtocol::velqor:
        return "Velqor";
    }
    // Reached only by a number cast to the enumeration that matches no case. Leaving out a default
    // label lets compilers warn when a new case is not handled above.
    throw std::invalid_argument("rawValue: not a VPN protocol");
}

std::optional<OVVPNProtocol> ovVPNProtocolFromRawValue(std::string_view raw)
{
    // Comparing against rawValue keeps both directions in step. A new protocol must also join
    // allVPNProtocols, or it could be written but not read back. Plain "WireGuard" without the
    // sign finds nothing.
    for (auto value : allVPNProtocols) {
        if (rawValue(value) == raw) {
            return value;
        }
    }
    return std::nullopt;
}

std::string localizedDescription(OVVPNProtocol vpnProtocol)
{
    return rawValue(vpnProtocol);
}

std::string localizedDescription(OVVPNProtocol vpnProtocol, OVVPNTransportLayer transportLayer)
{
    // The layer shows for OpenVPN alone; ike with tcp still gives "IKEv2".
    if (vpnProtocol == OVVPNProtocol::openVPN) {
        return transportLayer == OVVPNTransportLayer::tcp ? "OpenVPN (TCP)" : "OpenVPN (UDP)";
    }
    return rawValue(vpnProtocol);
}

std::string plugInBundleIDSuffix(OVVPNProtocol vpnProtocol)
{
    switch (vpnProtocol) {
    case OVVPNProtocol::ike:
        return "neagent";
    case OVVPNProtocol::openVPN:
        return "PacketTunnel-OpenVPN";
    case OVVPNProtocol::wireGuard:
        return "PacketTunnel-WireGuard";
    case OVVPNProtocol::velqor:
        return "PacketTunnel-Velqor";
    }
    throw std::invalid_argument("plugInBundleIDSuffix: not a VPN protocol");
}

// pluginPath appends ".appex" to this text to find the plug-in on disk, so it has to equal the
// file's base name exactly, including the space after the dot.
std::string pluginName(OVVPNProtocol vpnProtocol)
{
    switch (vpnProtocol) {
    case OVVPNProtocol::ike:
        return "neagent";
    case OVVPNProtocol::openVPN:
        return "Orvanta. OpenVPN";
    case OVVPNProtocol::wireGuard:
        return "Orvanta. WireGuard";
    case OVVPNProtocol::velqor:
        return "Orvanta. Velqor";
    }
    throw std::invalid_argument("pluginName: not a VPN protocol");
}

std::vector<OVVPNTransportLayer> availableTransportLayers(OVVPNProtocol vpnProtocol)
{
    if (vpnProtocol == OVVPNProtocol::openVPN) {
        return {OVVPNTransportLayer::udp, OVVPNTransportLayer::tcp};
    }
    return {OVVPNTransportLayer::udp};
}

const std::vector<OVVPNProtocol>& availableProtocols()
{
    // A function-local static: initialised once even when threads race to the first use.
    static const std::vector<OVVPNProtocol> protocols = kDIRECT.load()
        ? std::vector<OVVPNProtocol>{OVVPNProtocol::ike, OVVPNProtocol::wireGuard}
        : std::vector<OVVPNProtocol>(allVPNProtocols.begin(), allVPNProtocols.end());
    return protocols;
}

const std::vector<std::pair<OVVPNProtocol, OVVPNTransportLayer>>& availableProtocolsWithLayers()
{
    // The lambda runs once and the returned reference stays valid for the process. With all four
    // protocols there are five pairs, since OpenVPN adds udp and then tcp; the direct build has
    // two, ike and wireGuard over udp.
    static const auto pairs = [] {
        std::vector<std::pair<OVVPNProtocol, OVVPNTransportLayer>> result;
        for (auto vpnProtocol : availableProtocols()) {
            for (auto layer : availableTransportLayers(vpnProtocol)) {
                result.emplace_back(vpnProtocol, layer);
            }
        }
        return result;
    }();
    return pairs;
}

std::optional<std::string> pluginPath(OVVPNProtocol vpnProtocol)
{
    // The system agent lies outside the application, so this answer comes before the bundle is
    // consulted.
    if (vpnProtocol == OVVPNProtocol::ike) {
        return "/usr/libexec/neagent";
    }
    const auto name = pluginName(vpnProtocol); // rejects a value that is no protocol before any lookup
    const auto plugIns = BundleUtils::mainApp()->builtInPlugInsPath();
    if (!plugIns) {
        return std::nullopt;
    }
    const auto path = *plugIns / (name + ".appex");
    // With an error code, exists answers false when the lookup itself fails, for instance for lack
    // of permission, where the other overload would throw. Such a plug-in counts as absent.
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return std::nullopt;
    }
    return path.string();
}

std::string rawValue(OVVPNTransportLayer layer)
{
    return layer == OVVPNTransportLayer::tcp ? "tcp" : "udp";
}

std::optional<OVVPNTransportLayer> ovVPNTransportLayerFromRawValue(std::string_view raw)
{
    // Lower case only: "UDP", the display form, gives nothing.
    if (raw == "udp") {
        return OVVPNTransportLayer::udp;
    }
    if (raw == "tcp") {
        return OVVPNTransportLayer::tcp;
    }
    return std::nullopt;
}

std::string localizedDescription(OVVPNTransportLayer layer)
{
    return layer == OVVPNTransportLayer::tcp ? "TCP" : "UDP";
}

std::string OVVPNTransportLayerPort::description() const
{
    return "Port(port: " + std::to_string(port) + ", isObfuscated: " + (isObfuscated ? "true" : "false") + ")";
}

OVVPNTransportLayerPort defaultPort(OVVPNTransportLayer layer, OVVPNProtocol vpnProtocol)
{
    switch (vpnProtocol) {
    case OVVPNProtocol::ike:
        return {4500, false};
    case OVVPNProtocol::openVPN:
        // A conditional expression cannot choose between bare braced lists, so the type is spelled
        // out on both sides.
        return layer == OVVPNTransportLayer::tcp ? OVVPNTransportLayerPort{7443, true} : OVVPNTransportLayerPort{2433, true};
    case OVVPNProtocol::wireGuard:
        return {51820, false};
    case OVVPNProtocol::velqor:
        return {2433, false};
    }
    throw std::invalid_argument("defaultPort: not a VPN protocol");
}

std::string configStringValue(OVVPNTransportLayer layer, OVVPNProtocol vpnProtocol)
{
    // Both conditions belong to the test, as && binds tighter than the conditional. For tcp with
    // wireGuard this gives "udp", where rawValue of the same layer gives "tcp".
    return layer == OVVPNTransportLayer::tcp && vpnProtocol == OVVPNProtocol::openVPN ? "tcp" : "udp";
}

TransportProtocol transportProtocol(OVVPNTransportLayer layer) noexcept
{
    return layer == OVVPNTransportLayer::tcp ? TransportProtocol::tcp : TransportProtocol::udp;
}

OVVPNTransportLayer legacyTransportLayer(TransportProtocol transport) noexcept
{
    return transport == TransportProtocol::tcp ? OVVPNTransportLayer::tcp : OVVPNTransportLayer::udp;
}

std::uint8_t rawValue(OVVPNConnectOnDemandOption option) noexcept
{
    return static_cast<std::uint8_t>(option);
}

std::optional<OVVPNConnectOnDemandOption> ovVPNConnectOnDemandOptionFromRawValue(std::int64_t raw) noexcept
{
    // The full 64-bit number is checked before the cast, because narrowing first would turn 257
    // into 1, which is on. The labels repeat the enumeration's values, so a new option needs a
    // label here too. Unlike ovVPNConnectOnDemandOption, this accepts 255 as custom.
    switch (raw) {
    case 0:
    case 1:
    case 2:
    case 4:
    case 255:
        return static_cast<OVVPNConnectOnDemandOption>(raw);
    default:
        return std::nullopt;
    }
}

std::string description(OVVPNConnectOnDemandOption option)
{
    switch (option) {
    case OVVPNConnectOnDemandOption::off:
        return "Off";
    case OVVPNConnectOnDemandOption::on:
        return "On";
    case OVVPNConnectOnDemandOption::wiFiOnly:
        return "Wi-Fi only";
    case OVVPNConnectOnDemandOption::ethernetOnly:
        return "Ethernet only";
    case OVVPNConnectOnDemandOption::custom:
        return "Custom";
    }
    throw std::invalid_argument("description: not an on-demand option");
}

bool isOnDemandEnabled(OVVPNConnectOnDemandOption option) noexcept
{
    // custom counts as enabled too.
    return option != OVVPNConnectOnDemandOption::off;
}

OVVPNConnectOnDemandOption ovVPNConnectOnDemandOption(const Platform::PropertyListValue* value) noexcept
{
    if (value == nullptr) {
        return OVVPNConnectOnDemandOption::off;
    }
    // Stands for "no usable number": a text, a flag or a rejected real leaves it at -1, and the
    // range check below turns that into off.
    std::int64_t number = -1;
    if (const auto* integer = value->asInteger()) {
        number = *integer;
    } else if (const auto* real = value->asReal()) {
        // Only an exact whole number in range; truncating 1.5 or wrapping 257 would invent a choice.
        if (std::isfinite(*real) && std::trunc(*real) == *real && *real >= 0 && *real <= 255) {
            // The range test comes before this cast because converting a real that does not fit
            // the integer type is undefined. A stored 2.0 becomes 2 and so wiFiOnly.
            number = static_cast<std::int64_t>(*real);
        }
    }
    if (number < 0 || number > 255) {
        return OVVPNConnectOnDemandOption::off;
    }
    // Searching the offered options rather than casting sends 3, 7 and custom's 255 to off.
    for (auto option : allConnectOnDemandOptions) {
        if (rawValue(option) == number) {
            return option;
        }
    }
    return OVVPNConnectOnDemandOption::off;
}

} // namespace OVModels

namespace Support::Coding {

OVModels::OVVPNTransportLayerPort Coding<OVModels::OVVPNTransportLayerPort>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    const auto port = container.decode<std::uint16_t>("port");
    const auto isObfuscated = container.decode<bool>("isObfuscated");
    return {port, isObfuscated};
}

// Writes the flag even when it is false, since decode requires both keys. The key texts must stay
// the same in both functions.
void Coding<OVModels::OVVPNTransportLayerPort>::encode(Encoder& encoder, const OVModels::OVVPNTransportLayerPort& port)
{
    auto container = encoder.container();
    container.encode("port", port.port);
    container.encode("isObfuscated", port.isObfuscated);
}

} // namespace Support::Coding
