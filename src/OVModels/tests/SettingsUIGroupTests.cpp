/*
 * Checks the ui and updates groups of OVSettings against real user-defaults suites, comparing what
 * the typed accessors return with the raw value stored under a literally spelled key. The tests
 * mostly follow one path: read defaults from an empty suite, confirm that the reads stored
 * nothing, then write and inspect the stored form. That order matters, because one earlier write
 * would make the emptiness checks meaningless. The ui tests give the same suite to both OVSettings
 * parameters, while the updates tests give two different ones to tell which keys live where. The
 * cleaning test also touches the process-wide standard suite, which outlives the test.
 */
#include "OVModels/Settings/OVSettings.hpp"
#include "OVModels/Settings/OVSettingsUI.hpp"
#include "OVModels/Settings/OVSettingsUpdates.hpp"
#include "OVModels/tests/BundleInfoTestSupport.hpp"
#include "OVModels/tests/SettingsTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace settings_ui_group_tests {

using OVModels::OVSettings;
using Platform::Date;
using Platform::PropertyListValue;

class SettingsUIGroupTest : public SettingsTestSupport::SettingsFixture {
protected:
    // Builds a new value per call. The tests keep only its ui member, copied out of the temporary,
    // so that group has to stay usable after the OVSettings it came from is gone.
    OVSettings settings() const { return OVSettings(suite, suite); }
};

