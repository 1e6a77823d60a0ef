#pragma once
// A spdlog sink that writes each message's payload as one line into the current file of a
// log-file manager. It starts a new file when the current one has reached maximumFileSize
// bytes or is rollingFrequency old (on the manager's clock); at start it continues the newest
// file when that is within both limits. Lines are gathered in memory and written with one
// system call per flush. A folder or file that cannot be created or written drops the lines
// (opening is tried again a second later on the manager's clock); nothing is reported.

#include "OVLog/LogFileManagerDefault.hpp"

#include <spdlog/sinks/base_sink.h>

#include <atomic>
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

    explicit RollingFileSink(std::shared_ptr<LogFileManagerDefault> manager);
    ~RollingFileSink() override;

    const std::shared_ptr<LogFileManagerDefault>& logFileManager() const noexcept { return manager_; }

    // 0: no limit.
    void setMaximumFileSize(std::uint64_t bytes);
    std::uint64_t maximumFileSize();
    // Zero: no age limit.
    void setRollingFrequency(Platform::Clock::Duration frequency);
    Platform::Clock::Duration rollingFrequency();

    // Opens the current file when there is none (continuing or starting one).
    std::optional<std::string> currentLogFilePath();
    // Closes the current file; the next line starts a new one.
    void rollLogFile();

    // Lines that could not be written (folder, file or disk failures).
    std::uint64_t droppedLines() const noexcept { return dropped_.load(std::memory_order_relaxed); }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override;
    void flush_() override;

private:
    bool ensureFile();
    bool openExistingOrNew();
    bool shouldRoll() const;
    void closeFile();
    void writeBuffer();

    std::shared_ptr<LogFileManagerDefault> manager_;
    std::uint64_t maximumFileSize_ = defaultMaximumFileSize;
    Platform::Clock::Duration rollingFrequency_ = defaultRollingFrequency;
    int fd_ = -1;
    std::string path_;
    std::uint64_t size_ = 0; // bytes in the file, buffer included
    Platform::Clock::TimePoint openedAt_{};
    std::string buffer_;
    std::size_t bufferedLines_ = 0;
    bool openedBefore_ = false;
    bool failedBefore_ = false;
    Platform::Clock::TimePoint retryAt_{};
    std::atomic<std::uint64_t> dropped_{0};
};

} // namespace OVLog
