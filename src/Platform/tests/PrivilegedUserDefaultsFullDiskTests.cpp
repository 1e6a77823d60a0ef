// A suite on a file system that is full: the write fails with an error and changes nothing (the
// stored values stay, no temporary is left behind), and writes work again once there is room.

#include "Platform/UserDefaults/UserDefaults.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace full_disk_tests {

using Platform::UserDefaults;

// A small tmpfs of the test's own over its temporary root, unmounted again also when the test fails.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::filesystem::path& at) : at_(at)
    {
        mounted_ = ::mount("ov-full-disk", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0755") == 0;
    }
    ~SmallFileSystem()
    {
        if (mounted_) {
            ::umount2(at_.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

// Fills the file system with one file until it is full; returns the file.
std::filesystem::path fill(const std::filesystem::path& folder)
{
    const auto filler = folder / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string block(4096, 'x');
    while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return filler;
}

TEST(PrivilegedUserDefaultsFullDisk, AWriteToAFullFileSystemFailsAndChangesNothing)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount a tmpfs";
    }
    TestSupport::TempRoot root;
    SmallFileSystem fileSystem(root.path());
    ASSERT_TRUE(fileSystem.mounted()) << std::strerror(errno);
    const auto suite = UserDefaults::suite("full-disk-" + std::to_string(::getpid()));
    suite->set("kept", std::string("value"));
    const auto folder = suite->filePath().parent_path();
    const auto filler = fill(root.path());

    try {
        suite->set("big", std::string(64 * 1024, 'b'));
        FAIL() << "the write to a full file system succeeded";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOSPC) << error.what();
    }
    EXPECT_EQ(suite->string("kept"), "value");
    EXPECT_FALSE(suite->object("big"));
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }

    std::filesystem::remove(filler);
    suite->set("big", std::string(64 * 1024, 'b'));
    EXPECT_EQ(suite->string("big")->size(), 64u * 1024);
    EXPECT_EQ(suite->string("kept"), "value");
}

} // namespace full_disk_tests