// The keys the catalogue does not declare: name, default on a fresh suite, stored form.
TEST_F(SettingsUIGroupTest, UndeclaredKeysReadDefaultsAndKeepTheirForms)
{
    const auto ui = settings().ui;
    // The two closures capture ui by reference, so rows must not outlive the test body that
    // declares it.
    struct Row {
        std::string key;
        // True while the getter returns its default. It is called before the write, expecting
        // true, and after it, expecting false, so a row has to write something other than the
        // default, such as 3 where the default is 0.
        std::function<bool()> readsDefault;
        std::function<void()> write;
        PropertyListValue stored;
    };
    // The same Date is written and expected in storage, so the row shows that a date is kept as a
    // date value and not as a number or text.
    const Date when = Date::fromUnixSeconds(1'700'000'000);
    const std::vector<Row> rows{
        {"ui_externalScanEnabled", [&] { return !ui.externalScanEnabled(); }, [&] { ui.setExternalScanEnabled(true); }, PropertyListValue(true)},
        {"ui_realTimePauseEndTime", [&] { return !ui.realTimePauseEndTime(); }, [&] { ui.setRealTimePauseEndTime(when); }, PropertyListValue(when)},
        {"ui_suggestToScanExternalDrive", [&] { return ui.suggestToScanExternalDrive(); }, [&] { ui.setSuggestToScanExternalDrive(false); }, PropertyListValue(false)},
        {"ui_lastMountedVolumeUrl", [&] { return ui.lastMountedVolumeUrl().empty(); }, [&] { ui.setLastMountedVolumeUrl("/media/x"); }, PropertyListValue("/media/x")},
        {"ui_missedFullScheduleScanDelayNotificationCloseCount", [&] { return ui.missedFullScheduleScanDelayNotificationCloseCount() == 0; },
         [&] { ui.setMissedFullScheduleScanDelayNotificationCloseCount(3); }, PropertyListValue(std::int64_t{3})},
        {"ui_fullScheduleScanDelayNotificationCloseCount", [&] { return ui.fullScheduleScanDelayNotificationCloseCount() == 0; },
         [&] { ui.setFullScheduleScanDelayNotificationCloseCount(4); }, PropertyListValue(std::int64_t{4})},
        {"ui_showMissedFullScheduleScanDelayNotification", [&] { return ui.showMissedFullScheduleScanDelayNotification(); },
         [&] { ui.setShowMissedFullScheduleScanDelayNotification(false); }, PropertyListValue(false)},
        {"ui_showFullScheduleScanDelayNotification", [&] { return ui.showFullScheduleScanDelayNotification(); },
         [&] { ui.setShowFullScheduleScanDelayNotification(false); }, PropertyListValue(false)},
        {"ui_showRealTimePauseDelayNotification", [&] { return ui.showRealTimePauseDelayNotification(); },
         [&] { ui.setShowRealTimePauseDelayNotification(false); }, PropertyListValue(false)},
        {"ui_realtimePauseDelayNotificationCloseCount", [&] { return ui.realtimePauseDelayNotificationCloseCount() == 0; },
         [&] { ui.changeRealtimePauseDelayNotificationCloseCount([](auto& count) { ++count; }); }, PropertyListValue(std::int64_t{1})},
        {"ui_showSecurityRecommendationNotification", [&] { return ui.showSecurityRecommendationNotification(); },
         [&] { ui.setShowSecurityRecommendationNotification(false); }, PropertyListValue(false)},
        {"ui_showUnsecureNetworksDetectedNotification", [&] { return ui.showUnsecureNetworksDetectedNotification(); },
         [&] { ui.setShowUnsecureNetworksDetectedNotification(false); }, PropertyListValue(false)},
        {"ui_showTrustedNetworkJoinedNotification", [&] { return ui.showTrustedNetworkJoinedNotification(); },
         [&] { ui.setShowTrustedNetworkJoinedNotification(false); }, PropertyListValue(false)},
        {"ui_showVpnAutoConnectedNotification", [&] { return ui.showVpnAutoConnectedNotification(); },
         [&] { ui.setShowVpnAutoConnectedNotification(false); }, PropertyListValue(false)},
        {"ui_isContactPermissionGiven", [&] { return !ui.isContactPermissionGiven(); }, [&] { ui.setIsContactPermissionGiven(true); }, PropertyListValue(true)},
    };
    // All defaults are read in a loop of their own, before the first write, so that the emptiness
    // check after it covers the getters of the whole table.
    for (const auto& row : rows) {
        EXPECT_TRUE(row.readsDefault()) << row.key;
    }
    // A getter that saved its default on first read would leave a key behind and fail here.
    EXPECT_TRUE(suite->dictionaryRepresentation().empty());
    // The stored value is compared as a typed property-list value, so an integer saved in another
    // form would not pass unnoticed. The realtime pause count is the one row written by a change
    // callback: it starts from the absent key's 0, increments it and must store 1.
    for (const auto& row : rows) {
        row.write();
        EXPECT_EQ(suite->object(row.key), row.stored) << row.key;
        EXPECT_FALSE(row.readsDefault()) << row.key;
    }
    // One stored key per row: a setter that also wrote a second key, or two rows sharing a key,
    // would change this total.
    EXPECT_EQ(suite->dictionaryRepresentation().size(), rows.size());
}

TEST_F(SettingsUIGroupTest, KeyNameExceptionsAndFreshReads)
{
    const auto ui = settings().ui;
    // These reads run before the first write, so the emptiness check that ends the block still
    // proves that none of them stores its default.
    EXPECT_TRUE(ui.isSideBarVisible());
    EXPECT_TRUE(ui.isFullNavigationVisible());
    EXPECT_EQ(ui.lastQuickScanTime(), 55);
    EXPECT_EQ(ui.lastFullScanTime(), 4800);
    EXPECT_EQ(ui.debug_antivirusCpuMonitorPercentage(), 340);
    EXPECT_EQ(ui.settingsTab(), OVModels::SettingsTab::general);
    EXPECT_EQ(ui.lastSentNotificationDate(), Date::distantPast());
    EXPECT_EQ(ui.lastTimeAppRatingWasCalled(), Date::fromUnixSeconds(0));
    EXPECT_EQ(ui.currentLanguage(), "en_us");
    EXPECT_TRUE(suite->dictionaryRepresentation().empty());

    // The three setters whose key does not follow from the accessor name: the dock icon key lacks
    // the "Is", the first-scan key has no ui_ prefix, and the delay key drops "Minutes" and ends
    // in "InOption". Renaming an accessor must not rename its key, or values already stored would
    // no longer be found.
    ui.setIsDockIconVisible(true);
    ui.setIsFirstScanStartedFromAntivirusSection(true);
    ui.setDebug_antivirusDelayInMinutesOption(15);
    EXPECT_EQ(suite->boolean("ui_dockIconVisible"), true);
    EXPECT_EQ(suite->boolean("isFirstScanStartedFromAntivirusSection"), true);
    EXPECT_EQ(suite->integer("ui_debug_antivirusDelayInOption"), 15);
    // Exactly the three keys above: nothing was stored under a name derived from the accessor as
    // well.
    EXPECT_EQ(suite->dictionaryRepresentation().size(), 3u);
    // Writing nullopt removes the key instead of storing some marker for "no value".
    ui.setDebug_antivirusDelayInMinutesOption(std::nullopt);
    EXPECT_FALSE(suite->object("ui_debug_antivirusDelayInOption"));

    // Written behind the group's back, straight into the suite. The getter must see it at once, so
    // ui may not cache what it read earlier.
    suite->set("ui_settingsTab", std::int64_t{4});
    EXPECT_EQ(ui.settingsTab(), OVModels::SettingsTab::updates);
    // 7 matches no tab, so the read falls back to general. The preceding 4 had read as updates,
    // which shows that the fallback comes from the unknown number and not from a stale value.
    suite->set("ui_settingsTab", std::int64_t{7});
    EXPECT_EQ(ui.settingsTab(), OVModels::SettingsTab::general);
    ui.setSettingsTab(OVModels::SettingsTab::advanced);
    EXPECT_EQ(suite->integer("ui_settingsTab"), 5);

    // Served through the protocol by the property of the same name.
    const OVModels::OVSettingsUIProtocol& protocol = ui;
    // The setter is called through a const reference to the base type, and the change must show
    // both in the concrete getter and under the ui_ key.
    protocol.setIsAppleEmailHidden(true);
    EXPECT_TRUE(ui.isAppleEmailHidden());
    EXPECT_EQ(suite->boolean("ui_isAppleEmailHidden"), true);
}

TEST_F(SettingsUIGroupTest, OnboardingScreenIndexSelectsItsKey)
{
    const auto ui = settings().ui;
    // Indexes 0 to 4 select screens 1 to 5, so the key number is the index plus one. An index
    // outside that range, here 5, -1 and 9, selects screen 1 instead of being rejected.
    const std::vector<std::pair<std::int64_t, std::string>> rows{
        {0, "ui_isOnboardingScreen1ShownForFirstTime"}, {1, "ui_isOnboardingScreen2ShownForFirstTime"},
        {2, "ui_isOnboardingScreen3ShownForFirstTime"}, {3, "ui_isOnboardingScreen4ShownForFirstTime"},
        {4, "ui_isOnboardingScreen5ShownForFirstTime"}, {5, "ui_isOnboardingScreen1ShownForFirstTime"},
        {-1, "ui_isOnboardingScreen1ShownForFirstTime"}, {9, "ui_isOnboardingScreen1ShownForFirstTime"},
    };
    for (const auto& [index, key] : rows) {
        suite->remove(key);
        ui.setOnboardingScreenShown(index, true);
        EXPECT_EQ(suite->boolean(key), true) << index;
        EXPECT_TRUE(ui.isOnboardingScreenShown(index)) << index;
        // A size of 1 shows that the write touched the selected key and no other screen's key.
        EXPECT_EQ(suite->dictionaryRepresentation().size(), 1u) << index;
        // Needed between rows too: four of the eight rows share the screen 1 key, and a leftover
        // from another screen would break the size check of the next row.
        suite->remove(key);
        EXPECT_FALSE(ui.isOnboardingScreenShown(index)) << index;
    }
    // Ties the index lookup to the named accessors: index 9 has to be visible through the screen 1
    // getter and leave screen 2 unset.
    ui.setOnboardingScreenShown(9, true);
    EXPECT_TRUE(ui.isOnboardingScreen1ShownForFirstTime());
    EXPECT_FALSE(ui.isOnboardingScreen2ShownForFirstTime());
}

// cleanFavouriteClustersIDs cleans the suite of the value it is called on, never another's.
class CleanFavouriteClustersIDsTest : public SettingsTestSupport::SettingsFixture {};

TEST_F(CleanFavouriteClustersIDsTest, CleansItsOwnSuiteAndTheProcessStandardSuiteOnly)
{
    const auto other = Platform::UserDefaults::suite("another-group");
    const auto process = OVSettings::processStandardUserDefaults();
    // The pointer is dereferenced in the seeding loop, so the test stops here if there is no
    // process suite.
    ASSERT_TRUE(process);
    const std::string ids = SettingsTestSupport::idA.uuidString() + "," + SettingsTestSupport::idB.uuidString();
    // All three suites start with identical contents, so any difference after the clean comes from
    // the clean alone.
    for (const auto& s : {suite, other, process}) {
        s->set("ui_favouriteClustersIDs", PropertyListValue(ids));
        s->set("ui_favouriteClusters", PropertyListValue(SettingsTestSupport::bytes("[]")));
    }
    const OVSettings mine(suite, suite);
    // The comma-separated text is parsed back into UUIDs in stored order, idA before idB.
    EXPECT_EQ(mine.ui.favouriteClustersIDs(), (std::vector<Support::UUID>{SettingsTestSupport::idA, SettingsTestSupport::idB}));

    // The clean reaches two suites: the one this value was built on and the process-wide standard
    // one, although the latter was never passed to the constructor.
    mine.ui.cleanFavouriteClustersIDs();
    EXPECT_FALSE(suite->object("ui_favouriteClustersIDs"));
    EXPECT_FALSE(process->object("ui_favouriteClustersIDs"));
    EXPECT_TRUE(mine.ui.favouriteClustersIDs().empty());
    // Another value's suite and the favourites list stay.
    EXPECT_EQ(other->string("ui_favouriteClustersIDs"), ids);
    EXPECT_TRUE(suite->object("ui_favouriteClusters"));
    // The process suite is shared beyond this fixture, so the key left there by the seeding is
    // removed by hand. Its IDs key is already gone through the clean.
    process->remove("ui_favouriteClusters");
}

class SettingsUpdatesGroupTest : public SettingsTestSupport::SettingsFixture {
protected:
    // A second suite for the second OVSettings parameter. With separate suites a value stored in
    // the wrong one becomes visible: the updates_ key belongs to the first, the SU keys to this
    // one.
    std::shared_ptr<Platform::UserDefaults> standard = Platform::UserDefaults::suite("updates-standard");
};

TEST_F(SettingsUpdatesGroupTest, FreshSuitesAndStoredFormsTable)
{
    using Channel = OVModels::OVSettingsUpdates::ReleaseChannel;
    using Interval = OVModels::OVSettingsUpdates::UpdateInterval;
    const OVSettings settings(suite, standard);
    // A reference into settings, which therefore has to stay alive for the whole test.
    const auto& updates = settings.updates;
    EXPECT_EQ(updates.releaseChannel(), Channel::stable);
    EXPECT_FALSE(updates.isReleaseChannelSet());
    EXPECT_TRUE(updates.automaticallyChecksForUpdates());
    EXPECT_TRUE(updates.automaticallyDownloadsUpdates());
    EXPECT_EQ(updates.updateCheckInterval(), Interval::weekly);
    EXPECT_FALSE(updates.lastUpdateCheckDate());
    EXPECT_FALSE(updates.lastSavedGradualReleasePercents());
    EXPECT_EQ(updates.userGradualReleaseChance(), 0);
    EXPECT_EQ(updates.lastTimeUserGotUpdateWindow(), Date::distantPast());
    EXPECT_TRUE(suite->dictionaryRepresentation().empty());
    EXPECT_TRUE(standard->dictionaryRepresentation().empty());

    // Columns: stored value, channel read, whether a channel counts as set. Stable is both a real
    // value and the fallback, so only the third column tells a stored 1 from an unknown 3. The
    // text "2" is not converted to a number and counts as not set.
    const std::vector<std::tuple<PropertyListValue, Channel, bool>> channels{
        {PropertyListValue(std::int64_t{1}), Channel::stable, true},
        {PropertyListValue(std::int64_t{2}), Channel::publicBeta, true},
        {PropertyListValue(std::int64_t{3}), Channel::stable, false},
        {PropertyListValue("2"), Channel::stable, false},
    };
    for (const auto& [stored, channel, set] : channels) {
        suite->set("updates_releaseChannel", stored);
        EXPECT_EQ(updates.releaseChannel(), channel);
        EXPECT_EQ(updates.isReleaseChannelSet(), set);
    }
    updates.setReleaseChannel(Channel::publicBeta);
    EXPECT_EQ(suite->integer("updates_releaseChannel"), 2);
    EXPECT_EQ(OVModels::OVSettingsUpdates::feedURLPath(Channel::publicBeta), "macOS/beta/appcast/appcast.xml");
    EXPECT_EQ(OVModels::OVSettingsUpdates::feedURLPath(Channel::stable), "macOS/stable/appcast.xml");

    // 86400 seconds, one day, reads as daily whether stored as a floating-point number or an
    // integer. Values that match no interval, such as 3600 or 604800.5, read as weekly, not as the
    // nearest interval.
    const std::vector<std::pair<PropertyListValue, Interval>> intervals{
        {PropertyListValue(86400.0), Interval::daily},   {PropertyListValue(std::int64_t{86400}), Interval::daily},
        {PropertyListValue(3600.0), Interval::weekly},   {PropertyListValue(604800.5), Interval::weekly},
    };
    for (const auto& [stored, interval] : intervals) {
        standard->set("SUScheduledCheckInterval", stored);
        EXPECT_EQ(updates.updateCheckInterval(), interval);
        // Falling back to weekly must not overwrite the unrecognised number that is stored.
        EXPECT_EQ(standard->object("SUScheduledCheckInterval"), stored);
    }
    EXPECT_LT(Interval::daily, Interval::weekly);

    // The snapshot is taken after the channel writes, so the comparison below isolates the effect
    // of the download setter, which should reach the standard suite only.
    const auto groupBefore = suite->dictionaryRepresentation();
    updates.setAutomaticallyDownloadsUpdates(false);
    EXPECT_EQ(standard->boolean("SUAutomaticallyUpdate"), false);
    EXPECT_EQ(suite->dictionaryRepresentation(), groupBefore);

    standard->set("SUEnableAutomaticChecks", false);
    // The channel was last set to publicBeta, so reading stable afterwards proves that the group
    // suite was cleared. The update key in the standard suite has to survive.
    settings.fullClean();
    EXPECT_EQ(standard->boolean("SUEnableAutomaticChecks"), false);
    EXPECT_EQ(updates.releaseChannel(), Channel::stable);
}

TEST_F(SettingsUpdatesGroupTest, GradualReleaseVersionDefaultsToTheApplicationsVersion)
{
    BundleInfoTestSupport::MainBundleScope scope;
    // A three-part version is used as it stands, while the two-part "4.27" does not become 4.27.0
    // but falls back to 0.0.0.
    const std::vector<std::pair<std::string, std::string>> rows{{"4.27.0", "4.27.0"}, {"4.27", "0.0.0"}};
    for (const auto& [text, expected] : rows) {
        scope.install("App-" + text, {{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct"},
                                      {"CFBundleShortVersionString", text}});
        // Created after the bundle of this row is installed, so the default is worked out from
        // that bundle's version text.
        const OVSettings settings(suite, standard);
        const auto version = settings.updates.lastSavedGradualReleaseVersion();
        EXPECT_EQ(version.debugDescription(), expected) << text;
        // The version taken from the bundle is only a default: storing it would pin the old
        // version after an application update.
        EXPECT_FALSE(suite->object("lastSavedGradualReleaseVersion"));
    }
    const OVSettings settings(suite, standard);
    // Writes a version built from four numbers, which is stored as data. The read must give back
    // an identical value and no longer the bundle's version, which is still installed at this
    // point.
    settings.updates.setLastSavedGradualReleaseVersion(OVModels::OVSemanticVersion(5, 1, 0, 7));
    EXPECT_TRUE(suite->data("lastSavedGradualReleaseVersion"));
    EXPECT_TRUE(identical(settings.updates.lastSavedGradualReleaseVersion(), OVModels::OVSemanticVersion(5, 1, 0, 7)));
}

} // namespace settings_ui_group_tests
