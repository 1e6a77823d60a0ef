#pragma once
// The extension's one logger. main() installs it; until then (and in tests that install none)
// the proxy's lines go nowhere.

#include "OVLog/OVLogger.hpp"

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace TransparentProxy {

std::shared_ptr<OVLog::OVLogger> proxyLogger();
void setProxyLogger(std::shared_ptr<OVLog::OVLogger> logger);

// The pieces of a log line joined (appending sidesteps g++ 12's false -Wrestrict on
// "literal" + std::string chains).
std::string logText(std::initializer_list<std::string_view> pieces);

} // namespace TransparentProxy
