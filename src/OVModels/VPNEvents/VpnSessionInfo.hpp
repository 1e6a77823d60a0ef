#pragma once
// The record of one VPN session, shared by the application and the tunnel providers as JSON:
// its protocol, transport and server, what started it, and counters, last-event times and lists
// of how the tunnel behaved. Four fields are fixed at creation; the rest are plain members whose
// writers the owner serialises. The lists are guarded (any thread may read or append) and shared
// by reference, so replacing a list and changing its contents are different operations.
//
// JSON: keys are the field names; absent optional fields are left out; every other field is
// required when read, lists included. Lists are coded strictly through Support::Coding, so a
// fraction in "stopTunnelReasons" fails the record; an absent element of "ips" is null and stays
// in place. Dates use the coder's default form (seconds since 2001-01-01).

#include "OVModels/Analytics/ConnectionEventSource.hpp"
#include "OVModels/Engagement/OVABTest.hpp"
#include "OVModels/VPN/IDACSettings.hpp"
#include "OVModels/VPN/OVVPNAppPlugInCommunication.hpp"
#include "OVModels/VPN/OVVPNProtocol.hpp"
#include "OVModels/VPN/ProviderConfigurationKeys.hpp"
#include "OVModels/VPN/VPNServerData.hpp"

#include "AsyncPelko/QueueProtectedArray.hpp"
#include "Platform/Foundation/Date.hpp"
#include "Support/Coding/Coding.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace OVModels {

class VpnSessionInfo final {
public:
    template <typename Element>
    using GuardedList = std::shared_ptr<AsyncPelko::QueueProtectedArray<Element>>;

    VpnSessionInfo(std::string id, OVVPNProtocol vpnProtocol, TransportProtocol transportProtocol, bool isAutomaticProtocol,
                   IDACSettings idacSettings);
    static std::shared_ptr<VpnSessionInfo> make(std::string id, OVVPNProtocol vpnProtocol, TransportProtocol transportProtocol,
                                                bool isAutomaticProtocol, IDACSettings idacSettings)
    {
        return std::make_shared<VpnSessionInfo>(std::move(id), vpnProtocol, transportProtocol, isAutomaticProtocol,
                                                std::move(idacSettings));
    }

    const std::string& id() const noexcept { return id_; }
    OVVPNProtocol vpnProtocol() const noexcept { return vpnProtocol_; }
    bool isAutomaticProtocol() const noexcept { return isAutomaticProtocol_; }
    TransportProtocol transportProtocol() const noexcept { return transportProtocol_; }

    std::optional<Platform::Date> firstConnectionDate;
    // Absent until setAvailableServerIps.
    GuardedList<std::string> availableServerIps;
    std::optional<VPNServerData> vpnServer;
    std::optional<ConnectionEventSource> connectSource;
    GuardedList<std::int64_t> stopTunnelReasons = newList<std::int64_t>();
    GuardedList<Platform::Date> wakeDates = newList<Platform::Date>();
    GuardedList<Platform::Date> sleepDates = newList<Platform::Date>();
    std::int64_t startTunnelCount = 0;
    std::int64_t startTunnelWithIdCount = 0;
    double connnectedTime = 0;
    std::int64_t noNetEventCount = 0;
    std::optional<double> noNetEventLastTimestamp;
    std::int64_t connectingAfterConnectOnDemand = 0;
    std::optional<double> lastConnectingAfterConnectOnDemandTimestamp;
    std::int64_t reconnectIntentCount = 0;
    std::int64_t connectedAfterReconnectIntentCount = 0;
    std::int64_t noNetTimeoutEventCount = 0;
    std::int64_t noNetCheckSuccessfulEventCount = 0;
    std::optional<double> noNetCheckSuccessfulLastTimestamp;
    std::int64_t successSelfHealCount = 0;
    double lastSuccessSelfHealTimestamp = 0;
    std::int64_t selfHealCount = 0;
    std::optional<double> lastSelfHealTimestamp;
    std::int64_t wireguardHandshakeFailCount = 0;
    std::int64_t connectedAfterConnectOnDemand = 0;
    std::int64_t validateClientKeyCount = 0;
    std::int64_t validateClientKeySuccessCount = 0;
    std::int64_t wgNewKeysReconfigured = 0;
    std::int64_t wgStartServerReconfigure = 0;
    std::int64_t wgNewServerReconfigured = 0;
    // Seconds.
    std::int64_t totalActiveSessionTime = 0;
    std::int64_t totalSleepSessionTime = 0;
    std::int64_t totalSleepCount = 0;
    std::int64_t totalWakeCount = 0;
    std::int64_t handshakeErrorGapCount = 0;
    std::int64_t selfHealPublicKeyMissmatchCount = 0;
    bool peer2Exists = false;
    bool shouldValidateKey = false;
    std::int64_t ipRotatorEventCount = 0;
    std::int64_t ipRotatorErrorCount = 0;
    std::optional<bool> isIPRotatorAvailable;
    std::optional<double> ipRotatorLastTimestamp;
    std::int64_t dnsResolutionFailCount = 0;
    std::optional<std::string> lastDnsResolutionError;
    std::optional<std::string> lastDnsHostnameFailedToResolve;
    std::optional<double> lastDnsResolutionFailTimestamp;
    bool isPostQuantumSecureConnection = false;
    GuardedList<PostQuantumSecuritySessionState> pqsSessionStates = newList<PostQuantumSecuritySessionState>();
    // Newest last; an element may be absent.
    GuardedList<std::optional<std::string>> ips = newList<std::optional<std::string>>();
    std::optional<std::string> peer2Ip;
    IDACSettings idacSettings;
    GuardedList<OVABTest> abTests = newList<OVABTest>();

    // Replaces the contents of the present list (same object), or makes the list.
    void setAvailableServerIps(std::vector<std::string> addresses);

    // "<h>h <m>min <s>s", exact for any 64-bit values (the total computed in 128 bits).
    std::string getTotalActiveTimeDescription() const;
    std::string getTotalSleepTimeDescription() const;
    std::string getTotalTimeDescription() const;
    // From firstConnectionDate to `now`, whole seconds toward zero; absent without a first
    // connection or when the interval has no 64-bit form.
    std::optional<std::string> getTimeFromFirstConnect(Platform::Date now = Platform::Date::now()) const;
    // noNetEventCount of all no-net events and successful checks, as a rounded percentage;
    // absent when there are none, or when the total or the rate does not fit 64 bits.
    std::optional<std::int64_t> getNoNetRate() const;
    std::optional<Platform::Date> getLatestWakeTime() const;
    // The last element of ips; absent when it is absent, however many came before.
    std::optional<std::string> getLatestIp() const;
    bool isCustomSession() const noexcept { return vpnServer && vpnServer->vpnProtocol.has_value(); }

private:
    template <typename Element>
    static GuardedList<Element> newList()
    {
        return std::make_shared<AsyncPelko::QueueProtectedArray<Element>>();
    }

    std::string id_;
    OVVPNProtocol vpnProtocol_;
    bool isAutomaticProtocol_;
    TransportProtocol transportProtocol_;
};

} // namespace OVModels

template <>
struct Support::Coding::Coding<OVModels::VpnSessionInfo> {
    static OVModels::VpnSessionInfo decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::VpnSessionInfo& value);
};
