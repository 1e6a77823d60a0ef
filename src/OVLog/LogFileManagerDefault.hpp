#pragma once
// The log folder of one file logger: which files in it are log files, how a new one is named
// and created, the newest-first listing, and retention (at most maximumNumberOfLogFiles files
// and logFilesDiskQuota bytes in all, the oldest deleted first, the current file never).
// Subclasses name their files (newLogFileName) and recognise them (isLogFile).

#include "Platform/Dispatch/Clock.hpp"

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

class LogFileManagerDefault {
public:
    static constexpr std::size_t defaultMaximumNumberOfLogFiles = 5;
    static constexpr std::uint64_t defaultLogFilesDiskQuota = 20 * 1024 * 1024;

    explicit LogFileManagerDefault(std::filesystem::path logsDirectory,
                                   std::shared_ptr<Platform::Clock> clock = Platform::Clock::current());
    virtual ~LogFileManagerDefault() = default;
    LogFileManagerDefault(const LogFileManagerDefault&) = delete;
    LogFileManagerDefault& operator=(const LogFileManagerDefault&) = delete;

    // The folder; created with its parents when missing (a failure leaves it missing).
    const std::filesystem::path& logsDirectory() const;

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
    // Newest first (by creation time, then by name).
    std::vector<std::string> sortedLogFilePaths() const;
    std::vector<std::string> sortedLogFileNames() const;
    std::vector<LogFileInfo> sortedLogFileInfos() const;

    // Creates a new empty file named newLogFileName(); when that name is taken, " 2", " 3", ...
    // go before the extension. Applies retention, sparing the new file. Nothing on failure.
    std::optional<std::string> createNewLogFile();

    // Deletes the oldest files beyond the count and the quota, never `keepPath`.
    void deleteOldLogFiles(const std::string& keepPath = {});

    const std::shared_ptr<Platform::Clock>& clock() const noexcept { return clock_; }

private:
    std::filesystem::path logsDirectory_;
    std::shared_ptr<Platform::Clock> clock_;
    mutable std::mutex mutex_;
    std::size_t maximumNumberOfLogFiles_ = defaultMaximumNumberOfLogFiles;
    std::uint64_t logFilesDiskQuota_ = defaultLogFilesDiskQuota;
};

} // namespace OVLog
