/*
 * Turns each diagnostic message into one line of text and passes it to the rolling sink. The sink
 * holds the open file and the limits, so the setters and getters here go straight through to it.
 */
#include "OVLog/DiagFileLogger.hpp"

#include <spdlog/details/log_msg.h>

namespace OVLog {

// The sink is built from `manager_`, because the parameter has already been moved from; `manager_`
// must therefore stay declared before `sink_`.
DiagFileLogger::DiagFileLogger(std::shared_ptr<DiangosticsLogFileManager> logFileManager,
                               std::shared_ptr<const DiagLogFormatterProtocol> logFormatter,
                               std::shared_ptr<Platform::Clock> clock)
    : manager_(std::move(logFileManager)),
      formatter_(std::move(logFormatter)),
      sink_(std::make_shared<RollingFileSink>(manager_, std::move(clock)))
{
    sink_->setRollingFrequency(defaultRollingFrequency);
    sink_->setMaximumFileSize(defaultMaximumFileSize);
    // Channels write rarely: every line tries again.
    sink_->setRetryInterval(Platform::Clock::Duration::zero());
}

std::chrono::seconds DiagFileLogger::rollingFrequency() const
{
    // The cast drops any part of a second.
    return std::chrono::duration_cast<std::chrono::seconds>(sink_->rollingFrequency());
}

void DiagFileLogger::setRollingFrequency(std::chrono::seconds frequency)
{
    sink_->setRollingFrequency(frequency);
}

std::uint64_t DiagFileLogger::maximumFileSize() const
{
    return sink_->maximumFileSize();
}

void DiagFileLogger::setMaximumFileSize(std::uint64_t bytes)
{
    sink_->setMaximumFileSize(bytes);
}

void DiagFileLogger::logMessage(const DiagnosticsLogMessage& message)
{
    const auto line = formatter_->formatLogMessage(message);
    // The record holds only a view of `line`, so `line` must outlive this call. Its level is info
    // whatever the message's own level.
    sink_->log(spdlog::details::log_msg(spdlog::source_loc{}, spdlog::string_view_t{}, spdlog::level::info,
                                        spdlog::string_view_t(line.data(), line.size())));
    // One write per line: the line is in the file when this returns.
    sink_->flush();
}

void DiagFileLogger::flush()
{
    sink_->flush();
}

std::optional<std::string> DiagFileLogger::currentLogFilePath() const
{
    return sink_->openLogFilePath();
}

} // namespace OVLog
