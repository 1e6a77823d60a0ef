#pragma once
// The DNS side of one relayed flow: its outbound interceptor sends queries for bypassed names
// (and queries to a bypassed server) to the redirect resolver outside the tunnel and asks for a
// bound socket for other datagrams to bypassed hosts; its inbound interceptor hands the answers
// to the collector. An answer is learned from only when it matches a single-question query this
// flow sent (same id, same question) to a resolver the system is configured with, or that this
// interception redirected, and comes from that resolver: a resolver a user picked, or a message
// that mixes a bypassed name with others, teaches the bypass nothing.

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/BypassList.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/DNSResolutionCollector.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxySessionConfig.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/SystemResolvers.hpp"

#include "TransparentProxyShared/ProxyConfig.hpp"

#include "Platform/NetworkExtension/NEAppProxyFlow.hpp"
#include "Platform/NetworkExtension/NWEndpoint.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace TransparentProxy {

// The public resolver that receives the queries for bypassed names.
inline Platform::NetworkExtension::NWHostEndpoint defaultRedirectResolver()
{
    return Platform::NetworkExtension::NWHostEndpoint{"1.1.1.1", "53"};
}

class DNSInterception {
public:
    // Queries remembered per flow; the oldest is forgotten beyond it.
    static constexpr std::size_t maximumOutstandingQueries = 64;

    // `config` is the flow's configuration as it arrived (its host names end with the addresses
    // learned so far).
    // `keptBySystem`, when given, names the resolvers whose queries are never redirected.
    // `learner` is the user the flow's socket belongs to (the collector bounds what each user
    // teaches); `resolvers` the ones whose answers are trusted besides the redirect resolver.
    DNSInterception(std::weak_ptr<DNSResolutionCollector> collector, bool isUDP, const TransparentProxyShared::ProxyConfig& config,
                    Platform::NetworkExtension::NWHostEndpoint redirectResolver,
                    bool (*keptBySystem)(const asio::ip::address&) = nullptr, std::optional<uid_t> learner = std::nullopt,
                    std::shared_ptr<const SystemResolvers> resolvers = SystemResolvers::system());
    // The same with the configuration's lists already hashed (shared, never copied per flow).
    DNSInterception(std::weak_ptr<DNSResolutionCollector> collector, bool isUDP, std::shared_ptr<const BypassIndex> bypassIndex,
                    Platform::NetworkExtension::NWHostEndpoint redirectResolver,
                    bool (*keptBySystem)(const asio::ip::address&) = nullptr, std::optional<uid_t> learner = std::nullopt,
                    std::shared_ptr<const SystemResolvers> resolvers = SystemResolvers::system());

    std::optional<OutboundInterceptorResult> outbound(const Platform::NetworkExtension::Data& data,
                                                      const Platform::NetworkExtension::NWHostEndpoint& destination);
    void inbound(const Platform::NetworkExtension::Data& data, const std::optional<Platform::NetworkExtension::NWHostEndpoint>& sender);

    // The two interceptors of a session, sharing one interception.
    static void install(const std::shared_ptr<DNSInterception>& interception, ProxySessionConfig& config);

private:
    struct OutstandingQuery {
        std::uint16_t id;
        std::vector<std::string> names;
        // The resolver the answer must come from.
        Platform::NetworkExtension::NWHostEndpoint server;
    };

    std::optional<TransparentProxyShared::Message> parse(const Platform::NetworkExtension::Data& data) const;
    OutboundInterceptorResult datagramRule(const Platform::NetworkExtension::NWHostEndpoint& destination) const;

    const std::weak_ptr<DNSResolutionCollector> collector_;
    const bool isUDP_;
    const std::shared_ptr<const BypassIndex> bypassIndex_;
    const Platform::NetworkExtension::NWHostEndpoint redirectResolver_;
    bool (*const keptBySystem_)(const asio::ip::address&);
    const std::optional<uid_t> learner_;
    const std::shared_ptr<const SystemResolvers> resolvers_;
    std::mutex mutex_;
    std::deque<OutstandingQuery> outstanding_;
};

} // namespace TransparentProxy
