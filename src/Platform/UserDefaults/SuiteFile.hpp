#pragma once
// File-level pieces of a user-defaults suite: the document format, descriptors, identities,
// folder creation, the suite lock and durable writes. Internal to UserDefaults.

#include "Platform/UserDefaults/PropertyListValue.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>

namespace Platform::UserDefaultsDetail {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    void reset() noexcept;

private:
    int fd_ = -1;
};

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

// Creates the missing folders of `folder`, each with mode 0700. std::system_error on failure.
void createFolders(const std::filesystem::path& folder);

// Opens (creating it, mode 0600, and its folders) and exclusively flocks the lock file.
// The lock goes with the descriptor. std::system_error on failure.
UniqueFd lockExclusively(const std::filesystem::path& lockFile);

// Creates `path` (mode 0600, must not exist), writes `text` and fsyncs it. Returns the open
// descriptor; on failure removes the file and throws std::system_error.
UniqueFd writeNewFile(const std::filesystem::path& path, const std::string& text);

// Best effort: a folder that cannot be synced does not undo a rename already visible.
void syncFolder(const std::filesystem::path& folder) noexcept;

// Renames `path` to "<path>.corrupt-<UTC time>" (with "-<n>" when that is taken), never
// replacing anything. Returns the new name; std::system_error when it cannot be moved.
std::filesystem::path moveAside(const std::filesystem::path& path);

} // namespace Platform::UserDefaultsDetail
