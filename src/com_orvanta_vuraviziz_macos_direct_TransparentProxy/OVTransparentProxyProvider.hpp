#pragma once
// The proxy's provider: takes the configuration delivered with the start request, installs the
// network rules, answers application messages and hands every new flow to the flow handler.

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/MessageHandler.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyFlowHandler.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/TransparentProxyManager.hpp"

#include "Platform/NetworkExtension/NETransparentProxyNetworkSettings.hpp"
#include "Platform/NetworkExtension/NETransparentProxyProvider.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace TransparentProxy {

// All outbound traffic is offered to the proxy.
std::vector<Platform::NetworkExtension::NENetworkRule> includedProxyNetworkRules();
// Private, loopback, link-local and multicast ranges stay with the system.
std::vector<Platform::NetworkExtension::NENetworkRule> excludedProxyNetworkRules();
void applyProxyRules(Platform::NetworkExtension::NETransparentProxyNetworkSettings& settings);

class OVTransparentProxyProvider : public Platform::NetworkExtension::NETransparentProxyProvider {
public:
    // The factory's singletons.
    OVTransparentProxyProvider();
    OVTransparentProxyProvider(std::shared_ptr<TransparentProxyManager> transparentProxyManager,
                               std::shared_ptr<ProxyFlowHandler> flowHandler, std::shared_ptr<MessageHandler> messageHandler);

    // Applies "proxyConfig" of the provider configuration before the network settings. Without
    // one the stored configuration stays in force; one that cannot be decoded, is refused or
    // cannot be stored fails the start with that error (logged), changing nothing.
    void startProxyWithOptions(const std::optional<Platform::PropertyListDictionary>& options, StartCompletion completion) override;
    void stopProxyWithReason(Platform::NetworkExtension::NEProviderStopReason reason, std::function<void()> completion) override;
    void handleAppMessage(Platform::NetworkExtension::Data messageData, std::optional<AppMessageCompletion> completion) override;
    bool handleNewFlow(std::shared_ptr<Platform::NetworkExtension::NEAppProxyFlow> flow) override;

private:
    // The rules are applied only while the configuration says the VPN is connected and lists
    // something to bypass; otherwise no settings, so the system keeps every flow.
    bool rulesWanted() const;
    static std::optional<Platform::NetworkExtension::NETransparentProxyNetworkSettings> proxySettings(bool rules);
    void updateRulesForConfiguration();

    std::mutex rulesMutex_;
    // Whether the settings in force carry the rules; none before start and after stop.
    std::optional<bool> rulesApplied_;
    std::shared_ptr<TransparentProxyManager> transparentProxyManager_;
    std::shared_ptr<ProxyFlowHandler> flowHandler_;
    std::shared_ptr<MessageHandler> messageHandler_;
};

} // namespace TransparentProxy
