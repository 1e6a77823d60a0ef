// The file-manager action's selection: paths made absolute and normal, offered only inside the
// watched folders, and no selection when nothing is left; the menu's JSON form.

#include "Platform/FinderSync/FinderSyncController.hpp"
#include "Platform/FinderSync/Menu.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

TEST(FinderSyncActionController, SelectionIsAbsoluteNormalAndInsideTheWatchedFolders)
{
    using Paths = std::vector<fs::path>;
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::set<fs::path> folders;
        std::optional<Paths> expected;
    };
    // Relative arguments are resolved against /work/dir, so "rel/./y" becomes /work/dir/rel/y and
    // "../up" climbs to /work/up. Containment goes by whole path components: /home/user2/b starts
    // with the characters "/home/u" yet is outside that folder, while /home/u itself counts as
    // inside.
    const std::vector<Case> cases{
        {"root offers everything, in order", {"/b", "/a/x.txt", "rel/./y", "../up"}, {"/"},
         Paths{"/b", "/a/x.txt", "/work/dir/rel/y", "/work/up"}},
        {"trailing slash and dots are normalised", {"/home/u/Docs/", "/home/u/./a/../b"}, {"/"},
         Paths{"/home/u/Docs", "/home/u/b"}},
        {"outside the watched folder is not offered", {"/home/u/a", "/home/user2/b", "/home/u"}, {"/home/u/"},
         Paths{"/home/u/a", "/home/u"}},
        {"nothing left is no selection", {"/etc/passwd"}, {"/home/u"}, std::nullopt},
        {"no folders watched", {"/a"}, {}, std::nullopt},
        {"no arguments", {}, {"/"}, std::nullopt},
        {"empty arguments are skipped", {"", "/a"}, {"/"}, Paths{"/a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Platform::FileManagerActionController controller(c.arguments, "/work/dir");
        controller.setDirectoryURLs(c.folders);
        // The folders come back as they were set, so "/home/u/" keeps its trailing slash here even
        // though selected paths lose theirs.
        EXPECT_EQ(controller.directoryURLs(), c.folders);
        EXPECT_EQ(controller.selectedItemURLs(), c.expected);
    }
    // The base directory has to be absolute, otherwise relative arguments could not be made
    // absolute; the constructor rejects it at once.
    EXPECT_THROW(Platform::FileManagerActionController({"/a"}, "relative"), std::invalid_argument);
}

TEST(FinderSyncActionController, FakeHandsBackWhatTheTestSets)
{
    Platform::FakeFinderSyncController fake;
    EXPECT_FALSE(fake.selectedItemURLs());
    // An empty list is a different value from no selection. The fake keeps that difference, so
    // code under test can be given a state that the controller above reports as nullopt.
    fake.setSelectedItemURLs(std::vector<fs::path>{});
    EXPECT_EQ(fake.selectedItemURLs(), std::vector<fs::path>{});
    fake.setDirectoryURLs({"/"});
    EXPECT_EQ(fake.directoryURLs(), std::set<fs::path>{"/"});
}

TEST(FinderSyncMenu, JSONFormCarriesEveryItemField)
{
    Platform::Menu menu;
    menu.addItem({"Scan", "scanSelectedFiles:", "", "icon", false});
    // Comparing parsed JSON makes key order and spacing irrelevant, but every key must be there,
    // including the empty menu title and key equivalent.
    const auto expected = nlohmann::json::parse(R"({"title": "", "items": [
        {"title": "Scan", "action": "scanSelectedFiles:", "keyEquivalent": "", "image": "icon", "enabled": false}]})");
    EXPECT_EQ(menu.toJSON(), expected);
}
