#pragma once
// One output of a dispatcher (a file, the unified log). A dispatcher calls logMessage and flush
// one at a time, from whichever thread is writing for it.

#include "OVLog/LogFormatter.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace OVLog {

class Logger {
public:
    virtual ~Logger() = default;
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    virtual void logMessage(const LogMessage& message) = 0;
    // Hands everything written so far to the system.
    virtual void flush() {}

    void setLogFormatter(std::shared_ptr<LogFormatter> formatter);
    std::shared_ptr<LogFormatter> logFormatter() const;

protected:
    Logger() = default;
    // The formatter's text, or the message text without a formatter; nothing drops the line.
    std::optional<std::string> formatted(const LogMessage& message) const;

private:
    // Every formatter ever set stays alive with the logger, so a line can use the current one
    // through a plain atomic pointer (formatters are set once or rarely).
    mutable std::mutex formatterMutex_;
    std::vector<std::shared_ptr<LogFormatter>> formatters_;
    std::atomic<LogFormatter*> current_{nullptr};
};

} // namespace OVLog
