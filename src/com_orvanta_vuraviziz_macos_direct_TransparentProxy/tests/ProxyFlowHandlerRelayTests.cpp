/*
 * Checks what the flow handler passes to a relay when it takes a flow: bind addresses, socket
 * policy and the two data interceptors. A recording starter collects the sessions, and since they
 * arrive after handleNewFlow has returned, the tests wait for the expected count before reading
 * them. The interceptors are then called directly with DNS packets, and the collector is examined
 * for what it learned. The last test applies a socket policy to a real socket and reads the
 * options back from the kernel.
 */
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/BypassList.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyFlowHandler.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/RelaySockets.hpp"

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/tests/ProxyTestSupport.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/tests/RelayTestSupport.hpp"

#include "Platform/NetworkExtension/Testing/FakeFlows.hpp"

#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <net/if.h>

#include <cstring>

namespace {

namespace NE = Platform::NetworkExtension;
using NE::Testing::FakeFlowSetup;
using NE::Testing::FakeTCPFlow;
using NE::Testing::FakeUDPFlow;

// Packs the address into the raw bytes of a sockaddr_in6, the form an interface list entry
// carries. The address must be a valid IPv6 literal. Port and scope stay zero, for link-local
// addresses too.
TransparentProxyShared::InterfaceAddress ipv6InterfaceAddress(const std::string& name, const std::string& address)
{
    sockaddr_in6 socketAddress{};
    socketAddress.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, address.c_str(), &socketAddress.sin6_addr);
    std::vector<std::uint8_t> bytes(sizeof socketAddress);
    std::memcpy(bytes.data(), &socketAddress, sizeof socketAddress);
    return {name, bytes};
}

// Normalised before use, because the handler is given its configuration directly here and no
// manager has prepared the entries.
TransparentProxyShared::ProxyConfig appBypassConfig()
{
    TransparentProxyShared::ProxyConfig config;
    config.isVpnConnected = true;
    config.bindInterface = "en0";
    config.bypassHostnames = {"bypass.example"};
    config.bypassApps = {"com.vendor.app"};
    return TransparentProxy::normalisedProxyConfig(config);
}

// Builds a handler over a made-up interface list. The recorder is created by its member
// initialiser before the constructor body runs, so the environment and the test share the same
// one.
struct HandlerUnderTest {
    explicit HandlerUnderTest(std::vector<TransparentProxyShared::InterfaceAddress> interfaces, bool bindToDevice = true)
    {
        TransparentProxy::ProxyFlowHandlerEnvironment environment;
        environment.interfaceAddresses = ProxyTestSupport::fixedInterfaces(std::move(interfaces));
        environment.relayStarter = relays;
        // A fixed resolver address lets a test recognise a redirected query by its new endpoint.
        environment.redirectResolver = NE::NWHostEndpoint{"198.18.0.53", "53"};
        environment.bindToDevice = bindToDevice;
        handler = std::make_shared<TransparentProxy::ProxyFlowHandler>(RelayTestSupport::warmedEventLoopGroup(),
                                                                       std::make_shared<TransparentProxy::DNSResolutionCollector>(), environment);
    }
    std::shared_ptr<ProxyTestSupport::RecordingRelayStarter> relays = std::make_shared<ProxyTestSupport::RecordingRelayStarter>();
    std::shared_ptr<TransparentProxy::ProxyFlowHandler> handler;
};

