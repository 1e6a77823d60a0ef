// The system extensions' identifiers and their permission screens on each operating-system
// version, against the shipped English tables.

#include "OVModels/Features/SystemExtensions.hpp"
#include "OVModels/tests/ServerLocationsTestSupport.hpp"

#include "Localizations/L10n.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace OVModels;

// Gives the tests the shipped tables and `environment`, neither of which is declared here. The
// tests change the operating-system version through that same `environment`.
class SystemExtensionsTest : public ShippedTablesTest {
protected:
    // The shipped text of a key; a missing entry fails the test (it would read as its key).
    static std::string shipped(const std::string& table, const std::string& key)
    {
        auto text = L10n::tr(table, key);
        // Without this check a missing entry could pass unnoticed: the code under test and this
        // lookup might both come back with the bare key and compare equal. The failure is not
        // fatal, so the caller's own comparison still runs.
        EXPECT_NE(text, key) << table << " " << key;
        EXPECT_FALSE(text.empty()) << table << " " << key;
        return text;
    }
};

TEST_F(SystemExtensionsTest, FourDistinctIdentifiersUnderTheApplications)
{
    const std::string app = "com.orvanta.vuraviziz.macos.direct";
    // The order matters: row i is compared with `allSysExTypes[i]`, so a reordered enumeration
    // list fails even when its members are unchanged.
    const std::vector<std::pair<SysExType, std::string>> rows = {
        {SysExType::wireGuard, app + ".PacketTunnel-WireGuard"},
        {SysExType::antivirus, app + ".Antivirus"},
        {SysExType::transparentProxy, app + ".TransparentProxy"},
        {SysExType::dnsProxy, app + ".PacketTunnel-DNSProxy"},
    };
    // Fatal on purpose, because the loop indexes `allSysExTypes` by the row number and must not
    // run when the lengths differ.
    ASSERT_EQ(allSysExTypes.size(), rows.size());
    std::set<std::string> seen;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& [type, identifier] = rows[i];
        EXPECT_EQ(allSysExTypes[i], type);
        EXPECT_EQ(bundleIdentifier(type), identifier);
        EXPECT_EQ(rawValue(type), identifier);
        EXPECT_EQ(sysExTypeFromRawValue(identifier), type);
        // `insert(...).second` is false for a text already in the set, so two types sharing one
        // identifier fail here.
        EXPECT_TRUE(seen.insert(bundleIdentifier(type)).second);
    }
    // The lookup must match the whole identifier exactly: a change of case, a trailing dot or the
    // bare application prefix gives no type.
    for (const auto& other : {app + ".antivirus", app + ".Antivirus.", app + ".ANTIVIRUS", app, std::string()}) {
        EXPECT_EQ(sysExTypeFromRawValue(other), std::nullopt) << other;
    }
}

