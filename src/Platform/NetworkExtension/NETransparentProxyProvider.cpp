/*
 * Passes a provider's configuration reads and settings requests on to its attached host, and gives
 * the default replies to sleep, wake and application messages. The host pointer is the only state
 * used here, read and written under the mutex. Calls to the host and to completions run after that
 * lock is released, so they may call back into the provider without deadlocking.
 */
#include "Platform/NetworkExtension/NETransparentProxyProvider.hpp"

#include <stdexcept>

namespace Platform::NetworkExtension {

Error makeTunnelProviderError(NETunnelProviderErrorCode code, std::string_view detail)
{
    Error::UserInfo info;
    if (!detail.empty()) {
        info.emplace(std::string(NSLocalizedDescriptionKey), std::string(detail));
    }
    return Error(std::string(NETunnelProviderErrorDomain), static_cast<std::int64_t>(code), std::move(info));
}

void NETransparentProxyProvider::attachHost(std::shared_ptr<NEProviderHost> host)
{
    // Refusing null keeps a null host_ meaning just one thing: no host attached yet.
    if (!host) {
        throw std::invalid_argument("NETransparentProxyProvider::attachHost: null host");
    }
    std::lock_guard lock(mutex_);
    host_ = std::move(host);
}

std::shared_ptr<NEProviderHost> NETransparentProxyProvider::host() const
{
    std::lock_guard lock(mutex_);
    return host_;
}

void NETransparentProxyProvider::sleepWithCompletionHandler(std::function<void()> completion)
{
    if (completion) {
        completion();
    }
}

void NETransparentProxyProvider::wake() {}

void NETransparentProxyProvider::handleAppMessage(Data, std::optional<AppMessageCompletion> completion)
{
    // The optional may be present yet hold an empty std::function, which would throw when called.
    if (completion && *completion) {
        (*completion)(std::nullopt);
    }
}

std::shared_ptr<const NEVPNProtocol> NETransparentProxyProvider::protocolConfiguration() const
{
    const auto attached = host();
    return attached ? attached->protocolConfiguration() : nullptr;
}

void NETransparentProxyProvider::setTunnelNetworkSettings(std::optional<NETransparentProxyNetworkSettings> settings,
                                                          std::function<void(std::optional<Error>)> completion)
{
    // This copy keeps the host alive through the call even if another thread attaches a new one.
    const auto attached = host();
    if (!attached) {
        if (completion) {
            completion(makeTunnelProviderError(NETunnelProviderErrorCode::networkSettingsFailed,
                                               "The provider has no host to apply network settings"));
        }
        return;
    }
    attached->setTunnelNetworkSettings(std::move(settings), std::move(completion));
}

} // namespace Platform::NetworkExtension
