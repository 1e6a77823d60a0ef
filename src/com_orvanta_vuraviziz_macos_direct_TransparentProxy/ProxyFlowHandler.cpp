#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyFlowHandler.hpp"

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyFlowAction.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyLog.hpp"

#include <algorithm>

namespace TransparentProxy {

namespace {

constexpr const char* flowHandlerSessionFunction = "startProxySession(flow:proxyConfig:proxyToBindIp:)";

void logFlowHandlerError(const std::string& text)
{
    if (auto log = proxyLogger()) {
        log->error(text, 0, "ProxyFlowHandler", flowHandlerSessionFunction);
    }
}

bool isOwnTunnelProvider(const std::string& identifier)
{
    return std::find(ownTunnelProviderIdentifiers.begin(), ownTunnelProviderIdentifiers.end(), identifier)
           != ownTunnelProviderIdentifiers.end();
}

} // namespace

ProxyFlowHandler::ProxyFlowHandler(std::shared_ptr<EventLoopGroup> eventLoopGroup,
                                   std::shared_ptr<DNSResolutionCollector> dnsResolutionCollector, ProxyFlowHandlerEnvironment environment)
    : eventLoopGroup_(std::move(eventLoopGroup)),
      dnsResolutionCollector_(std::move(dnsResolutionCollector)),
      environment_(std::move(environment))
{
}

bool ProxyFlowHandler::handleNewFlow(const std::shared_ptr<Platform::NetworkExtension::NEAppProxyFlow>& flow,
                                     const TransparentProxyShared::ProxyConfig& proxyConfig)
{
    if (!flow || !proxyConfig.isVpnConnected) {
        return false;
    }
    if (proxyConfig.bypassApps.empty() && proxyConfig.bypassHostnames.empty()) {
        return false;
    }
    if (isOwnTunnelProvider(flow->metaData().sourceAppSigningIdentifier)) {
        return false;
    }
    const ProxyFlowAction action(proxyConfig, environment_.procRoot);
    if (!action.staysInTunnel(*flow)) {
        return startProxySession(flow, proxyConfig, true);
    }
    if (dynamic_cast<const Platform::NetworkExtension::NEAppProxyUDPFlow*>(flow.get())) {
        return startProxySession(flow, proxyConfig, false);
    }
    if (const auto* tcp = dynamic_cast<const Platform::NetworkExtension::NEAppProxyTCPFlow*>(flow.get())) {
        const auto endpoint = tcp->remoteEndpoint();
        if (const auto* host = endpoint.hostEndpoint(); host && host->port == "53") {
            return startProxySession(flow, proxyConfig, false);
        }
    }
    return false;
}

bool ProxyFlowHandler::startProxySession(const std::shared_ptr<Platform::NetworkExtension::NEAppProxyFlow>& flow,
                                         const TransparentProxyShared::ProxyConfig& proxyConfig, bool proxyToBindIp)
{
    const auto bindIp = proxyConfig.bindIPv4(environment_.interfaceAddresses);
    if (!bindIp) {
        logFlowHandlerError(logText({"(", std::to_string(flow->hash()), ") Cannot find ipv4 ip for interface: ", proxyConfig.bindInterface}));
        return false;
    }
    // The DNS interceptors join the session configuration with the relays.
    ProxySessionConfig sessionConfig{*bindIp, proxyToBindIp, eventLoopGroup_, proxyConfig, {}, {}};
    auto relayStarter = environment_.relayStarter;
    flow->openWithLocalEndpoint(
        std::nullopt, [flow, sessionConfig = std::move(sessionConfig), relayStarter](std::optional<Platform::Error> error) mutable {
            if (error) {
                logFlowHandlerError(logText({"(", std::to_string(flow->hash()), ") Open flow error: ", error->localizedDescription()}));
                // Left open, the application would wait for a flow nobody serves.
                flow->closeReadWithError(error);
                flow->closeWriteWithError(error);
                return;
            }
            const auto id = flow->hash();
            auto session = std::make_shared<ProxySession>(flow, std::move(sessionConfig), id, relayStarter);
            session->start();
        });
    return true;
}

} // namespace TransparentProxy
