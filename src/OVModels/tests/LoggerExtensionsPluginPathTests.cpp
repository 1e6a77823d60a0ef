/*
 * Checks how a VPN protocol is turned into the path of its plug-in and, together with a transport
 * layer, into a display name. The fixture installs a main bundle, and the path tests make and
 * remove folders under its PlugIns directory to see when a path comes back. The display names need
 * no bundle. Both functions throw for a protocol value they do not know.
 */
#include "OVModels/VPN/OVVPNProtocol.hpp"
#include "OVModels/tests/BundleInfoTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace BundleInfoTestSupport;
using OVModels::OVVPNProtocol;
using OVModels::OVVPNTransportLayer;

namespace {

class LoggerExtensionsPluginPathTest : public ::testing::Test {
protected:
    MainBundleScope scope;
    // Members are initialised in the order they are declared: scope has to come before app, and
    // app before plugIns, which is built from its path.
    std::shared_ptr<const Platform::Bundle> app = scope.install("Orvanta.app", {{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct"}});
    std::filesystem::path plugIns = app->bundlePath() / "PlugIns";
};

TEST_F(LoggerExtensionsPluginPathTest, IKEIsTheSystemAgentWithoutAnyCheck)
{
    // The test puts nothing under PlugIns, yet a path comes back, unlike for the tunnel protocols.
    EXPECT_EQ(OVModels::pluginPath(OVVPNProtocol::ike), "/usr/libexec/neagent");
}

TEST_F(LoggerExtensionsPluginPathTest, TunnelPlugInsAreFoundOnlyWhenPresent)
{
    const std::vector<std::pair<OVVPNProtocol, std::string>> cases = {
        {OVVPNProtocol::openVPN, "Orvanta. OpenVPN.appex"},
        {OVVPNProtocol::wireGuard, "Orvanta. WireGuard.appex"},
        {OVVPNProtocol::velqor, "Orvanta. Velqor.appex"},
    };
    for (const auto& [vpnProtocol, name] : cases) {
        // Clears what the round before left behind, so that a path found later can come only from
        // this round's folder.
        std::filesystem::remove_all(plugIns);
        EXPECT_EQ(OVModels::pluginPath(vpnProtocol), std::nullopt) << name << ": no PlugIns folder";

        std::filesystem::create_directories(plugIns);
        // Near misses do not count: the full stop and the blank are part of the name.
        for (const std::string nearMiss : {"Orvanta.WireGuard.appex", "Orvanta. WireGuard", "Orvanta OpenVPN.appex", "orvanta. velqor.appex"}) {
            std::filesystem::create_directories(plugIns / nearMiss);
        }
        EXPECT_EQ(OVModels::pluginPath(vpnProtocol), std::nullopt) << name;

        std::filesystem::create_directories(plugIns / name);
        // An empty folder of the right name is enough; nothing inside it is needed.
        EXPECT_EQ(OVModels::pluginPath(vpnProtocol), (plugIns / name).string()) << name;
    }
    // Asked anew on every read.
    std::filesystem::remove_all(plugIns / "Orvanta. Velqor.appex");
    // Velqor is last in the table, so its folder was still there from the final round until the
    // removal above.
    EXPECT_EQ(OVModels::pluginPath(OVVPNProtocol::velqor), std::nullopt);
}

TEST(LoggerExtensionsVPNProtocol, DisplayNames)
{
    struct Case {
        OVVPNProtocol vpnProtocol;
        OVVPNTransportLayer transportLayer;
        std::string expected;
    };
    // The layer shows in the name for openVPN alone; ike gives the same text for udp and tcp.
    const std::vector<Case> cases = {
        {OVVPNProtocol::ike, OVVPNTransportLayer::udp, "IKEv2"},
        {OVVPNProtocol::ike, OVVPNTransportLayer::tcp, "IKEv2"},
        {OVVPNProtocol::openVPN, OVVPNTransportLayer::udp, "OpenVPN (UDP)"},
        {OVVPNProtocol::openVPN, OVVPNTransportLayer::tcp, "OpenVPN (TCP)"},
        {OVVPNProtocol::wireGuard, OVVPNTransportLayer::tcp, "WireGuard\xC2\xAE"},
        {OVVPNProtocol::velqor, OVVPNTransportLayer::udp, "Velqor"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OVModels::localizedDescription(c.vpnProtocol, c.transportLayer), c.expected);
    }
    EXPECT_THROW(OVModels::localizedDescription(OVVPNProtocol(9), OVVPNTransportLayer::udp), std::invalid_argument);
    EXPECT_THROW(OVModels::pluginPath(OVVPNProtocol(9)), std::invalid_argument);
}

} // namespace
