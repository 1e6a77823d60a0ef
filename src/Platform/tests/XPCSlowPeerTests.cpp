// A peer that stops reading (stopped, hung, or one that only writes) holds up nothing but its own
// connection: sends on either side return at once, other connections are served, and the peer is
// cut off once it has left frames unread past the limit or the byte cap.

#include "Platform/XPC/Connection.hpp"
#include "Platform/XPC/Listener.hpp"
#include "Platform/XPC/Wire.hpp"
#include "tests/support/SlowXPCPeer.hpp"
#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace xpc_slow_peer_tests {

using namespace Platform::XPC;
using namespace std::chrono_literals;
using TestSupport::eventually;

namespace {

// A bare listening socket at a service's path, for services the tests play by hand; -1 on failure.
// The backlog is wide: a client cut off reconnects on its next send, and those connections wait
// there unaccepted.
int listenAt(const std::filesystem::path& path, int backlog = SOMAXCONN)
{
    std::filesystem::create_directories(path.parent_path());
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (server < 0 || ::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(server, backlog) != 0) {
        if (server >= 0) {
            ::close(server);
        }
        return -1;
    }
    return server;
}

std::string frameOf(const Wire::Envelope& envelope)
{
    const std::string body = Wire::encode(envelope);
    const auto header = Wire::frameHeader(body.size());
    return std::string(reinterpret_cast<const char*>(header.data()), header.size()) + body;
}

// A socket that is connected and then never read.
int connectRaw(const std::filesystem::path& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    return fd;
}

class XPCSlowPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        interface = std::make_shared<ExportedInterface>();
        interface->onCall("echo", [](const Request& request, Reply reply) { reply.send(request.arguments); });
        ListenerOptions options;
        options.connectionOptions.sendStallLimit = 300ms;
        listener = Listener::forService(serviceName, options);
        listener->setDelegate([this](const std::shared_ptr<Connection>& connection) {
            connection->setExportedInterface(interface);
            connection->setRefusalHandler([this](const Failure& failure) {
                std::lock_guard lock(mutex);
                refusals.push_back(failure.message);
            });
            connection->setInvalidationHandler([this] { ++serverInvalidations; });
            std::lock_guard lock(mutex);
            accepted.push_back(connection);
            return true;
        });
        listener->resume();
    }

    void TearDown() override
    {
        listener->invalidate();
        std::vector<std::shared_ptr<Connection>> serving;
        {
            std::lock_guard lock(mutex);
            serving = accepted;
        }
        for (auto& connection : serving) {
            connection->invalidate();
            connection->queue().sync([] {});
        }
    }

    bool refusedFor(const std::string& words)
    {
        std::lock_guard lock(mutex);
        for (const auto& message : refusals) {
            if (message.find(words) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    TestSupport::TempRoot root;
    const std::string serviceName = "com.orvanta.test.slowpeer";
    std::shared_ptr<ExportedInterface> interface;
    std::shared_ptr<Listener> listener;
    std::mutex mutex;
    std::vector<std::shared_ptr<Connection>> accepted;
    std::vector<std::string> refusals;
    std::atomic<int> serverInvalidations{0};
};

} // namespace

TEST_F(XPCSlowPeerTest, AClientThatCallsButNeverReadsIsCutOffAndOthersAreServed)
{
    // Calls whose replies fill the socket many times over; the client never reads one.
    const int raw = connectRaw(Listener::socketPath(serviceName));
    ASSERT_GE(raw, 0);
    ASSERT_EQ(::fcntl(raw, F_SETFL, O_NONBLOCK), 0);
    const std::string bulk(32 * 1024, 'x');
    std::string calls;
    for (std::uint64_t id = 1; id <= 64; ++id) {
        Wire::Envelope call;
        call.kind = Wire::Kind::call;
        call.id = id;
        call.method = "echo";
        call.body = Payload{{"bulk", bulk}};
        calls += frameOf(call);
    }
    std::size_t written = 0;
    // MSG_NOSIGNAL alone is not enough under ThreadSanitizer, whose send interceptor writes
    // without it: the write after the cut-off must not end the test with SIGPIPE.
    const auto previousPipe = std::signal(SIGPIPE, SIG_IGN);
    struct RestorePipe {
        decltype(previousPipe) handler;
        ~RestorePipe() { std::signal(SIGPIPE, handler); }
    } restorePipe{previousPipe};
    ASSERT_TRUE(eventually(
        [&] {
            // Once cut off, the socket refuses more: that ends the writing too.
            const ssize_t n = ::send(raw, calls.data() + written, calls.size() - written, MSG_NOSIGNAL);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            }
            return written == calls.size() || serverInvalidations > 0 || (n < 0 && errno != EAGAIN);
        },
        10s));

    // The service's side of it ends with a reason; another client is answered meanwhile.
    auto other = Connection::toService(serviceName);
    other->resume();
    const auto echoed = other->callAndWait("echo", Payload{{"n", 1}}, CallOptions{{}, 5s});
    EXPECT_TRUE(echoed.ok()) << (echoed.ok() ? "" : echoed.failure().message);
    EXPECT_TRUE(eventually([&] { return serverInvalidations > 0; }, 10s));
    EXPECT_TRUE(refusedFor("read nothing"));
    other->invalidate();
    ::close(raw);
}

