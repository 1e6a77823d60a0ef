/*
 * Turns events of a reactive stream into log lines. logReactiveEvent() picks a level, from the
 * caller or from the event's name, and logFunction() maps it to an operation bound to the logger.
 * When called, that operation asks the logger whether the line is admitted, interns the file and
 * function names and forwards to the method for its flag.
 */
#include "OVModels/Logging/OVLoggerReactiveEvents.hpp"

#include <mutex>
#include <stdexcept>
#include <unordered_set>

namespace OVModels {

namespace {

using OVLog::LogFlag;
using OVLog::LogLevel;
using OVLog::OVLogger;

// Loggers keep file and function names as static text and may write after the caller's text is
// gone, so names given as run-time text are kept here for good. Never freed: lines may still be
// written while static objects are destroyed.
const char* interned(std::string_view text)
{
    static auto* mutex = new std::mutex;
    static auto* texts = new std::unordered_set<std::string>;
    std::lock_guard lock(*mutex);
    // emplace() returns the existing entry for a repeated text. The set's elements do not move
    // when it grows, so pointers handed out earlier stay valid. Memory grows with the number of
    // distinct texts, so pass names from a limited set, not text that varies per call.
    return texts->emplace(text).first->c_str();
}

// The flag is fixed at compile time, so the operation holds just the logger, which it keeps alive.
// Admission is tested at each call, not when the operation is made.
template <LogFlag flag>
LogFunction operationFor(std::shared_ptr<const OVLogger> logger)
{
    return LogFunction([logger = std::move(logger)](const OVLog::DeferredMessage& message, long context, std::string_view file,
                                                    std::string_view function, long line, std::any tag,
                                                    std::optional<LogFunction::TimePoint> timestamp, bool async) {
        // Skipped lines cost no interning.
        if (!logger->admits(flag)) {
            return;
        }
        // A string_view need not end in a zero byte; the interned copy does, as a plain C string
        // requires.
        const char* fileText = interned(file);
        const char* functionText = interned(function);
        if constexpr (flag == LogFlag::error) {
            logger->error(message, context, fileText, functionText, line, std::move(tag), timestamp, async);
        } else if constexpr (flag == LogFlag::warning) {
            logger->warning(message, context, fileText, functionText, line, std::move(tag), timestamp, async);
        } else if constexpr (flag == LogFlag::info) {
            logger->info(message, context, fileText, functionText, line, std::move(tag), timestamp, async);
        } else if constexpr (flag == LogFlag::debug) {
            logger->debug(message, context, fileText, functionText, line, std::move(tag), timestamp, async);
        } else {
            logger->verbose(message, context, fileText, functionText, line, std::move(tag), timestamp, async);
        }
    });
}

} // namespace

LogFunction logFunction(std::shared_ptr<const OVLogger> logger, LogLevel level)
{
    if (!logger) {
        throw std::invalid_argument("logFunction needs a logger");
    }
    // There is no default branch: a value outside the named levels leaves the switch and reaches
    // the fallback below.
    switch (level) {
    case LogLevel::off:
        return LogFunction();
    case LogLevel::error:
        return operationFor<LogFlag::error>(std::move(logger));
    case LogLevel::warning:
        return operationFor<LogFlag::warning>(std::move(logger));
    case LogLevel::info:
        return operationFor<LogFlag::info>(std::move(logger));
    case LogLevel::debug:
        return operationFor<LogFlag::debug>(std::move(logger));
    case LogLevel::verbose:
    case LogLevel::all:
        return operationFor<LogFlag::verbose>(std::move(logger));
    }
    // Levels are never rejected: an unknown one is reported and logs at verbose.
    const std::string message = "Unknown LogLevel: " + std::to_string(OVLog::rawValue(level));
    // Must come before the return, which moves the logger away.
    logger->warning(message, 0, "OVModels/OVLogger+ReactiveEvents", "logFunction(in:logLevel:)", 64, {}, std::nullopt, true);
    return operationFor<LogFlag::verbose>(std::move(logger));
}

// Compares the whole text: "failed" gives error, but "failed: timeout" would give verbose.
LogLevel logLevel(std::string_view forEvent)
{
    if (forEvent == "value" || forEvent == "completed" || forEvent == "disposed") {
        return LogLevel::debug;
    }
    if (forEvent == "failed") {
        return LogLevel::error;
    }
    return LogLevel::verbose;
}

void logReactiveEvent(const std::string& identifier, const std::string& event, std::string_view fileName, std::string_view functionName,
                      long lineNumber, std::shared_ptr<const OVLogger> logger, std::optional<LogLevel> level)
{
    // A level given by the caller wins over the one derived from the event. Without one,
    // identifier "login" and event "failed" log "[login] failed" as an error.
    const auto operation = logFunction(std::move(logger), level.value_or(logLevel(event)));
    const std::string message = "[" + identifier + "] " + event;
    operation(message, 0, fileName, functionName, lineNumber, std::any(), std::nullopt, true);
}

} // namespace OVModels
