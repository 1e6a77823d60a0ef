/*
 * Watches the DNS messages of one flow to steer queries for bypassed names to the redirect
 * resolver and to learn from the answers. The outbound side parses a query, decides on redirection
 * and, when the answer may be trusted, records the query in outstanding_. The inbound side passes
 * a response to the collector only if it finds and removes a matching record. The two sides share
 * that queue under mutex_, while the other members are fixed at construction. Once the collector
 * is gone, both sides do nothing.
 */
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/DNSInterception.hpp"

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/BypassList.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/RelaySockets.hpp"

#include <algorithm>

namespace TransparentProxy {

namespace {

namespace NE = Platform::NetworkExtension;

// Brings question names to the form of the stored bypass entries. It also makes a query and its
// answer comparable when they differ only in letter case. Order and count are kept, because
// inbound compares the whole vectors.
std::vector<std::string> interceptionQuestionNames(const TransparentProxyShared::Message& message)
{
    std::vector<std::string> names;
    names.reserve(message.questions.size());
    for (const auto& question : message.questions) {
        std::string name = lowercasedText(question.name.view());
        if (!name.empty() && name.back() == '.') {
            name.pop_back();
        }
        names.push_back(std::move(name));
    }
    return names;
}

} // namespace

// Hashes the lists and hands over to the other constructor. That costs work proportional to the
// lists for each interception, which sharing one BypassIndex between flows avoids.
DNSInterception::DNSInterception(std::weak_ptr<DNSResolutionCollector> collector, bool isUDP,
                                 const TransparentProxyShared::ProxyConfig& config, NE::NWHostEndpoint redirectResolver,
                                 bool (*keptBySystem)(const asio::ip::address&), std::optional<uid_t> learner,
                                 std::shared_ptr<const SystemResolvers> resolvers)
    : DNSInterception(std::move(collector), isUDP, std::make_shared<const BypassIndex>(config.bypassHostnames, config.bypassApps),
                      std::move(redirectResolver), keptBySystem, learner, std::move(resolvers))
{
}

DNSInterception::DNSInterception(std::weak_ptr<DNSResolutionCollector> collector, bool isUDP,
                                 std::shared_ptr<const BypassIndex> bypassIndex, NE::NWHostEndpoint redirectResolver,
                                 bool (*keptBySystem)(const asio::ip::address&), std::optional<uid_t> learner,
                                 std::shared_ptr<const SystemResolvers> resolvers)
    : collector_(std::move(collector)),
      isUDP_(isUDP),
      bypassIndex_(std::move(bypassIndex)),
      redirectResolver_(std::move(redirectResolver)),
      keptBySystem_(keptBySystem),
      learner_(learner),
      resolvers_(std::move(resolvers))
{
}

// Both closures own the interception, so it lives as long as either of them and both see the same
// outstanding queries. Interceptors already set in `config` are replaced.
void DNSInterception::install(const std::shared_ptr<DNSInterception>& interception, ProxySessionConfig& config)
{
    config.outboundDataInterceptor = [interception](const NE::Data& data, const NE::NWHostEndpoint& destination) {
        return interception->outbound(data, destination);
    };
    config.inboundDataInterceptor = [interception](const NE::Data& data, const std::optional<NE::NWHostEndpoint>& sender) {
        interception->inbound(data, sender);
    };
}

std::optional<TransparentProxyShared::Message> DNSInterception::parse(const NE::Data& data) const
{
    try {
        return isUDP_ ? TransparentProxyShared::Message::deserialize(data) : TransparentProxyShared::Message::deserializeTCP(data);
    } catch (const std::exception&) {
        // Not DNS, or a stream chunk holding part of a message: relayed, not read.
        return std::nullopt;
    }
}

// No new destination is given; the flag alone carries whether the destination host is on the
// bypass list.
OutboundInterceptorResult DNSInterception::datagramRule(const NE::NWHostEndpoint& destination) const
{
    return {std::nullopt, bypassIndex_->matches(destination.hostname, BypassRuleKind::hostname)};
}

std::optional<OutboundInterceptorResult> DNSInterception::outbound(const NE::Data& data, const NE::NWHostEndpoint& destination)
{
    // This comes before the fallback, so without a collector even datagrams to bypassed hosts get
    // no rule from here.
    if (collector_.expired()) {
        return std::nullopt;
    }
    // The answer for traffic that is not a readable DNS query: datagrams still follow the host
    // rule, while a stream flow gets no instruction.
    const auto fallback = [&]() -> std::optional<OutboundInterceptorResult> {
        if (isUDP_) {
            return datagramRule(destination);
        }
        return std::nullopt;
    };
    if (destination.port != "53") {
        return fallback();
    }
    const auto message = parse(data);
    if (!message || message->type != TransparentProxyShared::MessageType::query) {
        return fallback();
    }
    auto names = interceptionQuestionNames(*message);
    // The emptiness test matters because all_of is true for an empty range, and a query without
    // questions would otherwise be redirected. One name off the list is enough to make this false.
    const bool allBypassed = !names.empty() && std::all_of(names.begin(), names.end(), [&](const std::string& name) {
        return bypassIndex_->matches(name, BypassRuleKind::hostname);
    });
    const bool serverBypassed = bypassIndex_->matches(destination.hostname, BypassRuleKind::hostname);
    // A resolver the system keeps (the local stub, the router, a VPN-pushed private one) is read
    // from, never redirected away from.
    const auto server = relayNumericAddress(destination.hostname);
    // A kept resolver wins over both bypass reasons: a query for a bypassed name sent to one goes
    // on to its own destination. The exemption needs a numeric server address, and without a
    // keptBySystem_ function no resolver is exempt.
    const bool redirected = (allBypassed || serverBypassed) && !(server && keptBySystem_ && keptBySystem_(*server));
    // Only what the system's own resolvers, or ours, answer to one question is learned from.
    const bool trusted = redirected || (server && resolvers_ && resolvers_->contains(*server));
    // Recorded before the result is returned, so the record is already there when the answer
    // arrives. With 64 queries waiting, the oldest makes room, and a late answer to it is then
    // relayed without being learned from.
    if (trusted && names.size() == 1) {
        std::lock_guard lock(mutex_);
        if (outstanding_.size() >= maximumOutstandingQueries) {
            outstanding_.pop_front();
        }
        // Stores the server that will really answer: for a redirected query that is the redirect
        // resolver, not the destination the application chose.
        outstanding_.push_back({message->id, std::move(names), redirected ? redirectResolver_ : destination});
    }
    if (redirected) {
        return OutboundInterceptorResult{redirectResolver_, true};
    }
    return OutboundInterceptorResult{std::nullopt, false};
}

void DNSInterception::inbound(const NE::Data& data, const std::optional<NE::NWHostEndpoint>& sender)
{
    // The strong reference is held to the end of the call, so the collector cannot disappear
    // between this check and collect().
    auto collector = collector_.lock();
    if (!collector || !sender) {
        return;
    }
    const auto message = parse(data);
    if (!message || message->type != TransparentProxyShared::MessageType::response) {
        return;
    }
    const auto names = interceptionQuestionNames(*message);
    {
        std::lock_guard lock(mutex_);
        const auto sentBy = relayNumericAddress(sender->hostname);
        const auto query = std::find_if(outstanding_.begin(), outstanding_.end(), [&](const OutstandingQuery& outstanding) {
            if (outstanding.id != message->id || outstanding.names != names || outstanding.server.port != sender->port) {
                return false;
            }
            const auto expected = relayNumericAddress(outstanding.server.hostname);
            // Addresses are compared by value when both sides are numeric, so two spellings of one
            // IPv6 address still match. Otherwise the host texts must be identical.
            return expected && sentBy ? *expected == *sentBy : outstanding.server.hostname == sender->hostname;
        });
        if (query == outstanding_.end()) {
            return;
        }
        // Each record serves one answer: a repeated response finds nothing and is ignored, unless
        // the same query was recorded twice.
        outstanding_.erase(query);
    }
    // Called after mutex_ is released, so the collector's work does not hold up outbound queries
    // of this flow.
    collector->collect(*message, learner_);
}

} // namespace TransparentProxy
