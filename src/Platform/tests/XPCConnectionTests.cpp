/*
 * Runs a listener and its clients in one process, over Unix sockets below a temporary root, and
 * checks how calls, replies and connections end in good and bad cases. The fixture gives each
 * connection it accepts the same exported interface. Tests add handlers to that interface and then
 * call through a Connection, or write frames by hand. Handlers and completions run on other
 * threads, so results come back through promises, atomics and locked lists. A connection sends its
 * calls only once it is resumed, and it must be invalidated and its queue drained before the
 * objects its handlers refer to go away.
 */
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/FileSystem/FileSystemLayout.hpp"
#include "Platform/XPC/Connection.hpp"
#include "Platform/XPC/Listener.hpp"
#include "Platform/XPC/Wire.hpp"
#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace xpc_connection_tests {

using namespace Platform::XPC;
using TestSupport::eventually;

namespace {

// A service in a fresh OV_ROOT whose accepted connections all serve `interface`.
class XPCServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        interface = std::make_shared<ExportedInterface>();
        interface->onCall("echo", [](const Request& request, Reply reply) { reply.send(request.arguments); });
        // The listener is only resumed at the end of SetUp, so the first connection already finds
        // the delegate and the echo method. Methods that a test adds later still take effect,
        // because the accepted connections share this one interface object.
        listener = Listener::forService(serviceName);
        listener->setDelegate([this](const std::shared_ptr<Connection>& connection) {
            connection->setExportedInterface(interface);
            connection->setRefusalHandler([this](const Failure& failure) {
                std::lock_guard lock(mutex);
                refusals.push_back(failure);
            });
            connection->setInvalidationHandler([this] { ++serverInvalidations; });
            std::lock_guard lock(mutex);
            // Checked under the same lock that TearDown takes to copy the list. A connection is
            // therefore either in that copy or refused here, and none can slip past the clean-up.
            if (closing) {
                return false;
            }
            accepted.push_back(connection);
            return true;
        });
        listener->resume();
    }

    // The service's handlers point into the fixture: every one of them must have run before
    // the fixture goes.
    void TearDown() override
    {
        // The connections are copied so that the lock is free while the queues are drained. The
        // refusal handler takes the same lock, and waiting for it with the lock held would never
        // end.
        std::vector<std::shared_ptr<Connection>> serving;
        {
            std::lock_guard lock(mutex);
            closing = true;
            serving = accepted;
        }
        listener->invalidate();
        for (auto& connection : serving) {
            connection->invalidate();
            // The empty block returns after the work queued before it, so handlers already under
            // way have finished with the fixture.
            connection->queue().sync([] {});
        }
        for (auto& connection : clients) {
            connection->invalidate();
            connection->queue().sync([] {});
        }
    }

    // Remembers the connection for TearDown and leaves it suspended, so a test can set handlers or
    // queue calls before it resumes it.
    std::shared_ptr<Connection> client(ConnectionOptions options = {})
    {
        auto connection = Connection::toService(serviceName, std::move(options));
        clients.push_back(connection);
        return connection;
    }

    std::vector<Failure> refusalsSoFar()
    {
        std::lock_guard lock(mutex);
        return refusals;
    }

    // Connections are numbered in the order they were accepted. The result is null while fewer
    // than that have arrived.
    std::shared_ptr<Connection> acceptedConnection(std::size_t index)
    {
        std::lock_guard lock(mutex);
        return index < accepted.size() ? accepted[index] : nullptr;
    }

    // Built before SetUp runs and declared before the other members, so the socket's folder is
    // there first and goes last.
    TestSupport::TempRoot root;
    const std::string serviceName = "com.orvanta.test.service";
    std::shared_ptr<ExportedInterface> interface;
    std::shared_ptr<Listener> listener;
    std::vector<std::shared_ptr<Connection>> clients;
    std::mutex mutex;
    std::vector<std::shared_ptr<Connection>> accepted;
    std::vector<Failure> refusals;
    bool closing = false;
    std::atomic<int> serverInvalidations{0};
};

