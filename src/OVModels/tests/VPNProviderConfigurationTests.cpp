// The provider configuration of a tunnel profile: options text, dictionary entries, reading an
// installed profile, and the server interface it reads.

#include "OVModels/VPN/OVVPNProviderConfiguration.hpp"
#include "OVModels/VPN/ProviderConfigurationKeys.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace OVModels;
using Options = OVVPNProviderConfiguration::Options;
using OnDemand = OVVPNConnectOnDemandOption;
using Platform::PropertyListDictionary;
using Platform::PropertyListValue;
using namespace Platform::NetworkExtension;

// Objects at namespace scope are initialised in the order they are defined, so this one cannot be
// built from idText, which comes after it.
const Support::UUID serverID = *Support::UUID::fromString("0F8A3C52-1B7D-4E6A-9C2B-5D4E3F2A1B0C");
// Upper case, the form in which a UUID is written back, so it can be compared with raw texts and
// descriptions directly.
const std::string idText = "0F8A3C52-1B7D-4E6A-9C2B-5D4E3F2A1B0C";

struct Settings final : OVVPNSettingsProtocol {
    OVVPNProtocol protocol = OVVPNProtocol::ike;
    OVVPNTransportLayer layer = OVVPNTransportLayer::udp;
    OVVPNTransportLayerPort portValue{4500, false};
    bool veldana = false;
    OVVPNProtocol vpnProtocol() const override { return protocol; }
    OVVPNTransportLayer transportLayer() const override { return layer; }
    OVVPNTransportLayerPort port() const override { return portValue; }
    bool isVeldanaOn() const override { return veldana; }
};

// A server kept in memory. As created it has no identifier and no addresses, which the tests use
// as the anonymous server. The type name it returns is the word that opens description().
struct Server final : OVVPNServerProtocol {
    std::optional<Support::UUID> id;
    std::optional<std::string> tunnel;
    std::optional<std::string> authenticating;
    std::optional<Support::UUID> identifier() const override { return id; }
    void setIdentifier(std::optional<Support::UUID> value) override { id = value; }
    std::optional<std::string> tunnelAddress() const override { return tunnel; }
    void setTunnelAddress(std::optional<std::string> value) override { tunnel = std::move(value); }
    std::optional<std::string> authenticatingServerAddress() const override { return authenticating; }
    void setAuthenticatingServerAddress(std::optional<std::string> value) override { authenticating = std::move(value); }
    std::string_view typeName() const override { return "Server"; }
};

