/*
 * Checks how the interface locale is chosen, stored and turned into related values such as the
 * web-link locale and the region's own locale. The choice draws on a stored identifier in the
 * group suite, the user's preferred languages and the language folders of a test bundle, with
 * English as the last resort. The chosen locale and the region locale are kept in process-wide
 * state, so the fixture resets them around every test, and tests of a new launch reset them
 * midway. Text direction and currency are plain functions of a locale and need no fixture.
 */
#include "OVModels/Locale/LocalePreferences.hpp"

#include "Localizations/tests/LocalizationsFixture.hpp"
#include "OVModels/Constants/Constants.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <thread>

namespace {

using LocalizationsTesting::LocalizationsFixture;
using Platform::Locale;

// Provides a bundle with five language folders and clears the kept locales before and after each
// test. Without that, a choice made in one test would be returned in the next.
class LocalePreferencesTest : public ::testing::Test {
protected:
    LocalePreferencesTest()
    {
        for (const char* language : {"de", "en", "fr", "pt-BR", "zh-Hans"}) {
            bundle.makeLanguageFolder(language);
        }
        OVModels::Locale::resetForTesting();
    }
    ~LocalePreferencesTest() override { OVModels::Locale::resetForTesting(); }

    // Opened by the group identifier from the constants, so the tests can place or read the stored
    // choice without going through the locale functions.
    static std::shared_ptr<Platform::UserDefaults> groupSuite()
    {
        return Platform::UserDefaults::suite(OVModels::Constants::mainSecurityApplicationGroupID());
    }

    LocalizationsFixture bundle;
};

TEST_F(LocalePreferencesTest, SupportedLocalesFollowTheUsersLanguages)
{
    bundle.setPreferredLanguages({"ja", "pt-BR", "de"});
    const auto supported = OVModels::Locale::mainAppSupportedLocales();
    // There is no "ja" folder, so the search moves on to "pt-BR". "de" would match as well but is
    // not listed: the result holds just the first match.
    ASSERT_EQ(supported.size(), 1u);
    EXPECT_EQ(supported.front().identifier(), "pt-BR");
}

TEST_F(LocalePreferencesTest, WithoutStoredChoiceOrMatchingLanguageTheLocaleIsEnglish)
{
    bundle.setPreferredLanguages({"ja", "ko"});
    EXPECT_EQ(OVModels::Locale::preferred().identifier(), "en");
}

TEST_F(LocalePreferencesTest, EnglishEvenWhenTheBundleHasNoEnglishFolder)
{
    // Removes the folder the constructor made, which shows that the final "en" is a fixed fallback
    // and not a lookup in the bundle.
    std::filesystem::remove_all(bundle.bundlePath() / "en.lproj");
    bundle.setPreferredLanguages({"ja"});
    EXPECT_EQ(OVModels::Locale::preferred().identifier(), "en");
}

TEST_F(LocalePreferencesTest, StoredChoiceComesFirstWhenTheBundleHasIt)
{
    bundle.setPreferredLanguages({"de-DE"});
    groupSuite()->set("ui_preferredLocale", Platform::PropertyListValue(std::string("fr")));
    EXPECT_EQ(OVModels::Locale::preferred().identifier(), "fr");
}

TEST_F(LocalePreferencesTest, StoredChoiceTheBundleLacksIsPassedOver)
{
    bundle.setPreferredLanguages({"de-DE"});
    groupSuite()->set("ui_preferredLocale", Platform::PropertyListValue(std::string("xx")));
    // "xx" has no folder, so the user's languages decide, and "de-DE" finds the folder "de".
    EXPECT_EQ(OVModels::Locale::preferred().identifier(), "de");
}

TEST_F(LocalePreferencesTest, ChoiceIsKeptForTheProcess)
{
    bundle.setPreferredLanguages({"de"});
    EXPECT_EQ(OVModels::Locale::preferred().identifier(), "de");
    // Both sources now say French, but the first call has already fixed the answer, so neither
    // change is seen until a reset.
    bundle.setPreferredLanguages({"fr"});
    groupSuite()->set("ui_preferredLocale", Platform::PropertyListValue(std::string("fr")));
    EXPECT_EQ(OVModels::Locale::preferred().identifier(), "de");
}

TEST_F(LocalePreferencesTest, SettingStoresTheIdentifierAndShapesTheWebLinkLocale)
{
    OVModels::Locale::setPreferred(Locale("pt_BR"));
    // Stored with the underscore exactly as given, not rewritten to the folder's spelling "pt-BR".
    EXPECT_EQ(groupSuite()->string("ui_preferredLocale"), "pt_BR");
    EXPECT_EQ(OVModels::Locale::preferred().identifier(), "pt_BR");
    EXPECT_EQ(OVModels::Locale::webLinkLocale(), "pt_BR");

    OVModels::Locale::setPreferred(Locale("zh-Hans"));
    // The two Chinese scripts differ in a link: "zh-Hans" shrinks to "zh", while "zh-Hant" keeps
    // its script and gets an underscore.
    EXPECT_EQ(OVModels::Locale::webLinkLocale(), "zh");
    OVModels::Locale::setPreferred(Locale("zh-Hant"));
    EXPECT_EQ(OVModels::Locale::webLinkLocale(), "zh_Hant");

    // The next launch starts from the stored choice.
    OVModels::Locale::setPreferred(Locale("pt_BR"));
    OVModels::Locale::resetForTesting();
    bundle.setPreferredLanguages({"de"});
    // After the reset the stored "pt_BR" is matched with the bundle, and the answer takes the
    // folder's spelling "pt-BR". Before it, preferred() returned the value as it was set. The
    // stored choice also wins over the "de" just set.
    EXPECT_EQ(OVModels::Locale::preferred().identifier(), "pt-BR");
}

TEST_F(LocalePreferencesTest, ConcurrentChangesLeaveMemoryAndStoreAgreeing)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 20; ++i) {
                OVModels::Locale::setPreferred(Locale(t % 2 ? "de" : "fr"));
                const auto read = OVModels::Locale::preferred().identifier();
                // Another thread may have changed the locale since this thread's own call, so
                // either value is right, but nothing else is.
                EXPECT_TRUE(read == "de" || read == "fr") << read;
                (void)OVModels::Locale::webLinkLocale();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Any thread may write last, so the value itself is open. Memory and store must still agree,
    // which would fail if two setters could interleave their two updates.
    EXPECT_EQ(groupSuite()->string("ui_preferredLocale"), OVModels::Locale::preferred().identifier());
}

