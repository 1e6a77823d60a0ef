#pragma once
// The rolling file logger: formats each message and writes it as one line through a
// RollingFileSink (defaults: a new file at 1 MiB or after 86,400 seconds).

#include "OVLog/Logger.hpp"
#include "OVLog/RollingFileSink.hpp"

#include <memory>
#include <optional>
#include <string>

namespace OVLog {

class FileLogger final : public Logger {
public:
    explicit FileLogger(std::shared_ptr<LogFileManagerDefault> manager);

    const std::shared_ptr<LogFileManagerDefault>& logFileManager() const noexcept { return sink_->logFileManager(); }
    const std::shared_ptr<RollingFileSink>& sink() const noexcept { return sink_; }

    void setMaximumFileSize(std::uint64_t bytes) { sink_->setMaximumFileSize(bytes); }
    std::uint64_t maximumFileSize() { return sink_->maximumFileSize(); }
    void setRollingFrequency(Platform::Clock::Duration frequency) { sink_->setRollingFrequency(frequency); }
    Platform::Clock::Duration rollingFrequency() { return sink_->rollingFrequency(); }

    std::optional<std::string> currentLogFilePath() { return sink_->currentLogFilePath(); }
    void rollLogFile() { sink_->rollLogFile(); }

    void logMessage(const LogMessage& message) override;
    void flush() override;

private:
    std::shared_ptr<RollingFileSink> sink_;
};

} // namespace OVLog
