/*
 * Sorts new flows and opens the ones the proxy takes. A flow that passes the early refusals is
 * matched against the bypass lists, which decides between a bound relay, an unbound one for
 * traffic that may carry DNS, and handing it back. Taking a flow means finding the interface's
 * addresses, building a session configuration with DNS interception installed, and opening the
 * flow asynchronously. The open callback creates and starts the session, while the handler keeps
 * only a weak reference by id. A stop uses those references to end the sessions still alive.
 */
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyFlowHandler.hpp"

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyFlowAction.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyLog.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace TransparentProxy {

namespace {

// Logged as the function name with each error below, including those raised later in the open
// callback.
constexpr const char* flowHandlerSessionFunction = "startProxySession(flow:proxyConfig:proxyToBindIp:)";

void logFlowHandlerError(const std::string& text)
{
    if (auto log = proxyLogger()) {
        log->error(text, 0, "ProxyFlowHandler", flowHandlerSessionFunction);
    }
}

// The whole identifier must be equal; a listed identifier with a suffix added does not match
// unless it has an entry of its own.
bool isOwnTunnelProvider(const std::string& identifier)
{
    return std::find(ownTunnelProviderIdentifiers.begin(), ownTunnelProviderIdentifiers.end(), identifier)
           != ownTunnelProviderIdentifiers.end();
}

// The interface's IPv6 address a socket can leave from without a scope: the first that is
// neither link-local nor mapped; none when there is none.
std::optional<std::string> flowHandlerInterfaceIPv6(const std::string& interfaceName,
                                                    const TransparentProxyShared::InterfaceAddressSource& source)
{
    const auto list = source ? source() : std::nullopt;
    if (!list) {
        return std::nullopt;
    }
    for (const auto& entry : *list) {
        // Entries too short for an IPv6 socket address, such as IPv4 ones, are skipped here, so
        // the copy below cannot read past their end.
        if (entry.name != interfaceName || !entry.address || entry.address->size() < sizeof(sockaddr_in6)) {
            continue;
        }
        sockaddr_in6 address{};
        // Copied out rather than cast, because the byte buffer need not be aligned for the
        // structure.
        std::memcpy(&address, entry.address->data(), sizeof address);
        if (address.sin6_family != AF_INET6 || IN6_IS_ADDR_LINKLOCAL(&address.sin6_addr) || IN6_IS_ADDR_V4MAPPED(&address.sin6_addr)) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text)) {
            return std::string(text);
        }
    }
    return std::nullopt;
}

// Whether the flow's own traffic is IPv6: a TCP flow's destination, a UDP flow's local address.
bool flowHandlerIsIPv6Flow(const Platform::NetworkExtension::NEAppProxyFlow& flow)
{
    if (const auto* tcp = dynamic_cast<const Platform::NetworkExtension::NEAppProxyTCPFlow*>(&flow)) {
        const auto remote = tcp->remoteEndpoint();
        const auto* host = remote.hostEndpoint();
        return host && host->hostname.find(':') != std::string::npos;
    }
    if (const auto* udp = dynamic_cast<const Platform::NetworkExtension::NEAppProxyUDPFlow*>(&flow)) {
        const auto local = udp->localEndpoint();
        // A UDP flow with no local endpoint yet counts as not IPv6.
        const auto* host = local ? local->hostEndpoint() : nullptr;
        return host && host->hostname.find(':') != std::string::npos;
    }
    return false;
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
                                     const TransparentProxyShared::ProxyConfig& proxyConfig, std::shared_ptr<const BypassIndex> bypassIndex)
{
    // Repeats the checks of the shared overload so that a flow about to be refused does not cost a
    // copy of the configuration and its lists.
    if (!flow || !proxyConfig.isVpnConnected || (proxyConfig.bypassApps.empty() && proxyConfig.bypassHostnames.empty())) {
        return false;
    }
    if (!bypassIndex) {
        bypassIndex = std::make_shared<const BypassIndex>(proxyConfig.bypassHostnames, proxyConfig.bypassApps);
    }
    return handleNewFlow(flow, std::make_shared<const TransparentProxyShared::ProxyConfig>(proxyConfig), std::move(bypassIndex));
}

