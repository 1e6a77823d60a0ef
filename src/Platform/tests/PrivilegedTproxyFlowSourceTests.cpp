// The Linux flow source in namespaces of the test's own: a client namespace whose default route
// leads to a server namespace holding 198.51.100.10. The flow source works in the client
// namespace, where the test's application sockets are made.

#include "Platform/NetworkExtension/NEAppProxyFlowError.hpp"
#include "Platform/NetworkExtension/TransparentProxyFlowSource.hpp"
#include "Platform/Process/ProcessToken.hpp"
#include "tests/support/NetnsSandbox.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace NE = Platform::NetworkExtension;
using TestSupport::NetnsSandbox;

// Runs the flow source against real sockets in two joined network namespaces and checks what the
// provider, the application and the server each see. The fixture builds the link, startSource
// installs interception, and a test then sends traffic from a client socket and waits for the flow
// to turn up in the recording provider. The provider's `takes` decides whether a flow is read and
// answered through the flow object or goes on to the server. Flows are found by their place in the
// order of arrival, so tests keep a running index that counts declined flows too.
constexpr const char* kTproxyTestNft = "/usr/sbin/nft";
// Generous: the machine may be busy with many other tests.
constexpr auto kTproxyTestWait = std::chrono::seconds(15);

// Stores the flows it is offered, in order of arrival, and answers with the current value of
// `takes`. The mutex and the atomic let the source call it from another thread while the test
// looks on.
class RecordingProvider final : public NE::NETransparentProxyProvider {
public:
    void startProxyWithOptions(const std::optional<Platform::PropertyListDictionary>&, StartCompletion completion) override
    {
        completion(std::nullopt);
    }
    void stopProxyWithReason(NE::NEProviderStopReason, std::function<void()> completion) override { completion(); }
    bool handleNewFlow(std::shared_ptr<NE::NEAppProxyFlow> flow) override
    {
        // The flow is stored before the answer is returned, so a test that sees it here can still
        // be ahead of the decision taking effect. Declined flows are stored as well and use up an
        // index.
        std::lock_guard lock(mutex_);
        flows_.push_back(std::move(flow));
        return takes.load();
    }
    std::vector<std::shared_ptr<NE::NEAppProxyFlow>> flows() const
    {
        // Hands out a copy made under the lock, so a test can walk the list while more flows
        // arrive, and the copy keeps its flows alive.
        std::lock_guard lock(mutex_);
        return flows_;
    }

    // True takes a flow, false hands it back. It is read as a flow arrives, so it has to be set
    // before the traffic it should decide.
    std::atomic<bool> takes{true};

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<NE::NEAppProxyFlow>> flows_;
};

// Takes the port in host order and stores it in network order. `host` must be a dotted IPv4
// address, since the result of the conversion is not looked at.
sockaddr_in tproxyTestAddress(const char* host, std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, host, &address.sin_addr);
    return address;
}

