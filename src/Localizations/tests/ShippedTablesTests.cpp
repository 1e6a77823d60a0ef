// The string tables that ship with the system: every accessor's key has a real text in every
// language, with the placeholders its arguments need.

#include "Localizations/L10n.hpp"
#include "Localizations/LocalizationsBundle.hpp"
#include "Localizations/StringsFile.hpp"
#include "Platform/Bundle/Bundle.hpp"
#include "Platform/Locale/LocaleEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

namespace fs = std::filesystem;

// The source tree's module folder has the layout of an installed program: Resources/ beside it.
fs::path moduleFolder() { return fs::path(__FILE__).parent_path().parent_path(); }

class ShippedTablesTest : public ::testing::Test {
protected:
    ShippedTablesTest() : environment(std::make_shared<Platform::FakeLocaleEnvironment>()), scoped(environment)
    {
        Platform::Bundle::setMain(std::make_shared<Platform::Bundle>(moduleFolder(), nlohmann::json()));
        Localizations::resetLocalizationsBundleForTesting();
        L10n::reloadLocalizations();
    }
    ~ShippedTablesTest() override
    {
        Platform::Bundle::setMain(nullptr);
        Localizations::resetLocalizationsBundleForTesting();
        L10n::reloadLocalizations();
    }

    void useLanguage(const std::string& language)
    {
        environment->setPreferredLanguages({language});
        L10n::reloadLocalizations();
    }

    std::shared_ptr<Platform::FakeLocaleEnvironment> environment;
    Platform::ScopedLocaleEnvironment scoped;
};

struct Accessor {
    std::string table;
    std::string key;
    int arguments;
    std::function<std::string()> read;
};

std::vector<Accessor> accessors()
{
    using namespace L10n;
    const std::string a = "\x01", b = "\x02";
    return {
        {"Antivirus", "antivirusHistoryTodayDateFormat", 0, Antivirus::antivirusHistoryTodayDateFormat},
        {"Antivirus", "antivirusHistoryYesterdayDateFormat", 0, Antivirus::antivirusHistoryYesterdayDateFormat},
        {"Antivirus", "antivirusHistoryDateFormatConnection", 0, Antivirus::antivirusHistoryDateFormatConnection},
        {"Connection", "cluster_full_title", 2, [=] { return Connection::clusterFullTitle(a, b); }},
        {"Connection", "multihop_connection_description", 2, [=] { return Connection::multihopConnectionDescription(a, b); }},
        {"Error", "vpn_reconnection_needed_message", 2, [=] { return Error::vpnReconnectionNeededMessage(a, b); }},
        {"Error", "vpn_reconnection_needed_enable_word", 0, Error::vpnReconnectionNeededEnableWord},
        {"Error", "vpn_reconnection_needed_disable_word", 0, Error::vpnReconnectionNeededDisableWord},
        {"Localizable", "quit_button", 1, [=] { return Localizable::quitButton(a); }},
        {"Onboarding", "permissions_neagent_description", 2, [=] { return Onboarding::permissionsNeagentDescription(a, b); }},
        {"Onboarding", "permissions_neagent_system_password_text", 0, Onboarding::permissionsNeagentSystemPasswordText},
        {"Onboarding", "permissions_neagent_always_allow_button_title", 0, Onboarding::permissionsNeagentAlwaysAllowButtonTitle},
        {"Onboarding", "permissions_vpn_configuration_description", 1, [=] { return Onboarding::permissionsVpnConfigurationDescription(a); }},
        {"Onboarding", "permissions_vpn_configuration_allow_add_button_title", 0, Onboarding::permissionsVpnConfigurationAllowAddButtonTitle},
        {"DataUsageCovenant", "data_usage_covenant_text_part1", 0, DataUsageCovenant::dataUsageCovenantTextPart1},
        {"DataUsageCovenant", "data_usage_covenant_text_part2", 0, DataUsageCovenant::dataUsageCovenantTextPart2},
        {"DataUsageCovenant", "data_usage_covenant_text_part2_whithout_email", 0, DataUsageCovenant::dataUsageCovenantTextPart2WhithoutEmail},
        {"DataUsageCovenant", "data_usage_covenant_text_part3", 0, DataUsageCovenant::dataUsageCovenantTextPart3},
        {"Settings", "app_appearance_light_mode", 0, Settings::appAppearanceLightMode},
        {"Settings", "app_appearance_dark_mode", 0, Settings::appAppearanceDarkMode},
        {"Settings", "app_appearance_follow_system", 0, Settings::appAppearanceFollowSystem},
    };
}

TEST_F(ShippedTablesTest, EveryLanguageHasEveryAccessorsTextWithItsArguments)
{
    const auto bundle = Localizations::localizationsBundle();
    const auto languages = bundle->localizations();
    ASSERT_EQ(languages, (std::vector<std::string>{"de", "en"}));
    for (const auto& language : languages) {
        useLanguage(language);
        for (const auto& accessor : accessors()) {
            SCOPED_TRACE(language + " " + accessor.table + " " + accessor.key);
            const auto table =
                Localizations::loadStringsTable(bundle->bundlePath() / (language + ".lproj") / (accessor.table + ".strings"));
            ASSERT_TRUE(table);
            const auto stored = table->find(accessor.key);
            ASSERT_NE(stored, table->end());
            const auto text = accessor.read();
            EXPECT_EQ(text.find(accessor.key), std::string::npos);
            if (accessor.arguments == 0) {
                EXPECT_EQ(text, stored->second);
            }
            // Each argument appears exactly once, and nothing of a placeholder is left over.
            EXPECT_EQ(text.find('%'), std::string::npos);
            EXPECT_EQ(std::count(text.begin(), text.end(), '\x01'), accessor.arguments >= 1 ? 1 : 0);
            EXPECT_EQ(std::count(text.begin(), text.end(), '\x02'), accessor.arguments >= 2 ? 1 : 0);
        }
    }
}

TEST_F(ShippedTablesTest, AccessorsReadTheirOwnTablesAndKeys)
{
    useLanguage("en");
    EXPECT_EQ(L10n::Connection::clusterFullTitle("Germany", "Berlin"), "Germany - Berlin");
    EXPECT_EQ(L10n::Localizable::quitButton("Orvanta"), "Quit Orvanta");
    EXPECT_EQ(L10n::Localizable::quitButton(""), "Quit ");
    EXPECT_EQ(L10n::Error::vpnReconnectionNeededMessage("enable", "Kill Switch"),
              "To enable Kill Switch, the VPN needs to reconnect.");
    EXPECT_EQ(L10n::Settings::appAppearanceDarkMode(), "Dark");
    useLanguage("de-DE");
    EXPECT_EQ(L10n::Settings::appAppearanceDarkMode(), "Dunkel");
    EXPECT_EQ(L10n::Localizable::quitButton("Orvanta"), "Orvanta beenden");
    EXPECT_EQ(L10n::Antivirus::antivirusHistoryTodayDateFormat(), "Heute um");
    EXPECT_EQ(L10n::Settings::_table, "Settings");
    EXPECT_EQ(L10n::DataUsageCovenant::_table, "DataUsageCovenant");
}

} // namespace
