#pragma once
// Flow endpoints. A host endpoint is a host text (a name or a numeric address) and a port text,
// as the flows hand them over; anything else a flow may name (a service, a URL) is an opaque
// endpoint that the proxy does not relay.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace Platform::NetworkExtension {

struct NWHostEndpoint {
    std::string hostname;
    std::string port;

    static NWHostEndpoint endpointWithHostname(std::string hostname, std::string port)
    {
        return NWHostEndpoint{std::move(hostname), std::move(port)};
    }

    // "host:port"; an IPv6 host (it contains ':') is bracketed: "[::1]:53".
    std::string description() const;

    friend bool operator==(const NWHostEndpoint&, const NWHostEndpoint&) = default;
};

struct NWOpaqueEndpoint {
    std::string text;
    friend bool operator==(const NWOpaqueEndpoint&, const NWOpaqueEndpoint&) = default;
};

class NWEndpoint {
public:
    NWEndpoint(NWHostEndpoint host) : value_(std::move(host)) {}
    NWEndpoint(NWOpaqueEndpoint opaque) : value_(std::move(opaque)) {}

    // The host endpoint, or null when this endpoint is of another kind.
    const NWHostEndpoint* hostEndpoint() const noexcept { return std::get_if<NWHostEndpoint>(&value_); }
    std::optional<NWHostEndpoint> asHostEndpoint() const
    {
        if (const auto* host = hostEndpoint()) {
            return *host;
        }
        return std::nullopt;
    }
    std::string description() const;

    friend bool operator==(const NWEndpoint&, const NWEndpoint&) = default;

private:
    std::variant<NWHostEndpoint, NWOpaqueEndpoint> value_;
};

} // namespace Platform::NetworkExtension

template <>
struct std::hash<Platform::NetworkExtension::NWHostEndpoint> {
    std::size_t operator()(const Platform::NetworkExtension::NWHostEndpoint& endpoint) const noexcept
    {
        const std::size_t host = std::hash<std::string>{}(endpoint.hostname);
        return host ^ (std::hash<std::string>{}(endpoint.port) + 0x9e3779b97f4a7c15ULL + (host << 6) + (host >> 2));
    }
};
