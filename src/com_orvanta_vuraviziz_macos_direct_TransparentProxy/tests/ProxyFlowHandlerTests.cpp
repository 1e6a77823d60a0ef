/*
 * Tests the decision on each new flow: hand it back to the system, or take it and relay it bound
 * or unbound. A table row is turned into a fake flow by makeFlow, and decide passes it to the
 * handler and reads the outcome from the session that the recording starter collected. Process
 * lookups go to a fake proc tree and interface lookups to a fixed list, so the fixture's results
 * do not depend on the host. Tests of failing lookups or a missing relay build a handler of their
 * own, and the last test checks how taken flows share a configuration and are spread over the
 * event loops.
 */
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/BypassList.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyFlowHandler.hpp"

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/tests/ProxyTestSupport.hpp"

#include "Platform/NetworkExtension/NEAppProxyFlowError.hpp"
#include "Platform/NetworkExtension/Testing/FakeFlows.hpp"

#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include <algorithm>
#include <optional>
#include <string>

namespace {

namespace NE = Platform::NetworkExtension;
using NE::Testing::FakeFlowSetup;
using NE::Testing::FakeTCPFlow;
using NE::Testing::FakeUDPFlow;
using TransparentProxy::ProxyFlowHandler;
using TransparentProxyShared::ProxyConfig;

// The process with this number runs an executable on the bypass list, the one below runs an
// executable that is not.
constexpr int toolPid = 4242;
constexpr int otherPid = 4343;

enum class Kind { tcp, udp };
// A handed-back flow starts no session. The two other outcomes both do and differ only in whether
// the session is tied to the bind address.
enum class Outcome { handedBack, bound, unbound };

struct FlowCase {
    const char* name = "";
    Kind kind = Kind::tcp;
    std::optional<std::string> remoteHostname = std::nullopt;
    std::string endpointHost = "203.0.113.5";
    std::string port = "443";
    std::string signingIdentifier = "com.other.app";
    std::optional<int> pid = std::nullopt;
    Outcome expected = Outcome::handedBack;
};

// Holds one entry of each sort, a host name, an address, a signing identifier and an executable
// path, so that every rule can be reached from one configuration.
ProxyConfig baseConfig()
{
    ProxyConfig config;
    config.isVpnConnected = true;
    config.bindInterface = "en0";
    config.bypassHostnames = {"bypass.example", "198.51.100.9"};
    config.bypassApps = {"com.vendor.app", "/usr/bin/env"};
    return TransparentProxy::normalisedProxyConfig(config);
}

class ProxyFlowHandlerTest : public ::testing::Test {
protected:
    ProxyFlowHandlerTest()
    {
        // The numbers 777 and 778 must agree with those makeFlow puts in the process token, or the
        // token would not fit the fake process.
        ProxyTestSupport::addFakeProcess(root.path() / "proc", toolPid, 777, "/usr/bin/env");
        ProxyTestSupport::addFakeProcess(root.path() / "proc", otherPid, 778, "/usr/bin/other");
        TransparentProxy::ProxyFlowHandlerEnvironment environment;
        environment.interfaceAddresses = ProxyTestSupport::fixedInterfaces(
            {ProxyTestSupport::ipv4InterfaceAddress("lo", "127.0.0.1"), ProxyTestSupport::ipv4InterfaceAddress("en0", "192.0.2.7")});
        environment.procRoot = root.path() / "proc";
        environment.relayStarter = relays;
        handler = std::make_shared<ProxyFlowHandler>(std::make_shared<TransparentProxy::EventLoopGroup>(),
                                                     std::make_shared<TransparentProxy::DNSResolutionCollector>(), environment);
    }

