#pragma once
// What travels with one relayed flow, and the values its relays exchange.

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/EventLoopGroup.hpp"

#include "TransparentProxyShared/ProxyConfig.hpp"

#include "Platform/Foundation/Error.hpp"
#include "Platform/NetworkExtension/NEAppProxyFlow.hpp"
#include "Platform/NetworkExtension/NWEndpoint.hpp"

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

struct ProxySessionConfig {
    // The numeric IPv4 address of the configured interface.
    std::string bindIp;
    // The relay sockets are bound to bindIp (the flow is bypassed).
    bool proxyToBindIp = false;
    std::shared_ptr<EventLoopGroup> eventLoopGroup;
    // The configuration in force when the flow arrived.
    TransparentProxyShared::ProxyConfig proxyConfig;
    OutboundDataInterceptor outboundDataInterceptor;
    InboundDataInterceptor inboundDataInterceptor;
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