// A raw client that speaks frames by hand.
class RawClient {
public:
    explicit RawClient(const std::filesystem::path& path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts out zeroed and one byte less than its size is copied, so the path
        // keeps its closing zero.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~RawClient() { ::close(fd_); }

    bool connected() const { return connected_; }
    // ASSERT leaves only this method, not the test that called it. The failure is still recorded.
    void writeBytes(const std::string& bytes) { ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    void writeFrame(const std::string& body)
    {
        const auto header = Wire::frameHeader(body.size());
        writeBytes(std::string(reinterpret_cast<const char*>(header.data()), header.size()) + body);
    }
    // The next frame; none at the end of the stream.
    std::optional<std::string> readFrame()
    {
        // One read may bring part of a frame or several frames, so the reader is asked first and
        // the socket is read only when no complete frame is buffered. End of stream and a read
        // error both give an empty result.
        for (;;) {
            if (auto frame = reader_.next()) {
                return frame;
            }
            char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, sizeof(buffer));
            if (n <= 0) {
                return std::nullopt;
            }
            reader_.append(std::string_view(buffer, static_cast<std::size_t>(n)));
        }
    }
    // Closes the sending direction only. The service sees the end of the stream, while its replies
    // can still be read.
    void closeWrite() { ::shutdown(fd_, SHUT_WR); }

private:
    int fd_ = -1;
    bool connected_ = false;
    Wire::FrameReader reader_{defaultMaxFrameSize};
};

// A frame that is missing or doesn't decode is recorded as a failure and replaced by an empty
// envelope, so the caller's checks can go on without an exception.
Wire::Envelope decodedEnvelope(const std::optional<std::string>& frame)
{
    EXPECT_TRUE(frame.has_value());
    auto decoded = Wire::decode(frame.value_or(""));
    EXPECT_TRUE(std::holds_alternative<Wire::Envelope>(decoded));
    return std::holds_alternative<Wire::Envelope>(decoded) ? std::get<Wire::Envelope>(decoded) : Wire::Envelope{};
}

} // namespace

TEST_F(XPCServiceTest, CallsComeBackAndEachSideKnowsTheOtherFromTheSocket)
{
    EXPECT_EQ(Listener::socketPath(serviceName), Platform::FileSystemLayout::runtimeDirectory() / serviceName);
    EXPECT_EQ(Listener::socketPath(serviceName).string().rfind(root.path().string(), 0), 0u);

    std::optional<PeerIdentity> seenByService;
    interface->onCall("whoami", [&](const Request& request, Reply reply) {
        seenByService = request.peer;
        reply.send({{"pid", 1}});
    });
    auto connection = client();
    connection->resume();

    // Umlauts, shell characters, a negative number and a boolean all have to survive the way there
    // and back unchanged.
    const Payload arguments = {{"paths", {"/a b", "/ü;rm -rf"}}, {"n", -3}, {"ok", true}};
    const Outcome echoed = connection->callAndWait("echo", arguments);
    ASSERT_TRUE(echoed.ok()) << echoed.failure().message;
    EXPECT_EQ(echoed.value(), arguments);

    // A pid claimed in a message is only data; the identity comes from the socket.
    ASSERT_TRUE(connection->callAndWait("whoami", {{"pid", 1}}).ok());
    ASSERT_TRUE(seenByService.has_value());
    // Client and service live in this one process, so the peer seen by the service must match what
    // the process says about itself. The start time is part of it because a pid can be given to
    // another process later.
    const PeerIdentity self = PeerIdentity::current();
    EXPECT_EQ(seenByService->pid(), ::getpid());
    EXPECT_EQ(seenByService->uid(), ::geteuid());
    EXPECT_EQ(seenByService->startTime(), self.startTime());
    EXPECT_EQ(seenByService->executablePath(), self.executablePath());
    EXPECT_TRUE(seenByService->isAlive());
    EXPECT_EQ(PeerIdentity::pidFromAuditToken(seenByService->auditToken()), ::getpid());

    ASSERT_TRUE(connection->peerIdentity().has_value());
    EXPECT_EQ(connection->peerIdentity()->pid(), ::getpid());
}

