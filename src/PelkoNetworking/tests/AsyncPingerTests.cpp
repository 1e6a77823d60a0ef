/*
 * Checks single ping runs from configuration to result: statistics, timing, bad and late replies,
 * failures before and during sending, and the handler that settles a run's outcome. Most tests
 * start a run on a bench with fake sockets and a manual clock, wait for a request, then answer it,
 * alter the answer or advance the clock past its timeout. Requests are addressed by their index in
 * the order of sending, starting at 0. Where a test checks that nothing more happened, it settles
 * the bench first.
 */
#include "PelkoNetworking/tests/PingerTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

using namespace PingerTesting;
using PelkoNetworking::AsyncPingerDelegate;
using PelkoNetworking::AsyncPingerState;

TEST(AsyncPinger, StatisticsOfTwoRepliesAndATimeout)
{
    Bench bench;
    // The arguments are the number of pings, the interval and the reply timeout in seconds. With
    // an interval of 0 the next request goes out without the clock moving.
    auto run = bench.ping(Bench::config(3, 0, 1));
    ASSERT_TRUE(bench.waitSent(1));
    // The time advanced between a request and its reply becomes that ping's round trip: 10 ms here
    // and 30 ms for the next.
    bench.clock->advance(10ms);
    bench.reply(0);
    ASSERT_TRUE(bench.waitSent(2));
    bench.clock->advance(30ms);
    bench.reply(1);
    ASSERT_TRUE(bench.waitSent(3));
    // The third request's reply timer must be armed before the clock moves, or the 1 s would pass
    // uncounted and the ping would not time out.
    ASSERT_TRUE(bench.clock->waitForPendingTimers(1));
    bench.clock->advance(1s);
    const auto result = bench.result(run);

    ASSERT_EQ(result.responses.size(), 3u);
    ASSERT_TRUE(result.roundtrip);
    EXPECT_DOUBLE_EQ(result.roundtrip->minimum, 0.010);
    EXPECT_DOUBLE_EQ(result.roundtrip->maximum, 0.030);
    EXPECT_DOUBLE_EQ(result.roundtrip->average, 0.020);
    // Both durations lie 0.010 from the mean of 0.020, and the timed-out ping does not enter the
    // figures. The tolerance allows for rounding in the squares and the root.
    EXPECT_NEAR(result.roundtrip->standardDeviation, 0.010, 1e-12);
    EXPECT_EQ(result.attemptsMade, 3u);
    EXPECT_EQ(result.packetsTransmitted, 3);
    EXPECT_EQ(result.packetsReceived, 2);
    EXPECT_NEAR(*result.packetLoss(), 1.0 / 3, 1e-12);

    const auto& first = result.responses[0];
    EXPECT_EQ(first.sequenceIndex, 0);
    EXPECT_EQ(first.attemptsCount, 0u);
    EXPECT_EQ(first.ipAddress, "10.0.0.2");
    // 20 bytes of IPv4 header, 8 of ICMP header and 16 of fingerprint.
    EXPECT_EQ(first.byteCount, 44);
    ASSERT_TRUE(first.ipHeader);
    EXPECT_EQ(first.ipHeader->timeToLive, 64);
    EXPECT_EQ(first.identifier, bench.sockets->lastIdentifier());
    const auto& timeout = result.responses[2];
    EXPECT_EQ(timeout.error, PingError::plain(Case::responseTimeout));
    EXPECT_FALSE(timeout.byteCount);
    EXPECT_FALSE(timeout.ipHeader);
    EXPECT_EQ(timeout.sequenceIndex, 2);

    // Every request went to the destination with the timeout as send timeout, numbered in order.
    const auto sent = bench.sockets->sent();
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].address, (std::array<std::uint8_t, 4>{10, 0, 0, 2}));
        EXPECT_EQ(sent[i].timeout, 1.0);
        // Byte 7 of an echo message is the low byte of its sequence number, enough to tell the
        // numbers 0 to 2 apart.
        EXPECT_EQ(sent[i].message[7], i);
    }
    // Closing the socket may come after the result is out, so the count waits for the remaining
    // work.
    bench.settle();
    EXPECT_EQ(bench.sockets->openSockets(), 0u);
}

