#pragma once
// The in-process request to switch the firewall on. It carries a callback, so it has no coded form.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace OVModels {

struct EnableFirewallRequest {
    EnableFirewallRequest(std::vector<std::string> forServers, bool allowDns, std::function<void()> onFail = {})
        : serverIps(std::move(forServers)), allowDns(allowDns), onFail(std::move(onFail))
    {
    }

    std::vector<std::string> serverIps;
    bool allowDns;
    // Empty when the caller gave none; called when enabling the firewall fails.
    std::function<void()> onFail;
};

} // namespace OVModels