TEST_F(XPCServiceTest, EveryCallEndsOnceWhateverItsHandlerDoes)
{
    // Starts as true, so a false at the end proves that the handler ran and that both later
    // attempts, the second send and the failure, were turned down.
    std::atomic<bool> secondSendAccepted{true};
    interface->onCall("twice", [&](const Request&, Reply reply) {
        reply.send("first");
        secondSendAccepted = reply.send("second") || reply.fail(Failure{"d", 1, "late"});
    });
    interface->onCall("refuses", [](const Request&, Reply) -> void { throw PayloadError("\"paths\" must be a list"); });
    interface->onCall("breaks", [](const Request&, Reply) -> void { throw std::runtime_error("boom"); });
    // The handler returns and its Reply is destroyed unused. That ends the call with noReply, so
    // the caller isn't left waiting.
    interface->onCall("drops", [](const Request&, Reply) {});
    interface->onCall("fails", [](const Request&, Reply reply) {
        reply.fail(Failure{"Orvanta.QuarantineServiceError", 5, ""});
    });
    auto connection = client();
    connection->resume();

    struct Case {
        const char* method;
        std::optional<Failure> failure;
    };
    // A PayloadError becomes badPayload and other exceptions become handlerFailed, both with the
    // quoted method name in front of the text. A failure that the handler sends itself arrives
    // unchanged, down to its empty message.
    const std::vector<Case> cases = {
        {"twice", std::nullopt},
        {"refuses", Failure::of(ErrorCode::badPayload, "\"refuses\": \"paths\" must be a list")},
        {"breaks", Failure::of(ErrorCode::handlerFailed, "\"breaks\": boom")},
        {"drops", Failure::of(ErrorCode::noReply, "the receiver dropped the call without replying")},
        {"missing", Failure::of(ErrorCode::unknownMethod, "no method \"missing\"")},
        {"fails", Failure{"Orvanta.QuarantineServiceError", 5, ""}},
    };
    for (const auto& c : cases) {
        const Outcome outcome = connection->callAndWait(c.method, nullptr);
        if (c.failure) {
            ASSERT_FALSE(outcome.ok()) << c.method;
            EXPECT_EQ(outcome.failure(), *c.failure) << c.method;
        } else {
            ASSERT_TRUE(outcome.ok()) << c.method;
            EXPECT_EQ(outcome.value(), "first");
        }
    }
    EXPECT_FALSE(secondSendAccepted.load());
    // None of it harmed the connection.
    EXPECT_EQ(connection->callAndWait("echo", 42).value(), 42);
    EXPECT_TRUE(connection->isValid());
    EXPECT_EQ(serverInvalidations.load(), 0);
}

TEST_F(XPCServiceTest, BadFramesAreRefusedAndTheConnectionGoesOn)
{
    RawClient raw(Listener::socketPath(serviceName));
    ASSERT_TRUE(raw.connected());
    // This text has no id that could be answered, so it is only reported to the refusal handler.
    // The first frame that comes back therefore belongs to call 9.
    raw.writeFrame("\x01not json at all");
    // Valid JSON with an id but without arguments: here the caller can be told, and gets
    // badPayload.
    raw.writeFrame(R"({"kind":"call","id":9,"method":"echo"})");
    raw.writeFrame(R"({"kind":"call","id":10,"method":"echo","arguments":"still here"})");

    const auto refused = decodedEnvelope(raw.readFrame());
    EXPECT_EQ(refused.id, 9u);
    ASSERT_TRUE(refused.error.has_value());
    EXPECT_TRUE(refused.error->is(ErrorCode::badPayload));
    EXPECT_NE(refused.error->message.find("\"arguments\""), std::string::npos);

    const auto answered = decodedEnvelope(raw.readFrame());
    EXPECT_EQ(answered.id, 10u);
    EXPECT_FALSE(answered.error.has_value());
    EXPECT_EQ(answered.body, "still here");

    // The handler runs on the service's side and may come later than the replies, hence the wait.
    // The unreadable frame and call 9 count as refusals, call 10 does not.
    ASSERT_TRUE(eventually([&] { return refusalsSoFar().size() == 2; }));
    EXPECT_NE(refusalsSoFar()[0].message.find("not valid JSON"), std::string::npos);
    EXPECT_EQ(serverInvalidations.load(), 0);
}

