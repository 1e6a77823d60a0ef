#pragma once
// The objects posted with the connection's notifications. They carry values only: no JSON form,
// no persistence. Value payloads are copied into the notification; ChangeVpnProfileNotification
// and VpnConnectionStateNotification are shared objects, so every observer of one post holds the
// same object. Fields fixed at creation are const.

#include "OVModels/Analytics/ConnectionEventSource.hpp"
#include "OVModels/ServerLocations/ClusterSelection.hpp"
#include "OVModels/VPN/AutoprotocolRules.hpp"
#include "OVModels/VPN/OVVPNProtocol.hpp"
#include "OVModels/VPN/VPNServerData.hpp"

#include "Platform/Foundation/Date.hpp"
#include "Platform/NetworkExtension/NEVPNConnection.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace OVModels {

struct FirewallNotification {
    const bool allowDns;
};

struct MultihopExitLocationStateChangeNotification {
    const double timestamp;
    const bool isDown;
};

struct ChangeServerNotification {
    const ClusterSelection selection;
};

class ChangeVpnProfileNotification final {
public:
    ChangeVpnProfileNotification(SettingsVPNProtocolConfiguration fromConfiguration,
        SettingsVPNProtocolConfiguration toConfiguration)
        : fromConfiguration(std::move(fromConfiguration)), toConfiguration(std::move(toConfiguration))
    {
    }

    const SettingsVPNProtocolConfiguration fromConfiguration;
    const SettingsVPNProtocolConfiguration toConfiguration;
};

// The protocol and error code travel as text here, unlike the other payloads.
struct VPNAutoProtocolStartedNotification {
    const double timestamp;
    const std::string vpnServerIp;
    const std::string vpnProtocol;
    const std::string errorCode;
};

struct VPNAutoProtocolFailedNotification {
    const std::int64_t attempt;
    const std::string errorDescription;
};

struct VPNCancelIntentNotification {
    VPNCancelIntentNotification(ConnectionEventSource from, Platform::Date date) : source(from), date(date) { }

    const ConnectionEventSource source;
    const Platform::Date date;
};

struct VPNConnectIntentNotification {
    VPNConnectIntentNotification(ConnectionEventSource from, VPNServerData to, Platform::Date date)
        : source(from), vpnServer(std::move(to)), date(date)
    {
    }

    const ConnectionEventSource source;
    // Its address list is shared with the server it was made from.
    const VPNServerData vpnServer;
    const Platform::Date date;
};

class VPNConnectionNotification {
public:
    // std::invalid_argument for a null connection.
    VPNConnectionNotification(std::shared_ptr<const Platform::NetworkExtension::NEVPNConnection> connection,
        OVVPNProtocol vpnProtocol, OVVPNTransportLayer transportProtocol, std::uint16_t port,
        std::optional<Platform::Date> connectionDate);

    const OVVPNProtocol vpnProtocol;
    const OVVPNTransportLayer transportProtocol;
    std::uint16_t port;
    const std::optional<Platform::Date> connectionDate;
    const std::shared_ptr<const Platform::NetworkExtension::NEVPNConnection> connection;

    // Asked of the connection at each call, never stored.
    Platform::NetworkExtension::NEVPNStatus status() const { return connection->status(); }
};

struct VPNConnectionResumedNotification {
    const double duration;
    const Platform::Date date;
};

struct VPNDisconnectIntentNotification {
    VPNDisconnectIntentNotification(ConnectionEventSource from, Platform::Date date) : source(from), date(date) { }

    const ConnectionEventSource source;
    const Platform::Date date;
};

// Unguarded: one thread at a time changes it.
class VpnConnectionStateNotification final {
public:
    // connectionDate absent, eventDate `now` (the current time unless a test supplies one).
    VpnConnectionStateNotification(VpnConnectionManagerState state, bool isUserIntent, bool isReconnectIntent,
        Platform::Date now = Platform::Date::now())
        : state(state), isUserIntent(isUserIntent), isReconnectIntent(isReconnectIntent), eventDate(now)
    {
    }

    const VpnConnectionManagerState state;
    bool isUserIntent;
    bool isReconnectIntent;
    std::optional<Platform::Date> connectionDate;
    Platform::Date eventDate;
};

struct VpnUINotification {
    VpnUINotification(Platform::NetworkExtension::NEVPNStatus status, OVVPNProtocol vpnProtocol,
        OVVPNTransportLayer transportProtocol, std::uint16_t port, VpnConnectionManagerState vpnConnectionManagerState,
        std::optional<Platform::Date> connectionDate, bool isUserIntent)
        : vpnProtocol(vpnProtocol), transportProtocol(transportProtocol), port(port), status(status),
          connectionDate(connectionDate), vpnConnectionManagerState(vpnConnectionManagerState), isUserIntent(isUserIntent)
    {
    }

    const OVVPNProtocol vpnProtocol;
    const OVVPNTransportLayer transportProtocol;
    std::uint16_t port;
    const Platform::NetworkExtension::NEVPNStatus status;
    const std::optional<Platform::Date> connectionDate;
    const VpnConnectionManagerState vpnConnectionManagerState;
    const bool isUserIntent;
};

} // namespace OVModels