    std::shared_ptr<NE::NEAppProxyFlow> makeFlow(const FlowCase& row)
    {
        FakeFlowSetup setup;
        setup.metaData.sourceAppSigningIdentifier = row.signingIdentifier;
        if (row.pid) {
            // Any process other than toolPid gets 778, including 999, which has no entry in the
            // fake proc tree and so plays a process that has ended.
            setup.metaData.sourceAppProcessToken = Platform::ProcessToken(*row.pid, *row.pid == toolPid ? 777 : 778);
        }
        setup.remoteHostname = row.remoteHostname;
        if (row.kind == Kind::udp) {
            // UDP flows get a fixed endpoint, so endpointHost and port of a row have no effect on
            // them. Only the host name, the identifier and the process count.
            return FakeUDPFlow::make(NE::NWEndpoint(NE::NWHostEndpoint{"10.1.1.1", "5000"}), setup);
        }
        return FakeTCPFlow::make(NE::NWEndpoint(NE::NWHostEndpoint{row.endpointHost, row.port}), setup);
    }

    // The flow's fate: handed back, or taken and started bound or unbound.
    Outcome decide(const std::shared_ptr<NE::NEAppProxyFlow>& flow, const ProxyConfig& config)
    {
        // The recorder keeps the sessions of earlier rows, so a new one is recognised by the count
        // going up by one.
        const auto before = relays->sessions().size();
        if (!handler->handleNewFlow(flow, config)) {
            return Outcome::handedBack;
        }
        EXPECT_TRUE(TestSupport::eventually([&] { return relays->sessions().size() == before + 1; }));
        const auto session = relays->sessions().back();
        // An unbound session carries the bind address as well. Only proxyToBindIp tells the two
        // outcomes apart, so the address must not be used for that.
        EXPECT_EQ(session.bindIp, "192.0.2.7");
        return session.proxyToBindIp ? Outcome::bound : Outcome::unbound;
    }

    // Declared above the handler so that it is destroyed after it: the handler was given a path
    // inside this folder.
    TestSupport::TempRoot root;
    std::shared_ptr<ProxyTestSupport::RecordingRelayStarter> relays = std::make_shared<ProxyTestSupport::RecordingRelayStarter>();
    std::shared_ptr<ProxyFlowHandler> handler;
};

TEST_F(ProxyFlowHandlerTest, DecidesEachFlowByTheBypassRules)
{
    // A flow is bound when its host, its identifier or its executable is on a list. Otherwise UDP
    // and TCP to port 53 are still taken, but unbound, and other TCP goes back: ports 853 and 5353
    // get no special treatment. A missing token or an ended process counts as no match, not as an
    // error. The last row shows that the provider's own identifiers are compared with letter case:
    // in lower case the identifier is not recognised, and the bypassed host decides.
    const FlowCase cases[] = {
        {.name = "host equal to an entry", .remoteHostname = "bypass.example", .expected = Outcome::bound},
        {.name = "host in another letter case", .remoteHostname = "API.Bypass.EXAMPLE", .expected = Outcome::bound},
        {.name = "sub-domain", .remoteHostname = "cdn.api.bypass.example", .expected = Outcome::bound},
        {.name = "host with a trailing dot", .remoteHostname = "bypass.example.", .expected = Outcome::bound},
        {.name = "suffix without a dot", .remoteHostname = "notbypass.example"},
        {.name = "name continuing after the entry", .remoteHostname = "bypass.example.org"},
        {.name = "host from the endpoint", .endpointHost = "bypass.example", .expected = Outcome::bound},
        {.name = "learned address as endpoint", .endpointHost = "198.51.100.9", .expected = Outcome::bound},
        {.name = "signing identifier equal to a prefix", .signingIdentifier = "com.vendor.app", .expected = Outcome::bound},
        {.name = "signing identifier below a prefix", .signingIdentifier = "com.vendor.app.helper", .expected = Outcome::bound},
        {.name = "signing identifier in capitals", .signingIdentifier = "COM.Vendor.App", .expected = Outcome::bound},
        {.name = "prefix without a dot boundary", .signingIdentifier = "com.vendor.apple"},
        {.name = "executable path on the list", .pid = toolPid, .expected = Outcome::bound},
        {.name = "executable path not on the list", .pid = otherPid},
        {.name = "no process token", .pid = std::nullopt},
        {.name = "process gone", .pid = 999},
        {.name = "TCP to port 53", .port = "53", .expected = Outcome::unbound},
        {.name = "TCP to port 853", .port = "853"},
        {.name = "TCP to port 5353", .port = "5353"},
        {.name = "UDP to any port", .kind = Kind::udp, .expected = Outcome::unbound},
        {.name = "UDP without a host name, bypassed app", .kind = Kind::udp, .signingIdentifier = "com.vendor.app", .expected = Outcome::bound},
        {.name = "UDP to a bypassed host", .kind = Kind::udp, .remoteHostname = "bypass.example", .expected = Outcome::bound},
        {.name = "own provider identifier in lower case", .remoteHostname = "bypass.example",
         .signingIdentifier = "com.orvanta.vpn.packettunnel-velqor", .expected = Outcome::bound},
    };
    const ProxyConfig config = baseConfig();
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decide(makeFlow(row), config), row.expected);
    }
}