std::string tproxyTestHost(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

// Blocking calls on test sockets give up rather than hang a failing test.
void limitTproxyTestSocket(int fd)
{
    // The same 15 seconds as kTproxyTestWait. When they run out, a receive returns -1 with EAGAIN,
    // which the callers see as a failed read.
    timeval limit{15, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// One receive only, so on a stream it returns what has arrived so far, up to 256 bytes. An orderly
// end, an error and a timeout all give an empty text.
std::string receiveTproxyTestText(int fd)
{
    char buffer[256];
    const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
    return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : std::string();
}

// Empty when nothing came in time. A result is moved out of the future, so each future can be
// waited for successfully only once.
template <class T>
std::optional<T> awaitTproxyResult(std::future<T>& future)
{
    if (future.wait_for(kTproxyTestWait) != std::future_status::ready) {
        return std::nullopt;
    }
    return future.get();
}

// Datagram texts and the endpoints they were sent to, as one read of the flow hands them over.
using TproxyTestSeen = std::vector<std::pair<std::string, std::string>>;

// Does one read, which may hand over several datagrams; callers that expect a number of them must
// loop. The handler shares ownership of the promise, so a completion that comes after the wait was
// given up still has something valid to write to. An empty result stands for a timeout, an error
// or no datagrams alike.
TproxyTestSeen readTproxyTestDatagrams(NE::NEAppProxyUDPFlow& flow)
{
    auto read = std::make_shared<std::promise<TproxyTestSeen>>();
    auto result = read->get_future();
    flow.readDatagramsWithCompletionHandler([read](std::optional<std::vector<NE::Data>> datagrams,
                                                   std::optional<std::vector<NE::NWEndpoint>> endpoints, std::optional<Platform::Error>) {
        TproxyTestSeen seen;
        // The two lists run in parallel, datagram i belonging to endpoint i. If either list is
        // absent the loop does not start.
        for (std::size_t i = 0; datagrams && endpoints && i < datagrams->size(); ++i) {
            seen.emplace_back(std::string((*datagrams)[i].begin(), (*datagrams)[i].end()), (*endpoints)[i].description());
        }
        read->set_value(seen);
    });
    return awaitTproxyResult(result).value_or(TproxyTestSeen{});
}

// Sends one datagram to the application with `from` as its apparent sender, and waits for the
// completion. Nothing returned means it was written.
std::optional<Platform::Error> writeTproxyTestDatagram(NE::NEAppProxyUDPFlow& flow, const std::string& text, const NE::NWEndpoint& from)
{
    auto written = std::make_shared<std::promise<std::optional<Platform::Error>>>();
    auto result = written->get_future();
    flow.writeDatagrams({NE::Data(text.begin(), text.end())}, {from}, [written](std::optional<Platform::Error> error) { written->set_value(error); });
    // A completion that never came becomes a timedOut error, so a caller's check for "no error"
    // fails on it too.
    return awaitTproxyResult(result).value_or(NE::makeFlowError(NE::NEAppProxyFlowErrorCode::timedOut));
}

// An IPv6 UDP datagram from `source`:`sourcePort` to `destination`:`port`, cut into fragments
// that each carry at most `chunk` bytes (a multiple of 8) of the UDP header and payload, in
// sending order: the last fragment first, so nothing can be decided before all have been sent.
std::vector<std::vector<std::uint8_t>> fragmentedUdp6(const in6_addr& source, std::uint16_t sourcePort, const in6_addr& destination,
                                                      std::uint16_t port, const std::string& payload, std::size_t chunk)
{
    // The UDP header: source port, destination port, length and checksum, two bytes each. The
    // checksum bytes must still be zero while the sum is taken below.
    std::vector<std::uint8_t> udp(8);
    // Writes the low 16 bits in network byte order; anything above them is cut off.
    const auto put16 = [](std::uint8_t* at, std::uint32_t value) {
        at[0] = static_cast<std::uint8_t>(value >> 8);
        at[1] = static_cast<std::uint8_t>(value);
    };
    put16(&udp[0], sourcePort);
    put16(&udp[2], port);
    // The length counts the header too: 3000 bytes of payload give 3008.
    put16(&udp[4], static_cast<std::uint32_t>(8 + payload.size()));
    udp.insert(udp.end(), payload.begin(), payload.end());
    // Checksum over the pseudo-header (addresses, length, next header) and the datagram.
    std::uint32_t sum = 0;
    // Sums 16-bit words in network order. An odd last byte counts as the high half of a word
    // padded with zero: a lone 0x61 adds 0x6100. Only the last piece added may have an odd size,
    // or the words after it would be misaligned.
    const auto add = [&sum](const std::uint8_t* bytes, std::size_t size) {
        for (std::size_t index = 0; index < size; index += 2) {
            sum += static_cast<std::uint32_t>(bytes[index] << 8) | (index + 1 < size ? bytes[index + 1] : 0);
        }
    };
    add(source.s6_addr, 16);
    add(destination.s6_addr, 16);
    sum += static_cast<std::uint32_t>(udp.size()) + IPPROTO_UDP;
    add(udp.data(), udp.size());
    // Folds the carries back in until 16 bits are left. One pass may not do: 0x2fffe becomes
    // 0xfffe + 2 = 0x10000, and only the second pass gives 1.
    while (sum >> 16) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    const std::uint32_t checksum = ~sum & 0xffff;
    // A computed zero is sent as 0xffff, because zero in this field means "no checksum", which UDP
    // over IPv6 does not normally allow.
    put16(&udp[6], checksum == 0 ? 0xffff : checksum);

    std::vector<std::vector<std::uint8_t>> fragments;
    // With 3008 bytes and a chunk of 1232 the offsets are 0, 1232 and 2464, and the sizes 1232,
    // 1232 and 544. The chunk must be a multiple of 8, since a fragment's offset can only be told
    // in such units.
    for (std::size_t offset = 0; offset < udp.size(); offset += chunk) {
        const std::size_t size = std::min(chunk, udp.size() - offset);
        // 40 bytes of IPv6 header and 8 of fragment header, all zero until filled in.
        std::vector<std::uint8_t> packet(48, 0);
        packet[0] = 0x60;
        // The payload length leaves out the IPv6 header but counts the fragment header: 1232 bytes
        // of data give 1240, and a packet of 1280, the smallest MTU an IPv6 link may have.
        put16(&packet[4], static_cast<std::uint32_t>(8 + size));
        // Next header 44 announces the fragment header; the UDP protocol number moves into that
        // header's own first byte, at 40.
        packet[6] = 44;
        packet[7] = 64;
        std::memcpy(&packet[8], source.s6_addr, 16);
        std::memcpy(&packet[24], destination.s6_addr, 16);
        packet[40] = IPPROTO_UDP;
        // The field holds the offset in units of 8 above three low bits, so a byte offset that is
        // a multiple of 8 already stands in the right place. The lowest bit says that more
        // fragments follow: offset 1232 gives 0x4d1, and the last one, at 2464, gives 0x9a0.
        put16(&packet[42], static_cast<std::uint32_t>(offset | (offset + size < udp.size() ? 1 : 0)));
        // Four bytes of identification, the same in all fragments of one datagram or they would
        // not be put together. The source port forms the lower half, so datagrams from different
        // application ports stay apart.
        packet[44] = 0x0f;
        packet[45] = 0x7a;
        packet[46] = static_cast<std::uint8_t>(sourcePort >> 8);
        packet[47] = static_cast<std::uint8_t>(sourcePort);
        packet.insert(packet.end(), udp.begin() + static_cast<std::ptrdiff_t>(offset),
                      udp.begin() + static_cast<std::ptrdiff_t>(offset + size));
        // Inserting at the front turns the order round: the fragment with offset 0, the only one
        // that holds the ports, ends up last.
        fragments.insert(fragments.begin(), std::move(packet));
    }
    return fragments;
}

// The IPv4 counterpart, for a raw socket that writes its own headers (the kernel fills in the
// header checksum and total length). No UDP checksum: IPv4 allows none.
std::vector<std::vector<std::uint8_t>> fragmentedUdp4(const in_addr& source, std::uint16_t sourcePort, const in_addr& destination,
                                                      std::uint16_t port, const std::string& payload, std::size_t chunk)
{
    const auto put16 = [](std::uint8_t* at, std::uint32_t value) {
        at[0] = static_cast<std::uint8_t>(value >> 8);
        at[1] = static_cast<std::uint8_t>(value);
    };
    // The last two bytes, the checksum, stay zero on purpose.
    std::vector<std::uint8_t> udp(8);
    put16(&udp[0], sourcePort);
    put16(&udp[2], port);
    put16(&udp[4], static_cast<std::uint32_t>(8 + payload.size()));
    udp.insert(udp.end(), payload.begin(), payload.end());
    std::vector<std::vector<std::uint8_t>> fragments;
    // Cut as for IPv6: 3008 bytes in chunks of 1232 give fragments of 1232, 1232 and 544 bytes,
    // each behind a header of 20.
    for (std::size_t offset = 0; offset < udp.size(); offset += chunk) {
        const std::size_t size = std::min(chunk, udp.size() - offset);
        std::vector<std::uint8_t> packet(20, 0);
        // Version 4 and a header of five 32-bit words, which is 20 bytes without options.
        packet[0] = 0x45;
        put16(&packet[2], static_cast<std::uint32_t>(20 + size));
        // The identification depends on the source port alone, so fragments of one datagram share
        // it and datagrams from different ports differ.
        put16(&packet[4], 0x4f7a ^ sourcePort);
        // Here the offset is divided by 8, as the flags take the top three bits, and 0x2000 says
        // that more fragments follow. Offset 1232 gives 154, so 0x209a; the last fragment, at
        // 2464, gives 308, so 0x0134.
        put16(&packet[6], static_cast<std::uint32_t>((offset + size < udp.size() ? 0x2000 : 0) | (offset / 8)));
        packet[8] = 64;
        packet[9] = IPPROTO_UDP;
        // The addresses are already in network byte order, so their bytes are copied as they are.
        std::memcpy(&packet[12], &source, 4);
        std::memcpy(&packet[16], &destination, 4);
        packet.insert(packet.end(), udp.begin() + static_cast<std::ptrdiff_t>(offset),
                      udp.begin() + static_cast<std::ptrdiff_t>(offset + size));
        fragments.insert(fragments.begin(), std::move(packet));
    }
    return fragments;
}

// SetUp joins the two namespaces and makes the provider but does not start the source; a test
// calls startSource itself, after any addresses of its own. Sockets opened through the helpers are
// put in fds_ and closed by TearDown.
class PrivilegedTproxyFlowSource : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!NetnsSandbox::available() || access(kTproxyTestNft, X_OK) != 0) {
            GTEST_SKIP() << "needs root, iproute2 and nftables";
        }
        client_.emplace();
        // The server namespace must exist before the link is made, because the far end of the pair
        // is created straight into it by name.
        server_.emplace();
        const std::string ip = NetnsSandbox::ipPath;
        // The order matters: the default route is accepted only once the address is set and the
        // link is up, since its gateway must be reachable through them.
        for (const auto& command : std::vector<std::vector<std::string>>{
                 {ip, "link", "add", "ovc0", "type", "veth", "peer", "name", "ovs0", "netns", server_->name()},
                 {ip, "addr", "add", "10.77.0.2/24", "dev", "ovc0"},
                 {ip, "link", "set", "ovc0", "up"},
                 {ip, "route", "add", "default", "via", "10.77.0.1"}}) {
            const auto result = client_->run(command);
            ASSERT_EQ(result.exitCode, 0) << command[1] << ": " << result.output;
        }
        // The server's public address sits on its loopback and not on the shared link, so the
        // client reaches it only through its default route.
        for (const auto& command : std::vector<std::vector<std::string>>{{ip, "addr", "add", "10.77.0.1/24", "dev", "ovs0"},
                                                                         {ip, "addr", "add", "198.51.100.10/32", "dev", "lo"},
                                                                         {ip, "link", "set", "ovs0", "up"}}) {
            const auto result = server_->run(command);
            ASSERT_EQ(result.exitCode, 0) << command[1] << ": " << result.output;
        }
        provider_ = std::make_shared<RecordingProvider>();
    }

    void TearDown() override
    {
        for (int fd : fds_) {
            close(fd);
        }
        // The source goes while the provider and the client namespace it works in still exist.
        source_.reset();
    }

    // Started, with a table that intercepts all outbound TCP and UDP.
    void startSource()
    {
        NE::TransparentProxyFlowSourceOptions options;
        options.networkNamespace = client_->path();
        source_ = std::make_unique<NE::TransparentProxyFlowSource>(nullptr, options);
        const auto started = source_->start(provider_);
        // A failed assertion leaves only this helper, not the test, which is why tests call it
        // inside ASSERT_NO_FATAL_FAILURE.
        ASSERT_FALSE(started) << started->localizedDescription();
        NE::NETransparentProxyNetworkSettings settings("127.0.0.1");
        settings.includedNetworkRules = std::vector<NE::NENetworkRule>{
            NE::NENetworkRule(std::nullopt, 0, std::nullopt, 0, NE::NENetworkRuleProtocol::any, NE::NETrafficDirection::outbound)};
        auto applied = std::make_shared<std::promise<std::optional<Platform::Error>>>();
        auto result = applied->get_future();
        source_->setTunnelNetworkSettings(settings, [applied](std::optional<Platform::Error> error) { applied->set_value(error); });
        // Settings complete later, through the handler. Waiting here keeps a test from sending
        // before interception is in place, when its packets could take the normal route unseen.
        const auto outcome = awaitTproxyResult(result);
        // Two layers: the outer optional is empty when nothing came in time, the inner one holds
        // the error, if any.
        ASSERT_TRUE(outcome.has_value()) << "settings never completed";
        ASSERT_FALSE(*outcome) << (*outcome)->localizedDescription();
    }

    int clientSocket(int type)
    {
        const int fd = client_->openSocket(AF_INET, type);
        EXPECT_GE(fd, 0);
        limitTproxyTestSocket(fd);
        // From here TearDown owns the descriptor. A test that closes it earlier must take it out
        // of the list.
        fds_.push_back(fd);
        return fd;
    }

    int serverSocket(int type, std::uint16_t port)
    {
        const int fd = server_->openSocket(AF_INET, type);
        EXPECT_GE(fd, 0);
        limitTproxyTestSocket(fd);
        // Bound to the public address itself, so answers leave from the address the application
        // wrote to. A stream socket is also put to listening; a datagram socket is ready once
        // bound.
        const auto address = tproxyTestAddress("198.51.100.10", port);
        EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
        if (type == SOCK_STREAM) {
            EXPECT_EQ(listen(fd, 4), 0);
        }
        fds_.push_back(fd);
        return fd;
    }

    // `index` counts from zero over all flows offered since the fixture was set up, taken or not.
    // Null when that many have not come within kTproxyTestWait.
    std::shared_ptr<NE::NEAppProxyFlow> awaitFlow(std::size_t index)
    {
        const bool arrived = TestSupport::eventually([&] { return provider_->flows().size() > index; }, kTproxyTestWait);
        return arrived ? provider_->flows()[index] : nullptr;
    }

    // Opens a taken flow and waits for the completion; the tests do this before they read or
    // write. Like startSource, it fails only itself, so callers have to check for the failure.
    static void openFlow(NE::NEAppProxyFlow& flow)
    {
        auto opened = std::make_shared<std::promise<std::optional<Platform::Error>>>();
        auto result = opened->get_future();
        flow.openWithLocalEndpoint(std::nullopt, [opened](std::optional<Platform::Error> error) { opened->set_value(error); });
        const auto outcome = awaitTproxyResult(result);
        ASSERT_TRUE(outcome.has_value());
        ASSERT_FALSE(*outcome);
    }

    // Sends `text` from `app` to `destination` and opens the flow it starts (the provider's
    // `index`th), having read that first datagram from it; null after a failure.
    std::shared_ptr<NE::NEAppProxyUDPFlow> openUdpFlowWith(int app, const sockaddr_in& destination, const std::string& text, std::size_t index)
    {
        if (sendto(app, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&destination), sizeof destination)
            != static_cast<ssize_t>(text.size())) {
            ADD_FAILURE() << "send: " << std::strerror(errno);
            return nullptr;
        }
        // The cast gives null for a flow of another kind as well as for none at all.
        auto flow = std::dynamic_pointer_cast<NE::NEAppProxyUDPFlow>(awaitFlow(index));
        if (!flow) {
            ADD_FAILURE() << "no flow came";
            return nullptr;
        }
        openFlow(*flow);
        // openFlow's assertions end openFlow only; without this check the read below would go on
        // with a flow that never opened.
        if (HasFatalFailure()) {
            return nullptr;
        }
        const std::string endpoint = tproxyTestHost(destination) + ":" + std::to_string(ntohs(destination.sin_port));
        EXPECT_EQ(readTproxyTestDatagrams(*flow), (TproxyTestSeen{{text, endpoint}}));
        return flow;
    }

    // Nothing of a taken datagram took the normal route: a handed-back one sent after it from
    // `marker` (a fresh application socket) to `server` is the first the server sees. The
    // marker's flow is the provider's `index`th, and `index` moves past it.
    void expectMarkerFirst(int marker, const sockaddr* server, socklen_t length, const std::function<std::string()>& serverReceives,
                           std::size_t& index)
    {
        // The marker has to be declined to reach the server. The value stays false afterwards, so
        // callers set `takes` anew for their next case.
        provider_->takes = false;
        ASSERT_GE(marker, 0);
        ASSERT_EQ(sendto(marker, "marker", 6, 0, server, length), 6);
        ASSERT_TRUE(awaitFlow(index++));
        // The server's socket queues datagrams as they arrive. Had any of the taken datagram got
        // through, it would be read here in place of the marker.
        EXPECT_EQ(serverReceives(), "marker");
    }

    // Members are destroyed in reverse order, so even without TearDown the source would go before
    // the provider and the namespaces it uses.
    std::optional<NetnsSandbox> client_;
    std::optional<NetnsSandbox> server_;
    std::shared_ptr<RecordingProvider> provider_;
    std::unique_ptr<NE::TransparentProxyFlowSource> source_;
    std::vector<int> fds_;
};

