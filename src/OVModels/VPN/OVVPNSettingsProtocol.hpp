#pragma once
// The VPN settings as the provider-configuration builders read them.

#include "OVModels/VPN/OVVPNProtocol.hpp"

namespace OVModels {

class OVVPNSettingsProtocol {
public:
    virtual ~OVVPNSettingsProtocol() = default;

    virtual OVVPNProtocol vpnProtocol() const = 0;
    virtual OVVPNTransportLayer transportLayer() const = 0;
    virtual OVVPNTransportLayerPort port() const = 0;
    virtual bool isVeldanaOn() const = 0;
};

} // namespace OVModels
