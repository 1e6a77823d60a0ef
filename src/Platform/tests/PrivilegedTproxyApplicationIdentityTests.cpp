// Signing identifiers from installed applications only: files made by the test as root stand in
// for a package's executable, its dpkg file list and its desktop entries.

#include "Platform/NetworkExtension/ApplicationIdentity.hpp"

#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace {

namespace NE = Platform::NetworkExtension;

// Checks when an executable is given a signing identifier, with a copied program, a package file
// list and desktop entries laid out under a temporary root. SetUp builds that layout and points
// the options at it, and identifierOf asks a new index about one executable. The tests change
// files, owners, modes or the search path between two such questions, so the identifier given
// before and after a change shows which condition decides.
class PrivilegedTproxyApplicationIdentity : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root: identities come from root-owned files only";
        }
        const auto top = root.path();
        ::chmod(top.c_str(), 0755);
        std::filesystem::create_directories(top / "bin");
        std::filesystem::create_directories(top / "lists");
        std::filesystem::create_directories(top / "apps" / "sub");
        std::filesystem::create_directories(top / "elsewhere");
        tool = top / "bin" / "tool";
        std::filesystem::copy_file("/usr/bin/true", tool);
        ::chmod(tool.c_str(), 0755);
        // One path to a line, folders included as in dpkg's own lists, so the tool is found as a
        // whole line after its folder's.
        std::ofstream(top / "lists" / "tool.list") << "/.\n" << (top / "bin").string() << "\n" << tool.string() << "\n";
        // The command carries a flag and a field code, so only its first word can match the tool's
        // path.
        std::ofstream(top / "apps" / "org.example.Tool.desktop") << "[Desktop Entry]\nName=Tool\nExec=" << tool.string() << " --flag %U\n";
        std::ofstream(top / "apps" / "sub" / "other.desktop") << "[Desktop Entry]\nExec=\"" << tool.string() << "\"\n";
        // Only the main group's Exec counts.
        std::ofstream(top / "apps" / "action.desktop") << "[Desktop Entry]\nName=A\n[Desktop Action x]\nExec=" << tool.string() << "\n";
        options.desktopEntryDirectories = {top / "apps"};
        options.packageFileLists = top / "lists";
    }

    // Goes through stat first because the index takes the file's status beside its path; a missing
    // file gives a text that no expected identifier equals.
    std::string identifierOf(const std::filesystem::path& executable)
    {
        struct stat status {};
        if (::stat(executable.c_str(), &status) != 0) {
            return "<no file>";
        }
        NE::ApplicationIdentityIndex index(options);
        return index.signingIdentifierForExecutable(executable.string(), status);
    }

    TestSupport::TempRoot root;
    std::filesystem::path tool;
    NE::ApplicationIdentityOptions options;
};

TEST_F(PrivilegedTproxyApplicationIdentity, OnlyAnInstalledRootOnlyExecutableNamedByADesktopEntryHasOne)
{
    EXPECT_EQ(identifierOf(tool), "org.example.Tool");

    const auto top = root.path();
    // A copy, even one named like the identifier, is no package's file.
    const auto copy = top / "elsewhere" / "org.example.Tool";
    std::filesystem::copy_file(tool, copy);
    ::chmod(copy.c_str(), 0755);
    EXPECT_EQ(identifierOf(copy), "");

    struct Case {
        const char* name;
        std::function<void()> change;
    };
    // The row about entry owners changes both entries that name the tool: one left to root would
    // still give an identifier, as the next test shows for the one in the subfolder.
    const Case cases[] = {
        {"group-writable executable", [&] { ::chmod(tool.c_str(), 0775); }},
        {"executable owned by a user", [&] { ::chown(tool.c_str(), 1000, 1000); }},
        {"not in any package's file list", [&] { std::ofstream(top / "lists" / "tool.list") << "/usr/bin/true\n"; }},
        {"desktop folder others can write", [&] { ::chmod((top / "apps").c_str(), 0777); }},
        {"desktop entry owned by a user", [&] {
             ::chown((top / "apps" / "org.example.Tool.desktop").c_str(), 1000, 1000);
             ::chown((top / "apps" / "sub" / "other.desktop").c_str(), 1000, 1000);
         }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // copy_file in SetUp throws when its target exists, so the folders go first; that also
        // drops the modes, owners and list the row before left behind.
        for (const char* folder : {"bin", "lists", "apps", "elsewhere"}) {
            std::filesystem::remove_all(top / folder);
        }
        SetUp();
        // The identifier must be back before the change, or its absence afterwards would prove
        // nothing about this row.
        ASSERT_EQ(identifierOf(tool), "org.example.Tool");
        row.change();
        EXPECT_EQ(identifierOf(tool), "");
    }
}

TEST_F(PrivilegedTproxyApplicationIdentity, EntriesInSubfoldersAndBareCommandsCount)
{
    const auto top = root.path();
    std::filesystem::remove(top / "apps" / "org.example.Tool.desktop");
    // The folder and the file name are joined by a dash: sub/other.desktop gives sub-other.
    EXPECT_EQ(identifierOf(tool), "sub-other");

    // A bare command is looked up in the fixed search path only.
    std::filesystem::remove(top / "apps" / "sub" / "other.desktop");
    std::ofstream(top / "apps" / "bare.desktop") << "[Desktop Entry]\nExec=tool\n";
    // This folder is empty in this test, so the bare command finds nothing here; with bin as the
    // search path the same entry does name the tool.
    options.commandSearchPath = {top / "elsewhere"};
    EXPECT_EQ(identifierOf(tool), "");
    options.commandSearchPath = {top / "bin"};
    EXPECT_EQ(identifierOf(tool), "bare");
}

} // namespace
