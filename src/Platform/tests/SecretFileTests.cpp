/*
 * Tests storing secrets in files that only their owner may use, on a real temporary directory. The
 * fixture prepares a private folder, and the tests create, replace and read files in it, then
 * inspect modes, links and directory listings with direct system calls rather than through the
 * code under test. Much of the work is planting unsuitable things, such as links, loose modes or
 * foreign owners, and checking both that they are refused and that nothing else was changed.
 */
#include "Platform/FileSystem/SecretFile.hpp"

#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using Platform::SecretFileError;
namespace SecretFile = Platform::SecretFile;

namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text)
{
    return {text.begin(), text.end()};
}

std::string textOf(const Platform::SecretBytes& bytes)
{
    return {bytes.begin(), bytes.end()};
}

// Reads without any check of mode or owner, for files that SecretFile::read would refuse.
std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream is closed at the end of its statement, before the mode is set. chmod is
// used because the mode a new file gets depends on the umask, while chmod ignores it. The function
// returns void because ASSERT_EQ needs that.
void writePlain(const fs::path& path, const std::string& text, mode_t mode)
{
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Uses lstat, so a link reports its own mode and not its target's. The mask keeps the setuid,
// setgid and sticky bits, so an exact comparison also notices those.
mode_t modeOf(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so the names are sorted for comparison.
    std::sort(names.begin(), names.end());
    return names;
}

class SecretFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = root.path() / "data" / "orvanta";
        SecretFile::preparePrivateFolder(folder);
        // Only a path: nothing exists there until a test creates it.
        file = folder / "key.secret";
    }
    TestSupport::TempRoot root;
    fs::path folder;
    fs::path file;
};

TEST_F(SecretFileTest, CreatesOnlyOnceReplacesAtomicallyAndLeavesNoTemporaryFiles)
{
    EXPECT_FALSE(SecretFile::read(file).has_value());

    // Whatever the umask, the file is exactly 0600.
    const auto previousMask = ::umask(0277);
    // With this mask a plain open asking for 0600 would give 0600 & ~0277 = 0400, so create has to
    // set the mode itself.
    const bool created = SecretFile::create(file, bytesOf("first\0secret"));
    ::umask(previousMask);
    // Asserted after the umask is restored, since a failed ASSERT returns at once and the mask
    // applies to the whole process.
    ASSERT_TRUE(created);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(textOf(*SecretFile::read(file)), "first\0secret");

    // The first writer wins: a second create changes nothing.
    EXPECT_FALSE(SecretFile::create(file, bytesOf("second")));
    EXPECT_EQ(textOf(*SecretFile::read(file)), "first\0secret");

    SecretFile::replace(file, bytesOf("third"));
    EXPECT_EQ(textOf(*SecretFile::read(file)), "third");
    EXPECT_EQ(modeOf(file), 0600u);

    // An empty secret is still a file (its size is the caller's to judge).
    const auto empty = folder / "empty.secret";
    ASSERT_TRUE(SecretFile::create(empty, {}));
    EXPECT_TRUE(SecretFile::read(empty)->empty());

    // The full listing would show any temporary file left behind by create or replace.
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"empty.secret", "key.secret"}));
}

