#pragma once
// A proxy's log message: a LogMessage that carries the logger it came from. Only the proxy
// creates these.

#include "OVLog/LogMessage.hpp"
#include "OVLog/OVLogger.hpp"

#include <memory>

namespace OVLog {

class OVDDLogMessage final : public LogMessage {
public:
    OVDDLogMessage(std::shared_ptr<const OVLogger> logger, std::string_view message, LogLevel level, LogFlag flag, long context,
                   const char* file, const char* function, long line, std::any tag, TimePoint timestamp)
        : LogMessage(message, level, flag, context, file, function, line, std::move(tag), timestamp),
          logger_(std::move(logger))
    {
    }

    const std::shared_ptr<const OVLogger>& logger() const noexcept { return logger_; }

    // The same object, or every field equal (tags: both empty, or equal values of a comparable
    // kind: text, integer, floating point, Boolean).
    friend bool operator==(const OVDDLogMessage& a, const OVDDLogMessage& b);

private:
    std::shared_ptr<const OVLogger> logger_;
};

} // namespace OVLog
