/*
 * Opens folders and regular files without following a link in any component. Both openFolder and
 * openRegularFile first try a single openat2 call, and fall back to a walk from "/" when errno
 * shows that the call cannot serve this path or kernel. For a file, the fallback opens the parent
 * folder and then the name inside it. Failures leave as filesystem_error through fail, and
 * Descriptor closes what was opened on the way.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/FileByDescriptor.hpp"

#include <cerrno>
#include <system_error>

#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Antivirus::FileByDescriptor {

namespace {

// One call for the usual path; -1 with errno ENAMETOOLONG or ENOSYS sends the caller to the walk
// by components.
int openWithoutLinks(const std::filesystem::path& path, int flags)
{
    // Must start zeroed: openat2 rejects a non-zero mode when the flags create no file.
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags);
    // Covers every component of the path, whereas O_NOFOLLOW in the flags covers only the last
    // one.
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
}

bool needsComponentWalk(int error) { return error == ENAMETOOLONG || error == ENOSYS || error == E2BIG; }

Descriptor walkToFolder(const std::filesystem::path& folder)
{
    Descriptor current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current) {
        fail("cannot open the root folder", folder, errno);
    }
    for (const auto& part : folder.relative_path()) {
        // A trailing slash gives an empty last part, which is skipped just like ".".
        const std::string name = part.string();
        if (name.empty() || name == ".") {
            continue;
        }
        // With O_PATH and O_NOFOLLOW together, a link is opened as itself instead of failing, so
        // requireFolder has to inspect each step before the walk goes on.
        Descriptor next(::openat(current.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            fail("cannot open the folder", folder, errno);
        }
        requireFolder(next.get(), folder);
        // The assignment closes the previous folder, so the walk holds at most two descriptors
        // however deep the path is.
        current = std::move(next);
    }
    return current;
}

} // namespace

void requireFolder(int fd, const std::filesystem::path& shown)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        fail("cannot read the folder", shown, errno);
    }
    if (S_ISLNK(info.st_mode)) {
        fail("a link in the folder chain", shown, ELOOP);
    }
    if (!S_ISDIR(info.st_mode)) {
        fail("not a folder", shown, ENOTDIR);
    }
}

void fail(const char* what, const std::filesystem::path& path, int error)
{
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

FileIdentity FileIdentity::of(const struct stat& info) noexcept
{
    // Unlike the modification time, the change time cannot be set through utimensat, so putting
    // back an old modification time does not restore the old identity.
    return FileIdentity{info.st_dev, info.st_ino, static_cast<std::int64_t>(info.st_ctim.tv_sec),
                        static_cast<std::int64_t>(info.st_ctim.tv_nsec), static_cast<std::int64_t>(info.st_size)};
}

Descriptor::~Descriptor()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    // Without this test, a move onto itself would close the descriptor it is meant to keep.
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.release();
    }
    return *this;
}

Descriptor openFolder(const std::filesystem::path& folder)
{
    if (!folder.is_absolute()) {
        fail("not an absolute path", folder, EINVAL);
    }
    Descriptor fd(openWithoutLinks(folder, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd) {
        return fd;
    }
    // Other errors, such as ELOOP for a link or ENOENT, are final: the walk is no second chance
    // for a refused path.
    if (!needsComponentWalk(errno)) {
        fail("cannot open the folder", folder, errno);
    }
    return walkToFolder(folder);
}

ParentAndName openParent(const std::filesystem::path& path)
{
    const std::string name = path.filename().string();
    // A path ending in a slash, such as "/a/b/", has an empty filename and is refused here.
    if (!path.is_absolute() || name.empty() || name == "." || name == "..") {
        fail("not the path of a file", path, EINVAL);
    }
    return ParentAndName{openFolder(path.parent_path()), name};
}

Descriptor openRegularFileAt(int folder, const std::string& name, const std::filesystem::path& shownPath,
                             struct stat& info)
{
    Descriptor fd(::openat(folder, name.c_str(), kScanOpenFlags));
    if (!fd) {
        fail("cannot open the file", shownPath, errno);
    }
    // The type is read from the open descriptor, so it belongs to the very file that will be read,
    // even if the name is given to another file meanwhile.
    if (::fstat(fd.get(), &info) != 0) {
        fail("cannot read the file", shownPath, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        fail("not a regular file", shownPath, EINVAL);
    }
    return fd;
}

Descriptor openRegularFile(const std::filesystem::path& path, struct stat& info)
{
    if (!path.is_absolute()) {
        fail("not an absolute path", path, EINVAL);
    }
    Descriptor fd(openWithoutLinks(path, kScanOpenFlags));
    if (!fd) {
        if (!needsComponentWalk(errno)) {
            fail("cannot open the file", path, errno);
        }
        // Keeps the folder's descriptor open until the file has been opened relative to it.
        const auto parent = openParent(path);
        return openRegularFileAt(parent.folder.get(), parent.name, path, info);
    }
    if (::fstat(fd.get(), &info) != 0) {
        fail("cannot read the file", path, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        fail("not a regular file", path, EINVAL);
    }
    return fd;
}

} // namespace Antivirus::FileByDescriptor
