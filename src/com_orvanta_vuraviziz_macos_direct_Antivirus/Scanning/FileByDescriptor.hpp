#pragma once
// Reaching a file a user may change under us: every path is walked from "/" without following a
// link in any component (so no PATH_MAX limit either), and what is judged or moved is named by the
// descriptor that was opened and by its identity, never by the path text again.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace Antivirus::FileByDescriptor {

// Device, inode, change time and size: what binds a verdict to the file it was made on.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t changeSeconds = 0;
    std::int64_t changeNanoseconds = 0;
    std::int64_t size = 0;

    static FileIdentity of(const struct stat& info) noexcept;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const noexcept { return fd_; }
    // The identity of a regular file as its holder judged it from this descriptor, when it did:
    // the scan then takes it instead of asking the kernel again.
    const std::optional<FileIdentity>& judgedIdentity() const noexcept { return judged_; }
    void setJudgedIdentity(const FileIdentity& identity) noexcept { judged_ = identity; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
    std::optional<FileIdentity> judged_;
};

// The flags every file that is read for a scan is opened with: a FIFO or device never blocks, a
// link in the last component is refused.
inline constexpr int kScanOpenFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

// An O_PATH descriptor of the folder `folder` (absolute), reached one component at a time with no
// link followed. Throws std::filesystem::filesystem_error (ELOOP for a link, ENOTDIR, ENOENT, ...).
Descriptor openFolder(const std::filesystem::path& folder);

// A step of a walk by components: filesystem_error (naming `shown`) unless `fd`, opened with
// O_PATH|O_NOFOLLOW, is a folder and not a link.
void requireFolder(int fd, const std::filesystem::path& shown);

// The folder holding `path` (absolute, with a last component that is a plain name) and that name.
struct ParentAndName {
    Descriptor folder;
    std::string name;
};
ParentAndName openParent(const std::filesystem::path& path);

// Opens `path` for reading with kScanOpenFlags, no link followed anywhere, and fills `info` from the
// descriptor. Throws std::filesystem::filesystem_error; a non-regular file fails with EINVAL
// (nothing is read from it).
Descriptor openRegularFile(const std::filesystem::path& path, struct stat& info);
// The same for `name` inside the folder `folder`.
Descriptor openRegularFileAt(int folder, const std::string& name, const std::filesystem::path& shownPath,
                             struct stat& info);

// Throws std::filesystem::filesystem_error with `error` (errno) for `path`.
[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error);

} // namespace Antivirus::FileByDescriptor
