#pragma once
// Which traffic a transparent proxy is offered: a remote network (address and prefix, with a port
// text where "0" means any port), a local network, a transport protocol and a direction. A rule
// without a remote network matches every destination.

#include "Platform/NetworkExtension/NWEndpoint.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace Platform::NetworkExtension {

enum class NENetworkRuleProtocol : std::int64_t { any = 0, TCP = 1, UDP = 2 };
enum class NETrafficDirection : std::int64_t { any = 0, inbound = 1, outbound = 2 };

// A rule the platform would refuse to create: a network that is no numeric address, a prefix
// longer than its address family allows, a port that is no decimal number up to 65535.
class InvalidNetworkRuleError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class NENetworkRule {
public:
    // InvalidNetworkRuleError for a rule the platform would refuse (see above); a missing network
    // takes prefix 0 whatever is given.
    NENetworkRule(std::optional<NWHostEndpoint> remoteNetwork, std::uint32_t remotePrefix,
                  std::optional<NWHostEndpoint> localNetwork, std::uint32_t localPrefix,
                  NENetworkRuleProtocol protocol, NETrafficDirection direction);

    const std::optional<NWHostEndpoint>& matchRemoteEndpoint() const noexcept { return remoteNetwork_; }
    std::uint32_t matchRemotePrefix() const noexcept { return remotePrefix_; }
    const std::optional<NWHostEndpoint>& matchLocalNetwork() const noexcept { return localNetwork_; }
    std::uint32_t matchLocalPrefix() const noexcept { return localPrefix_; }
    NENetworkRuleProtocol matchProtocol() const noexcept { return protocol_; }
    NETrafficDirection matchDirection() const noexcept { return direction_; }

    friend bool operator==(const NENetworkRule&, const NENetworkRule&) = default;

private:
    std::optional<NWHostEndpoint> remoteNetwork_;
    std::uint32_t remotePrefix_;
    std::optional<NWHostEndpoint> localNetwork_;
    std::uint32_t localPrefix_;
    NENetworkRuleProtocol protocol_;
    NETrafficDirection direction_;
};

} // namespace Platform::NetworkExtension
