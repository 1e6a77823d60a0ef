#include "Localizations/L10n.hpp"
#include "Localizations/tests/LocalizationsFixture.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <set>
#include <thread>

namespace {

using LocalizationsTesting::LocalizationsFixture;

class L10nLookupTest : public ::testing::Test {
protected:
    LocalizationsFixture bundle;
};

TEST_F(L10nLookupTest, ArgumentLessTextIsAnsweredFromTheCacheUntilReload)
{
    bundle.writeTable("en", "Menu", R"("title" = "Hello";)");
    bundle.writeTable("de", "Menu", R"("title" = "Hallo";)");
    bundle.setPreferredLanguages({"en"});
    EXPECT_EQ(L10n::tr("Menu", "title"), "Hello");

    bundle.writeTable("en", "Menu", R"("title" = "Changed";)");
    bundle.setPreferredLanguages({"de"});
    EXPECT_EQ(L10n::tr("Menu", "title"), "Hello");
    EXPECT_EQ(L10n::tr("Menu", "title", std::vector<std::string>{"de"}), "Hello");

    L10n::reloadLocalizations();
    EXPECT_EQ(L10n::tr("Menu", "title"), "Hallo");
    EXPECT_EQ(L10n::tr("Menu", "title", std::vector<std::string>{"en"}), "Hallo");
}

TEST_F(L10nLookupTest, TextWithArgumentsIsReadAnewOnEveryCall)
{
    bundle.writeTable("en", "Menu", R"("greeting" = "Hello %@";)");
    bundle.writeTable("de", "Menu", R"("greeting" = "Hallo %@";)");
    bundle.setPreferredLanguages({"de"});
    EXPECT_EQ(L10n::tr("Menu", "greeting", std::nullopt, {std::string("Ana")}), "Hallo Ana");

    bundle.setPreferredLanguages({"en"});
    EXPECT_EQ(L10n::tr("Menu", "greeting", std::nullopt, {std::string("Ana")}), "Hello Ana");

    bundle.writeTable("en", "Menu", R"("greeting" = "Hi %@";)");
    EXPECT_EQ(L10n::tr("Menu", "greeting", std::nullopt, {std::string("Ana")}), "Hi Ana");
}

TEST_F(L10nLookupTest, EmptyPreferenceListAsksTheBundleWhichUsesTheUsersLanguages)
{
    bundle.writeTable("en", "Menu", R"("title" = "Hello";)");
    bundle.writeTable("de", "Menu", R"("title" = "Hallo";)");
    bundle.setPreferredLanguages({"de-AT"});
    EXPECT_EQ(L10n::tr("Menu", "title", std::vector<std::string>{}, {std::int64_t{1}}), "Hallo");
    // No candidate gives a folder: the bundle chooses, here by the user's languages as well.
    EXPECT_EQ(L10n::tr("Menu", "title", std::vector<std::string>{"ja"}, {std::int64_t{1}}), "Hallo");
    bundle.setPreferredLanguages({"ja"});
    EXPECT_EQ(L10n::tr("Menu", "title", std::vector<std::string>{}, {std::int64_t{1}}), "Hello");
}

struct FolderCase {
    std::vector<std::string> folders;
    std::vector<std::string> candidates;
    std::string expected;
};

void PrintTo(const FolderCase& c, std::ostream* os)
{
    for (const auto& p : c.candidates) *os << p << ";";
}

class L10nFolderSearchTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(L10nFolderSearchTest, ChoosesTheFirstFolderThatExists)
{
    LocalizationsFixture bundle;
    for (const auto& folder : GetParam().folders) {
        bundle.writeTable(folder, "Menu", "\"Title\" = \"" + folder + "\";");
    }
    EXPECT_EQ(L10n::tr("Menu", "Title", GetParam().candidates, {std::int64_t{0}}), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, L10nFolderSearchTest,
    ::testing::Values(FolderCase{{"fr", "en"}, {"fr-CA"}, "fr"},
                      FolderCase{{"zh-Hant", "zh", "en"}, {"zh-Hant-TW"}, "zh-Hant"},
                      FolderCase{{"zh", "en"}, {"zh-Hant-TW"}, "zh"},
                      FolderCase{{"pt", "pt-BR", "en"}, {"pt-BR"}, "pt-BR"},
                      FolderCase{{"pt", "en"}, {"pt-BR"}, "pt"},
                      FolderCase{{"de", "en"}, {"ja", "de-CH", "en"}, "de"},
                      // No language code: skipped although its folder exists.
                      FolderCase{{"99", "de", "en"}, {"99", "de"}, "de"},
                      FolderCase{{"de", "en"}, {"", "-DE", "de"}, "de"},
                      // A name that would leave the bundle is never a folder.
                      FolderCase{{"de", "en"}, {"en/../de", "de"}, "de"}));

TEST_F(L10nLookupTest, FirstFolderFoundEndsTheSearchAndAKeyItLacksIsReadInEnglish)
{
    bundle.writeTable("de", "Menu", R"("other" = "x";)");
    bundle.writeTable("fr", "Menu", R"("oneSubtitle" = "Sous-titre"; "cellularNetworkTitle" = "Cellulaire";)");
    bundle.writeTable("en", "Menu", R"("oneSubtitle" = "Subtitle";)");
    // Also a key with capitals: the French folder is never reached.
    EXPECT_EQ(L10n::tr("Menu", "oneSubtitle", std::vector<std::string>{"de", "fr"}), "Subtitle");
    // Missing in German and English: the key itself, never the French text.
    EXPECT_EQ(L10n::tr("Menu", "cellularNetworkTitle", std::vector<std::string>{"de", "fr"}, {std::int64_t{0}}),
              "cellularNetworkTitle");
    // A table missing from the German folder altogether counts the same.
    bundle.writeTable("en", "Extra", R"("oneSubtitle" = "Extra subtitle";)");
    EXPECT_EQ(L10n::tr("Extra", "oneSubtitle", std::vector<std::string>{"de"}, {std::int64_t{0}}), "Extra subtitle");
}

TEST_F(L10nLookupTest, EnglishFallbackForLowerCaseKeys)
{
    bundle.writeTable("en", "Menu", R"("vpn_security" = "VPN security"; "vpn_title" = "VPN";)");
    bundle.writeTable("de", "Menu", R"("vpn_title" = "VPN_TITLE";)");
    bundle.setPreferredLanguages({"de"});
    // Missing in the folder found.
    EXPECT_EQ(L10n::tr("Menu", "vpn_security"), "VPN security");
    // Present, but equal to the key apart from case.
    EXPECT_EQ(L10n::tr("Menu", "vpn_title"), "VPN");
}

TEST_F(L10nLookupTest, MalformedTableCountsAsMissing)
{
    bundle.writeTable("en", "Menu", R"("vpn_security" = "VPN security";)");
    bundle.writeTable("de", "Menu", R"("vpn_security" = "VPN-Sicherheit")");
    bundle.setPreferredLanguages({"de"});
    EXPECT_EQ(L10n::tr("Menu", "vpn_security"), "VPN security");
}

TEST_F(L10nLookupTest, WithoutAnEnglishFolderTheResultStays)
{
    bundle.writeTable("de", "Menu", R"("other" = "x";)");
    bundle.setPreferredLanguages({"de"});
    EXPECT_EQ(L10n::tr("Menu", "vpn_security"), "vpn_security");
}

TEST_F(L10nLookupTest, KeyMissingEverywhereComesBackAsKeyAndIsCached)
{
    bundle.writeTable("en", "Menu", R"("other" = "x";)");
    EXPECT_EQ(L10n::tr("Menu", "vpn_nothing"), "vpn_nothing");
    EXPECT_EQ(L10n::tr("Missing", "vpn_nothing"), "vpn_nothing");

    bundle.writeTable("en", "Menu", R"("vpn_nothing" = "Now there";)");
    EXPECT_EQ(L10n::tr("Menu", "vpn_nothing"), "vpn_nothing");
    L10n::reloadLocalizations();
    EXPECT_EQ(L10n::tr("Menu", "vpn_nothing"), "Now there");
}

TEST_F(L10nLookupTest, NamedPlaceholderIsFilledOnlyWithArguments)
{
    bundle.writeTable("en", "Menu", R"x("scan_date" = "Last scan: %@{date} (100%% done, %d files)";)x");
    EXPECT_EQ(L10n::tr("Menu", "scan_date", std::nullopt, {std::string("today")}),
              "Last scan: today (100% done,  files)");
    EXPECT_EQ(L10n::tr("Menu", "scan_date", std::nullopt, {std::string("today"), std::int64_t{3}}),
              "Last scan: today (100% done, 3 files)");
    EXPECT_EQ(L10n::tr("Menu", "scan_date"), "Last scan: %@{date} (100%% done, %d files)");
}

TEST_F(L10nLookupTest, ReloadIsSeenByTheNextLookupOnTheSameThread)
{
    bundle.setPreferredLanguages({"en"});
    for (int round = 0; round < 50; ++round) {
        std::string text = "v";
        text += std::to_string(round);
        bundle.writeTable("en", "Menu", std::string("\"title\" = \"").append(text).append("\";"));
        L10n::reloadLocalizations();
        ASSERT_EQ(L10n::tr("Menu", "title"), text);
    }
}

TEST_F(L10nLookupTest, ConcurrentLookupsAndReloadsSeeOnlyRealTexts)
{
    bundle.writeTable("en", "Menu", R"("a" = "A"; "b" = "B"; "c" = "C %@";)");
    bundle.writeTable("de", "Menu", R"("a" = "Ä"; "b" = "Bé"; "c" = "Ce %@";)");
    std::atomic<bool> wrong{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const auto a = L10n::tr("Menu", "a");
                const auto b = L10n::tr("Menu", "b", std::vector<std::string>{t % 2 ? "de" : "en"});
                const auto c = L10n::tr("Menu", "c", std::nullopt, {std::string("x")});
                if ((a != "A" && a != "Ä") || (b != "B" && b != "Bé") || (c != "C x" && c != "Ce x")) {
                    wrong = true;
                }
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
            L10n::reloadLocalizations();
            bundle.setPreferredLanguages({i % 2 ? "de" : "en"});
        }
    });
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(wrong);
}

} // namespace
