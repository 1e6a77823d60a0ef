#pragma once
// File-level pieces of a user-defaults suite: the document format, descriptors, identities,
// folder creation, the suite lock and durable writes. Internal to UserDefaults.

#include "Platform/FileSystem/NoFollowFolder.hpp"
#include "Platform/UserDefaults/PropertyListValue.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

namespace Platform::UserDefaultsDetail {

// The one owned-descriptor type of the platform layer.
using UniqueFd = Platform::FileDescriptor;

// What tells one version of the suite file from another. Files are replaced, never rewritten,
// so the inode alone would do, if inodes were never reused; the suite keeps the file it read
// open, which keeps its inode from being reused. Size and times catch edits in place.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long mtimeNs = 0;
    long long ctimeNs = 0;

    static FileIdentity of(const struct stat& st) noexcept;
    bool sameFile(const FileIdentity& other) const noexcept { return device == other.device && inode == other.inode; }
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// {"version":1,"values":{key: tagged value}}.
std::string encodeSuiteDocument(const PropertyListDictionary& values);
// PropertyListDecodingError for anything else, the JSON syntax included.
PropertyListDictionary decodeSuiteDocument(const std::string& text);

// Files above this size are not read (they count as unreadable).
inline constexpr off_t maxSuiteFileSize = 64 * 1024 * 1024;

// How a suite's folder and files are made. A private suite is its user's alone (0700 folders,
// 0600 files); a shared suite lives in an application-group container that root services and
// the setgid user programs share: setgid folders 2770, whose group new files and folders
// inherit, and files 0660. Modes are set exactly, whatever the umask.
struct SuiteAccess {
    bool shared = false;
    mode_t folderMode = 0700;
    mode_t fileMode = 0600;

    static SuiteAccess forSuite(bool shared) noexcept;
};

// The error a process gets for a suite it may not use (it is neither root nor of the
// suite's group): reads and writes throw it; the file is never touched.
bool isPermissionError(int error) noexcept;

// Opens the suite's folder for use with the *at calls below, creating missing folders when
// `create` (with the access's folder mode). A shared suite's folder is reached without
// following a link anywhere on its path. Returns an empty descriptor, errno set, when it is
// missing and not to be created; std::system_error on any other failure.
UniqueFd openFolder(const std::filesystem::path& folder, const SuiteAccess& access, bool create);

// How long a writer waits for the suite lock. Any process that may write the suite can hold it,
// a stopped one for ever, so a root service must not wait longer than this for one.
inline constexpr std::chrono::milliseconds suiteLockWait{5000};

// Opens (creating it with the access's file mode) and exclusively flocks the lock file `name`
// in the folder, never through a link. An existing lock file is used as it is, never replaced,
// so it keeps its owner. The lock goes with the descriptor. Waits at most `wait` for another
// holder, then throws std::system_error(ETIMEDOUT); std::system_error on any other failure;
// `shown` names the file in messages.
UniqueFd lockExclusively(int folder, const std::string& name, const SuiteAccess& access,
                         const std::filesystem::path& shown, std::chrono::milliseconds wait = suiteLockWait);

// Creates `name` in the folder (the access's file mode, O_EXCL, never through a link), writes
// `text` and fsyncs it. Returns the open descriptor; on failure removes the file and throws
// std::system_error.
UniqueFd writeNewFile(int folder, const std::string& name, const std::string& text, const SuiteAccess& access,
                      const std::filesystem::path& shown);

// A shared suite's spare: a second file of the suite's owner beside it. A writer that cannot make
// files of that owner (a setgid program run by a user) writes the spare in place and exchanges it
// with the suite, so the suite stays the owner's and a reader still sees one whole version.
std::string spareName(const std::string& suiteName);

// Writes `text` into the spare `name` in the folder and fsyncs it, when the spare is a regular
// file of `owner` with one link (never through a link). Returns the open descriptor, or an empty
// one when there is no such spare; std::system_error when it cannot be written (only the spare,
// which nobody reads, is then left half-written).
UniqueFd rewriteSpare(int folder, const std::string& name, uid_t owner, const std::string& text,
                      const std::filesystem::path& shown);

// After a writer replaced the suite by a file of its own: makes sure a spare of the same owner
// is there for writers that cannot. Best effort, under the suite lock.
void keepSpare(int folder, const std::string& name, const SuiteAccess& access) noexcept;

// Best effort: a folder that cannot be synced does not undo a rename already visible.
void syncFolder(int folder) noexcept;

// Renames `name` to "<name>.corrupt-<UTC time>" (with "-<n>" when that is taken) in the same
// folder, never replacing anything. Returns the new name; std::system_error when it cannot be
// moved.
std::string moveAside(int folder, const std::string& name, const std::filesystem::path& shown);

} // namespace Platform::UserDefaultsDetail
