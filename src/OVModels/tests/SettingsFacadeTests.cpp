/*
 * Checks how a settings object spreads its groups over a shared group suite, a given standard
 * suite and the process's own defaults, and which of these each cleaning call touches. The fixture
 * supplies the three suites; most of its tests fill them, clean, and compare whole dictionaries,
 * so one key too many or too few fails. The key lists are also checked on their own, because the
 * filled data and the expected results are both built from them. The last tests replace the
 * process-wide main bundle to read titles and to obtain the shared settings object.
 */
#include "OVModels/Constants/Constants.hpp"
#include "OVModels/Settings/OVSettings.hpp"
#include "OVModels/Settings/SettingListType.hpp"
#include "OVModels/Settings/SettingsCleanUpLists.hpp"
#include "OVModels/Settings/TypedKey.hpp"
#include "OVModels/tests/SettingsTestSupport.hpp"

#include "Localizations/L10n.hpp"
#include "Localizations/LocalizationsBundle.hpp"
#include "Platform/Bundle/Bundle.hpp"
#include "Platform/Locale/LocaleEnvironment.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

using OVModels::OVSettings;
using Platform::PropertyListDictionary;
using Platform::PropertyListValue;
namespace Lists = OVModels::SettingsCleanUpLists;

namespace {

class SettingsFacadeTest : public SettingsTestSupport::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        process = OVSettings::processStandardUserDefaults();
        group = Platform::UserDefaults::suite("group-tests");
        testStandard = Platform::UserDefaults::suite("test-standard");
        ASSERT_TRUE(process);
        // The tests tell the two standard suites apart by what each one holds, which would mean
        // nothing if they were the same object.
        ASSERT_NE(process, testStandard);
    }

    // Every key of the full list, plus keys of the store that no list names.
    static PropertyListDictionary everyKey()
    {
        PropertyListDictionary values;
        for (const auto& key : Lists::full()) {
            // Each key stores its own name as its value, so a value that cleaning has rewritten
            // stands out from one it left alone.
            values.emplace(key, PropertyListValue(key));
        }
        for (const auto& key : survivorsOfFullClean()) {
            values.emplace(key, PropertyListValue(key));
        }
        return values;
    }
    // Several of these share a prefix such as ui_ or vpn_ with listed keys and still survive,
    // because cleaning goes by the lists and not by prefix. A key added to a list must be taken
    // out here.
    static std::vector<std::string> survivorsOfFullClean()
    {
        return {"vpnStats_postQuantumSecurity", "api_quickConnectWidgetCluster", "SUScheduledCheckInterval",
                "SUEnableAutomaticChecks", "ui_widgetStatus", "vpn_protocolBeforeCustomLocation"};
    }
    // Adds to what the suite already holds; a key set earlier and not named in the values stays.
    static void fill(Platform::UserDefaults& suite, const PropertyListDictionary& values)
    {
        for (const auto& [key, value] : values) {
            suite.set(key, value);
        }
    }

    std::shared_ptr<Platform::UserDefaults> process;
    std::shared_ptr<Platform::UserDefaults> group;
    std::shared_ptr<Platform::UserDefaults> testStandard;
};

TEST_F(SettingsFacadeTest, WithoutAGroupSuiteEveryGroupWorksOnTheGivenStandardSuite)
{
    // With a null group the given standard suite takes its place, so the pointers compared below
    // must be that very object, not just suites with equal content.
    const OVSettings settings(nullptr, testStandard);
    for (const auto& suite : {settings.dataCollection.userDefaults, settings.vpn.userDefaults, settings.api.userDefaults,
                              settings.ui.userDefaults, settings.virId.userDefaults, settings.vpnStats.userDefaults,
                              settings.onboarding.userDefaults, settings.updates.groupUserDefaults,
                              settings.updates.standardUserDefaults, settings.quit.userDefaults,
                              settings.antivirusSystemExtension.userDefaults, settings.userDefaults}) {
        EXPECT_EQ(suite, testStandard);
    }
    // This one member ignores both arguments and holds the process's own defaults.
    EXPECT_EQ(settings.vpn.standardUserDefaults, process);
}

