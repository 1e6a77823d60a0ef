// Texts built from more than one lookup: over the shipped tables, and over tables of the test's
// own where an edge case needs a text the shipped ones do not have.

#include "OVModels/Bundle/BundleInfo.hpp"
#include "OVModels/Locale/LocalePreferences.hpp"
#include "OVModels/Localization/LocalizedStrings.hpp"

#include "Localizations/LocalizationsBundle.hpp"
#include "Localizations/tests/LocalizationsFixture.hpp"
#include "Platform/Bundle/Bundle.hpp"
#include "Platform/Locale/LocaleEnvironment.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// A minimal cluster for the title functions: where and exit matter here, and the rest satisfies
// the interface.
struct Cluster final : OVModels::OVClusterProtocol {
    OVModels::OVCluster::Location where;
    // Not owned. The cluster it points to must live as long as this one is used.
    const OVModels::OVClusterProtocol* exit = nullptr;
    Support::UUID identifier;
    std::string host;
    const Support::UUID& id() const override { return identifier; }
    const std::string& hostname() const override { return host; }
    OVModels::OVCluster::Location location() const override { return where; }
    const OVModels::OVClusterProtocol* exitCluster() const override { return exit; }
    OVModels::OVClusterType type() const override { return OVModels::OVClusterType::generic; }
    const std::vector<OVModels::OVClusterTag>& tags() const override { return noTags; }
    const std::shared_ptr<const OVModels::OVDedicatedServer>& dedicatedServer() const override { return noServer; }
    // Kept as members because tags() and dedicatedServer() return references, which need an object
    // that outlives the call.
    std::vector<OVModels::OVClusterTag> noTags;
    std::shared_ptr<const OVModels::OVDedicatedServer> noServer;
    std::string_view typeName() const override { return "Cluster"; }
};

// The first argument is the country and the second the city. Both are set as finished display
// names, so no table is consulted for them.
Cluster cluster(const std::string& country, const std::string& name)
{
    Cluster c;
    c.where.localizedName = name;
    c.where.country.localizedName = country;
    return c;
}

// Every code point 5.5 points wide.
struct FixedWidthFont final : OVModels::StyledText::Font {
    // In UTF-8 the bytes after the first of a character have 10 as their top bits, which the mask
    // C0 picks out, and they add nothing. "• " is four bytes but two code points, so it measures
    // 11 and not 22.
    double width(std::string_view text) const override
    {
        double points = 0;
        for (const char c : text) {
            points += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 0 : 5.5;
        }
        return points;
    }
};

