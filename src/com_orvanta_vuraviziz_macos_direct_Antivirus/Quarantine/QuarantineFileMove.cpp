/*
 * Moves a file between two folders held as open descriptors without replacing an entry at the
 * destination, and makes or finds folder paths one component at a time. A move first tries a
 * no-replace rename, turns to a copy when the folders lie on different file systems, and to a hard
 * link plus unlink where that rename is not supported. The identity read before the move is
 * carried into each route, so a file swapped in meanwhile is noticed. The descriptors in a Place
 * stay the caller's and must be open for the whole call.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineFileMove.hpp"

#include "Support/UUID.hpp"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Antivirus::QuarantineFileMove {

namespace {

using FileByDescriptor::Descriptor;
using FileByDescriptor::FileIdentity;
using FileByDescriptor::fail;
using FileByDescriptor::requireFolder;

// The default argument reads errno at the call, so a caller relying on it must make no other
// system call after the one that failed. Cases without a failed call behind them pass their own
// code, such as ESTALE or ELOOP.
[[noreturn]] void fileMoveFail(const char* what, const Place& a, const Place& b, int error = errno)
{
    throw std::filesystem::filesystem_error(what, a.shown, b.shown, std::error_code(error, std::generic_category()));
}

// Flushes the folder's entries to disk, best effort: a failure here does not fail the move.
void fileMoveSyncFolder(int folder)
{
    // The folder descriptors are O_PATH ones, which fsync refuses.
    const Descriptor fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) {
        (void)::fsync(fd.get());
    }
}

// A link at the name is reported as the link itself. On false, errno still holds the reason for
// the caller to report.
bool statEntry(const Place& place, struct stat& info)
{
    return ::fstatat(place.folder, place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Compares only device and inode: a rename or hard link within one file system keeps both, while
// it may alter the change time.
bool sameFile(const struct stat& info, const FileIdentity& identity)
{
    return info.st_dev == identity.device && info.st_ino == identity.inode;
}

// After a rename: the entry now at `destination` must be the file that was checked; otherwise
// it is put back where it came from.
void requireMovedFile(const Place& source, const Place& destination, const FileIdentity& expected)
{
    struct stat info {};
    if (statEntry(destination, info) && sameFile(info, expected)) {
        return;
    }
    (void)::renameat2(destination.folder, destination.name.c_str(), source.folder, source.name.c_str(),
                      RENAME_NOREPLACE);
    // Thrown even when the put-back worked, since the requested file was not moved. The put-back
    // refuses to replace as well, so a file that has since taken the source name is not
    // overwritten.
    fileMoveFail("the file changed while it was moved", source, destination, ESTALE);
}

void fileMoveCopyAcross(const Place& source, const Place& destination, const std::optional<FileIdentity>& expected)
{
    struct stat info {};
    // The identity check, the owner, the mode and the last check before removal all use this info,
    // so they concern the file whose bytes are read.
    const Descriptor in = FileByDescriptor::openRegularFileAt(source.folder, source.name, source.shown, info);
    if (expected && FileIdentity::of(info) != *expected) {
        fileMoveFail("the file changed since it was scanned", source, destination, ESTALE);
    }
    Descriptor out;
    std::string temporary;
    // O_EXCL makes an existing name fail with EEXIST, the one error that leads to another random
    // name; after 16 collisions the move gives up. Mode 0600 keeps other users out of the
    // unfinished copy.
    for (int attempt = 0; attempt < 16 && !out; ++attempt) {
        // The temporary file must lie in the destination folder, because linkat() works only
        // within one file system.
        temporary = "." + destination.name + "." + Support::UUID::random().uuidString();
        out = Descriptor(::openat(destination.folder, temporary.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out && errno != EEXIST) {
            fileMoveFail("cannot create the temporary copy", source, destination);
        }
    }
    if (!out) {
        fileMoveFail("cannot create the temporary copy", source, destination, EEXIST);
    }
    try {
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
            if (got < 0) {
                if (errno == EINTR) continue;
                fileMoveFail("cannot read the file to move", source, destination);
            }
            if (got == 0) break;
            // write() may take fewer bytes than offered: with 65536 read and 40000 written, the
            // next round writes the remaining 25536 from offset 40000.
            for (ssize_t done = 0; done < got;) {
                const ssize_t put = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(got - done));
                if (put < 0) {
                    if (errno == EINTR) continue;
                    fileMoveFail("cannot write the copy", source, destination);
                }
                done += put;
            }
        }
        (void)::fchown(out.get(), info.st_uid, info.st_gid); // only a privileged process can; best effort
        // Follows the change of owner, which can clear the set-user-ID and set-group-ID bits. The
        // mask drops the file type: 0100644 becomes 0644.
        if (::fchmod(out.get(), info.st_mode & 07777) != 0) {
            fileMoveFail("cannot set the copy's permissions", source, destination);
        }
        // The content has to be on disk before the copy gets its final name and the source is
        // removed.
        if (::fsync(out.get()) != 0) {
            fileMoveFail("cannot sync the copy", source, destination);
        }
        // linkat() refuses an existing name: nothing at the destination is ever replaced.
        if (::linkat(destination.folder, temporary.c_str(), destination.folder, destination.name.c_str(), 0) != 0) {
            fileMoveFail("cannot put the copy in place", source, destination);
        }
    } catch (...) {
        ::unlinkat(destination.folder, temporary.c_str(), 0);
        throw;
    }
    ::unlinkat(destination.folder, temporary.c_str(), 0);
    // The temporary name was a second link to the same file, so the content remains under the
    // final name. The folder is synced before the source goes.
    fileMoveSyncFolder(destination.folder);
    // Only the file that was copied is removed: another one swapped in at the name stays.
    struct stat now {};
    const bool stillThere = statEntry(source, now) && now.st_dev == info.st_dev && now.st_ino == info.st_ino;
    if (!stillThere || ::unlinkat(source.folder, source.name.c_str(), 0) != 0) {
        // Saved before the clean-up below, whose own unlink could overwrite errno.
        const int error = stillThere ? errno : ESTALE;
        // The copy is in place; take it back so the file exists once, where it was.
        ::unlinkat(destination.folder, destination.name.c_str(), 0);
        fileMoveFail("cannot remove the moved file", source, destination, error);
    }
}

} // namespace

void moveWithoutReplacing(const Place& source, const Place& destination, const std::optional<FileIdentity>& expected)
{
    struct stat info {};
    if (!statEntry(source, info)) {
        fileMoveFail("cannot move the file", source, destination);
    }
    if (S_ISLNK(info.st_mode)) {
        fileMoveFail("a link is not moved", source, destination, ELOOP);
    }
    if (expected && FileIdentity::of(info) != *expected) {
        fileMoveFail("the file changed since it was scanned", source, destination, ESTALE);
    }
    // Pinned even when the caller expects no particular file, so a swap between this check and the
    // move is still noticed.
    const FileIdentity checked = FileIdentity::of(info);
    if (::renameat2(source.folder, source.name.c_str(), destination.folder, destination.name.c_str(),
                    RENAME_NOREPLACE) == 0) {
        requireMovedFile(source, destination, checked);
        fileMoveSyncFolder(destination.folder);
        return;
    }
    // The rename cannot cross file systems, so the content is copied instead.
    if (errno == EXDEV) {
        fileMoveCopyAcross(source, destination, expected ? expected : std::optional<FileIdentity>(checked));
        return;
    }
    // These two codes mean the no-replace flag is not supported here. Any other, such as EEXIST
    // for an occupied destination, is final.
    if (errno != EINVAL && errno != ENOSYS) {
        fileMoveFail("cannot move the file", source, destination);
    }
    // A file system without the no-replace rename: link, then unlink (files only).
    if (::linkat(source.folder, source.name.c_str(), destination.folder, destination.name.c_str(), 0) != 0) {
        fileMoveFail("cannot move the file", source, destination);
    }
    // The file now has two names; the source name is removed only if the new one proves to be the
    // checked file.
    struct stat linked {};
    if (!statEntry(destination, linked) || !sameFile(linked, checked) ||
        ::unlinkat(source.folder, source.name.c_str(), 0) != 0) {
        const int error = errno;
        ::unlinkat(destination.folder, destination.name.c_str(), 0);
        fileMoveFail("cannot move the file", source, destination, error);
    }
}

Descriptor createFolderChain(const std::filesystem::path& folder, mode_t mode, std::optional<std::pair<uid_t, gid_t>> owner)
{
    if (!folder.is_absolute()) {
        fail("not an absolute path", folder, EINVAL);
    }
    Descriptor current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current) {
        fail("cannot open the root folder", folder, errno);
    }
    for (const auto& part : folder.relative_path()) {
        const std::string name = part.string();
        // A trailing slash yields an empty last part: "/a/b/" gives "a", "b" and "".
        if (name.empty() || name == ".") {
            continue;
        }
        if (name == "..") {
            fail("not a canonical path", folder, EINVAL);
        }
        Descriptor next(::openat(current.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next && errno == ENOENT) {
            // EEXIST means someone else made the folder since the open above; the second open then
            // takes that one.
            if (::mkdirat(current.get(), name.c_str(), mode) != 0 && errno != EEXIST) {
                fail("cannot create the folder", folder, errno);
            }
            next = Descriptor(::openat(current.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (next && owner) {
                (void)::fchownat(next.get(), "", owner->first, owner->second, AT_EMPTY_PATH);
            }
        }
        if (!next) {
            fail("cannot open the folder", folder, errno);
        }
        // O_PATH with O_NOFOLLOW opens a link as the link itself instead of failing, so this check
        // is what stops the walk at a link or a plain file.
        requireFolder(next.get(), folder);
        current = std::move(next);
    }
    return current;
}

std::optional<std::filesystem::path> deepestExistingFolder(const std::filesystem::path& path)
{
    Descriptor current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current || !path.is_absolute()) {
        return std::nullopt;
    }
    std::filesystem::path reached = "/";
    for (const auto& part : path.relative_path()) {
        const std::string name = part.string();
        if (name.empty() || name == ".") {
            continue;
        }
        if (name == "..") {
            return std::nullopt;
        }
        Descriptor next(::openat(current.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            // The first missing component ends the walk: for "/home/u/a/b" with only "/home/u"
            // present, the answer is "/home/u". Other errors give no answer.
            if (errno == ENOENT) {
                return reached;
            }
            return std::nullopt;
        }
        struct stat info {};
        // A link was opened as itself, so it fails the folder test here just as a plain file does.
        if (::fstat(next.get(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            return std::nullopt;
        }
        current = std::move(next);
        reached /= name;
    }
    return reached;
}

} // namespace Antivirus::QuarantineFileMove
