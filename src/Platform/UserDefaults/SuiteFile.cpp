/*
 * Turns a user-defaults suite into JSON text and back, and does the file work under it: opening
 * folders, locking, writing and moving files aside. The file steps take a folder descriptor and a
 * bare name, so they keep to the folder that openFolder found even if its path is later renamed;
 * the paths passed as shown serve error messages only. A SuiteAccess value carries the modes for
 * new files and shared folders and picks between two ways of opening the folder. Failed steps
 * mostly throw std::system_error with the errno value, while keepSpare and syncFolder do their
 * best and report nothing.
 */
#include "Platform/UserDefaults/SuiteFile.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <thread>

namespace Platform::UserDefaultsDetail {

namespace {

[[noreturn]] void throwErrno(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

long long nanoseconds(const struct timespec& t) noexcept
{
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

} // namespace

// Device and inode tell a replaced file from the old one, and size and the two times show a write
// in place.
FileIdentity FileIdentity::of(const struct stat& st) noexcept
{
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

std::string encodeSuiteDocument(const PropertyListDictionary& values)
{
    nlohmann::json tagged = nlohmann::json::object();
    for (const auto& [key, value] : values) {
        tagged[key] = value.toTaggedJson();
    }
    nlohmann::json document = {{"version", 1}, {"values", std::move(tagged)}};
    try {
        return document.dump(1, '\t') + "\n";
    } catch (const nlohmann::json::type_error&) {
        // Only invalid UTF-8 makes dump fail; the file must stay readable JSON.
        throw std::invalid_argument("UserDefaults: a key or text value is not valid UTF-8");
    }
}

PropertyListDictionary decodeSuiteDocument(const std::string& text)
{
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& error) {
        // The library's message goes on to quote the text it last read; cutting at this mark drops
        // the quote. Without the mark, find returns npos and the whole message stays.
        throw PropertyListDecodingError("suite file is not JSON: " + std::string(error.what()).substr(0, std::string(error.what()).find("; last read:")));
    }
    if (!document.is_object() || document.size() != 2 || !document.contains("version")
        || !document.contains("values")) {
        throw PropertyListDecodingError("suite file must be an object with exactly \"version\" and \"values\"");
    }
    const auto& version = document["version"];
    if (!version.is_number_integer() || version.get<std::int64_t>() != 1) {
        throw PropertyListDecodingError("suite file has version " + version.dump() + ", expected 1");
    }
    const auto& values = document["values"];
    if (!values.is_object()) {
        throw PropertyListDecodingError("suite file \"values\" must be an object");
    }
    PropertyListDictionary out;
    for (const auto& [key, item] : values.items()) {
        try {
            out.emplace(key, PropertyListValue::fromTaggedJson(item));
        } catch (const PropertyListDecodingError& error) {
            throw PropertyListDecodingError("key \"" + key + "\": " + error.what());
        }
    }
    return out;
}

SuiteAccess SuiteAccess::forSuite(bool shared) noexcept
{
    if (shared) {
        // The leading 2 is the set-group-ID bit: on Linux, files and folders made inside take the
        // folder's group rather than their creator's.
        return SuiteAccess{true, 02770, 0660};
    }
    return SuiteAccess{};
}

bool isPermissionError(int error) noexcept
{
    return error == EACCES || error == EPERM;
}

namespace {

// A private suite's folders: the user's own tree, so links above it are the user's business.
UniqueFd openPrivateFolder(const std::filesystem::path& folder, bool create)
{
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // With create false a missing folder comes back as an empty descriptor with errno ENOENT;
    // other failures throw.
    if (fd || errno != ENOENT || !create) {
        if (!fd && errno != ENOENT) {
            throwErrno(errno, "UserDefaults: cannot open folder " + folder.string());
        }
        return fd;
    }
    // Builds the path part by part: for /a/b it makes /a, then /a/b. The root is skipped, as is
    // the empty part a trailing slash leaves.
    std::filesystem::path current;
    for (const auto& part : folder) {
        current /= part;
        if (part.empty() || current == current.root_path()) {
            continue;
        }
        if (::mkdir(current.c_str(), 0700) == 0) {
            continue;
        }
        const int error = errno;
        struct stat st {};
        // A folder that is already there is fine, including one made by another process a moment
        // ago. stat follows links, so a link to a folder also passes.
        if (error == EEXIST && ::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            continue;
        }
        throwErrno(error == EEXIST ? ENOTDIR : error, "UserDefaults: cannot create folder " + current.string());
    }
    fd = UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        throwErrno(errno, "UserDefaults: cannot open folder " + folder.string());
    }
    return fd;
}

// A shared suite's folders: walked one component at a time, never through a link, so a link
// planted anywhere on the way cannot send a root service elsewhere.
UniqueFd openSharedFolder(const std::filesystem::path& folder, const SuiteAccess& access, bool create)
{
    if (!folder.is_absolute()) {
        throwErrno(EINVAL, "UserDefaults: the folder " + folder.string() + " is not absolute");
    }
    UniqueFd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::filesystem::path walked = "/";
    for (const auto& part : folder.relative_path()) {
        if (part.empty() || part == ".") {
            continue;
        }
        walked /= part;
        constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        // Opened relative to the parent's descriptor, so renaming a parent during the walk cannot
        // redirect it.
        UniqueFd next(::openat(current.get(), part.c_str(), flags));
        if (!next && errno == ENOENT && create) {
            const bool made = ::mkdirat(current.get(), part.c_str(), access.folderMode) == 0;
            // EEXIST means that someone else made the entry first; the open below then judges it
            // like an existing one, and its mode is left alone.
            if (!made && errno != EEXIST) {
                throwErrno(errno, "UserDefaults: cannot create folder " + walked.string());
            }
            next = UniqueFd(::openat(current.get(), part.c_str(), flags));
            // Exactly the shared mode, whatever the umask took away.
            if (next && made) {
                ::fchmod(next.get(), access.folderMode);
            }
        }
        if (!next) {
            const int error = errno;
            if (error == ENOENT) {
                errno = ENOENT;
                return UniqueFd();
            }
            if (error == ELOOP || error == ENOTDIR) {
                throwErrno(error, "UserDefaults: " + walked.string() + " is a link or not a folder");
            }
            throwErrno(error, "UserDefaults: cannot open folder " + walked.string());
        }
        current = std::move(next);
    }
    return current;
}

} // namespace

UniqueFd openFolder(const std::filesystem::path& folder, const SuiteAccess& access, bool create)
{
    // Folds "." and ".." by text alone, without touching the disk: /a/b/../c becomes /a/c.
    const auto normal = folder.lexically_normal();
    return access.shared ? openSharedFolder(normal, access, create) : openPrivateFolder(normal, create);
}

UniqueFd lockExclusively(int folder, const std::string& name, const SuiteAccess& access,
                         const std::filesystem::path& shown, std::chrono::milliseconds wait)
{
    constexpr int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // Exclusive creation tells whether this call made the file, and only then is the mode set; an
    // existing lock file keeps its own. O_NONBLOCK keeps the open from waiting on something like a
    // pipe, which the fstat check then refuses.
    UniqueFd fd(::openat(folder, name.c_str(), flags | O_CREAT | O_EXCL, access.fileMode));
    if (fd) {
        ::fchmod(fd.get(), access.fileMode);
    } else if (errno == EEXIST) {
        fd = UniqueFd(::openat(folder, name.c_str(), flags));
    }
    if (!fd) {
        throwErrno(errno, "UserDefaults: cannot open lock file " + shown.string());
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        throwErrno(EINVAL, "UserDefaults: the lock file " + shown.string() + " is not a regular file");
    }
    // Polled rather than a blocking flock: nothing else bounds a blocking one.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // The pause doubles from 1 ms to a cap of 50. With a wait of 100 ms the sleeps are about 1, 2,
    // 4, 8, 16 and 32, then the 37 that remain, and one last try follows. A wait of zero gives up
    // after the first busy answer.
    auto pause = std::chrono::milliseconds(1);
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            throwErrno(errno, "UserDefaults: cannot lock " + shown.string());
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            throwErrno(ETIMEDOUT, "UserDefaults: " + shown.string() + " is held by another process; gave up after "
                                      + std::to_string(wait.count()) + " ms");
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    // The lock belongs to the open file, so the caller holds it for as long as this descriptor
    // stays open.
    return fd;
}

namespace {

// Writes all of `text` at the descriptor's offset; false with errno set on failure.
bool writeAll(int fd, const std::string& text)
{
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::string spareName(const std::string& suiteName)
{
    return suiteName + ".spare";
}

UniqueFd rewriteSpare(int folder, const std::string& name, uid_t owner, const std::string& text,
                      const std::filesystem::path& shown)
{
    UniqueFd fd(::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    // A link, a non-regular file, another owner or a second hard link makes the spare unfit;
    // writing to a file with a second link would change what the other name shows too. The result
    // is then empty with nothing written, while a failure after this point throws.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != owner || st.st_nlink != 1) {
        return UniqueFd();
    }
    // Cut to zero first, so a shorter text leaves no tail of the old one.
    if (::ftruncate(fd.get(), 0) != 0 || !writeAll(fd.get(), text) || ::fsync(fd.get()) != 0) {
        throwErrno(errno, "UserDefaults: cannot write " + shown.string());
    }
    return fd;
}

void keepSpare(int folder, const std::string& name, const SuiteAccess& access) noexcept
{
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // The same tests as in rewriteSpare, with the effective user as the owner, so a spare that
        // would be turned down there is replaced here.
        if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1) {
            return;
        }
        ::unlinkat(folder, name.c_str(), 0);
    }
    // If the unlink failed, for a folder of this name say, exclusive creation fails too and there
    // is simply no spare.
    UniqueFd fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, access.fileMode));
    if (fd) {
        ::fchmod(fd.get(), access.fileMode);
    }
}

