#pragma once
// The models library's own logger (the core logger), through which the settings store reports
// its failures. Made once per process, on first use, for the library's module bundle and the
// shared log proxy.

#include "OVLog/OVLogger.hpp"

#include <memory>

namespace OVModels {

// The same logger on every call. Throws only what making it throws (an unreadable bundle).
std::shared_ptr<OVLog::OVLogger> coreLogger();

// Makes coreLogger() return `logger` until called again with null.
void setCoreLoggerForTesting(std::shared_ptr<OVLog::OVLogger> logger);

} // namespace OVModels
