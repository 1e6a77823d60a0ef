/*
 * Moves a file to a new name without replacing what is there, and creates or checks the folders
 * around it. A move tries a no-replace rename first, turns to a copy when the two paths lie on
 * different file systems, and to a hard link when the rename flag is not supported. In both
 * fallbacks the new name exists before the old one is removed, and a failed removal takes the new
 * name back. Failures leave as filesystem_error built from errno.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/QuarantineFileMove.hpp"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Antivirus::QuarantineFileMove {

namespace {

// The default for `error` is read at each call, so the call must directly follow the failed system
// call; a caller that cleans up first saves errno and passes it in.
[[noreturn]] void fileMoveFail(const char* what, const std::filesystem::path& a, const std::filesystem::path& b = {},
                               int error = errno)
{
    throw std::filesystem::filesystem_error(what, a, b, std::error_code(error, std::generic_category()));
}

// Owns one descriptor and closes it on every way out, exceptions included. A negative value from a
// failed open is allowed and not closed; copying is deleted so that no descriptor is closed twice.
class FileMoveDescriptor {
public:
    explicit FileMoveDescriptor(int fd) : fd_(fd) {}
    ~FileMoveDescriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileMoveDescriptor(const FileMoveDescriptor&) = delete;
    FileMoveDescriptor& operator=(const FileMoveDescriptor&) = delete;
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

// Makes a new name in the folder durable. Failures are ignored because the file is already in
// place by then.
void fileMoveSyncFolder(const std::filesystem::path& folder)
{
    const FileMoveDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) {
        (void)::fsync(fd.get());
    }
}

void fileMoveCopyAcross(const std::filesystem::path& source, const std::filesystem::path& destination)
{
    const FileMoveDescriptor in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0) {
        fileMoveFail("cannot open the file to move", source);
    }
    struct stat info {};
    // Read from the open descriptor, so type, owner and mode belong to the very file whose bytes
    // are copied.
    if (::fstat(in.get(), &info) != 0) {
        fileMoveFail("cannot read the file to move", source);
    }
    if (!S_ISREG(info.st_mode)) {
        // EXDEV is passed by hand because the type test sets no errno.
        fileMoveFail("only regular files move across file systems", source, destination, EXDEV);
    }
    // Built piecewise: g++ 12 warns falsely (-Wrestrict) on the chained operator+ form.
    std::string temporaryName(".");
    // "x.infected" gives ".x.infected.XXXXXX" in the destination's own folder, since link() below
    // cannot cross file systems.
    temporaryName.append(destination.filename().string());
    temporaryName.append(".XXXXXX");
    const std::string temporary = (destination.parent_path() / temporaryName).string();
    // mkostemp writes the chosen name over the X's, so it needs a writable, null-terminated
    // buffer.
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    const FileMoveDescriptor out(::mkostemp(name.data(), O_CLOEXEC));
    if (out.get() < 0) {
        fileMoveFail("cannot create the temporary copy", destination);
    }
    const std::filesystem::path temporaryPath(name.data());
    try {
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
            if (got < 0) {
                if (errno == EINTR) continue;
                fileMoveFail("cannot read the file to move", source);
            }
            if (got == 0) break;
            // A write may take only part of the block: after 40000 of 65536 bytes, the next call
            // asks for the remaining 25536.
            for (ssize_t done = 0; done < got;) {
                const ssize_t put = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(got - done));
                if (put < 0) {
                    if (errno == EINTR) continue;
                    fileMoveFail("cannot write the copy", destination);
                }
                done += put;
            }
        }
        (void)::fchown(out.get(), info.st_uid, info.st_gid); // only a privileged process can; best effort
        // Comes after fchown, which can clear the set-id bits, and replaces the private mode
        // mkostemp gave the file.
        if (::fchmod(out.get(), info.st_mode & 07777) != 0) {
            fileMoveFail("cannot set the copy's permissions", destination);
        }
        // Must succeed before the link, so that the final name does not lead to data not yet on
        // disk.
        if (::fsync(out.get()) != 0) {
            fileMoveFail("cannot sync the copy", destination);
        }
        // link() refuses an existing name: nothing at the destination is ever replaced.
        if (::link(temporaryPath.c_str(), destination.c_str()) != 0) {
            fileMoveFail("cannot put the copy in place", temporaryPath, destination);
        }
    } catch (...) {
        ::unlink(temporaryPath.c_str());
        throw;
    }
    ::unlink(temporaryPath.c_str());
    fileMoveSyncFolder(destination.parent_path());
    // A source that is already gone counts as removed.
    if (::unlink(source.c_str()) != 0 && errno != ENOENT) {
        const int error = errno;
        // The copy is in place; take it back so the file exists once, where it was.
        ::unlink(destination.c_str());
        fileMoveFail("cannot remove the moved file", source, destination, error);
    }
}

} // namespace

void moveWithoutReplacing(const std::filesystem::path& source, const std::filesystem::path& destination)
{
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
        fileMoveSyncFolder(destination.parent_path());
        return;
    }
    if (errno == EXDEV) {
        fileMoveCopyAcross(source, destination);
        return;
    }
    // Only these two codes mean the flag may be unsupported; others, such as EEXIST for a taken
    // name, are reported as they are.
    if (errno != EINVAL && errno != ENOSYS) {
        fileMoveFail("cannot move the file", source, destination);
    }
    // A file system without the no-replace rename: link, then unlink (files only).
    if (::link(source.c_str(), destination.c_str()) != 0) {
        fileMoveFail("cannot move the file", source, destination);
    }
    // Both names now lead to the same file. If the old one cannot go, the new one is removed, with
    // errno saved first because that unlink may change it.
    if (::unlink(source.c_str()) != 0) {
        const int error = errno;
        ::unlink(destination.c_str());
        fileMoveFail("cannot move the file", source, destination, error);
    }
}

// Walks "/a/b" as "/", "/a", "/a/b" and accepts EEXIST at each step. As a plain file also answers
// EEXIST, the end result is checked by stat, which follows a link to a folder.
void createFolderChain(const std::filesystem::path& folder, mode_t mode)
{
    std::filesystem::path current;
    for (const auto& part : folder) {
        current /= part;
        if (::mkdir(current.c_str(), mode) != 0 && errno != EEXIST) {
            fileMoveFail("cannot create the folder", current);
        }
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        fileMoveFail("not a folder", folder, {}, ENOTDIR);
    }
}

// Uses lstat, so a link to a folder, which createFolderChain accepts, fails here with ENOTDIR.
void requireRealFolder(const std::filesystem::path& folder)
{
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        fileMoveFail("cannot read the folder", folder);
    }
    if (!S_ISDIR(info.st_mode)) {
        fileMoveFail("not a real folder", folder, {}, ENOTDIR);
    }
}

} // namespace Antivirus::QuarantineFileMove