UniqueFd writeNewFile(int folder, const std::string& name, const std::string& text, const SuiteAccess& access,
                      const std::filesystem::path& shown)
{
    UniqueFd fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, access.fileMode));
    if (!fd) {
        throwErrno(errno, "UserDefaults: cannot create " + shown.string());
    }
    const auto failed = [&](const char* step) {
        // Saved first, because unlinkat can replace errno.
        const int error = errno;
        ::unlinkat(folder, name.c_str(), 0);
        throwErrno(error, std::string("UserDefaults: cannot ") + step + " " + shown.string());
    };
    if (::fchmod(fd.get(), access.fileMode) != 0) {
        failed("set the mode of");
    }
    if (!writeAll(fd.get(), text)) {
        failed("write");
    }
    // Puts the content on disk; the new name itself needs syncFolder as well.
    if (::fsync(fd.get()) != 0) {
        failed("fsync");
    }
    return fd;
}

void syncFolder(int folder) noexcept
{
    ::fsync(folder);
}

std::string moveAside(int folder, const std::string& name, const std::filesystem::path& shown)
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const std::string base = name + ".corrupt-" + stamp;
    // The plain name is tried first, then "-1" up to "-999", for files moved aside within the same
    // second. RENAME_NOREPLACE makes a taken name fail with EEXIST instead of replacing what is
    // there.
    for (int n = 0; n < 1000; ++n) {
        const std::string target = n == 0 ? base : base + "-" + std::to_string(n);
        if (::renameat2(folder, name.c_str(), folder, target.c_str(), RENAME_NOREPLACE) == 0) {
            return target;
        }
        int error = errno;
        if (error == EINVAL || error == ENOSYS) {
            // A file system without RENAME_NOREPLACE; we hold the suite lock, so check-then-rename
            // only races writers that ignore it.
            struct stat st {};
            if (::fstatat(folder, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                continue;
            }
            if (::renameat(folder, name.c_str(), folder, target.c_str()) == 0) {
                return target;
            }
            error = errno;
        }
        if (error != EEXIST) {
            throwErrno(error, "UserDefaults: cannot move " + shown.string() + " aside");
        }
    }
    throwErrno(EEXIST, "UserDefaults: cannot move " + shown.string() + " aside");
}

} // namespace Platform::UserDefaultsDetail