// Runs the lookups over the real tables in the source tree, with English as the user's language.
// The main bundle, the loaded tables and the preferred locale are process-wide, so the destructor
// has to undo what the constructor set up.
class ShippedTextsTest : public ::testing::Test {
protected:
    ShippedTextsTest()
    {
        // From this file three steps up lead to src, and from there to src/Localizations. Moving
        // this file to another depth breaks the path.
        const auto localizations = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "Localizations";
        // The main bundle comes first and the resets and the reload follow, so that what was found
        // through an earlier bundle or language is dropped after the new one is in place.
        Platform::Bundle::setMain(std::make_shared<Platform::Bundle>(
            localizations, nlohmann::json{{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct"}}));
        Localizations::resetLocalizationsBundleForTesting();
        environment->setPreferredLanguages({"en"});
        L10n::reloadLocalizations();
        OVModels::Locale::resetForTesting();
    }
    ~ShippedTextsTest() override
    {
        // This body runs before the members are destroyed, so the fake locale environment is still
        // installed while the tables are reloaded.
        Platform::Bundle::setMain(nullptr);
        Localizations::resetLocalizationsBundleForTesting();
        L10n::reloadLocalizations();
        OVModels::Locale::resetForTesting();
    }

    // The preferred locale is stored in the group's suite: in a root of the test's own.
    TestSupport::TempRoot root;
    // Must stay above scoped, which is initialized from it: members are built in the order of
    // declaration.
    std::shared_ptr<Platform::FakeLocaleEnvironment> environment = std::make_shared<Platform::FakeLocaleEnvironment>();
    Platform::ScopedLocaleEnvironment scoped{environment};
};

TEST_F(ShippedTextsTest, LocationTitles)
{
    auto entry = cluster("Germany", "Berlin");
    EXPECT_EQ(L10n::Connection::clusterFullTitle(entry), "Germany - Berlin");
    // Without an exit cluster the name is left empty and the sentence still ends in "to " with its
    // blank.
    EXPECT_EQ(L10n::Connection::multihopConnectionDescription(entry), "Connected via Germany to ");
    const auto exit = cluster("Sweden", "Stockholm");
    // entry keeps just the address, so exit has to be a named object that lives until the check
    // below.
    entry.exit = &exit;
    EXPECT_EQ(L10n::Connection::multihopConnectionDescription(entry), "Connected via Germany to Sweden");
}

TEST_F(ShippedTextsTest, CountryAndCityByKeysFormedAtRunTime)
{
    EXPECT_EQ(L10n::localizedCountry("DE"), "Germany");
    // An unknown code yields the code itself. The second argument does not take its place in the
    // result.
    EXPECT_EQ(L10n::localizedCountry("ZZ", "Nowhere"), "ZZ");
    const Platform::Locale english("en_US"), japanese("ja_JP");
    EXPECT_EQ(L10n::localizedCity("RU", "St. Petersburg", english), "St. Petersburg");
    EXPECT_EQ(L10n::localizedCity("US", "New York", english), "New York");
    // The locale passed in makes no difference to this city: the Japanese call returns the English
    // call's text.
    EXPECT_EQ(L10n::localizedCity("US", "New York", japanese), L10n::localizedCity("US", "New York", english));
    // No text is found for this city, so the name passed in comes back, or the default when one is
    // given, as the next check shows.
    EXPECT_EQ(L10n::localizedCity("US", "Santa Fe", english), "Santa Fe");
    EXPECT_EQ(L10n::localizedCity("US", "Santa Fe", english, "Default"), "Default");
}

TEST_F(ShippedTextsTest, MenuTitlesByTheirWording)
{
    EXPECT_EQ(L10n::localizedMenuTitle("Help"), L10n::Menu::help());
    // The wording is matched with its placeholder still in it, and the app's display name is
    // filled in afterwards.
    EXPECT_EQ(L10n::localizedMenuTitle("<app_name> Help"), L10n::Menu::appNameHelp(OVModels::mainAppDisplayName()));
    EXPECT_EQ(L10n::localizedMenuTitle("<app_name> Help"), OVModels::mainAppDisplayName() + " Help");
    // Three full stops: "Ellipsis" and one stop, a key no table holds.
    EXPECT_EQ(L10n::localizedMenuTitle("Quit..."), "QuitEllipsis.");
}

TEST_F(ShippedTextsTest, TextsThatEmbedOtherTexts)
{
    EXPECT_EQ(L10n::Localizable::quitButton("Orvanta"), "Quit Orvanta");
    EXPECT_EQ(L10n::Onboarding::permissionsNeagentDescription(),
              "When asked, enter your system password and click “Always Allow” so the VPN can start without asking again.");
    EXPECT_EQ(L10n::Onboarding::permissionsVpnConfigurationDescription(),
              "Click “Allow” to let the app add the VPN configuration to your system.");
}

TEST_F(ShippedTextsTest, ReconnectionMessageOrdersItsPartsByThePreferredLanguage)
{
    struct Case {
        const char* locale;
        const char* expected;
    };
    environment->setPreferredLanguages({"de"});
    // Just "de" puts the verb after its object: "To Kill Switch enable". French, Japanese and the
    // empty locale keep the verb first.
    for (const auto& c : {Case{"fr", "To enable Kill Switch, the VPN needs to reconnect."},
                          Case{"ja", "To enable Kill Switch, the VPN needs to reconnect."},
                          Case{"", "To enable Kill Switch, the VPN needs to reconnect."},
                          Case{"de", "To Kill Switch enable, the VPN needs to reconnect."}}) {
        SCOPED_TRACE(c.locale);
        // Set again in each round, since the chosen locale is kept for the process and would
        // otherwise carry over from the row before.
        OVModels::Locale::setPreferred(Platform::Locale(c.locale));
        // The texts stay English (the lookup's own choice is English here); only the order follows the locale.
        environment->setPreferredLanguages({"en"});
        L10n::reloadLocalizations();
        EXPECT_EQ(L10n::Error::vpnReconnectionNeededMessage(true, "Kill Switch"), c.expected);
    }
    // The flag selects the verb: true gave "enable" above, and false gives "disable" in the same
    // order.
    OVModels::Locale::setPreferred(Platform::Locale("fr"));
    EXPECT_EQ(L10n::Error::vpnReconnectionNeededMessage(false, "Kill Switch"),
              "To disable Kill Switch, the VPN needs to reconnect.");
    // Two texts: the generated accessor, in the order given.
    EXPECT_EQ(L10n::Error::vpnReconnectionNeededMessage("a", "b"), "To a b, the VPN needs to reconnect.");
}

TEST_F(ShippedTextsTest, DataUsageAgreementAsStyledText)
{
    const auto font = std::make_shared<FixedWidthFont>();
    const OVModels::StyledText::Color color{0.1, 0.2, 0.3, 1};
    // Being signed in changes the middle part alone, to the wording without the email. The first
    // and last parts and all the styling stay the same.
    for (const bool signedIn : {false, true}) {
        const auto text = L10n::DataUsageCovenant::dataUsageCovenantAttributedString(font, color, signedIn);
        // An ASSERT, because the indexes 0 to 2 below would run past the end of a shorter list.
        ASSERT_EQ(text.runs.size(), 3u);
        EXPECT_EQ(text.runs[0].text, L10n::DataUsageCovenant::dataUsageCovenantTextPart1());
        EXPECT_EQ(text.runs[1].text, signedIn ? L10n::DataUsageCovenant::dataUsageCovenantTextPart2WhithoutEmail()
                                              : L10n::DataUsageCovenant::dataUsageCovenantTextPart2());
        EXPECT_EQ(text.runs[2].text, L10n::DataUsageCovenant::dataUsageCovenantTextPart3());
        for (const auto& run : text.runs) {
            EXPECT_EQ(run.attributes.font, font);
            EXPECT_EQ(run.attributes.color, color);
        }
        // The opening run has neither an indent nor the spacing of 16 that the two later runs
        // carry.
        EXPECT_EQ(text.runs[0].attributes.paragraphStyle, (OVModels::StyledText::ParagraphStyle{0, 0, 0, 0}));
        // "• " before the first letter: two code points.
        EXPECT_EQ(text.runs[1].attributes.paragraphStyle, (OVModels::StyledText::ParagraphStyle{0, 11, 0, 16}));
        EXPECT_EQ(text.runs[2].attributes.paragraphStyle, (OVModels::StyledText::ParagraphStyle{0, 0, 0, 16}));
    }
}

// headIndent is the expected width, in points, of everything before the first letter of part2.
struct IndentCase {
    std::string part2;
    double headIndent;
};

TEST(DataUsageAgreementIndentTest, HangsUnderTheFirstLetterOfAnyScript)
{
    const auto font = std::make_shared<FixedWidthFont>();
    // "– 12 Ärger" has five code points before its first letter (dash, blank, two digits, blank),
    // so 5 × 5.5 = 27.5. Digits do not count as letters, and letters outside ASCII do. A text with
    // no letter at all gets 0, not its full width.
    for (const auto& c : {IndentCase{"Starts with a letter", 0}, IndentCase{"– 12 Ärger", 27.5},
                          IndentCase{"• Ωmega", 11}, IndentCase{"12 — 34 …", 0}, IndentCase{"", 0}}) {
        SCOPED_TRACE(c.part2);
        // A new bundle for each row, so the table of the row before cannot be found again.
        LocalizationsTesting::LocalizationsFixture bundle;
        // part2 is pasted into a quoted string of the table unescaped, so a new row must not
        // contain quotes or backslashes.
        bundle.writeTable("en", "DataUsageCovenant",
                          "\"data_usage_covenant_text_part1\" = \"One.\";\n\"data_usage_covenant_text_part2\" = \"" + c.part2
                              + "\";\n\"data_usage_covenant_text_part3\" = \"Three.\";\n");
        bundle.setPreferredLanguages({"en"});
        const auto text = L10n::DataUsageCovenant::dataUsageCovenantAttributedString(font, {}, false);
        // The three parts are joined with nothing between them, so any separator has to come from
        // the texts themselves.
        EXPECT_EQ(text.string(), "One." + c.part2 + "Three.");
        // An empty part2 must still produce its own run. If it were left out, index 1 would be the
        // third part.
        EXPECT_DOUBLE_EQ(text.runs[1].attributes.paragraphStyle.headIndent, c.headIndent);
    }
}

TEST(LocalizedCityTest, TextEqualToTheKeyButForCaseCountsAsMissing)
{
    LocalizationsTesting::LocalizationsFixture bundle;
    // The key is the country code, an underscore and the city without its blank: "US" and "Santa
    // Fe" give "US_SantaFe". The first text equals its key apart from case and so is treated as
    // untranslated, while "Reno" differs from "US_Reno" and is a real text.
    bundle.writeTable("en", "Cities", R"("US_SantaFe" = "us_santafe"; "US_Reno" = "Reno";)");
    bundle.setPreferredLanguages({"en"});
    const Platform::Locale locale("en_US");
    EXPECT_EQ(L10n::localizedCity("US", "Santa Fe", locale), "Santa Fe");
    EXPECT_EQ(L10n::localizedCity("US", "Santa Fe", locale, "Fallback"), "Fallback");
    // A text was found, so the fallback is ignored.
    EXPECT_EQ(L10n::localizedCity("US", "Reno", locale, "Fallback"), "Reno");
}

} // namespace
