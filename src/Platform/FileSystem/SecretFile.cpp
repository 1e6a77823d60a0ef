/*
 * Stores and loads small secrets so that a reader finds either a complete private file or none.
 * create() and replace() share one path: check the name, open the folder, write and flush a
 * temporary file in it, move that file to the final name, then flush the folder. They differ only
 * in whether the move may displace an existing file. Neither makes the folder, so
 * preparePrivateFolder() has to come first where it may be missing. read() checks the opened file
 * before taking any bytes, and failures are thrown as SecretFileError.
 */
#include "Platform/FileSystem/SecretFile.hpp"

#include "Platform/FileSystem/NoFollowFolder.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;

namespace Platform {
namespace {

[[noreturn]] void fail(SecretFileError::Reason reason, int code, const std::string& what, const fs::path& path)
{
    std::string message = "secret file " + path.string() + ": " + what;
    if (reason == SecretFileError::Reason::system) {
        message += ": ";
        message += std::strerror(code);
    }
    throw SecretFileError(reason, code, message);
}

// Takes the reason from errno, so any clean-up done before calling this has to put errno back.
[[noreturn]] void failSystem(const std::string& what, const fs::path& path)
{
    fail(SecretFileError::Reason::system, errno, what, path);
}

std::string fileName(const fs::path& path)
{
    auto name = path.filename().string();
    // A path ending in "/" has an empty file name and is refused here, before anything is written.
    if (name.empty() || name == "." || name == "..") {
        throw SecretFileError(SecretFileError::Reason::system, EINVAL,
                              "secret file " + path.string() + ": not a file name");
    }
    return name;
}

fs::path parentOf(const fs::path& path)
{
    auto parent = path.parent_path();
    // A bare name such as "key" has an empty parent, and open("") would fail, so the working
    // directory is named explicitly.
    return parent.empty() ? fs::path(".") : parent;
}

FileDescriptor openFolder(const fs::path& folder, const fs::path& forPath)
{
    // O_NOFOLLOW applies to the last component only; links further up the path are still followed.
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        failSystem("cannot open its folder", forPath);
    }
    return fd;
}

void syncOrFail(int fd, const std::string& what, const fs::path& path)
{
    // For a folder this makes the new directory entry durable. By then the file is already in
    // place, so an exception from that call does not mean the name is still free.
    if (::fsync(fd) != 0) {
        failSystem(what, path);
    }
}

// A fresh name beside the target that no one can predict.
std::string temporaryName(const std::string& name)
{
    std::array<std::uint8_t, 8> random{};
    std::size_t got = 0;
    while (got < random.size()) {
        // getrandom() may deliver fewer bytes than asked or be interrupted, so the loop runs until
        // all 8 are there.
        const auto n = ::getrandom(random.data() + got, random.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw SecretFileError(SecretFileError::Reason::system, errno, "secret file: no random name");
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string text = "." + name + ".";
    for (auto byte : random) {
        // Each byte gives two digits, 0xa7 becoming "a7", so the name "key" turns into ".key.", 16
        // hex digits and ".tmp".
        text += digits[byte >> 4];
        text += digits[byte & 0xf];
    }
    return text + ".tmp";
}

// Writes the bytes to a new 0600 file in the folder; returns its name.
std::string writeTemporary(int folder, const std::string& name, std::span<const std::uint8_t> bytes, const fs::path& path)
{
    for (int attempt = 0;; ++attempt) {
        auto temporary = temporaryName(name);
        FileDescriptor fd(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            // A taken name is tried again with fresh random digits, for at most nine attempts in
            // all (0 to 8); any other error ends it at once.
            if (errno == EEXIST && attempt < 8) {
                continue;
            }
            failSystem("cannot create a temporary file", path);
        }
        auto cleanUp = [&] {
            // failSystem() reads errno after this has run, so the unlink must not disturb it.
            const int saved = errno;
            ::unlinkat(folder, temporary.c_str(), 0);
            errno = saved;
        };
        // The umask may have taken bits away; the mode is exactly 0600 whatever it is.
        if (::fchmod(fd.get(), 0600) != 0) {
            cleanUp();
            failSystem("cannot set the mode", path);
        }
        std::size_t written = 0;
        while (written < bytes.size()) {
            const auto n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                cleanUp();
                failSystem("cannot write", path);
            }
            written += static_cast<std::size_t>(n);
        }
        // The data must reach the disk before the rename; otherwise a crash could leave the final
        // name on an empty or partial file.
        if (::fsync(fd.get()) != 0) {
            cleanUp();
            failSystem("cannot flush", path);
        }
        // The descriptor closes here but the file stays under its temporary name. The caller must
        // either move it into place or unlink it.
        return temporary;
    }
}

} // namespace

namespace SecretFile {

void preparePrivateFolder(const fs::path& folder)
{
    std::error_code error;
    const auto parent = folder.parent_path();
    if (!parent.empty() && !fs::exists(parent, error)) {
        // Missing parents are made private too (the XDG rule for folders a program creates).
        fs::path partial;
        // Walks down from the top, for example "/", "/home", "/home/u". Components that exist
        // answer EEXIST and keep their mode; only new ones get 0700.
        for (const auto& component : parent) {
            partial /= component;
            if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
                failSystem("cannot create folder " + partial.string(), folder);
            }
        }
    }
    // An existing name is accepted for now, whatever it is; the checks on the opened descriptor
    // below decide whether it will do.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        failSystem("cannot create its folder", folder);
    }
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno == ELOOP || errno == ENOTDIR) {
            fail(SecretFileError::Reason::notPrivate, errno, "the folder is a link or not a folder", folder);
        }
        failSystem("cannot open its folder", folder);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        failSystem("cannot examine its folder", folder);
    }
    if (status.st_uid != ::geteuid()) {
        fail(SecretFileError::Reason::notPrivate, EPERM, "the folder belongs to another user", folder);
    }
    // The mask includes the setuid, setgid and sticky bits, so both 0755 and 02700 are set to
    // 0700. Working on the descriptor changes exactly the folder whose owner was just checked.
    if ((status.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
        failSystem("cannot make its folder private", folder);
    }
}

