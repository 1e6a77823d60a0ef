/*
 * Ties each VPN setting to a key text, a value type and a default, and gives it typed access to
 * the suite. A macro writes the key function and accessors for most settings, so a read or write
 * goes from accessor to typed key to suite with no step between. Protocol and port are written by
 * hand, because one needs a check on reading and the other joins two keys. The nested observer
 * class reuses the same key functions, so a default changed in a key function reaches both direct
 * and observed reads.
 */
#pragma once
// Settings of the VPN connection ("vpn_" keys), on the group suite. Besides it the group holds
// the process's standard suite, though it keeps none of its keys there.
//
// vpnProtocol reads as ike for a protocol this build does not offer; the stored text stays.
// port lives in two keys, "vpn_portValue" and "vpn_isPortObfuscated", always written together
// in one commit, so no reader ever sees a new number with an old flag; a stored number outside
// 0 to 65535 reads as 4500.

#include "OVModels/Features/AutoConnectToSelection.hpp"
#include "OVModels/Features/NetworkProfile.hpp"
#include "OVModels/ServerLocations/ClusterSelectionStorable.hpp"
#include "OVModels/Features/SplitTunnelRecords.hpp"
#include "OVModels/ServerLocations/DynamicIPRange.hpp"
#include "OVModels/ServerLocations/PreferredLocation.hpp"
#include "OVModels/Settings/SettingAccessor.hpp"
#include "OVModels/Settings/TypedKey.hpp"
#include "OVModels/VPN/IDACSettings.hpp"
#include "OVModels/VPN/OVVPNProtocol.hpp"
#include "OVModels/VPN/OVVPNSettingsProtocol.hpp"
#include "OVModels/VPNConfiguration/AutomaticProtocol.hpp"
#include "OVModels/VPNEvents/IntentionalDisconnectRecord.hpp"
#include "OVModels/VPNEvents/UnintentionalDisconnectListenerRecord.hpp"

#include "Platform/Foundation/Date.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Support/Reactive/Property.hpp"
#include "Support/UUID.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace OVModels {

// Serves the provider-configuration builders' view of the settings.
class OVSettingsVPN : public OVVPNSettingsProtocol {
public:
    using Port = OVVPNTransportLayerPort;
    using Strings = std::vector<std::string>;
    using DataList = std::vector<Platform::PropertyListData>;

    // Takes shared ownership of both suites. In the initializers the inner names are the
    // parameters, not the members. The group suite must not be null, as the accessors dereference
    // it without a check.
    OVSettingsVPN(std::shared_ptr<Platform::UserDefaults> userDefaults,
                  std::shared_ptr<Platform::UserDefaults> standardUserDefaults)
        : userDefaults(std::move(userDefaults)), standardUserDefaults(std::move(standardUserDefaults))
    {
    }

    // The group suite.
    std::shared_ptr<Platform::UserDefaults> userDefaults;
    // The process's standard suite.
    std::shared_ptr<Platform::UserDefaults> standardUserDefaults;

    // Serves both as the default of the typed key and as the fallback in portFrom, so the two
    // cannot drift apart. Its 16-bit type ensures that the fallback itself lies within the
    // accepted range.
    static constexpr std::uint16_t defaultPortNumber = 4500;

