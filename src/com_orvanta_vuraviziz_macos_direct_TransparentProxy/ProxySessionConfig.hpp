#pragma once
// What travels with one relayed flow, and the values its relays exchange.

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/EventLoopGroup.hpp"

#include "TransparentProxyShared/ProxyConfig.hpp"

#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/NetworkExtension/NEAppProxyFlow.hpp"
#include "Platform/NetworkExtension/NWEndpoint.hpp"

#include <asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace TransparentProxy {

struct OutboundInterceptorResult {
    // Where the data goes instead of its own destination.
    std::optional<Platform::NetworkExtension::NWHostEndpoint> newEndpoint;
    // The channel carrying the data is bound to the interface address.
    bool needsBypassing = false;
};

using OutboundDataInterceptor = std::function<std::optional<OutboundInterceptorResult>(
    const Platform::NetworkExtension::Data&, const Platform::NetworkExtension::NWHostEndpoint&)>;
using InboundDataInterceptor = std::function<void(const Platform::NetworkExtension::Data&,
                                                  const std::optional<Platform::NetworkExtension::NWHostEndpoint>&)>;

// How the relays make and pace their sockets.
struct RelaySocketPolicy {
    // Bound (bypassed) sockets are also tied to this device (SO_BINDTODEVICE), so no route can
    // take them into the tunnel; empty: the address binding alone.
    std::string bindDevice;
    // SO_MARK on every relay socket: the mark the interception rules exempt, so the proxy's own
    // traffic is never intercepted again. None: unmarked (tests without privileges).
    std::optional<std::uint32_t> socketMark;
    Platform::Clock::Duration connectTimeout = std::chrono::seconds(30);
    // Unacknowledged writes to a flow beyond this many bytes pause the socket's reads.
    std::size_t downloadHighWaterMark = 1024 * 1024;
    // A UDP channel that neither sent nor received for this long is closed.
    Platform::Clock::Duration udpChannelIdleTimeout = std::chrono::seconds(60);
    // Channels one UDP flow may hold; a new destination beyond it replaces the least recently used.
    std::size_t udpChannelsPerFlow = 64;
    // Destinations the system keeps (the excluded ranges), when set: a socket to one is never
    // bound to the interface and a DNS query to one is never redirected; it is only read.
    bool (*keptBySystem)(const asio::ip::address&) = nullptr;
};

struct ProxySessionConfig {
    // The numeric IPv4 address of the configured interface.
    std::string bindIp;
    // The relay sockets are bound to bindIp (the flow is bypassed).
    bool proxyToBindIp = false;
    std::shared_ptr<EventLoopGroup> eventLoopGroup;
    // The configuration in force when the flow arrived, shared by every flow that saw it.
    std::shared_ptr<const TransparentProxyShared::ProxyConfig> proxyConfig;
    OutboundDataInterceptor outboundDataInterceptor;
    InboundDataInterceptor inboundDataInterceptor;
    // The interface's IPv6 address, for bypassed IPv6 traffic; none when it has none.
    std::optional<std::string> bindIPv6;
    RelaySocketPolicy socketPolicy;
    // Which of the group's loops carries this flow (every socket and handler of it).
    std::size_t eventLoopIndex = 0;

    asio::io_context& eventLoop() const { return eventLoopGroup->context(eventLoopIndex); }
};

// A channel that cannot be made for a flow; never leaves the process.
class ProxySessionError : public std::runtime_error {
public:
    static ProxySessionError badEndpoint(const std::string& text) { return ProxySessionError("badEndpoint(\"" + text + "\")"); }

private:
    using std::runtime_error::runtime_error;
};

// POSIX error 61 (ECONNREFUSED as the platform numbers it): what the application behind a
// refused flow sees. One value per process.
const Platform::Error& connectionRefusedError();

} // namespace TransparentProxy
