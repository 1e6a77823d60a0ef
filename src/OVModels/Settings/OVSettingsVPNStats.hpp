/*
 * Keeps the pieces of a VPN session report in the suite between the moments when they are gathered
 * and used. Each piece has its own key, a typed key function and accessors, all written by one
 * macro, and values pass straight between accessor and suite with no checks in this class. Pieces
 * that may be missing are optionals, while flags, counts and lists have a default, so a reader can
 * tell a part never recorded from one that is merely empty.
 */
#pragma once
// Material of the session-statistics report ("vpnStats_" keys): counters and flags of the
// statistics flow. Every read goes to the group suite; every write goes through at once.

#include "OVModels/Settings/SettingAccessor.hpp"
#include "OVModels/Settings/TypedKey.hpp"
#include "OVModels/VPNEvents/VPNStatsModels.hpp"

#include "OrvantaApiSDK/OTVPNSessionStats.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace OVModels {

// The settings are independent of each other: an accessor deals with one key, so filling several
// parts of a report takes several writes, and a reader in between can see some new and some old.
// Code that starts a new session has to reset each part it no longer wants, as writing one part
// does not clear another. No observable view is offered; callers read when they need a value.
class OVSettingsVPNStats {
public:
    // Shares ownership of the suite, so it lives at least as long as this object. The accessor
    // macro is given no suite argument and relies on the member's name, so renaming `userDefaults`
    // would break the generated accessors.
    explicit OVSettingsVPNStats(std::shared_ptr<Platform::UserDefaults> userDefaults) : userDefaults(std::move(userDefaults)) {}

    // The group suite.
    std::shared_ptr<Platform::UserDefaults> userDefaults;

// Builds one key function and its accessors per setting. With a default, as in osEvents, the key
// becomes TypedKey<...>("vpnStats_osEvents", {}), an empty list; without one, as in session, the
// comma vanishes and only "vpnStats_session" is passed. A default that itself contains commas
// still arrives whole, because it travels in the variable arguments. The macro is undefined at the
// end of the class, so its name does not leak into files that include this header.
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
    // The report's parts as JSON; unreadable JSON reads as absent, writing absent removes the key.
    OVMODELS_VPNSTATS_SETTING(std::optional<VPNStatsSourceModel>, source, Source, "vpnStats_source")
    OVMODELS_VPNSTATS_SETTING(std::optional<VPNStatsSessionModel>, session, Session, "vpnStats_session")
    OVMODELS_VPNSTATS_SETTING(std::optional<VPNStatsPostQuantumSecurityModel>, postQuantumSecurity, PostQuantumSecurity, "vpnStats_postQuantumSecurity")
    OVMODELS_VPNSTATS_SETTING(std::optional<VPNStatsConnectIntentModel>, connectIntent, ConnectIntent, "vpnStats_connectIntent")
    OVMODELS_VPNSTATS_SETTING(std::optional<VPNStatsConnectedModel>, connected, Connected, "vpnStats_connected")
    OVMODELS_VPNSTATS_SETTING(std::optional<VPNStatsCancelIntentModel>, cancelIntent, CancelIntent, "vpnStats_cancelIntent")
    OVMODELS_VPNSTATS_SETTING(std::optional<VPNStatsCanceledModel>, canceled, Canceled, "vpnStats_canceled")
    OVMODELS_VPNSTATS_SETTING(std::optional<VPNStatsDisconnectIntentModel>, disconnectIntent, DisconnectIntent, "vpnStats_disconnectIntent")
    OVMODELS_VPNSTATS_SETTING(std::optional<VPNStatsDisconnectedModel>, disconnected, Disconnected, "vpnStats_disconnected")
    OVMODELS_VPNSTATS_SETTING(std::optional<VPNStatsPauseModel>, pause, Pause, "vpnStats_pause")
    OVMODELS_VPNSTATS_SETTING(std::optional<VPNStatsDynamicIpModel>, dynamicIp, DynamicIp, "vpnStats_dynamicIp")
    OVMODELS_VPNSTATS_SETTING(std::optional<VPNStatsVpnEntryModel>, vpnEntry, VpnEntry, "vpnStats_vpnEntry")
    OVMODELS_VPNSTATS_SETTING(std::optional<VPNStatsVpnExitModel>, vpnExit, VpnExit, "vpnStats_vpnExit")
    OVMODELS_VPNSTATS_SETTING(std::optional<VPNStatsConnectErrorModel>, connectError, ConnectError, "vpnStats_connectError")
    OVMODELS_VPNSTATS_SETTING(std::optional<VPNStatsNoNetworkModel>, noNetwork, NoNetwork, "vpnStats_noNetwork")
    OVMODELS_VPNSTATS_SETTING(std::optional<VPNStatsSelfHealModel>, selfHeal, SelfHeal, "vpnStats_selfHeal")
    OVMODELS_VPNSTATS_SETTING(std::optional<VPNStatsDnsErrorModel>, dnsError, DnsError, "vpnStats_dnsError")
    OVMODELS_VPNSTATS_SETTING(std::optional<VPNStatsExitLocationDownModel>, exitLocationDown, ExitLocationDown, "vpnStats_exitLocationDown")
    OVMODELS_VPNSTATS_SETTING(std::optional<VPNStatsReconnectModel>, reconnect, Reconnect, "vpnStats_reconnect")
    OVMODELS_VPNSTATS_SETTING(std::optional<VPNStatsUnexpectedDisconnectModel>, unexpectedDisconnect, UnexpectedDisconnect, "vpnStats_unexpectedDisconnect")
    OVMODELS_VPNSTATS_SETTING(std::optional<VPNStatsWaitForNetworkModel>, waitForNetwork, WaitForNetwork, "vpnStats_waitForNetwork")
    // Empty when nothing is stored.
    OVMODELS_VPNSTATS_SETTING(std::vector<OrvantaApiSDK::OTVPNStatsConnectionAttempt>, autoProtocolAttempts, AutoProtocolAttempts, "vpnStats_autoProtocolAttempts", {})
    OVMODELS_VPNSTATS_SETTING(std::vector<OrvantaApiSDK::OTVPNStatsOSEvent>, osEvents, OsEvents, "vpnStats_osEvents", {})
    OVMODELS_VPNSTATS_SETTING(std::vector<OrvantaApiSDK::OTVPNSessionStats>, failedToSendSessionStats, FailedToSendSessionStats, "vpnStats_failedToSendSessionStats", {})
#undef OVMODELS_VPNSTATS_SETTING
};

} // namespace OVModels
