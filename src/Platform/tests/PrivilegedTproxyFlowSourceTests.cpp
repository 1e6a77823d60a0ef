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

#include <future>
#include <mutex>
#include <thread>

namespace {

namespace NE = Platform::NetworkExtension;
using TestSupport::NetnsSandbox;

constexpr const char* kTproxyTestNft = "/usr/sbin/nft";
constexpr auto kTproxyTestWait = std::chrono::seconds(5);

class RecordingProvider final : public NE::NETransparentProxyProvider {
public:
    void startProxyWithOptions(const std::optional<Platform::PropertyListDictionary>&, StartCompletion completion) override
    {
        completion(std::nullopt);
    }
    void stopProxyWithReason(NE::NEProviderStopReason, std::function<void()> completion) override { completion(); }
    bool handleNewFlow(std::shared_ptr<NE::NEAppProxyFlow> flow) override
    {
        std::lock_guard lock(mutex_);
        flows_.push_back(std::move(flow));
        return takes.load();
    }
    std::vector<std::shared_ptr<NE::NEAppProxyFlow>> flows() const
    {
        std::lock_guard lock(mutex_);
        return flows_;
    }

    std::atomic<bool> takes{true};

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<NE::NEAppProxyFlow>> flows_;
};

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
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

std::string receiveTproxyTestText(int fd)
{
    char buffer[256];
    const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
    return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : std::string();
}

template <class T>
std::optional<T> awaitTproxyResult(std::future<T>& future)
{
    if (future.wait_for(kTproxyTestWait) != std::future_status::ready) {
        return std::nullopt;
    }
    return future.get();
}

class PrivilegedTproxyFlowSource : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!NetnsSandbox::available() || access(kTproxyTestNft, X_OK) != 0) {
            GTEST_SKIP() << "needs root, iproute2 and nftables";
        }
        client_.emplace();
        server_.emplace();
        const std::string ip = NetnsSandbox::ipPath;
        for (const auto& command : std::vector<std::vector<std::string>>{
                 {ip, "link", "add", "ovc0", "type", "veth", "peer", "name", "ovs0", "netns", server_->name()},
                 {ip, "addr", "add", "10.77.0.2/24", "dev", "ovc0"},
                 {ip, "link", "set", "ovc0", "up"},
                 {ip, "route", "add", "default", "via", "10.77.0.1"}}) {
            const auto result = client_->run(command);
            ASSERT_EQ(result.exitCode, 0) << command[1] << ": " << result.output;
        }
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
        source_.reset();
    }

    // Started, with a table that intercepts all outbound TCP and UDP.
    void startSource()
    {
        NE::TransparentProxyFlowSourceOptions options;
        options.networkNamespace = client_->path();
        source_ = std::make_unique<NE::TransparentProxyFlowSource>(nullptr, options);
        const auto started = source_->start(provider_);
        ASSERT_FALSE(started) << started->localizedDescription();
        NE::NETransparentProxyNetworkSettings settings("127.0.0.1");
        settings.includedNetworkRules = std::vector<NE::NENetworkRule>{
            NE::NENetworkRule(std::nullopt, 0, std::nullopt, 0, NE::NENetworkRuleProtocol::any, NE::NETrafficDirection::outbound)};
        auto applied = std::make_shared<std::promise<std::optional<Platform::Error>>>();
        auto result = applied->get_future();
        source_->setTunnelNetworkSettings(settings, [applied](std::optional<Platform::Error> error) { applied->set_value(error); });
        const auto outcome = awaitTproxyResult(result);
        ASSERT_TRUE(outcome.has_value()) << "settings never completed";
        ASSERT_FALSE(*outcome) << (*outcome)->localizedDescription();
    }

    int clientSocket(int type)
    {
        const int fd = client_->openSocket(AF_INET, type);
        EXPECT_GE(fd, 0);
        limitTproxyTestSocket(fd);
        fds_.push_back(fd);
        return fd;
    }

    int serverSocket(int type, std::uint16_t port)
    {
        const int fd = server_->openSocket(AF_INET, type);
        EXPECT_GE(fd, 0);
        limitTproxyTestSocket(fd);
        const auto address = tproxyTestAddress("198.51.100.10", port);
        EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
        if (type == SOCK_STREAM) {
            EXPECT_EQ(listen(fd, 4), 0);
        }
        fds_.push_back(fd);
        return fd;
    }

    std::shared_ptr<NE::NEAppProxyFlow> awaitFlow(std::size_t index)
    {
        const bool arrived = TestSupport::eventually([&] { return provider_->flows().size() > index; });
        return arrived ? provider_->flows()[index] : nullptr;
    }

    static void openFlow(NE::NEAppProxyFlow& flow)
    {
        auto opened = std::make_shared<std::promise<std::optional<Platform::Error>>>();
        auto result = opened->get_future();
        flow.openWithLocalEndpoint(std::nullopt, [opened](std::optional<Platform::Error> error) { opened->set_value(error); });
        const auto outcome = awaitTproxyResult(result);
        ASSERT_TRUE(outcome.has_value());
        ASSERT_FALSE(*outcome);
    }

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
        EXPECT_EQ(flow->metaData().sourceAppProcessToken, Platform::ProcessToken::current());
        // The test program is no installed application: it has no signing identifier.
        EXPECT_EQ(flow->metaData().sourceAppSigningIdentifier, "");
        ASSERT_NO_FATAL_FAILURE(openFlow(*flow));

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
        EXPECT_EQ(receiveTproxyTestText(app), "pong");

        flow->closeReadWithError(c.closeError);
        flow->closeWriteWithError(c.closeError);
        char byte = 0;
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
    auto readOne = [&] {
        auto read = std::make_shared<std::promise<std::vector<std::pair<std::string, std::string>>>>();
        auto result = read->get_future();
        flow->readDatagramsWithCompletionHandler(
            [read](std::optional<std::vector<NE::Data>> datagrams, std::optional<std::vector<NE::NWEndpoint>> endpoints,
                   std::optional<Platform::Error>) {
                std::vector<std::pair<std::string, std::string>> seen;
                for (std::size_t i = 0; datagrams && endpoints && i < datagrams->size(); ++i) {
                    seen.emplace_back(std::string((*datagrams)[i].begin(), (*datagrams)[i].end()), (*endpoints)[i].description());
                }
                read->set_value(seen);
            });
        return awaitTproxyResult(result).value_or(std::vector<std::pair<std::string, std::string>>{});
    };
    using Seen = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(readOne(), (Seen{{"q1", "198.51.100.10:5353"}}));

    auto written = std::make_shared<std::promise<std::optional<Platform::Error>>>();
    auto writeResult = written->get_future();
    flow->writeDatagrams({NE::Data{'a', '1'}}, {server}, [written](std::optional<Platform::Error> error) { written->set_value(error); });
    const auto wrote = awaitTproxyResult(writeResult);
    ASSERT_TRUE(wrote.has_value());
    EXPECT_FALSE(*wrote);
    char buffer[64];
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    const ssize_t count = recvfrom(app, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &senderLength);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(count, 0))), "a1");
    EXPECT_EQ(tproxyTestHost(sender), "198.51.100.10");
    EXPECT_EQ(ntohs(sender.sin_port), 5353);

    // Later datagrams to the same server stay in the same flow, after the answer too.
    ASSERT_EQ(sendto(app, "q2", 2, 0, reinterpret_cast<const sockaddr*>(&destination), sizeof destination), 2);
    EXPECT_EQ(readOne(), (Seen{{"q2", "198.51.100.10:5353"}}));
    EXPECT_EQ(provider_->flows().size(), 1u);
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
    provider_->takes = false;

    // TCP: the server sees the application's own socket (no relay between them: the same address
    // and port), the bytes both ways and both ends.
    const int listener = serverSocket(SOCK_STREAM, 8081);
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
    shutdown(app, SHUT_WR);
    EXPECT_EQ(receiveTproxyTestText(app), "hello");
    EXPECT_EQ(receiveTproxyTestText(app), "");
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
    senderLength = sizeof sender;
    count = recvfrom(udpApp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &senderLength);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(count, 0))), "r1");
    EXPECT_EQ(tproxyTestHost(sender), "198.51.100.10");
    EXPECT_EQ(ntohs(sender.sin_port), 5354);
    // Decided once: the flows' later packets and the answer never came back to the provider.
    ASSERT_EQ(sendto(udpApp, "u2", 2, 0, reinterpret_cast<const sockaddr*>(&udpDestination), sizeof udpDestination), 2);
    EXPECT_EQ(recv(udpServer, buffer, sizeof buffer, 0), 2);
    EXPECT_EQ(provider_->flows().size(), 2u);
}