TEST_F(SettingsFacadeTest, WithAGroupSuiteOnlyUpdatesHoldsTheGivenStandardSuite)
{
    const OVSettings settings(group, testStandard);
    for (const auto& suite : {settings.dataCollection.userDefaults, settings.vpn.userDefaults, settings.api.userDefaults,
                              settings.ui.userDefaults, settings.virId.userDefaults, settings.vpnStats.userDefaults,
                              settings.onboarding.userDefaults, settings.updates.groupUserDefaults,
                              settings.quit.userDefaults, settings.antivirusSystemExtension.userDefaults,
                              settings.userDefaults}) {
        EXPECT_EQ(suite, group);
    }
    // Updates is the group that spans both suites: its group member follows the group suite, and
    // this one keeps the standard suite passed in.
    EXPECT_EQ(settings.updates.standardUserDefaults, testStandard);
    EXPECT_EQ(settings.vpn.standardUserDefaults, process);
    // A standard suite is required even when a group suite is given.
    EXPECT_THROW(OVSettings(group, nullptr), std::invalid_argument);
}

TEST_F(SettingsFacadeTest, CleaningOneKeyRemovesItFromTheGroupAndProcessSuitesOnly)
{
    const OVSettings settings(group, testStandard);
    for (const auto& suite : {group, process, testStandard}) {
        // The same two keys go into the three suites, so what is left shows both which suites were
        // cleaned and that the neighbouring key was spared.
        suite->set("isFirstRun", true);
        suite->set("other", 1);
    }
    settings.clean("isFirstRun");
    EXPECT_EQ(group->dictionaryRepresentation(), (PropertyListDictionary{{"other", 1}}));
    EXPECT_EQ(process->dictionaryRepresentation(), (PropertyListDictionary{{"other", 1}}));
    EXPECT_EQ(testStandard->dictionaryRepresentation(), (PropertyListDictionary{{"isFirstRun", true}, {"other", 1}}));

    // Cleaning a key that neither suite holds changes nothing and raises no error.
    settings.clean("heldByNeither");
    EXPECT_EQ(group->dictionaryRepresentation(), (PropertyListDictionary{{"other", 1}}));
    EXPECT_EQ(process->dictionaryRepresentation(), (PropertyListDictionary{{"other", 1}}));
}

TEST_F(SettingsFacadeTest, CleanWritesTheResetValuesIntoTheGroupSuite)
{
    const OVSettings settings(group, testStandard);
    // The snapshot serves twice: as the starting point for the group's expected content, and as
    // the exact content the process suite must still have afterwards.
    const auto before = everyKey();
    fill(*group, before);
    fill(*process, before);
    settings.clean();

    auto expected = before;
    // These three are removed outright. The keys in the table that follows stay present with a
    // reset value, and the rest keep what they had.
    for (const auto* removed : {"selectedClusterID", "api_lastAntivirusUpdateDate", "api_lastPaymentNotificationShownDate"}) {
        expected.erase(removed);
    }
    // The types matter as much as the values, since a number, a boolean, an array and raw data are
    // different property list values. The last entry is the two bytes of "[]", an empty JSON array
    // held as data.
    const std::vector<std::pair<std::string, PropertyListValue>> written{
        {"vpn_connectOnDemandOption", 0},
        {"vpn_isKillSwitchOn", false},
        {"ui_clusterListFilter", "locations"},
        {"vpn_overallConnectionTime", 0},
        {"api_lastShowedPaymentNotifications", Platform::PropertyListArray{}},
        {"ui_vireonIDPhoneSetupWasStarted", false},
        {"api_vireonIdTokensSynchronised", false},
        {"ui_shouldRefetchVirIdConversationList", false},
        {"newMessageAnalyticEventsToSend", Platform::PropertyListData{'[', ']'}},
    };
    for (const auto& [key, value] : written) {
        // The keys are already there with their own names as values, so a plain emplace would
        // leave the old value in place.
        expected.insert_or_assign(key, value);
    }
    EXPECT_EQ(group->dictionaryRepresentation(), expected);
    // Cleaning without a key leaves the process suite alone, unlike cleaning a single key, which
    // removes it there as well.
    EXPECT_EQ(process->dictionaryRepresentation(), before);
    EXPECT_TRUE(testStandard->dictionaryRepresentation().empty());
}