TEST_F(PrivilegedTproxyFlowSource, TakenTcpFlowCarriesDestinationAndOwnerAndEndsAsTheProviderCloses)
{
    ASSERT_NO_FATAL_FAILURE(startSource());
    struct Case {
        const char* name;
        std::optional<Platform::Error> closeError;
        bool applicationSeesReset;
    };
    // The same error is given to both halves of the close, and it alone decides whether the
    // application reads an end or gets a reset.
    const Case cases[] = {
        {"orderly close: the application reads the end", std::nullopt, false},
        {"close with an error: the application's connection is reset",
         NE::makeFlowError(NE::NEAppProxyFlowErrorCode::refused), true},
    };
    std::size_t index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int app = clientSocket(SOCK_STREAM);
        const auto destination = tproxyTestAddress("198.51.100.10", 8080);
        // Nothing listens there: the source's listener completes the connection.
        ASSERT_EQ(connect(app, reinterpret_cast<const sockaddr*>(&destination), sizeof destination), 0) << std::strerror(errno);
        ASSERT_EQ(send(app, "ping", 4, 0), 4);

        auto flow = std::dynamic_pointer_cast<NE::NEAppProxyTCPFlow>(awaitFlow(index++));
        ASSERT_TRUE(flow);
        EXPECT_EQ(flow->remoteEndpoint(), NE::NWEndpoint(NE::NWHostEndpoint{"198.51.100.10", "8080"}));
        // The application socket was made by this very process, so the owner found for the flow
        // must be the test itself.
        EXPECT_EQ(flow->metaData().sourceAppProcessToken, Platform::ProcessToken::current());
        // The test program is no installed application: it has no signing identifier.
        EXPECT_EQ(flow->metaData().sourceAppSigningIdentifier, "");
        ASSERT_NO_FATAL_FAILURE(openFlow(*flow));

        // Shared with the handler, which may run after an assertion has already ended the test.
        auto read = std::make_shared<std::promise<std::string>>();
        auto readResult = read->get_future();
        flow->readDataWithCompletionHandler([read](std::optional<NE::Data> data, std::optional<Platform::Error>) {
            read->set_value(data ? std::string(data->begin(), data->end()) : std::string("<error>"));
        });
        EXPECT_EQ(awaitTproxyResult(readResult), std::optional<std::string>("ping"));

        auto written = std::make_shared<std::promise<std::optional<Platform::Error>>>();
        auto writeResult = written->get_future();
        flow->writeData(NE::Data{'p', 'o', 'n', 'g'}, [written](std::optional<Platform::Error> error) { written->set_value(error); });
        const auto wrote = awaitTproxyResult(writeResult);
        ASSERT_TRUE(wrote.has_value());
        EXPECT_FALSE(*wrote);
        // The answer was written into the flow only; no server took part.
        EXPECT_EQ(receiveTproxyTestText(app), "pong");

        flow->closeReadWithError(c.closeError);
        flow->closeWriteWithError(c.closeError);
        char byte = 0;
        // Waits for the close to arrive. A timeout would also return -1, but with EAGAIN, so the
        // check of errno is what tells a reset from silence.
        const ssize_t end = recv(app, &byte, 1, 0);
        if (c.applicationSeesReset) {
            EXPECT_EQ(end, -1);
            EXPECT_EQ(errno, ECONNRESET);
        } else {
            EXPECT_EQ(end, 0);
        }
    }
}

