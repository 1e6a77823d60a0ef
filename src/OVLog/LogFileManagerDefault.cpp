#include "OVLog/LogFileManagerDefault.hpp"

#include "OVLog/LoggingHelpers.hpp"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OVLog {

namespace {
// Birth time where the file system keeps one, else the last modification.
std::chrono::system_clock::time_point creationDateOf(const std::string& path, std::uint64_t& size, bool& ok)
{
    struct statx info {};
    ok = ::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME | STATX_SIZE | STATX_TYPE, &info) == 0 && S_ISREG(info.stx_mode);
    if (!ok) {
        return {};
    }
    size = info.stx_size;
    const auto& stamp = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
}

// "name 3.log" -> ("name.log", 3); "name.log" -> ("name.log", 1).
std::pair<std::string, unsigned long> attemptKey(const std::string& fileName)
{
    const auto dot = fileName.rfind('.');
    const std::string stem = dot == std::string::npos ? fileName : fileName.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : fileName.substr(dot);
    const auto blank = stem.rfind(' ');
    if (blank != std::string::npos && blank + 1 < stem.size() && blank + 10 > stem.size() &&
        stem.find_first_not_of("0123456789", blank + 1) == std::string::npos) {
        return {stem.substr(0, blank) + extension, std::stoul(stem.substr(blank + 1))};
    }
    return {fileName, 1};
}
} // namespace

LogFileManagerDefault::LogFileManagerDefault(std::filesystem::path logsDirectory, std::shared_ptr<Platform::Clock> clock)
    : logsDirectory_(std::move(logsDirectory)), clock_(clock ? std::move(clock) : Platform::Clock::current())
{
}

const std::filesystem::path& LogFileManagerDefault::logsDirectory() const
{
    std::error_code error;
    if (!std::filesystem::is_directory(logsDirectory_, error)) {
        std::filesystem::create_directories(logsDirectory_, error);
    }
    return logsDirectory_;
}

std::size_t LogFileManagerDefault::maximumNumberOfLogFiles() const
{
    std::lock_guard lock(mutex_);
    return maximumNumberOfLogFiles_;
}

void LogFileManagerDefault::setMaximumNumberOfLogFiles(std::size_t count)
{
    std::lock_guard lock(mutex_);
    maximumNumberOfLogFiles_ = count;
}

std::uint64_t LogFileManagerDefault::logFilesDiskQuota() const
{
    std::lock_guard lock(mutex_);
    return logFilesDiskQuota_;
}

void LogFileManagerDefault::setLogFilesDiskQuota(std::uint64_t bytes)
{
    std::lock_guard lock(mutex_);
    logFilesDiskQuota_ = bytes;
}

std::string LogFileManagerDefault::newLogFileName() const
{
    return logsDirectory_.filename().string() + " " + cachedDateFormatter("yyyy-MM-dd--HH-mm-ss-SSS").string(wallClockNow(*clock_)) + ".log";
}

bool LogFileManagerDefault::isLogFile(const std::string& fileName) const
{
    return fileName.size() > 4 && fileName.ends_with(".log");
}

std::vector<LogFileInfo> LogFileManagerDefault::unsortedLogFileInfos() const
{
    std::vector<LogFileInfo> infos;
    std::error_code error;
    std::filesystem::directory_iterator it(logsDirectory(), error);
    if (error) {
        return infos;
    }
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if (!isLogFile(name)) {
            continue;
        }
        LogFileInfo info;
        info.filePath = entry.path().string();
        info.fileName = name;
        bool ok = false;
        info.creationDate = creationDateOf(info.filePath, info.fileSize, ok);
        if (ok) {
            infos.push_back(std::move(info));
        }
    }
    return infos;
}

std::vector<std::string> LogFileManagerDefault::unsortedLogFilePaths() const
{
    std::vector<std::string> paths;
    for (auto& info : unsortedLogFileInfos()) {
        paths.push_back(std::move(info.filePath));
    }
    return paths;
}

std::vector<std::string> LogFileManagerDefault::unsortedLogFileNames() const
{
    std::vector<std::string> names;
    for (auto& info : unsortedLogFileInfos()) {
        names.push_back(std::move(info.fileName));
    }
    return names;
}

std::vector<LogFileInfo> LogFileManagerDefault::sortedLogFileInfos() const
{
    auto infos = unsortedLogFileInfos();
    // File systems stamp creation on a coarse clock, so files made in one tick tie; among those a
    // higher attempt number (" 2", " 3" before the extension) is the newer file.
    std::vector<std::pair<std::string, unsigned long>> keys;
    keys.reserve(infos.size());
    std::vector<std::size_t> order(infos.size());
    for (std::size_t i = 0; i < infos.size(); ++i) {
        keys.push_back(attemptKey(infos[i].fileName));
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (infos[a].creationDate != infos[b].creationDate) {
            return infos[a].creationDate > infos[b].creationDate;
        }
        if (keys[a].first != keys[b].first) {
            return keys[a].first > keys[b].first;
        }
        return keys[a].second > keys[b].second;
    });
    std::vector<LogFileInfo> sorted;
    sorted.reserve(infos.size());
    for (auto i : order) {
        sorted.push_back(std::move(infos[i]));
    }
    return sorted;
}

std::vector<std::string> LogFileManagerDefault::sortedLogFilePaths() const
{
    std::vector<std::string> paths;
    for (auto& info : sortedLogFileInfos()) {
        paths.push_back(std::move(info.filePath));
    }
    return paths;
}

std::vector<std::string> LogFileManagerDefault::sortedLogFileNames() const
{
    std::vector<std::string> names;
    for (auto& info : sortedLogFileInfos()) {
        names.push_back(std::move(info.fileName));
    }
    return names;
}

std::optional<std::string> LogFileManagerDefault::createNewLogFile()
{
    const auto& folder = logsDirectory();
    const std::string name = newLogFileName();
    const auto dot = name.rfind('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        const std::string candidate = attempt == 1 ? name : base + " " + std::to_string(attempt) + extension;
        const std::string path = (folder / candidate).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            deleteOldLogFiles(path);
            return path;
        }
        if (errno != EEXIST) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void LogFileManagerDefault::deleteOldLogFiles(const std::string& keepPath)
{
    const std::size_t maximum = maximumNumberOfLogFiles();
    const std::uint64_t quota = logFilesDiskQuota();
    if (maximum == 0 && quota == 0) {
        return;
    }
    auto infos = sortedLogFileInfos();
    std::size_t kept = 0;
    std::uint64_t total = 0;
    // The file being written counts first and is never deleted.
    for (const auto& info : infos) {
        if (info.filePath == keepPath) {
            kept = 1;
            total = info.fileSize;
        }
    }
    bool deleting = false;
    for (const auto& info : infos) {
        if (info.filePath == keepPath) {
            continue;
        }
        if (!deleting && ((maximum != 0 && kept >= maximum) || (quota != 0 && total + info.fileSize > quota))) {
            // From here on everything is older than a file that had to go.
            deleting = true;
        }
        if (deleting) {
            std::error_code error;
            std::filesystem::remove(info.filePath, error);
        } else {
            ++kept;
            total += info.fileSize;
        }
    }
}

} // namespace OVLog
