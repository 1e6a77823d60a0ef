/*
 * Pins the VPN manager table, the VPN constants and the connect-on-demand values, so that an
 * accidental edit to one of them fails a test. The manager tests run in a fixture that installs a
 * main bundle before each test and removes it afterwards, and the names and identifiers they
 * expect are read or built while it is in place. The constant tests use plain TEST and do without
 * that setup. Several constants are checked by type, length or shape instead of by value.
 */
#include "OVModels/Bundle/BundleInfo.hpp"
#include "OVModels/Constants/Constants.hpp"
#include "OVModels/Constants/VPNManager.hpp"

#include "Platform/Bundle/Bundle.hpp"

#include <gtest/gtest.h>

#include <set>
#include <type_traits>
#include <vector>

namespace Constants = OVModels::Constants;
using Constants::VPN::Manager;
using OVModels::OVVPNProtocol;
using OVModels::OVVPNTransportLayer;

namespace {

// Installs a main bundle whose identifier is that of an extension. The tests expect tunnel
// identifiers built on the part before ".TransparentProxy", so they cover the case where the
// running process is not the main app.
class VPNManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::Bundle::setMain(std::make_shared<Platform::Bundle>(
            "/opt/orvanta/TransparentProxy",
            nlohmann::json{{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct.TransparentProxy"}}));
    }
    // The main bundle is process-wide state. Clearing it keeps a later test from running against
    // this one's identifier.
    void TearDown() override { Platform::Bundle::setMain(nullptr); }

    // The identifier set above without its last component; the expected tunnel identifiers append
    // their own suffix to it.
    static constexpr const char* M = "com.orvanta.vuraviziz.macos.direct";
};

} // namespace

TEST_F(VPNManagerTest, EveryConfigurationByTheTable)
{
    // Read inside the test and not in a static initialiser, so that SetUp has already installed
    // the bundle.
    const auto D = OVModels::mainAppDisplayName();
    const std::string m = M;
    struct Case {
        Manager manager;
        OVVPNProtocol protocol;
        std::string bundleIdentifier;
        std::string namePrefix;
        std::string nameBeforeDescription;
    };
    // Rows follow the order of Manager::allCases, which the loop compares by index. Both IKE
    // managers expect an empty bundle identifier. The manual managers share the tunnel identifier
    // of their plain counterparts and differ from them by the word "Manual" in prefix and name.
    const std::vector<Case> cases = {
        {Manager::ike, OVVPNProtocol::ike, "", D + ". IKEv2", D + ". "},
        {Manager::openVpn, OVVPNProtocol::openVPN, m + ".PacketTunnel-OpenVPN", D + ". OpenVPN", D + ". "},
        {Manager::wireGuard, OVVPNProtocol::wireGuard, m + ".PacketTunnel-WireGuard", D + ". WireGuard\u00AE", D + ". "},
        {Manager::velqor, OVVPNProtocol::velqor, m + ".PacketTunnel-Velqor", D + ". Velqor", D + ". "},
        {Manager::otherVpnKiller, OVVPNProtocol::openVPN, m + ".PacketTunnel-OpenVPN", D + ". Manual OpenVPN", D + ". "},
        {Manager::manualIke, OVVPNProtocol::ike, "", D + ". Manual IKEv2", D + ". Manual "},
        {Manager::manualOpenVpn, OVVPNProtocol::openVPN, m + ".PacketTunnel-OpenVPN", D + ". Manual OpenVPN", D + ". Manual "},
        {Manager::manualWireGuard, OVVPNProtocol::wireGuard, m + ".PacketTunnel-WireGuard", D + ". Manual WireGuard\u00AE",
         D + ". Manual "},
    };
    // Stops the test before the loop indexes allCases with a row number it does not have.
    ASSERT_EQ(cases.size(), Manager::allCases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.namePrefix);
        EXPECT_EQ(c.manager, Manager::allCases[i]);
        EXPECT_EQ(c.manager.vpnProtocol(), c.protocol);
        EXPECT_EQ(c.manager.bundleIdentifier(), c.bundleIdentifier);
        EXPECT_EQ(c.manager.namePrefix(), c.namePrefix);
        // The prefix takes no layer but the full name does, so the one prefix has to fit the names
        // for both layers.
        for (auto layer : {OVVPNTransportLayer::udp, OVVPNTransportLayer::tcp}) {
            const auto name = c.manager.name(layer);
            EXPECT_EQ(name, c.nameBeforeDescription + OVModels::localizedDescription(c.protocol, layer));
            // Every configuration's name starts with its prefix, except otherVpnKiller's.
            EXPECT_EQ(name.starts_with(c.namePrefix), c.manager != Manager::otherVpnKiller) << name;
        }
    }
}

TEST_F(VPNManagerTest, OtherVpnKillerIsOpenVpnWithoutManualInItsName)
{
    const auto D = OVModels::mainAppDisplayName();
    const Manager killer = Manager::otherVpnKiller;
    // The killer shares openVpn's tunnel identifier, so that identifier alone cannot tell the two
    // apart.
    EXPECT_EQ(killer.bundleIdentifier(), Manager(Manager::openVpn).bundleIdentifier());
    EXPECT_EQ(killer.name(OVVPNTransportLayer::udp),
              D + ". " + OVModels::localizedDescription(OVVPNProtocol::openVPN, OVVPNTransportLayer::udp));
    // Its prefix contains "Manual" but its name does not. A search by namePrefix() therefore does
    // not find a configuration that carries this manager's own name.
    EXPECT_EQ(killer.name(OVVPNTransportLayer::udp).find("Manual"), std::string::npos);
    EXPECT_TRUE(Manager(Manager::ike).bundleIdentifier().empty());
    // Both use IKEv2 and have an empty bundle identifier, yet they must stay distinct values.
    EXPECT_NE(Manager(Manager::ike), Manager(Manager::manualIke));
}

TEST(VPNConstants, ValuesAndTheirTypes)
{
    namespace VPN = Constants::VPN;
    // Pins width and signedness at compile time. The const is needed because decltype of a
    // constexpr variable includes it.
    static_assert(std::is_same_v<decltype(VPN::velqorServerTimeout), const std::int32_t>);
    static_assert(std::is_same_v<decltype(VPN::velqorTunMTU), const std::int32_t>);
    static_assert(std::is_same_v<decltype(VPN::velqorWorkerCount), const std::int32_t>);
    static_assert(std::is_same_v<decltype(VPN::velqorSelfHealTimeout), const std::int64_t>);
    static_assert(std::is_same_v<decltype(VPN::velqorSelfHealCheckInterval), const std::int64_t>);
    static_assert(std::is_same_v<decltype(VPN::velqorSelfHealApiPort), const std::int64_t>);
    static_assert(std::is_same_v<decltype(VPN::velqorNoNetCheckMaxAmountOfPings), const std::int64_t>);
    static_assert(std::is_same_v<decltype(VPN::wgPort), const std::uint16_t>);
    // This port is text, unlike the numeric ports next to it.
    EXPECT_EQ(VPN::velqorNoNetCheckDnsPort, "53");
    // Two names for one port: changing either alone fails here, and the next line pins the number.
    EXPECT_EQ(VPN::ovPort, VPN::openUdpPort);
    EXPECT_EQ(VPN::ovPort, 2433);
    EXPECT_EQ(VPN::velqorSelfHealApiHostname, VPN::wgPeer2Endpoint);
    EXPECT_EQ(VPN::wgInterfaceAddress, "10.14.0.2");
    EXPECT_EQ(VPN::lastSavedTunnelNoNetRateEventsTimestampKey, "lastSavedTunnelNoNetRateEventsTimestamp");
    EXPECT_EQ(VPN::tunnelNoNetRateEventsKey, "vpn_tunnelNoNetRateEvents");
    // std::array compares element by element, so the order, ike before openVPN, is checked along
    // with the contents.
    EXPECT_EQ(VPN::includeAllNetworksSupportedProtocols,
              (std::array<OVVPNProtocol, 2>{OVVPNProtocol::ike, OVVPNProtocol::openVPN}));
    EXPECT_EQ(VPN::dnsServers().size(), 2u);
    EXPECT_EQ(VPN::veldanaDnsServers().size(), 3u);
    EXPECT_TRUE(VPN::ovServerCertificateIssuerCommonName.ends_with(" Root CA"));
}

TEST(VPNConstants, ConfiguredAddressesHaveTheirDesignedShape)
{
    namespace VPN = Constants::VPN;
    // Lengths are compared instead of the values, so an address can be replaced by another of
    // equal length without touching this test.
    EXPECT_EQ(VPN::idacServiceIp.size(), 11u);
    EXPECT_EQ(VPN::wgPeer2ApiIP.size(), 11u);
    EXPECT_EQ(VPN::velqorSelfHealApiAddress.size(), 11u);
    EXPECT_EQ(VPN::wgPeer2Endpoint.size(), 22u);
    // A WireGuard public key is 32 bytes. In base64 that is ten full groups of three bytes plus
    // two left over: 40 characters, then 4 more ending in a single '='. That makes 44.
    EXPECT_EQ(VPN::wgPeer2PubKey.size(), 44u);
    EXPECT_EQ(VPN::wgPeer2PubKey.back(), '=');
    // Both inside 172.16.0.0/12.
    for (std::string_view address : {VPN::idacServiceIp, VPN::wgPeer2ApiIP}) {
        // Characters 4 and 5 are the second number of an address such as 172.16.x.x. A /12 mask
        // fixes the upper four bits of that number, which leaves the range 16 to 31.
        const auto second = std::stoi(std::string(address.substr(4, 2)));
        EXPECT_TRUE(address.starts_with("172.") && second >= 16 && second <= 31) << address;
    }
}

TEST(ConnectOnDemand, DomainListProbeAndMultihopValues)
{
    const auto& domains = Constants::tldsConnectOnDemandConnection();
    EXPECT_EQ(domains.size(), 607u);
    // The list holds 34 repeated entries, 607 against 573 distinct. Removing the repeats would
    // change the size and shift the positions checked below.
    EXPECT_EQ(std::set<std::string>(domains.begin(), domains.end()).size(), 573u);
    EXPECT_EQ(domains.front(), ".com");
    EXPECT_EQ(domains[13], ".museum");
    EXPECT_EQ(domains[14], ".ac");
    EXPECT_EQ(domains[547], ".arpa");
    EXPECT_EQ(domains[553], ".中国");
    EXPECT_EQ(domains.back(), ".বাংলা");
    for (const auto& d : domains) {
        // Each entry is one leading dot followed by at least one byte and no second dot, so ".com"
        // passes while "com", "." and ".co.uk" do not.
        EXPECT_TRUE(d.size() > 1 && d.front() == '.' && d.find('.', 1) == std::string::npos) << d;
    }

    // A default-constructed UUID is the nil UUID, so code that generates location identifiers must
    // not hand this value out for a real location.
    EXPECT_EQ(Constants::temporaryMultihopLocationId(), Support::UUID());
    EXPECT_EQ(Constants::temporaryMultihopLocationId().uuidString(), "00000000-0000-0000-0000-000000000000");
    // Must be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(Constants::connectOnDemandProbeURL().has_value());
    EXPECT_TRUE(Constants::connectOnDemandProbeURL()->ends_with("/asdf"));
    EXPECT_EQ(Constants::multihopLocationTabTitle, "Multihops");
    EXPECT_EQ(Constants::pingFailedEventsCountKey, "vpn_pingFailedEventsCount");
    EXPECT_EQ(Constants::portScannerHostPrefix, "chk.");
}
