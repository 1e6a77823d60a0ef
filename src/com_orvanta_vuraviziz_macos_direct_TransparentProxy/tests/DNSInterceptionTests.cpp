/*
 * Follows DNS traffic from the outgoing query to the addresses learned from its answer.
 * DNSInterception decides whether a query is redirected and remembers it, then hands a matching
 * answer to DNSResolutionCollector, which stores the addresses by name with an expiry and
 * publishes the bypassed ones as a list. A query therefore has to pass outbound() before inbound()
 * can teach anything. The collector reads its bypassed names from its own list, apart from the
 * configuration given to the interception, so the tests set both. Time comes from a manual clock
 * wherever an expiry is checked.
 */
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/DNSInterception.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/RelaySockets.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/DNSResolutionCollector.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/SystemResolvers.hpp"

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/tests/ProxyTestSupport.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/tests/RelayTestSupport.hpp"

#include "Platform/Dispatch/Clock.hpp"

#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace NE = Platform::NetworkExtension;
using TransparentProxy::DNSInterception;
using TransparentProxy::DNSResolutionCollector;
using TransparentProxy::OutboundInterceptorResult;
using namespace RelayTestSupport;

// The list mixes a name and an address, so a query can match by the name it asks for or by the
// server it is sent to.
TransparentProxyShared::ProxyConfig bypassConfig()
{
    TransparentProxyShared::ProxyConfig config;
    config.bypassHostnames = {"bypass.example", "198.51.100.53"};
    config.bypassApps = {"com.vendor.app"};
    config.isVpnConnected = true;
    return config;
}

NE::Data udpBytes(const TransparentProxyShared::Message& message) { return message.serialize(); }
// DNS over TCP puts a two-byte length before each message, which a datagram lacks.
NE::Data tcpBytes(const TransparentProxyShared::Message& message) { return message.serializeTCP(); }

// Puts addresses into a fixed order, so comparisons do not depend on the order in which the
// collector holds them.
std::vector<std::string> sorted(std::vector<std::string> values)
{
    std::sort(values.begin(), values.end());
    return values;
}

class DNSInterceptionTest : public ::testing::Test {
protected:
    DNSInterceptionTest() { collector->originalBypassedHostnames.setValue({"bypass.example"}); }

    std::shared_ptr<Platform::ManualClock> clock = std::make_shared<Platform::ManualClock>();
    // Installed before the collector is built and removed after it is destroyed, since members are
    // destroyed in reverse order. The collector's timers and expiries thus stay on the manual
    // clock.
    Platform::ScopedClock scopedClock{clock};
    std::shared_ptr<DNSResolutionCollector> collector = std::make_shared<DNSResolutionCollector>();
};