TEST_F(XPCServiceTest, BrokenFramingClosesThatConnectionAlone)
{
    auto bystander = client();
    bystander->resume();
    // A finished call shows that the bystander has been accepted before the broken clients arrive.
    ASSERT_TRUE(bystander->callAndWait("echo", 1).ok());

    struct Case {
        const char* name;
        std::string bytes;
        const char* reasonPart;
    };
    // The lengths are given because the texts contain zero bytes. The first four bytes are the
    // body's size, highest byte first: 0x00400001 is 4,194,305, one more than 4 MiB, and is
    // refused on the header alone. The second header promises 32 bytes, but only 8 follow before
    // the stream ends.
    const std::vector<Case> cases = {
        {"oversized", std::string("\x00\x40\x00\x01", 4), "exceeds the limit"},
        {"truncated", std::string("\x00\x00\x00\x20{\"kind\":", 12), "ended inside a frame"},
    };
    int expectedInvalidations = 0;
    for (const auto& c : cases) {
        RawClient raw(Listener::socketPath(serviceName));
        ASSERT_TRUE(raw.connected());
        raw.writeBytes(c.bytes);
        raw.closeWrite();
        // The service closes the connection: the stream ends without a reply.
        EXPECT_FALSE(raw.readFrame().has_value()) << c.name;
        ++expectedInvalidations;
        // Rises by exactly one for each broken client, so the bystander's connection can't have
        // been closed along with them.
        ASSERT_TRUE(eventually([&] { return serverInvalidations.load() == expectedInvalidations; })) << c.name;
        const auto refusals = refusalsSoFar();
        ASSERT_FALSE(refusals.empty());
        EXPECT_NE(refusals.back().message.find(c.reasonPart), std::string::npos) << refusals.back().message;
    }
    EXPECT_EQ(bystander->callAndWait("echo", 2).value(), 2);
}

TEST_F(XPCServiceTest, AClosedConnectionFailsItsPendingCallsAndTellsOnce)
{
    std::promise<void> held;
    std::vector<Reply> heldReplies;
    // Keeps a copy of the Reply, as the call would otherwise end with noReply when the handler
    // returns. The promise is set after the copy is stored, so the test thread may read the list
    // once its wait is over.
    interface->onCall("hold", [&](const Request&, Reply reply) {
        heldReplies.push_back(reply);
        held.set_value();
    });
    std::atomic<int> interruptions{0};
    std::atomic<int> invalidations{0};
    auto connection = client();
    connection->setInterruptionHandler([&] { ++interruptions; });
    connection->setInvalidationHandler([&] { ++invalidations; });
    connection->resume();

    std::promise<Outcome> pending;
    connection->call("hold", nullptr, [&](Outcome outcome) { pending.set_value(std::move(outcome)); });
    held.get_future().wait();
    // Closes the service's end while the call is still open. Index 0 is the only connection
    // accepted so far.
    acceptedConnection(0)->invalidate();

    const Outcome outcome = pending.get_future().get();
    ASSERT_FALSE(outcome.ok());
    // Interrupted, not invalid: the connection was up and can be made again, so only the pending
    // call is lost and the invalidation handler stays silent.
    EXPECT_TRUE(outcome.failure().is(ErrorCode::connectionInterrupted));
    ASSERT_TRUE(eventually([&] { return interruptions.load() == 1; }));
    EXPECT_EQ(invalidations.load(), 0);
    // The reply held by the service goes nowhere now.
    EXPECT_TRUE(heldReplies.front().send("too late"));

    // A service connection connects again on its next call.
    EXPECT_EQ(connection->callAndWait("echo", "again").value(), "again");
    EXPECT_EQ(interruptions.load(), 1);

    // The second call changes nothing: the handler runs once, and later calls fail with
    // connectionInvalid without connecting again.
    connection->invalidate();
    connection->invalidate();
    ASSERT_TRUE(eventually([&] { return invalidations.load() == 1; }));
    const Outcome after = connection->callAndWait("echo", 1);
    ASSERT_FALSE(after.ok());
    EXPECT_TRUE(after.failure().is(ErrorCode::connectionInvalid));
    EXPECT_EQ(invalidations.load(), 1);
}

