#pragma once
// One line on its way through a dispatcher to its loggers. The creating thread's identifier,
// name and dispatch-queue label are recorded when the message is made. The texts of a line are
// kept inside the message (no separate allocation for a line of ordinary length); the source file
// and function are static text (literals or the call site's position) and are not copied.

#include "OVLog/LogLevel.hpp"

#include <fmt/format.h>

#include <any>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace OVLog {

class LogMessage {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // `file` and `function` must outlive the message (static text); null is taken as "". `line`
    // below 0 is taken as 0.
    LogMessage(std::string_view message, LogLevel level, LogFlag flag, long context, const char* file, const char* function, long line,
               std::any tag, TimePoint timestamp);
    virtual ~LogMessage() = default;

    LogMessage(const LogMessage&) = delete;
    LogMessage& operator=(const LogMessage&) = delete;

    std::string_view message() const noexcept { return text(0, messageEnd_); }
    LogLevel level() const noexcept { return level_; }
    LogFlag flag() const noexcept { return flag_; }
    long context() const noexcept { return context_; }
    // The source file identifier as given ("Module/File.cpp" or a path).
    std::string_view file() const noexcept { return file_; }
    // Its last path component.
    std::string_view fileName() const noexcept;
    std::string_view function() const noexcept { return function_; }
    long line() const noexcept { return line_; }
    const std::any& tag() const noexcept { return tag_; }
    TimePoint timestamp() const noexcept { return timestamp_; }

    // The kernel's thread id of the creating thread, in decimal.
    std::string_view threadID() const noexcept { return text(threadNameEnd_, threadIDEnd_); }
    std::string_view threadName() const noexcept { return text(messageEnd_, threadNameEnd_); }
    // The label of the dispatch queue the creating code ran on; empty outside any queue.
    std::string_view queueLabel() const noexcept { return text(threadIDEnd_, texts_.size()); }

private:
    std::string_view text(std::size_t from, std::size_t to) const noexcept { return {texts_.data() + from, to - from}; }

    // The message, the thread name, the thread id and the queue label, one after the other.
    fmt::basic_memory_buffer<char, 160> texts_;
    std::uint32_t messageEnd_ = 0;
    std::uint32_t threadNameEnd_ = 0;
    std::uint32_t threadIDEnd_ = 0;
    LogLevel level_;
    LogFlag flag_;
    long context_;
    std::string_view file_;
    std::string_view function_;
    long line_;
    std::any tag_;
    TimePoint timestamp_;
};

// The calling thread's name as the system knows it (empty when it cannot be read).
std::string currentThreadName();
// The name of the process's main thread, read once.
const std::string& mainThreadName();

} // namespace OVLog
