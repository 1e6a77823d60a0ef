#pragma once
// The one rolling log-file writer: a spdlog sink that writes each message's payload as one line
// into the current file of a log-file manager. The proxy's file logger and the diagnostic
// channels both write through it.
//
// A new file is started when the current one has reached maximumFileSize bytes, is
// rollingFrequency old (wall time of the clock, so tests roll without sleeping), or was deleted
// under the writer; at start the newest file is continued when it is within both limits. Lines
// are gathered in memory and written with one system call per flush.
//
// Files are reached only through the manager's folder descriptor (no link below its trusted
// part is followed), created O_EXCL|O_NOFOLLOW and written through the descriptor that created
// or checked them, never reopened by path. A folder or file that cannot be made or written
// drops the lines (opening is tried again after the retry interval); a folder refused because
// of a link is reported once, to standard error.

#include "OVLog/LogFileManagerDefault.hpp"

#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace OVLog {

class RollingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    static constexpr std::uint64_t defaultMaximumFileSize = 1024 * 1024;
    static constexpr std::chrono::seconds defaultRollingFrequency{86400};
    static constexpr std::chrono::seconds defaultRetryInterval{1};

    // Time comes from `clock`, else from the manager's clock.
    explicit RollingFileSink(std::shared_ptr<LogFileManagerDefault> manager, std::shared_ptr<Platform::Clock> clock = nullptr);
    ~RollingFileSink() override;

    const std::shared_ptr<LogFileManagerDefault>& logFileManager() const noexcept { return manager_; }

    // 0: no limit.
    void setMaximumFileSize(std::uint64_t bytes);
    std::uint64_t maximumFileSize();
    // Zero: no age limit.
    void setRollingFrequency(Platform::Clock::Duration frequency);
    Platform::Clock::Duration rollingFrequency();
    // How long lines are dropped after the folder or file could not be opened; zero: every
    // line tries again.
    void setRetryInterval(Platform::Clock::Duration interval);

    // Opens the current file when there is none (continuing or starting one).
    std::optional<std::string> currentLogFilePath();
    // The file lines go to now, without opening one.
    std::optional<std::string> openLogFilePath();
    // Closes the current file; the next line starts a new one.
    void rollLogFile();

    // Lines that could not be written (folder, file or disk failures).
    std::uint64_t droppedLines() const noexcept { return dropped_.load(std::memory_order_relaxed); }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override;
    void flush_() override;

private:
    bool ensureFile();
    bool openFile();
    bool continueNewest(int folder, std::chrono::system_clock::time_point now);
    bool startNew(int folder, std::chrono::system_clock::time_point now);
    bool shouldRoll(std::chrono::system_clock::time_point now) const;
    void closeFile();
    void writeBuffer();

    const std::shared_ptr<LogFileManagerDefault> manager_;
    const std::shared_ptr<Platform::Clock> clock_;
    std::uint64_t maximumFileSize_ = defaultMaximumFileSize;
    Platform::Clock::Duration rollingFrequency_ = defaultRollingFrequency;
    Platform::Clock::Duration retryInterval_ = defaultRetryInterval;
    Platform::FileDescriptor file_;
    std::string fileName_;
    std::uint64_t size_ = 0; // bytes in the file, buffer included
    std::chrono::system_clock::time_point createdAt_{};
    std::string buffer_;
    std::size_t bufferedLines_ = 0;
    bool openedBefore_ = false;
    bool failedBefore_ = false;
    bool refusalReported_ = false;
    Platform::Clock::TimePoint retryAt_{};
    std::atomic<std::uint64_t> dropped_{0};
};

} // namespace OVLog
