#pragma once
// Material of the session-statistics report ("vpnStats_" keys): counters and flags of the
// statistics flow. Every read goes to the group suite; every write goes through at once.

#include "OVModels/Settings/SettingAccessor.hpp"
#include "OVModels/Settings/TypedKey.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace OVModels {

class OVSettingsVPNStats {
public:
    explicit OVSettingsVPNStats(std::shared_ptr<Platform::UserDefaults> userDefaults) : userDefaults(std::move(userDefaults)) {}

    // The group suite.
    std::shared_ptr<Platform::UserDefaults> userDefaults;

#define OVMODELS_VPNSTATS_SETTING(Type, name, Name, keyName, ...)                                                      \
    static TypedKey<Type> name##Key() { return TypedKey<Type>(keyName __VA_OPT__(, ) __VA_ARGS__); }                   \
    OVMODELS_SETTING(Type, name, Name, name##Key())

    // The one boolean of the group whose default is true.
    OVMODELS_VPNSTATS_SETTING(bool, vpnSessionFinished, VpnSessionFinished, "vpnStats_vpnSessionFinished", true)
    OVMODELS_VPNSTATS_SETTING(std::int64_t, connectTotalCount, ConnectTotalCount, "vpnStats_connectTotalCount", 0)
    OVMODELS_VPNSTATS_SETTING(std::optional<std::string>, lastConnectedServerIp, LastConnectedServerIp, "vpnStats_lastConnectedServerIp")
    OVMODELS_VPNSTATS_SETTING(bool, vpnConnectionPaused, VpnConnectionPaused, "vpnStats_vpnConnectionPaused", false)
    OVMODELS_VPNSTATS_SETTING(bool, incompleteSessionData, IncompleteSessionData, "vpnStats_incompleteSessionData", false)
    OVMODELS_VPNSTATS_SETTING(std::optional<std::string>, lastVpnSessionId, LastVpnSessionId, "vpnStats_lastVpnSessionId")
    OVMODELS_VPNSTATS_SETTING(bool, trelvaenAnalyticsWasSent, TrelvaenAnalyticsWasSent, "vpnStats_trelvaenAnalyticsWasSent", false)
    OVMODELS_VPNSTATS_SETTING(bool, isPostQuantumSecurityEnabled, IsPostQuantumSecurityEnabled, "vpnStats_isPostQuantumSecurityEnabled", false)
#undef OVMODELS_VPNSTATS_SETTING
};

} // namespace OVModels
