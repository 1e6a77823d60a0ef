/*
 * Checks that the directories FileSystemLayout hands out lie below a replaceable root. Each test
 * first creates a TempRoot and keeps it alive for the whole body, because the layout's root is
 * then the temporary path and the expected paths are built from it. The tests go from fixed
 * locations, through translation of design paths, to the choice of a preferences file by suite
 * name.
 */
#include "Platform/FileSystem/FileSystemLayout.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <stdexcept>

using Platform::FileSystemLayout;
namespace fs = std::filesystem;

TEST(FileSystemLayout, EveryLocationMovesUnderTheRoot)
{
    TestSupport::TempRoot root;
    const auto r = root.path();
    EXPECT_EQ(FileSystemLayout::root(), r);
    EXPECT_EQ(FileSystemLayout::applicationSupport(), r / "var/lib");
    EXPECT_EQ(FileSystemLayout::systemLogs("Orvanta"), r / "var/log/Orvanta");
    EXPECT_EQ(FileSystemLayout::groupContainer("Q4XW8ZT2RB.com.orvanta.vpn.direct"),
              r / "var/lib/orvanta/group-containers/Q4XW8ZT2RB.com.orvanta.vpn.direct");
    EXPECT_EQ(FileSystemLayout::runtimeDirectory(), r / "run/orvanta");
    EXPECT_EQ(FileSystemLayout::userHome("ann"), r / "home/ann");
    const auto home = FileSystemLayout::currentUserHome();
    // The home depends on the account running the test, so two shapes pass: two levels below the
    // root, as in home/ann, or directly below it, as in a home named root.
    EXPECT_EQ(home.parent_path().parent_path() == r || home.parent_path() == r, true) << home;
    EXPECT_EQ(FileSystemLayout::userCaches(), home / ".cache");
    EXPECT_EQ(FileSystemLayout::userData(), home / ".local/share");
    EXPECT_EQ(FileSystemLayout::userConfig(), home / ".config");
}

TEST(FileSystemLayout, DesignPathsTranslate)
{
    TestSupport::TempRoot root;
    const auto r = root.path();
    // The rows cover the separate rules: application support goes to var/lib, the product's logs
    // to var/log, and /Users to home, while a path with no rule of its own simply moves under the
    // root. The second row also needs the trailing slash dropped, since fs::path treats "Orvanta/"
    // and "Orvanta" as different.
    const std::vector<std::pair<std::string, fs::path>> cases = {
        {"/Library/Application Support/Orvanta/Quarantine", r / "var/lib/Orvanta/Quarantine"},
        {"/Library/Orvanta/logs/", r / "var/log/Orvanta"},
        {"/Library/Orvanta/logs/wireguard/a.log", r / "var/log/Orvanta/wireguard/a.log"},
        {"/Users/ann/Documents/x.txt", r / "home/ann/Documents/x.txt"},
        {"/opt/other", r / "opt/other"},
    };
    for (const auto& [design, expected] : cases) {
        EXPECT_EQ(FileSystemLayout::fromDesignPath(design), expected) << design;
    }
}

TEST(FileSystemLayout, SuitesOfGroupsLiveInTheirContainerOthersWithTheUser)
{
    TestSupport::TempRoot root;
    EXPECT_EQ(FileSystemLayout::userDefaultsFile("Q4XW8ZT2RB.com.orvanta.vpn.direct"),
              FileSystemLayout::groupContainer("Q4XW8ZT2RB.com.orvanta.vpn.direct") / "Library/Preferences" /
                  "Q4XW8ZT2RB.com.orvanta.vpn.direct.json");
    // A "group." prefix marks a group just as the ten-character prefix above does; a plain name
    // such as avSysEx goes to the user's configuration instead.
    EXPECT_EQ(FileSystemLayout::userDefaultsFile("group.x"),
              FileSystemLayout::groupContainer("group.x") / "Library/Preferences/group.x.json");
    EXPECT_EQ(FileSystemLayout::userDefaultsFile("avSysEx"),
              FileSystemLayout::userConfig() / "orvanta/Preferences/avSysEx.json");

    // The suite name becomes a file name, so empty names, dot names, separators and an embedded
    // NUL must be refused. The explicit length 3 keeps the NUL in the string; without it the text
    // would end at "a", a valid name.
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "../x", std::string("a\0b", 3)}) {
        EXPECT_THROW(FileSystemLayout::userDefaultsFile(bad), std::invalid_argument) << bad;
    }
    // Near misses: a lower-case prefix, a prefix with nothing after it, and "group." with an empty
    // remainder.
    EXPECT_FALSE(FileSystemLayout::isApplicationGroup("q4xw8zt2rb.com.x"));
    EXPECT_FALSE(FileSystemLayout::isApplicationGroup("Q4XW8ZT2RB"));
    EXPECT_FALSE(FileSystemLayout::isApplicationGroup("group."));
}
