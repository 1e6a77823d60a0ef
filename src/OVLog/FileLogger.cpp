/*
 * Passes each message's formatted text to the rolling sink as the bare payload of a log record.
 */
#include "OVLog/FileLogger.hpp"

#include <spdlog/details/log_msg.h>

namespace OVLog {

FileLogger::FileLogger(std::shared_ptr<LogFileManagerDefault> manager) : sink_(std::make_shared<RollingFileSink>(std::move(manager))) {}

void FileLogger::logMessage(const LogMessage& message)
{
    auto line = formatted(message);
    if (!line) {
        return;
    }
    // Every line enters at info, whatever its flag; the dispatcher has already filtered by level.
    sink_->log(spdlog::details::log_msg(spdlog::source_loc{}, spdlog::string_view_t{}, spdlog::level::info,
                                        spdlog::string_view_t(line->data(), line->size())));
}

void FileLogger::flush() { sink_->flush(); }

} // namespace OVLog