    // The raw key: reading through it skips the check against the offered protocols, so it can
    // give a protocol that vpnProtocol() would replace with ike. Code that acts on the protocol
    // should call vpnProtocol().
    static TypedKey<OVVPNProtocol> vpnProtocolKey() { return {"vpn_protocol", OVVPNProtocol::ike}; }
    // Its accessors are declared further down, after the local macro has ended, and use this
    // function directly. The observed property uses it too, so udp is the default for both.
    static TypedKey<OVVPNTransportLayer> transportLayerKey() { return {"vpn_transportLayer", OVVPNTransportLayer::udp}; }
    // Describes the number alone, as a 64-bit value without a range check: a stored 70000 is
    // outside what port() accepts, yet nothing in this key says so. Writing through it would leave
    // the flag of an earlier port beside the new number; setPort and changePort keep the two
    // together.
    static TypedKey<std::int64_t> portValueKey() { return {"vpn_portValue", defaultPortNumber}; }
    // The other half of the port pair. Written alone, it would attach a new flag to whatever
    // number is already stored, so changes belong in changePort.
    static TypedKey<bool> isPortObfuscatedKey() { return {"vpn_isPortObfuscated", false}; }
    // Shares its type and default with the key below but not its entry: setting one to another
    // option leaves the other as it was.
    static TypedKey<OVVPNConnectOnDemandOption> connectOnDemandOptionKey() { return {"vpn_connectOnDemandOption", OVVPNConnectOnDemandOption::off}; }
    // A separate entry from isAutoConnectOn, which is a plain boolean under its own key. Changing
    // this option does not switch that flag, nor the reverse.
    static TypedKey<OVVPNConnectOnDemandOption> autoConnectOptionKey() { return {"vpn_autoConnectOption", OVVPNConnectOnDemandOption::off}; }