TEST_F(SystemExtensionsTest, PermissionScreensOnEachVersion)
{
    // What one permission type should show. `table` serves the title and the descriptions only,
    // while `learnButton` carries its own table and key, and nullopt there means no learn button
    // is expected.
    struct Screen {
        SysExPermissionType type;
        SysExType extension;
        std::string table;
        std::string titleKey;
        // 15 or later, 13 to before 15, earlier.
        std::array<std::string, 3> descriptionKeys;
        std::string sequoiaVideo;
        std::optional<std::pair<std::string, std::string>> learnButton;
    };
    // Listed in the order of `allSysExPermissionTypes`. The permission and extension enumerations
    // don't pair up by name throughout: `trelvane` expects `transparentProxy` and
    // `webContentBlocker` expects `dnsProxy`.
    const std::vector<Screen> screens = {
        {SysExPermissionType::wireGuard, SysExType::wireGuard, "Connection", "wireguard_setup_permission_title",
         {"wireguard_sequoia_setup_permission_description", "wireguard_ventura_setup_permission_description",
          "wireguard_setup_permission_description"},
         "sequoiaWireguardSysExSetupVideo",
         std::pair<std::string, std::string>{"Connection", "wireguard_setup_learn_about_wireguard_button"}},
        {SysExPermissionType::trelvane, SysExType::transparentProxy, "Trelvane", "trelvane_setup_permission_title",
         {"trelvane_sequoia_setup_permission_description", "trelvane_ventura_setup_permission_description",
          "trelvane_setup_permission_description"},
         "sequoiaTrelvaneSysExSetupVideo", std::nullopt},
        {SysExPermissionType::antivirus, SysExType::antivirus, "Antivirus", "sysex_permission_title",
         {"sysex_sequoia_permission_description", "sysex_ventura_permission_description", "sysex_permission_description"},
         "sequoiaAntivirusSysExSetupVideo",
         std::pair<std::string, std::string>{"Antivirus", "av_permissions_screens_learn_button_title"}},
        {SysExPermissionType::webContentBlocker, SysExType::dnsProxy, "WebContentBlocker", "wcb_setup_permission_title",
         {"wcb_sequoia_setup_permission_description", "wcb_ventura_setup_permission_description",
          "wcb_setup_permission_description"},
         "sequoiaWebContentBlockerSysExSetupVideo", std::nullopt},
    };
    // `column` is the index into each three-element array of this test: 0 for 15 or later, 1 for
    // 13 to before 15, 2 for earlier.
    struct Version {
        Platform::OperatingSystemVersion version;
        std::size_t column;
    };
    // Chosen around the edges: 15.0.0 and 13.0.0 are the first versions of their columns, and
    // 12.99.99 stays in column 2 however high its minor and patch numbers are.
    const std::vector<Version> versions = {
        {{26, 0, 0}, 0}, {{15, 0, 0}, 0}, {{14, 7, 2}, 1}, {{14, 0, 0}, 1}, {{13, 0, 0}, 1},
        {{12, 99, 99}, 2}, {{12, 0, 0}, 2}, {{10, 15, 7}, 2},
    };
    // The approve button's text depends on the version alone, so all four screens share these
    // keys, and they are looked up in the "Antivirus" table.
    const std::array<std::string, 3> buttonKeys{"sysex_sequoia_button", "sysex_ventura_button", "sysex_button"};
    // Slot 0 is never read, since column 0 takes the screen's own `sequoiaVideo`. It only keeps
    // the indices in line with `column`.
    const std::array<std::string, 3> sharedVideos{"", "venturaSysExSetupVideo", "sysExSetupVideo"};

    ASSERT_EQ(allSysExPermissionTypes.size(), screens.size());
    for (std::size_t i = 0; i < screens.size(); ++i) {
        EXPECT_EQ(allSysExPermissionTypes[i], screens[i].type);
    }
    for (const auto& [version, column] : versions) {
        // The functions under test take no version argument, so it has to be set before the
        // screens are queried.
        environment->setOperatingSystemVersion(version);
        const auto label = std::to_string(version.majorVersion) + "." + std::to_string(version.minorVersion);
        for (const auto& screen : screens) {
            EXPECT_EQ(sysExType(screen.type), screen.extension);
            EXPECT_EQ(title(screen.type), shipped(screen.table, screen.titleKey)) << label;
            EXPECT_EQ(description(screen.type), shipped(screen.table, screen.descriptionKeys[column]))
                << screen.descriptionKeys[column] << " on " << label;
            EXPECT_EQ(approveButtonTitle(screen.type), shipped("Antivirus", buttonKeys[column])) << label;
            EXPECT_EQ(video(screen.type), column == 0 ? screen.sequoiaVideo : sharedVideos[column]) << label;
            if (screen.learnButton) {
                EXPECT_EQ(learnButtonTitle(screen.type), shipped(screen.learnButton->first, screen.learnButton->second));
            } else {
                EXPECT_EQ(learnButtonTitle(screen.type), std::nullopt);
            }
        }
    }
    // The three versions' descriptions differ, so the column chosen is visible in the text.
    for (const auto& screen : screens) {
        std::set<std::string> texts;
        for (const auto& key : screen.descriptionKeys) {
            texts.insert(shipped(screen.table, key));
        }
        // Two equal texts would collapse in the set and give 2.
        EXPECT_EQ(texts.size(), 3U) << screen.titleKey;
    }
}

} // namespace
