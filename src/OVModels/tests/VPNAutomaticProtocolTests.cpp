// Automatic-protocol values, the settings screen's protocol choice and the manager's states.

#include "OVModels/VPN/AutoprotocolRules.hpp"
#include "OVModels/tests/ServerLocationsTestSupport.hpp"

#include "Localizations/L10n.hpp"
#include "Support/Coding/Coding.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace OVModels;
using Support::Coding::DecodingError;
using Support::Coding::decode;
using Support::Coding::encode;
using Port = OVVPNTransportLayerPort;

// Uses the base fixture's default languages, under which the tests below expect English texts.
class VPNShippedTextsTest : public ShippedTablesTest {};
// Same shipped tables, but with German as the preferred language, so literal German strings can be
// compared.
class VPNGermanTextsTest : public ShippedTablesTest {
protected:
    VPNGermanTextsTest() : ShippedTablesTest({"de"}) {}
};

TEST(AutomaticProtocolTests, DefaultPortsJSONAndRequiredKeys)
{
    struct Row {
        OVVPNProtocol protocol;
        OVVPNTransportLayer layer;
        Port port;
    };
    const std::vector<Row> rows = {
        {OVVPNProtocol::ike, OVVPNTransportLayer::udp, {4500, false}},
        {OVVPNProtocol::openVPN, OVVPNTransportLayer::udp, {2433, true}},
        {OVVPNProtocol::openVPN, OVVPNTransportLayer::tcp, {7443, true}},
        {OVVPNProtocol::wireGuard, OVVPNTransportLayer::udp, {51820, false}},
        {OVVPNProtocol::velqor, OVVPNTransportLayer::udp, {2433, false}},
    };
    for (const auto& row : rows) {
        const auto value = makeAutomaticProtocol(row.protocol, row.layer, 3);
        EXPECT_EQ(value.port, row.port);
        EXPECT_EQ(decode<AutomaticProtocol>(encode(value)), value);
        const auto numbered = makeAutomaticProtocol(row.protocol, row.layer, std::uint16_t{443}, 2);
        EXPECT_EQ(numbered.port, Port(443, false));
    }
    // The comparison is on exact text, so key order counts: the keys come out alphabetically, at
    // the top level and inside port. Renaming a key or changing the "IKEv2" raw value breaks this
    // line.
    const std::string text =
        R"({"connectionAttempt":1,"port":{"isObfuscated":false,"port":4500},"transportLayer":"udp","vpnProtocol":"IKEv2"})";
    EXPECT_EQ(encode(AutomaticProtocol::defaultValue()), text);
    EXPECT_EQ(decode<AutomaticProtocol>(text), AutomaticProtocol::defaultValue());
    // Each key is required. Decoding has no fallback to the default value, so a missing key is an
    // error and not a silent default.
    for (const char* key : {"connectionAttempt", "port", "transportLayer", "vpnProtocol"}) {
        // The text is parsed afresh on each pass so that exactly one key is missing at a time.
        auto json = nlohmann::json::parse(text);
        json.erase(key);
        SCOPED_TRACE(key);
        EXPECT_THROW(decode<AutomaticProtocol>(json.dump()), DecodingError);
    }
    // A fractional attempt number is refused, not cut down to 1.
    EXPECT_THROW(decode<AutomaticProtocol>(
                     R"({"connectionAttempt":1.5,"port":{"isObfuscated":false,"port":4500},"transportLayer":"udp","vpnProtocol":"IKEv2"})"),
                 DecodingError);
    const std::vector<AutomaticProtocol> list = {AutomaticProtocol::defaultValue(),
                                                 makeAutomaticProtocol(OVVPNProtocol::openVPN, OVVPNTransportLayer::tcp, 2)};
    EXPECT_EQ(decode<std::vector<AutomaticProtocol>>(encode(list)), list);
}

