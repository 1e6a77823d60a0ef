/*
 * Checks text lookup against real table files in a bundle folder on disk. A test writes tables
 * into language folders, sets the preferred languages where they matter and compares what L10n::tr
 * returns. Two behaviours run through the tests: a lookup without arguments is answered from a
 * cache until reloadLocalizations(), while one with arguments follows the language setting and the
 * files. That is why some tests pass an integer the text has no place for: it selects the second
 * kind. The last tests replace tables by rename while lookups, threads or a forked child are at
 * work.
 */
#include "Localizations/L10n.hpp"
#include "Localizations/TableChanges.hpp"
#include "Localizations/tests/LocalizationsFixture.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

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
    // Neither the rewritten table, nor the new preference, nor an explicit language list gets past
    // the cached text: the list is no part of what the cache distinguishes.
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

    // Neither this change nor the next is followed by a reload, so a kept result would show up as
    // the earlier text.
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
    // The text has no conversion, so the integer leaves it unchanged; it only keeps the lookup
    // away from the argument-less cache. "de-AT" reaches the "de" folder.
    EXPECT_EQ(L10n::tr("Menu", "title", std::vector<std::string>{}, {std::int64_t{1}}), "Hallo");
    // No candidate gives a folder: the bundle chooses, here by the user's languages as well.
    EXPECT_EQ(L10n::tr("Menu", "title", std::vector<std::string>{"ja"}, {std::int64_t{1}}), "Hallo");
    // No folder fits Japanese, and the bundle falls back to English.
    bundle.setPreferredLanguages({"ja"});
    EXPECT_EQ(L10n::tr("Menu", "title", std::vector<std::string>{}, {std::int64_t{1}}), "Hello");
}

struct FolderCase {
    std::vector<std::string> folders;
    std::vector<std::string> candidates;
    std::string expected;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of FolderCase.
// It names a failing row by its candidates.
void PrintTo(const FolderCase& c, std::ostream* os)
{
    for (const auto& p : c.candidates) *os << p << ";";
}

class L10nFolderSearchTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(L10nFolderSearchTest, ChoosesTheFirstFolderThatExists)
{
    LocalizationsFixture bundle;
    for (const auto& folder : GetParam().folders) {
        // The value is the folder's own name, so the text returned tells which folder was read.
        bundle.writeTable(folder, "Menu", "\"Title\" = \"" + folder + "\";");
    }
    EXPECT_EQ(L10n::tr("Menu", "Title", GetParam().candidates, {std::int64_t{0}}), GetParam().expected);
}

// A candidate is shortened from its end before the next one is tried: "zh-Hant-TW" finds "zh-Hant"
// ahead of "zh", and "de-CH" finds "de" although "en" is also a candidate with a folder of its
// own. An exact folder wins over its shorter form, as "pt-BR" does over "pt".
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
    // The semicolon after the only entry is left out, so the parser rejects the whole table and
    // the English one answers.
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
    // The key returned as a fallback was cached like a text, so the new entry stays hidden until
    // the reload.
    EXPECT_EQ(L10n::tr("Menu", "vpn_nothing"), "vpn_nothing");
    L10n::reloadLocalizations();
    EXPECT_EQ(L10n::tr("Menu", "vpn_nothing"), "Now there");
}

