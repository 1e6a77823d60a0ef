/*
 * Runs the TCP relay against real loopback sockets on one side and scripted or hand-written
 * application flows on the other. The main test crosses the ways a server can end a connection
 * with errors injected into the flow, and checks the close error, the bytes at both ends, the
 * teardown and the descriptor count. Further tests cover a spliced connection, back-pressure, DNS
 * flows, refused destinations and a thousand flows. Work happens on the loops' threads, so tests
 * wait for results instead of reading them at once. Time-outs follow a manual clock, while the
 * waits of the tests use real time.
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

#include <netinet/tcp.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <deque>

namespace {

namespace NE = Platform::NetworkExtension;
using NE::Testing::FakeTCPFlow;
using namespace RelayTestSupport;

const std::string appRequest = "GET / from the application";
// Several socket reads' worth, so the download takes more than one step.
const std::string serverResponse(300 * 1024, 'r');

// How the server's side behaves: it answers after the application's end, ends first, resets after
// the request, has no listener, or leaves the connect hanging.
enum class ServerEnd { afterAppFin, finFirst, resetFirst, refuses, neverAnswers };
// What the fake application flow does after its request has been read, or when the relay first
// writes to it.
enum class Injection { none, flowReadError, flowWriteError, readAlreadyPending };

// One scenario and its expected outcome. requestReachesServer is consulted only where a server
// thread exists.
struct LifecycleRow {
    const char* name;
    ServerEnd server;
    Injection injection;
    bool requestReachesServer;
    bool responseReachesApp;
    // The server's side of the connection ends in a reset (ours), not a FIN.
    bool serverSeesReset;
    // Domain and code the flow is closed with; none: an orderly close without error.
    std::optional<std::pair<std::string, std::int64_t>> closeError;
};

// The codes are macOS errno values: 54 is a reset, 60 a time-out, 61 a refusal. Linux numbers
// these 104, 110 and 111, so the system's own errno constants would not match here.
const std::pair<std::string, std::int64_t> posix(std::int64_t code) { return {"NSPOSIXErrorDomain", code}; }
const std::pair<std::string, std::int64_t> flowDomain(NE::NEAppProxyFlowErrorCode code)
{
    return {"NEAppProxyFlowErrorDomain", static_cast<std::int64_t>(code)};
}

// The members are built in the order shown and destroyed in reverse. The logger and clock come
// before the loops, so both are in place before a loop runs and remain until the loops are gone.
class TCPRelayTest : public ::testing::Test {
protected:
    ~TCPRelayTest() override
    {
        // Stops the loops before any member is destroyed, as relay work on them can still log or
        // use the clock.
        group->shutdownGracefully();
    }

    ProxyTestSupport::ScopedProxyLog log;
    std::shared_ptr<Platform::ManualClock> clock = std::make_shared<Platform::ManualClock>();
    // Makes the relay's timers follow the manual clock, so a 30-second connect limit passes only
    // when a test advances it.
    Platform::ScopedClock scopedClock{clock};
    std::shared_ptr<TransparentProxy::EventLoopGroup> group = warmedEventLoopGroup();

    // Teardown is visible only through the log. Both lines carry the session id, which startRelay
    // takes from the flow's hash; tests that pick their own id look for their lines directly.
    bool relayGone(const std::shared_ptr<FakeTCPFlow>& flow)
    {
        return log.proxy().has(OVLog::LogFlag::debug, "(" + std::to_string(flow->hash()) + ") TCPChannelWriter deinit")
               && log.proxy().has(OVLog::LogFlag::debug, "(" + std::to_string(flow->hash()) + ") ProxySession deinit");
    }
};

TEST_F(TCPRelayTest, LifecycleByWhoEndsFirstAndInjectedFlowErrors)
{
    using Code = NE::NEAppProxyFlowErrorCode;
    // Where two faults meet, the row fixes which one the flow reports. A server that resets sends
    // no data, so a flow that would refuse the download is never written to and the result stays
    // 54. A refused or timed-out connect likewise decides the error over the injected one.
    const LifecycleRow rows[] = {
        {"app FIN first: the download goes on after the half-close", ServerEnd::afterAppFin, Injection::none, true, true, false, std::nullopt},
        {"server FIN first: the upload goes on after it", ServerEnd::finFirst, Injection::none, true, true, false, std::nullopt},
        {"server RST", ServerEnd::resetFirst, Injection::none, true, false, false, posix(54)},
        {"refused", ServerEnd::refuses, Injection::none, false, false, false, posix(61)},
        {"connect time-out", ServerEnd::neverAnswers, Injection::none, false, false, false, posix(60)},
        {"app FIN x the application resets", ServerEnd::afterAppFin, Injection::flowReadError, true, false, true, flowDomain(Code::peerReset)},
        {"app FIN x read already pending ends the relay", ServerEnd::afterAppFin, Injection::readAlreadyPending, true, false, true,
         flowDomain(Code::readAlreadyPending)},
        {"server FIN x the flow refuses the download", ServerEnd::finFirst, Injection::flowWriteError, true, false, true,
         flowDomain(Code::notConnected)},
        {"server RST x the flow refuses the download", ServerEnd::resetFirst, Injection::flowWriteError, true, false, false, posix(54)},
        {"refused x the application resets", ServerEnd::refuses, Injection::flowReadError, false, false, false, posix(61)},
        {"time-out x the flow refuses the download", ServerEnd::neverAnswers, Injection::flowWriteError, false, false, false, posix(60)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Taken anew for each row, so a leak shows in the row that caused it. Counting opens a
        // descriptor for the directory itself, which is in both figures and cancels out.
        const std::size_t descriptorsBefore = openDescriptorCount();
        // Outlives the inner block because its bytes, close errors and hash are read after the
        // server and sockets are gone.
        std::shared_ptr<FakeTCPFlow> flow;
        {
            // These close at the end of the block, before descriptors are compared; destroying the
            // server also joins its thread.
            std::optional<LoopbackTcpServer> server;
            TestSocket closedPort;
            TestSocket fullListener;
            TestSocket queuedClient;
            std::uint16_t port = 0;
            switch (row.server) {
            case ServerEnd::afterAppFin:
                server.emplace([](TestSocket& connection, PeerRecord& record) {
                    // Returns once the relay passes on the application's end, so the whole
                    // response travels over a half-closed connection. When the flow fails instead,
                    // the relay resets and nothing is sent.
                    readToEnd(connection.fd(), record);
                    if (!record.sawReset) {
                        sendAll(connection.fd(), serverResponse);
                    }
                });
                port = server->port();
                break;
            case ServerEnd::finFirst:
                server.emplace([](TestSocket& connection, PeerRecord& record) {
                    // Sends the response and ends its side before reading anything, so the upload
                    // has to survive the server's end.
                    sendAll(connection.fd(), serverResponse);
                    ::shutdown(connection.fd(), SHUT_WR);
                    readToEnd(connection.fd(), record);
                });
                port = server->port();
                break;
            case ServerEnd::resetFirst:
                server.emplace([](TestSocket& connection, PeerRecord& record) {
                    char buffer[256];
                    // One recv may return only part of the request, so it loops until all 26 bytes
                    // are in. Resetting earlier could lose the request this row expects to arrive.
                    while (record.received.size() < appRequest.size()) {
                        const auto got = ::recv(connection.fd(), buffer, sizeof buffer, 0);
                        if (got <= 0) {
                            break;
                        }
                        record.received.append(buffer, static_cast<std::size_t>(got));
                    }
                    closeWithReset(connection);
                });
                port = server->port();
                break;
            case ServerEnd::refuses:
                // Binding lets the system choose a free port; once the socket is closed nothing
                // listens there and a connect is refused.
                closedPort = loopbackSocket(SOCK_STREAM);
                port = localPort(closedPort.fd());
                closedPort.reset();
                break;
            case ServerEnd::neverAnswers: {
                // A full accept queue drops further handshakes: the connect neither succeeds nor fails.
                fullListener = loopbackSocket(SOCK_STREAM, 0);
                // The listener has to stay open for the whole row, as closing it would turn the
                // silence into a refusal.
                port = localPort(fullListener.fd());
                // With a backlog of 0 Linux still queues one connection, so this single client is
                // enough to fill the queue.
                queuedClient = TestSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
                const auto address = loopbackAddress(port);
                ::connect(queuedClient.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
                break;
            }
            }

            flow = FakeTCPFlow::make(NE::NWEndpoint(NE::NWHostEndpoint{"127.0.0.1", std::to_string(port)}));
            // The script is played in order and completed before the relay starts, so the request
            // always comes ahead of the end or the error.
            flow->scriptRead(bytesOf(appRequest));
            switch (row.injection) {
            case Injection::none:
                // Other rows without an injection leave the read pending: there the server's
                // behaviour, not the application's end, has to bring the relay to its next step.
                if (row.server == ServerEnd::afterAppFin) {
                    flow->scriptEndOfData();
                }
                break;
            case Injection::flowReadError: flow->scriptReadError(NE::makeFlowError(Code::peerReset)); break;
            case Injection::readAlreadyPending: flow->scriptReadError(NE::makeFlowError(Code::readAlreadyPending)); break;
            case Injection::flowWriteError: flow->scriptWriteFailure(NE::makeFlowError(Code::notConnected)); break;
            }
            startRelay(flow, relaySessionConfig(group));

            if (row.server == ServerEnd::neverAnswers) {
                // The timer must exist before the clock moves; a timer armed after the advance
                // would count from the later time and not fire. 31 seconds just passes the
                // 30-second limit of relaySessionConfig.
                ASSERT_TRUE(clock->waitForPendingTimers(1));
                clock->advance(std::chrono::seconds(31));
            }
            if (row.server == ServerEnd::finFirst && row.injection == Injection::none) {
                // The application reads the server's end, then sends more and ends its side.
                ASSERT_TRUE(TestSupport::eventually([&] { return flow->closedWrite().has_value(); }));
                // The server's end closes only the flow's write side, and without an error; the
                // read side must stay open for the upload that follows.
                EXPECT_FALSE(flow->closedWrite()->error);
                EXPECT_FALSE(flow->closedRead());
                flow->scriptRead(bytesOf(" and more"));
                flow->scriptEndOfData();
            }
            ASSERT_TRUE(TestSupport::eventually([&] { return flow->closedRead() && flow->closedWrite(); }));
            if (server) {
                // The record is published only after the server's behaviour returns, which can be
                // later than the closing of the flow.
                ASSERT_TRUE(TestSupport::eventually([&] { return server->record().has_value(); }));
                const auto record = *server->record();
                // Delivery is checked only where the connection was not reset by the relay, as TCP
                // promises nothing about bytes in flight at a reset. With the server ending first,
                // the expected text is "GET / from the application and more".
                if (row.requestReachesServer && !row.serverSeesReset) {
                    const std::string expected = appRequest + (row.server == ServerEnd::finFirst ? " and more" : "");
                    EXPECT_EQ(record.received.substr(0, expected.size()), expected);
                }
                // A server that resets the connection itself stops reading first and never sets
                // the flag, so it has nothing to compare.
                if (row.server != ServerEnd::resetFirst) {
                    EXPECT_EQ(record.sawReset, row.serverSeesReset);
                }
            }
        }
        // Compares the whole 300 KiB, so a download cut short counts as not having reached the
        // application.
        EXPECT_EQ(textOf(flow->written()) == serverResponse, row.responseReachesApp);
        // Both sides of the flow must be closed with the same result.
        for (const auto& closed : {flow->closedRead(), flow->closedWrite()}) {
            if (row.closeError) {
                ASSERT_TRUE(closed->error);
                EXPECT_EQ(closed->error->domain(), row.closeError->first);
                EXPECT_EQ(closed->error->code(), row.closeError->second);
            } else {
                // The streamed text is evaluated only when the check fails, that is when an error
                // is present, so the dereference is valid.
                EXPECT_FALSE(closed->error) << closed->error->domain() << " " << closed->error->code();
            }
        }
        EXPECT_TRUE(TestSupport::eventually([&] { return relayGone(flow); }));
        // Sockets are closed on the loops' threads, possibly after the last log line, so the count
        // is awaited.
        EXPECT_TRUE(TestSupport::eventually([&] { return openDescriptorCount() == descriptorsBefore; }))
            << openDescriptorCount() << " descriptors, " << descriptorsBefore << " before";
    }
}

// A flow whose writes wait until the test lets them complete.
class HeldWritesFlow : public NE::NEAppProxyTCPFlow, public std::enable_shared_from_this<HeldWritesFlow> {
public:
    explicit HeldWritesFlow(std::uint16_t port) : remote_(NE::NWHostEndpoint{"127.0.0.1", std::to_string(port)}) {}

    void openWithLocalEndpoint(std::optional<NE::NWHostEndpoint>, NE::FlowCompletion completion) override
    {
        if (completion) {
            completion(std::nullopt);
        }
    }
    void closeReadWithError(std::optional<Platform::Error>) override
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // Only a parked read needs completing. It is cleared explicitly because a moved-from
        // handler need not be empty, and a second close must not complete it twice.
        if (pendingRead_) {
            auto read = std::move(pendingRead_);
            pendingRead_ = nullptr;
            // The mutex is held here and the handler may call back into the flow, so it runs on
            // another thread. That thread owns its copy of the handler and does not touch the
            // flow.
            std::thread([read] { read(std::nullopt, NE::makeFlowError(NE::NEAppProxyFlowErrorCode::notConnected)); }).detach();
        }
    }
    void closeWriteWithError(std::optional<Platform::Error>) override {}
    const NE::NEFlowMetaData& metaData() const override { return metaData_; }
    std::optional<std::string> remoteHostname() const override { return std::nullopt; }
    NE::NWEndpoint remoteEndpoint() const override { return remote_; }
    // The application sends nothing and keeps its side open.
    void readDataWithCompletionHandler(ReadCompletion completion) override
    {
        std::lock_guard lock(mutex_);
        // Parks the handler; only closeReadWithError completes it.
        pendingRead_ = std::move(completion);
    }
    void writeData(NE::Data data, NE::FlowCompletion completion) override
    {
        std::lock_guard lock(mutex_);
        // Only the size is kept. The write stays unacknowledged until releaseWrites(), which is
        // how the test plays a slow application.
        held_ += data.size();
        heldCompletions_.push_back(std::move(completion));
    }

    std::size_t heldBytes() const
    {
        std::lock_guard lock(mutex_);
        return held_;
    }
    // Completes every held write; the bytes count as delivered.
    void releaseWrites()
    {
        std::deque<NE::FlowCompletion> completions;
        {
            std::lock_guard lock(mutex_);
            // The completions are taken out under the lock but called after it is released: a
            // completion can lead straight to another writeData, which locks the same mutex.
            // Writes made that way wait for the next release.
            completions.swap(heldCompletions_);
            delivered_ += held_;
            held_ = 0;
        }
        for (auto& completion : completions) {
            completion(std::nullopt);
        }
    }
    std::size_t delivered() const
    {
        std::lock_guard lock(mutex_);
        return delivered_;
    }

private:
    NE::NWEndpoint remote_;
    NE::NEFlowMetaData metaData_;
    mutable std::mutex mutex_;
    ReadCompletion pendingRead_;
    bool closed_ = false;
    std::size_t held_ = 0;
    std::size_t delivered_ = 0;
    std::deque<NE::FlowCompletion> heldCompletions_;
};

// A flow that hands its application's connection over, as the flow source does for a taken flow
// the relay splices.
class HandedConnectionFlow : public NE::NEAppProxyTCPFlow {
public:
    // Takes ownership of the descriptor: it is either handed out once or closed by the destructor.
    HandedConnectionFlow(std::uint16_t port, int connection)
        : remote_(NE::NWHostEndpoint{"127.0.0.1", std::to_string(port)}), connection_(connection)
    {
    }
    ~HandedConnectionFlow() override
    {
        // Exchanging with -1 leaves exactly one owner, so a descriptor already handed over is not
        // closed a second time here.
        if (const int left = connection_.exchange(-1); left >= 0) {
            ::close(left);
        }
    }
    HandedConnectionFlow(const HandedConnectionFlow&) = delete;
    HandedConnectionFlow& operator=(const HandedConnectionFlow&) = delete;

    void openWithLocalEndpoint(std::optional<NE::NWHostEndpoint>, NE::FlowCompletion completion) override
    {
        if (completion) {
            completion(std::nullopt);
        }
    }
    // Closing either side marks the whole flow as closed.
    void closeReadWithError(std::optional<Platform::Error>) override { closed_ = true; }
    void closeWriteWithError(std::optional<Platform::Error>) override { closed_ = true; }
    const NE::NEFlowMetaData& metaData() const override { return metaData_; }
    std::optional<std::string> remoteHostname() const override { return std::nullopt; }
    NE::NWEndpoint remoteEndpoint() const override { return remote_; }
    // Nothing goes through the flow once its connection is handed over.
    void readDataWithCompletionHandler(ReadCompletion) override {}
    void writeData(NE::Data, NE::FlowCompletion) override {}
    // Hands the descriptor and the duty to close it to the caller, inside this call. A second
    // request gets -1.
    void takeApplicationSocket(SocketCompletion completion) override { completion(connection_.exchange(-1)); }

    bool closed() const { return closed_; }

private:
    NE::NWEndpoint remote_;
    NE::NEFlowMetaData metaData_;
    std::atomic<int> connection_;
    std::atomic<bool> closed_{false};
};

// Counts the processor time of all threads in the process, so a spinning loop shows although the
// test's thread sleeps. Seconds and nanoseconds are joined: 2 s and 500000000 ns give 2.5.
double processCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST_F(TCPRelayTest, ASplicedExchangeThatFallsQuietLeavesNoLoopSpinning)
{
    constexpr std::size_t messageSize = 32;
    // Echoes whatever arrives until the connection ends or a send fails, so each answer equals its
    // request.
    LoopbackTcpServer server([](TestSocket& connection, PeerRecord&) {
        char buffer[4096];
        while (true) {
            const auto got = ::recv(connection.fd(), buffer, sizeof buffer, 0);
            if (got <= 0 || !sendAll(connection.fd(), std::string(buffer, static_cast<std::size_t>(got)))) {
                return;
            }
        }
    });
    TestSocket listener = loopbackSocket(SOCK_STREAM);
    TestSocket application(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto address = loopbackAddress(localPort(listener.fd()));
    // Connecting before accepting works on one thread because the kernel completes the handshake
    // from the listener's queue.
    ASSERT_EQ(::connect(application.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Sends the small requests at once instead of letting the kernel hold them back to merge them.
    const int one = 1;
    ::setsockopt(application.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int accepted = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    // The accepted end plays the application's intercepted connection and belongs to the flow from
    // here on, while the test talks through the other end.
    auto flow = std::make_shared<HandedConnectionFlow>(server.port(), accepted);
    auto session = std::make_shared<TransparentProxy::ProxySession>(flow, relaySessionConfig(group, false), 7,
                                                                    std::make_shared<TransparentProxy::SocketRelayStarter>());
    session->start();
    // Drops the test's reference, so nothing here keeps the session alive past the end of its
    // relay.
    session.reset();

    // Request and answer in turn: what makes a loop poll before it blocks.
    const auto exchange = [&](int round) {
        // The letter changes every round, running from 'a' to 'z' and starting again at round 26,
        // so an answer left over from the round before is noticed.
        const std::string request(messageSize, static_cast<char>('a' + round % 26));
        if (!sendAll(application.fd(), request)) {
            return false;
        }
        std::string answer;
        char buffer[messageSize];
        while (answer.size() < messageSize) {
            // Asks only for the bytes still missing, so a split answer is collected and never
            // grows past 32 bytes.
            const auto got = ::recv(application.fd(), buffer, messageSize - answer.size(), 0);
            if (got <= 0) {
                return false;
            }
            answer.append(buffer, static_cast<std::size_t>(got));
        }
        return answer == request;
    };
    for (int round = 0; round < 2000; ++round) {
        ASSERT_TRUE(exchange(round)) << "round " << round;
    }

    // A quiet second: every loop blocks again, whatever window the exchanges left it.
    const double cpuBefore = processCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    // Sleeps in real time, since the manual clock does not move by itself and the processor time
    // is measured against the wall.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double idleCpu = processCpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    // One loop that kept polling would use about one CPU-second per second, four times the limit,
    // while the margin leaves room for ordinary background work.
    EXPECT_LT(idleCpu, wall / 4) << idleCpu << " CPU-seconds in " << wall << " s of quiet";

    // The quiet relay still carries the next exchange, and ends when the application does.
    EXPECT_TRUE(exchange(0));
    // Closing the application's socket is what ends the relay; the flow's own read and write take
    // no part in it.
    application.reset();
    EXPECT_TRUE(TestSupport::eventually([&] { return flow->closed(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(TestSupport::eventually([&] { return log.proxy().has(OVLog::LogFlag::debug, "(7) TCPChannelWriter deinit"); },
                                        std::chrono::seconds(10)));
}

TEST_F(TCPRelayTest, DownloadPausesWhileTheFlowHoldsMoreThanTheHighWaterMark)
{
    constexpr std::size_t highWaterMark = 256 * 1024;
    // Far more than the mark and ordinary loopback socket buffers together, so the sender blocks
    // while the relay is paused.
    constexpr std::size_t total = 8 * 1024 * 1024;
    // Declared before the server, whose destructor joins the thread that writes it.
    std::atomic<bool> sentAll{false};
    LoopbackTcpServer server([&](TestSocket& connection, PeerRecord&) {
        sentAll = sendAll(connection.fd(), std::string(total, 'd'));
    });
    auto flow = std::make_shared<HeldWritesFlow>(server.port());
    auto config = relaySessionConfig(group);
    config.socketPolicy.downloadHighWaterMark = highWaterMark;
    auto session = std::make_shared<TransparentProxy::ProxySession>(flow, config, 5, std::make_shared<TransparentProxy::SocketRelayStarter>());
    session->start();
    session.reset();

    // The relay reads up to the mark (plus the one read that crossed it) and stops there.
    ASSERT_TRUE(TestSupport::eventually([&] { return flow->heldBytes() >= highWaterMark; }));
    // Gives a relay that ignored the mark time to read on, which the next check would then see.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Allows one read of up to 64 KiB beyond the mark: 262144 + 65536 = 327680 bytes.
    EXPECT_LE(flow->heldBytes(), highWaterMark + 64 * 1024);
    // The pause has to reach the server: with its send still blocked, the unread data waits in the
    // sockets and not in the relay.
    EXPECT_FALSE(sentAll.load());

    // Acknowledged writes resume the reads until everything arrived.
    ASSERT_TRUE(TestSupport::eventually(
        [&] {
            // Each poll acknowledges what is held at that moment. With at most 320 KiB held at a
            // time, 8 MiB takes at least 26 rounds, so reading has to resume again and again.
            flow->releaseWrites();
            return flow->delivered() == total;
        },
        std::chrono::seconds(10)));
    EXPECT_TRUE(TestSupport::eventually([&] { return sentAll.load(); }));
    // This flow never ends its read by itself. Closing it completes the parked read with an error,
    // which lets the relay finish.
    flow->closeReadWithError(std::nullopt);
    EXPECT_TRUE(TestSupport::eventually([&] { return log.proxy().has(OVLog::LogFlag::debug, "(5) TCPChannelWriter deinit"); }));
}

TEST_F(TCPRelayTest, ADnsFlowReadsItsQueryFirstAndBindsAsTheInterceptorAsks)
{
    const struct {
        const char* name;
        // The configuration does not ask for binding, so the interceptor's answer alone decides
        // whether the socket gets the bind address.
        bool bypass;
        std::string bindText;
    } cases[] = {
        {"bypassed query", true, "127.0.0.1"},
        {"other query", false, ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Atomic because the interceptor may run on a loop's thread. It lives for one row, so the
        // wait for the relay's end at the bottom also protects this reference.
        std::atomic<int> asked{0};
        auto flow = FakeTCPFlow::make(NE::NWEndpoint(NE::NWHostEndpoint{"127.0.0.1", "53"}));
        auto config = relaySessionConfig(group, false);
        config.outboundDataInterceptor = [&, bypass = row.bypass](const NE::Data& data, const NE::NWHostEndpoint& destination) {
            EXPECT_EQ(textOf(data), "query");
            EXPECT_EQ(destination.port, "53");
            ++asked;
            // The endpoint returned differs from the flow's destination; the log line below still
            // expects the flow's own.
            return std::optional<TransparentProxy::OutboundInterceptorResult>(
                TransparentProxy::OutboundInterceptorResult{NE::NWHostEndpoint{"192.0.2.1", "53"}, bypass});
        };
        flow->scriptRead(bytesOf("query"));
        startRelay(flow, config);

        // Whatever the local resolver does with the query, the socket was made after it.
        const std::string line = "id: " + std::to_string(flow->hash()) + " New TCP socket - endpoint: 127.0.0.1:53 with bindIp: " + row.bindText;
        ASSERT_TRUE(TestSupport::eventually([&] { return log.proxy().has(OVLog::LogFlag::debug, line); }));
        // By the time the socket is logged, the query has been read and offered exactly once.
        EXPECT_EQ(asked.load(), 1);
        // The application's end is held back until the socket has been checked, then lets the
        // relay finish.
        flow->scriptEndOfData();
        ASSERT_TRUE(TestSupport::eventually([&] { return flow->closedRead() && flow->closedWrite(); }));
        EXPECT_TRUE(TestSupport::eventually([&] { return relayGone(flow); }));
    }
}

// Names and service texts are not resolved: the flow is closed with 61, the code of a refused
// connect, and the relay still has to tear itself down.
TEST_F(TCPRelayTest, AFlowWithoutAHostEndpointOrNumericDestinationIsRefused)
{
    const struct {
        const char* name;
        NE::NWEndpoint endpoint;
    } cases[] = {
        {"opaque endpoint", NE::NWEndpoint(NE::NWOpaqueEndpoint{"service"})},
        {"host name", NE::NWEndpoint(NE::NWHostEndpoint{"example.invalid", "443"})},
        {"port text", NE::NWEndpoint(NE::NWHostEndpoint{"127.0.0.1", "https"})},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto flow = FakeTCPFlow::make(row.endpoint);
        startRelay(flow, relaySessionConfig(group));
        ASSERT_TRUE(TestSupport::eventually([&] { return flow->closedRead() && flow->closedWrite(); }));
        EXPECT_EQ(flow->closedWrite()->error->code(), 61);
        EXPECT_TRUE(TestSupport::eventually([&] { return relayGone(flow); }));
    }
}

// The configured bind address is IPv4 and cannot serve an IPv6 destination. The flow must then
// fail, because connecting without the binding would bypass what the configuration demands.
TEST_F(TCPRelayTest, ABoundIPv6FlowWithoutAnInterfaceAddressIsRefusedNotSentUnbound)
{
    auto flow = FakeTCPFlow::make(NE::NWEndpoint(NE::NWHostEndpoint{"::1", "9"}));
    startRelay(flow, relaySessionConfig(group));
    ASSERT_TRUE(TestSupport::eventually([&] { return flow->closedRead() && flow->closedWrite(); }));
    EXPECT_EQ(flow->closedWrite()->error->code(), 61);
    // Taken once without waiting, so the relay has to log the reason before it closes the flow.
    const auto lines = log.proxy().lines();
    // Searches for a part of the message, unlike has(), which needs the whole line.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& line) {
        return line.flag == OVLog::LogFlag::error && line.message.find("no address of the interface for [::1]:9") != std::string::npos;
    }));
}

TEST_F(TCPRelayTest, AThousandFlowsLeaveNoDescriptorBehind)
{
    // Counted before the listener opens, which is why the listener is closed again before the
    // final comparison.
    const std::size_t before = openDescriptorCount();
    // The backlog has room for all 1000 connections even if the acceptor falls behind.
    TestSocket listener = loopbackSocket(SOCK_STREAM, 1024);
    const auto port = localPort(listener.fd());
    std::atomic<bool> stop{false};
    std::thread acceptor([&] {
        std::vector<TestSocket> connections;
        while (!stop) {
            TestSocket connection(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
            if (connection.fd() < 0) {
                // Accept fails once the listener is shut down, and the thread ends here.
                break;
            }
            // Every connection is answered and ended by the server.
            sendAll(connection.fd(), "bye");
            connection.reset();
        }
    });
    std::vector<std::shared_ptr<FakeTCPFlow>> flows;
    for (int index = 0; index < 1000; ++index) {
        auto flow = FakeTCPFlow::make(NE::NWEndpoint(NE::NWHostEndpoint{"127.0.0.1", std::to_string(port)}));
        // The application sends only its end. Unread bytes at the server would make its close a
        // reset, and the checks below expect an orderly one.
        flow->scriptEndOfData();
        // Even indexes bind their socket and odd ones do not, so 500 flows take each path.
        // startRelay waits only for the flow to open, so many relays can run at once.
        startRelay(flow, relaySessionConfig(group, index % 2 == 0));
        // The flows stay referenced until the end of the test, so the descriptors have to be
        // released by the relays and not by the flows' destruction.
        flows.push_back(flow);
    }
    for (const auto& flow : flows) {
        ASSERT_TRUE(TestSupport::eventually([&] { return flow->closedRead() && flow->closedWrite(); }, std::chrono::seconds(20)));
        EXPECT_EQ(textOf(flow->written()), "bye");
        EXPECT_FALSE(flow->closedWrite()->error);
    }
    // The flag alone cannot wake a thread blocked in accept; the shutdown after it does, and the
    // join may follow only then.
    stop = true;
    ::shutdown(listener.fd(), SHUT_RDWR);
    acceptor.join();
    listener.reset();
    // Awaited, because the loops may still be closing sockets after the last flow has been closed.
    EXPECT_TRUE(TestSupport::eventually([&] { return openDescriptorCount() == before; }))
        << openDescriptorCount() << " descriptors, " << before << " before";
}

} // namespace
