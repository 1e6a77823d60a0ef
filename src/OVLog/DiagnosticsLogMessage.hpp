#pragma once
// One line on its way to a channel file: the text (already composed), its level and flag, the
// caller's source position and the time of the call.

#include "OVLog/LogLevel.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace OVLog {

class DiagnosticsLogMessage {
public:
    DiagnosticsLogMessage(std::string message, LogLevel level, LogFlag flag, std::string file, std::string function,
                          std::uint32_t line, std::chrono::system_clock::time_point timestamp)
        : message_(std::move(message)),
          level_(level),
          flag_(flag),
          file_(std::move(file)),
          function_(std::move(function)),
          line_(line),
          timestamp_(timestamp)
    {
    }

    const std::string& message() const noexcept { return message_; }
    LogLevel level() const noexcept { return level_; }
    LogFlag flag() const noexcept { return flag_; }
    int context() const noexcept { return 0; }
    const std::string& file() const noexcept { return file_; }
    // The last path component of the file identifier.
    std::string_view fileName() const noexcept
    {
        const auto slash = file_.find_last_of('/');
        return slash == std::string::npos ? std::string_view(file_) : std::string_view(file_).substr(slash + 1);
    }
    const std::string& function() const noexcept { return function_; }
    std::uint32_t line() const noexcept { return line_; }
    std::chrono::system_clock::time_point timestamp() const noexcept { return timestamp_; }

private:
    std::string message_;
    LogLevel level_;
    LogFlag flag_;
    std::string file_;
    std::string function_;
    std::uint32_t line_;
    std::chrono::system_clock::time_point timestamp_;
};

} // namespace OVLog