TEST_F(SettingsFacadeTest, FullCleanLeavesOnlyKeysOutsideTheLists)
{
    const OVSettings settings(group, testStandard);
    fill(*group, everyKey());
    fill(*process, everyKey());
    // The standard suite handed in is no target of the full clean, so these two values must come
    // through unchanged.
    const PropertyListDictionary testValues{{"isFirstRun", true}, {"vpnStats_session", 1}};
    fill(*testStandard, testValues);
    settings.fullClean();

    PropertyListDictionary survivors;
    for (const auto& key : survivorsOfFullClean()) {
        survivors.emplace(key, PropertyListValue(key));
    }
    EXPECT_EQ(group->dictionaryRepresentation(), survivors);
    EXPECT_EQ(process->dictionaryRepresentation(), survivors);
    EXPECT_EQ(testStandard->dictionaryRepresentation(), testValues);
    EXPECT_EQ(OVModels::TypedKey<std::optional<std::vector<std::uint8_t>>>("vpnStats_session").read(*group), std::nullopt);
    // The dictionary comparison above shows that the key is gone, so "locations" is the default
    // given here and not a stored value. The optional key before it reads as empty for the same
    // reason.
    EXPECT_EQ(OVModels::TypedKey<std::string>("ui_clusterListFilter", "locations").read(*group), "locations");
}

TEST_F(SettingsFacadeTest, UIKeysCleanRemovesTheUIListAlone)
{
    const OVSettings settings(group, testStandard);
    fill(*group, everyKey());
    fill(*process, everyKey());
    // Running this clean first puts reset values into the group suite, so the test can show which
    // of them the UI clean removes and which it keeps.
    settings.clean();
    const auto afterClean = group->dictionaryRepresentation();
    settings.uiKeysClean();

    auto expected = afterClean;
    // The process suite starts from the full set because the first clean did not touch it; the UI
    // clean then removes the UI list there too.
    auto expectedProcess = everyKey();
    for (const auto& key : Lists::ui()) {
        expected.erase(key);
        expectedProcess.erase(key);
    }
    EXPECT_EQ(group->dictionaryRepresentation(), expected);
    EXPECT_EQ(process->dictionaryRepresentation(), expectedProcess);
    // Reset values under keys outside the UI list remain. The list filter's reset value goes,
    // because its key is in that list, while ui_widgetStatus stays, because it is in none.
    EXPECT_EQ(expected.at("vpn_isKillSwitchOn"), PropertyListValue(false));
    EXPECT_EQ(expected.at("api_lastShowedPaymentNotifications"), PropertyListValue(Platform::PropertyListArray{}));
    EXPECT_FALSE(expected.contains("ui_clusterListFilter"));
    EXPECT_TRUE(expected.contains("ui_widgetStatus"));
}

TEST(SettingsCleanUpListsTest, ListsHoldTheirKeysOnceAndInOrder)
{
    // The row order is the order in which the full list joins the lists, so moving a row breaks
    // the comparison below.
    const std::vector<std::pair<const std::vector<std::string>*, std::size_t>> sizes{
        {&Lists::topLevel(), 12}, {&Lists::api(), 29}, {&Lists::dataCollection(), 7},
        {&Lists::updates(), 5}, {&Lists::ui(), 125}, {&Lists::quit(), 2},
        {&Lists::antivirusSystemExtension(), 9}, {&Lists::vpn(), 45}, {&Lists::vpnStats(), 31},
        {&Lists::onboarding(), 4}};
    std::vector<std::string> concatenated;
    for (const auto& [list, size] : sizes) {
        EXPECT_EQ(list->size(), size);
        concatenated.insert(concatenated.end(), list->begin(), list->end());
    }
    EXPECT_EQ(Lists::full(), concatenated);
    // The sizes add up to 269, so 269 distinct keys means that none is repeated within a list or
    // between two lists. Adding a key changes both this number and the size in its row.
    EXPECT_EQ(std::set<std::string>(concatenated.begin(), concatenated.end()).size(), 269u);
    EXPECT_EQ(Lists::full().front(), "selectedClusterID");
    EXPECT_EQ(Lists::full().back(), "antivirusInitializationState");
    EXPECT_EQ(Lists::ui().front(), "ui_isOnboardingShownForFirstTime");
    EXPECT_EQ(Lists::ui().back(), "ui_showVpnAutoConnectedNotification");
}

