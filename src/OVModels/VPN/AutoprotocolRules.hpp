/*
 * Small value types that carry protocol selection from rule to result. The rule enums list what
 * can be tried, rule() turns an entry into an AutoprotocolRule, and an attempt pairs such a rule
 * with its number. Settings, states and errors are separate values that compare or convert on
 * their own, with no shared mutable state. Several arrays and enums here are tied by order or by
 * hand-kept lists, so adding an enumerator also means visiting the matching tables.
 */
#pragma once
// The values with which the connection manager chooses a protocol and reports where it stands:
// the rules it walks, the protocol choice as the settings screen shows it, the quick-connect
// target's title, the manager's states and its errors.

#include "OVModels/VPN/OVVPNProtocol.hpp"
#include "OVModels/VPNConfiguration/AutomaticProtocol.hpp"
#include "OVModels/VPN/ProviderConfigurationKeys.hpp"

#include "Support/Coding/Coding.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace OVModels {

// One try with the protocol's default port over the transport, its obfuscation flag included.
AutomaticProtocol makeAutomaticProtocol(OVVPNProtocol vpnProtocol, OVVPNTransportLayer transportLayer,
                                        std::int64_t connectionAttempt);
// One try with the given port number, never obfuscated.
AutomaticProtocol makeAutomaticProtocol(OVVPNProtocol vpnProtocol, OVVPNTransportLayer transportLayer, std::uint16_t port,
                                        std::int64_t connectionAttempt);

// Stores the kind with its try count, priority and timeout, and derives protocol, transport and
// port from the kind at each call, so those three cannot disagree with it.
class AutoprotocolRule {
public:
    // A new kind needs a case in port(), which otherwise gives 0, and in the other two switches
    // unless OpenVPN over UDP is right for it.
    enum class Kind { ike, openVpn, openVpnTcp, wireGuard, blockPortModeOne, blockPortModeTwo };

    // The numbers are stored unchecked, and two of them are adjacent integers, so swapping
    // tryCount and priority compiles without complaint.
    AutoprotocolRule(Kind kind, std::int64_t tryCount, std::int64_t priority, double timeout)
        : kind_(kind), tryCount_(tryCount), priority_(priority), timeout_(timeout)
    {
    }

    Kind kind() const noexcept { return kind_; }
    OVVPNProtocol vpnProtocol() const noexcept;
    TransportProtocol transportProtocol() const noexcept;
    // The bare number, for example 443 for blockPortModeOne and 80 for blockPortModeTwo.
    std::uint16_t port() const noexcept;
    std::int64_t tryCount() const noexcept { return tryCount_; }
    std::int64_t priority() const noexcept { return priority_; }
    // Seconds.
    double timeout() const noexcept { return timeout_; }

private:
    Kind kind_;
    std::int64_t tryCount_;
    std::int64_t priority_;
    double timeout_;
};

enum class DefaultAutoprotocolRules { ike, openVpn, openVpnTcp, wireGuard };
// Kept by hand beside the enum: a new enumerator is missed by code that iterates this array until
// it is added and the size raised.
inline constexpr std::array<DefaultAutoprotocolRules, 4> allDefaultAutoprotocolRules = {
    DefaultAutoprotocolRules::ike, DefaultAutoprotocolRules::openVpn, DefaultAutoprotocolRules::openVpnTcp,
    DefaultAutoprotocolRules::wireGuard};
// Builds a fresh rule by value; the enum itself holds no settings.
AutoprotocolRule rule(DefaultAutoprotocolRules rules) noexcept;

enum class BlockedPortAutoprotocolRules { blockPortModeOne, blockPortModeTwo };
// In priority order, 1 then 2, unlike the default rules' array.
inline constexpr std::array<BlockedPortAutoprotocolRules, 2> allBlockedPortAutoprotocolRules = {
    BlockedPortAutoprotocolRules::blockPortModeOne, BlockedPortAutoprotocolRules::blockPortModeTwo};
AutoprotocolRule rule(BlockedPortAutoprotocolRules rules) noexcept;

// AutoprotocolRule has no default constructor, so an attempt cannot be created without giving its
// rule.
struct AutoprotocolAttempt {
    std::int64_t attemptNumber;
    AutoprotocolRule autoprotocolRule;
};