TEST_F(PrivilegedTproxyFlowSource, TakenUdpFlowReadsEveryDatagramAndAnswersAsTheAddressedServer)
{
    ASSERT_NO_FATAL_FAILURE(startSource());
    const int app = clientSocket(SOCK_DGRAM);
    const auto destination = tproxyTestAddress("198.51.100.10", 5353);
    ASSERT_EQ(sendto(app, "q1", 2, 0, reinterpret_cast<const sockaddr*>(&destination), sizeof destination), 2);
    // Asked for only after the first send, because an unbound UDP socket gets its port then.
    sockaddr_in bound{};
    socklen_t boundLength = sizeof bound;
    ASSERT_EQ(getsockname(app, reinterpret_cast<sockaddr*>(&bound), &boundLength), 0);

    auto flow = std::dynamic_pointer_cast<NE::NEAppProxyUDPFlow>(awaitFlow(0));
    ASSERT_TRUE(flow);
    // The packet's source: the route's address and the socket's port.
    EXPECT_EQ(flow->localEndpoint(), NE::NWEndpoint(NE::NWHostEndpoint{"10.77.0.2", std::to_string(ntohs(bound.sin_port))}));
    EXPECT_EQ(flow->metaData().sourceAppProcessToken, Platform::ProcessToken::current());
    ASSERT_NO_FATAL_FAILURE(openFlow(*flow));

    const NE::NWEndpoint server(NE::NWHostEndpoint{"198.51.100.10", "5353"});
    using Seen = TproxyTestSeen;
    EXPECT_EQ(readTproxyTestDatagrams(*flow), (Seen{{"q1", "198.51.100.10:5353"}}));
    EXPECT_FALSE(writeTproxyTestDatagram(*flow, "a1", server));
    // The answer is received together with its sender: it must carry the server's address and
    // port, although no socket is open in the server namespace.
    char buffer[64];
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    const ssize_t count = recvfrom(app, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &senderLength);
    // A failed receive returns -1, which as a size would be enormous; raising it to 0 gives an
    // empty text and a plain mismatch.
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(count, 0))), "a1");
    EXPECT_EQ(tproxyTestHost(sender), "198.51.100.10");
    EXPECT_EQ(ntohs(sender.sin_port), 5353);

    // Later datagrams to the same server stay in the same flow, after the answer too.
    ASSERT_EQ(sendto(app, "q2", 2, 0, reinterpret_cast<const sockaddr*>(&destination), sizeof destination), 2);
    EXPECT_EQ(readTproxyTestDatagrams(*flow), (Seen{{"q2", "198.51.100.10:5353"}}));
    // Two datagrams and an answer in between, still one flow.
    EXPECT_EQ(provider_->flows().size(), 1u);
}

