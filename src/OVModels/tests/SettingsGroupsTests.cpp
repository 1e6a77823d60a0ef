/*
 * Checks how OVSettings reads and writes its keys: what a getter gives when nothing is stored, the
 * exact form a setter leaves in the suite, and which stored paths are refused. The default tests
 * hand a table of DefaultRow to expectDefaults, which runs it against an empty suite and compares
 * the key names with a given list. The other tests mostly write through OVSettings and inspect the
 * raw suite, or plant raw values and read them back through the getters. Both views share the
 * fixture's suite, so the order of steps within a test matters.
 */
#include "OVModels/Constants/Constants.hpp"
#include "OVModels/Settings/DeclaredKeys.hpp"
#include "OVModels/Settings/OVSettings.hpp"
#include "OVModels/Settings/SettingsCleanUpLists.hpp"
#include "OVModels/tests/SettingsTestSupport.hpp"

#include "Platform/Bundle/Bundle.hpp"
#include "Platform/FileSystem/FileSystemLayout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

using OVModels::OVSettings;
using Platform::Date;
using Platform::PropertyListValue;

namespace {

// Pairs a key name with a check that returns true when the getter for that key yields its default.
// The name is used for the comparison with the declared keys and as the failure message, so it has
// to be the stored key and not the getter's name.
struct DefaultRow {
    std::string key;
    std::function<bool(const OVSettings&)> readsDefault;
};

// Adds the table check and a settings factory to the fixture. Tests that need folders on disk
// derive from it again further down.
class SettingsGroupsTest : public SettingsTestSupport::SettingsFixture {
protected:
    // Every row must read its default on the fresh suite, no read may write, and the rows cover
    // exactly the declared keys.
    void expectDefaults(const std::vector<DefaultRow>& rows, const std::vector<std::string>& declared)
    {
        // The same suite fills both constructor arguments, so a value stored through either one
        // would show up in the emptiness check at the end.
        const OVSettings settings(suite, suite);
        std::vector<std::string> names;
        for (const auto& row : rows) {
            EXPECT_TRUE(row.readsDefault(settings)) << row.key;
            names.push_back(row.key);
        }
        // The parameter is const, so a copy is sorted. Sorting both sides makes row order
        // irrelevant but keeps duplicates: a key with two rows and one declaration gives lists of
        // different length and fails.
        auto expected = declared;
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
        // A getter that saved its default on first read would fail here. For the same reason a
        // test must call this before it writes anything to the suite.
        EXPECT_TRUE(suite->dictionaryRepresentation().empty());
    }
    // Builds a new object on each call. Values live in the suite, so two objects made this way see
    // each other's writes.
    OVSettings settings() const { return OVSettings(suite, suite); }
};

TEST_F(SettingsGroupsTest, EveryAPIKeyReadsItsDefaultOnAFreshSuite)
{
    using OVModels::WebContentBlockerState;
    // Generic so that one lambda serves optionals of different types. The rows capture it by
    // reference, which holds because they are run before this function returns.
    const auto none = [](auto value) { return !value.has_value(); };
    std::vector<DefaultRow> rows{
        {"api_currentHostIndex", [](auto& s) { return s.api.currentHostIndex() == 0; }},
        {"api_unrestrictedHostData", [&](auto& s) { return none(s.api.unrestrictedHostData()); }},
        {"api_lastQuickConnectClusterId", [&](auto& s) { return none(s.api.lastQuickConnectClusterId()); }},
        {"api_lastWebContentBlockerState", [](auto& s) { return s.api.lastWebContentBlockerState() == WebContentBlockerState::active; }},
        {"api_lastWebContentBlockerBackgroundStateUpdateDate",
         [](auto& s) { return s.api.lastWebContentBlockerBackgroundStateUpdateDate() == Date::fromUnixSeconds(-62135769600.0); }},
        {"api_quickConnectWidgetCluster", [&](auto& s) { return none(s.api.quickConnectWidgetCluster()); }},
        {"api_persistedRequests", [](auto& s) { return s.api.persistedRequests().empty(); }},
        {"api_isUmbrixEnabled", [](auto& s) { return s.api.isUmbrixEnabled(); }},
        {"api_lastPaymentNotificationShownDate", [&](auto& s) { return none(s.api.lastPaymentNotificationShownDate()); }},
        {"api_lastShowedPaymentNotifications", [](auto& s) { return s.api.lastShowedPaymentNotifications().empty(); }},
        {"api_currentPaymentNotificationSettings", [&](auto& s) { return none(s.api.currentPaymentNotificationSettings()); }},
        {"api_forcePaymentNotificationCheck", [](auto& s) { return !s.api.forcePaymentNotificationCheck(); }},
        {"api_thirdPartyConsentGiven", [&](auto& s) { return none(s.api.thirdPartyConsentGiven()); }},
        {"api_purchaselyThirdPartyConsentGiven", [&](auto& s) { return none(s.api.purchaselyThirdPartyConsentGiven()); }},
        {"api_finderSyncUrlsForScan", [](auto& s) { return s.api.finderSyncUrlsForScan().empty(); }},
        {"api_userCountryCode", [&](auto& s) { return none(s.api.userCountryCode()); }},
        {"api_userCountryCodeWithoutVPNRestriction", [&](auto& s) { return none(s.api.userCountryCodeWithoutVPNRestriction()); }},
        {"api_lastMTLSAppVersion", [&](auto& s) { return none(s.api.lastMTLSAppVersion()); }},
        {"api_isNotificationsEnabled", [](auto& s) { return !s.api.isNotificationsEnabled(); }},
        {"api_referFriendCopyLinkCount", [](auto& s) { return s.api.referFriendCopyLinkCount() == 0; }},
        {"api_sentDiagnosticsCount", [](auto& s) { return s.api.sentDiagnosticsCount() == 0; }},
        {"api_userCity", [&](auto& s) { return none(s.api.userCity()); }},
        {"api_userRegion", [&](auto& s) { return none(s.api.userRegion()); }},
        {"api_userCountry", [&](auto& s) { return none(s.api.userCountry()); }},
        {"api_userIsp", [&](auto& s) { return none(s.api.userIsp()); }},
        {"api_userDeviceRegion", [&](auto& s) { return none(s.api.userDeviceRegion()); }},
        {"api_userDeviceTimezone", [&](auto& s) { return none(s.api.userDeviceTimezone()); }},
        {"api_userIsRestricted", [&](auto& s) { return none(s.api.userIsRestricted()); }},
        {"api_restrictedPTRValue", [&](auto& s) { return none(s.api.restrictedPTRValue()); }},
        {"api_shouldUpdateUserCountryCode", [](auto& s) { return s.api.shouldUpdateUserCountryCode(); }},
        {"api_abTests", [](auto& s) { return s.api.abTests().empty(); }},
        {"api_lastWGClientKeyValidationDate", [&](auto& s) { return none(s.api.lastWGClientKeyValidationDate()); }},
        {"api_lastDedicatedIpWGClientKeyValidationDate", [&](auto& s) { return none(s.api.lastDedicatedIpWGClientKeyValidationDate()); }},
        {"api_lastAntivirusUpdateDate", [&](auto& s) { return none(s.api.lastAntivirusUpdateDate()); }},
        {"api_lastVireonIdUpdateDate", [&](auto& s) { return none(s.api.lastVireonIdUpdateDate()); }},
        {"api_vireonIdTokensSynchronised", [](auto& s) { return !s.api.vireonIdTokensSynchronised(); }},
        {"api_lastVirIdNumberUpdateDate", [&](auto& s) { return none(s.api.lastVirIdNumberUpdateDate()); }},
        {"api_virIdNumberHasBeenOpened", [](auto& s) { return !s.api.virIdNumberHasBeenOpened(); }},
    };
    // A key added to the declared API keys without a row above makes the name comparison fail, and
    // so does a row whose key is no longer declared.
    expectDefaults(rows, OVModels::DeclaredAPIKeys::allKeyNames());
    // The host adaptor and country protocols are served by the same keys.
    const auto s = settings();
    // Binds to the interface that s.api implements, not to a copy, so the calls below go through
    // the base type while acting on the same object.
    const OVModels::OVAPIHostAdapterSettings& adapter = s.api;
    // 2 differs from the default 0, so reading it back through s.api shows that both routes use
    // one stored value. This write has to follow expectDefaults, which requires an empty suite.
    adapter.setCurrentHostIndex(2);
    EXPECT_EQ(s.api.currentHostIndex(), 2);
    EXPECT_TRUE(adapter.isUmbrixEnabled());
    // Nothing has stored this key, so the plain getter and the property object both have to arrive
    // at the default true.
    EXPECT_TRUE(adapter.isUmbrixEnabledProperty().value());
}

TEST_F(SettingsGroupsTest, EveryTopLevelAndAntivirusKeyReadsItsDefaultOnAFreshSuite)
{
    // In rows such as selectedClusterID and deviceId the negation tests for an empty optional; in
    // rows for plain flags it tests for false.
    std::vector<DefaultRow> rows{
        {"selectedClusterID", [](auto& s) { return !s.selectedClusterID(); }},
        {"selectedConnectOnLaunchClusterID", [](auto& s) { return !s.selectedConnectOnLaunchClusterID(); }},
        {"lastKnownClustersLocaleIdentifier", [](auto& s) { return !s.lastKnownClustersLocaleIdentifier(); }},
        {"isFirstRun", [](auto& s) { return s.isFirstRun(); }},
        {"isOnboardingPagesShown", [](auto& s) { return !s.isOnboardingPagesShown(); }},
        {"wakeUpAfterSleepDate", [](auto& s) { return s.wakeUpAfterSleepDate().unixSeconds() == 0.0; }},
        {"deviceId", [](auto& s) { return !s.deviceId(); }},
        {"debugData", [](auto& s) { return !s.debugData(); }},
        {"loggingClasses", [](auto& s) { return s.loggingClasses().empty(); }},
        {"loggingEnabledByDefault", [](auto& s) { return s.loggingEnabledByDefault(); }},
        {"stdoutSuppressionEnabledOnAppLaunch", [](auto& s) { return !s.stdoutSuppressionEnabledOnAppLaunch(); }},
        {"stderrFilteringEnabledOnAppLaunch", [](auto& s) { return !s.stderrFilteringEnabledOnAppLaunch(); }},
        {"avSysEx_realmFilePath", [](auto& s) { return !s.antivirusSystemExtension.realmFilePath(); }},
        {"avSysEx_mainAppPath", [](auto& s) { return !s.antivirusSystemExtension.mainAppPath(); }},
        {"avSysEx_updateFolderPath", [](auto& s) { return !s.antivirusSystemExtension.updateFolderPath(); }},
        {"avSysEx_clqFileFolderPath", [](auto& s) { return !s.antivirusSystemExtension.clqFileFolderPath(); }},
        {"avSysEx_realTimeEnabled", [](auto& s) { return !s.antivirusSystemExtension.realTimeEnabled(); }},
        {"avSysEx_webcamProtectionEnabled", [](auto& s) { return !s.antivirusSystemExtension.webcamProtectionEnabled(); }},
        {"avSysEx_ransomwareProtectionEnabled", [](auto& s) { return !s.antivirusSystemExtension.ransomwareProtectionEnabled(); }},
        {"avSysEx_externalScanEnabled", [](auto& s) { return !s.antivirusSystemExtension.externalScanEnabled(); }},
        {"avSysEx_didSynchronizeQuarantineAfterDBMigration",
         [](auto& s) { return !s.antivirusSystemExtension.didSynchronizeQuarantineAfterDBMigration(); }},
    };
    // The top-level keys are the top-level clean-up list; the group's keys its list.
    auto declared = OVModels::SettingsCleanUpLists::topLevel();
    // The top-level list was taken by value because the antivirus keys are appended to it; this
    // one is only read, so a reference is enough. A key missing from its clean-up list therefore
    // shows up here as a row without a declaration.
    const auto& antivirus = OVModels::SettingsCleanUpLists::antivirusSystemExtension();
    declared.insert(declared.end(), antivirus.begin(), antivirus.end());
    expectDefaults(rows, declared);
}

TEST_F(SettingsGroupsTest, APIValuesAreStoredInTheirDocumentedForms)
{
    using OVModels::PaymentNotificationType;
    using OVModels::WebContentBlockerState;
    const auto s = settings();

    // The state is kept as text. Text that matches no state, such as "paused" below, reads as
    // active, the same result as for an absent key, instead of failing.
    s.api.setLastWebContentBlockerState(WebContentBlockerState::error);
    EXPECT_EQ(suite->object("api_lastWebContentBlockerState"), PropertyListValue("error"));
    suite->set("api_lastWebContentBlockerState", "paused");
    EXPECT_EQ(s.api.lastWebContentBlockerState(), WebContentBlockerState::active);

    // The URLs go into one data value holding a JSON array, and the existing %20 escape must come
    // through unchanged, neither decoded nor escaped again.
    s.api.setFinderSyncUrlsForScan({"file:///home/ada/a.txt", "file:///home/ada/b%20c.pdf"});
    const std::string twoUrls = R"(["file:///home/ada/a.txt","file:///home/ada/b%20c.pdf"])";
    EXPECT_EQ(suite->object("api_finderSyncUrlsForScan"), PropertyListValue(Platform::PropertyListData(twoUrls.begin(), twoUrls.end())));
    // Setting an empty list stores the two bytes of an empty JSON array; it does not remove the
    // key.
    s.api.setFinderSyncUrlsForScan({});
    EXPECT_EQ(suite->object("api_finderSyncUrlsForScan"), PropertyListValue(Platform::PropertyListData{'[', ']'}));

    // An optional flag has three states. False is a stored answer and must read back as false,
    // while nullopt removes the key, so that "declined" and "never asked" stay apart.
    s.api.setThirdPartyConsentGiven(false);
    EXPECT_EQ(s.api.thirdPartyConsentGiven(), std::optional<bool>(false));
    s.api.setThirdPartyConsentGiven(std::nullopt);
    EXPECT_FALSE(suite->object("api_thirdPartyConsentGiven"));
    EXPECT_EQ(s.api.thirdPartyConsentGiven(), std::nullopt);

    // The stored text differs from the enumerator's name: did_not_charge maps to paymentFailed.
    // Renaming the enumerator must leave the stored text as it is, or existing values stop being
    // recognised.
    suite->set("api_currentPaymentNotificationSettings", "did_not_charge");
    EXPECT_EQ(s.api.currentPaymentNotificationSettings(), PaymentNotificationType::paymentFailed);
    // An unknown entry is dropped without spoiling the rest of the list, so two stored texts give
    // one notification type.
    suite->set("api_lastShowedPaymentNotifications", Platform::PropertyListArray{"did_not_charge", "sent_by_mistake"});
    EXPECT_EQ(s.api.lastShowedPaymentNotifications(), std::vector{PaymentNotificationType::paymentFailed});

    // Counters change in place; a list that no longer decodes is left alone by a change.
    s.api.changeSentDiagnosticsCount([](std::int64_t& count) { ++count; });
    // The first change started from the absent key's default 0 and stored 1; this one reads that 1
    // and stores 2, as a number and not as text.
    s.api.changeSentDiagnosticsCount([](std::int64_t& count) { ++count; });
    EXPECT_EQ(suite->object("api_sentDiagnosticsCount"), PropertyListValue(2));
    // A lone opening brace is not complete JSON. Reading it gives an empty list, but the change
    // has to tell "undecodable" from "empty": it returns false and the byte stays in place, so
    // data that could not be read is not overwritten.
    suite->set("api_persistedRequests", Platform::PropertyListData{'{'});
    EXPECT_TRUE(s.api.persistedRequests().empty());
    EXPECT_FALSE(s.api.changePersistedRequests([](auto& requests) { requests.clear(); }));
    EXPECT_EQ(suite->object("api_persistedRequests"), PropertyListValue(Platform::PropertyListData{'{'}));
}

TEST_F(SettingsGroupsTest, TopLevelValuesAreStoredInTheirDocumentedForms)
{
    const auto s = settings();
    const auto id = Support::UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // Stops the test if the text does not parse, since the optional is dereferenced on the next
    // line.
    ASSERT_TRUE(id);
    s.setDeviceId(*id);
    EXPECT_EQ(suite->object("deviceId"), PropertyListValue("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    // Text that is not a UUID reads as no value, the same as an absent key, and raises no error.
    suite->set("deviceId", "not-a-uuid");
    EXPECT_EQ(s.deviceId(), std::nullopt);

    // Takes the nullable setters one at a time. Each round refills all five keys, clears one and
    // expects four left, which shows that nullopt removes an entry and does not store an empty
    // one. The count works only because the suite holds nothing but these keys here, so writes of
    // other keys belong after the loop.
    for (const auto& write : std::vector<std::function<void()>>{
             [&] { s.setSelectedClusterID(std::nullopt); }, [&] { s.setSelectedConnectOnLaunchClusterID(std::nullopt); },
             [&] { s.setDeviceId(std::nullopt); }, [&] { s.setLastKnownClustersLocaleIdentifier(std::nullopt); },
             [&] { s.setDebugData(std::nullopt); }}) {
        for (const auto* key : {"selectedClusterID", "selectedConnectOnLaunchClusterID", "deviceId",
                                "lastKnownClustersLocaleIdentifier", "debugData"}) {
            suite->set(key, "x");
        }
        write();
        EXPECT_EQ(suite->dictionaryRepresentation().size(), 4u);
    }

    s.setLoggingClasses({{"Network", true}, {"Scanner", false}});
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into several macro arguments.
    EXPECT_EQ(s.loggingClasses(), (OVSettings::LoggingClasses{{"Network", true}, {"Scanner", false}}));
    // The change works on the stored classes and writes the result back: two entries plus
    // Quarantine makes three. A change that began from an empty map would leave one.
    s.changeLoggingClasses([](auto& classes) { classes["Quarantine"] = true; });
    EXPECT_EQ(s.loggingClasses().size(), 3u);
    // As with the URL list, empty is a stored value: the key stays, holding an empty dictionary,
    // unlike the nullopt writes above.
    s.setLoggingClasses({});
    EXPECT_EQ(suite->object("loggingClasses"), PropertyListValue(Platform::PropertyListDictionary{}));
    EXPECT_TRUE(s.loggingClasses().empty());
}

// The privileged extension accepts stored paths only inside the product's folders.
class AntivirusPathsTest : public SettingsGroupsTest {
protected:
    // Lays out the folders under the fixture's root: the allowed folder with a db subfolder, and a
    // sibling tree outside it that serves as the target for links and stray paths. The base part
    // runs first so that root is used only once the fixture is set up.
    void SetUp() override
    {
        SettingsGroupsTest::SetUp();
        allowed = root.path() / "var/lib/Orvanta";
        std::filesystem::create_directories(allowed / "db");
        std::filesystem::create_directories(root.path() / "elsewhere");
    }
    // The folder the path tests pass as the permitted one, in place of the default list.
    std::filesystem::path allowed;
};

TEST_F(AntivirusPathsTest, TheDatabasePathMustNameTheFileInsideAnAllowedFolder)
{
    // Takes a copy, because the OVSettings object it comes from is a temporary. The copy still
    // reads and writes the shared suite.
    const auto group = settings().antivirusSystemExtension;
    const auto fileName = std::string(OVModels::Constants::Antivirus::realmSysExFileName);
    // Gives the refused cases a path that looks as if it lies inside the allowed folder but leads
    // to elsewhere.
    std::filesystem::create_directory_symlink(root.path() / "elsewhere", allowed / "link");

    // Dots in a path are no reason for refusal as long as it resolves to an allowed place. The
    // database file itself is never created, so the expected value takes the canonical form of its
    // folder and appends the name.
    group.setRealmFilePath((allowed / "db" / ".." / "db" / fileName).string());
    const auto accepted = group.realmFileURL(true, {allowed});
    ASSERT_TRUE(accepted.path) << accepted.refusal;
    EXPECT_EQ(*accepted.path, std::filesystem::canonical(allowed / "db") / fileName);

    // A stored value and a fragment of the refusal text it must produce. Checking the reason
    // ensures that a path is turned down by the intended rule and not by an earlier one.
    struct Case {
        std::optional<std::string> stored;
        std::string why;
    };
    // The rows cover the separate rules: nothing stored, relative path, wrong file name, outside
    // the folder, and through a link. The name must match in full, so an added ".bak" is refused.
    // Parent steps are resolved before the folder check: from var/lib/Orvanta, two steps up lead
    // to var, which is outside, although the text begins with the allowed folder.
    const std::vector<Case> refusedCases{
        {std::nullopt, "no path is stored"},
        {"relative/" + fileName, "is not an absolute path"},
        {(allowed / "db" / "other.realm").string(), "does not name the file"},
        {(allowed / "db" / (fileName + ".bak")).string(), "does not name the file"},
        {(allowed / ".." / ".." / fileName).string(), "does not lie inside"},
        {(allowed / "link" / fileName).string(), "through a link"},
        {(root.path() / "var/lib/dpkg" / fileName).string(), "does not lie inside"},
        {(allowed / ".." / "dpkg" / fileName).string(), "does not lie inside"},
        {(root.path() / "elsewhere" / fileName).string(), "does not lie inside"},
    };
    for (const auto& [stored, why] : refusedCases) {
        group.setRealmFilePath(stored);
        // Counted before the call so that the check below can require exactly one new log line per
        // refusal, neither silence nor repeats.
        const auto lines = logged().size();
        const auto result = group.realmFileURL(true, {allowed});
        EXPECT_FALSE(result.path) << stored.value_or("(none)");
        EXPECT_NE(result.refusal.find(why), std::string::npos) << result.refusal;
        EXPECT_EQ(logged().size(), lines + 1);
    }
    // Other processes use their own file and never read the key.
    Platform::Bundle::setMain(std::make_shared<Platform::Bundle>(root.path() / "App", nlohmann::json{{"CFBundleIdentifier", "com.orvanta.test"}}));
    // The key still holds the last refused path, so getting the fixed location here shows that the
    // stored value plays no part when the first argument is false.
    EXPECT_EQ(group.realmFileURL(false, {allowed}).path, OVModels::Constants::Antivirus::realmUrl());
    // The main bundle is global to the process. Resetting it keeps this test's bundle from
    // reaching tests that run later.
    Platform::Bundle::setMain(nullptr);
}

TEST_F(AntivirusPathsTest, TheUpdateFolderMustLieStrictlyInsideAnAllowedFolder)
{
    const auto group = settings().antivirusSystemExtension;
    // The updates folder does not exist yet, only its parent db does. A folder still to be created
    // must be accepted, and the result must sit under the parent's canonical path.
    group.setUpdateFolderPath((allowed / "db" / "updates").string());
    const auto accepted = group.updateFolderURL({allowed});
    ASSERT_TRUE(accepted.path) << accepted.refusal;
    EXPECT_EQ(accepted.path->parent_path(), std::filesystem::canonical(allowed / "db"));

    // A link out of the product's folder, even to a folder that exists, is never followed.
    std::filesystem::create_directories(root.path() / "var/lib/dpkg");
    std::filesystem::create_directory_symlink(root.path() / "var/lib/dpkg", allowed / "db" / "escape");
    // The allowed folder itself is refused, with or without a trailing slash, because the path
    // must lie below it. The rest are outside directly, by a parent step, or through the link,
    // both as the last component and in the middle of the path.
    for (const auto& stored : {allowed.string(), allowed.string() + "/", (root.path() / "elsewhere/updates").string(),
                               (root.path() / "var/lib/dpkg").string(), (allowed / ".." / "dpkg").string(),
                               (allowed / "db" / "escape").string(), (allowed / "db" / "escape" / "updates").string()}) {
        group.setUpdateFolderPath(stored);
        EXPECT_FALSE(group.updateFolderURL({allowed}).path) << stored;
    }
    // By default the product's folders are its own data folder and the group container, never
    // the whole of the system's data folder.
    const auto folders = OVModels::OVSettingsAntivirusSystemExtension::allowedFolders();
    // Guards the call to front() below, which is undefined on an empty vector.
    ASSERT_FALSE(folders.empty());
    EXPECT_EQ(folders.front(), Platform::FileSystemLayout::applicationSupport() / "Orvanta");
    // Called without a list, the check uses the default folders. A neighbour of the Orvanta folder
    // is refused, which would not happen if the whole data folder were allowed.
    group.setUpdateFolderPath((Platform::FileSystemLayout::applicationSupport() / "dpkg").string());
    EXPECT_FALSE(group.updateFolderURL().path);
}

TEST_F(SettingsGroupsTest, FullCleanRemovesEveryAntivirusKey)
{
    const auto s = settings();
    // A reference is enough here, unlike in the path tests, because s is a named object that lives
    // to the end of the test.
    const auto& group = s.antivirusSystemExtension;
    group.setRealmFilePath("/var/lib/Orvanta/orvanta.antivirusSysEx.realm");
    group.setMainAppPath("/opt/orvanta");
    group.setUpdateFolderPath("/var/lib/Orvanta/updates");
    group.setClqFileFolderPath("/var/lib/Orvanta/clq");
    group.setRealTimeEnabled(true);
    group.setWebcamProtectionEnabled(true);
    group.setRansomwareProtectionEnabled(true);
    group.setExternalScanEnabled(true);
    group.setDidSynchronizeQuarantineAfterDBMigration(true);
    // The ordinary clean must leave the antivirus settings in place, so the flag is read between
    // the two calls. Calling only fullClean would not show the difference.
    s.clean();
    EXPECT_TRUE(group.realTimeEnabled());
    s.fullClean();
    // Uses the clean-up list itself, looking at the raw suite so that a default cannot hide a
    // value left behind. The getters afterwards confirm that reads fall back to false and to no
    // path.
    for (const auto& key : OVModels::SettingsCleanUpLists::antivirusSystemExtension()) {
        EXPECT_FALSE(suite->object(key)) << key;
    }
    EXPECT_FALSE(group.realTimeEnabled());
    EXPECT_FALSE(group.realmFilePath());
}

TEST_F(SettingsGroupsTest, SmallGroupsReadTheirDefaultsOnAFreshSuite)
{
    using Quit = OVModels::OVSettingsQuit::ConnectionAfterQuit;
    const std::vector<DefaultRow> rows{
        {"isPhoneFeatureEnabled", [](auto& s) { return s.virId.isPhoneFeatureEnabled(); }},
        {"isNeedToRemoveVirIDTokensFromCore", [](auto& s) { return !s.virId.isNeedToRemoveVirIDTokensFromCore(); }},
        {"newMessageAnalyticEventsToSend", [](auto& s) { return s.virId.newMessageAnalyticEventsToSend().empty(); }},
        {"dataCollection_isCrashReportsAllowed", [](auto& s) { return s.dataCollection.isCrashReportsAllowed(); }},
        {"dataCollection_isCrashReportAlertShown", [](auto& s) { return !s.dataCollection.isCrashReportAlertShown(); }},
        {"dataCollection_isAnalyticsCollectionAllowed", [](auto& s) { return s.dataCollection.isAnalyticsCollectionAllowed(); }},
        {"isDataUsageCovenantShown", [](auto& s) { return !s.dataCollection.isDataUsageCovenantShown(); }},
        {"writeGaToDiagnostics", [](auto& s) { return !s.dataCollection.writeGaToDiagnostics(); }},
        {"showGaDiagnosticsToast", [](auto& s) { return !s.dataCollection.showGaDiagnosticsToast(); }},
        {"interactiveGaDiagnosticsToast", [](auto& s) { return !s.dataCollection.interactiveGaDiagnosticsToast(); }},
        {"quit_connectionAfterQuit", [](auto& s) { return s.quit.connectionAfterQuit() == Quit::ask; }},
        {"quit_stayConnectedOnUserSwitch", [](auto& s) { return s.quit.stayConnectedOnUserSwitch(); }},
    };
    // The expected names come from the rows themselves, so this test is about default values and
    // reads that do not write. A new key in these groups is covered only once a row is added for
    // it.
    std::vector<std::string> declared;
    for (const auto& row : rows) {
        declared.push_back(row.key);
    }
    expectDefaults(rows, declared);
}

TEST_F(SettingsGroupsTest, SmallGroupsStoredFormsTable)
{
    using Quit = OVModels::OVSettingsQuit::ConnectionAfterQuit;
    const auto s = settings();
    // Raw values of the quit choice: anything outside 0 to 2 reads as the default.
    const std::vector<std::pair<Platform::PropertyListValue, Quit>> quitRows{
        {PropertyListValue(std::int64_t{0}), Quit::ask},           {PropertyListValue(std::int64_t{1}), Quit::stayConnected},
        {PropertyListValue(std::int64_t{2}), Quit::disconnect},    {PropertyListValue(std::int64_t{3}), Quit::ask},
        {PropertyListValue(std::int64_t{-1}), Quit::ask},          {PropertyListValue("2"), Quit::ask},
        {PropertyListValue(true), Quit::ask},
    };
    // Each round overwrites the same key. The text "2" and the boolean true give the default too,
    // so neither is converted to the number it resembles.
    for (const auto& [stored, expected] : quitRows) {
        suite->set("quit_connectionAfterQuit", stored);
        EXPECT_EQ(s.quit.connectionAfterQuit(), expected);
    }
    s.quit.setConnectionAfterQuit(Quit::stayConnected);
    EXPECT_EQ(suite->integer("quit_connectionAfterQuit"), 1);
    // Keeps the list of cases in ascending order of the enumerators' values.
    EXPECT_TRUE(std::is_sorted(OVModels::OVSettingsQuit::allConnectionAfterQuitCases.begin(),
                               OVModels::OVSettingsQuit::allConnectionAfterQuitCases.end()));

    // The event list is JSON in data, also when empty, and an append keeps what was there.
    s.virId.setNewMessageAnalyticEventsToSend({});
    EXPECT_EQ(suite->data("newMessageAnalyticEventsToSend"), SettingsTestSupport::bytes("[]"));
    s.virId.setNewMessageAnalyticEventsToSend({"a"});
    // Reads ["a"], appends and writes the whole array back. Comparing the bytes also fixes the
    // compact form, with no spaces between elements.
    s.virId.changeNewMessageAnalyticEventsToSend([](auto& events) { events.push_back("b"); });
    EXPECT_EQ(suite->data("newMessageAnalyticEventsToSend"), SettingsTestSupport::bytes(R"(["a","b"])"));
    // The default is true, so false has to come from the setter's write.
    s.dataCollection.setIsCrashReportsAllowed(false);
    EXPECT_EQ(suite->boolean("dataCollection_isCrashReportsAllowed"), false);
}

} // namespace
