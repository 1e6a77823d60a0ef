#pragma once
// The VPN protocols the application offers, their transport layers and ports, and when the system
// starts the tunnel by itself.

#include "OVModels/Coding/RawValueCoding.hpp"
#include "OVModels/Settings/RawRepresentable.hpp"
#include "OVModels/VPN/ProviderConfigurationKeys.hpp"

#include "Platform/UserDefaults/PropertyListValue.hpp"
#include "Support/Coding/Coding.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace OVModels {

enum class OVVPNProtocol { ike, openVPN, wireGuard, velqor };
enum class OVVPNTransportLayer { udp, tcp };

inline constexpr std::array<OVVPNProtocol, 4> allVPNProtocols = {OVVPNProtocol::ike, OVVPNProtocol::openVPN, OVVPNProtocol::wireGuard,
                                                                  OVVPNProtocol::velqor};
inline constexpr OVVPNProtocol defaultVPNProtocol = OVVPNProtocol::ike;

// "IKEv2", "OpenVPN", "WireGuard®" (the sign is part of the value), "Velqor".
std::string rawValue(OVVPNProtocol vpnProtocol);
// Exact, case-sensitive match; nothing for any other text.
std::optional<OVVPNProtocol> ovVPNProtocolFromRawValue(std::string_view rawValue);

// The raw value: a product word, not a localized text.
std::string localizedDescription(OVVPNProtocol vpnProtocol);
// The protocol's display name: "IKEv2", "OpenVPN (UDP)" / "OpenVPN (TCP)", "WireGuard®", "Velqor".
// Product words, not localized texts.
std::string localizedDescription(OVVPNProtocol vpnProtocol, OVVPNTransportLayer transportLayer);

// "neagent", "PacketTunnel-OpenVPN", ...
std::string plugInBundleIDSuffix(OVVPNProtocol vpnProtocol);
// "neagent", "Orvanta. OpenVPN", ...
std::string pluginName(OVVPNProtocol vpnProtocol);
// udp for every protocol, and tcp after it for OpenVPN.
std::vector<OVVPNTransportLayer> availableTransportLayers(OVVPNProtocol vpnProtocol);
inline constexpr OVVPNTransportLayer defaultTransportLayer(OVVPNProtocol) noexcept { return OVVPNTransportLayer::udp; }
inline constexpr bool supportsCommunication(OVVPNProtocol) noexcept { return true; }

// The protocols this build offers: ike and wireGuard in the direct build, all four otherwise.
// Decided on first use from kDIRECT and kept for the process.
const std::vector<OVVPNProtocol>& availableProtocols();
// Each offered protocol with each of its transport layers, in order.
const std::vector<std::pair<OVVPNProtocol, OVVPNTransportLayer>>& availableProtocolsWithLayers();

// The executable that carries the protocol: the system's IKE agent "/usr/libexec/neagent"
// (returned without a check), else the protocol's plug-in ("Orvanta. OpenVPN.appex", ...)
// in the main application's PlugIns folder when something exists there; asked anew each time.
std::optional<std::string> pluginPath(OVVPNProtocol vpnProtocol);

// "udp", "tcp".
std::string rawValue(OVVPNTransportLayer layer);
std::optional<OVVPNTransportLayer> ovVPNTransportLayerFromRawValue(std::string_view rawValue);
// "UDP", "TCP".
std::string localizedDescription(OVVPNTransportLayer layer);

// A port number and whether it is obfuscated; a bare number is a plain port (Port p = 443).
struct OVVPNTransportLayerPort {
    std::uint16_t port = 0;
    bool isObfuscated = false;

    constexpr OVVPNTransportLayerPort(std::uint16_t number, bool obfuscated) noexcept
        : port(number), isObfuscated(obfuscated) { }
    constexpr OVVPNTransportLayerPort(std::uint16_t number) noexcept : port(number) { }

    // "Port(port: 443, isObfuscated: false)".
    std::string description() const;

    friend bool operator==(const OVVPNTransportLayerPort&, const OVVPNTransportLayerPort&) = default;
};

