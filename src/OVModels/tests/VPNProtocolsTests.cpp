// The VPN protocols, transports, ports and on-demand options, and the provider-configuration names.

#include "OVModels/VPN/OVVPNProtocol.hpp"
#include "OVModels/VPN/ProviderConfigurationKeys.hpp"

#include "Support/Coding/Coding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace OVModels;
using Support::Coding::DecodingError;
using Support::Coding::decode;
using Support::Coding::encode;
using Port = OVVPNTransportLayerPort;

TEST(VPNProtocolTests, RawValuesMatchExactlyAndRoundTripThroughJSON)
{
    // The bytes C2 AE are the registered sign in UTF-8. They belong to the raw value, so plain
    // "WireGuard" is rejected, just like names that differ in letter case.
    const std::vector<std::pair<std::string, std::optional<OVVPNProtocol>>> cases = {
        {"IKEv2", OVVPNProtocol::ike},
        {"OpenVPN", OVVPNProtocol::openVPN},
        {"WireGuard\xC2\xAE", OVVPNProtocol::wireGuard},
        {"Velqor", OVVPNProtocol::velqor},
        {"ikev2", std::nullopt},
        {"WireGuard", std::nullopt},
        {"Openvpn", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [raw, expected] : cases) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(ovVPNProtocolFromRawValue(raw), expected);
        // Quotes are put round the raw text without escaping, which works because no row holds a
        // quote or backslash. The encoder must also write the registered sign as raw UTF-8, or the
        // text comparison below fails.
        const auto json = "\"" + raw + "\"";
        if (expected) {
            EXPECT_EQ(rawValue(*expected), raw);
            EXPECT_EQ(localizedDescription(*expected), raw);
            EXPECT_EQ(decode<OVVPNProtocol>(json), *expected);
            EXPECT_EQ(encode(*expected), json);
        } else {
            EXPECT_THROW(decode<OVVPNProtocol>(json), DecodingError);
        }
    }
    // A JSON number is refused by type, before there is a name to look up.
    EXPECT_THROW(decode<OVVPNProtocol>("1"), DecodingError);
}

TEST(VPNProtocolTests, PropertiesOfEveryProtocol)
{
    using L = OVVPNTransportLayer;
    // The two names are the localized descriptions for UDP and TCP. They differ for OpenVPN alone,
    // the one row that lists both layers.
    struct Case {
        OVVPNProtocol protocol;
        std::string suffix, plugin, udpName, tcpName;
        std::vector<L> layers;
    };
    const std::vector<Case> cases = {
        {OVVPNProtocol::ike, "neagent", "neagent", "IKEv2", "IKEv2", {L::udp}},
        {OVVPNProtocol::openVPN, "PacketTunnel-OpenVPN", "Orvanta. OpenVPN", "OpenVPN (UDP)", "OpenVPN (TCP)", {L::udp, L::tcp}},
        {OVVPNProtocol::wireGuard, "PacketTunnel-WireGuard", "Orvanta. WireGuard", "WireGuard\xC2\xAE", "WireGuard\xC2\xAE", {L::udp}},
        {OVVPNProtocol::velqor, "PacketTunnel-Velqor", "Orvanta. Velqor", "Velqor", "Velqor", {L::udp}},
    };
    // This must hold before the loop, which indexes allVPNProtocols by row number. It also makes a
    // newly added protocol fail here until it gets a row.
    ASSERT_EQ(cases.size(), allVPNProtocols.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(rawValue(c.protocol));
        // Compares position by position, so the order of allVPNProtocols is fixed along with its
        // members.
        EXPECT_EQ(allVPNProtocols[i], c.protocol);
        EXPECT_EQ(plugInBundleIDSuffix(c.protocol), c.suffix);
        EXPECT_EQ(pluginName(c.protocol), c.plugin);
        EXPECT_EQ(localizedDescription(c.protocol, L::udp), c.udpName);
        // TCP is asked of protocols that do not list it too: the call still has to return the
        // plain name, as with "Velqor".
        EXPECT_EQ(localizedDescription(c.protocol, L::tcp), c.tcpName);
        EXPECT_EQ(availableTransportLayers(c.protocol), c.layers);
        EXPECT_EQ(defaultTransportLayer(c.protocol), L::udp);
        EXPECT_TRUE(supportsCommunication(c.protocol));
    }
    EXPECT_EQ(defaultVPNProtocol, OVVPNProtocol::ike);
}

