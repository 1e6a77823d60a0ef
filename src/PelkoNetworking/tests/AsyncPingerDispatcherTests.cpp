/*
 * Checks how the dispatcher queues, starts, cancels and ends ping runs, using fake sockets and a
 * clock that the tests advance by hand. A test starts a ping, waits until its request is sent or
 * queued, answers a request by its index in the order of sending, and then takes the result. Those
 * waits matter, because the work goes on outside the test's own flow. The last test counts
 * operating system threads through /proc and so needs Linux.
 */
#include "PelkoNetworking/tests/PingerTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

using namespace PingerTesting;
using PelkoNetworking::LazyAsyncPingerThreadHandler;

TEST(AsyncPingerDispatcher, AtMostMaxRunAndQueuedRequestsStartInArrivalOrder)
{
    // The argument is the number of runs allowed at once. With one place, b and c have to queue
    // behind a.
    Bench bench(1);
    auto a = bench.ping(Bench::config(1));
    ASSERT_TRUE(bench.waitSent(1));
    auto b = bench.ping(Bench::config(1));
    // Waiting until b is in the queue before starting c fixes the arrival order; otherwise the two
    // could race and the order checks below would mean nothing.
    ASSERT_TRUE(bench.waitQueued(1));
    auto c = bench.ping(Bench::config(1));
    ASSERT_TRUE(bench.waitQueued(2));
    bench.settle();
    EXPECT_EQ(bench.sockets->sentCount(), 1u);
    EXPECT_EQ(bench.running(), 1u);

    bench.reply(0);
    bench.result(a);
    ASSERT_TRUE(bench.waitSent(2));
    bench.settle();
    EXPECT_EQ(bench.sockets->sentCount(), 2u);
    // The end of a frees a single place, which b takes, so c must still be waiting.
    EXPECT_FALSE(c.isFinished());
    bench.reply(1);
    bench.result(b);
    ASSERT_TRUE(bench.waitSent(3));
    bench.reply(2);
    bench.result(c);
    // Each run used a socket of its own, in order.
    const auto sent = bench.sockets->sent();
    EXPECT_EQ(sent[0].socket, 1u);
    EXPECT_EQ(sent[1].socket, 2u);
    EXPECT_EQ(sent[2].socket, 3u);
}

TEST(AsyncPingerDispatcher, AQueuedRequestPastItsDeadlineIsCanceledAndNeverSends)
{
    Bench bench(1);
    auto first = bench.ping(Bench::config(1, 0, 10));
    ASSERT_TRUE(bench.waitSent(1));
    auto second = bench.ping(Bench::config(1, 0, 10), 0.5);
    ASSERT_TRUE(bench.waitQueued(1));
    // The first run's reply timer and the second's deadline.
    ASSERT_TRUE(bench.clock->waitForPendingTimers(2));
    // 499 ms and then 1 ms make exactly the 0.5 s deadline, so the request must still be waiting
    // after the first step and be canceled after the second. The first run's 10 s reply timeout is
    // far off, so it stays in flight.
    bench.clock->advance(499ms);
    bench.settle();
    EXPECT_FALSE(second.isFinished());
    bench.clock->advance(1ms);
    EXPECT_EQ(errorOf(second), PingError::plain(Case::canceled));
    EXPECT_EQ(bench.sockets->sentCount(), 1u);
    EXPECT_FALSE(first.isFinished());
    bench.reply(0);
    EXPECT_EQ(bench.result(first).packetsReceived, 1);
}

TEST(AsyncPingerDispatcher, ADeadlineHasNoEffectOnAStartedRun)
{
    Bench bench(1);
    auto run = bench.ping(Bench::config(1, 0, 10), 0.5);
    ASSERT_TRUE(bench.waitSent(1));
    // The deadline's timer exists beside the reply timer even though the run has started, so the
    // advance below really passes a deadline.
    ASSERT_TRUE(bench.clock->waitForPendingTimers(2));
    // 1 s is past the 0.5 s deadline but short of the 10 s reply timeout, so nothing but the
    // deadline could end the run here.
    bench.clock->advance(1s);
    bench.settle();
    EXPECT_FALSE(run.isFinished());
    bench.reply(0);
    EXPECT_EQ(bench.result(run).packetsReceived, 1);
}

