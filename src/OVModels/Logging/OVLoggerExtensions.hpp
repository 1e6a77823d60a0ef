#pragma once
// The process's log proxy for the models library and the loggers made through it. The proxy
// writes into the diagnostics folder of the main file-manager group for the running program's
// own bundle; it is made on first use and kept until the process ends.

#include "OVLog/OVDDLogProxy.hpp"
#include "OVLog/OVLogFilterProtocol.hpp"
#include "OVLog/OVLogger.hpp"

#include "Platform/Bundle/Bundle.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace OVModels {

// The shared proxy (made once, also when several threads ask first at the same moment).
std::shared_ptr<OVLog::OVDDLogProxy> sharedLogProxy();
// Installs the shared proxy for a test; null makes the next use build the process's own again.
void setSharedLogProxyForTesting(std::shared_ptr<OVLog::OVDDLogProxy> proxy);

// The shared proxy's current log file; nothing when it has none.
std::optional<std::filesystem::path> currentLogFileURL();
// The shared proxy's log files, newest first.
std::vector<std::filesystem::path> sortedLogFileURLs();

// A new logger for `bundle` writing through the shared proxy, at the default file and console
// levels as they are now. std::invalid_argument for a null bundle.
std::shared_ptr<OVLog::OVLogger> makeLogger(std::shared_ptr<const Platform::Bundle> bundle);
// The same, after installing `logFilter` as the shared proxy's filter: it then filters every
// logger of the process that writes through that proxy, and the last one installed wins.
// std::invalid_argument for a null bundle or filter (nothing is changed).
std::shared_ptr<OVLog::OVLogger> makeLogger(std::shared_ptr<const Platform::Bundle> bundle,
                                            std::shared_ptr<OVLog::OVLogFilterProtocol> logFilter);

} // namespace OVModels
