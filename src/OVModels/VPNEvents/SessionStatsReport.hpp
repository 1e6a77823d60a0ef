#pragma once
// The upload record of one VPN session, assembled from its statistics records. Texts, flags,
// counts and lists are copied; seconds become whole milliseconds (truncated toward zero); an
// absent part, or an absent optional field of a present part, leaves its report fields absent;
// the user-rating fields are always absent. A seconds value without a millisecond form (not
// finite, or outside the 64-bit range once multiplied) also leaves its report field absent.
// Pure: reads nothing but its arguments.

#include "OVModels/VPNEvents/VPNStatsModels.hpp"

#include "OrvantaApiSDK/OTVPNSessionStats.hpp"

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace OVModels {

// The constructor's labelled arguments; give them with designated initialisers.
struct VPNSessionStatsParts {
    std::optional<VPNStatsSourceModel> source = std::nullopt;
    std::optional<VPNStatsSessionModel> session = std::nullopt;
    std::optional<VPNStatsAppModel> app = std::nullopt;
    std::optional<VPNStatsDeviceModel> device = std::nullopt;
    std::optional<VPNStatsConnectIntentModel> connectIntent = std::nullopt;
    std::optional<VPNStatsConnectedModel> connected = std::nullopt;
    std::optional<VPNStatsCancelIntentModel> cancelIntent = std::nullopt;
    std::optional<VPNStatsCanceledModel> canceled = std::nullopt;
    std::optional<VPNStatsDisconnectIntentModel> disconnectIntent = std::nullopt;
    std::optional<VPNStatsDisconnectedModel> disconnected = std::nullopt;
    std::optional<VPNStatsPauseModel> pause = std::nullopt;
    std::optional<VPNStatsDynamicIpModel> dynamicIp = std::nullopt;
    std::optional<VPNStatsVpnEntryModel> vpnEntry = std::nullopt;
    std::optional<VPNStatsVpnExitModel> vpnExit = std::nullopt;
    std::optional<VPNStatsConnectErrorModel> connectError = std::nullopt;
    std::optional<VPNStatsNoNetworkModel> noNetwork = std::nullopt;
    std::optional<VPNStatsSelfHealModel> selfHeal = std::nullopt;
    std::optional<VPNStatsDnsErrorModel> dnsError = std::nullopt;
    std::optional<VPNStatsExitLocationDownModel> exitLocationDown = std::nullopt;
    std::optional<VPNStatsReconnectModel> reconnect = std::nullopt;
    std::optional<VPNStatsUnexpectedDisconnectModel> unexpectedDisconnect = std::nullopt;
    std::optional<VPNStatsWaitForNetworkModel> waitForNetwork = std::nullopt;
    std::optional<std::vector<OrvantaApiSDK::OTVPNStatsConnectionAttempt>> autoProtocolAttempts = std::nullopt;
    std::optional<std::vector<OrvantaApiSDK::OTVPNStatsOSEvent>> osEvents = std::nullopt;
    std::optional<bool> incomplete = std::nullopt;
    std::optional<VPNStatsPostQuantumSecurityModel> postQuantumSession = std::nullopt;
    bool isSessionQuantumProof = false;
};

OrvantaApiSDK::OTVPNSessionStats makeVPNSessionStats(const VPNSessionStatsParts& parts);

// One row of the mapping: the report field, the argument it comes from, the model field (empty
// for an argument copied whole) and whether seconds become milliseconds. The constructor runs
// exactly these rows.
struct VPNSessionStatsRow {
    std::string_view reportField;
    std::string_view argument;
    std::string_view modelField;
    bool milliseconds;
    std::function<void(const VPNSessionStatsParts&, OrvantaApiSDK::OTVPNSessionStats::Fields&)> apply;
};

const std::vector<VPNSessionStatsRow>& vpnSessionStatsTable();

} // namespace OVModels