TEST(AsyncPingerDispatcher, CancelInEachState)
{
    // queued, in flight, waiting out the interval: each ends with canceled, sends nothing more,
    // and frees its place for the next request.
    for (const char* state : {"queued", "in flight", "interval"}) {
        SCOPED_TRACE(state);
        Bench bench(1);
        auto blocker = bench.ping(Bench::config(1, 0, 100));
        ASSERT_TRUE(bench.waitSent(1));
        std::optional<AsyncPelko::Task<PingResult>> victim;
        // Counts the requests sent before the cancel, and is therefore also the index of the next
        // one: 1 when the victim is still queued behind the blocker, 2 when the victim has sent
        // its first request.
        std::size_t sentBefore = 1;
        if (std::string(state) == "queued") {
            victim = bench.ping(Bench::config(3, 1.0, 10));
            ASSERT_TRUE(bench.waitQueued(1));
        } else {
            bench.reply(0);
            bench.result(blocker);
            victim = bench.ping(Bench::config(3, 1.0, 10));
            ASSERT_TRUE(bench.waitSent(2));
            sentBefore = 2;
            // The reply ends the first of the victim's three pings, and settling lets it reach the
            // 1 s wait before the second, so the cancel falls into that wait.
            if (std::string(state) == "interval") {
                bench.reply(1);
                bench.settle();
            }
        }
        victim->cancel();
        EXPECT_EQ(errorOf(*victim), PingError::plain(Case::canceled));
        // 30 s passes the victim's interval and its 10 s reply timeout, so any timer left behind
        // would show up as a further request. It stays below the blocker's 100 s timeout, because
        // in the queued state the blocker must still be in flight.
        bench.clock->advance(30s);
        bench.settle();
        EXPECT_EQ(bench.sockets->sentCount(), sentBefore);

        auto next = bench.ping(Bench::config(1, 0, 10));
        // In the queued state the blocker still holds the one place, so the next request cannot
        // start until the blocker has its reply.
        if (std::string(state) == "queued") {
            bench.reply(0);
            bench.result(blocker);
        }
        ASSERT_TRUE(bench.waitSent(sentBefore + 1));
        bench.reply(sentBefore);
        EXPECT_EQ(bench.result(next).packetsReceived, 1);
        // The finished run leaves the dispatcher just after its result is out.
        EXPECT_TRUE(TestSupport::eventually([&] { return bench.running() == 0; }));
    }
}

TEST(AsyncPingerDispatcher, AFinishedRunKeepsItsResultWhenCanceledAfterwards)
{
    Bench bench(1);
    auto run = bench.ping(Bench::config(1));
    ASSERT_TRUE(bench.waitSent(1));
    bench.reply(0);
    const auto result = bench.result(run);
    // The result has already been taken, so this cancel comes too late and the second read must
    // give the same outcome.
    run.cancel();
    EXPECT_EQ(bench.result(run).packetsReceived, result.packetsReceived);
}

TEST(AsyncPingerDispatcher, WithNoRoomNothingStartsUntilItsDeadline)
{
    Bench bench(0);
    auto run = bench.ping(Bench::config(1), 2.0);
    // The deadline must be armed before the clock moves, or the 2 s would pass before anything was
    // counting them.
    ASSERT_TRUE(bench.clock->waitForPendingTimers(1));
    bench.settle();
    EXPECT_EQ(bench.sockets->socketsMade(), 0u);
    bench.clock->advance(2s);
    EXPECT_EQ(errorOf(run), PingError::plain(Case::canceled));
    EXPECT_EQ(bench.sockets->socketsMade(), 0u);
}

TEST(AsyncPingerDispatcher, RefusesADeadlineThatIsNoDuration)
{
    Bench bench(1);
    // The ping call itself returns a task for these values; the exception comes out when the
    // result is read.
    for (double deadline : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -1.0}) {
        auto run = bench.ping(Bench::config(1), deadline);
        EXPECT_THROW(bench.result(run), std::invalid_argument);
    }
    // A refused request must not go on occupying a place.
    EXPECT_TRUE(TestSupport::eventually([&] { return bench.running() == 0; }));
}

