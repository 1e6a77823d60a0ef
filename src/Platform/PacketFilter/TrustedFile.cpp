/*
 * Opens a file, judges the open descriptor and reads through that same descriptor, so a rename in
 * between cannot swap the contents. With a policy folder, the folder is opened and checked first
 * and the file is then opened relative to it; without one, the whole path is opened directly. Each
 * refusal leaves through refusedFile with an outcome and a reason, and contents are handed over
 * only after every check has passed.
 */
#include "Platform/PacketFilter/TrustedFile.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Platform {

namespace {

// Sole owner of one descriptor, closed on every return path. Copying is deleted because two owners
// would close the same number twice; a negative value stands for a failed open and is not closed.
class TrustedFileDescriptor {
public:
    explicit TrustedFileDescriptor(int fd) : fd_(fd) {}
    ~TrustedFileDescriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    TrustedFileDescriptor(const TrustedFileDescriptor&) = delete;
    TrustedFileDescriptor& operator=(const TrustedFileDescriptor&) = delete;
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

// No link is followed anywhere on the path where the kernel can enforce it (openat2); the last
// component at least everywhere. Non-blocking, so a FIFO cannot hold the open.
int openWithoutLinks(const std::filesystem::path& path)
{
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    open_how how{};
    how.flags = flags;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    // Any other error is the answer itself. Falling back after ELOOP, for example, would let plain
    // open accept a link higher up the path, since O_NOFOLLOW covers just the last component.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) {
        return static_cast<int>(fd);
    }
    // Kernels before 5.6 (or a seccomp filter that forbids openat2).
    return ::open(path.c_str(), flags);
}

TrustedFileRead refusedFile(TrustedFileRead::Outcome outcome, const std::filesystem::path& path, const std::string& why)
{
    TrustedFileRead result;
    result.outcome = outcome;
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "text" + std::string&&.
    result.reason.append(1, '"').append(path.string()).append("\" ").append(why);
    return result;
}

} // namespace

TrustedFileRead readTrustedFile(const std::filesystem::path& path, const TrustedFilePolicy& policy)
{
    using Outcome = TrustedFileRead::Outcome;
    if (path.empty() || !path.is_absolute()) {
        return refusedFile(Outcome::unsafe, path, "is not an absolute path");
    }
    int opened = -1;
    if (policy.folder.empty()) {
        opened = openWithoutLinks(path);
    } else {
        // Normalising works on the text alone: with the folder /etc/app, "/etc/app/sub/../rules"
        // becomes "/etc/app/rules" and is accepted, while "/etc/app/sub/rules" has another parent.
        // A path that ends in a slash has an empty name and is refused.
        const auto normal = path.lexically_normal();
        const auto folder = policy.folder.lexically_normal();
        const auto name = normal.filename();
        if (normal.parent_path() != folder || name.empty() || name == "." || name == "..") {
            return refusedFile(Outcome::unsafe, path, "is not in the folder " + folder.string());
        }
        const TrustedFileDescriptor folderFd(openWithoutLinks(folder));
        struct stat folderInfo {};
        // Whoever can write to the folder can replace the files in it, so its owner and mode
        // matter as much as those of the file.
        if (folderFd.get() < 0 || ::fstat(folderFd.get(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode)
            || folderInfo.st_uid != policy.owner || (folderInfo.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            return refusedFile(Outcome::unsafe, path,
                               "is in a folder that is missing, reached through a link or not the owner's alone");
        }
        // The name is a single component looked up in the folder just checked, so O_NOFOLLOW is
        // enough here and renaming the folder meanwhile changes nothing.
        opened = ::openat(folderFd.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    }
    const TrustedFileDescriptor fd(opened);
    if (fd.get() < 0) {
        const int error = errno;
        // A refused link gives ELOOP and a socket ENXIO, which count as unsafe; a missing file
        // gives ENOENT and is merely unreadable.
        if (error == ELOOP || error == EXDEV || error == ENXIO) {
            return refusedFile(Outcome::unsafe, path, "is reached through a symbolic link or is not a file");
        }
        return refusedFile(Outcome::unreadable, path, std::string("cannot be opened: ") + std::strerror(error));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return refusedFile(Outcome::unreadable, path, std::string("cannot be examined: ") + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return refusedFile(Outcome::unsafe, path, "is not a regular file");
    }
    if (info.st_uid != policy.owner) {
        return refusedFile(Outcome::unsafe, path,
                           "is owned by uid " + std::to_string(info.st_uid) + ", not " + std::to_string(policy.owner));
    }
    // Mode 0644 leaves no bit under this mask and passes; 0664 leaves the group's write bit and is
    // refused.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return refusedFile(Outcome::unsafe, path, "is writable by group or others");
    }
    // Refuses by the reported size before a buffer is allocated; a file of exactly maxSize passes.
    if (static_cast<unsigned long long>(info.st_size) > policy.maxSize) {
        return refusedFile(Outcome::unsafe, path, "is larger than " + std::to_string(policy.maxSize) + " bytes");
    }

    TrustedFileRead result;
    // One byte beyond the limit tells a file that grew after fstat.
    std::string contents(policy.maxSize + 1, '\0');
    std::size_t filled = 0;
    // One read may return less than asked for, so reading goes on until the end of the file or a
    // full buffer.
    while (filled < contents.size()) {
        const ssize_t count = ::read(fd.get(), contents.data() + filled, contents.size() - filled);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return refusedFile(Outcome::unreadable, path, std::string("cannot be read: ") + std::strerror(errno));
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    // With a limit of 1048576 the buffer holds 1048577 bytes: filling it means the file is too
    // large, while 1048576 bytes still pass.
    if (filled > policy.maxSize) {
        return refusedFile(Outcome::unsafe, path, "is larger than " + std::to_string(policy.maxSize) + " bytes");
    }
    contents.resize(filled);
    result.outcome = Outcome::read;
    result.contents = std::move(contents);
    return result;
}

} // namespace Platform
