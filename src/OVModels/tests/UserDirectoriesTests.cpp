/*
 * Checks how the folders of a user are found. parseUserDirectory works on text alone and picks the
 * value for one folder, which the first test runs through a table without touching a file.
 * userDirectory looks in user-dirs.dirs in the config folder and falls back to an English name
 * under home, which the second test checks before and after writing that file.
 */
#include "OVModels/Constants/UserDirectories.hpp"

#include "Platform/FileSystem/FileSystemLayout.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <vector>

using OVModels::parseUserDirectory;
using OVModels::UserDirectory;
namespace fs = std::filesystem;

TEST(UserDirectories, ReadsTheFormsTheDesktopWrites)
{
    // Only put in place of $HOME in the text; the folder need not exist.
    const fs::path home = "/home/ada";
    struct Case {
        const char* name;
        const char* text;
        UserDirectory kind;
        // No value means that no line of the text was usable.
        std::optional<fs::path> expected;
    };
    // A value counts if it is quoted and is either absolute or starts with $HOME as a whole name:
    // $HOMEDIR shares the prefix but is refused, as is the longer key XDG_DOWNLOAD_DIRS. Unusable
    // lines are skipped, and the last usable one wins. The trailing slash has to be removed
    // because std::filesystem treats "Desk/" and "Desk" as different paths.
    const std::vector<Case> cases = {
        {"relative to home", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n", UserDirectory::downloads,
         home / "Téléchargements"},
        {"absolute", "XDG_DOCUMENTS_DIR=\"/data/docs\"", UserDirectory::documents, fs::path("/data/docs")},
        {"blanks and a trailing slash", "  XDG_DESKTOP_DIR = \"$HOME/Desk/\"", UserDirectory::desktop, home / "Desk"},
        {"escaped quote", "XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"", UserDirectory::pictures, home / "My \"Pics\""},
        {"home itself", "XDG_DESKTOP_DIR=\"$HOME/\"", UserDirectory::desktop, home},
        {"last line wins", "XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"", UserDirectory::downloads,
         home / "b"},
        {"comment", "# XDG_DOWNLOAD_DIR=\"$HOME/x\"", UserDirectory::downloads, std::nullopt},
        {"other folder only", "XDG_MUSIC_DIR=\"$HOME/Music\"", UserDirectory::downloads, std::nullopt},
        {"relative path", "XDG_DOWNLOAD_DIR=\"Downloads\"", UserDirectory::downloads, std::nullopt},
        {"unquoted", "XDG_DOWNLOAD_DIR=$HOME/Downloads", UserDirectory::downloads, std::nullopt},
        {"unterminated", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads", UserDirectory::downloads, std::nullopt},
        {"another variable", "XDG_DOWNLOAD_DIR=\"$HOMEDIR/x\"", UserDirectory::downloads, std::nullopt},
        {"longer key", "XDG_DOWNLOAD_DIRS=\"$HOME/x\"", UserDirectory::downloads, std::nullopt},
        {"empty text", "", UserDirectory::pictures, std::nullopt},
        {"valid after invalid", "XDG_PICTURES_DIR=Pics\nXDG_PICTURES_DIR=\"/p\"", UserDirectory::pictures, fs::path("/p")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseUserDirectory(c.text, c.kind, home), c.expected) << c.name;
    }
}

TEST(UserDirectories, FallsBackToTheEnglishNameUnderHome)
{
    TestSupport::TempRoot root;
    const auto home = Platform::FileSystemLayout::currentUserHome();
    // No user-dirs.dirs has been written yet, so both names come from the fallback.
    EXPECT_EQ(OVModels::userDirectory(UserDirectory::downloads), home / "Downloads");
    EXPECT_EQ(OVModels::userDirectory(UserDirectory::pictures), home / "Pictures");

    const auto config = Platform::FileSystemLayout::userConfig();
    fs::create_directories(config);
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // next call reads it.
    std::ofstream(config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n";
    // The same call gave Downloads above, so the earlier answer must not be remembered.
    EXPECT_EQ(OVModels::userDirectory(UserDirectory::downloads), home / "Herunterladen");
    // The fallback works per folder: the file exists but has no line for documents.
    EXPECT_EQ(OVModels::userDirectory(UserDirectory::documents), home / "Documents");
}
