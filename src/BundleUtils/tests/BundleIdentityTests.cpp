/*
 * Checks the identifier rules twice over: first as plain string functions fed with tables of
 * cases, then through the process-wide functions that read the installed main bundle. Tests of the
 * second kind create a MainBundle guard before calling those functions and keep it alive until the
 * last check, because its destructor takes the bundle away again.
 */
#include "BundleUtils/BundleIdentity.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

using namespace BundleUtils;
using nlohmann::json;

namespace {

// Installs a main bundle with the given identifier for one test.
class MainBundle {
public:
    // The default path serves tests that do not reach resources(); one that does passes its own
    // path.
    explicit MainBundle(json info, std::filesystem::path path = "/opt/orvanta/component")
    {
        Platform::Bundle::setMain(std::make_shared<Platform::Bundle>(std::move(path), std::move(info)));
    }
    // Clears whatever bundle is main at that moment, so two guards must not overlap.
    ~MainBundle() { Platform::Bundle::setMain(nullptr); }
};

} // namespace

// A single suffix goes per call: "com.x.launchAgent.launchAgent" has 29 characters, loses the last
// 12 and keeps the first ".launchAgent".
TEST(BundleIdentity, MainAppIdentifierDropsOneTrailingComponentSuffix)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"com.orvanta.vuraviziz.macos.direct.Antivirus", "com.orvanta.vuraviziz.macos.direct"},
        {"com.orvanta.vuraviziz.macos.direct.TransparentProxy", "com.orvanta.vuraviziz.macos.direct"},
        {"com.orvanta.vuraviziz.macos.direct.OrvantaFinderExtension", "com.orvanta.vuraviziz.macos.direct"},
        {"com.orvanta.vuraviziz.macos.direct.PacketTunnel-WireGuard", "com.orvanta.vuraviziz.macos.direct"},
        {"com.orvanta.vuraviziz.macos.direct", "com.orvanta.vuraviziz.macos.direct"},
        {"com.orvanta.vuraviziz.macos.direct.helper", "com.orvanta.vuraviziz.macos.direct.helper"},
        // A listed text that is not the trailing suffix stays.
        {"com.x.AntivirusTool", "com.x.AntivirusTool"},
        {"com.x.Antivirus.TransparentProxy", "com.x.Antivirus"},
        {"com.x.launchAgent.launchAgent", "com.x.launchAgent"},
    };
    for (const auto& [component, expected] : cases) {
        EXPECT_EQ(mainAppBundleIdentifier(component), expected) << component;
    }
}

// A flavour counts at the end or between dots, so "com.orvanta.dev.app" is a development build
// while "com.orvanta.developer" gets no suffix.
TEST(BundleIdentity, TargetSuffixFollowsTheBuildFlavour)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"com.orvanta.vuraviziz.macos.dev", "com.orvanta.vpn.dev"},
        {"com.orvanta.dev.app", "com.orvanta.vpn.dev"},
        {"com.orvanta.vuraviziz.macos.direct", "com.orvanta.vpn.direct"},
        {"com.orvanta.direct.app", "com.orvanta.vpn.direct"},
        {"com.orvanta.vuraviziz.macos", "com.orvanta.vpn"},
        {"com.orvanta.developer", "com.orvanta.vpn"},
    };
    for (const auto& [mainApp, expected] : cases) {
        EXPECT_EQ(appendTargetSuffixTo("com.orvanta.vpn", mainApp), expected) << mainApp;
    }
}

TEST(BundleIdentity, ProcessValuesComeFromTheMainBundle)
{
    MainBundle main(json{{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct.Antivirus"}});
    EXPECT_EQ(teamIdentifierPrefix(), "Q4XW8ZT2RB.");
    EXPECT_EQ(mainAppBundleIdentifier(), "com.orvanta.vuraviziz.macos.direct");
    EXPECT_EQ(applicationGroup(), "com.orvanta.vpn.direct");
    EXPECT_EQ(tunnelGroup(), "Q4XW8ZT2RB.com.orvanta.vpn.tunnel.direct");
    // The installed bundle is the Antivirus component; its own identifier still carries the suffix
    // that the main application's lacks.
    EXPECT_FALSE(isMainApp(*Platform::Bundle::main()));
    EXPECT_TRUE(isMainApp(Platform::Bundle("/x", json{{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct"}})));
    // Null info holds no identifier, which must give false, not an exception.
    EXPECT_FALSE(isMainApp(Platform::Bundle("/x", json())));
    EXPECT_EQ(mainApp(), Platform::Bundle::main());
}

TEST(BundleIdentity, MissingIdentifierAndResourceFolderAreReported)
{
    {
        // The inner block ends this guard before the next bundle is installed; otherwise its
        // destructor could clear the wrong one.
        MainBundle main(json{{"CFBundleName", "NoIdentifier"}});
        EXPECT_THROW(mainAppBundleIdentifier(), std::logic_error);
    }
    MainBundle main(json{{"CFBundleIdentifier", "com.orvanta.app"}}, "/nonexistent/orvanta");
    EXPECT_THROW(resources(), std::logic_error);
}
