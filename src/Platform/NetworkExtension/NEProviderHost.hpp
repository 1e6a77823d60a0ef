#pragma once
// The system side of a provider: where its saved configuration comes from and what applies its
// network settings. The Linux flow source implements it over nftables; tests use a fake.

#include "Platform/Foundation/Error.hpp"
#include "Platform/NetworkExtension/NETransparentProxyNetworkSettings.hpp"
#include "Platform/NetworkExtension/NETunnelProviderProtocol.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace Platform::NetworkExtension {

// Errors of applying network settings, with the platform's codes.
inline constexpr std::string_view NETunnelProviderErrorDomain = "NETunnelProviderErrorDomain";
enum class NETunnelProviderErrorCode : std::int64_t { networkSettingsInvalid = 1, networkSettingsCanceled = 2, networkSettingsFailed = 3 };
Error makeTunnelProviderError(NETunnelProviderErrorCode code, std::string_view detail = {});

class NEProviderHost {
public:
    virtual ~NEProviderHost() = default;

    virtual std::shared_ptr<const NEVPNProtocol> protocolConfiguration() const = 0;
    // Replaces the settings in force (none removes them); the completion runs once, on the
    // host's thread, with the error when they were not applied.
    virtual void setTunnelNetworkSettings(std::optional<NETransparentProxyNetworkSettings> settings,
                                          std::function<void(std::optional<Error>)> completion) = 0;
};

} // namespace Platform::NetworkExtension
