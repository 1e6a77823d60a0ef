// The string tables that ship with the system: every accessor's key has a real text in every
// language, with the placeholders its arguments need.

#include "Localizations/L10n.hpp"
#include "Localizations/LocalizationsBundle.hpp"
#include "Localizations/Manifest.hpp"
#include "Localizations/StringsFile.hpp"
#include "Platform/Bundle/Bundle.hpp"
#include "Platform/Locale/LocaleEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <set>

namespace {

namespace fs = std::filesystem;

// The source tree's module folder has the layout of an installed program: Resources/ beside it.
fs::path moduleFolder() { return fs::path(__FILE__).parent_path().parent_path(); }

// Runs the tests against the tables in the source tree instead of a temporary folder, so a test
// must not write to the bundle. Only the preferred languages are faked. The destructor clears the
// main bundle, the search result and the loaded strings, so later tests do not see these tables.
class ShippedTablesTest : public ::testing::Test {
protected:
    ShippedTablesTest() : environment(std::make_shared<Platform::FakeLocaleEnvironment>()), scoped(environment)
    {
        Platform::Bundle::setMain(std::make_shared<Platform::Bundle>(moduleFolder(), nlohmann::json()));
        // The search result must be dropped after the main bundle is set, or a bundle found by an
        // earlier test would be used.
        Localizations::resetLocalizationsBundleForTesting();
        L10n::reloadLocalizations();
    }
    ~ShippedTablesTest() override
    {
        Platform::Bundle::setMain(nullptr);
        Localizations::resetLocalizationsBundleForTesting();
        L10n::reloadLocalizations();
    }

    // Replaces the whole preference list with one language, then reloads so that texts read for
    // the previous language are not returned again. The code may be regional, such as "de-DE", or
    // one that has no folder, such as "fr".
    void useLanguage(const std::string& language)
    {
        environment->setPreferredLanguages({language});
        L10n::reloadLocalizations();
    }

