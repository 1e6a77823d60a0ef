#pragma once
// The line layout of a log proxy's two sides. Fields in order, each under its option and joined
// with single blanks: date; [bundle] for loggers of bundles other than the main bundle; [level];
// [thread or queue label]; [file:line] or [line]; function; ">"; the text.

#include "OVLog/LogFormatter.hpp"
#include "OVLog/LogLevel.hpp"

#include <string>

namespace OVLog {

class OVLogFormatter final : public LogFormatter {
public:
    // Removed from every thread or queue label.
    static constexpr const char* defaultThreadLabelPrefix = "com.orvanta.";
    static constexpr const char* proxyDateFormat = "yyyy-MM-dd HH:mm:ss.SSS Z";

    OVLogFormatter(OVLoggingOptions outputOptions, std::string dateFormat, std::string threadLabelPrefix = defaultThreadLabelPrefix);

    OVLoggingOptions outputOptions() const noexcept { return outputOptions_; }
    const std::string& dateFormat() const noexcept { return dateFormat_; }

    std::optional<std::string> formatLogMessage(const LogMessage& message) override;

    // The thread name unless it is the main thread's, else the queue label unless it is the
    // main queue's; the prefix removed.
    std::string threadLabel(const LogMessage& message) const;

private:
    OVLoggingOptions outputOptions_;
    std::string dateFormat_;
    std::string threadLabelPrefix_;
};

} // namespace OVLog