TEST_F(DNSInterceptionTest, OutboundDecisions)
{
    const NE::NWHostEndpoint router{"192.168.1.1", "53"};
    const NE::NWHostEndpoint redirect{"198.18.0.53", "5353"};
    const struct {
        const char* name;
        bool udp;
        NE::Data data;
        NE::NWHostEndpoint destination;
        // None means no decision, which the rows expect only for TCP data that is not a whole
        // query to port 53. The chunk 0, 40, 1 announces 40 bytes and brings one. A datagram gets
        // a decision in every row, with or without a new endpoint.
        std::optional<OutboundInterceptorResult> expected;
    } cases[] = {
        {"query for a bypassed name goes to the resolver", true, udpBytes(dnsQuery(1, {"www.Bypass.Example."})), router,
         OutboundInterceptorResult{redirect, true}},
        {"one of two names bypassed stays", true, udpBytes(dnsQuery(2, {"bypass.example", "other.example"})), router,
         OutboundInterceptorResult{std::nullopt, false}},
        {"a query without questions stays", true, udpBytes(dnsQuery(3, {})), router, OutboundInterceptorResult{std::nullopt, false}},
        {"a bypassed server takes every query", true, udpBytes(dnsQuery(4, {"other.example"})), {"198.51.100.53", "53"},
         OutboundInterceptorResult{redirect, true}},
        {"a name that only ends like the entry stays", true, udpBytes(dnsQuery(5, {"notbypass.example"})), router,
         OutboundInterceptorResult{std::nullopt, false}},
        {"datagram to a bypassed host", true, bytesOf("payload"), {"198.51.100.53", "443"}, OutboundInterceptorResult{std::nullopt, true}},
        {"datagram to another host", true, bytesOf("payload"), {"203.0.113.1", "443"}, OutboundInterceptorResult{std::nullopt, false}},
        {"no DNS on port 53 falls back to the datagram rule", true, bytesOf("x"), {"198.51.100.53", "53"},
         OutboundInterceptorResult{std::nullopt, true}},
        {"TCP to another port", false, bytesOf("GET /"), {"198.51.100.53", "443"}, std::nullopt},
        {"TCP query for a bypassed name", false, tcpBytes(dnsQuery(6, {"bypass.example"})), router, OutboundInterceptorResult{redirect, true}},
        {"TCP chunk with part of a query", false, NE::Data{0, 40, 1}, router, std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A new interception for each row keeps a query remembered in one row from affecting the
        // next.
        DNSInterception interception(collector, row.udp, bypassConfig(), redirect);
        const auto answer = interception.outbound(row.data, row.destination);
        // Has to stop the row on a mismatch, because the comparisons below dereference both
        // values.
        ASSERT_EQ(answer.has_value(), row.expected.has_value());
        if (answer) {
            EXPECT_EQ(answer->newEndpoint, row.expected->newEndpoint);
            EXPECT_EQ(answer->needsBypassing, row.expected->needsBypassing);
        }
    }
    EXPECT_EQ(TransparentProxy::defaultRedirectResolver(), (NE::NWHostEndpoint{"1.1.1.1", "53"}));

    // Resolvers the system keeps (private, loopback) are read from and never redirected away from.
    DNSInterception keeping(collector, true, bypassConfig(), redirect, TransparentProxy::isSystemKeptDestination);
    const auto query = udpBytes(dnsQuery(9, {"www.bypass.example"}));
    for (const char* kept : {"192.168.1.1", "10.8.0.1", "127.0.0.53", "fc00::53"}) {
        SCOPED_TRACE(kept);
        const auto answer = keeping.outbound(query, {kept, "53"});
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->newEndpoint);
        EXPECT_FALSE(answer->needsBypassing);
    }
    // The same query to a public server is still redirected, so the predicate exempts the
    // destination and not the name.
    const auto redirected = keeping.outbound(query, {"198.51.100.53", "53"});
    ASSERT_TRUE(redirected);
    EXPECT_EQ(redirected->newEndpoint, redirect);
}