// Flows are spread over several loops: many at once each get exactly their own socket's
// datagrams, and their answers reach that socket alone.
TEST_F(PrivilegedTproxyFlowSource, ManyUdpFlowsAtOnceEachReadTheirOwnDatagramsAndAnswerTheirOwnSocket)
{
    ASSERT_NO_FATAL_FAILURE(startSource());
    // Three flows for each hardware thread, kept between 6 and 24: 4 threads give 12, 16 give 24
    // rather than 48, and an unknown count, reported as 0, gives 6.
    const std::size_t count = std::clamp<std::size_t>(3 * std::thread::hardware_concurrency(), 6, 24);
    const auto destination = tproxyTestAddress("198.51.100.10", 5353);
    // Flows may reach the provider in another order than the sockets sent, so the local port is
    // what leads from a flow back to its socket.
    std::map<std::string, std::size_t> socketOfPort;
    std::vector<int> apps;
    // The text tells socket and round, such as "3:1", so a datagram that ends up in the wrong flow
    // shows at once.
    const auto send = [&](std::size_t index, int round) {
        const std::string text = std::to_string(index) + ":" + std::to_string(round);
        return sendto(apps[index], text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&destination), sizeof destination)
               == static_cast<ssize_t>(text.size());
    };
    // Round 0 starts the flows. Its datagrams wait while none of the flows is open yet.
    for (std::size_t index = 0; index < count; ++index) {
        apps.push_back(clientSocket(SOCK_DGRAM));
        ASSERT_TRUE(send(index, 0));
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        ASSERT_EQ(getsockname(apps[index], reinterpret_cast<sockaddr*>(&bound), &length), 0);
        socketOfPort[std::to_string(ntohs(bound.sin_port))] = index;
    }
    // Waiting for the last index is waiting for all of them; the exact count is checked right
    // after.
    ASSERT_TRUE(awaitFlow(count - 1));
    const auto flows = provider_->flows();
    ASSERT_EQ(flows.size(), count);
    for (const auto& flow : flows) {
        ASSERT_NO_FATAL_FAILURE(openFlow(*flow));
    }
    // Two more rounds go out before any flow is read, so each flow has to keep three datagrams in
    // order.
    for (int round = 1; round <= 2; ++round) {
        for (std::size_t index = 0; index < count; ++index) {
            ASSERT_TRUE(send(index, round));
        }
    }
    const NE::NWEndpoint server(NE::NWHostEndpoint{"198.51.100.10", "5353"});
    std::set<std::size_t> answered;
    for (const auto& any : flows) {
        auto flow = std::dynamic_pointer_cast<NE::NEAppProxyUDPFlow>(any);
        ASSERT_TRUE(flow);
        const auto* local = flow->localEndpoint() ? flow->localEndpoint()->hostEndpoint() : nullptr;
        ASSERT_TRUE(local && socketOfPort.count(local->port));
        const std::size_t index = socketOfPort[local->port];
        TproxyTestSeen seen;
        // A read may bring one datagram or several, so reads go on until three are there. An empty
        // read ends the test instead of looping for ever.
        while (seen.size() < 3) {
            const auto more = readTproxyTestDatagrams(*flow);
            ASSERT_FALSE(more.empty()) << "flow of socket " << index << " after " << seen.size();
            seen.insert(seen.end(), more.begin(), more.end());
        }
        const std::string prefix = std::to_string(index) + ":";
        EXPECT_EQ(seen, (TproxyTestSeen{{prefix + "0", "198.51.100.10:5353"}, {prefix + "1", "198.51.100.10:5353"},
                                        {prefix + "2", "198.51.100.10:5353"}}));
        EXPECT_FALSE(writeTproxyTestDatagram(*flow, "a" + std::to_string(index), server));
        // A set, so two flows that claimed the same socket would leave it smaller than `count`.
        answered.insert(index);
    }
    EXPECT_EQ(answered.size(), count);
    // Each socket must receive the answer with its own index; one sent to a neighbour would differ
    // in its number.
    for (std::size_t index = 0; index < count; ++index) {
        EXPECT_EQ(receiveTproxyTestText(apps[index]), "a" + std::to_string(index));
    }
    // The later rounds started no further flows.
    EXPECT_EQ(provider_->flows().size(), count);
}

// A burst larger than the flow's queue, sent before the provider reads any of it, waits in the
// kernel rather than being dropped: the provider then reads every datagram, in order.
TEST_F(PrivilegedTproxyFlowSource, AUdpFlowReadLateGetsABurstLargerThanItsQueueWholeAndInOrder)
{
    ASSERT_NO_FATAL_FAILURE(startSource());
    const int app = clientSocket(SOCK_DGRAM);
    const auto destination = tproxyTestAddress("198.51.100.10", 5353);
    // Opened and read once before the burst, so what follows concerns a flow already running and
    // not its start.
    auto flow = openUdpFlowWith(app, destination, "first", 0);
    ASSERT_TRUE(flow);

    // Twice the queue's default limit of 512.
    constexpr int kBurst = 1024;
    // Nothing is read between these sends, so the queue has to fill up.
    for (int index = 0; index < kBurst; ++index) {
        const std::string text = std::to_string(index);
        ASSERT_EQ(sendto(app, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&destination), sizeof destination),
                  static_cast<ssize_t>(text.size()));
    }
    std::vector<std::string> seen;
    while (seen.size() < static_cast<std::size_t>(kBurst)) {
        // Reading makes room for what waited behind the queue; an empty read here means that the
        // rest never came.
        const auto more = readTproxyTestDatagrams(*flow);
        ASSERT_FALSE(more.empty()) << "after " << seen.size();
        for (const auto& [text, endpoint] : more) {
            ASSERT_EQ(endpoint, "198.51.100.10:5353");
            seen.push_back(text);
        }
    }
    // The datagrams are numbered, so a lost, doubled or swapped one shows as the first place where
    // text and index differ.
    for (int index = 0; index < kBurst; ++index) {
        ASSERT_EQ(seen[static_cast<std::size_t>(index)], std::to_string(index)) << "datagram " << index;
    }
    EXPECT_EQ(provider_->flows().size(), 1u);
}

// A flow the provider has closed takes nothing more: the socket's next datagram, even one that
// comes while the flow is still closing, starts a flow of its own.
TEST_F(PrivilegedTproxyFlowSource, AfterTheProviderClosesAUdpFlowTheSocketsNextDatagramIsANewFlow)
{
    ASSERT_NO_FATAL_FAILURE(startSource());
    const int app = clientSocket(SOCK_DGRAM);
    const auto destination = tproxyTestAddress("198.51.100.10", 5353);
    auto first = openUdpFlowWith(app, destination, "q1", 0);
    ASSERT_TRUE(first);
    // Both halves are closed and the next datagram is sent without waiting, so it may well arrive
    // while the first flow is still going away.
    first->closeReadWithError(std::nullopt);
    first->closeWriteWithError(std::nullopt);
    ASSERT_EQ(sendto(app, "q2", 2, 0, reinterpret_cast<const sockaddr*>(&destination), sizeof destination), 2);

    auto second = std::dynamic_pointer_cast<NE::NEAppProxyUDPFlow>(awaitFlow(1));
    ASSERT_TRUE(second);
    // The same address and port as before: only the flow is new, not the socket.
    EXPECT_EQ(second->localEndpoint(), first->localEndpoint());
    ASSERT_NO_FATAL_FAILURE(openFlow(*second));
    EXPECT_EQ(readTproxyTestDatagrams(*second), (TproxyTestSeen{{"q2", "198.51.100.10:5353"}}));
    // The answer must come through the second flow, so closing the first may not have cut the
    // socket off.
    EXPECT_FALSE(writeTproxyTestDatagram(*second, "a2", NE::NWEndpoint(NE::NWHostEndpoint{"198.51.100.10", "5353"})));
    EXPECT_EQ(receiveTproxyTestText(app), "a2");
    EXPECT_EQ(provider_->flows().size(), 2u);
}

std::string tproxyTestLocal(int fd)
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    return tproxyTestHost(local) + ":" + std::to_string(ntohs(local.sin_port));
}