std::optional<SecretBytes> read(const fs::path& path)
{
    // O_NONBLOCK keeps a FIFO at this name from stalling the open; the file-type check below then
    // refuses it.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        if (errno == ELOOP) {
            fail(SecretFileError::Reason::notPrivate, errno, "the name is a link", path);
        }
        failSystem("cannot open", path);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        failSystem("cannot examine", path);
    }
    if (!S_ISREG(status.st_mode)) {
        fail(SecretFileError::Reason::notPrivate, EINVAL, "not a regular file", path);
    }
    if (status.st_uid != ::geteuid()) {
        fail(SecretFileError::Reason::notPrivate, EPERM, "belongs to another user", path);
    }
    if (status.st_nlink != 1) {
        fail(SecretFileError::Reason::notPrivate, EMLINK, "has other links", path);
    }
    // The match is exact: 0640 is refused for being wider, and 0400 is refused as well.
    if ((status.st_mode & 07777) != 0600) {
        fail(SecretFileError::Reason::notPrivate, EPERM, "mode is not 0600", path);
    }
    if (static_cast<std::uint64_t>(status.st_size) > maximumSize) {
        fail(SecretFileError::Reason::notPrivate, EFBIG, "too large for a secret", path);
    }
    // The extra byte reveals growth. For a 32-byte file the buffer holds 33: normally 32 bytes
    // arrive and the next read returns 0, while a 33rd byte fills the buffer and is reported as a
    // change. It also gives an empty file room for the read that finds its end.
    SecretBytes bytes(static_cast<std::size_t>(status.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            // It grew under us past what was examined.
            fail(SecretFileError::Reason::notPrivate, EFBIG, "changed while being read", path);
        }
        const auto n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            failSystem("cannot read", path);
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    // Drops the spare byte. An empty file therefore yields an empty value, which differs from the
    // nullopt of a missing one.
    bytes.resize(got);
    return bytes;
}

bool create(const fs::path& path, std::span<const std::uint8_t> bytes)
{
    const auto name = fileName(path);
    const auto folder = openFolder(parentOf(path), path);
    const auto temporary = writeTemporary(folder.get(), name, bytes, path);
    // The kernel tests for the name and renames in one step, so two processes cannot both find it
    // free.
    int result = ::renameat2(folder.get(), temporary.c_str(), folder.get(), name.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // File systems without the no-replace rename: a hard link is just as exclusive.
        result = ::linkat(folder.get(), temporary.c_str(), folder.get(), name.c_str(), 0);
        // EEXIST from linkat() has to survive the unlink, since it decides the result below. The
        // temporary name must go even on success: read() refuses a file with two links.
        const int saved = errno;
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        errno = saved;
    }
    if (result != 0) {
        // After the hard-link route the temporary name is already gone, and this unlink simply
        // finds nothing.
        const int saved = errno;
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        if (saved == EEXIST) {
            return false;
        }
        errno = saved;
        failSystem("cannot put in place", path);
    }
    syncOrFail(folder.get(), "cannot flush its folder", path);
    return true;
}

void replace(const fs::path& path, std::span<const std::uint8_t> bytes)
{
    const auto name = fileName(path);
    const auto folder = openFolder(parentOf(path), path);
    const auto temporary = writeTemporary(folder.get(), name, bytes, path);
    // The rename swaps the name in one step, so a reader opening it gets the old file or the new
    // one. A link at the name is itself replaced and its target stays untouched. What was there is
    // not checked first, unlike in read().
    if (::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) {
        const int saved = errno;
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        errno = saved;
        failSystem("cannot put in place", path);
    }
    syncOrFail(folder.get(), "cannot flush its folder", path);
}

} // namespace SecretFile
} // namespace Platform