// The titles come from the shipped string tables, read for English and German.
class SettingListTypeTest : public ::testing::Test {
protected:
    SettingListTypeTest()
    {
        // The localizations module's source folder has an installed program's layout: Resources/.
        const auto localizations = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "Localizations";
        Platform::Bundle::setMain(
            std::make_shared<Platform::Bundle>(localizations, nlohmann::json{{"CFBundleIdentifier", "com.orvanta.test"}}));
        // The bundle is replaced before the cached one is reset and the tables are reloaded, so
        // that the reload reads from the new place.
        Localizations::resetLocalizationsBundleForTesting();
        L10n::reloadLocalizations();
    }
    ~SettingListTypeTest() override
    {
        Platform::Bundle::setMain(nullptr);
        Localizations::resetLocalizationsBundleForTesting();
        L10n::reloadLocalizations();
    }

    std::shared_ptr<Platform::FakeLocaleEnvironment> environment = std::make_shared<Platform::FakeLocaleEnvironment>();
    // Built from environment, so it must be declared after it. As a member it is destroyed after
    // the destructor body, which therefore still reloads under the fake environment.
    Platform::ScopedLocaleEnvironment scopedEnvironment{environment};
};

TEST_F(SettingListTypeTest, RawValuesAndTitles)
{
    using OVModels::SettingListType;
    EXPECT_EQ(OVModels::settingListTypeFromRawValue(0), SettingListType::settings);
    EXPECT_EQ(OVModels::settingListTypeFromRawValue(1), SettingListType::account);
    EXPECT_EQ(OVModels::settingListTypeFromRawValue(2), SettingListType::help);
    // Values just past either end of 0 to 2 give an empty optional instead of the nearest case.
    EXPECT_EQ(OVModels::settingListTypeFromRawValue(3), std::nullopt);
    EXPECT_EQ(OVModels::settingListTypeFromRawValue(-1), std::nullopt);
    for (const auto* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        // The tables loaded by the constructor stay in use until a reload, so each change of
        // language needs one.
        environment->setPreferredLanguages({language});
        L10n::reloadLocalizations();
        // German has none of the three: English is read.
        EXPECT_EQ(OVModels::segmentTitle(SettingListType::settings), "Settings");
        EXPECT_EQ(OVModels::segmentTitle(SettingListType::account), "Account");
        EXPECT_EQ(OVModels::segmentTitle(SettingListType::help), "Help");
    }
}

TEST(SettingsStandardTest, IsBuiltOnceOverTheApplicationGroupSuite)
{
    TestSupport::TempRoot root;
    // The main bundle must be in place before the first call to standard(), which is when the
    // suites are chosen.
    Platform::Bundle::setMain(std::make_shared<Platform::Bundle>(
        root.path(), nlohmann::json{{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct.Antivirus"}}));
    const auto first = OVSettings::standard();
    // Clearing the main bundle between the calls shows that the second call reuses what the first
    // one built and does not look at the bundle again.
    Platform::Bundle::setMain(nullptr);
    const auto second = OVSettings::standard();
    // Suites are compared by pointer: two separate suites with the same name would not pass.
    EXPECT_EQ(first.userDefaults, second.userDefaults);
    EXPECT_EQ(first.vpn.standardUserDefaults, second.vpn.standardUserDefaults);
    // The name is read through this pointer on the next line, so a null suite has to stop the
    // test.
    ASSERT_TRUE(first.userDefaults);
    EXPECT_EQ(first.userDefaults->name(), OVModels::Constants::mainSecurityApplicationGroupID());
    EXPECT_EQ(first.api.userDefaults, first.userDefaults);
}

} // namespace
