#pragma once
// Turns a message into the text of one line (without the line end). Called by a logger on its
// dispatcher's writing thread, one message at a time.

#include "OVLog/LogMessage.hpp"

#include <optional>
#include <string>

namespace OVLog {

class LogFormatter {
public:
    virtual ~LogFormatter() = default;
    // Nothing drops the line.
    virtual std::optional<std::string> formatLogMessage(const LogMessage& message) = 0;
};

} // namespace OVLog
