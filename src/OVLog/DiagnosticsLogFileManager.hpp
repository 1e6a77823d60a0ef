#pragma once
// The files of one diagnostic channel: their folder, names, recognition and retention.
//
// A channel folder is a trusted folder (created with its parents and opened as it is) and the
// components below it, each opened with O_NOFOLLOW and created when missing, so a link planted
// inside a writable folder cannot send a root process's log files elsewhere. Every file
// operation then goes through the folder's descriptor.
//
// File names are "<yyyy-MM-dd-HHmmss><postfix>", with " <n>" before ".log" when a name is
// taken already. Only names of exactly that form count as the channel's files, so listing and
// retention never touch other files that share the folder.
//
// (The type keeps the spelling "Diangostics" of its published interface.)

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace OVLog {

// An owned file descriptor; -1 when empty.
class DiagFileDescriptor {
public:
    DiagFileDescriptor() = default;
    explicit DiagFileDescriptor(int fd) noexcept : fd_(fd) {}
    DiagFileDescriptor(DiagFileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    DiagFileDescriptor& operator=(DiagFileDescriptor&& other) noexcept;
    DiagFileDescriptor(const DiagFileDescriptor&) = delete;
    DiagFileDescriptor& operator=(const DiagFileDescriptor&) = delete;
    ~DiagFileDescriptor();

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    void reset() noexcept;

private:
    int fd_ = -1;
};

// Where a channel's files live.
struct DiagChannelFolder {
    // The folder as the channel reports it (a path text, possibly with a doubled separator).
    std::string path;
    // Opened following links and created with its parents when missing.
    std::filesystem::path trusted;
    // Below `trusted`: never followed through a link.
    std::vector<std::string> below;

    friend bool operator==(const DiagChannelFolder&, const DiagChannelFolder&) = default;
};

class DiangosticsLogFileManager {
public:
    static constexpr std::string_view dateFormat = "yyyy-MM-dd-HHmmss";
    static constexpr std::string_view fileExtension = ".log";

    struct LogFileInfo {
        std::string fileName;
        std::string filePath;
        // From the name: the local time it was started at, to the second.
        std::chrono::system_clock::time_point creationDate;
    };

    // Outcome of opening the folder.
    struct OpenedFolder {
        DiagFileDescriptor descriptor;
        // Set when a component is a link or not a folder: the folder is refused, not just missing.
        std::string refusal;
    };

    DiangosticsLogFileManager(DiagChannelFolder folder, std::string postfix);

    const std::string& logsDirectory() const noexcept { return folder_.path; }
    const DiagChannelFolder& folder() const noexcept { return folder_; }
    const std::string& postfix() const noexcept { return postfix_; }

    // The files kept on disk, the one being written included; 0 keeps every file.
    std::size_t maximumNumberOfLogFiles() const noexcept { return maximumNumberOfLogFiles_.load(); }
    void setMaximumNumberOfLogFiles(std::size_t count) noexcept { maximumNumberOfLogFiles_.store(count); }

    // The time in the file-name pattern (local time) followed by the postfix.
    std::string newLogFileName(std::chrono::system_clock::time_point now) const;
    // "<date><postfix>" or "<date><postfix without .log> <n>.log", nothing else.
    bool isLogFile(std::string_view fileName) const;

    // The channel's regular files, newest first (by the time in the name, then attempt number).
    std::vector<LogFileInfo> sortedLogFileInfos() const;
    std::vector<std::string> sortedLogFilePaths() const;
    std::vector<std::string> sortedLogFileNames() const;

    // Opens the folder, creating what is missing when `create` is set.
    OpenedFolder openFolder(bool create) const;
    // The channel's files in an opened folder, newest first.
    std::vector<LogFileInfo> sortedLogFileInfos(int folderDescriptor) const;
    // Deletes the oldest files beyond maximumNumberOfLogFiles(); never `keep`.
    void deleteOldLogFiles(int folderDescriptor, std::string_view keep) const;

private:
    struct NameParts {
        std::string_view date;
        unsigned attempt = 1;
    };
    std::optional<NameParts> parse(std::string_view fileName) const;

    DiagChannelFolder folder_;
    std::string postfix_;
    std::string stem_; // postfix without ".log"
    std::atomic<std::size_t> maximumNumberOfLogFiles_{5};
};

} // namespace OVLog