TEST(AsyncPinger, TargetCountZeroOrNegativeEndsAtStartWithoutARequest)
{
    for (std::int64_t target : {0, -4}) {
        Bench bench;
        const auto result = bench.result(bench.ping(Bench::config(target)));
        EXPECT_TRUE(result.responses.empty());
        EXPECT_EQ(result.attemptsMade, 0u);
        EXPECT_EQ(result.packetsTransmitted, 0);
        EXPECT_FALSE(result.roundtrip);
        // With nothing transmitted there is no ratio to give, so the loss has no value instead of
        // 0.
        EXPECT_FALSE(result.packetLoss());
        EXPECT_EQ(bench.sockets->socketsMade(), 0u);
    }
}

TEST(AsyncPinger, NextRequestGoesOutOneIntervalAfterTheReply)
{
    Bench bench;
    auto run = bench.ping(Bench::config(3, 2.0, 5.0));
    ASSERT_TRUE(bench.waitSent(1));
    // Covers the waits after the first and the second reply. 1999 ms must bring no new request and
    // the last millisecond of the 2 s must bring one; the reply timeout of 5 s is too long to
    // interfere.
    for (std::size_t n = 1; n < 3; ++n) {
        bench.reply(n - 1);
        bench.settle();
        ASSERT_EQ(bench.clock->pendingTimers(), 1u); // the interval; the reply timer is gone
        bench.clock->advance(1999ms);
        bench.settle();
        EXPECT_EQ(bench.sockets->sentCount(), n);
        bench.clock->advance(1ms);
        ASSERT_TRUE(bench.waitSent(n + 1));
    }
    bench.reply(2);
    const auto result = bench.result(run);
    EXPECT_EQ(result.packetsReceived, 3);
    EXPECT_EQ(*result.packetLoss(), 0.0);
}

