// The file-manager extension: the menu item follows the scan flag, the selection is stored as
// file URLs and handed over with exactly the finder-sync link, no selection does nothing, and
// the titles come from the preferred languages with the English fallback and the cache.

#include "Orvanta_Finder_Extension/FinderSync.hpp"

#include "OVModels/DirectBuild.hpp"
#include "OVModels/Settings/DeclaredKeys.hpp"
#include "Platform/Bundle/Bundle.hpp"
#include "Platform/CommandRunner/ScriptedCommandRunner.hpp"
#include "Platform/Locale/LocaleEnvironment.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Orvanta_Finder_Extension::FinderSync;

namespace {

void writeFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the caller goes on.
    std::ofstream(path) << text;
}

// Each test gets a fresh fixture with its own temporary root, fake controller and scripted runner.
// The main bundle, the title cache and the direct-build flag belong to the process, so TearDown
// has to put them back.
class FinderSyncTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A main bundle with string tables in English, German and Brazilian Portuguese; the
        // German table lacks the in-progress title, so that one falls back to English.
        const fs::path bundle = root.path() / "Extension";
        const fs::path resources = bundle / "Resources";
        writeFile(resources / "en.lproj" / "OrvantaFinderExtension.strings",
                  "\"finder_scan_button\" = \"Scan\";\n\"finder_scan_in_progress_button\" = \"Scanning\";\n"
                  "\"count\" = \"%@{count} items\";\n");
        writeFile(resources / "de.lproj" / "OrvantaFinderExtension.strings", "\"finder_scan_button\" = \"Prüfen\";\n");
        writeFile(resources / "pt-BR.lproj" / "OrvantaFinderExtension.strings", "\"finder_scan_button\" = \"Verificar\";\n");
        Platform::Bundle::setMain(std::make_shared<Platform::Bundle>(
            bundle, nlohmann::json{{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct.OrvantaFinderExtension"}}));
        // The cache outlives a test; without this, titles found through an earlier test's bundle
        // or languages could be returned here.
        FinderSync::resetTitleCacheForTesting();
        suite = Platform::UserDefaults::suite("finder-extension-tests");
        controller->setSelectedItemURLs(std::nullopt);
    }
    void TearDown() override
    {
        FinderSync::resetTitleCacheForTesting();
        Platform::Bundle::setMain(nullptr);
        OVModels::kDIRECT = savedDirect;
    }

    // One suite serves as both the ui and the api settings, so the tests set the scan flag and
    // read the stored selection in the same place. The extension refers to the fixture's workspace
    // and must not outlive it.
    FinderSync makeExtension() { return FinderSync(controller, workspace, OVModels::OVSettings(suite, suite)); }

    // An empty optional removes the key, which tests the absent flag separately from a stored
    // false.
    void setScanRunning(std::optional<bool> running)
    {
        const auto key = OVModels::DeclaredKeys::ui_antivirusManualOrScheduledScanBegan();
        if (running) {
            key.write(*running, *suite);
        } else {
            suite->remove(key.keyName());
        }
    }

    // The stored selection, decoded from the JSON text the settings keep; none when absent.
    std::optional<nlohmann::json> storedSelection()
    {
        // The key is spelled out here rather than taken from DeclaredKeys, so renaming the stored
        // key makes these tests fail.
        const auto value = suite->object("api_finderSyncUrlsForScan");
        if (!value || !value->asData()) {
            return std::nullopt;
        }
        return nlohmann::json::parse(value->asData()->begin(), value->asData()->end());
    }

    // The argument vectors of the launches the scripted runner recorded, in its order.
    std::vector<std::vector<std::string>> opened() const
    {
        std::vector<std::vector<std::string>> argvs;
        for (const auto& command : runner->launches()) {
            argvs.push_back(command.argv());
        }
        return argvs;
    }

    TestSupport::TempRoot root;
    // Read while the fixture is constructed, before a test or an extension can change the flag.
    bool savedDirect = OVModels::kDIRECT.load();
    std::shared_ptr<Platform::FakeLocaleEnvironment> languages = std::make_shared<Platform::FakeLocaleEnvironment>();
    // Members are initialised in declaration order, so this must stay below languages, just as
    // workspace must stay below runner.
    Platform::ScopedLocaleEnvironment scopedLanguages{languages};
    std::shared_ptr<Platform::UserDefaults> suite;
    std::shared_ptr<Platform::FakeFinderSyncController> controller = std::make_shared<Platform::FakeFinderSyncController>();
    std::shared_ptr<Platform::ScriptedCommandRunner> runner = std::make_shared<Platform::ScriptedCommandRunner>();
    // The "{url}" argument is where the workspace puts the link, which lets the tests compare the
    // whole command line.
    Platform::Workspace workspace{std::make_shared<Platform::NotificationCenter>(),
                                  Platform::WorkspaceCommands{{"/usr/bin/xdg-open", "{url}"}, {}}, runner};
};

} // namespace

TEST_F(FinderSyncTest, StartsOfferedForTheWholeFileSystemInTheDirectBuild)
{
    // Cleared first, so the final check can pass only if the constructor sets the flag.
    OVModels::kDIRECT = false;
    const auto extension = makeExtension();
    EXPECT_EQ(extension.directoryURL(), fs::path("/"));
    EXPECT_EQ(controller->directoryURLs(), std::set<fs::path>{"/"});
    EXPECT_TRUE(OVModels::kDIRECT.load());
}

TEST_F(FinderSyncTest, MenuItemTitleAndStateFollowTheScanFlag)
{
    struct Case {
        std::optional<bool> running;
        std::string title;
        bool enabled;
    };
    const std::vector<Case> cases{{std::nullopt, "Scan", true}, {false, "Scan", true}, {true, "Scanning", false}};
    // One extension serves all three cases, which shows that the flag is read for each menu and
    // not kept from construction.
    const auto extension = makeExtension();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title + (c.running ? (*c.running ? " (running)" : " (not running)") : " (absent)"));
        setScanRunning(c.running);
        for (auto kind : {Platform::MenuKind::contextualMenuForItems, Platform::MenuKind::toolbarItemMenu}) {
            const auto menu = extension.menuForMenuKind(kind);
            EXPECT_EQ(menu.title, "");
            ASSERT_EQ(menu.items.size(), 1u);
            EXPECT_EQ(menu.items[0].title, c.title);
            EXPECT_EQ(menu.items[0].enabled, c.enabled);
            EXPECT_EQ(menu.items[0].action, "scanSelectedFiles:");
            EXPECT_EQ(menu.items[0].keyEquivalent, "");
            // The image is the application's identifier, without the last component that the
            // extension's own bundle identifier carries.
            EXPECT_EQ(menu.items[0].image, "com.orvanta.vuraviziz.macos.direct");
        }
    }
}