TEST(AutomaticProtocolTests, RuleSets)
{
    struct Row {
        AutoprotocolRule rule;
        OVVPNProtocol protocol;
        TransportProtocol transport;
        std::uint16_t port;
        std::int64_t tries;
        std::int64_t priority;
        double timeout;
    };
    // Priorities are distinct within each set and start at 1 in both: wireGuard 1, ike 2, openVpn
    // 3 and openVpnTcp 4, then 1 and 2 for the blocked-port rules. The default rules try twice and
    // the blocked-port rules once. Of the default rules, wireGuard alone has a timeout of 10
    // instead of 30.
    const std::vector<Row> rows = {
        {rule(DefaultAutoprotocolRules::ike), OVVPNProtocol::ike, TransportProtocol::udp, 4500, 2, 2, 30},
        {rule(DefaultAutoprotocolRules::openVpn), OVVPNProtocol::openVPN, TransportProtocol::udp, 2433, 2, 3, 30},
        {rule(DefaultAutoprotocolRules::openVpnTcp), OVVPNProtocol::openVPN, TransportProtocol::tcp, 7443, 2, 4, 30},
        {rule(DefaultAutoprotocolRules::wireGuard), OVVPNProtocol::wireGuard, TransportProtocol::udp, 51820, 2, 1, 10},
        {rule(BlockedPortAutoprotocolRules::blockPortModeOne), OVVPNProtocol::openVPN, TransportProtocol::tcp, 443, 1, 1, 20},
        {rule(BlockedPortAutoprotocolRules::blockPortModeTwo), OVVPNProtocol::openVPN, TransportProtocol::tcp, 80, 1, 2, 20},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The row index goes into the trace because the checks below would otherwise not tell
        // which rule failed.
        SCOPED_TRACE(i);
        const auto& row = rows[i];
        EXPECT_EQ(row.rule.vpnProtocol(), row.protocol);
        EXPECT_EQ(row.rule.transportProtocol(), row.transport);
        EXPECT_EQ(row.rule.port(), row.port);
        EXPECT_EQ(row.rule.tryCount(), row.tries);
        EXPECT_EQ(row.rule.priority(), row.priority);
        EXPECT_EQ(row.rule.timeout(), row.timeout);
    }
    // The attempt is an aggregate, so the order of its fields matters here: first the number, then
    // the rule, which is kept whole and still reports its kind.
    const AutoprotocolAttempt attempt{4, rule(DefaultAutoprotocolRules::wireGuard)};
    EXPECT_EQ(attempt.autoprotocolRule.kind(), AutoprotocolRule::Kind::wireGuard);
}

TEST_F(VPNShippedTextsTest, ProtocolChoiceAutomaticAndDescriptions)
{
    // automatic() keeps the protocol and layer of its argument, sets the last field to true and
    // takes the default port for that pair.
    const auto tcp = SettingsVPNProtocolConfiguration::automatic(SettingsVPNProtocolConfiguration::openVPNTCP());
    EXPECT_EQ(tcp, (SettingsVPNProtocolConfiguration{OVVPNProtocol::openVPN, OVVPNTransportLayer::tcp, {7443, true}, true}));
    // A custom port does not survive the switch to automatic: wireGuard on 443 becomes 51820.
    const SettingsVPNProtocolConfiguration wg443{OVVPNProtocol::wireGuard, OVVPNTransportLayer::udp, {443, false}, false};
    EXPECT_EQ(SettingsVPNProtocolConfiguration::automatic(wg443).port, Port(51820, false));
    const auto tried = makeAutomaticProtocol(OVVPNProtocol::openVPN, OVVPNTransportLayer::udp, std::uint16_t{1194}, 2);
    EXPECT_EQ(SettingsVPNProtocolConfiguration::automatic(tried),
              (SettingsVPNProtocolConfiguration{OVVPNProtocol::openVPN, OVVPNTransportLayer::udp, {2433, true}, true}));

    EXPECT_EQ(SettingsVPNProtocolConfiguration::ikev2().protocolDescription(), "IKEv2");
    EXPECT_EQ(SettingsVPNProtocolConfiguration::openVPNUDP().protocolDescription(), "OpenVPN (UDP)");
    EXPECT_EQ(SettingsVPNProtocolConfiguration::openVPNTCP().protocolDescription(), "OpenVPN (TCP)");
    // The escapes are the two UTF-8 bytes of the registered sign, so the result does not depend on
    // the encoding of the source file.
    EXPECT_EQ(SettingsVPNProtocolConfiguration::wireGuard().protocolDescription(), "WireGuard\xC2\xAE");
    EXPECT_EQ(SettingsVPNProtocolConfiguration::velqor().protocolDescription(), "Velqor");
    // The automatic text is two localized strings joined by a space, the plain label and then the
    // "currently" label with the protocol's own description inserted. Because both sides use the
    // L10n functions, this check holds in any language; the literal further down pins the English
    // wording.
    EXPECT_EQ(SettingsVPNProtocolConfiguration::automatic(SettingsVPNProtocolConfiguration::ikev2()).protocolDescription(),
              L10n::Settings::automaticProtocolLabel() + " " + L10n::Settings::automaticProtocolLabelCurrently("IKEv2"));
    EXPECT_EQ(SettingsVPNProtocolConfiguration::velqor().port, Port(2433, false));
    // The word "Automatic" is expected twice, since the second string begins with it too. The
    // parentheses nest because the inserted description has its own pair.
    EXPECT_EQ(SettingsVPNProtocolConfiguration::automatic(SettingsVPNProtocolConfiguration::openVPNUDP()).protocolDescription(),
              "Automatic Automatic (currently OpenVPN (UDP))");
}

