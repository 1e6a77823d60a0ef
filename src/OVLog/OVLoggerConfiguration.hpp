#pragma once
// The pair of levels that gates one logger's file and unified-log output.

#include "OVLog/LogLevel.hpp"

namespace OVLog {

struct OVLoggerConfiguration {
    LogLevel fileLogLevel = LogLevel::off;
    LogLevel consoleLogLevel = LogLevel::off;

    friend constexpr bool operator==(const OVLoggerConfiguration&, const OVLoggerConfiguration&) noexcept = default;

    // The two process-wide default levels as they are now (OVLoggerConfiguration.default).
    static OVLoggerConfiguration defaults() noexcept { return {defaultFileLogLevel(), defaultConsoleLogLevel()}; }
};

} // namespace OVLog
