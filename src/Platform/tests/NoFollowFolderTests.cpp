/*
 * Checks opening, creating, listing and removing files and folders without following a symbolic
 * link found at the names given. Apart from the path splitting test, each test builds a temporary
 * tree, works on it through a NoFollowFolder or an open folder descriptor plus a bare name, then
 * reads the file system back to see what was touched. Tables of cases run in loops, with
 * SCOPED_TRACE saying which row failed. Where a link could lead elsewhere, a victim file or a
 * second folder must come out unchanged. Cases that change ownership run only as root.
 */
#include "Platform/FileSystem/NoFollowFolder.hpp"

#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;
using Platform::NoFollowFolder;

namespace {

// Temporary folders (the OV_ROOT they install is not used here).
using TemporaryFolder = TestSupport::TempRoot;

// Copies the whole stream buffer, so line ends are kept. A file that cannot be opened gives an
// empty string, not an error. Links are followed, so callers that care must check the type of the
// name first.
std::string contents(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(NoFollowFolder, SplitsAtTheTrustedRootOrElseAboveTheLastComponent)
{
    struct Case {
        fs::path root;
        fs::path folder;
        fs::path trusted;
        std::vector<std::string> below;
    };
    // The expected `trusted` keeps the root's own spelling: as fs::path values "/r/c/" and "/r/c"
    // differ, while the doubled and trailing slashes of the folder leave no empty entries in
    // `below`. "/r/c/../../etc/x" begins with the root's text but resolves to "/etc/x", so it
    // counts as outside and splits into "/etc" and "x". An empty root also leaves just the last
    // component below, and "/" has no component to put there.
    const Case cases[] = {
        {"/r/c", "/r/c/Library/Caches/Diagnostics", "/r/c", {"Library", "Caches", "Diagnostics"}},
        {"/r/c/", "/r/c//logs/", "/r/c/", {"logs"}},
        // The root itself and folders outside it: only the last component is below.
        {"/r/c", "/r/c", "/r", {"c"}},
        {"/r/c", "/r/other/x", "/r/other", {"x"}},
        {"/r/c", "/r/c/../../etc/x", "/etc", {"x"}},
        {{}, "/var/log/Orvanta/", "/var/log", {"Orvanta"}},
        {{}, "/", "/", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.string());
        const auto split = NoFollowFolder::under(c.root, c.folder);
        EXPECT_EQ(split.trusted, c.trusted);
        EXPECT_EQ(split.below, c.below);
    }
}

TEST(NoFollowFolder, OpensPlainFoldersAndRefusesLinksAndFilesOnTheWay)
{
    TemporaryFolder root;
    TemporaryFolder elsewhere;
    fs::create_directories(root.path() / "plain");
    fs::create_directory_symlink(elsewhere.path(), root.path() / "link");
    std::ofstream(root.path() / "file") << "x";
    // `refusal` is the exact text expected. An empty one with `opened` false means the folder is
    // simply absent, which is told apart from something in the way.
    struct Case {
        std::vector<std::string> below;
        bool create;
        bool opened;
        std::string refusal;
    };
    // With "link" followed by "x" and creation on, the walk has to stop at the link; going on
    // would make "x" inside `elsewhere`.
    const Case cases[] = {
        {{"plain"}, false, true, ""},
        {{"missing"}, false, false, ""},
        {{"made", "deeper"}, true, true, ""},
        {{"link"}, true, false, "\"link\" is a symbolic link"},
        {{"link", "x"}, true, false, "\"link\" is a symbolic link"},
        {{"file", "x"}, true, false, "\"file\" is not a folder"},
        {{".."}, true, false, "the folder name \"..\" is not a plain name"},
        {{"a/b"}, true, false, "the folder name \"a/b\" is not a plain name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.below.front());
        // Built straight from its two parts instead of through under(), so that names such as ".."
        // and "a/b" reach open() as they are, without having been resolved or split.
        const auto opened = NoFollowFolder{root.path(), c.below}.open(c.create);
        EXPECT_EQ(static_cast<bool>(opened.descriptor), c.opened);
        EXPECT_EQ(opened.refusal, c.refusal);
    }
    EXPECT_TRUE(fs::is_directory(root.path() / "made" / "deeper"));
    // The parent has no setgid bit here, so a new folder is expected with plain 0755; the next
    // test covers the shared case.
    EXPECT_EQ(fs::status(root.path() / "made").permissions(), fs::perms(0755));
    // Proves that none of the rows with creation on wrote through the link.
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

// Folders made below a shared (setgid) folder are shared with its group too.
TEST(NoFollowFolder, FoldersBelowASetgidFolderAreSharedWithItsGroup)
{
    TemporaryFolder root;
    const auto shared = root.path() / "container";
    fs::create_directory(shared);
    // Set after creation because the mode a new folder gets depends on the umask. 02770 is setgid
    // plus full access for owner and group, and nothing for others.
    ASSERT_EQ(::chmod(shared.c_str(), 02770), 0);
    // The inner parentheses are needed: without them the commas inside the braces would split the
    // macro's argument.
    ASSERT_TRUE((NoFollowFolder{shared, {"logs", "api"}}.open(true).descriptor));
    // Both levels are checked, since "api" can only inherit the sharing if "logs" was given it
    // first.
    for (const auto& made : {shared / "logs", shared / "logs" / "api"}) {
        struct stat status {};
        ASSERT_EQ(::stat(made.c_str(), &status), 0);
        // The mask drops the file type bits and keeps permissions, set-id and sticky bits, so a
        // lost setgid bit shows up as 0770.
        EXPECT_EQ(status.st_mode & 07777, 02770U) << made;
    }
}

// A root service's log folder root:orvanta 0750 (not setgid): its files are for that group to read.
TEST(NoFollowFolder, NewFilesTakeTheGroupOfTheCallersOwnFolder)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can hand a file to another group";
    }
    TemporaryFolder root;
    struct Case {
        const char* what;
        uid_t owner;
        gid_t expected;
    };
    // Both folders have group 65534 and differ only in owner. The file takes that group when the
    // folder belongs to the caller (0), and keeps group 0 when it belongs to someone else.
    const Case cases[] = {
        {"own folder", 0, 65534},
        {"another user's folder", 65534, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The case name doubles as the folder name, so every row starts without an "f".
        const auto folder = root.path() / c.what;
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), c.owner, 65534), 0);
        const Platform::FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const auto fd = Platform::createForAppend(dir.get(), "f");
        ASSERT_TRUE(fd);
        struct stat status {};
        // Asks the descriptor, not the path, so the answer is about the very file that was opened.
        ASSERT_EQ(::fstat(fd.get(), &status), 0);
        EXPECT_EQ(status.st_gid, c.expected);
        EXPECT_EQ(status.st_mode & 07777, Platform::noFollowFileMode);
    }
}

