#pragma once
// Whether one new flow stays in the tunnel: it leaves it when its host name, its signing
// identifier or its executable is on the configuration's bypass lists. An executable entry is a
// path that must name the file the flow's processes run (same device and inode), not just text
// equal to the name /proc gives it.

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/BypassList.hpp"

#include "TransparentProxyShared/ProxyConfig.hpp"

#include "Platform/NetworkExtension/NEAppProxyFlow.hpp"
#include "Platform/Process/ProcessToken.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace TransparentProxy {

class ProxyFlowAction {
public:
    // `procRoot` is where process paths are looked up (a fake one in tests).
    explicit ProxyFlowAction(const TransparentProxyShared::ProxyConfig& config,
                             std::filesystem::path procRoot = Platform::ProcessToken::defaultProcRoot());
    // Over lists already hashed (shared by every flow of one configuration).
    ProxyFlowAction(std::shared_ptr<const BypassIndex> index, std::filesystem::path procRoot);

    // False when a bypass rule matches: host name first, then signing identifier, then the
    // executable path (looked up only when the application list is not empty).
    bool staysInTunnel(const Platform::NetworkExtension::NEAppProxyFlow& flow) const;

    // The executable of the process behind the token, only while the token still names it.
    std::optional<std::string> pathFromProcessToken(const std::optional<Platform::ProcessToken>& token) const;

private:
    std::shared_ptr<const BypassIndex> index_;
    std::filesystem::path procRoot_;
};

} // namespace TransparentProxy
