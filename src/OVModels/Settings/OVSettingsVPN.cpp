/*
 * Reads, checks and stores the VPN protocol and port, and builds the observable properties of the
 * settings class. A protocol goes through one filter and a port through one conversion whether it
 * is read directly, inside a change or by a property, so the three agree on what a stored value
 * means. Port writes all end in changePort, which hands both keys to a single update of the suite.
 * No value is cached in these functions; each call goes back to the suite.
 */
#include "OVModels/Settings/OVSettingsVPN.hpp"

#include "OVModels/Settings/ObservableSetting.hpp"

#include <algorithm>

namespace OVModels {

namespace {

constexpr const char* portValueKeyName = "vpn_portValue";
constexpr const char* portObfuscatedKeyName = "vpn_isPortObfuscated";

// Falls back without touching the suite. An empty list of offered protocols gives ike for any
// input.
OVVPNProtocol offeredOrIke(OVVPNProtocol stored)
{
    const auto& offered = availableProtocols();
    return std::find(offered.begin(), offered.end(), stored) != offered.end() ? stored : OVVPNProtocol::ike;
}

// Widens the 16-bit number to the signed 64-bit form that portFrom converts back. Both entries are
// returned every time, so a write made from this result cannot leave one key behind.
Platform::UserDefaults::KeyValues vpnStoredPort(const OVVPNTransportLayerPort& port)
{
    return {{portValueKeyName, Platform::PropertyListValue(static_cast<std::int64_t>(port.port))},
            {portObfuscatedKeyName, Platform::PropertyListValue(port.isObfuscated)}};
}

} // namespace

OVVPNProtocol OVSettingsVPN::vpnProtocol() const
{
    return offeredOrIke(vpnProtocolKey().read(*userDefaults));
}

bool OVSettingsVPN::changeVpnProtocol(const std::function<void(OVVPNProtocol&)>& change) const
{
    return vpnProtocolKey().change(*userDefaults, [&](OVVPNProtocol& value) {
        // The filter runs before the caller's change, so the caller edits what vpnProtocol() would
        // return. A change that leaves the value alone hands back ike when the stored protocol is
        // not offered.
        value = offeredOrIke(value);
        change(value);
    });
}

OVSettingsVPN::Port OVSettingsVPN::portFrom(const std::optional<Platform::PropertyListValue>& number,
                                            const std::optional<Platform::PropertyListValue>& obfuscated)
{
    std::int64_t value = defaultPortNumber;
    if (number) {
        value = bridgeFor<std::int64_t>()->convert(*number).value_or(defaultPortNumber);
    }
    // Checked while still 64 bits wide, before the narrowing cast: 70000 becomes 4500 here, where
    // a bare cast to 16 bits would give 4464. Both 0 and 65535 pass.
    if (value < 0 || value > 65535) {
        value = defaultPortNumber;
    }
    bool isObfuscated = false;
    if (obfuscated) {
        isObfuscated = bridgeFor<bool>()->convert(*obfuscated).value_or(false);
    }
    return Port(static_cast<std::uint16_t>(value), isObfuscated);
}

OVSettingsVPN::Port OVSettingsVPN::port() const
{
    return portFrom(userDefaults->object(portValueKeyName), userDefaults->object(portObfuscatedKeyName));
}

void OVSettingsVPN::setPort(const Port& value) const
{
    // Assigns the whole Port, so both parts are replaced. The result of changePort is dropped, and
    // a failed update shows only in the log.
    changePort([&value](Port& port) { port = value; });
}

bool OVSettingsVPN::changePort(const std::function<void(Port&)>& change) const
{
    std::exception_ptr changeFailure;
    bool stored = false;
    try {
        userDefaults->update({portValueKeyName, portObfuscatedKeyName}, [&](const Platform::UserDefaults::KeyValues& current) {
            // Clears what an earlier run may have left, so if update calls this function again,
            // only the last run decides what is rethrown.
            changeFailure = nullptr;
            Port port = portFrom(current.at(portValueKeyName), current.at(portObfuscatedKeyName));
            try {
                change(port);
            } catch (...) {
                // Kept aside instead of passing through update, so edits made before the throw are
                // still returned for storing: a change that sets 443 and then throws hands 443 to
                // the update, and the caller gets the exception afterwards.
                changeFailure = std::current_exception();
            }
            return vpnStoredPort(port);
        });
        stored = true;
    } catch (const std::exception& error) {
        // The number's key name stands for the pair in the log.
        SettingsDetail::logChangeFailure(portValueKeyName, error);
    }
    // Placed after the update's own catch, so the caller's exception comes out even when the
    // update failed as well.
    if (changeFailure) {
        std::rethrow_exception(changeFailure);
    }
    return stored;
}

std::optional<Platform::PropertyListData> OVSettingsVPN::data(const std::string& key) const
{
    try {
        return userDefaults->data(key);
    } catch (const std::exception&) {
        // A failed read looks the same as an absent key to the caller, and is not logged.
        return std::nullopt;
    }
}

Support::Reactive::Property<bool> OVSettingsVPN::Reactive::isVeldanaOn() const { return observableSetting(isVeldanaOnKey(), userDefaults_); }
Support::Reactive::Property<bool> OVSettingsVPN::Reactive::isConnectOnLaunchOn() const { return observableSetting(isConnectOnLaunchOnKey(), userDefaults_); }
Support::Reactive::Property<bool> OVSettingsVPN::Reactive::isKillSwitchOn() const { return observableSetting(isKillSwitchOnKey(), userDefaults_); }
Support::Reactive::Property<OVVPNConnectOnDemandOption> OVSettingsVPN::Reactive::connectOnDemandOption() const
{
    return observableSetting(connectOnDemandOptionKey(), userDefaults_);
}
Support::Reactive::Property<OVVPNConnectOnDemandOption> OVSettingsVPN::Reactive::autoConnectOption() const
{
    return observableSetting(autoConnectOptionKey(), userDefaults_);
}

Support::Reactive::Property<OVVPNProtocol> OVSettingsVPN::Reactive::vpnProtocol() const
{
    // Needs its own reader, because the plain key would report a stored protocol that is not
    // offered. The watched name must match the one in vpnProtocolKey().
    return observableSetting<OVVPNProtocol>({"vpn_protocol"}, userDefaults_, [](Platform::UserDefaults& suite) {
        return offeredOrIke(vpnProtocolKey().read(suite));
    });
}

Support::Reactive::Property<OVVPNTransportLayer> OVSettingsVPN::Reactive::transportLayer() const
{
    return observableSetting(transportLayerKey(), userDefaults_);
}

// Either key's change re-reads both; one commit of both keys may report each of them, and the
// second report finds the same value and is dropped.
Support::Reactive::Property<OVSettingsVPN::Port> OVSettingsVPN::Reactive::port() const
{
    // Converts with portFrom, as port() does, so observers get the same defaults and range check.
    return observableSetting<Port>({portValueKeyName, portObfuscatedKeyName}, userDefaults_, [](Platform::UserDefaults& suite) {
        return portFrom(suite.object(portValueKeyName), suite.object(portObfuscatedKeyName));
    });
}

Support::Reactive::Property<bool> OVSettingsVPN::Reactive::isAutomaticProtocolEnabled() const
{
    return observableSetting(isAutomaticProtocolEnabledKey(), userDefaults_);
}
Support::Reactive::Property<AutomaticProtocol> OVSettingsVPN::Reactive::automaticProtocol() const
{
    return observableSetting(automaticProtocolKey(), userDefaults_);
}
Support::Reactive::Property<QuickConnectOption> OVSettingsVPN::Reactive::quickConnectOption() const
{
    return observableSetting(quickConnectOptionKey(), userDefaults_);
}
Support::Reactive::Property<bool> OVSettingsVPN::Reactive::continueWireguardSetup() const
{
    return observableSetting(continueWireguardSetupKey(), userDefaults_);
}
Support::Reactive::Property<bool> OVSettingsVPN::Reactive::isBlockedPortsMode() const
{
    // Goes through the repeat-keeping helper, unlike its neighbours, so an observer may also be
    // told of a write that leaves the value as it was.
    return observableSettingKeepingRepeats(isBlockedPortsModeKey(), userDefaults_);
}
Support::Reactive::Property<bool> OVSettingsVPN::Reactive::isAutoConnectOn() const { return observableSetting(isAutoConnectOnKey(), userDefaults_); }
Support::Reactive::Property<std::optional<Platform::Date>> OVSettingsVPN::Reactive::connectionTimeDate() const
{
    return observableSetting(connectionTimeDateKey(), userDefaults_);
}
Support::Reactive::Property<AutoConnectToSelection> OVSettingsVPN::Reactive::alwaysConnectTo() const
{
    return observableSetting(alwaysConnectToKey(), userDefaults_);
}
Support::Reactive::Property<std::vector<WiFiNetwork>> OVSettingsVPN::Reactive::trustedWifiNetworks() const
{
    return observableSetting(trustedWifiNetworksKey(), userDefaults_);
}
Support::Reactive::Property<WiFiNetworkConnectionType> OVSettingsVPN::Reactive::defaultWifiConnectionType() const
{
    // Takes the name from the optional key, so both use one stored entry, but swaps the type for a
    // plain one with a default. The direct accessor can still tell "not chosen" from ignore; this
    // property cannot.
    return observableSetting(TypedKey<WiFiNetworkConnectionType>(defaultWifiNetworkConnectionTypeKey().keyName(), WiFiNetworkConnectionType::ignore),
                             userDefaults_);
}
Support::Reactive::Property<IDACSettings> OVSettingsVPN::Reactive::idacSettings() const
{
    return observableSetting(idacSettingsKey(), userDefaults_);
}

} // namespace OVModels