TEST_F(ProxyFlowHandlerTest, HandsBackEveryFlowWhileTheVpnIsOffOrTheListsAreEmpty)
{
    // Two separate reasons to hand everything back: full lists with the VPN off, and a connected
    // VPN with empty lists. Each must be enough alone.
    ProxyConfig vpnOff = baseConfig();
    vpnOff.isVpnConnected = false;
    ProxyConfig emptyLists = baseConfig();
    emptyLists.bypassHostnames.clear();
    emptyLists.bypassApps.clear();
    // With the base configuration each of these would be taken, the first two bound and the last
    // two unbound, so a handed-back flow here is due to the changed configuration.
    const FlowCase flows[] = {
        {.name = "bypassed host", .remoteHostname = "bypass.example"},
        {.name = "bypassed app", .signingIdentifier = "com.vendor.app"},
        {.name = "DNS over TCP", .port = "53"},
        {.name = "UDP", .kind = Kind::udp},
    };
    for (const auto& config : {vpnOff, emptyLists}) {
        for (const auto& row : flows) {
            SCOPED_TRACE(row.name);
            auto flow = makeFlow(row);
            EXPECT_EQ(decide(flow, config), Outcome::handedBack);
        }
    }
    // Handing back must also leave no relay started on the side, which the returned value alone
    // would not show.
    EXPECT_TRUE(relays->sessions().empty());
}

TEST_F(ProxyFlowHandlerTest, NeverTakesTheOwnTunnelProvidersTraffic)
{
    for (const auto identifier : TransparentProxy::ownTunnelProviderIdentifiers) {
        SCOPED_TRACE(std::string(identifier));
        // The host is on the bypass list, so without the check on the identifier this flow would
        // be taken and bound.
        FlowCase row{.name = "own provider", .remoteHostname = "bypass.example"};
        row.signingIdentifier = std::string(identifier);
        EXPECT_EQ(decide(makeFlow(row), baseConfig()), Outcome::handedBack);
        // UDP is tried as well because it is taken even when no list matches; the identifier has
        // to be checked before that rule too.
        row.kind = Kind::udp;
        EXPECT_EQ(decide(makeFlow(row), baseConfig()), Outcome::handedBack);
    }
}

TEST_F(ProxyFlowHandlerTest, HandsBackFlowsWhenTheInterfaceHasNoIPv4AddressAndSaysWhich)
{
    ProxyTestSupport::ScopedProxyLog log;
    ProxyConfig config = baseConfig();
    // No entry of the fixture's interface list has this name, so the address lookup finds nothing.
    config.bindInterface = "eth9";
    // The second flow would be unbound, yet it needs the address too, because a session carries
    // one either way. Both must go back with the line that names the interface.
    for (const FlowCase& row : {FlowCase{.name = "bypassed", .remoteHostname = "bypass.example"}, FlowCase{.name = "unbound DNS", .port = "53"}}) {
        SCOPED_TRACE(row.name);
        auto flow = makeFlow(row);
        EXPECT_EQ(decide(flow, config), Outcome::handedBack);
        EXPECT_TRUE(log.proxy().has(OVLog::LogFlag::error,
                                    "(" + std::to_string(flow->hash()) + ") Cannot find ipv4 ip for interface: eth9"));
    }
}