TEST_F(FinderSyncTest, SelectionIsStoredAsFileURLsInOrderAndTheScanLinkOpened)
{
    const fs::path folder = root.path() / "My Folder";
    fs::create_directories(folder);
    // The name holds characters that a URL must escape: a bare "#" would start a fragment and a
    // bare "?" a query. Ü becomes %C3%9C and ï becomes %C3%AF, their UTF-8 bytes.
    const fs::path file = root.path() / "Ünïcode #1?.txt";
    writeFile(file, "x");
    // The file comes before the folder, so the expected array checks the order as well as the
    // slash that only the existing folder gets.
    controller->setSelectedItemURLs(std::vector<fs::path>{file, folder});

    auto extension = makeExtension();
    EXPECT_EQ(extension.scanSelectedFiles(), FinderSync::ScanRequest::opened);

    const std::string base = "file://" + root.path().string();
    const auto expected = nlohmann::json::array({base + "/%C3%9Cn%C3%AFcode%20%231%3F.txt", base + "/My%20Folder/"});
    EXPECT_EQ(storedSelection(), expected);
    // Exactly one launch, and its link carries no paths; the selection travels only through the
    // settings.
    EXPECT_EQ(opened(), (std::vector<std::vector<std::string>>{{"/usr/bin/xdg-open", "orvanta://findersync?scan"}}));
    EXPECT_TRUE(runner->runs().empty());
}

// An absent selection and an empty one differ: the first returns early, while the second passes
// through the loop with no items, is stored as [] and still opens the link.
TEST_F(FinderSyncTest, NoSelectionWritesAndOpensNothingAnEmptyOneStoresTheEmptyList)
{
    auto extension = makeExtension();
    EXPECT_EQ(extension.scanSelectedFiles(), FinderSync::ScanRequest::noSelection);
    EXPECT_FALSE(storedSelection());
    EXPECT_TRUE(opened().empty());

    controller->setSelectedItemURLs(std::vector<fs::path>{});
    EXPECT_EQ(extension.scanSelectedFiles(), FinderSync::ScanRequest::opened);
    EXPECT_EQ(storedSelection(), nlohmann::json::array());
    // The runner keeps its launches across both calls, so a count of one also confirms that the
    // first call opened nothing.
    EXPECT_EQ(opened().size(), 1u);
}

