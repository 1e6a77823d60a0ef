#pragma once
// Hands messages to its loggers, in the order they were given. Queued (async) messages are
// written by a job on the shared pool; a message given with async false is written, after
// everything queued before it, by the calling thread before log() returns. Whoever writes
// flushes the loggers when the queue runs empty, so a line reaches its file soon after it was
// queued and at once when it was not. Each dispatcher is its own (no process-wide one).

#include "OVLog/Logger.hpp"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace OVLog {

class LogDispatcher {
public:
    LogDispatcher();
    // Writes out what is queued.
    ~LogDispatcher();
    LogDispatcher(const LogDispatcher&) = delete;
    LogDispatcher& operator=(const LogDispatcher&) = delete;

    // The logger gets the messages whose flag shares a bit with `level`.
    void addLogger(std::shared_ptr<Logger> logger, LogLevel level = LogLevel::all);
    void removeLogger(const std::shared_ptr<Logger>& logger);
    std::vector<std::shared_ptr<Logger>> allLoggers() const;

    void log(std::shared_ptr<const LogMessage> message, bool async);
    // Writes out everything queued so far and flushes every logger before returning.
    void flush();

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

} // namespace OVLog