    // Must stay declared before scoped, which is initialized from it.
    std::shared_ptr<Platform::FakeLocaleEnvironment> environment;
    Platform::ScopedLocaleEnvironment scoped;
};

// One row of the hand-written list: where a text is stored, how many arguments its accessor takes,
// and a call that reads it through that accessor with marker arguments filled in.
struct Accessor {
    std::string table;
    std::string key;
    int arguments;
    std::function<std::string()> read;
};

// Pairs accessors with the table and key they are expected to read, so that a wrong key inside an
// accessor shows up as a difference from the stored text. Accessors without arguments are stored
// directly, the others through a lambda.
std::vector<Accessor> accessors()
{
    using namespace L10n;
    // Control characters serve as arguments because ordinary text does not contain them, so
    // counting them counts insertions. The lambdas capture them by value, since they outlive this
    // function.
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
    // Pins the exact set of shipped languages, so adding a language folder means extending this
    // list too.
    ASSERT_EQ(languages, (std::vector<std::string>{"de", "en"}));
    for (const auto& language : languages) {
        useLanguage(language);
        for (const auto& accessor : accessors()) {
            SCOPED_TRACE(language + " " + accessor.table + " " + accessor.key);
            // Reads the language's file directly rather than through the lookup, because the
            // lookup's fallback to English would hide a text absent from the German file.
            const auto table =
                Localizations::loadStringsTable(bundle->bundlePath() / (language + ".lproj") / (accessor.table + ".strings"));
            ASSERT_TRUE(table);
            const auto stored = table->find(accessor.key);
            ASSERT_NE(stored, table->end());
            const auto text = accessor.read();
            // A failed lookup answers with the key itself, so finding the key in the text means
            // that nothing was read.
            EXPECT_EQ(text.find(accessor.key), std::string::npos);
            if (accessor.arguments == 0) {
                EXPECT_EQ(text, stored->second);
            }
            // Each argument appears exactly once, and nothing of a placeholder is left over.
            EXPECT_EQ(text.find('%'), std::string::npos);
            // With one argument the first marker must occur once and the second not at all; with
            // two, each occurs once.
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
    // An empty argument leaves the surrounding text alone, including the space before it.
    EXPECT_EQ(L10n::Localizable::quitButton(""), "Quit ");
    EXPECT_EQ(L10n::Error::vpnReconnectionNeededMessage("enable", "Kill Switch"),
              "To enable Kill Switch, the VPN needs to reconnect.");
    EXPECT_EQ(L10n::Settings::appAppearanceDarkMode(), "Dark");
    // The regional code has no folder of its own and must resolve to de.lproj.
    useLanguage("de-DE");
    EXPECT_EQ(L10n::Settings::appAppearanceDarkMode(), "Dunkel");
    EXPECT_EQ(L10n::Localizable::quitButton("Orvanta"), "Orvanta beenden");
    EXPECT_EQ(L10n::Antivirus::antivirusHistoryTodayDateFormat(), "Heute um");
    EXPECT_EQ(L10n::Settings::_table, "Settings");
    EXPECT_EQ(L10n::DataUsageCovenant::_table, "DataUsageCovenant");
}

// The placeholders of a text: argument position (1-based) to the conversion ('@' a text, 'd' an
// integer), in the forms the texts use: "%@", "%lld" and friends, and positional "%2$@". An
// argument that appears twice, a "%" that starts no placeholder and "%%" are reported too.
struct Placeholders {
    // Keyed by position, so a second placeholder for the same argument collides on insertion and
    // can be reported.
    std::map<int, char> byPosition;
    bool malformed = false;
};

// Scans the text once and gives every "%" a position and a kind. For "%2$@ %lld" the first
// placeholder names position 2 and is stored as 2 to '@'; the second has no position, takes 1 from
// the counter, skips "ll" and is stored as 1 to 'd'.
Placeholders placeholdersOf(const std::string& text)
{
    Placeholders found;
    // Counts the placeholders without a position of their own; positional ones do not advance it.
    // In "%1$@ %@" both therefore claim position 1, and the text is malformed.
    int next = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            continue;
        }
        std::size_t j = i + 1;
        int position = 0;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
            position = position * 10 + (text[j++] - '0');
        }
        if (j < text.size() && text[j] == '$' && position > 0) {
            ++j;
        } else {
            // Digits without a "$" after them, or a position of zero, are not a position. Scanning
            // restarts right after the "%", so in "%5d" the "5" stands where a conversion is
            // expected and the text is malformed.
            j = i + 1;
            position = next++;
        }
        // Length modifiers do not change the kind, so "%d", "%ld" and "%lld" all count as 'd'.
        while (j < text.size() && (text[j] == 'l' || text[j] == 'q')) {
            ++j;
        }
        char kind = 0;
        if (j < text.size() && text[j] == '@') {
            kind = '@';
        } else if (j < text.size() && (text[j] == 'd' || text[j] == 'i')) {
            kind = 'd';
        }
        // The kind is tested first, so an unknown conversion is not inserted in the map. For a
        // repeated position emplace keeps the first entry and returns false.
        if (!kind || !found.byPosition.emplace(position, kind).second) {
            found.malformed = true;
        }
        // Continues at the conversion character, which the loop's increment then steps over. For
        // "%%" that is the second "%", so the pair is reported once and not read as the start of
        // another placeholder.
        i = j;
    }
    return found;
}

// Loads one language's file with no fallback to another language. The result is empty when the
// table cannot be loaded, and callers must test it before use.
std::optional<Localizations::StringsTable> shippedTable(const std::string& language, std::string_view table)
{
    const auto bundle = Localizations::localizationsBundle();
    return Localizations::loadStringsTable(bundle->bundlePath() / (language + ".lproj") / (std::string(table) + ".strings"));
}

// Each argument kind's placeholder exactly once, nothing else.
void expectPlaceholdersMatch(const std::string& text, std::string_view arguments)
{
    const auto found = placeholdersOf(text);
    EXPECT_FALSE(found.malformed) << text;
    std::map<int, char> expected;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // The argument string has one character per argument, and 'i' marks an integer. If the
        // second of two is 'i', the expected map is 1 to '@' and 2 to 'd'.
        expected.emplace(static_cast<int>(i) + 1, arguments[i] == 'i' ? 'd' : '@');
    }
    EXPECT_EQ(found.byPosition, expected) << text;
}

