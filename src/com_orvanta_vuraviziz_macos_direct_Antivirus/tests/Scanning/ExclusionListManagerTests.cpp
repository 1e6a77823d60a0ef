/*
 * Checks which paths a manager leaves out of scanning, using a real store and a temporary folder.
 * Exclusions come from three places: the quarantine storage folder, a shipped JSON list, and the
 * user's list, which arrives in a reload call or is read from the store. The fixture builds a
 * manager on its shared store. A test then reloads a list, waits for the completion and asks about
 * single paths, because the answers follow the last finished reload. The later tests cover reloads
 * that must leave the current list in place.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/ExclusionListManager.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/AntivirusStoreTestSupport.hpp"

#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace {

using namespace AntivirusStoreTestSupport;
using OVAVModels::ExcludedFileData;

class ExclusionListManagerTest : public ::testing::Test {
protected:
    // Writes the JSON file only when a list is given; without one the resource callback answers
    // nullopt. Each call makes a new manager over the same store, and a second shipped list
    // overwrites the first in the same file.
    std::shared_ptr<Antivirus::ExclusionListManager> makeManager(std::optional<std::string> shipped = std::nullopt)
    {
        Antivirus::ExclusionListManager::Options options;
        options.quarantineStorage = root.path() / "var/lib/Orvanta/Quarantine/storage";
        if (shipped) {
            writeFile(root.path() / "AntivirusExclusionList.json", *shipped);
        }
        // Copies only the flag, since the parameter is gone once this function returns. The path
        // is read through this, so the callback may run only while the fixture lives.
        options.shippedResource = [this, has = shipped.has_value()]() -> std::optional<std::filesystem::path> {
            if (!has) return std::nullopt;
            return root.path() / "AntivirusExclusionList.json";
        };
        return Antivirus::ExclusionListManager::make(store, std::make_shared<Antivirus::QuarantineFileManager>(), options);
    }
    // Reloads and waits for the completion.
    void reload(Antivirus::ExclusionListManager& manager, std::optional<std::vector<ExcludedFileData>> list)
    {
        // The completion holds the promise by reference, so the wait below also keeps it alive. A
        // reload that never calls its completion would hang here: do not pass nullopt once the
        // sets are filled.
        std::promise<void> done;
        manager.reloadExclusionList(std::move(list), [&] { done.set_value(); });
        done.get_future().wait();
    }

    // Writes still queued on the store must not outlive the test's folder.
    void TearDown() override { store->drain(); }

    // Must stay above store, whose initializer takes its database path from root. Members are
    // destroyed in reverse order, so the store goes before the folder.
    TestSupport::TempRoot root;
    std::shared_ptr<Antivirus::AntivirusFileManager> store = makeStore(databaseFile(root));
};

TEST_F(ExclusionListManagerTest, MatchesFilesExactlyAndFoldersByWholeComponents)
{
    const auto dir = root.path() / "data/Projects";
    // Entry 4 below has no file type, so the folder has to exist before the reload for it to count
    // as a folder.
    std::filesystem::create_directories(dir);
    auto manager = makeManager();
    // The recorded type decides the match: a regular file covers its own path, a directory also
    // what lies below it, a symbolic link nothing. Without a type, the existing folder (4) covers
    // its contents and the absent path (5) only itself.
    reload(*manager, std::vector{
                         ExcludedFileData("1", "/home/u/file.bin", "file.bin", std::nullopt, std::string("NSFileTypeRegular")),
                         ExcludedFileData("2", "/home/u/X.app", "X.app", std::nullopt, std::string("NSFileTypeDirectory")),
                         ExcludedFileData("3", "/home/u/link", "link", std::nullopt, std::string("NSFileTypeSymbolicLink")),
                         ExcludedFileData("4", dir.string(), "Projects", std::nullopt, std::nullopt),
                         ExcludedFileData("5", "/home/u/missing", "missing", std::nullopt, std::nullopt),
                     });
    const std::string storage = (root.path() / "var/lib/Orvanta/Quarantine/storage").string();
    struct Case {
        std::string path;
        bool excluded;
    };
    // A folder match has to end at a slash: X.app covers X.app/Contents/MacOS/X but not
    // X.app.evil, where a dot follows the shared text. A leading /System/Volumes/Data is ignored,
    // so both spellings of file.bin match.
    const std::vector<Case> cases = {
        {"/home/u/file.bin", true},
        {"/System/Volumes/Data/home/u/file.bin", true},
        {"/home/u/file.bin.old", false},
        {"/home/u/file.bin/inner", false},
        {"/home/u/X.app", true},
        {"/home/u/X.app/Contents/MacOS/X", true},
        {"/System/Volumes/Data/home/u/X.app/Contents", true},
        {"/home/u/X.app.evil", false},
        {"/home/u/X.application/file", false},
        {"/home/u/link", false},
        {dir.string() + "/src/main.c", true},
        {"/home/u/missing", true},
        {"/home/u/missing/below", false},
        {storage + "/0F3A1C2E-4B5D-4E6F-8A9B-0C1D2E3F4A5B.infected", true},
        {storage + "-other/file", false},
        {"/home/u/other", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(manager->isExcluded(c.path), c.excluded) << c.path;
    }
}

TEST_F(ExclusionListManagerTest, QuarantineStorageIsExcludedBeforeAnyReload)
{
    auto manager = makeManager();
    // The storage folder comes from the options, so it holds as soon as make returns, with no list
    // loaded.
    EXPECT_TRUE(manager->isExcluded((root.path() / "var/lib/Orvanta/Quarantine/storage/a.infected").string()));
    EXPECT_FALSE(manager->isExcluded("/home/u/file"));
}

TEST_F(ExclusionListManagerTest, ShippedListJoinsUserListAndOneBadEntryDropsAllOfIt)
{
    const auto shippedDir = root.path() / "opt/vendor";
    std::filesystem::create_directories(shippedDir);
    // Gives only path, signing ID and platform flag. The name and file type checked below are
    // derived from the path: "vendor" is its last component, and the folder on disk makes it a
    // directory.
    const std::string good = "[{\"isPlatformBinary\":true,\"path\":\"" + shippedDir.string() + "\",\"signingID\":\"com.v\"}]";
    auto manager = makeManager(good);
    store->updateExclusionList(std::vector{ExcludedFileData("1", "/home/u/f", "f", std::nullopt, std::nullopt)});
    // With nullopt and sets not yet filled, the user's list is taken from the store, which is why
    // the update comes first.
    reload(*manager, std::nullopt);
    EXPECT_TRUE(manager->isExcluded((shippedDir / "tool").string()));
    EXPECT_TRUE(manager->isExcluded("/home/u/f"));
    const auto shipped = manager->hardcodedExclusionList();
    ASSERT_EQ(shipped.size(), 1u);
    EXPECT_EQ(shipped[0].fileType(), std::optional<std::string>("NSFileTypeDirectory"));
    EXPECT_EQ(shipped[0].name(), "vendor");

    // An empty list from the application removes the user's exclusions only.
    reload(*manager, std::vector<ExcludedFileData>{});
    EXPECT_FALSE(manager->isExcluded("/home/u/f"));
    EXPECT_TRUE(manager->isExcluded((shippedDir / "tool").string()));

    // The second entry lacks signingID, so the valid entry for /a is dropped with it and the list
    // is empty, not one entry long.
    auto strict = makeManager("[{\"isPlatformBinary\":true,\"path\":\"/a\",\"signingID\":\"x\"},"
                              "{\"isPlatformBinary\":true,\"path\":\"/b\"}]");
    EXPECT_TRUE(strict->hardcodedExclusionList().empty());
}

TEST_F(ExclusionListManagerTest, ReloadWithoutListKeepsFilledSetsAndCallsNoCompletion)
{
    auto manager = makeManager();
    reload(*manager, std::vector{ExcludedFileData("1", "/home/u/f", "f", std::nullopt, std::nullopt)});
    // Store and manager now differ: the store was given g while the manager still works with f.
    store->updateExclusionList(std::vector{ExcludedFileData("2", "/home/u/g", "g", std::nullopt, std::nullopt)});

    std::atomic<bool> called{false};
    manager->reloadExclusionList(std::nullopt, [&] { called = true; });
    reload(*manager, std::vector{ExcludedFileData("1", "/home/u/f", "f", std::nullopt, std::nullopt)}); // a barrier
    // Only meaningful after the barrier; before it, the first call might merely have been pending.
    EXPECT_FALSE(called);
    EXPECT_TRUE(manager->isExcluded("/home/u/f"));
}

TEST_F(ExclusionListManagerTest, UndecodableUpdateKeepsTheListInForce)
{
    auto manager = makeManager();
    reload(*manager, std::vector{ExcludedFileData("1", "/home/u/f", "f", std::nullopt, std::nullopt)});
    std::atomic<bool> called{false};
    // The entry has a numeric id and no path, so decoding fails. The non-empty return value
    // reports that, and the completion is dropped.
    EXPECT_FALSE(manager->reloadExclusionListFromJSON(("[{\"id\":1}]"), [&] { called = true; }).empty());
    EXPECT_FALSE(called); // refused before anything was queued
    EXPECT_TRUE(manager->isExcluded("/home/u/f"));
    // Lets queued writes land before the store is read. The one entry left is f, which the first
    // reload also wrote to the store.
    store->drain();
    EXPECT_EQ(store->getExcludedFiles().size(), 1u);
}

} // namespace
