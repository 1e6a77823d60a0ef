#pragma once
// The log folder of one file logger: which files in it are log files, how a new one is named
// and created, the newest-first listing, and retention (at most maximumNumberOfLogFiles files
// and logFilesDiskQuota bytes in all, the oldest deleted first, the current file never).
// Subclasses name their files (newLogFileName) and recognise them (isLogFile).
//
// Log folders may lie inside folders other users can write, and the writer may be root: the
// folder is a trusted part plus components that are never followed through a link
// (Platform::NoFollowFolder), files are created O_EXCL|O_NOFOLLOW, and listing, creation and
// deletion all go through the folder's descriptor, never by path.

#include "Platform/Dispatch/Clock.hpp"
#include "Platform/FileSystem/NoFollowFolder.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace OVLog {

struct LogFileInfo {
    std::string filePath;
    std::string fileName;
    std::chrono::system_clock::time_point creationDate;
    std::uint64_t fileSize = 0;
};

// Where a manager's files live.
struct LogFolder {
    // The folder as the manager reports it (a path text, possibly with a doubled separator).
    std::string path;
    // Opened following links and created with its parents when missing.
    std::filesystem::path trusted;
    // Below `trusted`: never followed through a link.
    std::vector<std::string> below;

    friend bool operator==(const LogFolder&, const LogFolder&) = default;

    // `folder` with its last component below its parent (Platform::NoFollowFolder::under).
    static LogFolder at(const std::filesystem::path& folder);
    // `folder` with everything below `trustedRoot` never followed.
    static LogFolder under(const std::filesystem::path& trustedRoot, const std::filesystem::path& folder);
};

class LogFileManagerDefault {
public:
    static constexpr std::size_t defaultMaximumNumberOfLogFiles = 5;
    static constexpr std::uint64_t defaultLogFilesDiskQuota = 20 * 1024 * 1024;

    explicit LogFileManagerDefault(std::filesystem::path logsDirectory,
                                   std::shared_ptr<Platform::Clock> clock = Platform::Clock::current());
    explicit LogFileManagerDefault(LogFolder folder, std::shared_ptr<Platform::Clock> clock = Platform::Clock::current());
    virtual ~LogFileManagerDefault() = default;
    LogFileManagerDefault(const LogFileManagerDefault&) = delete;
    LogFileManagerDefault& operator=(const LogFileManagerDefault&) = delete;

    // The folder; created with its parents when missing (a failure leaves it missing).
    const std::filesystem::path& logsDirectory() const;
    const LogFolder& folder() const noexcept { return folder_; }

    // 0: no limit.
    std::size_t maximumNumberOfLogFiles() const;
    void setMaximumNumberOfLogFiles(std::size_t count);
    std::uint64_t logFilesDiskQuota() const;
    void setLogFilesDiskQuota(std::uint64_t bytes);

    // Name of the next file: "<folder name> <yyyy-MM-dd--HH-mm-ss-SSS>.log" unless overridden.
    virtual std::string newLogFileName() const;
    // Whether a file name in the folder is one of ours: ends with ".log" unless overridden.
    virtual bool isLogFile(const std::string& fileName) const;

    std::vector<std::string> unsortedLogFilePaths() const;
    std::vector<std::string> unsortedLogFileNames() const;
    std::vector<LogFileInfo> unsortedLogFileInfos() const;
    // Newest first (by creation time, then by name and attempt number).
    std::vector<std::string> sortedLogFilePaths() const;
    std::vector<std::string> sortedLogFileNames() const;
    std::vector<LogFileInfo> sortedLogFileInfos() const;

    // Creates a new empty file named newLogFileName(); when that name is taken, " 2", " 3", ...
    // go before the extension. Applies retention, sparing the new file. Nothing on failure.
    std::optional<std::string> createNewLogFile();

    // Deletes the oldest files beyond the count and the quota, never `keepPath`.
    void deleteOldLogFiles(const std::string& keepPath = {});

    // The same through an opened folder, for the writer.
    Platform::NoFollowFolder::Opened openFolder(bool create) const;
    std::vector<LogFileInfo> sortedLogFileInfos(int folder) const;
    struct NewLogFile {
        Platform::FileDescriptor descriptor;
        std::string fileName;
    };
    // Open for appending; no descriptor on failure.
    NewLogFile createNewLogFile(int folder);
    void deleteOldLogFiles(int folder, const std::string& keepName) const;

    // The path text of a file of the folder.
    std::string filePath(const std::string& fileName) const;

    const std::shared_ptr<Platform::Clock>& clock() const noexcept { return clock_; }

protected:
    // The time a file was started when its name says it; none: the file's birth (else
    // modification) time is used.
    virtual std::optional<std::chrono::system_clock::time_point> creationDateInName(const std::string& fileName) const;

private:
    std::vector<LogFileInfo> unsortedLogFileInfos(int folder) const;

    LogFolder folder_;
    std::filesystem::path directory_;
    std::shared_ptr<Platform::Clock> clock_;
    mutable std::mutex mutex_;
    std::size_t maximumNumberOfLogFiles_ = defaultMaximumNumberOfLogFiles;
    std::uint64_t logFilesDiskQuota_ = defaultLogFilesDiskQuota;
};

} // namespace OVLog
