/*
 * Keeps the enumerations, their texts and their coding together. Free functions do the mapping;
 * the RawRepresentation specializations forward to them, and the Coding specializations take their
 * behaviour from RawValueCoding. A raw text is thus an outside format, not just a label, and
 * changing one affects data written earlier. ManualConnectionKeychainKeys has item names but
 * neither of these specializations.
 */
#pragma once
// Names the main application, the tunnel providers and the profiles agree on: the keys of a
// profile's provider configuration, the keychain item names of hand-made connections, their
// protocol choices, and the plain transport enumeration.

#include "OVModels/Coding/RawValueCoding.hpp"
#include "OVModels/Settings/RawRepresentable.hpp"

#include "Support/Coding/Coding.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace OVModels {

namespace VpnSettingsKey {
// Only the first five keys carry the pelko_ prefix, so a key cannot be built from its constant's
// name. A value stored under an old text is not found after the text is changed.
inline constexpr std::string_view vpnProtocol = "pelko_vpn_protocol";
inline constexpr std::string_view transportLayer = "pelko_transport_layer";
inline constexpr std::string_view port = "pelko_port";
inline constexpr std::string_view isPortObfuscated = "pelko_port_isObfuscated";
inline constexpr std::string_view options = "pelko_options";
inline constexpr std::string_view serverAddress = "server_address";
inline constexpr std::string_view serverHostname = "server_hostname";
inline constexpr std::string_view serverIP = "server_ip";
inline constexpr std::string_view remoteIdentifier = "remote_identifier";
inline constexpr std::string_view isCustomConfig = "custom_config";
inline constexpr std::string_view serverType = "server_type";
inline constexpr std::string_view webContentBlockerCredentialsRef = "wcb_credentials_ref";
inline constexpr std::string_view isWebContentBlockerEnabled = "is_wcb_enabled";
inline constexpr std::string_view webContentBlockerInitialCategories = "wcb_initial_categories";
inline constexpr std::string_view mtu = "vpn_mtu";
inline constexpr std::string_view selfhealingAPIHostname = "selfhealing_api_hostname";
inline constexpr std::string_view selfhealingAPIAddress = "selfhealing_api_address";
inline constexpr std::string_view selfhealingAPIPort = "selfhealing_api_port";
inline constexpr std::string_view selfhealingTimeout = "selfhealing_timeout";
inline constexpr std::string_view selfhealingCheckInterval = "selfhealing_check_interval";
inline constexpr std::string_view serverTimeout = "server_timeout";
// A separate key from mtu, whose text is "vpn_mtu"; a value stored under one is not found under
// the other.
inline constexpr std::string_view tunMTU = "tun_mtu";
inline constexpr std::string_view workerCount = "worker_count";
} // namespace VpnSettingsKey

// The case name keeps its historical spelling; the item names spell "Connection" in full.
enum class ManualConnectionKeychainKeys { manualConnectionOne, manualConnetionTwo, manualConnectionThree };

// Kept in step by hand: a fourth enumerator would still compile without an entry here, and loops
// over this array would pass it by.
inline constexpr std::array<ManualConnectionKeychainKeys, 3> allManualConnectionKeychainKeys = {
    ManualConnectionKeychainKeys::manualConnectionOne, ManualConnectionKeychainKeys::manualConnetionTwo,
    ManualConnectionKeychainKeys::manualConnectionThree};

// manualConnectionOne gives "manualConnectionUsernameOne". Both key functions throw
// std::invalid_argument for a value outside the enumeration.
std::string usernameKey(ManualConnectionKeychainKeys keys);
std::string passwordKey(ManualConnectionKeychainKeys keys);

enum class TransportProtocol { tcp, udp };

// "tcp", "udp".
std::string rawValue(TransportProtocol transport);
// The match is exact, so "TCP" gives nullopt.
std::optional<TransportProtocol> transportProtocolFromRawValue(std::string_view rawValue);

// Joins protocol and transport in one choice, which is why OpenVPN appears twice;
// transportProtocol takes the transport out again.
enum class ManualConnectionProtocol { ikev2, openVpnUDP, openVpnTCP };

// manualConnectionProtocolFromRawValue searches this list, so an enumerator left out here could be
// written but not read back.
inline constexpr std::array<ManualConnectionProtocol, 3> allManualConnectionProtocols = {
    ManualConnectionProtocol::ikev2, ManualConnectionProtocol::openVpnUDP, ManualConnectionProtocol::openVpnTCP};

// "ikev2", "openVpnUDP", "openVpnTCP".
std::string rawValue(ManualConnectionProtocol value);
std::optional<ManualConnectionProtocol> manualConnectionProtocolFromRawValue(std::string_view rawValue);
// "IKEv2", "OpenVPN/UDP", "OpenVPN/TCP": fixed texts.
std::string title(ManualConnectionProtocol value);
// 0 is returned for a value outside the enumeration; the three declared choices give 4500, 2433
// and 7443.
std::int64_t defaultPort(ManualConnectionProtocol value) noexcept;
// Not reversible: ikev2 and openVpnUDP both give udp.
TransportProtocol transportProtocol(ManualConnectionProtocol value) noexcept;

template <>
struct RawRepresentation<TransportProtocol> {
    using RawValue = std::string;
    // The qualification is needed: a plain rawValue would find this static member first and call
    // itself without end.
    static RawValue rawValue(const TransportProtocol& value) { return OVModels::rawValue(value); }
    static std::optional<TransportProtocol> fromRawValue(const RawValue& raw) { return transportProtocolFromRawValue(raw); }
};

template <>
struct RawRepresentation<ManualConnectionProtocol> {
    using RawValue = std::string;
    static RawValue rawValue(const ManualConnectionProtocol& value) { return OVModels::rawValue(value); }
    static std::optional<ManualConnectionProtocol> fromRawValue(const RawValue& raw)
    {
        return manualConnectionProtocolFromRawValue(raw);
    }
};

} // namespace OVModels

// These specializations stand beside the enumerations because a specialization must be declared
// before the first use that would instantiate the general template.
template <>
struct Support::Coding::Coding<OVModels::TransportProtocol>
    : OVModels::RawValueCoding<OVModels::TransportProtocol, OVModels::RawTextInMessage::quoted> {};
template <>
struct Support::Coding::Coding<OVModels::ManualConnectionProtocol>
    : OVModels::RawValueCoding<OVModels::ManualConnectionProtocol, OVModels::RawTextInMessage::quoted> {};
