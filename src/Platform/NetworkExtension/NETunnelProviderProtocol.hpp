#pragma once
// The configuration the application saved for a provider: which provider runs it and a
// dictionary of the provider's own settings (the proxy finds its configuration there).

#include "Platform/UserDefaults/PropertyListValue.hpp"

#include <optional>
#include <string>

namespace Platform::NetworkExtension {

class NEVPNProtocol {
public:
    virtual ~NEVPNProtocol() = default;
    std::string serverAddress;
};

class NETunnelProviderProtocol : public NEVPNProtocol {
public:
    std::string providerBundleIdentifier;
    std::optional<PropertyListDictionary> providerConfiguration;
};

} // namespace Platform::NetworkExtension
