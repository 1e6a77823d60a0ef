/*
 * Drives the UDP relay end to end, with a fake application flow on one side and real loopback
 * sockets on the other. A test scripts datagrams into the flow, startRelay sets the relay to work
 * on it, and peers receive what comes out and answer the source address they saw; replies are then
 * read back from the flow's written datagrams. Sockets inside the relay are watched indirectly,
 * through log lines and the process's count of open descriptors. The fixture installs a manual
 * clock that tests move by hand, while waits for arrivals and closings run in real time.
 */
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/EventLoopGroup.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxySession.hpp"

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/tests/ProxyTestSupport.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/tests/RelayTestSupport.hpp"

#include "Platform/Dispatch/Clock.hpp"
#include "Platform/NetworkExtension/NEAppProxyFlowError.hpp"
#include "Platform/NetworkExtension/Testing/FakeFlows.hpp"

#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <sys/time.h>

namespace {

namespace NE = Platform::NetworkExtension;
using NE::Testing::FakeDatagram;
using NE::Testing::FakeUDPFlow;
using namespace RelayTestSupport;

// A loopback UDP peer of the test: receives with a time limit, answers whoever sent.
class UdpPeer {
public:
    UdpPeer() : socket_(loopbackSocket(SOCK_DGRAM)), port_(localPort(socket_.fd()))
    {
        // Bounds the blocking recvfrom at five seconds, so a datagram that never arrives fails the
        // test instead of hanging it.
        const timeval limit{5, 0};
        ::setsockopt(socket_.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    std::uint16_t port() const { return port_; }
    NE::NWHostEndpoint endpoint() const { return {"127.0.0.1", std::to_string(port_)}; }
    int fd() const { return socket_.fd(); }

    // The next datagram and who sent it; none after the time limit.
    std::optional<std::pair<std::string, sockaddr_in>> receive()
    {
        // Large enough for the short texts used here; recvfrom would cut off the rest of a longer
        // datagram without an error.
        char buffer[2048];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const auto got = ::recvfrom(socket_.fd(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        // Other receive errors also end up here. An empty datagram gives 0, not a negative result,
        // and is returned as an empty string.
        if (got < 0) {
            return std::nullopt;
        }
        return std::make_pair(std::string(buffer, static_cast<std::size_t>(got)), from);
    }
    void sendTo(const std::string& text, const sockaddr_in& to)
    {
        ::sendto(socket_.fd(), text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

private:
    // Declared before port_, because the constructor reads the port from this socket and members
    // initialise in declaration order.
    TestSocket socket_;
    std::uint16_t port_;
};

// Member order matters: the clock exists before scopedClock takes it, and the group is created
// last, so it is destroyed first.
class UDPRelayTest : public ::testing::Test {
protected:
    // The destructor body runs before any member is destroyed, so the log and the clock still
    // exist during the shutdown call.
    ~UDPRelayTest() override { group->shutdownGracefully(); }

    std::shared_ptr<FakeUDPFlow> makeFlow()
    {
        NE::Testing::FakeFlowSetup setup;
        // newSocketLines looks for this identifier in the log, so the two strings must change
        // together.
        setup.metaData.sourceAppSigningIdentifier = "com.vendor.app";
        return FakeUDPFlow::make(NE::NWEndpoint(NE::NWHostEndpoint{"127.0.0.1", "40000"}), setup);
    }
    std::size_t newSocketLines(const std::shared_ptr<FakeUDPFlow>& flow)
    {
        const auto lines = log.proxy().lines();
        // The prefix stops before the bind address, so any address matches, and the flow's hash
        // keeps other flows out of the count. The count covers sockets ever opened, not those
        // still open.
        const std::string prefix = "flow: " + std::to_string(flow->hash()) + " com.vendor.app New UDP socket with bindIp: ";
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const auto& line) { return line.message.starts_with(prefix); }));
    }
    bool relayGone(const std::shared_ptr<FakeUDPFlow>& flow)
    {
        return log.proxy().has(OVLog::LogFlag::debug, "(" + std::to_string(flow->hash()) + ") UDPChannelWriter deinit");
    }
    // Searches the whole log, not one flow's lines, and counts only those with the error flag.
    std::size_t errorLinesContaining(const std::string& text)
    {
        const auto lines = log.proxy().lines();
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
            return line.flag == OVLog::LogFlag::error && line.message.find(text) != std::string::npos;
        }));
    }