struct RegionCase {
    std::string current;
    std::optional<std::string> expected;
};

// GoogleTest finds this overload through the argument's namespace and uses it to print the
// parameter. An empty identifier would otherwise be invisible in the output.
void PrintTo(const RegionCase& c, std::ostream* os) { *os << (c.current.empty() ? "(none)" : c.current); }

class CurrentRegionLocaleTest : public LocalePreferencesTest, public ::testing::WithParamInterface<RegionCase> {};

TEST_P(CurrentRegionLocaleTest, IsTheRegionsOwnLocaleWhenAvailable)
{
    bundle.environment().setCurrentLocaleIdentifier(GetParam().current);
    const auto region = OVModels::Locale::currentRegionLocale();
    // Turns the result into an optional identifier, so an absent locale can be compared with an
    // expected nullopt without dereferencing it.
    EXPECT_EQ(region ? std::optional<std::string>(region->identifier()) : std::nullopt, GetParam().expected);
}

// "en_DE" gives "de_DE": the region is kept and the language replaced. "en" and the empty
// identifier carry no region, so there is nothing to look up.
INSTANTIATE_TEST_SUITE_P(Cases, CurrentRegionLocaleTest,
                         ::testing::Values(RegionCase{"en_DE", "de_DE"}, RegionCase{"de_DE", "de_DE"},
                                           RegionCase{"fr_CA", std::nullopt}, RegionCase{"en_AQ", std::nullopt},
                                           RegionCase{"en", std::nullopt}, RegionCase{"", std::nullopt}));

TEST_F(LocalePreferencesTest, CurrentRegionLocaleIsKeptFromTheFirstUse)
{
    bundle.environment().setCurrentLocaleIdentifier("en_DE");
    EXPECT_EQ(OVModels::Locale::currentRegionLocale(), Locale("de_DE"));
    bundle.environment().setCurrentLocaleIdentifier("en_FR");
    // The region is now FR, but the first answer stays until the reset below, after which "en_FR"
    // gives "fr_FR".
    EXPECT_EQ(OVModels::Locale::currentRegionLocale(), Locale("de_DE"));
    OVModels::Locale::resetForTesting();
    EXPECT_EQ(OVModels::Locale::currentRegionLocale(), Locale("fr_FR"));
}

TEST(LocaleValuesTest, RightToLeftLanguages)
{
    // Both separators, "_" and "-", are accepted, and a region after the language does not change
    // the direction.
    for (const char* identifier : {"ar", "ar_EG", "he", "he-IL", "fa"}) {
        EXPECT_TRUE(OVModels::isRTLCharacterDirection(Locale(identifier))) << identifier;
    }
    // An empty or malformed identifier counts as not right-to-left instead of being an error.
    for (const char* identifier : {"en", "en_US", "de", "ja", "", "xx-"}) {
        EXPECT_FALSE(OVModels::isRTLCharacterDirection(Locale(identifier))) << identifier;
    }
}

TEST(LocaleValuesTest, ActualCurrencyCode)
{
    EXPECT_EQ(OVModels::actualCurrencyCode(Locale("de_DE")), "EUR");
    EXPECT_EQ(OVModels::actualCurrencyCode(Locale("ja_JP")), "JPY");
    // The currency follows from the region, so a language alone has none, and no default is
    // substituted.
    EXPECT_EQ(OVModels::actualCurrencyCode(Locale("en")), std::nullopt);
    EXPECT_EQ(OVModels::actualCurrencyCode(Locale("")), std::nullopt);
}

} // namespace