TEST_F(SecretFileTest, RefusesAnythingButAPrivateRegularFileOfTheUserAndNeverQuotesIt)
{
    // Doubles as a marker: the error messages are searched for its first part.
    const std::string secret = "TOPSECRET-bytes";
    const auto real = folder / "real.secret";
    ASSERT_TRUE(SecretFile::create(real, bytesOf(secret)));

    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        // Giving a file to another user takes root, so such a case is skipped for ordinary users.
        bool needsRoot = false;
    };
    const Case cases[] = {
        {"link to a good secret", [&](const fs::path& p) { fs::create_symlink(real, p); }},
        {"dangling link", [&](const fs::path& p) { fs::create_symlink(folder / "nothing", p); }},
        {"folder", [&](const fs::path& p) { fs::create_directory(p); }},
        {"fifo", [&](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"readable by the group", [&](const fs::path& p) { writePlain(p, secret, 0640); }},
        {"readable by others", [&](const fs::path& p) { writePlain(p, secret, 0604); }},
        {"read-only", [&](const fs::path& p) { writePlain(p, secret, 0400); }},
        {"setuid", [&](const fs::path& p) { writePlain(p, secret, 04600); }},
        {"second hard link", [&](const fs::path& p) { fs::create_hard_link(real, p); }},
        {"oversized", [&](const fs::path& p) { writePlain(p, std::string(SecretFile::maximumSize + 1, 'x'), 0600); }},
        {"another user's",
         [&](const fs::path& p) {
             // The mode is right on purpose, which leaves the owner as the only ground for
             // refusal.
             writePlain(p, secret, 0600);
             ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            continue;
        }
        const auto planted = folder / "planted.secret";
        c.plant(planted);
        try {
            // For the fifo this must also return promptly: an ordinary blocking open for reading
            // would wait for a writer that never comes.
            SecretFile::read(planted);
            ADD_FAILURE() << "read accepted it";
        } catch (const SecretFileError& error) {
            EXPECT_EQ(error.reason, SecretFileError::Reason::notPrivate);
            EXPECT_EQ(std::string(error.what()).find("TOPSECRET"), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find("planted.secret"), std::string::npos) << error.what();
        }
        // Create never writes through or over what is planted.
        EXPECT_FALSE(SecretFile::create(planted, bytesOf("other")));
        // Removes a planted link itself, not its target. Removing the second hard link also brings
        // real.secret back to a single link, without which the final read would be refused.
        fs::remove_all(planted);
    }
    EXPECT_EQ(textOf(*SecretFile::read(real)), secret);
    // Shows too that create did not follow the dangling link and make its target.
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"real.secret"}));
}

TEST_F(SecretFileTest, ReplacingALinkReplacesTheLinkNotItsTarget)
{
    const auto target = root.path() / "victim";
    writePlain(target, "untouched", 0644);
    fs::create_symlink(target, file);
    SecretFile::replace(file, bytesOf("mine"));
    EXPECT_FALSE(fs::is_symlink(file));
    // As read refuses links, success here confirms that a regular file took the link's place.
    EXPECT_EQ(textOf(*SecretFile::read(file)), "mine");
    EXPECT_EQ(contents(target), "untouched");
    EXPECT_EQ(modeOf(target), 0644u);
}

TEST_F(SecretFileTest, WritingIntoAMissingOrLinkedFolderFailsWithoutAFile)
{
    EXPECT_THROW(SecretFile::create(root.path() / "missing" / "x.secret", bytesOf("a")), SecretFileError);
    const auto elsewhere = root.path() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::create_symlink(elsewhere, root.path() / "linked");
    EXPECT_THROW(SecretFile::create(root.path() / "linked" / "x.secret", bytesOf("a")), SecretFileError);
    EXPECT_THROW(SecretFile::replace(root.path() / "linked" / "x.secret", bytesOf("a")), SecretFileError);
    // Anything written through the link, even a leftover temporary file, would appear here.
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(SecretFileFolder, IsMadePrivateWithItsParentsAndLinksOrForeignFoldersAreRefused)
{
    TestSupport::TempRoot root;
    const auto folder = root.path() / "a" / "b" / "orvanta";
    SecretFile::preparePrivateFolder(folder);
    EXPECT_EQ(modeOf(root.path() / "a"), 0700u);
    EXPECT_EQ(modeOf(root.path() / "a" / "b"), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);

    // An existing folder of the user is narrowed; preparing again is harmless.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    SecretFile::preparePrivateFolder(folder);
    EXPECT_EQ(modeOf(folder), 0700u);

    const auto elsewhere = root.path() / "elsewhere";
    fs::create_directory(elsewhere);
    ::chmod(elsewhere.c_str(), 0755);
    fs::create_symlink(elsewhere, root.path() / "link");
    try {
        SecretFile::preparePrivateFolder(root.path() / "link");
        ADD_FAILURE() << "a link was accepted as the folder";
    } catch (const SecretFileError& error) {
        EXPECT_EQ(error.reason, SecretFileError::Reason::notPrivate);
    }
    // A chmod that followed the link would have narrowed the target to 0700.
    EXPECT_EQ(modeOf(elsewhere), 0755u);

    if (::geteuid() == 0) {
        const auto foreign = root.path() / "foreign";
        fs::create_directory(foreign);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        ::chmod(foreign.c_str(), 0755);
        EXPECT_THROW(SecretFile::preparePrivateFolder(foreign), SecretFileError);
        // Root could have changed the mode, so the unchanged 0755 shows that a foreign folder is
        // refused without being narrowed.
        EXPECT_EQ(modeOf(foreign), 0755u);
    }
}

} // namespace