namespace {

// Counts this process's threads whose name starts with the prefix, taking each entry of
// /proc/self/task as one thread. A thread that ends between the listing and the read yields an
// empty name, which matches no prefix but an empty one.
std::size_t threadsNamed(const std::string& prefix)
{
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        n += name.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return n;
}

} // namespace

TEST(AsyncPingerDispatcher, LazyOwnersMakeAThreadEachAndEndItWithTheirLastPinger)
{
    // Linux keeps at most 15 characters of a thread name, so the search uses the name as the
    // system holds it, not the long one.
    const std::string osName = Platform::RunLoopThread::osThreadName("LazyAsyncPingerThreadHandler-AsyncExecutableThread");
    ASSERT_EQ(threadsNamed(osName), 0u);
    auto clock = std::make_shared<Platform::ManualClock>();
    Platform::ScopedClock scoped(clock);
    auto sockets = std::make_shared<Platform::FakeIcmpSocketFactory>();
    {
        // One owner per request: two threads of the same name while both run.
        auto dispatcher = AsyncPingerDispatcher::make(4, [] { return LazyAsyncPingerThreadHandler::make(); }, sockets);
        auto ping = [&](std::int64_t target) { return startPing(dispatcher, Bench::config(target, 0, 10)); };
        auto a = ping(1);
        auto b = ping(1);
        ASSERT_TRUE(TestSupport::eventually([&] { return sockets->sentCount() == 2; }));
        EXPECT_EQ(threadsNamed(osName), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            ASSERT_TRUE(sockets->deliver(replyTo(sockets->sent()[i].message), sockets->sent()[i].socket));
        }
        a.waitBlocking();
        b.waitBlocking();
        EXPECT_TRUE(TestSupport::eventually([&] { return threadsNamed(osName) == 0; }));
    }
    {
        // One owner shared: its thread lives until the last of its pingers ends.
        auto shared = LazyAsyncPingerThreadHandler::make();
        auto dispatcher = AsyncPingerDispatcher::make(4, [shared] { return shared; }, sockets);
        auto ping = [&](std::int64_t target) { return startPing(dispatcher, Bench::config(target, 0, 10)); };
        // The factory's record goes on from the block above, so the indexes below are relative to
        // this count: with 2 requests already sent, this block's are 2, 3 and 4.
        const auto before = sockets->sentCount();
        auto a = ping(1);
        auto b = ping(2);
        ASSERT_TRUE(TestSupport::eventually([&] { return sockets->sentCount() == before + 2; }));
        EXPECT_EQ(threadsNamed(osName), 1u);
        auto sent = sockets->sent();
        // The one-ping run ends first; the other must still be served.
        ASSERT_TRUE(sockets->deliver(replyTo(sent[before].message), sent[before].socket));
        ASSERT_TRUE(sockets->deliver(replyTo(sent[before + 1].message), sent[before + 1].socket));
        const auto first = TestSupport::eventually([&] { return a.isFinished() || b.isFinished(); });
        ASSERT_TRUE(first);
        // Real time, since the manual clock does not govern how threads end: it gives a thread
        // that wrongly stops with the first finished pinger the chance to disappear before the
        // count.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(threadsNamed(osName), 1u);
        // The run with two pings sends its second request without an interval, on the thread that
        // has to be still alive for it.
        ASSERT_TRUE(TestSupport::eventually([&] { return sockets->sentCount() == before + 3; }));
        sent = sockets->sent();
        ASSERT_TRUE(sockets->deliver(replyTo(sent[before + 2].message), sent[before + 2].socket));
        a.waitBlocking();
        EXPECT_EQ(b.waitBlocking().packetsReceived, 2);
        EXPECT_TRUE(TestSupport::eventually([&] { return threadsNamed(osName) == 0; }));
        // The test still holds the owner here, so the thread ended because its last pinger did,
        // not because the owner was destroyed.
        EXPECT_FALSE(shared->hasThread());
    }
    EXPECT_EQ(sockets->openSockets(), 0u);
}