    // A key and its accessors.
#define OVMODELS_VPN_SETTING(Type, name, Name, keyName, ...)                                                           \
    static TypedKey<Type> name##Key() { return TypedKey<Type>(keyName __VA_OPT__(, ) __VA_ARGS__); }                   \
    OVMODELS_SETTING(Type, name, Name, name##Key())

    // This line yields isAutomaticProtocolEnabledKey(), returning
    // TypedKey<bool>("vpn_isAutomaticProtocolEnabled", true), plus the accessors. An entry without
    // a default, as most optional ones are, drops the comma and passes the name alone. Key texts
    // don't always follow the member name: vpnProtocolBeforeCustomLocation is stored as
    // "vpn_protocolBeforeCustomLocation". Keep the texts as they are, since a changed one no
    // longer finds values already stored. A type with a comma outside parentheses, such as a map,
    // needs an alias first, or the macro would split it into two arguments.
    OVMODELS_VPN_SETTING(bool, isAutomaticProtocolEnabled, IsAutomaticProtocolEnabled, "vpn_isAutomaticProtocolEnabled", true)
    OVMODELS_VPN_SETTING(AutomaticProtocol, automaticProtocol, AutomaticProtocol, "vpn_automaticProtocol", AutomaticProtocol::defaultValue())
    OVMODELS_VPN_SETTING(QuickConnectOption, quickConnectOption, QuickConnectOption, "vpn_quickConnectOption", QuickConnectOption::fastestLocation)
    OVMODELS_VPN_SETTING(std::optional<OVVPNProtocol>, vpnProtocolBeforeCustomLocation, VpnProtocolBeforeCustomLocation, "vpn_protocolBeforeCustomLocation")
    OVMODELS_VPN_SETTING(std::optional<PreferredLocation>, quickConnectPreferredLocation, QuickConnectPreferredLocation, "vpn_quickConnectPreferredLocation")
    OVMODELS_VPN_SETTING(std::optional<ClusterSelectionStorable>, currentClusterSelection, CurrentClusterSelection, "vpn_clusterSelectionStorable")
    OVMODELS_VPN_SETTING(std::optional<DynamicIPRange>, lastSelectedRotationRange, LastSelectedRotationRange, "vpn_lastSelectedRotationRange")
    OVMODELS_VPN_SETTING(std::optional<DynamicIPRange>, lastSelectedMultiIPRange, LastSelectedMultiIPRange, "vpn_lastSelectedMultiIPRange")
    // Neither unit when nothing is stored.
    OVMODELS_VPN_SETTING(IDACSettings, idacSettings, IdacSettings, "vpn_idacSettings", IDACSettings{})
    OVMODELS_VPN_SETTING(std::optional<bool>, isAutomaticProtocolEnabledBeforeCustomLocation, IsAutomaticProtocolEnabledBeforeCustomLocation, "vpn_isAutomaticProtocolEnabledBeforeCustomLocation")
    OVMODELS_VPN_SETTING(bool, isBlockedPortsMode, IsBlockedPortsMode, "vpn_isBlockedPortsMode", false)
    OVMODELS_VPN_SETTING(bool, continueWireguardSetup, ContinueWireguardSetup, "vpn_continueWireguardSetup", false)
    OVMODELS_VPN_SETTING(std::optional<std::string>, wgPeer2PubKey, WgPeer2PubKey, "vpn_wgPeer2PubKey")
    OVMODELS_VPN_SETTING(bool, isKillSwitchOn, IsKillSwitchOn, "vpn_isKillSwitchOn", false)
    OVMODELS_VPN_SETTING(bool, isVeldanaOn, IsVeldanaOn, "vpn_isVeldanaOn", false)
    OVMODELS_VPN_SETTING(Strings, trelvaneDomains, TrelvaneDomains, "vpn_trelvaneDomains", Strings{})
    OVMODELS_VPN_SETTING(bool, isTrelvaneOn, IsTrelvaneOn, "vpn_isTrelvaneOn", false)
    OVMODELS_VPN_SETTING(bool, includeAllNetworks, IncludeAllNetworks, "vpn_includeAllNetworks", false)
    OVMODELS_VPN_SETTING(bool, excludeLocalNetworks, ExcludeLocalNetworks, "vpn_excludeLocalNetworks", false)
    OVMODELS_VPN_SETTING(bool, isInvisibleOnLAN, IsInvisibleOnLAN, "vpn_isInvisibleOnLAN", false)
    OVMODELS_SETTING(OVVPNConnectOnDemandOption, connectOnDemandOption, ConnectOnDemandOption, connectOnDemandOptionKey())
    OVMODELS_SETTING(OVVPNConnectOnDemandOption, autoConnectOption, AutoConnectOption, autoConnectOptionKey())
    OVMODELS_VPN_SETTING(bool, isAutoConnectOn, IsAutoConnectOn, "vpn_isAutoConnectOn", false)
    OVMODELS_VPN_SETTING(bool, isConnectOnLaunchOn, IsConnectOnLaunchOn, "vpn_isConnectOnLaunchOn", false)
    OVMODELS_VPN_SETTING(bool, isConnectOnUnsecureNetworksOn, IsConnectOnUnsecureNetworksOn, "vpn_isConnectOnUnsecureNetworksOn", false)
    OVMODELS_VPN_SETTING(bool, isMobileNetworkAutoConnectionTrusted, IsMobileNetworkAutoConnectionTrusted, "vpn_isMobileNetworkAutoConnectionTrusted", false)
    OVMODELS_VPN_SETTING(Strings, trustedWifiNames, TrustedWifiNames, "vpn_trustedWifiNames", Strings{})
    OVMODELS_VPN_SETTING(std::vector<WiFiNetwork>, trustedWifiNetworks, TrustedWifiNetworks, "vpn_trustedWifiNetworks", std::vector<WiFiNetwork>{})
    // Nothing while no type was chosen.
    OVMODELS_VPN_SETTING(std::optional<WiFiNetworkConnectionType>, defaultWifiNetworkConnectionType, DefaultWifiNetworkConnectionType, "vpn_defaultWifiConnectionType")
    OVMODELS_VPN_SETTING(std::vector<AppMetadata>, trelvaneApps, TrelvaneApps, "vpn_trelvaneApps", std::vector<AppMetadata>{})
    // A plain key: the fastest location when nothing usable is stored.
    OVMODELS_VPN_SETTING(AutoConnectToSelection, alwaysConnectTo, AlwaysConnectTo, "vpn_alwaysConnectTo", AutoConnectToSelection::defaultValue())
    OVMODELS_VPN_SETTING(bool, isAutoConnectLocationUnavailable, IsAutoConnectLocationUnavailable, "vpn_isAutoConnectLocationUnavailable", false)
    OVMODELS_VPN_SETTING(bool, disconnectedBecauseOfAutoConnect, DisconnectedBecauseOfAutoConnect, "vpn_disconnectedBecauseOfAutoConnect", false)
    OVMODELS_VPN_SETTING(std::optional<NetworkProfileDescription>, currentNetworkDescription, CurrentNetworkDescription, "vpn_currentNetworkDescription")
    OVMODELS_VPN_SETTING(std::optional<Support::UUID>, currentMultihopExitLocationId, CurrentMultihopExitLocationId, "vpn_currentMultihopExitLocationId")
    OVMODELS_VPN_SETTING(std::optional<Support::UUID>, newMultihopExitLocationId, NewMultihopExitLocationId, "vpn_newMultihopExitLocationId")
    OVMODELS_VPN_SETTING(std::optional<std::int64_t>, ipRotatingNotAvailableCount, IpRotatingNotAvailableCount, "vpn_ipRotatingNotAvailableCount")
    OVMODELS_VPN_SETTING(std::int64_t, overallConnectionTime, OverallConnectionTime, "vpn_overallConnectionTime", 0)
    OVMODELS_VPN_SETTING(std::optional<Platform::Date>, connectionTimeDate, ConnectionTimeDate, "vpn_connectionTimeDate")
    OVMODELS_VPN_SETTING(std::optional<Platform::Date>, connectionTimeDateBeforePause, ConnectionTimeDateBeforePause, "vpn_connectionTimeDateBeforePause")
    OVMODELS_VPN_SETTING(std::optional<Platform::Date>, pauseVpnEndDate, PauseVpnEndDate, "vpn_pauseVpnEndDate")
    OVMODELS_VPN_SETTING(double, selectedPauseDuration, SelectedPauseDuration, "vpn_selectedPauseDuration", 0.0)
    OVMODELS_VPN_SETTING(std::optional<std::int64_t>, widgetTriggeredPauseDuration, WidgetTriggeredPauseDuration, "vpn_widgetTriggeredPauseDuration")
    OVMODELS_VPN_SETTING(bool, vpnConnectionResumingFromPause, VpnConnectionResumingFromPause, "vpn_connectionResumingFromPause", false)
    OVMODELS_VPN_SETTING(bool, vpnOnEventSent, VpnOnEventSent, "vpn_vpnOnEventSent", false)
    OVMODELS_VPN_SETTING(std::optional<UnintentionalDisconnectListenerRecord>, lastVPNStatus, LastVPNStatus, "vpn_lastVPNStatus")
    OVMODELS_VPN_SETTING(std::optional<IntentionalDisconnectRecord>, lastIntentionalDisconnect, LastIntentionalDisconnect, "vpn_lastIntentionalDisconnect")
    // Each element as Base64 text inside one JSON array.
    OVMODELS_VPN_SETTING(DataList, tunnelPersistentAnalyticsEvents, TunnelPersistentAnalyticsEvents, "vpn_tunnelPersistentAnalyticsEvents", DataList{})
    OVMODELS_VPN_SETTING(double, lastSavedPersistentAnalyticsEventsTimestamp, LastSavedPersistentAnalyticsEventsTimestamp, "vpn_lastSavedPersistedAnalyticsEventsTimestamp", 0.0)
    OVMODELS_VPN_SETTING(DataList, tunnelNoNetRateEvents, TunnelNoNetRateEvents, "vpn_tunnelNoNetRateEvents", DataList{})
    OVMODELS_VPN_SETTING(double, lastSavedTunnelNoNetRateEventsTimestamp, LastSavedTunnelNoNetRateEventsTimestamp, "vpn_lastSavedTunnelNoNetRateEventsTimestamp", 0.0)
#undef OVMODELS_VPN_SETTING

    OVMODELS_SETTING(OVVPNTransportLayer, transportLayer, TransportLayer, transportLayerKey())

    // The stored protocol when this build offers it, else ike. A write stores any protocol; an
    // in-place change starts from what a read gives.
    OVVPNProtocol vpnProtocol() const;
    // What is set may differ from what is read next: a protocol that is not offered is stored as
    // given, while vpnProtocol() answers ike. The method is const because it changes the suite
    // behind the pointer and not this object, so a const reference to the settings is enough to
    // write.
    void setVpnProtocol(OVVPNProtocol value) const { vpnProtocolKey().write(value, *userDefaults); }
    // Passes on the result of the key's own change. Unlike a plain read, it can replace a stored
    // protocol that is not offered, since the value handed back starts as ike.
    bool changeVpnProtocol(const std::function<void(OVVPNProtocol&)>& change) const;

    // Both keys at once, read and written (see above).
    Port port() const;
    // Replaces number and flag together. To alter just one of them, use changePort, which starts
    // from the current pair and keeps the part left untouched.
    void setPort(const Port& value) const;
    // Gives true when the update went through, and false when it failed with a standard exception,
    // which is logged. An exception thrown by `change` reaches the caller, but only after the
    // update was tried, so it does not mean that nothing was stored. `change` should work from its
    // argument alone, since it may be run again on a fresh pair.
    bool changePort(const std::function<void(Port&)>& change) const;

    // The data stored under `key`, else nothing; no conversion, no default.
    std::optional<Platform::PropertyListData> data(const std::string& key) const;

    // The port the two stored values stand for (absent values: their defaults).
    static Port portFrom(const std::optional<Platform::PropertyListValue>& number,
                         const std::optional<Platform::PropertyListValue>& obfuscated);

    // Observable counterparts for part of the settings; the others can only be read directly. Each
    // call builds a property from the suite and the setting's key, so this class holds no values
    // and no subscriptions of its own.
    class Reactive {
    public:
        // Expects the suite that the settings are written to, because the properties watch and
        // read the one given here. It is explicit so that a bare suite pointer does not turn into
        // an observer by accident.
        explicit Reactive(std::shared_ptr<Platform::UserDefaults> userDefaults) : userDefaults_(std::move(userDefaults)) {}
        Support::Reactive::Property<bool> isVeldanaOn() const;
        Support::Reactive::Property<bool> isConnectOnLaunchOn() const;
        Support::Reactive::Property<bool> isKillSwitchOn() const;
        Support::Reactive::Property<OVVPNConnectOnDemandOption> connectOnDemandOption() const;
        Support::Reactive::Property<OVVPNConnectOnDemandOption> autoConnectOption() const;
        // Observers get ike for a protocol that is not offered, just as direct readers do, and so
        // need no check of their own.
        Support::Reactive::Property<OVVPNProtocol> vpnProtocol() const;
        Support::Reactive::Property<OVVPNTransportLayer> transportLayer() const;
        // Delivers number and flag as one value, so a subscriber does not have to combine two
        // properties and guess which halves belong together.
        Support::Reactive::Property<Port> port() const;
        Support::Reactive::Property<bool> isAutomaticProtocolEnabled() const;
        Support::Reactive::Property<AutomaticProtocol> automaticProtocol() const;
        Support::Reactive::Property<QuickConnectOption> quickConnectOption() const;
        Support::Reactive::Property<bool> continueWireguardSetup() const;
        Support::Reactive::Property<bool> isBlockedPortsMode() const;
        // The optional is part of the value: with no date stored, observers see an empty optional
        // and not a made-up date, and must handle that case.
        Support::Reactive::Property<std::optional<Platform::Date>> connectionTimeDate() const;
        Support::Reactive::Property<std::vector<WiFiNetwork>> trustedWifiNetworks() const;
        Support::Reactive::Property<bool> isAutoConnectOn() const;
        Support::Reactive::Property<AutoConnectToSelection> alwaysConnectTo() const;
        // "vpn_defaultWifiConnectionType"; ignore while no type is stored or the stored one names none.
        Support::Reactive::Property<WiFiNetworkConnectionType> defaultWifiConnectionType() const;
        Support::Reactive::Property<IDACSettings> idacSettings() const;

    private:
        // Shared ownership keeps the suite alive for this object even after the settings object
        // that made it is gone.
        std::shared_ptr<Platform::UserDefaults> userDefaults_;
    };
    // Makes a new, light object on each call by copying the suite pointer. The result doesn't
    // depend on the lifetime of this settings object, and assigning another suite to the public
    // member later does not redirect observers already made.
    Reactive reactive() const { return Reactive(userDefaults); }
};

} // namespace OVModels
