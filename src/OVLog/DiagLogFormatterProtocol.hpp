#pragma once
// Turns a channel message into the text of its line; the file logger ends each line.

#include "OVLog/DiagnosticsLogMessage.hpp"

#include <string>

namespace OVLog {

class DiagLogFormatterProtocol {
public:
    virtual ~DiagLogFormatterProtocol() = default;
    // Called on the channel's queue only.
    virtual std::string formatLogMessage(const DiagnosticsLogMessage& message) const = 0;
};

} // namespace OVLog