TEST_F(L10nLookupTest, NamedPlaceholderIsFilledOnlyWithArguments)
{
    // The raw string needs the delimiter x, because the text itself contains a parenthesis
    // followed by a quote, which would end a plain raw string.
    bundle.writeTable("en", "Menu", R"x("scan_date" = "Last scan: %@{date} (100%% done, %d files)";)x");
    // With one argument "%d" has none left and becomes empty, which leaves two spaces; "%%"
    // becomes one percent sign.
    EXPECT_EQ(L10n::tr("Menu", "scan_date", std::nullopt, {std::string("today")}),
              "Last scan: today (100% done,  files)");
    EXPECT_EQ(L10n::tr("Menu", "scan_date", std::nullopt, {std::string("today"), std::int64_t{3}}),
              "Last scan: today (100% done, 3 files)");
    // Without arguments nothing is formatted, so the braces and the doubled percent sign come back
    // as written.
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
        // Each round has its own text, so an answer left from the round before, such as "v6" in
        // round 7, fails at once.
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
                // Languages switch while this runs, so either language is right for each text;
                // anything else, such as a key or an unfilled "%@", is wrong.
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

// Kept formats follow the tables: a table replaced behind the lookup's back (no test hook), as
// an installer does, shows within the lookup's check interval; the deadline only bounds a hang.
TEST_F(L10nLookupTest, TextWithArgumentsFollowsTablesChangedBehindItsBack)
{
    bundle.writeTable("en", "Menu", R"("greeting" = "Hello %@";)");
    // No French folder exists yet, so English answers first; the cases below create it.
    bundle.setPreferredLanguages({"fr", "en"});
    const auto greeting = [] { return L10n::tr("Menu", "greeting", std::nullopt, {std::string("Ana")}); };
    ASSERT_EQ(greeting(), "Hello Ana");
    // Returns the last text read even when time runs out, so a failed comparison shows what was
    // there instead.
    const auto eventually = [&](const std::string& expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto text = greeting();
        while (text != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            text = greeting();
        }
        return text;
    };
    const auto install = [&](const std::filesystem::path& folder, const std::string& contents) {
        std::filesystem::create_directories(folder);
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before the rename puts it in place in one step.
        std::ofstream(folder / "Menu.strings.new", std::ios::binary | std::ios::trunc) << contents;
        std::filesystem::rename(folder / "Menu.strings.new", folder / "Menu.strings");
    };

    struct Case {
        const char* what;
        std::filesystem::path folder;
        const char* contents;
        const char* expected;
    };
    // The cases build on one another: the second creates the French folder and the third rewrites
    // the table in it, so their order must stay.
    const Case cases[] = {
        {"table replaced by rename", bundle.bundlePath() / "en.lproj", R"("greeting" = "Hi %@";)", "Hi Ana"},
        // A folder made after the first lookup is watched too: its table shows once written.
        {"new language folder", bundle.bundlePath() / "fr.lproj", R"("greeting" = "Salut %@";)", "Salut Ana"},
        {"table in the new folder rewritten", bundle.bundlePath() / "fr.lproj", R"("greeting" = "Bonjour %@";)",
         "Bonjour Ana"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        install(c.folder, c.contents);
        EXPECT_EQ(eventually(c.expected), c.expected);
    }
    std::filesystem::remove_all(bundle.bundlePath() / "fr.lproj");
    EXPECT_EQ(eventually("Hi Ana"), "Hi Ana");
}

TEST_F(L10nLookupTest, FormattedTextsWhileTheirTableChangesAreOldOrNewNeverMixed)
{
    bundle.writeTable("en", "Menu", R"("c" = "C %@ %lld";)");
    std::atomic<bool> wrong{false};
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!done) {
                const auto c = L10n::tr("Menu", "c", std::nullopt, {std::string("x"), std::int64_t{7}});
                // The two formats take the arguments in opposite order, so a mixture such as "See
                // x 7" matches neither.
                if (c != "C x 7" && c != "See 7 x") {
                    wrong = true;
                }
            }
        });
    }
    // Replaced whole, as installers do, so no reader meets a half-written file.
    const auto folder = bundle.bundlePath() / "en.lproj";
    // Round 0 writes the "See" format, so the first rename already changes the text and each later
    // one switches it again.
    for (int i = 0; i < 100; ++i) {
        std::ofstream(folder / "Menu.strings.new", std::ios::binary | std::ios::trunc)
            << (i % 2 ? R"("c" = "C %@ %lld";)" : R"("c" = "See %2$lld %1$@";)");
        std::filesystem::rename(folder / "Menu.strings.new", folder / "Menu.strings");
    }
    // Reads the notices of the last rename now instead of after the check interval, so the final
    // checks need no polling.
    Localizations::noticeTableChangesNow();
    done = true;
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_FALSE(wrong);
    // The last table written (an odd round) is what every thread reads from now on.
    std::thread([] {
        EXPECT_EQ(L10n::tr("Menu", "c", std::nullopt, {std::string("x"), std::int64_t{7}}), "C x 7");
    }).join();
    EXPECT_EQ(L10n::tr("Menu", "c", std::nullopt, {std::string("x"), std::int64_t{7}}), "C x 7");
}

// A child made by fork must not take the change notices its parent needs.
TEST_F(L10nLookupTest, AForkedChildLeavesItsParentsChangeNoticesAlone)
{
    bundle.writeTable("en", "Menu", R"("greeting" = "Hello %@";)");
    bundle.setPreferredLanguages({"en"});
    const auto greeting = [] { return L10n::tr("Menu", "greeting", std::nullopt, {std::string("Ana")}); };
    // Has to come before the fork: the child inherits the state this lookup leaves behind.
    ASSERT_EQ(greeting(), "Hello Ana");

    // ready carries a byte from child to parent, go one from parent to child. Together they place
    // the rename between the fork and the child's first read of notices, while the parent reads
    // none.
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child leaves through _exit(), so neither the fixture's destructor nor the rest of
        // the test run happens in it.
        char byte = 0;
        const bool talked = ::write(ready[1], "r", 1) == 1 && ::read(go[0], &byte, 1) == 1;
        // Reads notices for a while, as a busy child would.
        for (int i = 0; i < 100; ++i) {
            Localizations::noticeTableChangesNow();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::_exit(talked ? 0 : 1);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const auto folder = bundle.bundlePath() / "en.lproj";
    std::ofstream(folder / "Menu.strings.new", std::ios::binary | std::ios::trunc) << R"("greeting" = "Hi %@";)";
    std::filesystem::rename(folder / "Menu.strings.new", folder / "Menu.strings");
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    int status = 0;
    // Waiting here lets the child finish all its reads before the parent looks again; had it taken
    // the notice, the parent would go on returning the old text.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const int fd : {ready[0], ready[1], go[0], go[1]}) {
        ::close(fd);
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto text = greeting();
    while (text != "Hi Ana" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        text = greeting();
    }
    EXPECT_EQ(text, "Hi Ana");
}

} // namespace