// Checks both directions between the manifest and the English tables: every manifest entry must
// have a stored text, and the totals at the end must agree so that the tables hold nothing more.
TEST_F(ShippedTablesTest, EveryKeyHasAnEnglishTextWithOnePlaceholderPerArgument)
{
    std::map<std::string, std::optional<Localizations::StringsTable>> english;
    std::size_t checked = 0;
    for (const auto& entry : Localizations::manifest()) {
        SCOPED_TRACE(std::string(entry.table) + " " + std::string(entry.key));
        // A reference into the map, so the file loaded below is kept and later entries of the same
        // table reuse it.
        auto& table = english[std::string(entry.table)];
        if (!table) {
            table = shippedTable("en", entry.table);
        }
        ASSERT_TRUE(table);
        const auto text = table->find(entry.key);
        ASSERT_NE(text, table->end());
        EXPECT_FALSE(text->second.empty());
        // Menu keys are the English menu titles themselves ("Copy", "Open…").
        if (entry.table != "Menu") {
            // Outside Menu a text equal to its key would mean that the key was stored in place of
            // a real text.
            EXPECT_NE(text->second, entry.key);
        }
        expectPlaceholdersMatch(text->second, entry.arguments);
        ++checked;
    }
    // A pinned total, so that entries dropped from the manifest are noticed. It has to be changed
    // whenever keys are added or removed.
    EXPECT_EQ(checked, 3377u);
    // No key the manifest lacks.
    std::size_t stored = 0;
    // Only tables named in the manifest were loaded, so only those are summed. A stored key
    // without an entry raises this sum, and an entry listed twice raises the other one.
    for (const auto& [name, table] : english) {
        stored += table->size();
    }
    EXPECT_EQ(stored, checked);
}

// Walks the stored German texts instead of the manifest. A key without a German text is therefore
// accepted, but a German key that the manifest does not know stops the test.
TEST_F(ShippedTablesTest, GermanTextsHaveThePlaceholdersOfTheirArguments)
{
    std::map<std::string, std::string_view> arguments;
    for (const auto& entry : Localizations::manifest()) {
        // The line break keeps table and key apart, so that two different pairs cannot run
        // together into the same string.
        arguments[std::string(entry.table) + "\n" + std::string(entry.key)] = entry.arguments;
    }
    std::set<std::string> tables;
    for (const auto& entry : Localizations::manifest()) {
        tables.insert(std::string(entry.table));
    }
    std::size_t german = 0;
    for (const auto& name : tables) {
        const auto table = shippedTable("de", name);
        // A table that has no German file is skipped, not failed.
        if (!table) {
            continue;
        }
        for (const auto& [key, text] : *table) {
            SCOPED_TRACE(name + " " + key);
            const auto found = arguments.find(name + "\n" + key);
            ASSERT_NE(found, arguments.end()) << "not a key of the table";
            expectPlaceholdersMatch(text, found->second);
            ++german;
        }
    }
    // The German texts shipped from the start; tables added later are checked the same way.
    EXPECT_GE(german, 21u);
}