TEST(ProviderOptionsTests, ReadingTable)
{
    struct Row {
        std::string text;
        std::optional<Support::UUID> id;
        OnDemand option;
        bool veldana;
    };
    const std::string lower = "0f8a3c52-1b7d-4e6a-9c2b-5d4e3f2a1b0c";
    // The fields are server, on-demand number and Veldana flag, and a bad one falls back alone:
    // ",3,1" loses the option but keeps the server and the flag. Empty fields are passed over when
    // counting, so in "id,,1" the 1 is the option and the flag is missing. The server must still
    // open the text, so ",,,id" has none. "01" reads as 1, " 1" is refused, 7 counts as a set flag
    // and "x" does not.
    const std::vector<Row> rows = {
        {idText + ",1,0", serverID, OnDemand::on, false},
        {idText + ",4,1", serverID, OnDemand::ethernetOnly, true},
        {lower + ",2,1", serverID, OnDemand::wiFiOnly, true},
        {"none,0,1", std::nullopt, OnDemand::off, true},
        {"none,1,0", std::nullopt, OnDemand::on, false},
        {"", std::nullopt, OnDemand::off, false},
        {idText, serverID, OnDemand::off, false},
        {idText + ",3,1", serverID, OnDemand::off, true},
        {idText + ",,1", serverID, OnDemand::on, false},
        {",,," + idText, std::nullopt, OnDemand::off, false},
        {idText + ",255,7", serverID, OnDemand::custom, true},
        {idText + ",256,1", serverID, OnDemand::off, true},
        {idText + ",-1,1", serverID, OnDemand::off, true},
        {idText + ", 1,1", serverID, OnDemand::off, true},
        {idText + ",01,x", serverID, OnDemand::on, false},
        {idText + ",1,1,extra,9", serverID, OnDemand::on, true},
        {"1,1", std::nullopt, OnDemand::on, false},
        {"x0F8A3C52-1B7D-4E6A-9C2B-5D4E3F2A1B0C,1,1", std::nullopt, OnDemand::on, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // There is no failure result to test for: whatever the text, an Options value comes back,
        // with no server, off and false as the fallbacks.
        const auto options = Options::fromRawValue(row.text);
        EXPECT_EQ(options.vpnServerID(), row.id);
        EXPECT_EQ(options.connectOnDemandOption(), row.option);
        EXPECT_EQ(options.isVeldanaEnabled(), row.veldana);
    }
}

TEST(ProviderOptionsTests, WrittenTextReadsBackEqualWithAndWithoutServer)
{
    for (const auto& id : {std::optional<Support::UUID>(serverID), std::optional<Support::UUID>()}) {
        // Custom is listed by hand because allConnectOnDemandOptions leaves it out, although the
        // options text can carry it as 255.
        for (auto option : {OnDemand::off, OnDemand::on, OnDemand::wiFiOnly, OnDemand::ethernetOnly, OnDemand::custom}) {
            for (bool veldana : {false, true}) {
                const Options options(id, option, veldana);
                SCOPED_TRACE(options.description());
                const auto back = Options::fromRawValue(options.rawValue());
                EXPECT_EQ(back.vpnServerID(), id);
                EXPECT_EQ(back.connectOnDemandOption(), option);
                EXPECT_EQ(back.isVeldanaEnabled(), veldana);
                // The parts were compared one by one above; this ties operator== to the same three
                // values.
                EXPECT_EQ(back, options);
            }
        }
    }
    // Exact texts are needed besides the round trip, which would still pass if writer and reader
    // changed format together and profiles already stored stopped being readable.
    EXPECT_EQ(Options(serverID, OnDemand::on, false).rawValue(), idText + ",1,0");
    // A missing server is written as the word "none" and not as an empty field, since empty fields
    // are passed over and the numbers would move up.
    EXPECT_EQ(Options(std::nullopt, OnDemand::ethernetOnly, true).rawValue(), "none,4,1");
    EXPECT_EQ(Options(serverID, OnDemand::wiFiOnly, true).description(),
              "Options(vpnServerID: " + idText + ", connectOnDemandOption: Wi-Fi only, isVeldanaEnabled: true)");
}

TEST(ProviderOptionsTests, ManagerStatusAndOnDemandSwitch)
{
    // The stored option is on and the flag is set, so a result of off can come only from the
    // manager's state.
    const std::string text = idText + ",1,1";
    struct Row {
        NEVPNStatus status;
        bool onDemand;
        OnDemand expected;
    };
    // While a tunnel is connecting, connected or reasserting with the manager's on-demand switch
    // off, the stored option reads as off. With the switch on, or in the invalid, disconnected and
    // disconnecting states, the stored option stands.
    const std::vector<Row> rows = {
        {NEVPNStatus::invalid, false, OnDemand::on},        {NEVPNStatus::disconnected, false, OnDemand::on},
        {NEVPNStatus::connecting, false, OnDemand::off},    {NEVPNStatus::connected, false, OnDemand::off},
        {NEVPNStatus::reasserting, false, OnDemand::off},   {NEVPNStatus::disconnecting, false, OnDemand::on},
        {NEVPNStatus::connected, true, OnDemand::on},       {NEVPNStatus::connecting, true, OnDemand::on},
    };
    const PropertyListValue value(text);
    for (const auto& row : rows) {
        // One number for the failure message: the last digit is the on-demand switch and the
        // digits before it are the status.
        SCOPED_TRACE(static_cast<int>(row.status) * 10 + row.onDemand);
        NEVPNManager manager;
        auto connection = std::make_shared<FakeVPNConnection>(row.status);
        manager.connection = connection;
        manager.isOnDemandEnabled = row.onDemand;
        const auto options = Options::fromAny(&value, &manager);
        EXPECT_EQ(options.connectOnDemandOption(), row.expected);
        // Status and switch affect the on-demand option alone; server and flag come from the text
        // in each row.
        EXPECT_TRUE(options.isVeldanaEnabled());
        EXPECT_EQ(options.vpnServerID(), serverID);
    }
    // The status is read at each call.
    NEVPNManager manager;
    auto connection = std::make_shared<FakeVPNConnection>(NEVPNStatus::connected);
    manager.connection = connection;
    EXPECT_EQ(Options::fromAny(&value, &manager).connectOnDemandOption(), OnDemand::off);
    // The same text and manager now give another answer, so a result of fromAny must not be kept
    // across a status change.
    connection->setStatus(NEVPNStatus::disconnected);
    EXPECT_EQ(Options::fromAny(&value, &manager).connectOnDemandOption(), OnDemand::on);
    // Anything but a text reads as the empty text.
    for (const auto& other : {PropertyListValue(5), PropertyListValue(true), PropertyListValue(PropertyListDictionary{})}) {
        // With no manager there is no status to consult, and the fallbacks come from the value
        // alone.
        const auto options = Options::fromAny(&other, nullptr);
        EXPECT_EQ(options, Options(std::nullopt, OnDemand::off, false));
    }
    EXPECT_EQ(Options::fromAny(nullptr, nullptr), Options(std::nullopt, OnDemand::off, false));
}

TEST(ProviderConfigurationTests, SettingsWriteAndReadBackEqualForEveryProtocolTransportAndPort)
{
    // Ports at both ends of the range, plus two that differ from the protocol defaults. {2433,
    // false} matters for OpenVPN over UDP, whose default is {2433, true}: if the flag were not
    // written, it would come back as true.
    const std::vector<OVVPNTransportLayerPort> ports = {{0, false}, {443, true}, {2433, false}, {65535, true}};
    for (auto protocol : allVPNProtocols) {
        for (auto layer : {OVVPNTransportLayer::udp, OVVPNTransportLayer::tcp}) {
            for (const auto& port : ports) {
                for (bool veldana : {false, true}) {
                    Settings settings;
                    settings.protocol = protocol;
                    settings.layer = layer;
                    settings.portValue = port;
                    settings.veldana = veldana;
                    Server server;
                    server.id = serverID;
                    // The three overloads take a server, a bare identifier, or a previous
                    // configuration with a server. The last two calls carry no identifier, so the
                    // round trip is also run with the "none" form of the options text.
                    for (const auto& configuration :
                         {OVVPNProviderConfiguration::fromSettings(settings, &server),
                          OVVPNProviderConfiguration::fromSettings(settings, std::optional<Support::UUID>()),
                          OVVPNProviderConfiguration::fromSettings(nullptr, settings, nullptr)}) {
                        SCOPED_TRACE(configuration.description());
                        NETunnelProviderProtocol profile;
                        profile.providerConfiguration = configuration.defaultProviderConfiguration();
                        EXPECT_EQ(profile.providerConfiguration->size(), 5u);
                        const auto back = OVVPNProviderConfiguration::fromProtocolConfiguration(&profile);
                        // Holds because settings fill in all four parts; a configuration with
                        // parts missing comes back with defaults in their place.
                        EXPECT_EQ(back, configuration);
                        EXPECT_EQ(back.port(), port);
                        // The profile is read without a manager, so this is the stored option, and
                        // it is on for all three builders.
                        EXPECT_EQ(back.options().connectOnDemandOption(), OnDemand::on);
                        EXPECT_EQ(back.options().isVeldanaEnabled(), veldana);
                    }
                }
            }
        }
    }
}

TEST(ProviderConfigurationTests, BuildersFromSettingsTakeTheServerOrThePreviousOne)
{
    Settings settings;
    settings.veldana = true;
    Server server;
    server.id = serverID;
    Server anonymous;
    EXPECT_EQ(OVVPNProviderConfiguration::fromSettings(settings, &server).options().vpnServerID(), serverID);
    EXPECT_EQ(OVVPNProviderConfiguration::fromSettings(settings, &anonymous).options().vpnServerID(), std::nullopt);
    // The cast selects the overload that takes a server pointer, so a null server is what gets
    // tested here, not an empty identifier.
    EXPECT_EQ(OVVPNProviderConfiguration::fromSettings(settings, static_cast<const OVVPNServerProtocol*>(nullptr))
                  .options().vpnServerID(),
              std::nullopt);

    // Differs from the settings in protocol, on-demand option and Veldana flag, so the checks
    // below can tell which source each value came from.
    const OVVPNProviderConfiguration previous(OVVPNProtocol::wireGuard, std::nullopt, std::nullopt,
                                              Options(serverID, OnDemand::off, false));
    const auto kept = OVVPNProviderConfiguration::fromSettings(&previous, settings, nullptr);
    // Just the server identifier is carried over from the previous configuration. Its off becomes
    // on, and its false flag and WireGuard protocol give way to the settings.
    EXPECT_EQ(kept.options(), Options(serverID, OnDemand::on, true));
    EXPECT_EQ(kept.vpnProtocol(), OVVPNProtocol::ike);
    Server other;
    other.id = Support::UUID::random();
    // A given server's identifier wins over the previous one; the previous one is the fallback
    // when no server is passed.
    EXPECT_EQ(OVVPNProviderConfiguration::fromSettings(&previous, settings, &other).options().vpnServerID(), other.id);
    EXPECT_EQ(OVVPNProviderConfiguration::fromSettings(nullptr, settings, nullptr).options().vpnServerID(), std::nullopt);
}

TEST(ProviderConfigurationTests, DictionaryReadingTable)
{
    using D = PropertyListDictionary;
    // The key constants are string views, while the dictionary is keyed by std::string, so they
    // are converted once for the table.
    const std::string p = std::string(VpnSettingsKey::vpnProtocol), t = std::string(VpnSettingsKey::transportLayer),
                      n = std::string(VpnSettingsKey::port), f = std::string(VpnSettingsKey::isPortObfuscated);
    using Port = OVVPNTransportLayerPort;
    struct Row {
        // Shown in the trace, since several rows expect the same result and could not be told
        // apart by their values.
        const char* name;
        D dictionary;
        std::optional<OVVPNProtocol> protocol;
        std::optional<OVVPNTransportLayer> layer;
        std::optional<Port> port;
    };
    // A known protocol with no usable transport entry reads as UDP, and the default port is then
    // looked up for that pair. Without a protocol there is nothing to derive from: "port only"
    // leaves the transport empty and its flag false.
    const auto udp = OVVPNTransportLayer::udp;
    const auto tcp = OVVPNTransportLayer::tcp;
    // Port and flag replace the default separately: OpenVPN starts from {2433, true}, a false flag
    // gives {2433, false}, and port 1194 alone gives {1194, true}. An integer 1 counts as a flag
    // but the text "true" does not. Unusable ports fall back instead of wrapping: cut to 16 bits,
    // 70000 would be 4464, yet WireGuard keeps 51820. With no protocol, as in "port as text",
    // there is no default and the port stays empty.
    const std::vector<Row> rows = {
        {"empty", {}, std::nullopt, std::nullopt, std::nullopt},
        {"protocol only", {{p, "OpenVPN"}}, OVVPNProtocol::openVPN, udp, Port{2433, true}},
        {"flag false", {{p, "OpenVPN"}, {f, false}}, OVVPNProtocol::openVPN, udp, Port{2433, false}},
        {"port and flag", {{p, "OpenVPN"}, {f, false}, {n, 1194}}, OVVPNProtocol::openVPN, udp, Port{1194, false}},
        {"port without flag", {{p, "OpenVPN"}, {n, 1194}}, OVVPNProtocol::openVPN, udp, Port{1194, true}},
        {"tcp", {{p, "OpenVPN"}, {t, "tcp"}}, OVVPNProtocol::openVPN, tcp, Port{7443, true}},
        {"flag as integer", {{p, "IKEv2"}, {f, 1}}, OVVPNProtocol::ike, udp, Port{4500, true}},
        {"flag as text", {{p, "IKEv2"}, {f, "true"}}, OVVPNProtocol::ike, udp, Port{4500, false}},
        {"port only", {{n, 443}}, std::nullopt, std::nullopt, Port{443, false}},
        {"integral real port", {{n, 443.0}}, std::nullopt, std::nullopt, Port{443, false}},
        {"fractional port", {{p, "WireGuard\xC2\xAE"}, {n, 443.5}}, OVVPNProtocol::wireGuard, udp, Port{51820, false}},
        {"port 70000", {{p, "WireGuard\xC2\xAE"}, {n, 70000}}, OVVPNProtocol::wireGuard, udp, Port{51820, false}},
        {"port -1", {{p, "Velqor"}, {n, -1}}, OVVPNProtocol::velqor, udp, Port{2433, false}},
        {"port 65535", {{n, 65535}}, std::nullopt, std::nullopt, Port{65535, false}},
        {"port as text", {{n, "443"}}, std::nullopt, std::nullopt, std::nullopt},
        {"unknown protocol", {{p, "ikev2"}, {t, "tcp"}}, std::nullopt, tcp, std::nullopt},
        {"protocol not a text", {{p, 1}}, std::nullopt, std::nullopt, std::nullopt},
        {"transport upper case", {{p, "OpenVPN"}, {t, "TCP"}}, OVVPNProtocol::openVPN, udp, Port{2433, true}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        NETunnelProviderProtocol profile;
        profile.providerConfiguration = row.dictionary;
        const auto configuration = OVVPNProviderConfiguration::fromProtocolConfiguration(&profile);
        EXPECT_EQ(configuration.vpnProtocol(), row.protocol);
        EXPECT_EQ(configuration.transportLayer(), row.layer);
        EXPECT_EQ(configuration.port(), row.port);
        // No row has an options entry, so the fallback applies whatever the other entries say.
        EXPECT_EQ(configuration.options(), Options(std::nullopt, OnDemand::off, false));
    }
    // A profile whose dictionary was never set, as opposed to the empty dictionary in the table.
    NETunnelProviderProtocol bare;
    EXPECT_EQ(OVVPNProviderConfiguration::fromProtocolConfiguration(&bare).vpnProtocol(), std::nullopt);
    EXPECT_EQ(OVVPNProviderConfiguration::fromProtocolConfiguration(nullptr).port(), std::nullopt);
}

TEST(ProviderConfigurationTests, InstalledProfilesThroughTheManager)
{
    auto ikev2 = std::make_shared<NEVPNProtocolIKEv2>();
    // An IKEv2 profile has no provider dictionary, so its options text is read from the local
    // identifier, in the same three-field format.
    ikev2->localIdentifier = idText + ",4,1";
    NEVPNManager manager;
    manager.protocolConfiguration = ikev2;
    auto connection = std::make_shared<FakeVPNConnection>(NEVPNStatus::disconnected);
    manager.connection = connection;
    const auto configuration = OVVPNProviderConfiguration::fromVPNManager(manager);
    EXPECT_EQ(configuration.vpnProtocol(), OVVPNProtocol::ike);
    EXPECT_EQ(configuration.transportLayer(), OVVPNTransportLayer::udp);
    // Nothing in the profile states transport or port; both follow from the protocol's defaults.
    EXPECT_EQ(configuration.port(), OVVPNTransportLayerPort(4500, false));
    EXPECT_EQ(configuration.options(), Options(serverID, OnDemand::ethernetOnly, true));
    // The identifier is untouched, yet the option now reads as off, because the tunnel is up and
    // the manager's switch is not set.
    connection->setStatus(NEVPNStatus::connected);
    EXPECT_EQ(OVVPNProviderConfiguration::fromVPNManager(manager).options().connectOnDemandOption(), OnDemand::off);

    // Without the identifier the options are lost, but the kind of profile still tells the
    // protocol.
    ikev2->localIdentifier.reset();
    EXPECT_EQ(OVVPNProviderConfiguration::fromVPNManager(manager).options(), Options(std::nullopt, OnDemand::off, false));

    // A tunnel profile's options go through the manager too.
    auto tunnel = std::make_shared<NETunnelProviderProtocol>();
    tunnel->providerConfiguration = PropertyListDictionary{{std::string(VpnSettingsKey::options), idText + ",1,0"}};
    manager.protocolConfiguration = tunnel;
    // The connection is still connected from the step above, so the stored on reads as off until
    // the switch is set below.
    EXPECT_EQ(OVVPNProviderConfiguration::fromVPNManager(manager).options().connectOnDemandOption(), OnDemand::off);
    manager.isOnDemandEnabled = true;
    EXPECT_EQ(OVVPNProviderConfiguration::fromVPNManager(manager).options().connectOnDemandOption(), OnDemand::on);
    // Read from the profile directly, no manager is involved and the stored option comes back as
    // written.
    EXPECT_EQ(OVVPNProviderConfiguration::fromProtocolConfiguration(tunnel.get()).options().connectOnDemandOption(),
              OnDemand::on);

    // Another kind of protocol, or none at all, reads as nothing.
    manager.protocolConfiguration = std::make_shared<NEVPNProtocol>();
    EXPECT_EQ(OVVPNProviderConfiguration::fromVPNManager(manager),
              OVVPNProviderConfiguration(std::nullopt, std::nullopt, std::nullopt, Options(std::nullopt, OnDemand::off, false)));
    manager.protocolConfiguration.reset();
    EXPECT_EQ(OVVPNProviderConfiguration::fromVPNManager(manager).vpnProtocol(), std::nullopt);
}

TEST(ProviderConfigurationTests, WritingMatchingEqualityAndDescription)
{
    // Transport and port are left out on purpose, to see what is written for parts that are
    // missing.
    const OVVPNProviderConfiguration partial(OVVPNProtocol::openVPN, std::nullopt, std::nullopt,
                                             Options(std::nullopt, OnDemand::on, false));
    const auto written = partial.defaultProviderConfiguration();
    // Protocol and options: a missing part writes no entry at all, not an empty one.
    EXPECT_EQ(written.size(), 2u);
    NETunnelProviderProtocol profile;
    profile.providerConfiguration = written;
    const auto back = OVVPNProviderConfiguration::fromProtocolConfiguration(&profile);
    // Reading fills the gaps from OpenVPN's defaults, so back is not equal to partial. The round
    // trip is exact just for configurations that have all their parts.
    EXPECT_EQ(back.transportLayer(), OVVPNTransportLayer::udp);
    EXPECT_EQ(back.port(), OVVPNTransportLayerPort(2433, true));

    const OVVPNProviderConfiguration withPort(OVVPNProtocol::openVPN, std::nullopt, OVVPNTransportLayerPort(80, false),
                                              Options(std::nullopt, OnDemand::on, false));
    const auto entries = withPort.defaultProviderConfiguration();
    // The port adds two entries, its number and its flag, to the two that partial writes; the
    // missing transport still adds none.
    EXPECT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries.at(std::string(VpnSettingsKey::port)), PropertyListValue(80));
    EXPECT_EQ(entries.at(std::string(VpnSettingsKey::isPortObfuscated)), PropertyListValue(false));
    // Options are stored as one text under a single key, here no server, option 1 and flag 0.
    EXPECT_EQ(entries.at(std::string(VpnSettingsKey::options)), PropertyListValue("none,1,0"));

    const OVVPNProviderConfiguration none(std::nullopt, std::nullopt, std::nullopt, Options(std::nullopt, OnDemand::off, false));
    // A missing protocol is a value like the others: it matches another missing one and does not
    // act as a wildcard in either direction.
    EXPECT_TRUE(none.matches(std::nullopt));
    EXPECT_FALSE(none.matches(OVVPNProtocol::ike));
    EXPECT_TRUE(partial.matches(OVVPNProtocol::openVPN));
    EXPECT_FALSE(partial.matches(std::nullopt));
    EXPECT_FALSE(partial.matches(OVVPNProtocol::ike));
    EXPECT_NE(partial, withPort);
    // Same port number with the other flag, so equality has to look at the whole port.
    EXPECT_NE(withPort, OVVPNProviderConfiguration(OVVPNProtocol::openVPN, std::nullopt, OVVPNTransportLayerPort(80, true),
                                                   Options(std::nullopt, OnDemand::on, false)));
    EXPECT_EQ(none.description(), "OVVPNProviderConfiguration(vpnProtocol: none, transportLayer: none, port: none, options: "
                                  "Options(vpnServerID: none, connectOnDemandOption: Off, isVeldanaEnabled: false))");
}

TEST(VPNServerProtocolTests, EqualityByIdentifierAndDescription)
{
    Server a, b;
    // Two servers without an identifier count as equal, although neither can be told from another.
    EXPECT_TRUE(a.isEqual(&b));
    a.id = serverID;
    // One identifier is missing, and the answer must be the same from either side.
    EXPECT_FALSE(a.isEqual(&b));
    EXPECT_FALSE(b.isEqual(&a));
    b.id = serverID;
    // An address now differs while the identifiers agree; the servers still compare equal, because
    // addresses take no part.
    b.tunnel = "other.example.com";
    EXPECT_TRUE(a.isEqual(&b));
    b.id = Support::UUID::random();
    EXPECT_FALSE(a.isEqual(&b));
    EXPECT_FALSE(a.isEqual(static_cast<const OVVPNServerProtocol*>(nullptr)));
    const std::string text = "not a server";
    // A pointer to an unrelated type is accepted by isEqual and must compare as unequal.
    EXPECT_FALSE(a.isEqual(&text));

    // The identifier is set at this point but does not appear in the text. A missing address
    // prints as the bare word empty, while a present one is quoted, so the two cannot be confused.
    EXPECT_EQ(a.description(), "Server(tunnelAddress: empty, authenticatingServerAddress: empty)");
    a.tunnel = "t.example.com";
    a.authenticating = "a.example.com";
    EXPECT_EQ(a.description(), "Server(tunnelAddress: \"t.example.com\", authenticatingServerAddress: \"a.example.com\")");
}

} // namespace