TEST_F(DNSInterceptionTest, LearnsOnlyFromAnswersToItsOwnQueriesAlongTheAliasChain)
{
    const NE::NWHostEndpoint resolver{"1.1.1.1", "53"};
    const auto query = dnsQuery(0x1234, {"www.bypass.example"});
    const auto matching = dnsAnswer(query, {dnsAlias("www.bypass.example", "edge.cdn.test"), dnsAlias("edge.cdn.test", "node.cdn.test"),
                                            dnsAddress("node.cdn.test", "203.0.113.7"),
                                            // Not on the chain: a record a forger slipped in.
                                            dnsAddress("api.bypass.example", "203.0.113.66")});
    // Each of these two differs from the query in one respect: the first has the right question
    // under another id, the second the right id with another question, itself a bypassed name.
    auto otherId = dnsAnswer(dnsQuery(0x9999, {"www.bypass.example"}), {dnsAddress("www.bypass.example", "203.0.113.10")});
    auto otherQuestion = dnsAnswer(dnsQuery(0x1234, {"api.bypass.example"}), {dnsAddress("api.bypass.example", "203.0.113.11")});
    const struct {
        const char* name;
        NE::Data data;
        std::optional<NE::NWHostEndpoint> sender;
    } unlearned[] = {
        {"another id", udpBytes(otherId), resolver},
        {"another question", udpBytes(otherQuestion), resolver},
        {"not from port 53", udpBytes(matching), NE::NWHostEndpoint{"1.1.1.1", "5353"}},
        {"no sender", udpBytes(matching), std::nullopt},
        {"not DNS", bytesOf("garbage"), resolver},
        {"the query itself", udpBytes(query), resolver},
    };

    DNSInterception interception(collector, true, bypassConfig(), resolver);
    ASSERT_TRUE(interception.outbound(udpBytes(query), {"192.168.1.1", "53"}));
    // These rows share one pending query. None of them may use it up, or the genuine answer after
    // the loop would teach nothing.
    for (const auto& row : unlearned) {
        SCOPED_TRACE(row.name);
        interception.inbound(row.data, row.sender);
        EXPECT_TRUE(collector->dnsMap.value().empty());
    }
    interception.inbound(udpBytes(matching), resolver);
    EXPECT_EQ(collector->bypassedIPs.value(), (std::vector<std::string>{"203.0.113.7"}));
    const auto map = collector->dnsMap.value();
    ASSERT_EQ(map.size(), 1u);
    // The address is filed under the name that was asked for, not under node.cdn.test, whose
    // record carried it.
    EXPECT_EQ(map.begin()->first, "www.bypass.example");

    // A query is answered once: a repeated answer teaches nothing further.
    collector->dnsMap.setValue({});
    interception.inbound(udpBytes(matching), resolver);
    EXPECT_TRUE(collector->dnsMap.value().empty());
}