TEST_F(XPCServiceTest, ACallsTimeLimitRunsOnTheInjectedClock)
{
    auto clock = std::make_shared<Platform::ManualClock>();
    // Put in place before the connection and its call exist, so the call's timer is set on the
    // manual clock.
    Platform::ScopedClock scoped(clock);
    std::vector<Reply> heldReplies;
    std::promise<void> held;
    interface->onCall("hold", [&](const Request&, Reply reply) {
        heldReplies.push_back(reply);
        held.set_value();
    });
    auto connection = client();
    connection->resume();

    std::atomic<int> answers{0};
    std::promise<Outcome> outcome;
    CallOptions options;
    options.timeout = std::chrono::seconds(2);
    connection->call("hold", nullptr, [&](Outcome o) {
        // A promise can be set only once, so a second answer would throw here. The counter makes
        // it visible as a failed check further down.
        if (answers++ == 0) {
            outcome.set_value(std::move(o));
        }
    }, options);
    held.get_future().wait();
    // The timer must be waiting before the clock moves. If it were set after the advance, its two
    // seconds would start later and the steps below would miss it.
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    // 1999 ms leaves the call open and one more makes the full 2000 ms, so the limit is checked to
    // the millisecond.
    clock->advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(answers.load(), 0);
    clock->advance(std::chrono::milliseconds(1));
    const Outcome timedOut = outcome.get_future().get();
    ASSERT_FALSE(timedOut.ok());
    EXPECT_TRUE(timedOut.failure().is(ErrorCode::timedOut));

    // The late reply finds nobody waiting; the connection is fine.
    heldReplies.front().send("late");
    // The echo takes the same connection as the late reply and comes after it, so a second answer
    // would have been counted by now.
    EXPECT_EQ(connection->callAndWait("echo", 5).value(), 5);
    EXPECT_EQ(answers.load(), 1);
    // Answered calls take their timers with them, so none is left from the echo either.
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST_F(XPCServiceTest, APeerThatNeverAnswersLeavesNoPendingCallsBehind)
{
    auto clock = std::make_shared<Platform::ManualClock>();
    Platform::ScopedClock scoped(clock);
    // Hides the fixture's mutex of the same name. This one guards only the held replies.
    std::mutex mutex;
    std::vector<Reply> heldReplies;
    interface->onCall("hold", [&](const Request&, Reply reply) {
        std::lock_guard lock(mutex);
        heldReplies.push_back(reply);
    });
    // The peer stops reading once it holds as many calls as it serves at once, and a peer that
    // takes nothing is cut off after the stall limit of real time, whatever this clock says:
    // the calls must meet their own limits first, however slowly the machine runs.
    ConnectionOptions options;
    options.sendStallLimit = std::chrono::minutes(10);
    auto connection = client(options);
    connection->resume();

    // Calls that name no limit get the connection's default one.
    constexpr int calls = 1000;
    std::atomic<int> timedOut{0};
    std::atomic<int> endedOtherwise{0};
    for (int i = 0; i < calls; ++i) {
        connection->call("hold", i, [&](Outcome o) {
            if (!o.ok() && o.failure().is(ErrorCode::timedOut)) {
                ++timedOut;
            } else {
                ++endedOtherwise;
            }
        });
    }
    // Calls count as pending from the moment they are made, even those that the peer hasn't read
    // yet.
    EXPECT_EQ(connection->pendingCalls(), static_cast<std::size_t>(calls));
    ASSERT_TRUE(clock->waitForPendingTimers(calls));
    const auto held = [&] {
        std::lock_guard lock(mutex);
        return heldReplies.size();
    };
    // Once the peer holds its share it reads no more, so the looks below see all its reading.
    EXPECT_TRUE(eventually([&] { return held() == ConnectionOptions{}.maxCallsInFlight; }, std::chrono::seconds(60)));

    // The clock moves in the looks' steps; each step's time-outs are queued while the clock
    // moves, so the queue's turn shows them all. None comes before the limit.
    const auto step = [&] {
        // Moves a quarter of the limit at a time. Three steps make three quarters, so no call may
        // have timed out by then. Up to five more follow, twice the limit in all, and the loop
        // stops early once every call has ended.
        clock->advance(Platform::XPC::defaultCallTimeLimit / 4);
        // Waits for the completions that the advance put on the queue, so the counters are up to
        // date after each step.
        connection->queue().sync([] {});
    };
    for (int i = 0; i < 3; ++i) {
        step();
    }
    EXPECT_EQ(timedOut.load(), 0);
    // A call's limit restarts at the look that last saw the peer read, so a read seen only by a
    // later look gives the calls a quarter limit more.
    for (int i = 0; i < 5 && timedOut.load() + endedOtherwise.load() < calls; ++i) {
        step();
    }
    EXPECT_EQ(timedOut.load(), calls);
    // Shows that no call ended because the connection was cut off or a reply was dropped: the time
    // limit alone ended them.
    EXPECT_EQ(endedOtherwise.load(), 0);
    EXPECT_EQ(connection->pendingCalls(), 0u);
    EXPECT_EQ(clock->pendingTimers(), 0u);
    // The peer took no more than its share. Its held replies, and any call left over, go
    // before the test's locals do.
    EXPECT_EQ(held(), ConnectionOptions{}.maxCallsInFlight);
    // The completions refer to the counters of this test, so the queue has to be empty before
    // those go out of scope.
    connection->invalidate();
    connection->queue().sync([] {});
    std::lock_guard lock(mutex);
    heldReplies.clear();
}

TEST_F(XPCServiceTest, AnEndpointHandedOverInACallIsReachedByTheService)
{
    // The caller's own anonymous listener, as an application hands over for call-backs.
    auto callbacks = std::make_shared<ExportedInterface>();
    callbacks->onCall("pong", [](const Request& request, Reply reply) { reply.send(request.arguments); });
    auto own = Listener::anonymous();
    // Keeps the service's connections to the caller's own listener, so that they can be closed at
    // the end.
    std::vector<std::shared_ptr<Connection>> callbackConnections;
    std::mutex callbackMutex;
    own->setDelegate([&](const std::shared_ptr<Connection>& connection) {
        connection->setExportedInterface(callbacks);
        std::lock_guard lock(callbackMutex);
        callbackConnections.push_back(connection);
        return true;
    });
    own->resume();

    Endpoint stored;
    std::shared_ptr<Connection> back;
    // The answer to setup waits for a second call in the other direction. The service connects to
    // the endpoint it was handed, calls pong there and passes the outcome on. The copy of reply in
    // the completion keeps the first call open until then.
    interface->onCall("setup", [&](const Request& request, Reply reply) {
        if (request.endpoints.size() != 1) {
            throw PayloadError("one endpoint expected");
        }
        stored = request.endpoints.front();
        back = Connection::toEndpoint(stored);
        back->resume();
        back->call("pong", request.arguments, [reply](Outcome outcome) {
            outcome.ok() ? reply.send(outcome.value()) : reply.fail(outcome.failure());
        });
    });
    auto connection = client();
    connection->resume();

    CallOptions withEndpoint;
    withEndpoint.endpoints = {own->endpoint()};
    const Outcome outcome = connection->callAndWait("setup", "ping", withEndpoint);
    ASSERT_TRUE(outcome.ok()) << outcome.failure().message;
    EXPECT_EQ(outcome.value(), "ping");
    ASSERT_TRUE(back->peerIdentity().has_value());
    EXPECT_EQ(back->peerIdentity()->pid(), ::getpid());

    // Without the endpoint the arguments are refused; the connection stays.
    const Outcome without = connection->callAndWait("setup", "ping");
    ASSERT_FALSE(without.ok());
    // The handler throws before it touches stored or back, so both still hold what the first call
    // left in them.
    EXPECT_TRUE(without.failure().is(ErrorCode::badPayload));

    // Once the anonymous listener is gone, its endpoint leads nowhere.
    own->invalidate();
    auto stale = Connection::toEndpoint(stored);
    std::atomic<int> staleInvalidations{0};
    stale->setInvalidationHandler([&] { ++staleInvalidations; });
    stale->resume();
    const Outcome staleCall = stale->callAndWait("pong", 1);
    ASSERT_FALSE(staleCall.ok());
    // This connection never came up, so the call fails as invalid, not as interrupted.
    EXPECT_TRUE(staleCall.failure().is(ErrorCode::connectionInvalid));
    ASSERT_TRUE(eventually([&] { return staleInvalidations.load() == 1; }));

    // The fixture's TearDown knows neither these connections nor their handlers, so the test
    // closes both ends itself.
    back->invalidate();
    std::lock_guard lock(callbackMutex);
    for (auto& c : callbackConnections) {
        c->invalidate();
    }
}

TEST_F(XPCServiceTest, ARefusedConnectionIsInvalidAndItsHandlersNeverRun)
{
    std::atomic<int> refusedSideHandlers{0};
    // Takes the place of the fixture's delegate, so this connection gets no interface and isn't
    // added to the accepted list.
    listener->setDelegate([&](const std::shared_ptr<Connection>& connection) {
        connection->setInvalidationHandler([&] { ++refusedSideHandlers; });
        return false;
    });
    auto connection = client();
    std::atomic<int> invalidations{0};
    std::atomic<int> interruptions{0};
    connection->setInvalidationHandler([&] { ++invalidations; });
    connection->setInterruptionHandler([&] { ++interruptions; });
    connection->resume();
    const Outcome outcome = connection->callAndWait("echo", 1);
    ASSERT_FALSE(outcome.ok());
    // To the client a refusal is final: the connection turns invalid and its interruption handler
    // isn't called, unlike when an accepted connection is closed.
    EXPECT_TRUE(outcome.failure().is(ErrorCode::connectionInvalid));
    ASSERT_TRUE(eventually([&] { return invalidations.load() == 1; }));
    EXPECT_EQ(interruptions.load(), 0);
    EXPECT_FALSE(connection->isValid());
    EXPECT_EQ(refusedSideHandlers.load(), 0);
}

TEST_F(XPCServiceTest, CallsMadeBeforeResumeGoOutAfterIt)
{
    auto connection = client();
    std::promise<Outcome> first;
    // The call is held until resume and then sent, so nothing made early is lost.
    connection->call("echo", "queued", [&](Outcome o) { first.set_value(std::move(o)); });
    connection->resume();
    EXPECT_EQ(first.get_future().get().value(), "queued");
}

TEST_F(XPCServiceTest, OneWayMessagesArriveInOrder)
{
    std::mutex seenMutex;
    std::vector<int> seen;
    interface->onMessage("log", [&](const Request& request) {
        std::lock_guard lock(seenMutex);
        seen.push_back(request.arguments.get<int>());
    });
    auto connection = client();
    connection->resume();
    for (int i = 0; i < 20; ++i) {
        connection->send("log", i);
    }
    // One-way messages bring no answer. The echo goes out after them on the same connection, so
    // its reply shows that all 20 have been handled.
    ASSERT_TRUE(connection->callAndWait("echo", 0).ok());
    std::lock_guard lock(seenMutex);
    ASSERT_EQ(seen.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(seen[std::size_t(i)], i);
    }
}

TEST_F(XPCServiceTest, OnlyOneListenerServesAName)
{
    EXPECT_THROW(Listener::forService(serviceName), XPCError);
    // The name becomes the last part of the socket path. An empty name or a dot would mean the
    // folder itself, two dots its parent, and a slash would lead into another folder.
    for (const std::string bad : {"", ".", "..", "a/b"}) {
        EXPECT_THROW(Listener::forService(bad), XPCError) << bad;
    }
    // Once the first is gone its socket file goes too, and the name is free again.
    listener->invalidate();
    // The file has to be gone when invalidate returns, as the next listener takes the same path
    // straight away.
    EXPECT_FALSE(std::filesystem::exists(Listener::socketPath(serviceName)));
    auto successor = Listener::forService(serviceName);
    EXPECT_TRUE(std::filesystem::exists(Listener::socketPath(serviceName)));
    successor->invalidate();
}

TEST(XPCConnectionTest, AServiceThatIsNotThereGivesAnInvalidConnection)
{
    TestSupport::TempRoot root;
    auto connection = Connection::toService("com.orvanta.nobody");
    std::atomic<int> invalidations{0};
    connection->setInvalidationHandler([&] { ++invalidations; });
    connection->resume();
    const Outcome outcome = connection->callAndWait("echo", 1);
    ASSERT_FALSE(outcome.ok());
    // With nobody listening the first connect fails, and this ends the connection for good instead
    // of counting as an interruption.
    EXPECT_TRUE(outcome.failure().is(ErrorCode::connectionInvalid));
    EXPECT_TRUE(eventually([&] { return invalidations.load() == 1; }));
    // An empty endpoint leads nowhere either.
    auto nowhere = Connection::toEndpoint(Endpoint());
    nowhere->resume();
    // Already invalid right after resume, with no call needed to find out.
    EXPECT_FALSE(nowhere->isValid());
}

} // namespace xpc_connection_tests
