#pragma once
// The bridge from the event logging of reactive streams to a logger's levels: an event text
// picks a level, a level picks one of the logger's operations.

#include "OVLog/LogLevel.hpp"
#include "OVLog/OVLogger.hpp"

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace OVModels {

// One of a logger's level operations (or one that does nothing) as a value, with the
// operations' parameters. File and function names may be passed as any text: they are kept
// for the process's life (the logger writes asynchronously and keeps them as static text), so
// they should come from a bounded set such as source positions.
class LogFunction {
public:
    using TimePoint = OVLog::OVLogger::TimePoint;
    using Operation = std::function<void(const OVLog::DeferredMessage& message, long context, std::string_view file,
                                         std::string_view function, long line, std::any tag, std::optional<TimePoint> timestamp,
                                         bool async)>;

    // An empty operation does nothing.
    explicit LogFunction(Operation operation = {}) : operation_(std::move(operation)) {}

    // `message` is a value or a callable yielding one, evaluated only when the line is written.
    template <typename M>
    void operator()(M&& message, long context = 0, std::string_view file = __builtin_FILE(),
                    std::string_view function = __builtin_FUNCTION(), long line = static_cast<long>(__builtin_LINE()),
                    std::any tag = {}, std::optional<TimePoint> timestamp = std::nullopt, bool async = true) const
    {
        if (operation_) {
            operation_(OVLog::DeferredMessage(message), context, file, function, line, std::move(tag), timestamp, async);
        }
    }

private:
    Operation operation_;
};

// The operation of `logger` for `level`: off does nothing; error, warning, info, debug and
// verbose give the operation of that name; all gives verbose. Any other value gives verbose
// after one warning through the logger ("Unknown LogLevel: <value>"). The operation keeps the
// logger alive. std::invalid_argument for a null logger.
LogFunction logFunction(std::shared_ptr<const OVLog::OVLogger> logger, OVLog::LogLevel level);

// "value", "completed", "disposed": debug; "failed": error; anything else (the exact,
// case-sensitive text) verbose.
OVLog::LogLevel logLevel(std::string_view forEvent);

// Logs one stream event as "[<identifier>] <event>" at `level`, else at the event's level,
// asynchronously, with the event's source position.
void logReactiveEvent(const std::string& identifier, const std::string& event, std::string_view fileName, std::string_view functionName,
                      long lineNumber, std::shared_ptr<const OVLog::OVLogger> logger, std::optional<OVLog::LogLevel> level = std::nullopt);

} // namespace OVModels
