#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/OVTransparentProxyProvider.hpp"

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/BypassList.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyLog.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/TransparentProxyFactory.hpp"

#include "Platform/NetworkExtension/NETunnelProviderProtocol.hpp"

#include "Support/Coding/Coding.hpp"
#include "Support/Coding/JSON.hpp"

#include <string_view>

namespace TransparentProxy {

namespace NE = Platform::NetworkExtension;

namespace {

constexpr const char* providerSourceFile = "OVTransparentProxyProvider";

NE::NENetworkRule outboundProxyRule(std::optional<NE::NWHostEndpoint> network, std::uint32_t prefix)
{
    return NE::NENetworkRule(std::move(network), prefix, std::nullopt, 0, NE::NENetworkRuleProtocol::any,
                             NE::NETrafficDirection::outbound);
}

// The configuration delivered with the start request, when there is a decodable one.
std::optional<TransparentProxyShared::ProxyConfig> deliveredProxyConfig(const std::shared_ptr<const NE::NEVPNProtocol>& protocol)
{
    const auto* tunnel = dynamic_cast<const NE::NETunnelProviderProtocol*>(protocol.get());
    if (!tunnel || !tunnel->providerConfiguration) {
        return std::nullopt;
    }
    const auto found = tunnel->providerConfiguration->find("proxyConfig");
    if (found == tunnel->providerConfiguration->end()) {
        return std::nullopt;
    }
    const auto* bytes = found->second.asData();
    if (!bytes) {
        return std::nullopt;
    }
    try {
        return Support::Coding::decode<TransparentProxyShared::ProxyConfig>(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::vector<NE::NENetworkRule> includedProxyNetworkRules()
{
    return {outboundProxyRule(std::nullopt, 0)};
}

std::vector<NE::NENetworkRule> excludedProxyNetworkRules()
{
    std::vector<NE::NENetworkRule> rules{
        outboundProxyRule(NE::NWHostEndpoint::endpointWithHostname("192.168.0.0", "0"), 16),
        outboundProxyRule(NE::NWHostEndpoint::endpointWithHostname("10.0.0.0", "0"), 8),
        outboundProxyRule(NE::NWHostEndpoint::endpointWithHostname("172.16.0.0", "0"), 12),
        outboundProxyRule(NE::NWHostEndpoint::endpointWithHostname("127.0.0.0", "0"), 8),
    };
    const std::vector<NE::NENetworkRule> ipv6{
        outboundProxyRule(NE::NWHostEndpoint::endpointWithHostname("fc00::", "0"), 7),
        outboundProxyRule(NE::NWHostEndpoint::endpointWithHostname("fe80::", "0"), 10),
        outboundProxyRule(NE::NWHostEndpoint::endpointWithHostname("ff00::", "0"), 8),
        outboundProxyRule(NE::NWHostEndpoint::endpointWithHostname("::1", "0"), 128),
    };
    rules.insert(rules.end(), ipv6.begin(), ipv6.end());
    return rules;
}

void applyProxyRules(NE::NETransparentProxyNetworkSettings& settings)
{
    settings.includedNetworkRules = includedProxyNetworkRules();
    settings.excludedNetworkRules = excludedProxyNetworkRules();
}

OVTransparentProxyProvider::OVTransparentProxyProvider()
    : OVTransparentProxyProvider(TransparentProxyFactory::transparentProxyManager(), TransparentProxyFactory::flowHandler(),
                                 TransparentProxyFactory::messageHandler())
{
}

OVTransparentProxyProvider::OVTransparentProxyProvider(std::shared_ptr<TransparentProxyManager> transparentProxyManager,
                                                       std::shared_ptr<ProxyFlowHandler> flowHandler,
                                                       std::shared_ptr<MessageHandler> messageHandler)
    : transparentProxyManager_(std::move(transparentProxyManager)),
      flowHandler_(std::move(flowHandler)),
      messageHandler_(std::move(messageHandler))
{
}

void OVTransparentProxyProvider::startProxyWithOptions(const std::optional<Platform::PropertyListDictionary>& /*options*/,
                                                       StartCompletion completion)
{
    const char* function = "startProxy(options:completionHandler:)";
    auto log = proxyLogger();
    if (log) {
        log->debug("startProxy()", 0, providerSourceFile, function);
    }
    if (auto config = deliveredProxyConfig(protocolConfiguration())) {
        try {
            transparentProxyManager_->setProxyConfig(std::move(*config));
        } catch (const ProxyConfigurationError& error) {
            if (log) {
                log->error(logText({"Error applying proxy configuration: ", error.what()}), 0, providerSourceFile, function);
            }
            completion(Platform::Error("OVTransparentProxyProvider", 1,
                                       {{std::string(Platform::NSLocalizedDescriptionKey), std::string(error.what())}}));
            return;
        }
    }
    const auto wanted = rulesWanted();
    {
        std::lock_guard lock(rulesMutex_);
        rulesApplied_ = wanted;
    }
    setTunnelNetworkSettings(proxySettings(wanted), [log, completion = std::move(completion), function](std::optional<Platform::Error> error) {
        if (error && log) {
            log->error(logText({"Error applying tunnel network settings: ", error->localizedDescription()}), 0, providerSourceFile, function);
        }
        completion(std::move(error));
    });
}

std::optional<NE::NETransparentProxyNetworkSettings> OVTransparentProxyProvider::proxySettings(bool rules)
{
    if (!rules) {
        return std::nullopt;
    }
    NE::NETransparentProxyNetworkSettings settings("127.0.0.1");
    applyProxyRules(settings);
    return settings;
}

bool OVTransparentProxyProvider::rulesWanted() const
{
    // Every flow would be handed back: no rule need offer it to the proxy.
    const auto config = transparentProxyManager_->proxyConfig();
    return config && config->isVpnConnected && (!config->bypassApps.empty() || !config->bypassHostnames.empty());
}

void OVTransparentProxyProvider::updateRulesForConfiguration()
{
    const auto wanted = rulesWanted();
    {
        std::lock_guard lock(rulesMutex_);
        if (!rulesApplied_ || *rulesApplied_ == wanted) {
            return;
        }
        rulesApplied_ = wanted;
    }
    setTunnelNetworkSettings(proxySettings(wanted), [](std::optional<Platform::Error> error) {
        if (error) {
            if (auto log = proxyLogger()) {
                log->error(logText({"Error applying tunnel network settings: ", error->localizedDescription()}), 0, providerSourceFile,
                           "handleAppMessage(_:completionHandler:)");
            }
        }
    });
}

void OVTransparentProxyProvider::stopProxyWithReason(NE::NEProviderStopReason reason, std::function<void()> completion)
{
    if (auto log = proxyLogger()) {
        log->debug(logText({"stopProxy() with reson ", std::to_string(static_cast<std::int64_t>(reason))}), 0, providerSourceFile,
                   "stopProxy(with:completionHandler:)");
    }
    // No flow outlives the provider: the applications see their connections refused.
    flowHandler_->terminateAllSessions();
    {
        std::lock_guard lock(rulesMutex_);
        rulesApplied_.reset();
    }
    if (completion) {
        completion();
    }
}

void OVTransparentProxyProvider::handleAppMessage(NE::Data messageData, std::optional<AppMessageCompletion> completion)
{
    std::optional<MessageHandler::ReplyCompletion> reply;
    if (completion && *completion) {
        reply = [completion = std::move(*completion)](std::optional<MessageHandler::Data> data) { completion(std::move(data)); };
    }
    messageHandler_->handleAppMessage(messageData, reply);
    updateRulesForConfiguration();
}

bool OVTransparentProxyProvider::handleNewFlow(std::shared_ptr<NE::NEAppProxyFlow> flow)
{
    if (!flow) {
        return false;
    }
    if (auto log = proxyLogger()) {
        log->debug(logText({"(", std::to_string(flow->hash()), ") TransparentProxyProvider received new flow"}), 0, providerSourceFile,
                   "handleNewFlow(_:)");
    }
    const auto snapshot = transparentProxyManager_->bypassSnapshot();
    if (!snapshot) {
        return false;
    }
    return flowHandler_->handleNewFlow(flow, snapshot->config, snapshot->index);
}

} // namespace TransparentProxy