TEST_F(PrivilegedTproxyFlowSource, DeclinedFlowsStayInTheKernel)
{
    ASSERT_NO_FATAL_FAILURE(startSource());
    // Set before any traffic, so both flows of this test are handed back.
    provider_->takes = false;

    // TCP: the server sees the application's own socket (no relay between them: the same address
    // and port), the bytes both ways and both ends.
    const int listener = serverSocket(SOCK_STREAM, 8081);
    // Served on another thread, since accept blocks. It answers only after the application's end,
    // and returns the peer it saw and the bytes it got for the comparison below.
    auto served = std::async(std::launch::async, [listener] {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int connection = accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
        if (connection < 0) {
            return std::string("accept failed");
        }
        limitTproxyTestSocket(connection);
        std::string received;
        char buffer[64];
        ssize_t count;
        // Ends when the application shuts down its sending side; without that it would sit until
        // the receive limit.
        while ((count = recv(connection, buffer, sizeof buffer, 0)) > 0) {
            received.append(buffer, static_cast<std::size_t>(count));
        }
        send(connection, received.data(), received.size(), 0);
        close(connection);
        return tproxyTestHost(peer) + ":" + std::to_string(ntohs(peer.sin_port)) + " " + received;
    });
    const int app = clientSocket(SOCK_STREAM);
    const auto destination = tproxyTestAddress("198.51.100.10", 8081);
    ASSERT_EQ(connect(app, reinterpret_cast<const sockaddr*>(&destination), sizeof destination), 0) << std::strerror(errno);
    ASSERT_EQ(send(app, "hello", 5, 0), 5);
    // Only the sending half is closed, so the echo can still be read.
    shutdown(app, SHUT_WR);
    EXPECT_EQ(receiveTproxyTestText(app), "hello");
    // The empty text is the server's end, which has to come through as well.
    EXPECT_EQ(receiveTproxyTestText(app), "");
    // The peer the server saw must be the application socket's own address and port; a relay in
    // between would have shown a socket of its own.
    EXPECT_EQ(served.get(), tproxyTestLocal(app) + " hello");

    // UDP: the answer comes back as from the server.
    const int udpServer = serverSocket(SOCK_DGRAM, 5354);
    const int udpApp = clientSocket(SOCK_DGRAM);
    const auto udpDestination = tproxyTestAddress("198.51.100.10", 5354);
    ASSERT_EQ(sendto(udpApp, "u1", 2, 0, reinterpret_cast<const sockaddr*>(&udpDestination), sizeof udpDestination), 2);
    char buffer[64];
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    ssize_t count = recvfrom(udpServer, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &senderLength);
    ASSERT_EQ(count, 2);
    // The socket is bound to the wildcard address: its port alone names it.
    EXPECT_EQ("10.77.0.2:" + std::to_string(ntohs(sender.sin_port)), "10.77.0.2" + tproxyTestLocal(udpApp).substr(7));
    ASSERT_EQ(sendto(udpServer, "r1", 2, 0, reinterpret_cast<const sockaddr*>(&sender), senderLength), 2);
    // recvfrom takes the buffer's size in and writes the address's length back, so it is set again
    // before each use.
    senderLength = sizeof sender;
    count = recvfrom(udpApp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &senderLength);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(count, 0))), "r1");
    EXPECT_EQ(tproxyTestHost(sender), "198.51.100.10");
    EXPECT_EQ(ntohs(sender.sin_port), 5354);
    // Decided once: the flows' later packets and the answer never came back to the provider.
    ASSERT_EQ(sendto(udpApp, "u2", 2, 0, reinterpret_cast<const sockaddr*>(&udpDestination), sizeof udpDestination), 2);
    EXPECT_EQ(recv(udpServer, buffer, sizeof buffer, 0), 2);
    // One flow for the TCP connection and one for UDP. Had the second datagram or the answer been
    // decided again, there would be a third.
    EXPECT_EQ(provider_->flows().size(), 2u);
}

// What a decided TCP connection's later packets meet in our table on their way out, seen through
// the kernel's rule tracing: only the output chain, left at the rule that tells the decision.
TEST_F(PrivilegedTproxyFlowSource, ADecidedFlowsLaterPacketsMeetOnlyTheRuleThatTellsItsDecision)
{
    ASSERT_NO_FATAL_FAILURE(startSource());
    // Each verdict is the beginning of a trace line after the table's name. The texts for the
    // taken case stop before the mask and the listener's port, so those may vary.
    const struct {
        const char* name;
        bool takes;
        std::uint16_t port;
        std::vector<std::string> verdicts;
    } cases[] = {
        {"handed back", false, 8091, {"output rule ct mark & 0x0f000000 == 0x02000000 return (verdict return)"}},
        // Brought back in through lo, to the listener.
        {"taken", true, 8092,
         {"output rule ct mark & 0x0f000000 == 0x01000000 meta mark set meta mark & ", "prerouting rule meta mark & 0x0f000000 == 0x01000000 meta l4proto tcp tproxy to :"}},
    };
    // Tracing is switched on in the raw priority, early in the output hook, and only for packets
    // without SYN, FIN or RST. That leaves out the connection's start and end, whose packets may
    // meet other rules.
    const auto trace = client_->run({kTproxyTestNft, "-f", "-"}, "table inet ovtrace {\n\tchain out {\n\t\ttype filter hook output priority raw;\n"
                                                                 "\t\ttcp dport { 8091, 8092 } tcp flags & (syn | fin | rst) == 0 meta nftrace set 1\n\t}\n}\n");
    ASSERT_EQ(trace.exitCode, 0) << trace.output;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        provider_->takes = c.takes;
        // The number of flows so far is the index of the one this case will start.
        const std::size_t flows = provider_->flows().size();
        const int listener = serverSocket(SOCK_STREAM, c.port);
        const int app = clientSocket(SOCK_STREAM);
        const auto destination = tproxyTestAddress("198.51.100.10", c.port);
        ASSERT_EQ(connect(app, reinterpret_cast<const sockaddr*>(&destination), sizeof destination), 0) << std::strerror(errno);
        // The provider has been asked by now, so what is sent from here on are later packets.
        ASSERT_TRUE(awaitFlow(flows));
        // Runs on its own thread because the command returns only after its three seconds.
        auto monitor = std::async(std::launch::async, [&] { return client_->run({"/usr/bin/timeout", "3", kTproxyTestNft, "monitor", "trace"}); });
        // Until the monitor has surely started; it stops by itself.
        for (int sent = 0; sent < 20 && monitor.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++sent) {
            // One byte every 100 milliseconds, at most 20 times: about two seconds of traffic
            // within the monitor's three, so some of it falls after the monitor has started.
            ASSERT_EQ(send(app, "x", 1, MSG_NOSIGNAL), 1);
        }
        const std::string output = monitor.get().output;
        std::istringstream lines(output);
        std::string line;
        std::size_t ours = 0;
        while (std::getline(lines, line)) {
            // Leaves out other tables' lines, such as those of the tracing table itself, and the
            // lines that only describe the packet.
            if (line.find(" inet orvanta_tproxy ") == std::string::npos || line.find(" packet: ") != std::string::npos) {
                continue;
            }
            ++ours;
            // A return from the output chain shows as its policy too.
            const bool expected = line.find(" inet orvanta_tproxy output policy accept") != std::string::npos
                                  || std::any_of(c.verdicts.begin(), c.verdicts.end(), [&](const std::string& verdict) {
                                         return line.find(" inet orvanta_tproxy " + verdict) != std::string::npos;
                                     });
            EXPECT_TRUE(expected) << line;
        }
        // Without this, a trace that caught nothing would pass, as the loop would have had no line
        // to object to.
        EXPECT_GT(ours, 0u) << output;
        close(app);
        // Taken off the list, or TearDown would close the number again when it may already belong
        // to another descriptor.
        fds_.erase(std::remove(fds_.begin(), fds_.end(), app), fds_.end());
        (void)listener;
    }
}

