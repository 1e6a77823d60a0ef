#include "OVLog/DiagFileLogger.hpp"

#include "OVLog/LoggingHelpers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace OVLog {

namespace {

constexpr int appendFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC;

bool writeAll(int fd, const std::string& text)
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
        done += static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

DiagFileLogger::DiagFileLogger(std::shared_ptr<DiangosticsLogFileManager> logFileManager,
                               std::shared_ptr<const DiagLogFormatterProtocol> logFormatter,
                               std::shared_ptr<Platform::Clock> clock)
    : manager_(std::move(logFileManager)), formatter_(std::move(logFormatter)), clock_(std::move(clock))
{
}

std::chrono::seconds DiagFileLogger::rollingFrequency() const
{
    std::lock_guard lock(mutex_);
    return rollingFrequency_;
}

void DiagFileLogger::setRollingFrequency(std::chrono::seconds frequency)
{
    std::lock_guard lock(mutex_);
    rollingFrequency_ = frequency;
}

std::uint64_t DiagFileLogger::maximumFileSize() const
{
    std::lock_guard lock(mutex_);
    return maximumFileSize_;
}

void DiagFileLogger::setMaximumFileSize(std::uint64_t bytes)
{
    std::lock_guard lock(mutex_);
    maximumFileSize_ = bytes;
}

void DiagFileLogger::logMessage(const DiagnosticsLogMessage& message)
{
    auto line = formatter_->formatLogMessage(message);
    line += '\n';
    std::lock_guard lock(mutex_);
    if (!ensureFile(wallClockNow(*clock_))) {
        return;
    }
    if (!writeAll(file_.get(), line)) {
        // Dropped; the next line starts over with a fresh file.
        closeFile();
        return;
    }
    fileSize_ += line.size();
}

void DiagFileLogger::flush()
{
    std::lock_guard lock(mutex_);
}

std::optional<std::string> DiagFileLogger::currentLogFilePath() const
{
    std::lock_guard lock(mutex_);
    if (!file_) {
        return std::nullopt;
    }
    return manager_->logsDirectory() + "/" + fileName_;
}

bool DiagFileLogger::ensureFile(std::chrono::system_clock::time_point now)
{
    if (file_) {
        struct stat status {};
        const bool deleted = ::fstat(file_.get(), &status) != 0 || status.st_nlink == 0;
        const bool full = maximumFileSize_ > 0 && fileSize_ >= maximumFileSize_;
        const bool old = rollingFrequency_.count() > 0 && now - fileCreated_ >= rollingFrequency_;
        if (!deleted && !full && !old) {
            return true;
        }
        closeFile();
    }
    auto folder = manager_->openFolder(true);
    if (!folder.descriptor) {
        if (!folder.refusal.empty() && !refusalReported_) {
            refusalReported_ = true;
            std::fprintf(stderr, "OVLog: not writing diagnostic logs to %s: %s\n", manager_->logsDirectory().c_str(),
                         folder.refusal.c_str());
        }
        return false;
    }
    return continueNewest(folder.descriptor.get(), now) || createFile(folder.descriptor.get(), now);
}

bool DiagFileLogger::continueNewest(int folder, std::chrono::system_clock::time_point now)
{
    const auto infos = manager_->sortedLogFileInfos(folder);
    if (infos.empty()) {
        return false;
    }
    const auto& newest = infos.front();
    if (rollingFrequency_.count() > 0 && now - newest.creationDate >= rollingFrequency_) {
        return false;
    }
    DiagFileDescriptor fd(::openat(folder, newest.fileName.c_str(), appendFlags));
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (maximumFileSize_ > 0 && size >= maximumFileSize_) {
        return false;
    }
    file_ = std::move(fd);
    fileName_ = newest.fileName;
    fileCreated_ = newest.creationDate;
    fileSize_ = size;
    return true;
}

bool DiagFileLogger::createFile(int folder, std::chrono::system_clock::time_point now)
{
    const auto name = manager_->newLogFileName(now);
    const auto extension = DiangosticsLogFileManager::fileExtension.size();
    // A name taken already (two files in one second) gets " 2", " 3", ... before ".log".
    for (unsigned attempt = 1; attempt < 1000; ++attempt) {
        std::string candidate = name;
        if (attempt > 1 && name.size() >= extension) {
            const auto stem = name.size() - extension;
            candidate = name.substr(0, stem);
            candidate += ' ';
            candidate += std::to_string(attempt);
            candidate += name.substr(stem);
        }
        DiagFileDescriptor fd(::openat(folder, candidate.c_str(), appendFlags | O_CREAT | O_EXCL, 0644));
        if (fd) {
            file_ = std::move(fd);
            fileName_ = candidate;
            fileCreated_ = now;
            fileSize_ = 0;
            manager_->deleteOldLogFiles(folder, fileName_);
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

void DiagFileLogger::closeFile()
{
    file_.reset();
    fileName_.clear();
    fileSize_ = 0;
}

} // namespace OVLog
