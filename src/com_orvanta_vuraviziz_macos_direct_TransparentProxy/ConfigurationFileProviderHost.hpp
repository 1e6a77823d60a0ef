#pragma once
// The provider's system side when the program is started by hand or by a service manager: the
// provider configuration comes from a JSON file ({"proxyConfig": <ProxyConfig>}), and network
// settings are kept as the last ones asked for (the flow source that turns them into rules
// attaches here).

#include "Platform/NetworkExtension/NEProviderHost.hpp"
#include "Platform/NetworkExtension/NETunnelProviderProtocol.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace TransparentProxy {

class ConfigurationFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The protocol configuration a file describes: a JSON object whose "proxyConfig" member, when
// present, becomes the data value of that key. ConfigurationFileError for text that is no JSON
// object.
std::shared_ptr<const Platform::NetworkExtension::NETunnelProviderProtocol> protocolFromConfigurationText(std::string_view text);

class ConfigurationFileProviderHost final : public Platform::NetworkExtension::NEProviderHost {
public:
    // ConfigurationFileError when the file cannot be read or holds no JSON object.
    explicit ConfigurationFileProviderHost(const std::filesystem::path& configurationFile);

    std::shared_ptr<const Platform::NetworkExtension::NEVPNProtocol> protocolConfiguration() const override;
    void setTunnelNetworkSettings(std::optional<Platform::NetworkExtension::NETransparentProxyNetworkSettings> settings,
                                  std::function<void(std::optional<Platform::Error>)> completion) override;

    std::optional<Platform::NetworkExtension::NETransparentProxyNetworkSettings> networkSettings() const;

private:
    std::shared_ptr<const Platform::NetworkExtension::NETunnelProviderProtocol> protocol_;
    mutable std::mutex mutex_;
    std::optional<Platform::NetworkExtension::NETransparentProxyNetworkSettings> settings_;
};

} // namespace TransparentProxy
