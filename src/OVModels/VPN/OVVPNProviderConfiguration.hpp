#pragma once
// The protocol choice and options of one tunnel profile as the profile stores them: entries of
// a packet-tunnel profile's provider configuration, or for IKEv2 the options text alone in the
// local identifier. Built from the settings or read from an installed profile; never fails.
//
// Options without a server write "none" in the identifier's place, as the settings string of
// VPNSettings does, so that every options text reads back equal.

#include "OVModels/VPN/OVVPNProtocol.hpp"
#include "OVModels/VPN/OVVPNServerProtocol.hpp"
#include "OVModels/VPN/OVVPNSettingsProtocol.hpp"

#include "Platform/NetworkExtension/NEVPNManager.hpp"
#include "Platform/UserDefaults/PropertyListValue.hpp"
#include "Support/UUID.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace OVModels {

class OVVPNProviderConfiguration {
public:
    class Options {
    public:
        Options(std::optional<Support::UUID> vpnServerID, OVVPNConnectOnDemandOption connectOnDemandOption,
                bool isVeldanaEnabled)
            : vpnServerID_(vpnServerID), connectOnDemandOption_(connectOnDemandOption),
              isVeldanaEnabled_(isVeldanaEnabled)
        {
        }

        // From an options text; what does not read is absent, off or false.
        static Options fromRawValue(std::string_view rawValue);
        // A text entry is read as above; nothing or another kind reads as the empty text. A
        // manager that is connecting, connected or reasserting with its own on-demand switch
        // off gives off whatever the text says.
        static Options fromAny(const Platform::PropertyListValue* value,
                               const Platform::NetworkExtension::NEVPNManager* vpnManager);
        static Options fromSettings(const OVVPNSettingsProtocol& settings, std::optional<Support::UUID> vpnServerID);
        static Options fromSettings(const OVVPNSettingsProtocol& settings, const OVVPNServerProtocol* vpnServer);

        const std::optional<Support::UUID>& vpnServerID() const noexcept { return vpnServerID_; }
        OVVPNConnectOnDemandOption connectOnDemandOption() const noexcept { return connectOnDemandOption_; }
        bool isVeldanaEnabled() const noexcept { return isVeldanaEnabled_; }

        // "<ID or none>,<on-demand code>,<Veldana 0 or 1>".
        std::string rawValue() const;
        std::string description() const;

        friend bool operator==(const Options& a, const Options& b) { return a.rawValue() == b.rawValue(); }

    private:
        std::optional<Support::UUID> vpnServerID_;
        OVVPNConnectOnDemandOption connectOnDemandOption_;
        bool isVeldanaEnabled_;
    };

    OVVPNProviderConfiguration(std::optional<OVVPNProtocol> vpnProtocol, std::optional<OVVPNTransportLayer> transportLayer,
                               std::optional<OVVPNTransportLayerPort> port, Options options)
        : vpnProtocol_(vpnProtocol), transportLayer_(transportLayer), port_(port), options_(std::move(options))
    {
    }

    static OVVPNProviderConfiguration fromSettings(const OVVPNSettingsProtocol& settings,
                                                   std::optional<Support::UUID> vpnServerID);
    static OVVPNProviderConfiguration fromSettings(const OVVPNSettingsProtocol& settings,
                                                   const OVVPNServerProtocol* vpnServer);
    static OVVPNProviderConfiguration fromSettings(const OVVPNProviderConfiguration* previous,
                                                   const OVVPNSettingsProtocol& settings,
                                                   const OVVPNServerProtocol* vpnServer);
    static OVVPNProviderConfiguration fromVPNManager(const Platform::NetworkExtension::NEVPNManager& vpnManager);
    static OVVPNProviderConfiguration fromProtocolConfiguration(
        const Platform::NetworkExtension::NEVPNProtocol* protocolConfiguration);

    const std::optional<OVVPNProtocol>& vpnProtocol() const noexcept { return vpnProtocol_; }
    const std::optional<OVVPNTransportLayer>& transportLayer() const noexcept { return transportLayer_; }
    const std::optional<OVVPNTransportLayerPort>& port() const noexcept { return port_; }
    const Options& options() const noexcept { return options_; }

    Platform::PropertyListDictionary defaultProviderConfiguration() const;
    bool matches(std::optional<OVVPNProtocol> vpnProtocol) const noexcept { return vpnProtocol_ == vpnProtocol; }
    std::string description() const;

    friend bool operator==(const OVVPNProviderConfiguration&, const OVVPNProviderConfiguration&) = default;

private:
    static OVVPNProviderConfiguration read(const Platform::NetworkExtension::NEVPNProtocol* protocolConfiguration,
                                           const Platform::NetworkExtension::NEVPNManager* vpnManager);

    std::optional<OVVPNProtocol> vpnProtocol_;
    std::optional<OVVPNTransportLayer> transportLayer_;
    std::optional<OVVPNTransportLayerPort> port_;
    Options options_;
};

} // namespace OVModels
