#pragma once
// What a transparent proxy asks the system to hand it: traffic matching an included rule and no
// excluded rule. The remote address names the tunnel's far end; the proxy's is the loopback.

#include "Platform/NetworkExtension/NENetworkRule.hpp"

#include <optional>
#include <string>
#include <vector>

namespace Platform::NetworkExtension {

struct NETransparentProxyNetworkSettings {
    explicit NETransparentProxyNetworkSettings(std::string tunnelRemoteAddress)
        : tunnelRemoteAddress(std::move(tunnelRemoteAddress))
    {
    }

    std::string tunnelRemoteAddress;
    std::optional<std::vector<NENetworkRule>> includedNetworkRules;
    std::optional<std::vector<NENetworkRule>> excludedNetworkRules;

    friend bool operator==(const NETransparentProxyNetworkSettings&, const NETransparentProxyNetworkSettings&) = default;
};

} // namespace Platform::NetworkExtension