    ProxyTestSupport::ScopedProxyLog log;
    std::shared_ptr<Platform::ManualClock> clock = std::make_shared<Platform::ManualClock>();
    Platform::ScopedClock scopedClock{clock};
    std::shared_ptr<TransparentProxy::EventLoopGroup> group = warmedEventLoopGroup();
};

TEST_F(UDPRelayTest, RelaysBothWaysWithOneChannelPerDestinationAndRepliesFromTheAddressedEndpoint)
{
    // Taken before the peers open their sockets, so the later checks must add one descriptor per
    // peer.
    const std::size_t before = openDescriptorCount();
    UdpPeer server;
    UdpPeer resolver;
    // The application addresses a server the interceptor redirects to the test's resolver.
    const NE::NWHostEndpoint addressed{"192.0.2.53", "53"};
    std::vector<std::pair<std::string, std::optional<NE::NWHostEndpoint>>> inbound;
    // Guards inbound, which the interceptor fills while the test body runs. Both are captured by
    // reference and must outlive the relay.
    std::mutex mutex;
    auto config = relaySessionConfig(group);
    // Returning no result leaves the destination alone, as for the server; only the addressed
    // endpoint is replaced by the resolver's.
    config.outboundDataInterceptor = [&](const NE::Data&, const NE::NWHostEndpoint& destination) {
        if (destination == addressed) {
            return std::optional<TransparentProxy::OutboundInterceptorResult>({resolver.endpoint(), true});
        }
        return std::optional<TransparentProxy::OutboundInterceptorResult>();
    };
    config.inboundDataInterceptor = [&](const NE::Data& data, const std::optional<NE::NWHostEndpoint>& sender) {
        std::lock_guard lock(mutex);
        inbound.emplace_back(textOf(data), sender);
    };
    auto flow = makeFlow();
    flow->scriptDatagrams({{bytesOf("one"), server.endpoint()}, {bytesOf("two"), server.endpoint()}, {bytesOf("query"), addressed}});
    startRelay(flow, config);

    const auto first = server.receive();
    const auto second = server.receive();
    const auto query = resolver.receive();
    ASSERT_TRUE(first && second && query);
    EXPECT_EQ(first->first, "one");
    EXPECT_EQ(second->first, "two");
    EXPECT_EQ(query->first, "query");
    // Both datagrams to the server left through one socket.
    EXPECT_EQ(first->second.sin_port, second->second.sin_port);
    // Three datagrams but two destinations: "one" and "two" share a socket and "query" gets its
    // own.
    EXPECT_EQ(newSocketLines(flow), 2u);

    // Answers go to the source address the peer saw, which is the relay's socket for that
    // destination.
    server.sendTo("reply", first->second);
    resolver.sendTo("answer", query->second);
    ASSERT_TRUE(TestSupport::eventually([&] { return flow->written().size() == 2; }));
    auto written = flow->written();
    // The replies come through different sockets and may arrive in either order; sorting by text
    // puts "answer" before "reply".
    std::sort(written.begin(), written.end(), [](const auto& lhs, const auto& rhs) { return textOf(lhs.data) < textOf(rhs.data); });
    EXPECT_EQ(written[0], (FakeDatagram{bytesOf("answer"), NE::NWEndpoint(addressed)}));
    EXPECT_EQ(written[1], (FakeDatagram{bytesOf("reply"), NE::NWEndpoint(server.endpoint())}));
    {
        // The interceptor saw the real sender, before the application saw the data.
        std::lock_guard lock(mutex);
        ASSERT_EQ(inbound.size(), 2u);
        for (const auto& [text, sender] : inbound) {
            EXPECT_EQ(*sender, text == "answer" ? resolver.endpoint() : server.endpoint());
        }
    }

    flow->scriptEndOfDatagrams();
    ASSERT_TRUE(TestSupport::eventually([&] { return flow->closedRead() && flow->closedWrite(); }));
    // The flow's end is no error.
    EXPECT_FALSE(flow->closedRead()->error);
    EXPECT_FALSE(flow->closedWrite()->error);
    EXPECT_TRUE(TestSupport::eventually([&] { return relayGone(flow); }));
    // With 20 descriptors before, 22 must remain; a relay socket left open would make it 23.
    EXPECT_TRUE(TestSupport::eventually([&] { return openDescriptorCount() == before + 2; }));  // the two peers
}

TEST_F(UDPRelayTest, AChannelTakesDatagramsOnlyFromItsDestination)
{
    UdpPeer server;
    UdpPeer stranger;
    auto flow = makeFlow();
    flow->scriptDatagrams({{bytesOf("hello"), server.endpoint()}});
    startRelay(flow, relaySessionConfig(group));
    const auto hello = server.receive();
    ASSERT_TRUE(hello);

    // Sent ahead of the genuine reply, straight to the relay's socket, so only a check of the
    // sender can keep it out.
    stranger.sendTo("spoofed", hello->second);
    server.sendTo("genuine", hello->second);
    ASSERT_TRUE(TestSupport::eventually([&] { return !flow->written().empty(); }));
    // Absence cannot be polled for, so a short pause gives a wrongly accepted datagram time to
    // show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(flow->written().size(), 1u);
    EXPECT_EQ(textOf(flow->written()[0].data), "genuine");

    flow->scriptEndOfDatagrams();
    EXPECT_TRUE(TestSupport::eventually([&] { return relayGone(flow); }));
}

TEST_F(UDPRelayTest, ABadDatagramIsDroppedWithARateLimitedLineAndTheFlowLivesOn)
{
    UdpPeer server;
    auto flow = makeFlow();
    // Three different failures: an endpoint without host and port, a port that is not a number,
    // and a host name instead of an address. The good datagram comes last, so its arrival shows
    // that the relay got past them.
    flow->scriptDatagrams({
        {bytesOf("opaque"), NE::NWEndpoint(NE::NWOpaqueEndpoint{"service"})},
        {bytesOf("bad port"), NE::NWEndpoint(NE::NWHostEndpoint{"127.0.0.1", "domain"})},
        {bytesOf("name"), NE::NWEndpoint(NE::NWHostEndpoint{"host.example", "53"})},
        {bytesOf("good"), server.endpoint()},
    });
    startRelay(flow, relaySessionConfig(group));

    const auto good = server.receive();
    ASSERT_TRUE(good);
    EXPECT_EQ(good->first, "good");
    // One line for the three failures of one window.
    EXPECT_EQ(errorLinesContaining("datagram creation failed"), 1u);

    // Moves past the rate limit's window, so the next failure is logged again.
    clock->advance(std::chrono::seconds(11));
    flow->scriptDatagrams({{bytesOf("again"), NE::NWEndpoint(NE::NWHostEndpoint{"127.0.0.1", "0"})}, {bytesOf("next"), server.endpoint()}});
    const auto next = server.receive();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->first, "next");
    // Of the first three failures one was logged and two were held back; the next line reports
    // those two. Port 0 is a number but is still refused.
    EXPECT_EQ(errorLinesContaining("invalid NWEndpoint port: 0 (2 similar lines left out)"), 1u);
    EXPECT_FALSE(flow->closedRead());

