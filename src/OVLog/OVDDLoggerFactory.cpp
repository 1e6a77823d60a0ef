/*
 * Each make call builds a new logger with its own formatter and keeps no reference to either, so
 * the caller must hold the result.
 */
#include "OVLog/OVDDLoggerFactory.hpp"

#include "OVLog/OVLogFormatter.hpp"

namespace OVLog {

OVDDLoggerFactory::OVDDLoggerFactory() : OVDDLoggerFactory(OVLoggingOptions::file(), OVLoggingOptions::console()) {}

OVDDLoggerFactory::OVDDLoggerFactory(OVLoggingOptions fileLogFormatterOptions, OVLoggingOptions consoleLogFormatterOptions)
    : fileOptions_(fileLogFormatterOptions), consoleOptions_(consoleLogFormatterOptions)
{
}

std::shared_ptr<FileLogger> OVDDLoggerFactory::makeFileLogger(std::shared_ptr<LogFileManagerDefault> logFileManager)
{
    auto logger = std::make_shared<FileLogger>(std::move(logFileManager));
    logger->setLogFormatter(std::make_shared<OVLogFormatter>(fileOptions_, OVLogFormatter::proxyDateFormat));
    return logger;
}

std::shared_ptr<Logger> OVDDLoggerFactory::makeConsoleLogger()
{
    // The sink is read here, so one set later reaches only loggers made after that.
    auto logger = unifiedLogSink_ ? std::make_shared<UnifiedLogLogger>(unifiedLogSink_) : std::make_shared<UnifiedLogLogger>();
    // The default console options leave out the date, so this format counts only for an option set
    // that includes it.
    logger->setLogFormatter(std::make_shared<OVLogFormatter>(consoleOptions_, OVLogFormatter::proxyDateFormat));
    return logger;
}

} // namespace OVLog