// Appending is only ever to the caller's own plain file at that name.
TEST(NoFollowFolder, AppendsOnlyToItsOwnRegularFile)
{
    const bool root = ::geteuid() == 0;
    // `plant` puts something at "f" inside the folder before the call; `victim` is a file outside
    // that folder which a link can point at.
    struct Case {
        const char* what;
        std::function<void(const fs::path& folder, const fs::path& victim)> plant;
        bool create;
        std::optional<int> error; // none: the line is appended
    };
    // Each refusal has its own errno. A hard link is a regular file, so only its link count gives
    // it away (EMLINK). ENXIO is what a non-blocking open for writing gives on a FIFO that nobody
    // reads; a blocking open would hang the test instead.
    const Case cases[] = {
        {"nothing, not created", [](const fs::path&, const fs::path&) {}, false, ENOENT},
        {"nothing, created", [](const fs::path&, const fs::path&) {}, true, std::nullopt},
        {"own file", [](const fs::path& folder, const fs::path&) { std::ofstream(folder / "f") << "old\n"; }, true, std::nullopt},
        {"symbolic link", [](const fs::path& folder, const fs::path& victim) { fs::create_symlink(victim, folder / "f"); }, true, ELOOP},
        {"hard link", [](const fs::path& folder, const fs::path& victim) { fs::create_hard_link(victim, folder / "f"); }, true, EMLINK},
        {"FIFO", [](const fs::path& folder, const fs::path&) { ::mkfifo((folder / "f").c_str(), 0666); }, true, ENXIO},
        {"folder", [](const fs::path& folder, const fs::path&) { fs::create_directory(folder / "f"); }, true, EISDIR},
        {"another user's file",
         [](const fs::path& folder, const fs::path&) {
             std::ofstream(folder / "f") << "theirs\n";
             // A failed chown would leave the file owned by the caller and the row would test the
             // wrong thing, so the run stops.
             if (::chown((folder / "f").c_str(), 65534, 65534) != 0) {
                 std::abort();
             }
         },
         true, EPERM},
    };
    for (const auto& c : cases) {
        // Matches the row by its text, so the two strings must be changed together.
        if (std::string(c.what) == "another user's file" && !root) {
            continue; // only root can give a file away
        }
        SCOPED_TRACE(c.what);
        TemporaryFolder folder;
        const auto victim = folder.path() / "victim";
        std::ofstream(victim) << "precious\n";
        const auto logs = folder.path() / "logs";
        fs::create_directory(logs);
        c.plant(logs, victim);
        // symlink_status looks at the name itself, not at a link's target. Only a regular file is
        // read, because reading the planted FIFO would block.
        const auto before = fs::exists(fs::symlink_status(logs / "f")) && fs::is_regular_file(fs::symlink_status(logs / "f"))
                                ? contents(logs / "f")
                                : std::string();

        const Platform::FileDescriptor dir(::open(logs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // Cleared so that an error left by the setup cannot pass for the expected one. Nothing
        // that may set errno belongs between the call and the comparison.
        errno = 0;
        const auto fd = Platform::openForAppend(dir.get(), "f", c.create);
        if (c.error) {
            EXPECT_FALSE(fd);
            EXPECT_EQ(errno, *c.error);
        } else {
            ASSERT_TRUE(fd);
            EXPECT_TRUE(Platform::writeAll(fd.get(), "line\n"));
            // For the own file this is "old" followed by "line", which shows that opening did not
            // truncate it.
            EXPECT_EQ(contents(logs / "f"), before + "line\n");
            struct stat status {};
            ASSERT_EQ(::fstat(fd.get(), &status), 0);
            // Empty means this call created the file, so its mode is known. The planted own file
            // has a mode that depends on the umask and is not checked.
            if (before.empty()) {
                EXPECT_EQ(status.st_mode & 07777, Platform::noFollowFileMode);
            }
        }
        // Had either kind of link been accepted, "line" would show up here.
        EXPECT_EQ(contents(victim), "precious\n");
    }
}

TEST(NoFollowFolder, ListsOnlyRegularFilesAndRemovesLinksNotTargets)
{
    TemporaryFolder folder;
    std::ofstream(folder.path() / "a.log") << "12345";
    std::ofstream(folder.path() / "victim") << "precious\n";
    // Three names end in ".log", but one is a link and one a folder, so only "a.log" may be
    // listed.
    fs::create_symlink(folder.path() / "victim", folder.path() / "b.log");
    fs::create_directory(folder.path() / "c.log");
    const Platform::FileDescriptor dir(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    const auto entries = Platform::regularFiles(dir.get(), [](const std::string& name) { return name.ends_with(".log"); });
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].name, "a.log");
    EXPECT_EQ(entries[0].size, 5U);

    EXPECT_TRUE(Platform::removeFile(dir.get(), "b.log"));
    // A plain exists(path) would follow the link and so report on the victim; this asks about the
    // link's own name.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder.path() / "b.log")));
    EXPECT_EQ(contents(folder.path() / "victim"), "precious\n");
    EXPECT_FALSE(Platform::removeFile(dir.get(), "../victim"));
}

} // namespace
