#include "OVLog/RollingFileSink.hpp"

#include "OVLog/LoggingHelpers.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OVLog {

namespace {
// Gathered lines are written once this much has piled up, even within one batch.
constexpr std::size_t bufferLimit = 64 * 1024;
} // namespace

RollingFileSink::RollingFileSink(std::shared_ptr<LogFileManagerDefault> manager) : manager_(std::move(manager))
{
    buffer_.reserve(bufferLimit + 1024);
}

RollingFileSink::~RollingFileSink()
{
    std::lock_guard lock(mutex_);
    closeFile();
}

void RollingFileSink::setMaximumFileSize(std::uint64_t bytes)
{
    std::lock_guard lock(mutex_);
    maximumFileSize_ = bytes;
}

std::uint64_t RollingFileSink::maximumFileSize()
{
    std::lock_guard lock(mutex_);
    return maximumFileSize_;
}

void RollingFileSink::setRollingFrequency(Platform::Clock::Duration frequency)
{
    std::lock_guard lock(mutex_);
    rollingFrequency_ = frequency;
}

Platform::Clock::Duration RollingFileSink::rollingFrequency()
{
    std::lock_guard lock(mutex_);
    return rollingFrequency_;
}

std::optional<std::string> RollingFileSink::currentLogFilePath()
{
    std::lock_guard lock(mutex_);
    if (!ensureFile()) {
        return std::nullopt;
    }
    return path_;
}

void RollingFileSink::rollLogFile()
{
    std::lock_guard lock(mutex_);
    closeFile();
}

bool RollingFileSink::shouldRoll() const
{
    if (maximumFileSize_ != 0 && size_ >= maximumFileSize_) {
        return true;
    }
    return rollingFrequency_ > Platform::Clock::Duration::zero() && manager_->clock()->now() - openedAt_ >= rollingFrequency_;
}

bool RollingFileSink::ensureFile()
{
    if (fd_ >= 0 && shouldRoll()) {
        closeFile();
    }
    if (fd_ >= 0) {
        return true;
    }
    // A folder that cannot be made or written is tried again once a second, not for every line.
    const auto now = manager_->clock()->now();
    if (failedBefore_ && now < retryAt_) {
        return false;
    }
    if (openExistingOrNew()) {
        failedBefore_ = false;
        return true;
    }
    failedBefore_ = true;
    retryAt_ = now + std::chrono::seconds(1);
    return false;
}

bool RollingFileSink::openExistingOrNew()
{
    const auto& clock = *manager_->clock();
    // At start the newest file is continued while it is within both limits; after that every
    // roll starts a new file.
    const bool mayContinue = !openedBefore_;
    openedBefore_ = true;
    const auto infos = mayContinue ? manager_->sortedLogFileInfos() : std::vector<LogFileInfo>{};
    if (!infos.empty()) {
        const auto& newest = infos.front();
        auto age = std::chrono::duration_cast<Platform::Clock::Duration>(wallClockNow(clock) - newest.creationDate);
        if (age < Platform::Clock::Duration::zero()) {
            age = Platform::Clock::Duration::zero();
        }
        const bool sizeOk = maximumFileSize_ == 0 || newest.fileSize < maximumFileSize_;
        const bool ageOk = rollingFrequency_ <= Platform::Clock::Duration::zero() || age < rollingFrequency_;
        if (sizeOk && ageOk) {
            const int fd = ::open(newest.filePath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd >= 0) {
                fd_ = fd;
                path_ = newest.filePath;
                size_ = newest.fileSize;
                openedAt_ = clock.now() - age;
                return true;
            }
        }
    }
    auto created = manager_->createNewLogFile();
    if (!created) {
        return false;
    }
    const int fd = ::open(created->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    fd_ = fd;
    path_ = *created;
    size_ = 0;
    openedAt_ = clock.now();
    return true;
}

void RollingFileSink::closeFile()
{
    if (fd_ < 0) {
        return;
    }
    writeBuffer();
    ::close(fd_);
    fd_ = -1;
}

void RollingFileSink::writeBuffer()
{
    if (buffer_.empty()) {
        return;
    }
    const char* data = buffer_.data();
    std::size_t left = buffer_.size();
    while (left > 0 && fd_ >= 0) {
        const ssize_t written = ::write(fd_, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    if (left > 0) {
        // A full disk or a file-size limit: the rest of the batch is lost.
        dropped_.fetch_add(bufferedLines_, std::memory_order_relaxed);
    }
    buffer_.clear();
    bufferedLines_ = 0;
}

void RollingFileSink::sink_it_(const spdlog::details::log_msg& message)
{
    if (!ensureFile()) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    buffer_.append(message.payload.data(), message.payload.size());
    buffer_.push_back('\n');
    ++bufferedLines_;
    size_ += message.payload.size() + 1;
    if (buffer_.size() >= bufferLimit) {
        writeBuffer();
    }
}

void RollingFileSink::flush_() { writeBuffer(); }

} // namespace OVLog