TEST(AsyncPinger, BadRepliesTable)
{
    struct Row {
        const char* name;
        std::function<void(Bench&)> act; // acts on the first request, which is in flight
        std::optional<PingError> firstError;
        // Whether the response keeps the IPv4 header, which of these rows just the valid reply
        // does.
        bool headerKept;
    };
    // Where a row edits the whole datagram, byte 22 lies 2 bytes behind the 20-byte IPv4 header,
    // in the ICMP checksum. The edits through reply work on the ICMP message itself: byte 1 is the
    // code, byte 4 belongs to the identifier and byte 8 is the first of the fingerprint.
    const std::vector<Row> rows = {
        {"wrong checksum", [](Bench& b) { ASSERT_TRUE(b.sockets->deliver([&] { auto d = replyTo(b.sent(0)); d[22] ^= 1; return d; }())); },
         PingError::checksumMismatch(0, 0), false},
        {"other identifier",
         [](Bench& b) { b.reply(0, [](Bytes& m) { m[4] ^= 0xFF; }); },
         std::nullopt /* checked by case below */, false},
        {"wrong code", [](Bench& b) { b.reply(0, [](Bytes& m) { m[1] = 1; }); }, PingError::invalidCode(1), false},
        {"another pinger's reply is ignored; the ping times out",
         [](Bench& b) {
             // With a foreign fingerprint the datagram must leave the ping waiting. Settling lets
             // it be handled first, so that the timeout that follows is what ends the ping.
             b.reply(0, [](Bytes& m) { m[8] ^= 0xFF; });
             b.settle();
             b.clock->advance(1s);
         },
         PingError::plain(Case::responseTimeout), false},
        {"short datagram", [](Bench& b) { ASSERT_TRUE(b.sockets->deliver(Bytes(30, 0x45))); }, PingError::invalidLength(30), false},
        {"valid", [](Bench& b) { b.reply(0); }, std::nullopt, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Bench bench;
        auto run = bench.ping(Bench::config(2, 0, 1));
        ASSERT_TRUE(bench.waitSent(1));
        row.act(bench);
        ASSERT_TRUE(bench.waitSent(2));
        bench.reply(1);
        const auto result = bench.result(run);
        ASSERT_EQ(result.responses.size(), 2u);
        const auto& first = result.responses[0];
        // The identifiers and checksums are not known when the table is built, so these rows
        // compare the case, and for the identifier also the expected value, instead of the whole
        // error.
        if (std::string(row.name) == "other identifier") {
            ASSERT_TRUE(first.error);
            EXPECT_EQ(first.error->kind(), Case::identifierMismatch);
            EXPECT_EQ(first.error->second(), bench.sockets->lastIdentifier());
        } else if (row.firstError && row.firstError->kind() == Case::checksumMismatch) {
            ASSERT_TRUE(first.error);
            EXPECT_EQ(first.error->kind(), Case::checksumMismatch);
        } else {
            EXPECT_EQ(first.error, row.firstError);
        }
        EXPECT_EQ(first.ipHeader.has_value(), row.headerKept);
        // A datagram that arrived has a byte count even if it was rejected, such as the one of 30
        // bytes; a ping that timed out has none.
        const bool received = first.error && first.error->kind() != Case::responseTimeout;
        EXPECT_EQ(first.byteCount.has_value(), received || !first.error);
        // Whatever ended the first ping, the second was number 1 and succeeded.
        EXPECT_EQ(result.responses[1].sequenceIndex, 1);
        EXPECT_FALSE(result.responses[1].error);
        EXPECT_EQ(result.packetsTransmitted, 2);
    }
}

TEST(AsyncPinger, DuplicateLateAndUnsolicitedRepliesAreDropped)
{
    // Ping 0 times out at 1 s, ping 1 goes out at 2 s and ping 2 at 3 s. Stray replies come in
    // during the pings and between them, and none may end a ping or add a response.
    Bench bench;
    auto run = bench.ping(Bench::config(3, 1.0, 1.0));
    ASSERT_TRUE(bench.waitSent(1));
    bench.clock->advance(1s); // ping 0 times out
    bench.settle();
    bench.reply(0); // late: while none is in flight, and for a timed-out number
    bench.settle();
    bench.clock->advance(1s); // interval
    ASSERT_TRUE(bench.waitSent(2));
    bench.reply(0); // late reply for number 0 during ping 1: ignored
    bench.reply(1);
    bench.reply(1); // duplicate, between pings
    bench.settle();
    bench.clock->advance(1s);
    ASSERT_TRUE(bench.waitSent(3));
    // An answered number has to be ignored like a timed-out one. Otherwise checkReply would throw
    // for the unexpected sequence number and ping 2 would end with an error before its own reply.
    bench.reply(1); // duplicate of an answered number during ping 2
    bench.reply(2);
    const auto result = bench.result(run);
    ASSERT_EQ(result.responses.size(), 3u);
    EXPECT_EQ(result.responses[0].error, PingError::plain(Case::responseTimeout));
    EXPECT_FALSE(result.responses[1].error);
    EXPECT_FALSE(result.responses[2].error);
    EXPECT_EQ(result.packetsReceived, 2);
    EXPECT_EQ(bench.sockets->sentCount(), 3u);
}

TEST(AsyncPinger, ImmediateFailuresAreRetriedWithoutIntervalAndWithoutSending)
{
    Bench bench;
    // The clock is not advanced in this test, so a retry that waited out the 60 s interval would
    // keep the run from finishing.
    auto config = Bench::config(3, 60.0, 1);
    // An odd size leaves an odd filler, which buildEchoRequest refuses, so each attempt fails
    // before a request exists.
    config.payloadSize = 17;
    const auto result = bench.result(bench.ping(config));
    ASSERT_EQ(result.responses.size(), 3u);
    for (const auto& r : result.responses) {
        EXPECT_EQ(r.error, PingError::plain(Case::unexpectedPayloadLength));
        EXPECT_FALSE(r.byteCount);
        // The sequence number stays at 0 because no request used it, while the count of attempts
        // still rises to 3.
        EXPECT_EQ(r.sequenceIndex, 0);
    }
    EXPECT_EQ(result.attemptsMade, 3u);
    EXPECT_EQ(result.packetsTransmitted, 0);
    EXPECT_FALSE(result.roundtrip);
    EXPECT_FALSE(result.packetLoss());
    EXPECT_EQ(bench.sockets->sentCount(), 0u);
}

namespace {

// Says yes until `limit` attempts, noting how far the stack reached at each question.
class StackWatchingDelegate final : public AsyncPingerDelegate {
public:
    explicit StackWatchingDelegate(std::uint64_t limit) : limit_(limit) {}
    bool asyncPingerShouldSendNextPing(PelkoNetworking::AsyncPinger&, const AsyncPingerState& state) override
    {
        // The address of a local variable stands for the current stack depth. The gap between the
        // lowest and highest address seen shows how much the stack grew from one question to
        // another.
        char here;
        const auto at = reinterpret_cast<std::uintptr_t>(&here);
        lowest = std::min(lowest, at);
        highest = std::max(highest, at);
        // Agrees for counts 0 to limit_ − 1, which makes exactly limit_ attempts.
        return state.attemptsCount < limit_;
    }
    // The starting values are the opposite extremes, so the first question sets both fields.
    std::uintptr_t lowest = UINTPTR_MAX;
    std::uintptr_t highest = 0;

private:
    std::uint64_t limit_;
};

} // namespace

// If each retry were started from inside the previous one, 100,000 levels would have to fit into
// 65,536 bytes, less than one byte each, so nesting cannot pass. The delegate's plain fields are
// read after the result, when the questions are over.
TEST(AsyncPinger, HundredThousandImmediateFailuresStayWithinA64KiBStack)
{
    Bench bench;
    auto delegate = std::make_shared<StackWatchingDelegate>(100000);
    // The target of 1 does not end this run: the delegate's answer decides whether another ping
    // follows.
    auto config = Bench::config(1);
    config.payloadSize = 17;
    config.delegate = delegate;
    const auto result = bench.result(bench.ping(config));
    EXPECT_EQ(result.attemptsMade, 100000u);
    // Posted retries all start from the same run-loop frame instead of nesting.
    EXPECT_LT(delegate->highest - delegate->lowest, 64u * 1024);
}

TEST(AsyncPinger, SocketSetUpFailures)
{
    struct Row {
        const char* name;
        // Prepares the failure in the socket factory, in the configuration or in both, before the
        // run starts.
        std::function<void(Platform::FakeIcmpSocketFactory&, AsyncPinger::Config&)> arrange;
        PingError error;
    };
    // The number in socketOptionsSetError is the failing option's own result, passed on unchanged,
    // as the −7 of the time to live row shows. An interface name that cannot be found gives −1
    // without any option being set to fail.
    const std::vector<Row> rows = {
        {"refused socket", [](auto& s, auto&) { s.refuseSockets(EPERM); }, PingError::socketCreationFailed(nullptr)},
        {"no-SIGPIPE option", [](auto& s, auto&) { s.failOption("noSigPipe", -1); }, PingError::socketOptionsSetError(-1)},
        {"time to live", [](auto& s, auto& c) { s.failOption("ttl", -7); c.timeToLive = 300; }, PingError::socketOptionsSetError(-7)},
        {"unknown interface", [](auto&, auto& c) { c.socketBindToInterface = "nosuch0"; }, PingError::socketOptionsSetError(-1)},
        {"bind refused",
         [](auto& s, auto& c) {
             s.addInterface("veth1", 7);
             s.failOption("bind", -1);
             c.socketBindToInterface = "veth1";
         },
         PingError::socketOptionsSetError(-1)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Bench bench;
        auto config = Bench::config(2);
        row.arrange(*bench.sockets, config);
        const auto result = bench.result(bench.ping(config));
        ASSERT_EQ(result.responses.size(), 2u);
        for (const auto& r : result.responses) {
            ASSERT_TRUE(r.error);
            // Equality leaves the wrapped error out, so the null pointer in the table matches.
            // That a real error is attached is checked separately below.
            EXPECT_EQ(*r.error, row.error);
            if (row.error.kind() == Case::socketCreationFailed) {
                EXPECT_TRUE(r.error->error());
            }
        }
        EXPECT_EQ(bench.sockets->sentCount(), 0u);
        // A failed socket is closed at once; each attempt tries a new one.
        EXPECT_EQ(bench.sockets->openSockets(), 0u);
        if (row.error.kind() != Case::socketCreationFailed) {
            // Two attempts with a socket each; a socket whose set-up failed is not used again.
            EXPECT_EQ(bench.sockets->socketsMade(), 2u);
        }
    }
}

TEST(AsyncPinger, OptionsReachTheSocketAndSendFailuresAreRecorded)
{
    Bench bench;
    bench.sockets->addInterface("veth1", 7);
    // These results apply to the first three sends in turn: −1 becomes requestError, −2
    // requestTimeout and any other failure such as −9 unknownRequestError. The fourth send goes
    // through.
    bench.sockets->queueSendResults({-1, -2, -9});
    auto config = Bench::config(4);
    config.timeToLive = 3;
    config.socketBindToInterface = "veth1";
    auto run = bench.ping(config);
    // The fake's record includes the failed sends, so the request that can be answered has index
    // 3.
    ASSERT_TRUE(bench.waitSent(4));
    bench.reply(3);
    const auto result = bench.result(run);
    ASSERT_EQ(result.responses.size(), 4u);
    EXPECT_EQ(result.responses[0].error, PingError::plain(Case::requestError));
    EXPECT_EQ(result.responses[1].error, PingError::plain(Case::requestTimeout));
    EXPECT_EQ(result.responses[2].error, PingError::plain(Case::unknownRequestError));
    EXPECT_FALSE(result.responses[3].error);
    EXPECT_EQ(result.attemptsMade, 4u);
    // A failed send counts as an attempt but not as a transmitted packet.
    EXPECT_EQ(result.packetsTransmitted, 1);
    const auto sent = bench.sockets->sent();
    EXPECT_EQ(sent.back().ttl, 3);
    EXPECT_EQ(sent.back().boundTo, 7u);
    // Unlike a failed set-up, a failed send keeps the socket for the next attempt.
    EXPECT_EQ(bench.sockets->socketsMade(), 1u);
    // Failed sends left no reply timer behind.
    bench.settle();
    EXPECT_EQ(bench.clock->pendingTimers(), 0u);
}

TEST(AsyncPinger, ConfigurationRefusesDurationsThatAreNoDurations)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    // Each pair spoils one value and leaves the other valid, so both checks are exercised alone.
    // The pairs hold timeout before interval, while config takes the interval first.
    for (auto [timeout, interval] : {std::pair{nan, 1.0}, {1.0, nan}, {inf, 1.0}, {1.0, inf}, {-1.0, 1.0}, {1.0, -0.5}}) {
        EXPECT_THROW(Bench::config(1, interval, timeout), std::invalid_argument) << timeout << " " << interval;
    }
    // Zero is the lowest value accepted for both.
    EXPECT_NO_THROW(Bench::config(1, 0, 0));
}

TEST(AsyncPinger, DestinationFromText)
{
    const auto d = AsyncPinger::Destination::withIPv4Address("192.0.2.7");
    // The four octets lie in bytes 4 to 7 of the 16, in the order in which they are written.
    EXPECT_EQ(d.ipv4Address, (Bytes{16, 2, 0, 0, 192, 0, 2, 7, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(d.ip(), "192.0.2.7");
    // Text that is no IPv4 address, here with an octet above 255, does not throw but yields the
    // address with all bits set.
    EXPECT_EQ(AsyncPinger::Destination::withIPv4Address("300.1.1.1").ip(), "255.255.255.255");
    EXPECT_EQ(AsyncPinger::Destination{}.ip(), "0.0.0.0");
}

TEST(AsyncPinger, AResultHandlerKeepsTheOutcomeDecidedFirstAndTellsItsEndOnce)
{
    // finish hands its result over later, on the pool: a cancel that comes in between must
    // not replace it, and a finish after a cancel changes nothing.
    for (const bool finishFirst : {true, false}) {
        SCOPED_TRACE(finishFirst ? "finish, then cancel" : "cancel, then finish");
        using Handler = AsyncPinger::ResultHandler;
        // make runs as a task of its own, and the test blocks until that task delivers the
        // handler.
        auto handler = AsyncPelko::Task<std::shared_ptr<Handler>>::detached(&Handler::make).waitBlocking();
        // Atomic because the listener may run on another thread than the test's.
        std::atomic<int> ends{0};
        handler->onSettled([&] { ++ends; });
        std::vector<AsyncPinger::PingResponse> responses(3);
        if (finishFirst) {
            handler->finish(responses, 3, 3);
            handler->cancel();
        } else {
            handler->cancel();
            handler->finish(responses, 3, 3);
        }
        const auto& task = handler->resultTask();
        if (finishFirst) {
            const auto result = task.waitBlocking();
            EXPECT_EQ(result.responses.size(), 3u);
            EXPECT_EQ(result.packetsTransmitted, 3);
        } else {
            try {
                // The finish that came after the cancel must not surface here: reading the result
                // has to throw canceled, though three responses were handed in.
                task.waitBlocking();
                ADD_FAILURE() << "the cancelled run gave a result";
            } catch (const PelkoNetworking::PingError& e) {
                EXPECT_EQ(e.kind(), PelkoNetworking::PingError::Case::canceled);
            }
        }
        // The end may be told after the result can already be read, so the count is awaited and
        // not checked at once.
        ASSERT_TRUE(TestSupport::eventually([&] { return ends == 1; }));
        // Told once: a second listener, added after the end, is called at once.
        std::atomic<int> late{0};
        handler->onSettled([&] { ++late; });
        // Checked without waiting, because the late listener has to run before onSettled returns.
        // The first listener's count staying at 1 shows that the new registration did not call it
        // again.
        EXPECT_EQ(late, 1);
        EXPECT_EQ(ends, 1);
    }
}