TEST_F(PrivilegedTproxyFlowSource, StopLeavesNoTableRuleOrRouteAndTrafficGoesDirect)
{
    ASSERT_NO_FATAL_FAILURE(startSource());
    // Taken while the source runs, so the names and numbers searched for after the stop are the
    // ones that were in use.
    const auto options = source_->options();
    EXPECT_NE(options.table.tcpListenerPort, 0);
    const std::string ip = NetnsSandbox::ipPath;
    const auto rulesWhileRunning = client_->run({ip, "-4", "rule"});
    // Shows that the search finds the rule while it exists; otherwise its absence later would mean
    // little.
    EXPECT_NE(rulesWhileRunning.output.find(std::to_string(options.rulePriority) + ":"), std::string::npos) << rulesWhileRunning.output;

    source_->stop();
    // Stopping again must do no harm.
    source_->stop();
    EXPECT_FALSE(source_->isRunning());
    const auto ruleset = client_->run({kTproxyTestNft, "list", "ruleset"});
    EXPECT_EQ(ruleset.output.find(options.table.tableName), std::string::npos) << ruleset.output;
    for (const char* family : {"-4", "-6"}) {
        SCOPED_TRACE(family);
        const auto rules = client_->run({ip, family, "rule"});
        EXPECT_EQ(rules.output.find(std::to_string(options.rulePriority) + ":"), std::string::npos) << rules.output;
        // Only the word for a local route is looked for, so a table that no longer exists passes
        // just as an empty one does.
        const auto routes = client_->run({ip, family, "route", "show", "table", std::to_string(options.routeTable)});
        EXPECT_EQ(routes.output.find("local"), std::string::npos) << routes.output;
    }

    // Nothing intercepts any more: a port without a server refuses.
    const int app = clientSocket(SOCK_STREAM);
    const auto destination = tproxyTestAddress("198.51.100.10", 8082);
    // With the source running, the connection would have been completed by its listener even
    // without a server, as in the first test; now the refusal comes from the server's side.
    EXPECT_EQ(connect(app, reinterpret_cast<const sockaddr*>(&destination), sizeof destination), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_TRUE(provider_->flows().empty());

    // Settings need a running source.
    auto applied = std::make_shared<std::promise<std::optional<Platform::Error>>>();
    auto result = applied->get_future();
    // The handler must still be called, with an error, rather than be left waiting.
    source_->setTunnelNetworkSettings(std::nullopt, [applied](std::optional<Platform::Error> error) { applied->set_value(error); });
    const auto outcome = awaitTproxyResult(result);
    ASSERT_TRUE(outcome.has_value());
    // The outer optional was checked above; this one asks that an error is there.
    ASSERT_TRUE(*outcome);
    EXPECT_EQ((*outcome)->code(), static_cast<std::int64_t>(NE::NETunnelProviderErrorCode::networkSettingsFailed));
}

// Datagrams larger than the link: an application's own is cut into fragments only after the
// table (the whole datagram is decided and, taken, read whole); fragments written by a raw socket
// pass the output hook one by one, and connection tracking puts them together before the table,
// so the queue sees one whole datagram whose first fragment named the flow, and decides it once.
TEST_F(PrivilegedTproxyFlowSource, FragmentedIpv6DatagramIsDecidedWholeAndFollowsItsDecision)
{
    const std::string ip = NetnsSandbox::ipPath;
    // nodad makes the addresses usable at once; otherwise they would stay tentative while
    // duplicates are looked for, and an early bind or send could fail.
    for (const auto& command : std::vector<std::vector<std::string>>{{ip, "-6", "addr", "add", "fd77::2/64", "dev", "ovc0", "nodad"},
                                                                     {ip, "-6", "route", "add", "default", "via", "fd77::1"}}) {
        const auto result = client_->run(command);
        ASSERT_EQ(result.exitCode, 0) << command[2] << ": " << result.output;
    }
    for (const auto& command : std::vector<std::vector<std::string>>{{ip, "-6", "addr", "add", "fd77::1/64", "dev", "ovs0", "nodad"},
                                                                     {ip, "-6", "addr", "add", "2001:db8::10/128", "dev", "lo"}}) {
        const auto result = server_->run(command);
        ASSERT_EQ(result.exitCode, 0) << command[2] << ": " << result.output;
    }
    ASSERT_NO_FATAL_FAILURE(startSource());

    in6_addr application{};
    in6_addr server{};
    inet_pton(AF_INET6, "fd77::2", &application);
    inet_pton(AF_INET6, "2001:db8::10", &server);
    // IPPROTO_RAW means that the caller writes the IP header itself, which fragmentedUdp6 does.
    const int raw = client_->openSocket(AF_INET6, SOCK_RAW, IPPROTO_RAW);
    ASSERT_GE(raw, 0) << std::strerror(errno);
    fds_.push_back(raw);
    // Opened and bound by hand, because serverSocket makes IPv4 sockets only.
    const int listener = server_->openSocket(AF_INET6, SOCK_DGRAM);
    ASSERT_GE(listener, 0);
    limitTproxyTestSocket(listener);
    fds_.push_back(listener);
    sockaddr_in6 serverAddress{};
    serverAddress.sin6_family = AF_INET6;
    serverAddress.sin6_addr = server;
    serverAddress.sin6_port = htons(5360);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&serverAddress), sizeof serverAddress), 0) << std::strerror(errno);
    // A raw socket's address names the protocol in its port field: none here.
    sockaddr_in6 rawDestination = serverAddress;
    rawDestination.sin6_port = 0;

    // Binds to the client's address with port 0 and reports the port the kernel chose, which the
    // raw fragments then use as their source. `port` is written only on success; a failure gives
    // -1, and a socket already opened is still closed by TearDown.
    const auto openApplication = [&](std::uint16_t& port) {
        const int app = client_->openSocket(AF_INET6, SOCK_DGRAM);
        if (app < 0) {
            return app;
        }
        limitTproxyTestSocket(app);
        fds_.push_back(app);
        sockaddr_in6 local{};
        local.sin6_family = AF_INET6;
        local.sin6_addr = application;
        socklen_t length = sizeof local;
        if (bind(app, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0
            || getsockname(app, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            return -1;
        }
        port = ntohs(local.sin6_port);
        return app;
    };
    const auto serverReceives = [&] {
        // Larger than the 3000 bytes sent, so a whole datagram is not cut. A failed receive leaves
        // an empty text.
        std::string received(4096, '\0');
        const ssize_t count = recv(listener, received.data(), received.size(), 0);
        received.resize(static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
        return received;
    };

    enum class Sender { raw, socket };
    enum class Outcome { serverGetsIt, flowReadsIt };
    struct Case {
        const char* name;
        Sender sender;
        bool taken;
        Outcome outcome;
    };
    const Case cases[] = {
        {"raw fragments, handed back: the server gets the whole datagram", Sender::raw, false, Outcome::serverGetsIt},
        {"socket datagram, taken: the flow reads the whole datagram", Sender::socket, true, Outcome::flowReadsIt},
        // The kernel cuts the put-together datagram again to its fragments' size on its way to
        // lo, and puts it together once more on its way in, where the socket TPROXY gave it is
        // lost: the flow's answering socket, made before the datagram was let through, takes it.
        {"raw fragments, taken: the flow reads the whole datagram", Sender::raw, true, Outcome::flowReadsIt},
    };
    // Runs on across the cases and counts the markers' flows too, so it always names the next flow
    // to come.
    std::size_t index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for every case, since the marker of the case before left it false.
        provider_->takes = c.taken;
        // The application's socket, so the flow has an owner (the raw sender writes from its port).
        std::uint16_t port = 0;
        const int app = openApplication(port);
        ASSERT_GE(app, 0) << std::strerror(errno);
        // More than a usual 1500-byte link carries, so the plain socket's datagram has to be
        // fragmented as well.
        std::string payload(3000, '\0');
        for (std::size_t at = 0; at < payload.size(); ++at) {
            // Letters in steps of 7, moved on by the flow index: index 0 starts "aho", index 1
            // "bip". Swapped fragments or a payload left from another case therefore do not
            // compare equal.
            payload[at] = static_cast<char>('a' + (at * 7 + index) % 26);
        }
        if (c.sender == Sender::raw) {
            // The fragment with the ports goes out last, so the datagram is complete only after
            // the final send.
            for (const auto& fragment : fragmentedUdp6(application, port, server, 5360, payload, 1232)) {
                ASSERT_EQ(sendto(raw, fragment.data(), fragment.size(), 0, reinterpret_cast<const sockaddr*>(&rawDestination),
                                 sizeof rawDestination),
                          static_cast<ssize_t>(fragment.size()))
                    << std::strerror(errno);
            }
        } else {
            ASSERT_EQ(sendto(app, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&serverAddress), sizeof serverAddress),
                      static_cast<ssize_t>(payload.size()))
                << std::strerror(errno);
        }

        auto flow = std::dynamic_pointer_cast<NE::NEAppProxyUDPFlow>(awaitFlow(index++));
        ASSERT_TRUE(flow);
        // The address and port written into the fragments, found again after they were put
        // together.
        EXPECT_EQ(flow->localEndpoint(), NE::NWEndpoint(NE::NWHostEndpoint{"fd77::2", std::to_string(port)}));
        EXPECT_EQ(flow->metaData().sourceAppProcessToken, Platform::ProcessToken::current());
        if (c.outcome == Outcome::serverGetsIt) {
            // Compared inside EXPECT_TRUE, so a mismatch does not print 3000 bytes twice.
            EXPECT_TRUE(serverReceives() == payload);
            continue;
        }
        ASSERT_NO_FATAL_FAILURE(openFlow(*flow));
        auto read = std::make_shared<std::promise<std::pair<std::string, std::string>>>();
        auto result = read->get_future();
        flow->readDatagramsWithCompletionHandler(
            [read](std::optional<std::vector<NE::Data>> datagrams, std::optional<std::vector<NE::NWEndpoint>> endpoints,
                   std::optional<Platform::Error>) {
                // Anything but exactly one datagram gives an empty pair, which then fails the
                // endpoint check.
                if (!datagrams || !endpoints || datagrams->size() != 1 || endpoints->size() != 1) {
                    read->set_value({});
                    return;
                }
                read->set_value({std::string(datagrams->front().begin(), datagrams->front().end()), endpoints->front().description()});
            });
        const auto seen = awaitTproxyResult(result);
        ASSERT_TRUE(seen.has_value());
        // An IPv6 address stands in brackets, apart from its port.
        EXPECT_EQ(seen->second, "[2001:db8::10]:5360");
        EXPECT_EQ(seen->first.size(), payload.size());
        EXPECT_TRUE(seen->first == payload);
        std::uint16_t markerPort = 0;
        // Rules out that the server got the taken datagram as well; it also moves the index past
        // the marker's flow.
        expectMarkerFirst(openApplication(markerPort), reinterpret_cast<const sockaddr*>(&serverAddress), sizeof serverAddress,
                          serverReceives, index);
    }
    // One decision per datagram: no fragment came to the provider on its own.
    EXPECT_EQ(provider_->flows().size(), index);
}

