/*
 * Starts, updates and stops the proxy, and offers it new flows. A start decodes the delivered
 * configuration, stores it in the manager, derives from the stored state whether network rules are
 * needed, and installs or clears the settings. Application messages run the same derivation again
 * but touch the settings only when the answer changes. Flows take a separate path: each is judged
 * against one snapshot from the manager and passed to the flow handler. The start, message and
 * stop paths share rulesApplied_, guarded by rulesMutex_.
 */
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

// Matches by remote network alone: the local network is left open and both TCP and UDP are
// covered.
NE::NENetworkRule outboundProxyRule(std::optional<NE::NWHostEndpoint> network, std::uint32_t prefix)
{
    return NE::NENetworkRule(std::move(network), prefix, std::nullopt, 0, NE::NENetworkRuleProtocol::any,
                             NE::NETrafficDirection::outbound);
}

// The configuration delivered with the start request: none when there is none, otherwise the
// decoded configuration or why it could not be decoded.
struct DeliveredProxyConfig {
    std::optional<TransparentProxyShared::ProxyConfig> config;
    std::optional<std::string> failure;
};

// Has three outcomes: both fields empty when nothing was delivered, config set when decoding
// worked, failure set when it did not. The caller relies on the first being distinct from the
// last, because only a failure stops the start.
DeliveredProxyConfig deliveredProxyConfig(const std::shared_ptr<const NE::NEVPNProtocol>& protocol)
{
    // A dynamic_cast of a null pointer gives null, so a missing protocol ends here as well as one
    // of another type.
    const auto* tunnel = dynamic_cast<const NE::NETunnelProviderProtocol*>(protocol.get());
    if (!tunnel || !tunnel->providerConfiguration) {
        return {};
    }
    const auto found = tunnel->providerConfiguration->find("proxyConfig");
    if (found == tunnel->providerConfiguration->end()) {
        return {};
    }
    const auto* bytes = found->second.asData();
    if (!bytes) {
        return {std::nullopt, std::string("proxyConfig is not data")};
    }
    // Decoding errors become text here, so the start can answer through its completion instead of
    // letting an exception escape into the platform's call.
    try {
        return {Support::Coding::decode<TransparentProxyShared::ProxyConfig>(
                    std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())),
                std::nullopt};
    } catch (const std::exception& error) {
        return {std::nullopt, std::string(error.what())};
    }
}

// The text goes under the localized description key, which is where localizedDescription() looks
// for it.
Platform::Error providerStartError(const std::string& text)
{
    return Platform::Error("OVTransparentProxyProvider", 1, {{std::string(Platform::NSLocalizedDescriptionKey), text}});
}

} // namespace

std::vector<NE::NENetworkRule> includedProxyNetworkRules()
{
    // No network with prefix 0 matches every destination; the excluded rules then carve out the
    // ranges that stay with the system.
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
    // Here fc00:: with 7 bits takes in both fc and fd addresses, fe80:: with 10 runs up to febf,
    // and ::1 with 128 is that single address.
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

// All three parts must be non-null, since the methods use them without checking.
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
    // From here on each path calls completion: at once on a failure, otherwise when the settings
    // call answers.
    auto delivered = deliveredProxyConfig(protocolConfiguration());
    if (delivered.failure) {
        // Running the configuration an earlier start stored would hide the mistake.
        const std::string text = "the delivered proxy configuration cannot be decoded: " + *delivered.failure;
        if (log) {
            log->error(logText({"Error decoding proxy configuration: ", *delivered.failure}), 0, providerSourceFile, function);
        }
        completion(providerStartError(text));
        return;
    }
    if (delivered.config) {
        try {
            // A refused configuration returns before rulesApplied_ or the settings are touched.
            transparentProxyManager_->setProxyConfig(std::move(*delivered.config));
        } catch (const ProxyConfigurationError& error) {
            if (log) {
                log->error(logText({"Error applying proxy configuration: ", error.what()}), 0, providerSourceFile, function);
            }
            completion(providerStartError(error.what()));
            return;
        }
    }
    // Must follow setProxyConfig, because rulesWanted reads the manager's configuration and not
    // the delivered one. With nothing delivered it works on what was stored before.
    const auto wanted = rulesWanted();
    {
        std::lock_guard lock(rulesMutex_);
        // Recorded before the settings call, so a message handled while that call is pending
        // compares against the newest choice.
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
        // Passing no settings clears those in force, which withdraws the rules.
        return std::nullopt;
    }
    NE::NETransparentProxyNetworkSettings settings("127.0.0.1");
    applyProxyRules(settings);
    return settings;
}

// A connected VPN with one bypassed app gives true; a connected VPN with both lists empty, a
// disconnected one, or no configuration at all gives false. The flow handler tests the same
// conditions per flow, so keep the two in step.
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
        // Nothing happens before a start, after a stop, or when the answer is unchanged. If the
        // rules are on and the VPN disconnects, wanted is false and differs from true, so the
        // settings are cleared; a second such message finds false equal to false and returns.
        if (!rulesApplied_ || *rulesApplied_ == wanted) {
            return;
        }
        // Comparing and storing under one lock keeps two messages from both acting on the same
        // change.
        rulesApplied_ = wanted;
    }
    // Called after the lock is released, so the mutex is not held across a platform call. A
    // failure is only logged, as the message's reply does not depend on it.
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
        // With no value here, a message arriving after the stop cannot install rules again.
        rulesApplied_.reset();
    }
    if (completion) {
        completion();
    }
}

void OVTransparentProxyProvider::handleAppMessage(NE::Data messageData, std::optional<AppMessageCompletion> completion)
{
    std::optional<MessageHandler::ReplyCompletion> reply;
    // The completion can be absent, or present but an empty function; calling an empty one would
    // throw, so both cases pass no reply on.
    if (completion && *completion) {
        reply = [completion = std::move(*completion)](std::optional<MessageHandler::Data> data) { completion(std::move(data)); };
    }
    messageHandler_->handleAppMessage(messageData, reply);
    // Runs after the message is handled, so that it sees a configuration the message may have
    // changed.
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
    // Configuration and index come from one snapshot, so a flow is not judged by the lists of one
    // configuration and the state of another. Without a snapshot the flow goes back to the system.
    const auto snapshot = transparentProxyManager_->bypassSnapshot();
    if (!snapshot) {
        return false;
    }
    return flowHandler_->handleNewFlow(flow, snapshot->config, snapshot->index);
}

} // namespace TransparentProxy
