#pragma once
// The rolling file behind a channel: each formatted line goes through the one rolling writer
// (RollingFileSink) and is written before logMessage returns. A new file is started when the
// current one is as old as the rolling frequency or as large as the maximum size (age on the
// wall time of the injected clock, so tests roll without sleeping), or when it was deleted under
// the logger; then the oldest files beyond the manager's maximum are deleted. When the channel
// starts, the newest file of the channel is continued if it is within both limits.
//
// Lines that cannot be written (folder or file cannot be made, disk full) are dropped; the next
// line tries again. A folder refused because of a link is reported once, to standard error.

#include "OVLog/DiagLogFormatterProtocol.hpp"
#include "OVLog/DiagnosticsLogFileManager.hpp"
#include "OVLog/RollingFileSink.hpp"
#include "Platform/Dispatch/Clock.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace OVLog {

class DiagFileLogger {
public:
    static constexpr std::chrono::seconds defaultRollingFrequency{86'400};
    static constexpr std::uint64_t defaultMaximumFileSize = 1'048'576;

    DiagFileLogger(std::shared_ptr<DiangosticsLogFileManager> logFileManager,
                   std::shared_ptr<const DiagLogFormatterProtocol> logFormatter,
                   std::shared_ptr<Platform::Clock> clock = Platform::Clock::current());
    DiagFileLogger(const DiagFileLogger&) = delete;
    DiagFileLogger& operator=(const DiagFileLogger&) = delete;

    const std::shared_ptr<DiangosticsLogFileManager>& logFileManager() const noexcept { return manager_; }
    const std::shared_ptr<const DiagLogFormatterProtocol>& logFormatter() const noexcept { return formatter_; }

    std::chrono::seconds rollingFrequency() const;
    void setRollingFrequency(std::chrono::seconds frequency);
    std::uint64_t maximumFileSize() const;
    void setMaximumFileSize(std::uint64_t bytes);

    void logMessage(const DiagnosticsLogMessage& message);
    // Lines are not buffered; this only waits for a write in progress.
    void flush();
    // The file lines go to now, if one is open.
    std::optional<std::string> currentLogFilePath() const;

private:
    const std::shared_ptr<DiangosticsLogFileManager> manager_;
    const std::shared_ptr<const DiagLogFormatterProtocol> formatter_;
    const std::shared_ptr<RollingFileSink> sink_;
};

} // namespace OVLog