enum class AutoprotocolState { tryOtherAttempt, autoprotocolStopped, autoprotocolConnectedSuccessfully, noAttemptsLeft };

// The named factories build either a manual choice with fixed ports or, through automatic(), the
// protocol currently picked by automatic mode.
struct SettingsVPNProtocolConfiguration {
    OVVPNProtocol vpnProtocol;
    OVVPNTransportLayer transportLayer;
    OVVPNTransportLayerPort port;
    // Switches protocolDescription() between the plain protocol text and the automatic label
    // around it.
    bool isAutomatic = false;

    static SettingsVPNProtocolConfiguration ikev2();
    static SettingsVPNProtocolConfiguration openVPNUDP();
    static SettingsVPNProtocolConfiguration openVPNTCP();
    static SettingsVPNProtocolConfiguration wireGuard();
    static SettingsVPNProtocolConfiguration velqor();

    // Protocol and transport kept, the default port of both, isAutomatic set.
    static SettingsVPNProtocolConfiguration automatic(const SettingsVPNProtocolConfiguration& configuration);
    static SettingsVPNProtocolConfiguration automatic(const AutomaticProtocol& automaticProtocol);

    // "OpenVPN (UDP)", "WireGuard®", or the automatic label around that text.
    std::string protocolDescription() const;

    // isAutomatic takes part, so ikev2() and automatic(ikev2()) differ even if their ports agree.
    friend bool operator==(const SettingsVPNProtocolConfiguration&, const SettingsVPNProtocolConfiguration&) = default;
};

std::string localizedTitle(QuickConnectOption option);

// The values index the name array behind rawValue(), so the order matters, and the spelling of
// each name is the text that is read back.
enum class VpnConnectionManagerState {
    resolveServer,
    createAndSaveProfileConfig,
    vpnProfileConnecting,
    vpnProfileDisconnecting,
    vpnProfileReaserting,
    vpnProfileDisconnected,
    vpnProfileConnected,
    autoprotocolIsRunnig,
    changingProtocol,
    changingProtocolToAuto,
    pausedConnection,
    pausedConnectionOnTrustedNetwork,
    changingConnectOnDemandRules,
};
// The case name.
std::string rawValue(VpnConnectionManagerState state);
// Nothing for a text that is not exactly one of the names, the empty text included.
std::optional<VpnConnectionManagerState> vpnConnectionManagerStateFromRawValue(std::string_view rawValue);
// Profile connecting, disconnecting and reasserting, and the protocol changes. Resolving the
// server, saving the profile and changing on-demand rules are left out. Raising the size without
// adding an entry would put resolveServer, the zero value, in the last slot.
inline constexpr std::array<VpnConnectionManagerState, 6> transitionalStates = {
    VpnConnectionManagerState::vpnProfileConnecting, VpnConnectionManagerState::vpnProfileDisconnecting,
    VpnConnectionManagerState::vpnProfileReaserting, VpnConnectionManagerState::autoprotocolIsRunnig,
    VpnConnectionManagerState::changingProtocol,     VpnConnectionManagerState::changingProtocolToAuto};

// A plain value, not derived from std::exception. A reason is present exactly when the kind is
// profileValidationFailed, which the two ways of building one ensure.
class VPNConnectionError {
public:
    enum class Kind {
        profileValidationFailed,
        otherVpnDetected,
        networkNotReachable,
        userUnauthorize,
        subscriptionAbsent,
        subscriptionExpire,
        resolveVpnServerError,
        emptyCredentials,
        userRetryIntent,
        waitConnectingStatusTimeout,
        unknown,
        needAppRestart,
        couldNotFetchManager,
        extensionDisabled,
    };

    // Any case but profileValidationFailed (std::invalid_argument for that one).
    explicit VPNConnectionError(Kind kind);
    static VPNConnectionError profileValidationFailed(std::string reason);

    Kind kind() const noexcept { return kind_; }
    // Points into this error, so copy the text if it must outlive it.
    const std::optional<std::string>& reason() const noexcept { return reason_; }

    // The reason counts too: two validation failures with different texts are unequal.
    friend bool operator==(const VPNConnectionError&, const VPNConnectionError&) = default;

private:
    // Private, so that outside code has to name a kind.
    VPNConnectionError() = default;
    Kind kind_ = Kind::unknown;
    std::optional<std::string> reason_;
};

} // namespace OVModels