TEST(ProxyFlowHandlerRelayTest, ABypassedIPv6FlowBindsToTheInterfacesIPv6AddressOrIsHandedBackWithALine)
{
    ProxyTestSupport::ScopedProxyLog log;
    FakeFlowSetup setup;
    setup.metaData.sourceAppSigningIdentifier = "com.vendor.app";
    const auto ipv4 = ProxyTestSupport::ipv4InterfaceAddress("en0", "192.0.2.7");
    // An empty bindIPv6 also means that the flow must be handed back. A link-local address does
    // not count as usable, and the last row lists fe80::1 ahead of 2001:db8::7 so that taking the
    // first IPv6 address found would fail.
    const struct {
        const char* name;
        std::vector<TransparentProxyShared::InterfaceAddress> interfaces;
        std::optional<std::string> bindIPv6;
    } cases[] = {
        {"IPv4 only", {ipv4}, std::nullopt},
        {"link-local only", {ipv4, ipv6InterfaceAddress("en0", "fe80::1")}, std::nullopt},
        {"global address", {ipv4, ipv6InterfaceAddress("en0", "fe80::1"), ipv6InterfaceAddress("en0", "2001:db8::7")}, "2001:db8::7"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        HandlerUnderTest test(row.interfaces);
        auto tcp = FakeTCPFlow::make(NE::NWEndpoint(NE::NWHostEndpoint{"2001:db8::5", "443"}), setup);
        auto udp = FakeUDPFlow::make(NE::NWEndpoint(NE::NWHostEndpoint{"2001:db8::9", "5000"}), setup);
        // The casts give both flows the common base type, which the braced list needs in order to
        // be iterated.
        for (const auto& flow : {std::shared_ptr<NE::NEAppProxyFlow>(tcp), std::shared_ptr<NE::NEAppProxyFlow>(udp)}) {
            const bool taken = test.handler->handleNewFlow(flow, appBypassConfig());
            EXPECT_EQ(taken, row.bindIPv6.has_value());
            // Checks both directions: the line must be there when the flow is handed back and
            // absent when it is taken. It names the flow by its hash, which ties it to this flow
            // and not to an earlier row.
            EXPECT_EQ(log.proxy().has(OVLog::LogFlag::error, "(" + std::to_string(flow->hash())
                                                                   + ") Cannot find ipv6 ip for interface: en0, handing the bypassed IPv6 flow back"),
                      !taken);
        }
        if (row.bindIPv6) {
            // Two sessions, one for the TCP flow and one for the UDP flow. The handler is new for
            // each row, so the count starts from zero.
            ASSERT_TRUE(TestSupport::eventually([&] { return test.relays->sessions().size() == 2; }));
            for (const auto& session : test.relays->sessions()) {
                EXPECT_EQ(session.bindIPv6, row.bindIPv6);
            }
        }
    }
}

TEST(ProxyFlowHandlerRelayTest, SessionsCarryTheInterceptorsTheDeviceAndTheExemptMark)
{
    for (const bool bindToDevice : {true, false}) {
        SCOPED_TRACE(bindToDevice);
        HandlerUnderTest test({ProxyTestSupport::ipv4InterfaceAddress("en0", "192.0.2.7")}, bindToDevice);
        FakeFlowSetup setup;
        // This application is not on the bypass list and the flow is taken for being UDP, so the
        // redirect below can only come from the name in the query.
        setup.metaData.sourceAppSigningIdentifier = "com.other.app";
        auto flow = FakeUDPFlow::make(NE::NWEndpoint(NE::NWHostEndpoint{"10.0.0.2", "5000"}), setup);
        ASSERT_TRUE(test.handler->handleNewFlow(flow, appBypassConfig()));
        ASSERT_TRUE(TestSupport::eventually([&] { return test.relays->sessions().size() == 1; }));
        const auto session = test.relays->sessions().front();

        // Without device binding the policy carries an empty name instead of "en0".
        EXPECT_EQ(session.socketPolicy.bindDevice, bindToDevice ? "en0" : "");
        EXPECT_EQ(session.socketPolicy.socketMark, Platform::NetworkExtension::TransparentProxyTableOptions{}.bypassMark);
        // Stops the test here, since both interceptors are called below.
        ASSERT_TRUE(session.outboundDataInterceptor && session.inboundDataInterceptor);
        // A query for a bypassed name goes to the resolver the handler was given, unless it asks
        // a resolver the system keeps (the router's here): that one is only read.
        const auto query = RelayTestSupport::dnsQuery(7, {"www.bypass.example"}).serialize();
        const auto answer = session.outboundDataInterceptor(query, NE::NWHostEndpoint{"203.0.113.53", "53"});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->newEndpoint, (NE::NWHostEndpoint{"198.18.0.53", "53"}));
        EXPECT_TRUE(answer->needsBypassing);
        const auto kept = session.outboundDataInterceptor(query, NE::NWHostEndpoint{"192.168.1.1", "53"});
        ASSERT_TRUE(kept);
        EXPECT_FALSE(kept->newEndpoint);
        EXPECT_FALSE(kept->needsBypassing);
        EXPECT_TRUE(session.socketPolicy.keptBySystem && session.socketPolicy.keptBySystem(asio::ip::make_address("127.0.0.53"))
                    && !session.socketPolicy.keptBySystem(asio::ip::make_address("203.0.113.53")));
        // Its answer teaches the handler's collector.
        const auto reply = RelayTestSupport::dnsAnswer(RelayTestSupport::dnsQuery(7, {"www.bypass.example"}),
                                                       {RelayTestSupport::dnsAddress("www.bypass.example", "203.0.113.9")});
        // This collector was created without a manager, so the test has to supply the bypassed
        // names. It must do so before the answer arrives, or the answer would match no name and
        // teach nothing.
        test.handler->dnsResolutionCollector()->originalBypassedHostnames.setValue({"bypass.example"});
        session.inboundDataInterceptor(reply.serialize(), NE::NWHostEndpoint{"198.18.0.53", "53"});
        EXPECT_EQ(test.handler->dnsResolutionCollector()->bypassedIPs.value(), (std::vector<std::string>{"203.0.113.9"}));
    }
}

TEST(RelaySocketOptionsTest, MarkAndDeviceAreSetWhenPermitted)
{
    // A real datagram socket, because the point is whether the kernel accepts and reports the
    // options.
    RelayTestSupport::TestSocket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    TransparentProxy::RelaySocketPolicy policy;
    policy.socketMark = 0x4f560002;
    policy.bindDevice = "lo";
    std::string failed;
    const auto error = TransparentProxy::applyRelaySocketOptions(socket.fd(), policy, true, failed);
    // Setting a mark or a device can need privileges the test process lacks. Only that error skips
    // the test; others fail it below.
    if (error == std::errc::operation_not_permitted) {
        GTEST_SKIP() << "needs CAP_NET_ADMIN and CAP_NET_RAW";
    }
    ASSERT_FALSE(error) << failed << ": " << error.message();
    unsigned int mark = 0;
    socklen_t length = sizeof mark;
    ::getsockopt(socket.fd(), SOL_SOCKET, SO_MARK, &mark, &length);
    EXPECT_EQ(mark, 0x4f560002u);
    // Zeroed and IFNAMSIZ bytes long, so the name read back is terminated.
    char device[IFNAMSIZ] = {};
    // getsockopt overwrites the length with the size it returned, so it has to be set again for
    // the larger buffer.
    length = sizeof device;
    ::getsockopt(socket.fd(), SOL_SOCKET, SO_BINDTODEVICE, device, &length);
    EXPECT_STREQ(device, "lo");

    // An unknown device fails the socket and names the option.
    policy.bindDevice = "no-such-dev0";
    // Reuses the socket and the text filled by the earlier call. The text must now hold the option
    // and the device name, since the error code alone would not tell which option failed.
    EXPECT_TRUE(TransparentProxy::applyRelaySocketOptions(socket.fd(), policy, true, failed));
    EXPECT_EQ(failed, "SO_BINDTODEVICE no-such-dev0");
}

} // namespace