// The port a protocol uses by default over `layer`; only OpenVPN looks at the layer.
OVVPNTransportLayerPort defaultPort(OVVPNTransportLayer layer, OVVPNProtocol vpnProtocol);
// "tcp" only for OpenVPN over tcp; "udp" otherwise.
std::string configStringValue(OVVPNTransportLayer layer, OVVPNProtocol vpnProtocol);
// By name: the two enumerations list their cases in opposite orders.
TransportProtocol transportProtocol(OVVPNTransportLayer layer) noexcept;
OVVPNTransportLayer legacyTransportLayer(TransportProtocol transport) noexcept;

enum class OVVPNConnectOnDemandOption : std::uint8_t { off = 0, on = 1, wiFiOnly = 2, ethernetOnly = 4, custom = 255 };

inline constexpr OVVPNConnectOnDemandOption defaultConnectOnDemandOption = OVVPNConnectOnDemandOption::off;
// on, ethernetOnly, wiFiOnly, off: custom is not offered.
inline constexpr std::array<OVVPNConnectOnDemandOption, 4> allConnectOnDemandOptions = {
    OVVPNConnectOnDemandOption::on, OVVPNConnectOnDemandOption::ethernetOnly, OVVPNConnectOnDemandOption::wiFiOnly,
    OVVPNConnectOnDemandOption::off};

std::uint8_t rawValue(OVVPNConnectOnDemandOption option) noexcept;
// Nothing for 3 and every number not in the table.
std::optional<OVVPNConnectOnDemandOption> ovVPNConnectOnDemandOptionFromRawValue(std::int64_t rawValue) noexcept;
// "Off", "On", "Wi-Fi only", "Ethernet only", "Custom".
std::string description(OVVPNConnectOnDemandOption option);
bool isOnDemandEnabled(OVVPNConnectOnDemandOption option) noexcept;
// From any stored value: a whole number 0 to 255 (integer or integral real) that is the raw value
// of on, ethernetOnly, wiFiOnly or off gives that option; anything else (nothing, a text, a flag,
// a fraction, a number outside 0 to 255, custom's 255) gives off.
OVVPNConnectOnDemandOption ovVPNConnectOnDemandOption(const Platform::PropertyListValue* value) noexcept;

template <>
struct RawRepresentation<OVVPNProtocol> {
    using RawValue = std::string;
    static RawValue rawValue(const OVVPNProtocol& value) { return OVModels::rawValue(value); }
    static std::optional<OVVPNProtocol> fromRawValue(const RawValue& raw) { return ovVPNProtocolFromRawValue(raw); }
};

template <>
struct RawRepresentation<OVVPNTransportLayer> {
    using RawValue = std::string;
    static RawValue rawValue(const OVVPNTransportLayer& value) { return OVModels::rawValue(value); }
    static std::optional<OVVPNTransportLayer> fromRawValue(const RawValue& raw)
    {
        return ovVPNTransportLayerFromRawValue(raw);
    }
};

template <>
struct RawRepresentation<OVVPNConnectOnDemandOption> {
    using RawValue = std::int64_t;
    static RawValue rawValue(const OVVPNConnectOnDemandOption& value) { return OVModels::rawValue(value); }
    static std::optional<OVVPNConnectOnDemandOption> fromRawValue(const RawValue& raw)
    {
        return ovVPNConnectOnDemandOptionFromRawValue(raw);
    }
};

} // namespace OVModels

template <>
struct Support::Coding::Coding<OVModels::OVVPNProtocol>
    : OVModels::RawValueCoding<OVModels::OVVPNProtocol, OVModels::RawTextInMessage::quoted> {};
template <>
struct Support::Coding::Coding<OVModels::OVVPNTransportLayer>
    : OVModels::RawValueCoding<OVModels::OVVPNTransportLayer, OVModels::RawTextInMessage::quoted> {};
template <>
struct Support::Coding::Coding<OVModels::OVVPNConnectOnDemandOption>
    : OVModels::RawValueCoding<OVModels::OVVPNConnectOnDemandOption> {};

// {"port": 443, "isObfuscated": false}; both keys required.
template <>
struct Support::Coding::Coding<OVModels::OVVPNTransportLayerPort> {
    static OVModels::OVVPNTransportLayerPort decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::OVVPNTransportLayerPort& port);
};
