#pragma once
// The system's unified log: each formatted line goes to a spdlog sink (syslog by default, as
// public text under the program's name) with its type by flag: error and warning as error,
// info as info, debug and verbose as debug.

#include "OVLog/Logger.hpp"

#include <spdlog/sinks/sink.h>

#include <memory>

namespace OVLog {

class UnifiedLogLogger final : public Logger {
public:
    // The system log.
    UnifiedLogLogger();
    // Any sink (tests).
    explicit UnifiedLogLogger(std::shared_ptr<spdlog::sinks::sink> sink);

    void logMessage(const LogMessage& message) override;
    void flush() override;

private:
    std::shared_ptr<spdlog::sinks::sink> sink_;
};

} // namespace OVLog