bool ProxyFlowHandler::handleNewFlow(const std::shared_ptr<Platform::NetworkExtension::NEAppProxyFlow>& flow,
                                     std::shared_ptr<const TransparentProxyShared::ProxyConfig> proxyConfig,
                                     std::shared_ptr<const BypassIndex> bypassIndex)
{
    if (!flow || !proxyConfig || !proxyConfig->isVpnConnected) {
        return false;
    }
    if (proxyConfig->bypassApps.empty() && proxyConfig->bypassHostnames.empty()) {
        return false;
    }
    // Comes before the bypass lists, so listing one of these providers as a bypassed app has no
    // effect on its flows.
    if (isOwnTunnelProvider(flow->metaData().sourceAppSigningIdentifier)) {
        return false;
    }
    if (!bypassIndex) {
        bypassIndex = std::make_shared<const BypassIndex>(proxyConfig->bypassHostnames, proxyConfig->bypassApps);
    }
    const ProxyFlowAction action(bypassIndex, environment_.procRoot);
    if (!action.staysInTunnel(*flow)) {
        // A bypassed flow is relayed with proxyToBindIp set, whatever its protocol or port.
        return startProxySession(flow, proxyConfig, bypassIndex, true);
    }
    // Any UDP flow that stays in the tunnel is still relayed, unbound, whatever its destination:
    // one UDP flow can send to several endpoints, so no single port is tested here.
    if (dynamic_cast<const Platform::NetworkExtension::NEAppProxyUDPFlow*>(flow.get())) {
        return startProxySession(flow, proxyConfig, bypassIndex, false);
    }
    if (const auto* tcp = dynamic_cast<const Platform::NetworkExtension::NEAppProxyTCPFlow*>(flow.get())) {
        const auto endpoint = tcp->remoteEndpoint();
        // TCP has one destination, so the port decides, compared as text: "53" is relayed unbound,
        // while "443" falls through and goes back to the system.
        if (const auto* host = endpoint.hostEndpoint(); host && host->port == "53") {
            return startProxySession(flow, proxyConfig, bypassIndex, false);
        }
    }
    return false;
}

bool ProxyFlowHandler::startProxySession(const std::shared_ptr<Platform::NetworkExtension::NEAppProxyFlow>& flow,
                                         const TransparentProxyShared::ProxyConfig& proxyConfig, bool proxyToBindIp)
{
    // Copies the configuration and hashes its lists for this one flow. The VPN state and the lists
    // are not checked on this path; that is left to handleNewFlow.
    return startProxySession(flow, std::make_shared<const TransparentProxyShared::ProxyConfig>(proxyConfig),
                             std::make_shared<const BypassIndex>(proxyConfig.bypassHostnames, proxyConfig.bypassApps), proxyToBindIp);
}

