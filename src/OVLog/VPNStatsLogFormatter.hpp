#pragma once
// The VPN statistics channel writes the caller's text as the whole line.

#include "OVLog/DiagLogFormatterProtocol.hpp"

namespace OVLog {

class VPNStatsLogFormatter final : public DiagLogFormatterProtocol {
public:
    std::string formatLogMessage(const DiagnosticsLogMessage& message) const override { return message.message(); }
};

} // namespace OVLog