// The same for IPv4: a datagram written as raw fragments is put together before the table,
// decided once, and, taken, read whole by its flow; it never also takes the normal route.
TEST_F(PrivilegedTproxyFlowSource, FragmentedIpv4DatagramFromARawSocketFollowsItsDecisionWhole)
{
    ASSERT_NO_FATAL_FAILURE(startSource());
    in_addr application{};
    in_addr server{};
    inet_pton(AF_INET, "10.77.0.2", &application);
    inet_pton(AF_INET, "198.51.100.10", &server);
    // Writes its own IP header, as fragmentedUdp4 prepares it.
    const int raw = client_->openSocket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    ASSERT_GE(raw, 0) << std::strerror(errno);
    fds_.push_back(raw);
    const int listener = serverSocket(SOCK_DGRAM, 5361);
    const auto serverAddress = tproxyTestAddress("198.51.100.10", 5361);
    const auto serverReceives = [&] {
        std::string received(4096, '\0');
        const ssize_t count = recv(listener, received.data(), received.size(), 0);
        received.resize(static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
        return received;
    };
    // The application's socket, so the flow has an owner (the raw sender writes from its port).
    const auto openApplication = [&](std::uint16_t& port) {
        const int app = clientSocket(SOCK_DGRAM);
        // Port 0 lets the kernel choose. The address is the one the raw fragments carry as their
        // source, so the socket matches them as their owner.
        auto local = tproxyTestAddress("10.77.0.2", 0);
        socklen_t length = sizeof local;
        if (bind(app, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0
            || getsockname(app, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            return -1;
        }
        port = ntohs(local.sin_port);
        return app;
    };

    struct Case {
        const char* name;
        bool taken;
    };
    const Case cases[] = {
        {"handed back: the server gets the whole datagram", false},
        {"taken: the flow reads the whole datagram, and the server never gets it", true},
    };
    std::size_t index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Again set for each case, before anything is sent.
        provider_->takes = c.taken;
        std::uint16_t port = 0;
        ASSERT_GE(openApplication(port), 0) << std::strerror(errno);
        std::string payload(3000, '\0');
        for (std::size_t at = 0; at < payload.size(); ++at) {
            // The same kind of pattern in steps of 5, starting one letter later for each index, so
            // fragments in the wrong place show.
            payload[at] = static_cast<char>('a' + (at * 5 + index) % 26);
        }
        for (const auto& fragment : fragmentedUdp4(application, port, server, 5361, payload, 1232)) {
            ASSERT_EQ(sendto(raw, fragment.data(), fragment.size(), 0, reinterpret_cast<const sockaddr*>(&serverAddress), sizeof serverAddress),
                      static_cast<ssize_t>(fragment.size()))
                << std::strerror(errno);
        }
        auto flow = std::dynamic_pointer_cast<NE::NEAppProxyUDPFlow>(awaitFlow(index++));
        ASSERT_TRUE(flow);
        EXPECT_EQ(flow->localEndpoint(), NE::NWEndpoint(NE::NWHostEndpoint{"10.77.0.2", std::to_string(port)}));
        if (!c.taken) {
            // The declined datagram reaches the server as one receive, whole, although it was sent
            // in three parts.
            EXPECT_TRUE(serverReceives() == payload);
            continue;
        }
        ASSERT_NO_FATAL_FAILURE(openFlow(*flow));
        const auto seen = readTproxyTestDatagrams(*flow);
        // Exactly one datagram, checked before front() is used, which needs a list that is not
        // empty.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen.front().second, "198.51.100.10:5361");
        EXPECT_EQ(seen.front().first.size(), payload.size());
        EXPECT_TRUE(seen.front().first == payload);
        std::uint16_t markerPort = 0;
        // The marker comes from a new application socket, so it starts a flow of its own instead
        // of following the taken one's decision.
        expectMarkerFirst(openApplication(markerPort), reinterpret_cast<const sockaddr*>(&serverAddress), sizeof serverAddress,
                          serverReceives, index);
    }
    // One decision per datagram: no fragment came to the provider on its own.
    EXPECT_EQ(provider_->flows().size(), index);
}

} // namespace