TEST_F(ProxyFlowHandlerTest, OutOfDescriptorsIsSaidAsSuchNotAsAMissingAddress)
{
    ProxyTestSupport::ScopedProxyLog log;
    TransparentProxy::ProxyFlowHandlerEnvironment environment;
    // What listing the interfaces does when the process has no descriptor left.
    environment.interfaceAddresses = []() -> std::optional<std::vector<TransparentProxyShared::InterfaceAddress>> {
        // The empty result alone says only that listing failed. The cause travels in errno, which
        // must still hold EMFILE, the limit of this process, when the handler looks at it.
        errno = EMFILE;
        return std::nullopt;
    };
    environment.relayStarter = relays;
    // Needs a handler of its own, since the fixture's handler always finds its fixed interfaces.
    ProxyFlowHandler starved(std::make_shared<TransparentProxy::EventLoopGroup>(), std::make_shared<TransparentProxy::DNSResolutionCollector>(),
                             environment);
    FakeFlowSetup setup;
    setup.remoteHostname = "bypass.example";
    auto flow = FakeTCPFlow::make(NE::NWEndpoint(NE::NWHostEndpoint{"203.0.113.5", "443"}), setup);

    EXPECT_FALSE(starved.handleNewFlow(flow, baseConfig()));

    EXPECT_TRUE(log.proxy().has(OVLog::LogFlag::error, "(" + std::to_string(flow->hash())
                                                           + ") Out of file descriptors (this process's limit): cannot list the network "
                                                             "interfaces, handing the flow back"));
    // The wrong explanation must be absent as well: a line about a missing address would send the
    // reader to the network setup instead of the descriptor limit.
    const auto lines = log.proxy().lines();
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const auto& line) { return line.message.find("Cannot find ipv4") != std::string::npos; }));
}

TEST_F(ProxyFlowHandlerTest, ClosesAFlowWhoseOpenFailsWithThatError)
{
    ProxyTestSupport::ScopedProxyLog log;
    FakeFlowSetup setup;
    setup.remoteHostname = "bypass.example";
    // The flow refuses to open with this error, and the same error must come out again on both
    // sides of the flow.
    setup.openError = NE::makeFlowError(NE::NEAppProxyFlowErrorCode::notConnected);
    auto flow = FakeTCPFlow::make(NE::NWEndpoint(NE::NWHostEndpoint{"203.0.113.5", "443"}), setup);

    // Returns true although the open fails: taking the flow is decided first, so it can no longer
    // be handed back and has to be closed instead.
    EXPECT_TRUE(handler->handleNewFlow(flow, baseConfig()));

    // Both directions are awaited, since closing only one would leave the application waiting on
    // the other.
    ASSERT_TRUE(TestSupport::eventually([&] { return flow->closedRead() && flow->closedWrite(); }));
    for (const auto& closed : {flow->closedRead(), flow->closedWrite()}) {
        ASSERT_TRUE(closed->error);
        EXPECT_TRUE(NE::isFlowError(*closed->error, NE::NEAppProxyFlowErrorCode::notConnected));
    }
    // A relay is started only for a flow that opened.
    EXPECT_TRUE(relays->sessions().empty());
    const auto lines = log.proxy().lines();
    // Compares only the start of the line, up to the flow's hash and the fixed words, and leaves
    // the error's own text free.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& line) {
        return line.flag == OVLog::LogFlag::error && line.message.starts_with("(" + std::to_string(flow->hash()) + ") Open flow error: ");
    }));
}

