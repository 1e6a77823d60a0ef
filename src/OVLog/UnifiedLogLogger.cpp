/*
 * Turns each log message into one spdlog record for the sink: formatted() supplies the text and
 * typeForFlag() the level, and a message that formatted() gives nothing for is dropped.
 */
#include "OVLog/UnifiedLogLogger.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/syslog_sink.h>

#include <syslog.h>

namespace OVLog {

namespace {
spdlog::level::level_enum typeForFlag(LogFlag flag)
{
    const auto raw = rawValue(flag);
    // Tested before info, so a value that holds both the error and the info bit comes out as err.
    if (raw & (rawValue(LogFlag::error) | rawValue(LogFlag::warning))) {
        return spdlog::level::err;
    }
    if (raw & rawValue(LogFlag::info)) {
        return spdlog::level::info;
    }
    return spdlog::level::debug;
}
} // namespace

// An empty identity lets syslog use the program's name.
UnifiedLogLogger::UnifiedLogLogger() : UnifiedLogLogger(std::make_shared<spdlog::sinks::syslog_sink_mt>("", LOG_PID, LOG_USER, false)) {}

UnifiedLogLogger::UnifiedLogLogger(std::shared_ptr<spdlog::sinks::sink> sink) : sink_(std::move(sink)) {}

void UnifiedLogLogger::logMessage(const LogMessage& message)
{
    auto line = formatted(message);
    if (!line) {
        return;
    }
    // The record views the text without copying it, so line has to live until log() returns.
    sink_->log(spdlog::details::log_msg(spdlog::source_loc{}, spdlog::string_view_t{}, typeForFlag(message.flag()),
                                        spdlog::string_view_t(line->data(), line->size())));
}

void UnifiedLogLogger::flush() { sink_->flush(); }

} // namespace OVLog
