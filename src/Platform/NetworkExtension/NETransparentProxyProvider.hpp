#pragma once
// The provider a transparent proxy derives from. The system (the flow source, or a test) makes
// the provider, attaches its host, starts it, and then hands it flows and application messages
// until it stops it. Every entry point may be called on any of the system's threads.

#include "Platform/Foundation/Error.hpp"
#include "Platform/NetworkExtension/NEAppProxyFlow.hpp"
#include "Platform/NetworkExtension/NEProviderHost.hpp"
#include "Platform/UserDefaults/PropertyListValue.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace Platform::NetworkExtension {

// Why the system stops a provider, with the platform's values.
enum class NEProviderStopReason : std::int64_t {
    none = 0,
    userInitiated = 1,
    providerFailed = 2,
    noNetworkAvailable = 3,
    unrecoverableNetworkChange = 4,
    providerDisabled = 5,
    authenticationCanceled = 6,
    configurationFailed = 7,
    idleTimeout = 8,
    configurationDisabled = 9,
    configurationRemoved = 10,
    superceded = 11,
    userLogout = 12,
    userSwitch = 13,
    connectionFailed = 14,
    sleep = 15,
    appUpdate = 16,
    internalError = 17,
};

class NETransparentProxyProvider {
public:
    using StartCompletion = std::function<void(std::optional<Error>)>;
    using AppMessageCompletion = std::function<void(std::optional<Data>)>;

    NETransparentProxyProvider() = default;
    virtual ~NETransparentProxyProvider() = default;
    NETransparentProxyProvider(const NETransparentProxyProvider&) = delete;
    NETransparentProxyProvider& operator=(const NETransparentProxyProvider&) = delete;

    // The system calls this once, before start.
    void attachHost(std::shared_ptr<NEProviderHost> host);

    // The completion runs exactly once; with an error the system gives the provider up.
    virtual void startProxyWithOptions(const std::optional<PropertyListDictionary>& options, StartCompletion completion) = 0;
    virtual void stopProxyWithReason(NEProviderStopReason reason, std::function<void()> completion) = 0;
    // Default: completes at once.
    virtual void sleepWithCompletionHandler(std::function<void()> completion);
    // Default: nothing.
    virtual void wake();
    // Default: answers nothing. Without a completion the application expects no reply.
    virtual void handleAppMessage(Data messageData, std::optional<AppMessageCompletion> completion);
    // True when the provider takes the flow over (it then opens it); false leaves the flow to
    // the system untouched.
    virtual bool handleNewFlow(std::shared_ptr<NEAppProxyFlow> flow) = 0;

    // For the subclass. Without a host: none, and the settings call completes at once with
    // networkSettingsFailed.
    std::shared_ptr<const NEVPNProtocol> protocolConfiguration() const;
    void setTunnelNetworkSettings(std::optional<NETransparentProxyNetworkSettings> settings,
                                  std::function<void(std::optional<Error>)> completion);

private:
    std::shared_ptr<NEProviderHost> host() const;

    mutable std::mutex mutex_;
    std::shared_ptr<NEProviderHost> host_;
};

} // namespace Platform::NetworkExtension