TEST_F(ProxyFlowHandlerTest, WithoutARelayATakenFlowIsRefusedNotLeftHanging)
{
    // An interface address this host really has, so nothing but the missing relay can fail.
    TransparentProxy::ProxyFlowHandlerEnvironment environment;
    // The configuration below names "lo" to fit this list. With "en0" the address lookup would
    // fail and the flow would be handed back before a relay was wanted.
    environment.interfaceAddresses = ProxyTestSupport::fixedInterfaces({ProxyTestSupport::ipv4InterfaceAddress("lo", "127.0.0.1")});
    environment.bindToDevice = false;
    environment.relayStarter = nullptr;
    ProxyFlowHandler refusing(std::make_shared<TransparentProxy::EventLoopGroup>(),
                              std::make_shared<TransparentProxy::DNSResolutionCollector>(), environment);
    FakeFlowSetup setup;
    setup.remoteHostname = "bypass.example";
    auto flow = FakeTCPFlow::make(NE::NWEndpoint(NE::NWHostEndpoint{"203.0.113.5", "443"}), setup);
    auto config = baseConfig();
    config.bindInterface = "lo";

    // Every check that could hand the flow back passes, so it is taken, and the lack of a relay
    // shows only afterwards.
    EXPECT_TRUE(refusing.handleNewFlow(flow, config));

    ASSERT_TRUE(TestSupport::eventually([&] { return flow->closedRead() && flow->closedWrite(); }));
    for (const auto& closed : {flow->closedRead(), flow->closedWrite()}) {
        ASSERT_TRUE(closed->error);
        EXPECT_EQ(closed->error->domain(), "NSPOSIXErrorDomain");
        // Connection refused in the Darwin numbering that belongs to this error domain. Linux uses
        // 111 for it, so passing on the host's errno value would fail here.
        EXPECT_EQ(closed->error->code(), 61);
    }
}

TEST_F(ProxyFlowHandlerTest, TakenFlowsShareOneConfigurationAndAreSpreadOverEveryLoop)
{
    // Held by shared pointer, so the comparison further down is one of identity and an equal copy
    // would fail it.
    const auto config = std::make_shared<const ProxyConfig>(baseConfig());
    // Built from the same lists as the configuration, because this form of handleNewFlow takes the
    // two together and they must agree.
    const auto index = std::make_shared<const TransparentProxy::BypassIndex>(config->bypassHostnames, config->bypassApps);
    const auto loops = handler->eventLoopGroup()->size();
    // Two rounds over the loops. With 4 loops that makes 8 flows, and an even spread gives each
    // loop exactly 2.
    const std::size_t flows = 2 * loops;
    for (std::size_t count = 0; count < flows; ++count) {
        FakeFlowSetup setup;
        setup.remoteHostname = "bypass.example";
        ASSERT_TRUE(handler->handleNewFlow(FakeTCPFlow::make(NE::NWEndpoint(NE::NWHostEndpoint{"203.0.113.5", "443"}), setup), config, index));
    }
    ASSERT_TRUE(TestSupport::eventually([&] { return relays->sessions().size() == flows; }));
    std::vector<std::size_t> perLoop(loops, 0);
    for (const auto& session : relays->sessions()) {
        // The snapshot itself, not a copy of its lists.
        EXPECT_EQ(session.proxyConfig, config);
        // Must stop the test, because the index is used to address perLoop on the next line.
        ASSERT_LT(session.eventLoopIndex, loops);
        ++perLoop[session.eventLoopIndex];
    }
    // Counts the loops that got exactly two sessions. With 4 loops, a spread of 3, 1, 2 and 2 has
    // the right total but only two such loops, so it fails.
    EXPECT_EQ(std::count(perLoop.begin(), perLoop.end(), std::size_t{2}), static_cast<std::ptrdiff_t>(loops));
}

} // namespace