TEST_F(FinderSyncTest, ActionRunDoesNothingWhileAScanRunsAndReportsAFailedOpen)
{
    controller->setSelectedItemURLs(std::vector<fs::path>{"/tmp/a"});
    auto extension = makeExtension();

    setScanRunning(true);
    EXPECT_EQ(Orvanta_Finder_Extension::runFileManagerAction(extension), Orvanta_Finder_Extension::ActionOutcome::disabled);
    EXPECT_FALSE(storedSelection());
    EXPECT_TRUE(opened().empty());

    setScanRunning(false);
    // Makes the launch itself fail with ENOENT, as for a command that does not exist.
    runner->setLaunchResult({false, -1, ENOENT});
    EXPECT_EQ(Orvanta_Finder_Extension::runFileManagerAction(extension), Orvanta_Finder_Extension::ActionOutcome::openFailed);
    // The selection is stored even though the open failed, because the write comes first. The URL
    // has no trailing slash as long as /tmp/a is not a folder.
    EXPECT_EQ(storedSelection(), nlohmann::json::array({"file:///tmp/a"}));
}

TEST_F(FinderSyncTest, TitlesFollowThePreferredLanguagesWithTheEnglishFallback)
{
    struct Case {
        std::vector<std::string> languages;
        const char* key;
        std::string expected;
    };
    // "de-CH" reaches the German folder through its language part, "fr-FR" has no folder under
    // either name, and "123" is passed over for the next entry. The last key is in no table, so
    // the lookup ends with the key itself.
    const std::vector<Case> cases{
        {{"pt-BR"}, "finder_scan_button", "Verificar"},
        {{"de-CH"}, "finder_scan_button", "Prüfen"},
        {{"fr-FR", "de"}, "finder_scan_button", "Prüfen"},
        {{"123", "de"}, "finder_scan_button", "Prüfen"},
        {{"fr"}, "finder_scan_button", "Scan"},
        // Missing in German: the bare key sends the lookup to English.
        {{"de"}, "finder_scan_in_progress_button", "Scanning"},
        {{"de"}, "no_such_key", "no_such_key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.languages.front() + " " + c.key);
        // Needed for each case because the cache ignores languages: without it, the second case
        // would get "Verificar" from the first.
        FinderSync::resetTitleCacheForTesting();
        languages->setPreferredLanguages(c.languages);
        EXPECT_EQ(FinderSync::localizedString("OrvantaFinderExtension", c.key), c.expected);
    }
}

TEST_F(FinderSyncTest, TitlesAreCachedForTheProcessFormattedTextsAreNot)
{
    languages->setPreferredLanguages({"de"});
    EXPECT_EQ(FinderSync::localizedString("OrvantaFinderExtension", "finder_scan_button"), "Prüfen");
    // The cache write is asynchronous. Without this wait the next lookup could miss, search the
    // English table and return "Scan".
    FinderSync::waitForTitleCacheForTesting();
    languages->setPreferredLanguages({"en"});
    EXPECT_EQ(FinderSync::localizedString("OrvantaFinderExtension", "finder_scan_button"), "Prüfen");

    EXPECT_EQ(FinderSync::localizedString("OrvantaFinderExtension", "count", {std::int64_t{3}}), "3 items");
    // Gives a mistaken cache write time to land, so that "3 items" would show up in the next check
    // if formatted texts were cached.
    FinderSync::waitForTitleCacheForTesting();
    EXPECT_EQ(FinderSync::localizedString("OrvantaFinderExtension", "count", {std::string("many")}), "many items");
}

TEST_F(FinderSyncTest, TitlesMayBeLookedUpFromManyThreadsAtOnce)
{
    languages->setPreferredLanguages({"de"});
    // Sized before the threads start, so nothing reallocates. Each thread writes only its own
    // element, and the main thread reads them after the joins, so no lock is needed.
    std::vector<std::string> titles(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < titles.size(); ++i) {
        threads.emplace_back([&titles, i] {
            // Even rounds ask for the in-progress title and odd ones for the scan title, mixing
            // cache reads with writes. The last round is 19, an odd one.
            for (int round = 0; round < 20; ++round) {
                titles[i] = FinderSync::localizedString("OrvantaFinderExtension",
                                                        round % 2 ? "finder_scan_button" : "finder_scan_in_progress_button");
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // The last round of each thread (an odd one) looked up the scan title.
    EXPECT_EQ(titles, std::vector<std::string>(4, "Prüfen"));
    // The even rounds' key has its own entry: it gives the English text, since the German table
    // lacks it, and is not mixed up with the scan title.
    EXPECT_EQ(FinderSync::localizedString("OrvantaFinderExtension", "finder_scan_in_progress_button"), "Scanning");
}
