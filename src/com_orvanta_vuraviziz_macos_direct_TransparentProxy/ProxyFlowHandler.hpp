#pragma once
// Decides for every new flow whether the proxy takes it, and how: relayed through sockets bound
// to the physical interface (bypassed), relayed unbound so its DNS traffic can be read, or
// handed back to the system.

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/BypassList.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/DNSInterception.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/DNSResolutionCollector.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/EventLoopGroup.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxySession.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/RelaySockets.hpp"

#include "TransparentProxyShared/InterfaceAddresses.hpp"
#include "TransparentProxyShared/ProxyConfig.hpp"

#include "Platform/NetworkExtension/NEAppProxyFlow.hpp"
#include "Platform/NetworkExtension/TransparentProxyTable.hpp"
#include "Platform/Process/ProcessToken.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace TransparentProxy {

// The maker's own packet-tunnel providers, whose traffic is never proxied (exact, case-sensitive).
inline constexpr std::array<std::string_view, 6> ownTunnelProviderIdentifiers{
    "com.orvanta.vuraviziz.macos.direct.PacketTunnel-WireGuard",
    "com.orvanta.vuraviziz.macos.PacketTunnel-WireGuard",
    "com.orvanta.vuraviziz.macos.PacketTunnel-OpenVPN",
    "com.orvanta.vuraviziz.macos.direct.PacketTunnel-OpenVPN",
    "com.orvanta.vpn.PacketTunnel-Velqor",
    "com.orvanta.vpn.PacketTunnel-Velqor.direct",
};

// What the flow handler looks up and hands flows to; tests replace the parts.
struct ProxyFlowHandlerEnvironment {
    // Where bindIPv4 looks the interface up.
    TransparentProxyShared::InterfaceAddressSource interfaceAddresses = TransparentProxyShared::systemInterfaceAddresses;
    std::filesystem::path procRoot = Platform::ProcessToken::defaultProcRoot();
    std::shared_ptr<ProxyRelayStarter> relayStarter = std::make_shared<SocketRelayStarter>();
    // Where queries for bypassed names go instead of their own server.
    Platform::NetworkExtension::NWHostEndpoint redirectResolver = defaultRedirectResolver();
    // The resolvers whose answers are learned from, besides the redirect resolver.
    std::shared_ptr<const SystemResolvers> systemResolvers = SystemResolvers::system();
    // Timeouts and caps of the relays; the device and the IPv6 address are filled in per flow.
    RelaySocketPolicy socketPolicy = defaultRelaySocketPolicy();
    // Bound sockets are tied to the configured interface (SO_BINDTODEVICE needs CAP_NET_RAW).
    bool bindToDevice = true;

    // Relay sockets carry the mark the interception table exempts.
    static RelaySocketPolicy defaultRelaySocketPolicy()
    {
        RelaySocketPolicy policy;
        policy.socketMark = Platform::NetworkExtension::TransparentProxyTableOptions{}.bypassMark;
        policy.keptBySystem = isSystemKeptDestination;
        return policy;
    }
};

class ProxyFlowHandler : public std::enable_shared_from_this<ProxyFlowHandler> {
public:
    ProxyFlowHandler(std::shared_ptr<EventLoopGroup> eventLoopGroup, std::shared_ptr<DNSResolutionCollector> dnsResolutionCollector,
                     ProxyFlowHandlerEnvironment environment = {});
    ProxyFlowHandler(const ProxyFlowHandler&) = delete;
    ProxyFlowHandler& operator=(const ProxyFlowHandler&) = delete;

    // True when the proxy has taken the flow (it is being opened); false hands it back.
    // `bypassIndex`, when given, is proxyConfig's lists already hashed.
    bool handleNewFlow(const std::shared_ptr<Platform::NetworkExtension::NEAppProxyFlow>& flow,
                       const TransparentProxyShared::ProxyConfig& proxyConfig,
                       std::shared_ptr<const BypassIndex> bypassIndex = nullptr);
    // The same for a configuration shared by every flow that sees it: a taken flow's session
    // holds the snapshot, never a copy of its lists.
    bool handleNewFlow(const std::shared_ptr<Platform::NetworkExtension::NEAppProxyFlow>& flow,
                       std::shared_ptr<const TransparentProxyShared::ProxyConfig> proxyConfig,
                       std::shared_ptr<const BypassIndex> bypassIndex);

    // False when the configured interface has no IPv4 address, or when a bypassed IPv6 flow finds
    // no IPv6 address on it (logged: it is handed back rather than sent into the tunnel
    // unannounced); otherwise opens the flow and answers true without waiting. A flow whose
    // open fails is closed with that error.
    bool startProxySession(const std::shared_ptr<Platform::NetworkExtension::NEAppProxyFlow>& flow,
                           const TransparentProxyShared::ProxyConfig& proxyConfig, bool proxyToBindIp);
    bool startProxySession(const std::shared_ptr<Platform::NetworkExtension::NEAppProxyFlow>& flow,
                           const std::shared_ptr<const TransparentProxyShared::ProxyConfig>& proxyConfig,
                           const std::shared_ptr<const BypassIndex>& bypassIndex, bool proxyToBindIp);

    // The provider's stop: every session still relaying is terminated (its flow closed with
    // connectionRefusedError, its channel closed).
    void terminateAllSessions();

    const std::shared_ptr<EventLoopGroup>& eventLoopGroup() const noexcept { return eventLoopGroup_; }
    const std::shared_ptr<DNSResolutionCollector>& dnsResolutionCollector() const noexcept { return dnsResolutionCollector_; }

private:
    std::shared_ptr<EventLoopGroup> eventLoopGroup_;
    std::shared_ptr<DNSResolutionCollector> dnsResolutionCollector_;
    ProxyFlowHandlerEnvironment environment_;
    // Sessions by id, held weakly: their relays own them. Pruned as the table doubles.
    std::mutex sessionsMutex_;
    std::unordered_map<std::uint64_t, std::weak_ptr<ProxySession>> sessions_;
    std::size_t sessionsPruneAt_ = 64;

    void rememberSession(const std::shared_ptr<ProxySession>& session);
};

} // namespace TransparentProxy
