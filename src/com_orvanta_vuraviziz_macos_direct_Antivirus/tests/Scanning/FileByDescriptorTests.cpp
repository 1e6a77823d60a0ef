// Reaching files without following links: what opens, what is refused and with which error.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/FileByDescriptor.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/DeepPathTestSupport.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;
using namespace Antivirus::FileByDescriptor;

// Returns an empty code when nothing is thrown, so a call that wrongly succeeds fails the
// comparison with the expected error. Exceptions other than filesystem_error pass through.
std::error_code errorOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const fs::filesystem_error& error) {
        return error.code();
    }
    return {};
}

TEST(FileByDescriptor, RegularFilesOpenAndEverythingElseIsRefusedWithoutBlocking)
{
    TestSupport::TempRoot root;
    const auto folder = root.path() / "real";
    fs::create_directories(folder);
    std::ofstream(folder / "file") << "content";
    ::mkfifo((folder / "fifo").c_str(), 0600);
    fs::create_symlink(folder / "file", folder / "link");
    fs::create_directory_symlink(folder, root.path() / "linked");

    struct stat info {};
    const auto fd = openRegularFile(folder / "file", info);
    ASSERT_TRUE(fd);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // "content" is seven bytes; the size comes from the stat data that openRegularFile fills in.
    EXPECT_EQ(info.st_size, 7);
    // Opening a FIFO for reading without O_NONBLOCK waits for a writer, so the flag has to be
    // there at the open, before the type is known.
    EXPECT_NE(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);

    struct Case {
        const char* name;
        fs::path path;
        std::errc expected;
    };
    // The FIFO and the folder are refused for their type, a link anywhere in the path with ELOOP,
    // and a relative path as an invalid argument.
    const Case cases[] = {
        {"a FIFO with no writer", folder / "fifo", std::errc::invalid_argument},
        {"a folder", folder, std::errc::invalid_argument},
        {"a link as the last component", folder / "link", std::errc::too_many_symbolic_link_levels},
        {"a link in the folder chain", root.path() / "linked/file", std::errc::too_many_symbolic_link_levels},
        {"nothing there", folder / "absent", std::errc::no_such_file_or_directory},
        {"a relative path", "real/file", std::errc::invalid_argument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides are error_code values, so the category must match as well as the number: the
        // thrown code has to be in the generic category.
        EXPECT_EQ(errorOf([&] { (void)openRegularFile(c.path, info); }), std::make_error_code(c.expected));
    }
    EXPECT_EQ(errorOf([&] { (void)openFolder(root.path() / "linked"); }),
              std::make_error_code(std::errc::too_many_symbolic_link_levels));
    // The last component is a regular file; the refusal comes from the link in the folders above
    // it.
    EXPECT_EQ(errorOf([&] { (void)openParent(root.path() / "linked/file"); }),
              std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

TEST(FileByDescriptor, PathsLongerThanAPathCanNameAreWalkedComponentByComponent)
{
    TestSupport::TempRoot root;
    // Linux takes at most 4096 bytes of path in one call, so 5000 cannot be opened in a single
    // step.
    const auto deep = DeepPathTestSupport::makeDeepFile(root.path(), 5000, "deep");
    struct stat info {};
    std::error_code error;
    try {
        const auto fd = openRegularFile(deep, info);
        // Zero-filled and larger than the four bytes read, so the text stays terminated for the
        // std::string below.
        char buffer[8] = {};
        EXPECT_EQ(::read(fd.get(), buffer, sizeof buffer), 4);
        EXPECT_EQ(std::string(buffer), "deep");
        const auto parent = openParent(deep);
        struct stat same {};
        // Looks up the bare name relative to the open parent folder. The same identity shows that
        // both ways reach one file.
        EXPECT_EQ(::fstatat(parent.folder.get(), parent.name.c_str(), &same, AT_SYMLINK_NOFOLLOW), 0);
        EXPECT_EQ(FileIdentity::of(same), FileIdentity::of(info));
    } catch (const fs::filesystem_error& e) {
        // Kept for the check at the end, so that a failed open still reaches the removal of the
        // deep folders before root is destroyed.
        error = e.code();
    }
    DeepPathTestSupport::removeDeepContents(root.path());
    EXPECT_FALSE(error) << error.message();
}

} // namespace