TEST(VPNTransportLayerTests, PortsConfigTextsAndTransportMapping)
{
    using L = OVVPNTransportLayer;
    struct Case {
        OVVPNProtocol protocol;
        L layer;
        Port port;
        std::string config;
    };
    const std::vector<Case> cases = {
        {OVVPNProtocol::ike, L::udp, {4500, false}, "udp"},
        {OVVPNProtocol::ike, L::tcp, {4500, false}, "udp"},
        {OVVPNProtocol::openVPN, L::udp, {2433, true}, "udp"},
        {OVVPNProtocol::openVPN, L::tcp, {7443, true}, "tcp"},
        {OVVPNProtocol::wireGuard, L::udp, {51820, false}, "udp"},
        {OVVPNProtocol::wireGuard, L::tcp, {51820, false}, "udp"},
        {OVVPNProtocol::velqor, L::udp, {2433, false}, "udp"},
        {OVVPNProtocol::velqor, L::tcp, {2433, false}, "udp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.protocol) + " over " + rawValue(c.layer));
        EXPECT_EQ(defaultPort(c.layer, c.protocol), c.port);
        EXPECT_EQ(configStringValue(c.layer, c.protocol), c.config);
    }
    EXPECT_EQ(transportProtocol(L::udp), TransportProtocol::udp);
    EXPECT_EQ(transportProtocol(L::tcp), TransportProtocol::tcp);
    // The mapping back is checked as well, so the two enums convert in both directions without
    // loss.
    EXPECT_EQ(legacyTransportLayer(TransportProtocol::udp), L::udp);
    EXPECT_EQ(legacyTransportLayer(TransportProtocol::tcp), L::tcp);
    EXPECT_EQ(localizedDescription(L::udp), "UDP");
    EXPECT_EQ(localizedDescription(L::tcp), "TCP");
    EXPECT_EQ(ovVPNTransportLayerFromRawValue("tcp"), L::tcp);
    // "TCP" is the display text and "tcp" the raw value; parsing accepts the raw value and does no
    // case folding.
    EXPECT_EQ(ovVPNTransportLayerFromRawValue("TCP"), std::nullopt);
    EXPECT_EQ(decode<L>("\"udp\""), L::udp);
    EXPECT_THROW(decode<L>("\"UDP\""), DecodingError);
}

TEST(VPNTransportLayerTests, PortFromALiteralItsTextAndJSON)
{
    // Copy-initialisation from an integer compiles only while the one-argument constructor stays
    // non-explicit. The flag then defaults to false.
    const Port literal = 443;
    EXPECT_FALSE(literal.isObfuscated);
    EXPECT_EQ(literal.description(), "Port(port: 443, isObfuscated: false)");
    EXPECT_EQ(Port(2433, true).description(), "Port(port: 2433, isObfuscated: true)");
    // The number is the same, so the flag has to take part in equality.
    EXPECT_NE(Port(443, true), literal);

    // 0 and 65535 are the ends of the 16-bit range and must survive the round trip.
    for (const Port port : {Port(0, false), Port(65535, true), Port(443)}) {
        EXPECT_EQ(decode<Port>(encode(port)), port);
    }
    // Compared as text, which fixes the key order and the absence of spaces as well as the values.
    EXPECT_EQ(encode(Port(7443, true)), R"({"isObfuscated":true,"port":7443})");
    // Both keys are required and neither has a default. 65536 and -1 lie one step outside the
    // range and must be refused, not wrapped to 0 and 65535. A quoted port, a 0 in place of a
    // boolean and an array fail by type.
    for (const char* bad : {R"({"port":443})", R"({"isObfuscated":false})", R"({"port":65536,"isObfuscated":false})",
                            R"({"port":-1,"isObfuscated":false})", R"({"port":"443","isObfuscated":false})",
                            R"({"port":443,"isObfuscated":0})", "[]"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(decode<Port>(bad), DecodingError);
    }
}

TEST(VPNConnectOnDemandOptionTests, RawValuesTextsAndJSON)
{
    using O = OVVPNConnectOnDemandOption;
    struct Case {
        // Wider than the option's own values, so the table can hold numbers such as 256 and -1
        // that a narrow type would change before the call.
        std::int64_t raw;
        std::optional<O> option;
        std::string text;
        bool enabled;
    };
    // The raw values have gaps, so 3 and 5 are invalid although they sit next to valid ones. Cut
    // to eight bits, 256 would read as 0 (off) and -1 as 255 (custom), so the range check must
    // come before any narrowing.
    const std::vector<Case> cases = {
        {0, O::off, "Off", false}, {1, O::on, "On", true}, {2, O::wiFiOnly, "Wi-Fi only", true},
        {4, O::ethernetOnly, "Ethernet only", true}, {255, O::custom, "Custom", true},
        {3, std::nullopt, "", false}, {5, std::nullopt, "", false}, {256, std::nullopt, "", false},
        {-1, std::nullopt, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(ovVPNConnectOnDemandOptionFromRawValue(c.raw), c.option);
        const auto json = std::to_string(c.raw);
        if (c.option) {
            EXPECT_EQ(rawValue(*c.option), c.raw);
            EXPECT_EQ(description(*c.option), c.text);
            EXPECT_EQ(isOnDemandEnabled(*c.option), c.enabled);
            EXPECT_EQ(decode<O>(json), *c.option);
            EXPECT_EQ(encode(*c.option), json);
        } else {
            EXPECT_THROW(decode<O>(json), DecodingError);
        }
    }
    // The list is in a deliberate order that is not the numeric one, and it leaves out custom,
    // which is still a valid raw value.
    EXPECT_EQ(allConnectOnDemandOptions, (std::array<O, 4>{O::on, O::ethernetOnly, O::wiFiOnly, O::off}));
    EXPECT_EQ(defaultConnectOnDemandOption, O::off);
}

TEST(VPNConnectOnDemandOptionTests, FromAnyValueNeverFailsAndTakesOnlyWholeNumbersInRange)
{
    using O = OVVPNConnectOnDemandOption;
    using Platform::PropertyListValue;
    // Whole numbers count whether stored as integer or real, so 4.0 gives ethernetOnly while 1.5
    // and NaN give off. Cut to eight bits, -255 would become 1 and read as on, just like 257. The
    // text "1", the boolean true and an array holding 1 are not numbers, so none of them is
    // converted.
    const std::vector<std::pair<std::optional<PropertyListValue>, O>> cases = {
        {std::nullopt, O::off},
        {PropertyListValue(std::int64_t{1}), O::on},
        {PropertyListValue(std::int64_t{2}), O::wiFiOnly},
        {PropertyListValue(std::int64_t{4}), O::ethernetOnly},
        {PropertyListValue(std::int64_t{0}), O::off},
        {PropertyListValue(std::int64_t{3}), O::off},
        {PropertyListValue(std::int64_t{255}), O::off}, // custom is not offered
        {PropertyListValue(std::int64_t{257}), O::off}, // would wrap to on as an 8-bit value
        {PropertyListValue(std::int64_t{-255}), O::off},
        {PropertyListValue(4.0), O::ethernetOnly},
        {PropertyListValue(1.5), O::off},
        {PropertyListValue(257.0), O::off},
        {PropertyListValue(std::numeric_limits<double>::quiet_NaN()), O::off},
        {PropertyListValue("1"), O::off},
        {PropertyListValue(true), O::off},
        {PropertyListValue(Platform::PropertyListArray{PropertyListValue(std::int64_t{1})}), O::off},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value ? value->description() : "nothing");
        // The function takes a pointer, with null standing for a missing value, so an empty
        // optional is passed as null and never dereferenced.
        EXPECT_EQ(ovVPNConnectOnDemandOption(value ? &*value : nullptr), expected);
    }
}

TEST(ProviderConfigurationKeysTests, KeysItemNamesAndManualProtocols)
{
    // The texts are spelled out because dictionary entries are found by them: under a changed key,
    // an entry written with the old one would no longer be found.
    const std::vector<std::pair<std::string_view, std::string_view>> keys = {
        {VpnSettingsKey::vpnProtocol, "pelko_vpn_protocol"},
        {VpnSettingsKey::transportLayer, "pelko_transport_layer"},
        {VpnSettingsKey::port, "pelko_port"},
        {VpnSettingsKey::isPortObfuscated, "pelko_port_isObfuscated"},
        {VpnSettingsKey::options, "pelko_options"},
        {VpnSettingsKey::serverAddress, "server_address"},
        {VpnSettingsKey::serverHostname, "server_hostname"},
        {VpnSettingsKey::serverIP, "server_ip"},
        {VpnSettingsKey::remoteIdentifier, "remote_identifier"},
        {VpnSettingsKey::isCustomConfig, "custom_config"},
        {VpnSettingsKey::serverType, "server_type"},
        {VpnSettingsKey::webContentBlockerCredentialsRef, "wcb_credentials_ref"},
        {VpnSettingsKey::isWebContentBlockerEnabled, "is_wcb_enabled"},
        {VpnSettingsKey::webContentBlockerInitialCategories, "wcb_initial_categories"},
        {VpnSettingsKey::mtu, "vpn_mtu"},
        {VpnSettingsKey::selfhealingAPIHostname, "selfhealing_api_hostname"},
        {VpnSettingsKey::selfhealingAPIAddress, "selfhealing_api_address"},
        {VpnSettingsKey::selfhealingAPIPort, "selfhealing_api_port"},
        {VpnSettingsKey::selfhealingTimeout, "selfhealing_timeout"},
        {VpnSettingsKey::selfhealingCheckInterval, "selfhealing_check_interval"},
        {VpnSettingsKey::serverTimeout, "server_timeout"},
        {VpnSettingsKey::tunMTU, "tun_mtu"},
        {VpnSettingsKey::workerCount, "worker_count"},
    };
    for (const auto& [constant, text] : keys) {
        EXPECT_EQ(constant, text);
    }

    using K = ManualConnectionKeychainKeys;
    EXPECT_EQ(usernameKey(K::manualConnectionOne), "manualConnectionUsernameOne");
    EXPECT_EQ(passwordKey(K::manualConnectionOne), "manualConnectionPasswordOne");
    // This enumerator is spelled differently from its neighbours, but its key texts follow the
    // common spelling. Stored credentials depend on the texts, not on the enumerator.
    EXPECT_EQ(usernameKey(K::manualConnetionTwo), "manualConnectionUsernameTwo");
    EXPECT_EQ(passwordKey(K::manualConnetionTwo), "manualConnectionPasswordTwo");
    EXPECT_EQ(usernameKey(K::manualConnectionThree), "manualConnectionUsernameThree");
    EXPECT_EQ(passwordKey(K::manualConnectionThree), "manualConnectionPasswordThree");

    using M = ManualConnectionProtocol;
    struct Case {
        M protocol;
        std::string raw, title;
        std::int64_t port;
        TransportProtocol transport;
    };
    // Transport is part of the protocol here, so OpenVPN takes two rows, and their ports 2433 and
    // 7443 agree with the defaults for OpenVPN over UDP and TCP.
    const std::vector<Case> cases = {
        {M::ikev2, "ikev2", "IKEv2", 4500, TransportProtocol::udp},
        {M::openVpnUDP, "openVpnUDP", "OpenVPN/UDP", 2433, TransportProtocol::udp},
        {M::openVpnTCP, "openVpnTCP", "OpenVPN/TCP", 7443, TransportProtocol::tcp},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.raw);
        // Rows must stay in the order of allManualConnectionProtocols, since both are read with
        // the same index.
        EXPECT_EQ(allManualConnectionProtocols[i], c.protocol);
        EXPECT_EQ(manualConnectionProtocolFromRawValue(c.raw), c.protocol);
        EXPECT_EQ(title(c.protocol), c.title);
        EXPECT_EQ(defaultPort(c.protocol), c.port);
        EXPECT_EQ(transportProtocol(c.protocol), c.transport);
        EXPECT_EQ(decode<M>("\"" + c.raw + "\""), c.protocol);
        EXPECT_EQ(encode(c.protocol), "\"" + c.raw + "\"");
    }
    // "IKEv2" is a title and also the raw value of another enum, yet it is not accepted here. JSON
    // null is an error too, not a missing value.
    for (const char* bad : {"\"openvpnudp\"", "\"IKEv2\"", "\"\"", "1", "null"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(decode<M>(bad), DecodingError);
    }
    EXPECT_EQ(transportProtocolFromRawValue("UDP"), std::nullopt);
    EXPECT_EQ(decode<TransportProtocol>("\"tcp\""), TransportProtocol::tcp);
    EXPECT_THROW(decode<TransportProtocol>("\"TCP\""), DecodingError);
    // A boolean must fail as a decoding error and must not be turned into a text first.
    EXPECT_THROW(decode<TransportProtocol>("true"), DecodingError);
}

} // namespace