TEST_F(DNSInterceptionTest, LearnsOnlyFromTheSystemsResolversOrItsOwnRedirect)
{
    TestSupport::TempRoot root;
    const auto configuration = root.path() / "resolv.conf";
    std::ofstream(configuration) << "# written by the system\nsearch lan\nnameserver 192.168.1.1\nnameserver fe80::1%eth0\n"
                                    "; nameserver 10.9.9.9\noptions edns0\n";
    ::chmod(configuration.c_str(), 0644);
    // The second path does not exist and must not spoil the first. The user id passed is that of
    // the file's owner, here the test's own user.
    const auto resolvers = std::make_shared<const TransparentProxy::SystemResolvers>(
        std::vector<std::filesystem::path>{configuration, root.path() / "missing.conf"}, ::getuid());
    const NE::NWHostEndpoint redirect{"198.18.0.53", "53"};

    const struct {
        const char* name;
        NE::NWHostEndpoint server;
        std::vector<std::string> questions;
        // Where the answer comes from.
        NE::NWHostEndpoint sender;
        // True where a query with one question is answered from port 53 of the server it really
        // went to, and that server is either configured in the system or the redirect.
        bool learns;
    } cases[] = {
        {"the configured resolver, kept by the system", {"192.168.1.1", "53"}, {"www.bypass.example"}, {"192.168.1.1", "53"}, true},
        {"a configured link-local resolver", {"fe80::1", "53"}, {"www.bypass.example"}, {"fe80::1", "53"}, true},
        {"a private resolver a user picked", {"10.9.9.9", "53"}, {"www.bypass.example"}, {"10.9.9.9", "53"}, false},
        {"a public resolver a user picked is redirected: ours answers", {"203.0.113.53", "53"}, {"www.bypass.example"}, redirect, true},
        {"an answer in the picked resolver's name to a redirected query", {"203.0.113.53", "53"}, {"www.bypass.example"},
         {"203.0.113.53", "53"}, false},
        {"two questions to a public resolver", {"203.0.113.53", "53"}, {"www.bypass.example", "other.example"}, {"203.0.113.53", "53"}, false},
        {"two questions to the configured resolver", {"192.168.1.1", "53"}, {"www.bypass.example", "other.example"},
         {"192.168.1.1", "53"}, false},
        {"the configured resolver's answer from another port", {"192.168.1.1", "53"}, {"www.bypass.example"}, {"192.168.1.1", "5353"},
         false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The collector is shared by all rows, so what an earlier row taught is removed first.
        collector->dnsMap.setValue({});
        DNSInterception interception(collector, true, bypassConfig(), redirect, TransparentProxy::isSystemKeptDestination, 1000, resolvers);
        const auto query = dnsQuery(0x4242, row.questions);
        // Needed even where the query is not redirected, since it is what makes the interception
        // expect an answer.
        ASSERT_TRUE(interception.outbound(udpBytes(query), row.server));
        // The record is the same in every row and names the bypassed host, so the outcome depends
        // on the server, the sender and the number of questions alone.
        std::vector<TransparentProxyShared::ResourceRecord> records{dnsAddress("www.bypass.example", "203.0.113.99", 31536000)};
        interception.inbound(udpBytes(dnsAnswer(query, records)), row.sender);
        EXPECT_EQ(!collector->dnsMap.value().empty(), row.learns);
    }
    // The resolver configuration is read again when it changes.
    std::ofstream(configuration) << "nameserver 10.9.9.9\n";
    EXPECT_TRUE(resolvers->contains(asio::ip::make_address("10.9.9.9")));
    EXPECT_FALSE(resolvers->contains(asio::ip::make_address("192.168.1.1")));
    // One others could write is not the system's.
    ::chmod(configuration.c_str(), 0666);
    std::ofstream(configuration) << "nameserver 10.9.9.9\nnameserver 10.9.9.8\n";
    EXPECT_FALSE(resolvers->contains(asio::ip::make_address("10.9.9.9")));
}

TEST_F(DNSInterceptionTest, CollectorKeepsEachAddressOnceAndExtendsItsExpiry)
{
    const auto query = dnsQuery(1, {"bypass.example"});
    // The answers arrive at 0, 1 and 2 seconds. The middle one would end sooner than the first,
    // and the last runs longest, to 2 + 900 = 902 seconds.
    for (std::uint32_t ttl : {600u, 60u, 900u}) {
        collector->collect(dnsAnswer(query, {dnsAddress("bypass.example", "192.0.2.1", ttl)}));
        clock->advance(std::chrono::seconds(1));
    }
    // This name is not on the collector's list, so its address must not show up among the bypassed
    // ones.
    collector->collect(dnsAnswer(dnsQuery(2, {"other.example"}), {dnsAddress("other.example", "192.0.2.2")}));

    const auto map = collector->dnsMap.value();
    ASSERT_EQ(map.at("bypass.example").size(), 1u);
    // The latest expiry wins: collected at +2 s with 900 s.
    const double start = std::chrono::duration<double>(std::chrono::hours(1)).count();
    EXPECT_DOUBLE_EQ(map.at("bypass.example").begin()->expiresAt, start + 2 + 900);
    EXPECT_EQ(collector->bypassedIPs.value(), (std::vector<std::string>{"192.0.2.1"}));
}

TEST_F(DNSInterceptionTest, EntriesExpireOneByOneAfterAtLeastTheMinimumLifetime)
{
    ProxyTestSupport::ScopedProxyLog log;
    const auto query = dnsQuery(1, {"bypass.example"});
    // The second address outlasts the whole test and shows that a sweep removes single addresses,
    // not the name with all it holds.
    collector->collect(dnsAnswer(query, {dnsAddress("bypass.example", "192.0.2.1", 0), dnsAddress("bypass.example", "192.0.2.2", 1200)}));
    EXPECT_EQ(sorted(collector->bypassedIPs.value()), (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));

    // Time to live 0 still lasts the minimum lifetime (300 s), swept within a minute after. A
    // sweep runs on the global queue and schedules the next one as it ends: the clock moves on
    // only once the sweep it may have started is done, however long a busy machine takes.
    const std::size_t timers = clock->pendingTimers();
    ASSERT_GE(timers, 1u);
    // Moves the manual clock, then waits up to 30 seconds of real time. False means that the sweep
    // did not finish.
    const auto advance = [&](std::chrono::seconds by) {
        clock->advance(by);
        return clock->waitForPendingTimers(timers, std::chrono::seconds(30));
    };
    // 240 seconds are less than the minimum of 300, so both addresses must still be there whatever
    // sweeps have run.
    ASSERT_TRUE(advance(std::chrono::seconds(240)));
    EXPECT_EQ(collector->bypassedIPs.value().size(), 2u);
    // Counted from the clock's start at one hour: 300 seconds of lifetime and up to 60 until the
    // next sweep make 360, which leaves 60 to spare.
    const auto latest = Platform::Clock::TimePoint(std::chrono::hours(1) + std::chrono::seconds(420));
    // The loop can step one second past the limit before it ends. The check against the limit
    // after it then fails the test.
    while (collector->bypassedIPs.value() != std::vector<std::string>{"192.0.2.2"} && clock->now() <= latest) {
        ASSERT_TRUE(advance(std::chrono::seconds(1)));
    }
    EXPECT_EQ(collector->bypassedIPs.value(), std::vector<std::string>{"192.0.2.2"});
    EXPECT_LE(clock->now(), latest);
    // The sizes count names and not addresses: bypass.example keeps one of its two addresses, so
    // the dictionary stays at 1.
    EXPECT_TRUE(log.proxy().has(OVLog::LogFlag::debug, "🪵 DNS resolutions cleanup, DNS dictionary size: 1 -> 1"));
}

TEST(DNSResolutionCollectorTest, AFloodEvictsOnlyTheFloodersOwnOldestEntries)
{
    TransparentProxy::DNSResolutionLimits limits;
    // Three entries of the first user and six of one flooder make 9, so the first flood meets the
    // limit for a learner while the whole store still has room.
    limits.maximumEntries = 10;
    limits.maximumEntriesPerLearner = 6;
    limits.minimumLifetimeSeconds = 0;
    DNSResolutionCollector collector(limits);
    collector.originalBypassedHostnames.setValue({"bypass.example"});
    const auto learn = [&](std::uint32_t learner, const std::string& ip) {
        collector.collect(dnsAnswer(dnsQuery(1, {"bypass.example"}), {dnsAddress("bypass.example", ip)}), learner);
    };
    // Lists the stored addresses that start with the prefix. The map is kept in a local, so its
    // entries stay alive during the loop. at() throws if the name has no entry, which fails the
    // test.
    const auto held = [&](const std::string& prefix) {
        std::vector<std::string> ips;
        const auto map = collector.dnsMap.value();
        for (const auto& entry : map.at("bypass.example")) {
            if (entry.ip.rfind(prefix, 0) == 0) {
                ips.push_back(entry.ip);
            }
        }
        return sorted(ips);
    };
    for (const char* ip : {"192.0.2.1", "192.0.2.2", "192.0.2.3"}) {
        learn(1000, ip);
    }
    // One user floods far beyond the store's cap: it keeps its own newest, never the others'.
    for (int index = 0; index < 200; ++index) {
        learn(65534, "198.51.100." + std::to_string(index));
    }
    EXPECT_EQ(held("192.0.2."), (std::vector<std::string>{"192.0.2.1", "192.0.2.2", "192.0.2.3"}));
    EXPECT_EQ(held("198.51.100."), (std::vector<std::string>{"198.51.100.194", "198.51.100.195", "198.51.100.196",
                                                             "198.51.100.197", "198.51.100.198", "198.51.100.199"}));
    // A second flooder fills the store: the cap takes from whoever holds most.
    for (int index = 0; index < 200; ++index) {
        learn(65533, "203.0.113." + std::to_string(index));
    }
    EXPECT_EQ(held("192.0.2.").size(), 3u);
    // Of the 10 places the first user keeps 3, so the two flooders share 7. How they divide them
    // is left open.
    EXPECT_EQ(held("198.51.100.").size() + held("203.0.113.").size(), 7u);
    EXPECT_EQ(collector.bypassedIPs.value().size(), 10u);
    // The flooder re-teaching a genuine address does not take it over.
    learn(65534, "192.0.2.1");
    for (int index = 0; index < 20; ++index) {
        learn(65534, "198.51.100." + std::to_string(index));
    }
    EXPECT_EQ(held("192.0.2."), (std::vector<std::string>{"192.0.2.1", "192.0.2.2", "192.0.2.3"}));
}

TEST(DNSResolutionCollectorTest, LifetimesAreCappedAndOnlyOneQuestionAnswersTeach)
{
    auto clock = std::make_shared<Platform::ManualClock>();
    Platform::ScopedClock scopedClock{clock};
    DNSResolutionCollector collector;
    collector.originalBypassedHostnames.setValue({"bypass.example"});
    // Two questions, one of them bypassed: nothing is learned from either.
    collector.collect(dnsAnswer(dnsQuery(1, {"bypass.example", "other.example"}),
                                {dnsAddress("bypass.example", "192.0.2.9"), dnsAddress("other.example", "192.0.2.10")}));
    EXPECT_TRUE(collector.dnsMap.value().empty());

    // The manual clock stands still unless advanced, so the time read here is exactly the time of
    // the answer below and the expiry can be compared without tolerance.
    const double now = DNSResolutionCollector::nowSeconds();
    collector.collect(dnsAnswer(dnsQuery(2, {"bypass.example"}), {dnsAddress("bypass.example", "192.0.2.1", 365 * 24 * 3600)}));
    const auto map = collector.dnsMap.value();
    ASSERT_EQ(map.at("bypass.example").size(), 1u);
    // The answer claims 365 days, and the entry gets 24 * 3600 = 86400 seconds.
    EXPECT_DOUBLE_EQ(map.at("bypass.example").begin()->expiresAt, now + 24 * 3600);
}

TEST(DNSResolutionCollectorTest, AConfigurationChangeIsNotUndoneByAConcurrentAnswer)
{
    DNSResolutionCollector collector;
    collector.originalBypassedHostnames.setValue({"dropped.example", "kept.example"});
    std::atomic<bool> applied{false};
    std::thread answers([&] {
        for (int index = 0; index < 2000; ++index) {
            const auto query = dnsQuery(static_cast<std::uint16_t>(index), {"dropped.example"});
            collector.collect(dnsAnswer(query, {dnsAddress("dropped.example", "192.0.2." + std::to_string(index % 200))}));
            // Indices 0 to 1001 are sent in any case. After that the thread stops as soon as the
            // change is applied, or at 2000 at the latest.
            if (applied && index > 1000) {
                break;
            }
        }
    });
    // Gives the thread time to get answers for dropped.example in before the list changes.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    // As the configuration manager applies a configuration.
    collector.originalBypassedHostnames.swap({"kept.example"});
    // Has to follow the swap: recomputed before it, the published list would still count
    // dropped.example as bypassed.
    collector.updateBypassedIPs(collector.dnsMap.value(), true);
    applied = true;
    // Joined before the checks, so an answer that put an address back after the change would be
    // seen.
    answers.join();
    EXPECT_TRUE(collector.bypassedIPs.value().empty());
    // The addresses of the dropped name stay in the map. What the change empties is the published
    // list, which follows the names currently bypassed.
    EXPECT_FALSE(collector.dnsMap.value().empty());
}

} // namespace
