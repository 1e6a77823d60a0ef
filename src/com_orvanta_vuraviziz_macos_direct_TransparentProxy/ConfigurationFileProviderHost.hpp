#pragma once
// The provider's system side when the program is started by hand or by a service manager: the
// provider configuration comes from a JSON file ({"proxyConfig": <ProxyConfig>}), and network
// settings are kept as the last ones asked for (the flow source that turns them into rules
// attaches here).

#include "Platform/NetworkExtension/NEProviderHost.hpp"
#include "Platform/NetworkExtension/NETunnelProviderProtocol.hpp"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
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

inline constexpr std::size_t maximumConfigurationFileSize = 1024 * 1024;

// The file's text. It is opened non-blocking (a FIFO or a device never holds the start up) and
// read through that descriptor only when it is a regular file of at most
// maximumConfigurationFileSize bytes; the read gives up as soon as `stopRequested` is set.
// ConfigurationFileError otherwise, naming the reason.
std::string readConfigurationFile(const std::filesystem::path& configurationFile, const std::atomic<bool>* stopRequested = nullptr);

class ConfigurationFileProviderHost final : public Platform::NetworkExtension::NEProviderHost {
public:
    // ConfigurationFileError when the file cannot be read (readConfigurationFile) or holds no
    // JSON object.
    explicit ConfigurationFileProviderHost(const std::filesystem::path& configurationFile,
                                           const std::atomic<bool>* stopRequested = nullptr);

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