bool ProxyFlowHandler::startProxySession(const std::shared_ptr<Platform::NetworkExtension::NEAppProxyFlow>& flow,
                                         const std::shared_ptr<const TransparentProxyShared::ProxyConfig>& sharedConfig,
                                         const std::shared_ptr<const BypassIndex>& bypassIndex, bool proxyToBindIp)
{
    // The flow, the configuration and the index must be non-null from here on; handleNewFlow
    // ensures this before it calls.
    const TransparentProxyShared::ProxyConfig& proxyConfig = *sharedConfig;
    // Listed once for both families; a list that cannot be made says why.
    errno = 0;
    const auto interfaces = environment_.interfaceAddresses ? environment_.interfaceAddresses() : std::nullopt;
    // Saved at once, since later calls may overwrite errno.
    const int listError = errno;
    // Only descriptor exhaustion is reported here. After another listing failure the lookup below
    // works on an empty result and reports a missing address instead.
    if (!interfaces && (listError == EMFILE || listError == ENFILE)) {
        logFlowHandlerError(logText({"(", std::to_string(flow->hash()), ") Out of file descriptors (",
                                     listError == EMFILE ? "this process's limit" : "the system's limit",
                                     "): cannot list the network interfaces, handing the flow back"}));
        return false;
    }
    // Wraps the list already made, so the IPv4 and IPv6 lookups see the same state of the
    // interfaces. It captures by reference and must not outlive this call.
    const TransparentProxyShared::InterfaceAddressSource listed = [&interfaces] { return interfaces; };
    const auto bindIp = proxyConfig.bindIPv4(listed);
    // Required for unbound flows too, since the session configuration carries the address in
    // either case.
    if (!bindIp) {
        logFlowHandlerError(logText({"(", std::to_string(flow->hash()), ") Cannot find ipv4 ip for interface: ", proxyConfig.bindInterface}));
        return false;
    }
    const auto bindIPv6 = flowHandlerInterfaceIPv6(proxyConfig.bindInterface, listed);
    // Only a bound IPv6 flow needs this address; IPv4 flows and unbound ones carry on with
    // bindIPv6 empty.
    if (proxyToBindIp && !bindIPv6 && flowHandlerIsIPv6Flow(*flow)) {
        logFlowHandlerError(logText({"(", std::to_string(flow->hash()), ") Cannot find ipv6 ip for interface: ", proxyConfig.bindInterface,
                                     ", handing the bypassed IPv6 flow back"}));
        return false;
    }
    ProxySessionConfig sessionConfig{*bindIp, proxyToBindIp, eventLoopGroup_, sharedConfig, {}, {}, bindIPv6, environment_.socketPolicy};
    if (environment_.bindToDevice) {
        // Changes this flow's copy of the policy; the one in environment_ is shared by later flows
        // and stays as it was.
        sessionConfig.socketPolicy.bindDevice = proxyConfig.bindInterface;
    }
    if (eventLoopGroup_) {
        sessionConfig.eventLoopIndex = eventLoopGroup_->nextIndex();
    }
    const bool isUDP = dynamic_cast<const Platform::NetworkExtension::NEAppProxyUDPFlow*>(flow.get()) != nullptr;
    // Must run before sessionConfig is moved into the open callback below, because it installs
    // into that object.
    DNSInterception::install(
        std::make_shared<DNSInterception>(dnsResolutionCollector_, isUDP, bypassIndex, environment_.redirectResolver,
                                          environment_.socketPolicy.keptBySystem, flow->metaData().sourceAppUserId,
                                          environment_.systemResolvers),
        sessionConfig);
    auto relayStarter = environment_.relayStarter;
    // The flow may finish opening after the handler is gone. The callback then still starts the
    // session but does not record it, and it uses its own copy of the relay starter rather than
    // reaching through this.
    const std::weak_ptr<ProxyFlowHandler> weakHandler = weak_from_this();
    flow->openWithLocalEndpoint(
        std::nullopt,
        [flow, sessionConfig = std::move(sessionConfig), relayStarter, weakHandler](std::optional<Platform::Error> error) mutable {
            if (error) {
                logFlowHandlerError(logText({"(", std::to_string(flow->hash()), ") Open flow error: ", error->localizedDescription()}));
                // Left open, the application would wait for a flow nobody serves.
                flow->closeReadWithError(error);
                // Both directions are closed with the same error, so neither a pending read nor a
                // pending write is left waiting.
                flow->closeWriteWithError(error);
                return;
            }
            const auto id = flow->hash();
            auto session = std::make_shared<ProxySession>(flow, std::move(sessionConfig), id, relayStarter);
            if (auto handler = weakHandler.lock()) {
                // Recorded before start, so a stop arriving in between can already find the
                // session.
                handler->rememberSession(session);
            }
            session->start();
        });
    // Means the flow was taken, not that it opened: an open failure is handled in the callback and
    // can no longer hand the flow back.
    return true;
}

void ProxyFlowHandler::rememberSession(const std::shared_ptr<ProxySession>& session)
{
    std::lock_guard lock(sessionsMutex_);
    if (sessions_.size() >= sessionsPruneAt_) {
        // Expired entries are swept only when the threshold is reached, which spreads the cost
        // over many flows. If 40 of 64 sessions are still alive the next sweep comes at 80; if 20
        // are, it comes at 64, the minimum.
        std::erase_if(sessions_, [](const auto& entry) { return entry.second.expired(); });
        sessionsPruneAt_ = std::max<std::size_t>(64, sessions_.size() * 2);
    }
    sessions_[session->id()] = session;
}

void ProxyFlowHandler::terminateAllSessions()
{
    std::unordered_map<std::uint64_t, std::weak_ptr<ProxySession>> sessions;
    {
        std::lock_guard lock(sessionsMutex_);
        // Takes the table out under the lock and ends the sessions after releasing it, so a flow
        // being recorded meanwhile does not wait for the closing, and the handler is left with an
        // empty table for a later start.
        sessions.swap(sessions_);
        sessionsPruneAt_ = 64;
    }
    for (const auto& [id, weak] : sessions) {
        // Holding the strong reference keeps the session, and the flow and channel taken from it,
        // alive through the termination; sessions already gone are skipped.
        if (auto session = weak.lock()) {
            ProxySession::terminateProxySession(id, session->channel(), *session->flow());
        }
    }
}

} // namespace TransparentProxy