TEST_F(XPCSlowPeerTest, SendsToAServiceThatNeverReadsReturnAtOnceAndTheConnectionEnds)
{
    // A "service" that accepts and then reads nothing.
    const std::string quiet = "com.orvanta.test.quiet";
    const auto path = Listener::socketPath(quiet);
    const int server = listenAt(path);
    ASSERT_GE(server, 0) << std::strerror(errno);

    struct Row {
        const char* name;
        std::chrono::milliseconds stall;
        std::size_t cap;
        const char* reason;
    };
    const Row rows[] = {
        {"stalled past the limit", 300ms, 64 * 1024 * 1024, "read nothing"},
        {"over the byte cap", 60s, 1024 * 1024, "bytes unread"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ConnectionOptions options;
        options.sendStallLimit = row.stall;
        options.maxQueuedBytes = row.cap;
        auto client = Connection::toService(quiet, options);
        std::mutex seen;
        std::vector<std::string> reasons;
        std::atomic<bool> interrupted{false};
        client->setRefusalHandler([&](const Failure& failure) {
            std::lock_guard lock(seen);
            reasons.push_back(failure.message);
        });
        client->setInterruptionHandler([&] { interrupted = true; });
        client->resume();
        const int accepted = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(accepted, 0);

        // 4 MiB of messages: far more than the socket holds. Every send returns without waiting.
        auto sending = std::async(std::launch::async, [&] {
            const std::string bulk(64 * 1024, 'y');
            for (int i = 0; i < 64; ++i) {
                client->send("note", Payload{{"bulk", bulk}});
            }
        });
        EXPECT_EQ(sending.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(eventually([&] { return interrupted.load(); }, 10s));
        {
            std::lock_guard lock(seen);
            ASSERT_FALSE(reasons.empty());
            EXPECT_NE(reasons.front().find(row.reason), std::string::npos) << reasons.front();
        }
        client->invalidate();
        client->queue().sync([] {});
        ::close(accepted);
    }
    ::close(server);
}

TEST_F(XPCSlowPeerTest, AServiceThatNeverAcceptsFailsACallWithinTheStallLimit)
{
    // Its backlog filled by connections it never accepts: a blocking connect would wait for ever.
    const std::string stuck = "com.orvanta.test.neveraccepts";
    const auto path = Listener::socketPath(stuck);
    const int server = listenAt(path, 0);
    ASSERT_GE(server, 0) << std::strerror(errno);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    std::vector<int> waiting;
    for (int i = 0; i < 16; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        waiting.push_back(fd);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
            break;
        }
    }

    ConnectionOptions options;
    options.sendStallLimit = 300ms;
    auto client = Connection::toService(stuck, options);
    client->resume();
    auto answered = std::async(std::launch::async, [&] {
        CallOptions call;
        call.timeout = 60s;
        return client->callAndWait("echo", 1, call);
    });
    const bool ended = answered.wait_for(20s) == std::future_status::ready;
    const auto closeAll = [&] {
        for (const int fd : waiting) {
            ::close(fd);
        }
        ::close(server);
    };
    if (!ended) {
        closeAll(); // frees a connect that still waits, so the test can end
    }
    ASSERT_TRUE(ended) << "the call waited on the connect";
    // As a service nobody can reach.
    EXPECT_FALSE(answered.get().ok());
    client->invalidate();
    client->queue().sync([] {});
    closeAll();
}

TEST_F(XPCSlowPeerTest, AClientThatFloodsCallsIsReadOnlyAsFastAsItsCallsAreAnswered)
{
    std::mutex holding;
    std::vector<Reply> held;
    interface->onCall("hold", [&](const Request&, Reply reply) {
        std::lock_guard lock(holding);
        held.push_back(std::move(reply));
    });
    const auto heldNow = [&] {
        std::lock_guard lock(holding);
        return held.size();
    };
    // A client that sends many calls at once and reads nothing.
    const int raw = connectRaw(Listener::socketPath(serviceName));
    ASSERT_GE(raw, 0);
    constexpr std::size_t calls = 500;
    std::string frames;
    for (std::uint64_t id = 1; id <= calls; ++id) {
        Wire::Envelope call;
        call.kind = Wire::Kind::call;
        call.id = id;
        call.method = "hold";
        frames += frameOf(call);
    }
    ASSERT_EQ(::send(raw, frames.data(), frames.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frames.size()));

    // The service takes only as many as it serves at once; the rest wait in the socket.
    const std::size_t bound = ConnectionOptions{}.maxCallsInFlight;
    ASSERT_TRUE(eventually([&] { return heldNow() == bound; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(heldNow(), bound);
    // Another client is answered meanwhile.
    auto other = Connection::toService(serviceName);
    other->resume();
    EXPECT_TRUE(other->callAndWait("echo", 1, CallOptions{{}, 5s}).ok());

    // Answered calls make room for the next ones, and so on to the last.
    std::size_t answered = 0;
    ASSERT_TRUE(eventually(
        [&] {
            std::vector<Reply> batch;
            {
                std::lock_guard lock(holding);
                batch.swap(held);
            }
            for (auto& reply : batch) {
                reply.send(nullptr);
            }
            answered += batch.size();
            return answered == calls;
        },
        10s));
    other->invalidate();
    ::close(raw);
    for (auto& connection : accepted) {
        connection->invalidate();
        connection->queue().sync([] {});
    }
    std::lock_guard lock(holding);
    held.clear();
}

TEST_F(XPCSlowPeerTest, ACallWaitingBehindWhatASteadyPeerHasYetToReadIsNotTimedOut)
{
    // A service that reads 32 KiB a second and answers every call at once.
    const std::string steady = "com.orvanta.test.steady";
    const auto path = Listener::socketPath(steady);
    const int server = listenAt(path);
    ASSERT_GE(server, 0) << std::strerror(errno);
    auto client = Connection::toService(steady);
    client->resume();
    const int accepted = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    TestSupport::SlowXPCPeer peer(accepted, 32 * 1024);

    // 96 KiB of calls at once: the last wait three seconds to be read, each has a second once read
    // (a third of that wait, and room for a loaded machine's answer).
    constexpr int calls = 48;
    const std::string bulk(2 * 1024, 'z');
    std::atomic<int> ok{0};
    std::atomic<int> failed{0};
    for (int i = 0; i < calls; ++i) {
        client->call("note", Payload{{"bulk", bulk}, {"n", i}},
                     [&](Outcome outcome) { ++(outcome.ok() ? ok : failed); }, CallOptions{{}, 1s});
    }
    ASSERT_TRUE(eventually([&] { return ok + failed == calls; }, 20s));
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(peer.heard("note"), calls);
    client->invalidate();
    client->queue().sync([] {});
    ::close(server);
}

} // namespace xpc_slow_peer_tests
