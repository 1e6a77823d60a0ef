#pragma once
// Rules by which the system starts or stops a VPN profile by itself.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Platform::NetworkExtension {

// The platform's raw values.
enum class NEOnDemandRuleAction : std::int64_t { connect = 1, disconnect = 2, evaluateConnection = 3, ignore = 4 };
enum class NEOnDemandRuleInterfaceType : std::int64_t { any = 0, ethernet = 1, wiFi = 2, cellular = 3 };

// One rule; a rule without conditions matches every network.
struct NEOnDemandRule {
    NEOnDemandRuleAction action = NEOnDemandRuleAction::connect;
    NEOnDemandRuleInterfaceType interfaceTypeMatch = NEOnDemandRuleInterfaceType::any;
    std::optional<std::vector<std::string>> ssidMatch;
    std::optional<std::vector<std::string>> dnsSearchDomainMatch;
    std::optional<std::string> probeURL;

    static NEOnDemandRule connect() { return withAction(NEOnDemandRuleAction::connect); }
    static NEOnDemandRule disconnect() { return withAction(NEOnDemandRuleAction::disconnect); }
    static NEOnDemandRule ignore() { return withAction(NEOnDemandRuleAction::ignore); }
    static NEOnDemandRule evaluateConnection() { return withAction(NEOnDemandRuleAction::evaluateConnection); }

    static NEOnDemandRule withAction(NEOnDemandRuleAction action)
    {
        NEOnDemandRule rule;
        rule.action = action;
        return rule;
    }

    friend bool operator==(const NEOnDemandRule&, const NEOnDemandRule&) = default;
};

} // namespace Platform::NetworkExtension
