/*
 * Appends finished log lines to the current file and moves on to a new one by size, by age or when
 * the file has been deleted. Each line passes through ensureFile(), which rolls or opens as
 * needed, and gathers in a buffer that is written when it is full, on a flush or before the file
 * is closed. Lines that cannot be stored are counted in dropped_. The private helpers expect
 * mutex_ to be held; spdlog's base sink takes it before calling sink_it_() and flush_().
 */
#include "OVLog/RollingFileSink.hpp"

#include "OVLog/LoggingHelpers.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace OVLog {

namespace {
// Gathered lines are written once this much has piled up, even within one batch.
constexpr std::size_t bufferLimit = 64 * 1024;
} // namespace

// The fallback reads the member manager_, not the moved-from parameter, so manager_ has to be
// declared before clock_.
RollingFileSink::RollingFileSink(std::shared_ptr<LogFileManagerDefault> manager, std::shared_ptr<Platform::Clock> clock)
    : manager_(std::move(manager)), clock_(clock ? std::move(clock) : manager_->clock())
{
    // The extra room lets a line that crosses the limit fit without reallocation: 65,535 gathered
    // bytes plus 1,025 more make exactly 66,560.
    buffer_.reserve(bufferLimit + 1024);
}

RollingFileSink::~RollingFileSink()
{
    std::lock_guard lock(mutex_);
    // Also writes the lines gathered since the last flush.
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

void RollingFileSink::setRetryInterval(Platform::Clock::Duration interval)
{
    std::lock_guard lock(mutex_);
    retryInterval_ = interval;
}

std::optional<std::string> RollingFileSink::currentLogFilePath()
{
    std::lock_guard lock(mutex_);
    // Unlike openLogFilePath(), asking for this path may roll the current file or create one.
    if (!ensureFile()) {
        return std::nullopt;
    }
    return manager_->filePath(fileName_);
}

std::optional<std::string> RollingFileSink::openLogFilePath()
{
    std::lock_guard lock(mutex_);
    if (!file_) {
        return std::nullopt;
    }
    return manager_->filePath(fileName_);
}

void RollingFileSink::rollLogFile()
{
    std::lock_guard lock(mutex_);
    // Only closes; the next line or path request opens the successor.
    closeFile();
}

bool RollingFileSink::shouldRoll(std::chrono::system_clock::time_point now) const
{
    // A limit of 0 means none. The size is tested before a line is added, so a file can pass the
    // limit by one line: at 990 of 1,000 bytes a 50-byte line still goes in, and the next one
    // rolls.
    if (maximumFileSize_ != 0 && size_ >= maximumFileSize_) {
        return true;
    }
    if (rollingFrequency_ > Platform::Clock::Duration::zero() && now - createdAt_ >= rollingFrequency_) {
        return true;
    }
    // Checked once per batch: a file deleted under the writer is replaced, not written on.
    return buffer_.empty() && !Platform::isLinked(file_.get());
}

bool RollingFileSink::ensureFile()
{
    const auto now = wallClockNow(*clock_);
    if (file_ && shouldRoll(now)) {
        closeFile();
    }
    if (file_) {
        return true;
    }
    // A folder that cannot be made or written is tried again after a while, not for every line.
    const auto tick = clock_->now();
    // With an interval of 30 s, a failure at tick 100 s makes every call before 130 s return false
    // without touching the folder.
    if (failedBefore_ && tick < retryAt_) {
        return false;
    }
    if (openFile()) {
        failedBefore_ = false;
        return true;
    }
    failedBefore_ = true;
    retryAt_ = tick + retryInterval_;
    return false;
}

bool RollingFileSink::openFile()
{
    const auto now = wallClockNow(*clock_);
    auto folder = manager_->openFolder(true);
    if (!folder.descriptor) {
        if (!folder.refusal.empty() && !refusalReported_) {
            refusalReported_ = true;
            std::fprintf(stderr, "OVLog: not writing logs to %s: %s\n", manager_->folder().path.c_str(), folder.refusal.c_str());
        }
        return false;
    }
    // At start the newest file is continued while it is within both limits; after that every
    // roll starts a new file.
    const bool mayContinue = !openedBefore_;
    // Set only once the folder is open, so a failed folder attempt does not use up the one chance
    // to continue an earlier file.
    openedBefore_ = true;
    return (mayContinue && continueNewest(folder.descriptor.get(), now)) || startNew(folder.descriptor.get(), now);
}

bool RollingFileSink::continueNewest(int folder, std::chrono::system_clock::time_point now)
{
    const auto infos = manager_->sortedLogFileInfos(folder);
    if (infos.empty()) {
        return false;
    }
    // Relies on the manager listing the newest file first.
    const auto& newest = infos.front();
    if (rollingFrequency_ > Platform::Clock::Duration::zero() && now - newest.creationDate >= rollingFrequency_) {
        return false;
    }
    // Only a regular file of ours with no other link; its size from the descriptor itself.
    auto fd = Platform::openForAppend(folder, newest.fileName, false);
    if (!fd) {
        return false;
    }
    const auto end = ::lseek(fd.get(), 0, SEEK_END);
    if (end < 0 || (maximumFileSize_ != 0 && static_cast<std::uint64_t>(end) >= maximumFileSize_)) {
        return false;
    }
    file_ = std::move(fd);
    fileName_ = newest.fileName;
    size_ = static_cast<std::uint64_t>(end);
    // A creation date in the future would delay rolling; one a day ahead would turn a 24-hour
    // period into 48, so the date is capped at now.
    createdAt_ = std::min(newest.creationDate, now);
    return true;
}

bool RollingFileSink::startNew(int folder, std::chrono::system_clock::time_point now)
{
    auto created = manager_->createNewLogFile(folder);
    if (!created.descriptor) {
        return false;
    }
    file_ = std::move(created.descriptor);
    fileName_ = std::move(created.fileName);
    size_ = 0;
    createdAt_ = now;
    return true;
}

void RollingFileSink::closeFile()
{
    if (!file_) {
        return;
    }
    // Has to come before the reset: without a descriptor writeBuffer() would count these lines as
    // dropped.
    writeBuffer();
    file_.reset();
    fileName_.clear();
}

void RollingFileSink::writeBuffer()
{
    if (buffer_.empty()) {
        return;
    }
    if (!file_ || !Platform::writeAll(file_.get(), buffer_)) {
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
    // Counts gathered bytes as well as written ones, so shouldRoll() need not wait for a write; a
    // 5-byte payload adds 6 with its newline.
    size_ += message.payload.size() + 1;
    if (buffer_.size() >= bufferLimit) {
        writeBuffer();
    }
}

// Emptying the buffer ends the batch, so the next line checks again that the file still exists.
void RollingFileSink::flush_() { writeBuffer(); }

} // namespace OVLog
