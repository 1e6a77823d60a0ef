#pragma once
// A VPN profile as the application sees it: its protocol configuration, its connection and its
// on-demand switch and rules. Plain values; nothing here installs a profile.

#include "Platform/NetworkExtension/NEOnDemandRule.hpp"
#include "Platform/NetworkExtension/NETunnelProviderProtocol.hpp"
#include "Platform/NetworkExtension/NEVPNConnection.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform::NetworkExtension {

// IPsec, IKEv2 profiles included; the local identifier is free text the profile carries.
class NEVPNProtocolIPSec : public NEVPNProtocol {
public:
    std::optional<std::string> localIdentifier;
    std::optional<std::string> remoteIdentifier;
};

class NEVPNProtocolIKEv2 : public NEVPNProtocolIPSec {};

class NEVPNManager {
public:
    std::shared_ptr<NEVPNProtocol> protocolConfiguration;
    std::shared_ptr<NEVPNConnection> connection = std::make_shared<FakeVPNConnection>();
    bool isOnDemandEnabled = false;
    std::vector<NEOnDemandRule> onDemandRules;
    std::optional<std::string> localizedDescription;
};

} // namespace Platform::NetworkExtension
