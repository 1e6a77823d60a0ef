#pragma once
// A folder that a privileged process writes into without ever following a link below a
// trusted point: every component below it is opened with O_NOFOLLOW (and made when missing),
// and every file operation then goes through the folder's descriptor. New files are created
// O_EXCL|O_NOFOLLOW; an existing file is written only when it is a regular file with one link
// owned by the caller, so neither a symbolic nor a hard link planted at a predictable name can
// send the writes elsewhere. Log writers and the crash reporter share this.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Platform {

// An owned file descriptor; -1 when empty.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    void reset() noexcept;

private:
    int fd_ = -1;
};

struct NoFollowFolder {
    // Opened following links and created with its parents when missing: only root (or the
    // caller) can change what it names.
    std::filesystem::path trusted;
    // Below `trusted`: plain names, never followed through a link.
    std::vector<std::string> below;

    friend bool operator==(const NoFollowFolder&, const NoFollowFolder&) = default;

    // `folder` split at `trustedRoot` when it lies strictly below it; otherwise only its last
    // component is below its parent.
    static NoFollowFolder under(const std::filesystem::path& trustedRoot, const std::filesystem::path& folder);

    struct Opened {
        FileDescriptor descriptor;
        // Set when a component is a link or not a folder: refused, not just missing.
        std::string refusal;
    };
    // Opens the folder, creating what is missing when `create` is set: new folders are 2770
    // below a setgid folder (they share its group), 0755 elsewhere.
    Opened open(bool create) const;
};

// The mode of every file created here, whatever the umask.
inline constexpr mode_t noFollowFileMode = 0640;

struct FolderEntry {
    std::string name;
    std::uint64_t size = 0;
    // Birth time where the file system keeps one, else the last modification.
    std::chrono::system_clock::time_point created;
};

// The regular files of an opened folder whose names `accept` admits (links and other kinds are
// skipped), in directory order.
std::vector<FolderEntry> regularFiles(int folder, const std::function<bool(const std::string&)>& accept);

// A new file for appending: O_EXCL|O_NOFOLLOW, noFollowFileMode, in the folder's group when
// the folder is the caller's own. Empty with errno set (EEXIST when the name is taken by
// anything, a link included).
FileDescriptor createForAppend(int folder, const std::string& name);

// An existing file for appending, or a new one when `create` is set and the name is free.
// Empty (errno ELOOP, EMLINK, EPERM or EINVAL) when the name is a link, has other links, is
// not the caller's or is not a regular file.
FileDescriptor openForAppend(int folder, const std::string& name, bool create);

// Whether the file behind `fd` still has a name (it was not deleted under the writer).
bool isLinked(int fd);

// One name removed from an opened folder (a link is removed, never followed).
bool removeFile(int folder, const std::string& name);

// Writes all of `text`; false on any error (the file may hold part of it).
bool writeAll(int fd, std::string_view text);

} // namespace Platform