TEST_F(PrivilegedTproxyFlowSource, StopLeavesNoTableRuleOrRouteAndTrafficGoesDirect)
{
    ASSERT_NO_FATAL_FAILURE(startSource());
    const auto options = source_->options();
    EXPECT_NE(options.table.tcpListenerPort, 0);
    const std::string ip = NetnsSandbox::ipPath;
    const auto rulesWhileRunning = client_->run({ip, "-4", "rule"});
    EXPECT_NE(rulesWhileRunning.output.find(std::to_string(options.rulePriority) + ":"), std::string::npos) << rulesWhileRunning.output;

    source_->stop();
    source_->stop();
    EXPECT_FALSE(source_->isRunning());
    const auto ruleset = client_->run({kTproxyTestNft, "list", "ruleset"});
    EXPECT_EQ(ruleset.output.find(options.table.tableName), std::string::npos) << ruleset.output;
    for (const char* family : {"-4", "-6"}) {
        SCOPED_TRACE(family);
        const auto rules = client_->run({ip, family, "rule"});
        EXPECT_EQ(rules.output.find(std::to_string(options.rulePriority) + ":"), std::string::npos) << rules.output;
        const auto routes = client_->run({ip, family, "route", "show", "table", std::to_string(options.routeTable)});
        EXPECT_EQ(routes.output.find("local"), std::string::npos) << routes.output;
    }

    // Nothing intercepts any more: a port without a server refuses.
    const int app = clientSocket(SOCK_STREAM);
    const auto destination = tproxyTestAddress("198.51.100.10", 8082);
    EXPECT_EQ(connect(app, reinterpret_cast<const sockaddr*>(&destination), sizeof destination), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_TRUE(provider_->flows().empty());

    // Settings need a running source.
    auto applied = std::make_shared<std::promise<std::optional<Platform::Error>>>();
    auto result = applied->get_future();
    source_->setTunnelNetworkSettings(std::nullopt, [applied](std::optional<Platform::Error> error) { applied->set_value(error); });
    const auto outcome = awaitTproxyResult(result);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(*outcome);
    EXPECT_EQ((*outcome)->code(), static_cast<std::int64_t>(NE::NETunnelProviderErrorCode::networkSettingsFailed));
}

} // namespace