// Formats through the same tr call the accessors are compared with, complementing the placeholder
// checks above, which look only at the stored text.
TEST_F(ShippedTablesTest, FormattingWithMarkersLeavesNoPercentInAnyLanguage)
{
    for (const auto* language : {"en", "de"}) {
        useLanguage(language);
        for (const auto& entry : Localizations::manifest()) {
            if (entry.arguments.empty()) {
                continue;
            }
            SCOPED_TRACE(std::string(language) + " " + std::string(entry.table) + " " + std::string(entry.key));
            std::vector<L10n::FormatArgument> markers;
            for (std::size_t i = 0; i < entry.arguments.size(); ++i) {
                if (entry.arguments[i] == 'i') {
                    // The position is part of the marker: a first integer argument is 9000000 and
                    // a second 9000001, while text arguments become "<A>", "<B>" and so on. The
                    // explicit 64-bit type selects the integer form of the argument.
                    markers.emplace_back(std::int64_t{9000000 + static_cast<std::int64_t>(i)});
                } else {
                    markers.emplace_back(std::string("<") + static_cast<char>('A' + i) + ">");
                }
            }
            const auto text = L10n::tr(entry.table, entry.key, std::nullopt, markers);
            EXPECT_EQ(text.find('%'), std::string::npos) << text;
            for (std::size_t i = 0; i < entry.arguments.size(); ++i) {
                // Rebuilds the marker as plain digits, so an integer printed with grouping, such
                // as 9,000,001, would not match.
                const auto marker = entry.arguments[i] == 'i' ? std::to_string(9000000 + i)
                                                              : std::string("<") + static_cast<char>('A' + i) + ">";
                EXPECT_NE(text.find(marker), std::string::npos) << text;
            }
        }
    }
}

TEST_F(ShippedTablesTest, EveryCountryCodeReadAtRunTimeHasAName)
{
    const auto english = shippedTable("en", L10n::Countries::_table);
    ASSERT_TRUE(english);
    // A language's own name where its table has one, else the English name.
    for (const auto* language : {"en", "de", "fr"}) {
        useLanguage(language);
        const auto own = shippedTable(language, L10n::Countries::_table);
        std::size_t codes = 0;
        for (const auto& entry : Localizations::manifest()) {
            if (entry.table != L10n::Countries::_table) {
                continue;
            }
            SCOPED_TRACE(std::string(language) + " " + std::string(entry.key));
            const std::string code(entry.key);
            const auto name = L10n::tr(L10n::Countries::_table, code);
            // Without an own table the end iterator of the English one is just a placeholder of
            // the right type; the test of own in the next line keeps it from being compared or
            // read.
            const auto ownName = own ? own->find(code) : english->end();
            // A code absent from the English table makes at() throw, which fails the test as well.
            EXPECT_EQ(name, own && ownName != own->end() ? ownName->second : english->at(code));
            EXPECT_FALSE(name.empty());
            EXPECT_NE(name, code);
            ++codes;
        }
        // Counted per language, so the loop cannot pass by matching no entries at all.
        EXPECT_EQ(codes, 259u);
    }
    useLanguage("en");
    EXPECT_EQ(L10n::Countries::de(), "Germany");
    // "do" is a C++ keyword, hence the trailing underscore; delete_ and and_ are named the same
    // way in the next test.
    EXPECT_EQ(L10n::Countries::do_(), "Dominican Republic");
    EXPECT_EQ(L10n::Countries::tr(), "Turkey");
    EXPECT_EQ(L10n::Countries::an(), "Netherlands Antilles");
    // A lower-case code is another key, which no table holds.
    EXPECT_EQ(L10n::tr(L10n::Countries::_table, "de"), "de");
    EXPECT_EQ(L10n::Regions::eu(), "Europe");
}

