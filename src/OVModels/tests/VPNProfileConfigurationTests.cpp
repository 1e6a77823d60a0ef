// Tunnel profile configurations: creation values, shared settings objects and secrets kept out
// of every printable form.

#include "OVModels/VPN/VPNConfiguration.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace OVModels;

// Used for passwords and private keys alike, so one search finds a leak of either. It holds just
// letters, digits and hyphens, which a printer has no reason to escape, so the search can match it
// as it stands.
const std::string profileSentinel = "S3ntinel-Secr3t-Value";

IkeConfig ike() { return IkeConfig("user", SecretText(profileSentinel), std::nullopt, "ike.example.com", OVClusterType::generic); }
OpenVPNConfig openVPN()
{
    return OpenVPNConfig("user", SecretText(profileSentinel), "ovpn.example.com", std::nullopt, TransportProtocol::tcp, 7443, true,
                         "bundle.openvpn", 1400);
}
WGConfig wireGuard()
{
    // Three arguments carry secrets here, the password among them, so a leak of one shows even if
    // the others are redacted.
    return WGConfig("wg", "wg.example.com", OVClusterType::static_, 51820, "serverKey=", "peerKey=", "user",
                    SecretText(profileSentinel), SecretText(profileSentinel), "bundle.wg");
}
VelqorConfig velqor()
{
    return VelqorConfig("user", SecretText(profileSentinel), "vq.example.com", std::nullopt, std::nullopt, 2433, "bundle.vq");
}

TEST(VPNProfileConfigurationTests, CreationValues)
{
    const auto first = ike();
    EXPECT_EQ(first.name, std::nullopt);
    EXPECT_FALSE(first.passwordPersistentRef.has_value());
    EXPECT_FALSE(first.isCustomConfig);
    EXPECT_EQ(first.vpnSettings->vpnServerId, std::nullopt);
    EXPECT_FALSE(first.vpnSettings->isVeldanaEnabled);
    EXPECT_FALSE(first.vpnSettings->isOnDemandEnabled());
    // The fatal form ends the test on a wrong size, because front() on an empty vector is
    // undefined.
    ASSERT_EQ(first.vpnSettings->onDemandRules.size(), 1u);
    EXPECT_EQ(first.vpnSettings->onDemandRules.front(), Platform::NetworkExtension::NEOnDemandRule::connect());

    const auto wg = wireGuard();
    // Compared with the running process's own user id, so the test holds under whichever account
    // runs it.
    EXPECT_EQ(wg.uid(), static_cast<std::uint32_t>(::getuid()));
    EXPECT_EQ(wg.remoteIdentifier, std::nullopt);
    EXPECT_EQ(wg.privateKey.reveal(), profileSentinel);

    const auto vq = velqor();
    EXPECT_EQ(vq.serverIPAddress, std::nullopt);
    EXPECT_EQ(vq.remoteIdentifier, std::nullopt);
    EXPECT_EQ(VelqorConfig("u", SecretText(std::string("p")), "a", "192.0.2.9", std::nullopt, 1, "b").serverIPAddress,
              "192.0.2.9");
    const auto ovpn = openVPN();
    EXPECT_EQ(ovpn.mtu, 1400);
    EXPECT_EQ(ovpn.remoteIdentifier, std::nullopt);
    EXPECT_EQ(ovpn.port, 7443);
}

TEST(VPNProfileConfigurationTests, SettingsObjectsAreSharedByCopiesOnly)
{
    const auto a = ike();
    const auto b = ike();
    // Both records come from the same arguments, so what differs is the settings object itself and
    // not its contents.
    EXPECT_NE(a.vpnSettings, b.vpnSettings);
    auto copy = a;
    EXPECT_EQ(copy.vpnSettings, a.vpnSettings);
    // Written through the copy and read through a: the const on a protects its handle, not the
    // settings object behind it.
    copy.vpnSettings->isVeldanaEnabled = true;
    EXPECT_TRUE(a.vpnSettings->isVeldanaEnabled);
    EXPECT_EQ(copy.password.reveal(), profileSentinel);
}

TEST(VPNProfileConfigurationTests, SharedPropertiesWriteTheRecordsOwnFields)
{
    auto i = ike();
    auto o = openVPN();
    auto w = wireGuard();
    auto v = velqor();
    // The setters go through base pointers, while the checks after the loop read the concrete
    // records' fields. A setter that wrote to separate base storage would pass the getters and
    // fail there.
    const std::vector<VPNConfiguration*> all = {&i, &o, &w, &v};
    for (auto* configuration : all) {
        configuration->setName("renamed");
        configuration->setServerAddress("new.example.com");
        configuration->setServerType(OVClusterType::region);
        configuration->setUsername("other");
        configuration->setPassword(SecretText(std::string("changed")));
        configuration->setIsCustomConfig(true);
        EXPECT_EQ(configuration->getName(), "renamed");
        EXPECT_EQ(configuration->getPassword().reveal(), "changed");
    }
    EXPECT_EQ(i.name, "renamed");
    EXPECT_EQ(o.serverAddress, "new.example.com");
    EXPECT_EQ(w.serverType, OVClusterType::region);
    EXPECT_EQ(v.username, "other");
    EXPECT_TRUE(i.isCustomConfig && o.isCustomConfig && w.isCustomConfig && v.isCustomConfig);
    EXPECT_EQ(w.password.reveal(), "changed");
}

TEST(VPNProfileConfigurationTests, SecretsNeverPrint)
{
    // GoogleTest prints an optional by printing the value inside it, so redaction has to hold for
    // a wrapped secret too.
    std::optional<SecretText> ref = SecretText(profileSentinel);
    for (const auto& printed :
         {testing::PrintToString(ike()), testing::PrintToString(openVPN()), testing::PrintToString(wireGuard()),
          testing::PrintToString(velqor()), testing::PrintToString(SecretText(profileSentinel)), testing::PrintToString(ref)}) {
        EXPECT_EQ(printed.find(profileSentinel), std::string::npos) << printed;
        // Absence of the sentinel is not enough: empty output, or the byte dump GoogleTest uses
        // for types it cannot print, would pass the first check as well.
        EXPECT_NE(printed.find("<redacted>"), std::string::npos) << printed;
    }
}

TEST(SecretTextTests, MovesAndAssignmentsLeaveNoCopyBehind)
{
    std::string source = profileSentinel;
    SecretText secret(std::move(source));
    // The standard leaves a moved-from string valid but unspecified, so an empty source is
    // SecretText's own promise and not something the move guarantees.
    EXPECT_TRUE(source.empty());
    EXPECT_EQ(secret.reveal(), profileSentinel);
    SecretText moved(std::move(secret));
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(moved.reveal(), profileSentinel);
    SecretText assigned;
    assigned = moved;
    EXPECT_EQ(assigned.reveal(), profileSentinel);
    // A shorter value replaces a longer one, so leftover characters of the old secret would show
    // in the comparison.
    assigned = SecretText(std::string("short"));
    EXPECT_EQ(assigned.reveal(), "short");
}

} // namespace
