/*
 * Opens a folder one component at a time from a trusted starting point, refusing links on the way,
 * then creates, lists and removes files relative to the folder's descriptor. under() decides where
 * the trusted part ends, open() walks the rest, and the descriptor it yields is what the file
 * functions take. Because names are looked up from that descriptor and not from a full path,
 * swapping a parent folder later cannot redirect them. A file that cannot be opened comes back as
 * an empty FileDescriptor with the reason in errno, so read errno before making another call.
 */
#include "Platform/FileSystem/NoFollowFolder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Platform {

namespace fs = std::filesystem;

namespace {

constexpr int appendFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

// A "/" would let openat() walk into another folder, and an embedded NUL would cut the name short
// at c_str(): "a\0b" would open "a".
bool isPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Below a setgid folder (an application-group container shared by root services and the setgid
// user programs) a new folder is shared the same way; elsewhere it is the writer's own.
mode_t sharedFolderMode(int parent)
{
    struct stat status {};
    // The setgid bit is part of the mode so that the next level down is recognised as shared too.
    // When fstat() fails the narrower 0755 is used.
    return ::fstat(parent, &status) == 0 && (status.st_mode & S_ISGID) != 0 ? 02770 : 0755;
}

std::chrono::system_clock::time_point timeOf(const struct statx_timestamp& stamp)
{
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
}

} // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    // Without this check a self-assignment would close the descriptor and leave the object empty.
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void FileDescriptor::reset() noexcept
{
    // 0 is a valid descriptor, so only negative values count as empty. Setting -1 afterwards makes
    // a second reset() harmless; otherwise it could close an unrelated file that had been given
    // the same number.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

NoFollowFolder NoFollowFolder::under(const fs::path& trustedRoot, const fs::path& folder)
{
    const auto root = trustedRoot.lexically_normal();
    const auto normal = folder.lexically_normal();
    const auto relative = normal.lexically_relative(root);
    NoFollowFolder result;
    // With root /var/log, the folder /var/log/X/daily gives trusted = /var/log and below = {X,
    // daily}. A relative path of "." (the root itself) or one starting with ".." (outside it) goes
    // to the fallback, as does an empty one, which results when one path is absolute and the other
    // is not.
    if (!root.empty() && !relative.empty() && *relative.begin() != ".." && relative != ".") {
        result.trusted = root;
        for (const auto& part : relative) {
            if (!part.empty() && part != ".") {
                result.below.push_back(part.string());
            }
        }
        return result;
    }
    auto trimmed = normal;
    // Normalising keeps a trailing slash, so "/srv/logs/" has no file name until it is trimmed to
    // "/srv/logs"; the result is then trusted = /srv and below = {logs}.
    if (!trimmed.has_filename() && trimmed.has_parent_path() && trimmed != trimmed.root_path()) {
        trimmed = trimmed.parent_path();
    }
    // "/" or a path ending in ".." has no last name to split off, so all of it is trusted and
    // nothing is left to walk.
    if (!trimmed.has_filename() || trimmed.filename() == "..") {
        result.trusted = normal;
        return result;
    }
    result.trusted = trimmed.parent_path();
    result.below.push_back(trimmed.filename().string());
    return result;
}

NoFollowFolder::Opened NoFollowFolder::open(bool create) const
{
    Opened opened;
    if (create) {
        std::error_code ignored;
        // The error can be ignored because the open() that follows fails if the folder is still
        // not there.
        fs::create_directories(trusted, ignored);
    }
    // A bare relative folder such as "logs" has an empty trusted parent, which stands for the
    // working directory.
    FileDescriptor current(::open(trusted.empty() ? "." : trusted.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current) {
        return opened;
    }
    for (const auto& component : below) {
        if (!isPlainName(component)) {
            opened.refusal = "the folder name \"" + component + "\" is not a plain name";
            return opened;
        }
        constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        // Each step starts from the descriptor of the folder just opened, so O_NOFOLLOW covers
        // every component and not only the last one of a long path.
        FileDescriptor next(::openat(current.get(), component.c_str(), flags));
        if (!next && errno == ENOENT && create) {
            const mode_t mode = sharedFolderMode(current.get());
            const bool made = ::mkdirat(current.get(), component.c_str(), mode) == 0;
            // EEXIST means another process made the name in between. It is opened with the same
            // flags, so a link put there is still refused, and its mode is left alone because this
            // call did not make it.
            if (made || errno == EEXIST) {
                next = FileDescriptor(::openat(current.get(), component.c_str(), flags));
            }
            // Exactly this mode, whatever the umask took away.
            if (next && made) {
                ::fchmod(next.get(), mode);
            }
        }
        if (!next) {
            struct stat status {};
            // The name is examined without following it to tell a refusal from an absence: when
            // nothing is there, `refusal` stays empty and the caller sees only an empty
            // descriptor.
            if (::fstatat(current.get(), component.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
                opened.refusal = "\"" + component + "\" is " + (S_ISLNK(status.st_mode) ? "a symbolic link" : "not a folder");
            }
            return opened;
        }
        current = std::move(next);
    }
    opened.descriptor = std::move(current);
    return opened;
}

std::vector<FolderEntry> regularFiles(int folder, const std::function<bool(const std::string&)>& accept)
{
    std::vector<FolderEntry> entries;
    // closedir() closes the descriptor given to fdopendir(), so the listing gets one of its own.
    // Opening "." again also gives it a separate read position, which dup() would not.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        return entries;
    }
    DIR* directory = ::fdopendir(listing);
    if (directory == nullptr) {
        ::close(listing);
        return entries;
    }
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name(entry->d_name);
        // The plain-name test comes first, so `accept` is never asked about "." and "..".
        if (!isPlainName(name) || !accept(name)) {
            continue;
        }
        struct statx info {};
        if (::statx(folder, entry->d_name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE | STATX_BTIME | STATX_MTIME, &info) != 0 ||
            !S_ISREG(info.stx_mode)) {
            continue;
        }
        // stx_mask tells which fields the file system really filled in; a birth time may be
        // requested and still not be delivered.
        entries.push_back(
            FolderEntry{name, info.stx_size, timeOf((info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime)});
    }
    ::closedir(directory);
    return entries;
}

FileDescriptor createForAppend(int folder, const std::string& name)
{
    if (!isPlainName(name)) {
        errno = EINVAL;
        return {};
    }
    FileDescriptor fd(::openat(folder, name.c_str(), appendFlags | O_CREAT | O_EXCL, noFollowFileMode));
    if (!fd) {
        return fd;
    }
    // Exactly this mode, whatever the umask took away.
    if (::fchmod(fd.get(), noFollowFileMode) != 0) {
        // unlinkat() may overwrite errno, and the caller needs the reason fchmod() failed.
        // Removing the file leaves the name free for another try.
        const int error = errno;
        ::unlinkat(folder, name.c_str(), 0);
        errno = error;
        return {};
    }
    // In a folder of the writer's own the file is readable by the folder's group (root:orvanta
    // log folders), as a setgid folder would have it; a folder of someone else's gives nothing.
    struct stat folderStatus {};
    struct stat fileStatus {};
    // Below a setgid folder the new file already has the folder's group, so the last test skips
    // the change. An owner of -1 leaves the owner as it is.
    if (::fstat(folder, &folderStatus) == 0 && folderStatus.st_uid == ::geteuid() && ::fstat(fd.get(), &fileStatus) == 0 &&
        fileStatus.st_gid != folderStatus.st_gid) {
        // Best effort: a caller outside that group cannot hand the file to it.
        static_cast<void>(::fchown(fd.get(), static_cast<uid_t>(-1), folderStatus.st_gid));
    }
    return fd;
}

FileDescriptor openForAppend(int folder, const std::string& name, bool create)
{
    if (create) {
        // Creating comes first, and only EEXIST leads on to opening what is there. If that file
        // vanishes in between, the open below fails with ENOENT and nothing is retried.
        if (auto created = createForAppend(folder, name); created || errno != EEXIST) {
            return created;
        }
    }
    if (!isPlainName(name)) {
        errno = EINVAL;
        return {};
    }
    // Non-blocking so a planted FIFO cannot stall the writer; refused below in any case.
    FileDescriptor fd(::openat(folder, name.c_str(), appendFlags | O_NONBLOCK));
    if (!fd) {
        return fd;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        return {};
    }
    int refused = 0;
    // The checks look at the opened descriptor, so the name cannot be exchanged between check and
    // use. A link count of 0, a file deleted just after it was opened, is refused as well.
    if (!S_ISREG(status.st_mode)) {
        refused = EINVAL;
    } else if (status.st_nlink != 1) {
        refused = EMLINK;
    } else if (status.st_uid != ::geteuid()) {
        refused = EPERM;
    }
    if (refused != 0) {
        errno = refused;
        return {};
    }
    // The caller gets an ordinary blocking descriptor, as it would from createForAppend().
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return {};
    }
    return fd;
}

bool isLinked(int fd)
{
    struct stat status {};
    // The count drops to 0 once the last name is removed while the file is open. A renamed file
    // still counts as linked; a failing fstat() counts as not linked.
    return ::fstat(fd, &status) == 0 && status.st_nlink > 0;
}

bool removeFile(int folder, const std::string& name)
{
    // Without AT_REMOVEDIR unlinkat() refuses folders, so only non-folder entries can be removed
    // here.
    return isPlainName(name) && ::unlinkat(folder, name.c_str(), 0) == 0;
}

bool writeAll(int fd, std::string_view text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const auto written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // write() may take only part of the text: if it takes 60 of 100 bytes, the next round
        // starts at offset 60 with 40 left.
        done += static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace Platform