    flow->scriptEndOfDatagrams();
    EXPECT_TRUE(TestSupport::eventually([&] { return relayGone(flow); }));
}

TEST_F(UDPRelayTest, ChannelsExpireWhenIdleAndTheLeastRecentlyUsedMakesRoomAtTheCap)
{
    const std::size_t before = openDescriptorCount();
    UdpPeer first;
    UdpPeer second;
    UdpPeer third;
    auto config = relaySessionConfig(group);
    config.socketPolicy.udpChannelsPerFlow = 2;
    config.socketPolicy.udpChannelIdleTimeout = std::chrono::seconds(60);
    auto flow = makeFlow();
    startRelay(flow, config);
    const std::size_t peers = 3;

    flow->scriptDatagrams({{bytesOf("a"), first.endpoint()}});
    // Waiting for each arrival before moving the clock fixes the order of use: first at 0 s,
    // second at 1 s, third at 2 s. The first is therefore the one to go at the cap of two.
    ASSERT_TRUE(first.receive());
    clock->advance(std::chrono::seconds(1));
    flow->scriptDatagrams({{bytesOf("b"), second.endpoint()}});
    ASSERT_TRUE(second.receive());
    clock->advance(std::chrono::seconds(1));
    flow->scriptDatagrams({{bytesOf("c"), third.endpoint()}});
    ASSERT_TRUE(third.receive());
    // Three destinations, two sockets: the first one's went.
    EXPECT_EQ(newSocketLines(flow), 3u);
    EXPECT_TRUE(TestSupport::eventually([&] { return openDescriptorCount() == before + peers + 2; }));

    // Quiet for the idle time: every channel closes, the flow stays.
    clock->advance(std::chrono::seconds(59));
    // The clock stands at 61 s, so the second channel has been idle for 60 s and the third for 59
    // s. The first pass moves it to 62 s, which brings the third to 60 s as well.
    EXPECT_TRUE(TestSupport::eventually([&] {
        // Sweeps run on the loop after their timer; the clock keeps moving until they have.
        clock->advance(std::chrono::seconds(1));
        return openDescriptorCount() == before + peers;
    }));
    EXPECT_FALSE(flow->closedRead());

    // A later datagram opens a channel again.
    flow->scriptDatagrams({{bytesOf("a again"), first.endpoint()}});
    const auto again = first.receive();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->first, "a again");
    // Three earlier sockets plus the reopened one; closing a channel does not lower this count.
    EXPECT_EQ(newSocketLines(flow), 4u);

    flow->scriptReadError(NE::makeFlowError(NE::NEAppProxyFlowErrorCode::aborted));
    ASSERT_TRUE(TestSupport::eventually([&] { return flow->closedRead() && flow->closedWrite(); }));
    // The read error is handed on to the write side too, unlike the plain end of datagrams, which
    // closes both without an error.
    EXPECT_TRUE(NE::isFlowError(*flow->closedWrite()->error, NE::NEAppProxyFlowErrorCode::aborted));
    EXPECT_TRUE(TestSupport::eventually([&] { return relayGone(flow); }));
    EXPECT_TRUE(TestSupport::eventually([&] { return openDescriptorCount() == before + peers; }));
}

TEST_F(UDPRelayTest, AReadAlreadyPendingErrorEndsTheRelay)
{
    auto flow = makeFlow();
    // Scripted before the relay starts, so the error is already waiting when it first reads.
    flow->scriptReadError(NE::makeFlowError(NE::NEAppProxyFlowErrorCode::readAlreadyPending));
    startRelay(flow, relaySessionConfig(group));
    ASSERT_TRUE(TestSupport::eventually([&] { return flow->closedRead() && flow->closedWrite(); }));
    EXPECT_TRUE(NE::isFlowError(*flow->closedRead()->error, NE::NEAppProxyFlowErrorCode::readAlreadyPending));
    EXPECT_TRUE(TestSupport::eventually([&] { return relayGone(flow); }));
}

} // namespace
