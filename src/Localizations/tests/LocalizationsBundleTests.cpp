/*
 * Checks where the string bundle is searched for around the main bundle, how long the result is
 * kept, and how the bundle answers lookups. The tests build a LocalizationsFixture, which installs
 * a main bundle in a temporary folder and clears any earlier search result. Folders that should
 * steer the search are arranged before localizationsBundle() is called, because the bundle found
 * by that call is kept until the next reset.
 */
#include "Localizations/LocalizationsBundle.hpp"
#include "Localizations/tests/LocalizationsFixture.hpp"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using LocalizationsTesting::LocalizationsFixture;

TEST(LocalizationsBundleTest, FoundInTheMainBundlesResourceFolderFirst)
{
    LocalizationsFixture fixture;
    // A second candidate beside Resources, so that both places hold a bundle and the result shows
    // which one wins.
    fs::create_directories(fixture.appPath() / "Localizations_Localizations.bundle" / "xx.lproj");
    fixture.makeLanguageFolder("de");
    EXPECT_EQ(Localizations::localizationsBundle()->bundlePath(), fixture.bundlePath());
}

TEST(LocalizationsBundleTest, FoundInTheMainBundlesOwnFolderWhenTheResourcesLackIt)
{
    LocalizationsFixture fixture;
    // The fixture's constructor has already made the Resources copy, so it has to go before the
    // search runs.
    fs::remove_all(fixture.bundlePath());
    const auto besideProgram = fixture.appPath() / "Localizations_Localizations.bundle";
    fs::create_directories(besideProgram / "en.lproj");
    EXPECT_EQ(Localizations::localizationsBundle()->bundlePath(), besideProgram);
}

TEST(LocalizationsBundleTest, KeptForTheProcessOnceFound)
{
    LocalizationsFixture fixture;
    const auto first = Localizations::localizationsBundle();
    // With the folder gone a new search could not find it, so an equal result shows that the first
    // one was kept.
    fs::remove_all(fixture.bundlePath());
    EXPECT_EQ(Localizations::localizationsBundle(), first);
}

TEST(LocalizationsBundleDeathTest, MissingBundleStopsTheProcess)
{
    // In this style the child process runs the test again from its start instead of continuing
    // from a plain fork. The fixture is built inside the death statement and so belongs to the
    // child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            LocalizationsFixture fixture;
            // The whole temporary root goes: this process dies before its fixture could remove it.
            fs::remove_all(fixture.appPath().parent_path());
            Localizations::localizationsBundle();
        },
        "unable to find bundle named Localizations_Localizations");
}

TEST(LocalizationsBundleTest, LocalizationsAreTheLanguageFolders)
{
    LocalizationsFixture fixture;
    fixture.makeLanguageFolder("pt-BR");
    fixture.makeLanguageFolder("de");
    fixture.makeLanguageFolder("en");
    // A file with the extension and other folders are not localizations.
    std::ofstream(fixture.bundlePath() / "fr.lproj") << "not a folder";
    fs::create_directories(fixture.bundlePath() / "images");
    // The folders were made as pt-BR, de, en, so this also pins the sorted order.
    EXPECT_EQ(Localizations::localizationsBundle()->localizations(), (std::vector<std::string>{"de", "en", "pt-BR"}));
}

TEST(LocalizationsBundleTest, LookupInTheBundleItselfFollowsTheUsersLanguages)
{
    LocalizationsFixture fixture;
    fixture.writeTable("en", "Menu", R"("title" = "Hello";)");
    fixture.writeTable("de", "Menu", R"("title" = "Hallo";)");
    fixture.writeTable("", "Shared", R"("title" = "Everywhere";)");
    const auto bundle = Localizations::localizationsBundle();
    // There is no de-CH folder, so the regional preference has to settle on de.lproj.
    fixture.setPreferredLanguages({"de-CH", "en"});
    EXPECT_EQ(bundle->localizedString("title", std::nullopt, "Menu"), "Hallo");
    // No folder matches Japanese, and the lookup falls back to the English table.
    fixture.setPreferredLanguages({"ja"});
    EXPECT_EQ(bundle->localizedString("title", std::nullopt, "Menu"), "Hello");
    // A table outside the language folders serves every language.
    EXPECT_EQ(bundle->localizedString("title", std::nullopt, "Shared"), "Everywhere");
    // An empty fallback counts as none and yields the key, while a non-empty one is returned as it
    // is.
    EXPECT_EQ(bundle->localizedString("missing", std::string(), "Menu"), "missing");
    EXPECT_EQ(bundle->localizedString("missing", std::string("fallback"), "Menu"), "fallback");
    EXPECT_EQ(bundle->localizedString("title", std::nullopt, "../Menu"), "title");
}

} // namespace
