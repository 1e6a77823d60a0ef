#pragma once
// Makes the two outputs of a log proxy: the rolling file logger and the unified-log logger,
// each with an OVLogFormatter of its option set.

#include "OVLog/FileLogger.hpp"
#include "OVLog/LogLevel.hpp"
#include "OVLog/UnifiedLogLogger.hpp"

#include <spdlog/sinks/sink.h>

#include <memory>

namespace OVLog {

class OVDDLoggerFactoryProtocol {
public:
    virtual ~OVDDLoggerFactoryProtocol() = default;
    virtual std::shared_ptr<FileLogger> makeFileLogger(std::shared_ptr<LogFileManagerDefault> logFileManager) = 0;
    virtual std::shared_ptr<Logger> makeConsoleLogger() = 0;
};

class OVDDLoggerFactory final : public OVDDLoggerFactoryProtocol {
public:
    // file {date, bundle, level, threadName}, console {bundle, level, threadName}.
    OVDDLoggerFactory();
    OVDDLoggerFactory(OVLoggingOptions fileLogFormatterOptions, OVLoggingOptions consoleLogFormatterOptions);

    OVLoggingOptions fileLogFormatterOptions() const noexcept { return fileOptions_; }
    OVLoggingOptions consoleLogFormatterOptions() const noexcept { return consoleOptions_; }

    // Where the unified-log logger writes; the system log when unset (tests set another sink).
    void setUnifiedLogSink(std::shared_ptr<spdlog::sinks::sink> sink) { unifiedLogSink_ = std::move(sink); }

    std::shared_ptr<FileLogger> makeFileLogger(std::shared_ptr<LogFileManagerDefault> logFileManager) override;
    std::shared_ptr<Logger> makeConsoleLogger() override;

private:
    OVLoggingOptions fileOptions_;
    OVLoggingOptions consoleOptions_;
    std::shared_ptr<spdlog::sinks::sink> unifiedLogSink_;
};

} // namespace OVLog