TEST_F(VPNGermanTextsTest, AutomaticProtocolLabel)
{
    // The protocol name is inserted untranslated; the words around it come from the German table.
    EXPECT_EQ(SettingsVPNProtocolConfiguration::automatic(SettingsVPNProtocolConfiguration::ikev2()).protocolDescription(),
              "Automatisch Automatisch (derzeit IKEv2)");
    EXPECT_EQ(localizedTitle(QuickConnectOption::fastestLocation), "Schnellster Standort");
    EXPECT_EQ(localizedTitle(QuickConnectOption::preferredLocation), "Bevorzugter Standort");
    // The nearestCountry option is titled with a city text. Its title is the ClustersList
    // optimalLocationCity string, which the next test checks directly.
    EXPECT_EQ(localizedTitle(QuickConnectOption::nearestCountry), "Beste Stadt");
}

TEST_F(VPNShippedTextsTest, QuickConnectAndManagerStatesMatchExactly)
{
    EXPECT_EQ(quickConnectOptionFromRawValue("nearestCountry"), QuickConnectOption::nearestCountry);
    // Matching is case-sensitive, and an unknown value gives nullopt instead of a default option.
    EXPECT_EQ(quickConnectOptionFromRawValue("NearestCountry"), std::nullopt);
    for (auto option : allQuickConnectOptions) {
        EXPECT_EQ(quickConnectOptionFromRawValue(rawValue(option)), option);
        EXPECT_FALSE(localizedTitle(option).empty());
    }
    EXPECT_EQ(localizedTitle(QuickConnectOption::nearestCountry), L10n::ClustersList::optimalLocationCity());

    // The raw value is spelled "vpnProfileReaserting", with one s. Correcting the spelling in the
    // enum's text would make existing raw values unreadable, and the next loop expects the
    // corrected form to be refused.
    EXPECT_EQ(vpnConnectionManagerStateFromRawValue("vpnProfileReaserting"), VpnConnectionManagerState::vpnProfileReaserting);
    for (const char* near : {"vpnProfileReasserting", "VpnProfileReaserting", "autoprotocolIsRunning", ""}) {
        EXPECT_EQ(vpnConnectionManagerStateFromRawValue(near), std::nullopt) << near;
    }
    // Walks the states by number, so it relies on the enumerators running without gaps from 0 to
    // changingConnectOnDemandRules. A state added after that one is not visited until this bound
    // is moved.
    for (int i = 0; i <= static_cast<int>(VpnConnectionManagerState::changingConnectOnDemandRules); ++i) {
        const auto state = static_cast<VpnConnectionManagerState>(i);
        EXPECT_EQ(vpnConnectionManagerStateFromRawValue(rawValue(state)), state);
    }
    const auto transitional = [](VpnConnectionManagerState s) {
        return std::find(transitionalStates.begin(), transitionalStates.end(), s) != transitionalStates.end();
    };
    // A paused connection counts as settled, just like a connected one, while a protocol change in
    // progress counts as transitional.
    EXPECT_FALSE(transitional(VpnConnectionManagerState::vpnProfileConnected));
    EXPECT_FALSE(transitional(VpnConnectionManagerState::pausedConnection));
    EXPECT_TRUE(transitional(VpnConnectionManagerState::changingProtocolToAuto));

    // Equality looks at the carried text as well as the kind, so two validation failures with
    // different reasons are different errors.
    EXPECT_NE(VPNConnectionError::profileValidationFailed("A"), VPNConnectionError::profileValidationFailed("B"));
    EXPECT_EQ(VPNConnectionError::profileValidationFailed("A"), VPNConnectionError::profileValidationFailed("A"));
    EXPECT_EQ(VPNConnectionError(VPNConnectionError::Kind::unknown), VPNConnectionError(VPNConnectionError::Kind::unknown));
    EXPECT_NE(VPNConnectionError(VPNConnectionError::Kind::unknown), VPNConnectionError(VPNConnectionError::Kind::needAppRestart));
    // A kind that carries a text cannot be built from the kind alone. The constructor throws,
    // which leaves the profileValidationFailed() factory as the way to make one.
    EXPECT_THROW(VPNConnectionError(VPNConnectionError::Kind::profileValidationFailed), std::invalid_argument);
}

} // namespace