TEST_F(ShippedTablesTest, GeneratedAccessorsReadTheirKeys)
{
    useLanguage("en");
    EXPECT_EQ(L10n::Cities::RUSt::petersburg(), "St. Petersburg");
    EXPECT_EQ(L10n::Cities::RUSt::_table, "Cities");
    // The dot in the key splits the accessor in two: "US_St.Louis" is read by louis inside USSt.
    EXPECT_EQ(L10n::Cities::USSt::louis(), L10n::tr(L10n::Cities::USSt::_table, "US_St.Louis"));
    EXPECT_EQ(L10n::Cities::aeDubai(), "Dubai");
    EXPECT_EQ(L10n::Menu::open(), "Open…");
    EXPECT_EQ(L10n::Menu::delete_(), "Delete");
    EXPECT_EQ(L10n::Menu::help(), L10n::tr(L10n::Menu::_table, "Help"));
    EXPECT_EQ(L10n::Menu::appNameHelp("Orvanta"), "Orvanta Help");
    EXPECT_EQ(L10n::Onboarding::Vpn::title(), L10n::tr("Onboarding", "VPN.title"));
    // Both accessors are called title and differ only in their scope, so equal texts would suggest
    // that they share a key.
    EXPECT_NE(L10n::Onboarding::Vpn::title(), L10n::Onboarding::VPNIntro::title());
    EXPECT_EQ(L10n::Subscription::and_(), L10n::tr("Subscription", "and"));
    EXPECT_EQ(L10n::Subscription::subscriptionDiscountFirstYear("<A>", 42).find("42") != std::string::npos, true);
    // With three empty arguments this compares the fixed wording and the key, not the order of the
    // arguments.
    EXPECT_EQ(L10n::Connection::torrentFriendlyMultihopConnectionDescription("", "", ""),
              L10n::tr("Connection", "torrent_friendly_multihop_connection_description", std::nullopt,
                       {std::string(), std::string(), std::string()}));
    // The key is written "umb_rix" but the accessor "umbrix", so one cannot be derived from the
    // other by the usual joining of words.
    EXPECT_EQ(L10n::PelkoFeature::umbrixSwitchDescription(), L10n::tr("PelkoFeature", "umb_rix_switch_description"));
    EXPECT_EQ(L10n::Settings::settingsNavigationBarTitle(), L10n::tr("Settings", "settings_navigation_bar_title"));
}

// The malware-type tooltips are read by keys formed at run time ("malwareTypeDescription" and
// the type's name); every name of that domain has its own text in every language a user may
// prefer, the same one its accessor reads, and the table has no other such key.
TEST_F(ShippedTablesTest, EveryMalwareTooltipKeyFormedAtRunTimeHasAText)
{
    const std::string prefix = "malwareTypeDescription";
    // The names here must match the manifest exactly, which is checked below, so a new malware
    // type needs a row with its accessor.
    const std::map<std::string, std::function<std::string()>> domain = {
        {"Adware", L10n::Antivirus::malwareTypeDescriptionAdware},
        {"Heuristic", L10n::Antivirus::malwareTypeDescriptionHeuristic},
        {"Program", L10n::Antivirus::malwareTypeDescriptionProgram},
        {"Riskware", L10n::Antivirus::malwareTypeDescriptionRiskware},
        {"Trojan", L10n::Antivirus::malwareTypeDescriptionTrojan},
        {"Virus", L10n::Antivirus::malwareTypeDescriptionVirus},
        {"Worm", L10n::Antivirus::malwareTypeDescriptionWorm},
    };
    std::set<std::string> inManifest;
    for (const auto& entry : Localizations::manifest()) {
        if (entry.table == L10n::Antivirus::_table && entry.key.starts_with(prefix)) {
            // Cuts off the prefix, so "malwareTypeDescriptionWorm" is recorded as "Worm".
            inManifest.insert(std::string(entry.key.substr(prefix.size())));
        }
    }
    std::set<std::string> names;
    for (const auto& [name, accessor] : domain) {
        names.insert(name);
    }
    // Comparing whole sets catches both a manifest key without a row above and a row without a
    // manifest key.
    EXPECT_EQ(inManifest, names);

    const auto english = shippedTable("en", L10n::Antivirus::_table);
    ASSERT_TRUE(english);
    std::set<std::string> texts;
    for (const auto* language : {"en", "de-DE", "fr"}) {
        useLanguage(language);
        for (const auto& [name, accessor] : domain) {
            SCOPED_TRACE(std::string(language) + " " + name);
            const auto key = prefix + name;
            const auto text = L10n::tr(L10n::Antivirus::_table, key);
            // The English text is expected for German and French too, so adding a different German
            // text for one of these keys requires changing this check.
            EXPECT_EQ(text, english->at(key));
            EXPECT_EQ(text, accessor());
            EXPECT_NE(text, key);
            texts.insert(text);
        }
    }
    // Each type is told apart from the others.
    EXPECT_EQ(texts.size(), domain.size());
}

} // namespace
