/*
 * Checks when a throttler runs its action and with which value. Each update is a separate task
 * that may call the action at once, wait on the manual clock for the interval to pass, or leave
 * its value to a call already scheduled. The fixture records value and start time of each action,
 * and tests compare that list with the expected schedule. Before moving time, tests wait until the
 * expected timer is registered; otherwise the clock could pass a moment before the throttler had
 * acted on it.
 */
#include "AsyncPelko/Throttler.hpp"

#include "AsyncPelko/Sleep.hpp"
#include "AsyncPelko/Task.hpp"
#include "AsyncPelko/tests/TaskTestSupport.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;
using namespace AsyncPelko;
using asio::awaitable;
using AsyncPelkoTesting::seconds;
using Platform::Clock;

namespace {

struct ActionCall {
    int value;
    Clock::Duration at; // when the action started, from the start of the test
    friend bool operator==(const ActionCall&, const ActionCall&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ActionCall. It makes failed comparisons print value and seconds.
void PrintTo(const ActionCall& c, std::ostream* os)
{
    *os << "{" << c.value << " @ " << std::chrono::duration<double>(c.at).count() << "s}";
}

// Every update runs in a task of its own; the action records its value and the clock time at
// which it started, then sleeps on the manual clock for as long as the test asks.
class ThrottlerTest : public ::testing::Test {
protected:
    std::shared_ptr<Platform::ManualClock> clock = std::make_shared<Platform::ManualClock>();
    // Initialized from clock, so it must stay declared after it.
    const Clock::TimePoint start = clock->now();

    void at(double s) { clock->advanceTo(start + seconds(s)); }

    // The throttler is held by reference and must outlive the returned task. With the default
    // duration the action sets no timer, so any pending timer then belongs to the throttler.
    Task<void> update(Throttler<int>& throttler, int value, Clock::Duration actionTakes = {})
    {
        auto action = [this, actionTakes](int v) -> awaitable<void> {
            record(v);
            if (actionTakes > Clock::Duration::zero()) {
                co_await sleepFor(actionTakes, clock);
            }
        };
        return Task<void>::detached([&throttler, value, action]() -> awaitable<void> {
            co_await throttler.update(value, action);
        });
    }

    std::vector<ActionCall> calls()
    {
        // Returns a copy taken under the lock, because actions record from the threads that run
        // the tasks.
        std::lock_guard lock(mutex_);
        return calls_;
    }

    bool callCountReaches(std::size_t n)
    {
        return TestSupport::eventually([&] { return calls().size() >= n; });
    }

    static std::optional<int> latestValue(const Throttler<int>& throttler)
    {
        // latestValue has to be awaited, so a short task runs it for the plain test thread.
        return Task<std::optional<int>>::detached([&throttler] { return throttler.latestValue(); }).waitBlocking();
    }

private:
    void record(int v)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back({v, clock->now() - start});
    }

    std::mutex mutex_;
    std::vector<ActionCall> calls_;
};

} // namespace

TEST_F(ThrottlerTest, EarlyUpdatesCollapseIntoOneDelayedCallWithTheLatestValue)
{
    Throttler<int> throttler(1.0, clock);

    update(throttler, 0).waitBlocking(); // first update: the distant past lies behind it
    EXPECT_EQ(calls(), (std::vector<ActionCall>{{0, seconds(0)}}));

    at(0.2);
    auto scheduling = update(throttler, 1);
    // Update 1 must own the delayed call before 2 arrives, or 2 could become the one that
    // schedules it.
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    at(0.4);
    update(throttler, 2).waitBlocking(); // left to the scheduled call: returns at once
    at(0.6);
    update(throttler, 3).waitBlocking();
    EXPECT_FALSE(scheduling.isFinished());

    clock->advanceTo(start + seconds(1.0) - 1ns);
    EXPECT_EQ(calls().size(), 1u);

    at(1.0);
    scheduling.waitBlocking(); // returns once the delayed call has finished
    // Values 1 and 2 were overwritten while the call was waiting, so it delivers 3, one interval
    // after the first call.
    EXPECT_EQ(calls(), (std::vector<ActionCall>{{0, seconds(0)}, {3, seconds(1.0)}}));
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST_F(ThrottlerTest, SpacingCountsFromWhenThePreviousCallFinished)
{
    Throttler<int> throttler(1.0, clock);

    auto slow = update(throttler, 0, 3s);
    ASSERT_TRUE(clock->waitForPendingTimers(1)); // the action is running
    at(3.0);
    slow.waitBlocking();

    at(3.5);
    auto early = update(throttler, 1);
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    // The slow action ran from 0 to 3.0, so the next call is due at 4.0. Counted from its start,
    // the interval would have been over at 1.0 and the update at 3.5 would have run at once.
    clock->advanceTo(start + seconds(4.0) - 1ns);
    EXPECT_EQ(calls().size(), 1u);
    at(4.0);
    early.waitBlocking();
    EXPECT_EQ(calls(), (std::vector<ActionCall>{{0, seconds(0)}, {1, seconds(4.0)}}));
}

TEST_F(ThrottlerTest, ValueArrivingWhileTheDelayedCallRunsGetsOneMoreCall)
{
    Throttler<int> throttler(1.0, clock);
    update(throttler, 0).waitBlocking();

    at(0.2);
    auto first = update(throttler, 1, 2s);
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    at(1.0); // the delayed call starts with value 1 and runs until 3.0
    ASSERT_TRUE(callCountReaches(2));
    // This timer is the action's own 2 s sleep, which shows the delayed call is still running.
    ASSERT_TRUE(clock->waitForPendingTimers(1));

    at(1.5);
    auto late = update(throttler, 2);
    // Update 2 must have reached the throttler before 3 is sent, since it is the one that claims
    // the follow-up call.
    ASSERT_TRUE(TestSupport::eventually([&] { return latestValue(throttler) == 2; }));
    at(1.7);
    update(throttler, 3).waitBlocking(); // the follow-up call is already claimed

    at(3.0);
    first.waitBlocking();
    EXPECT_FALSE(late.isFinished());
    ASSERT_TRUE(clock->waitForPendingTimers(1)); // the follow-up waits a full interval
    // The first delayed call ended at 3.0, so the follow-up is due at 4.0. It carries 3, which
    // replaced 2 in the meantime.
    clock->advanceTo(start + seconds(4.0) - 1ns);
    EXPECT_EQ(calls().size(), 2u);
    at(4.0);
    late.waitBlocking();
    EXPECT_EQ(calls(), (std::vector<ActionCall>{{0, seconds(0)}, {1, seconds(1.0)}, {3, seconds(4.0)}}));
    EXPECT_FALSE(Task<bool>::detached([&throttler] { return throttler.isPending(); }).waitBlocking());
}

TEST_F(ThrottlerTest, ImmediateCallsMayOverlap)
{
    Throttler<int> throttler(1.0, clock);
    auto slow = update(throttler, 0, 3s);
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    at(0.5); // the running call has not finished, so no spacing applies yet
    update(throttler, 1).waitBlocking();
    EXPECT_EQ(calls(), (std::vector<ActionCall>{{0, seconds(0)}, {1, seconds(0.5)}}));
    at(3.0);
    slow.waitBlocking();
}

TEST_F(ThrottlerTest, ZeroOrNegativeIntervalCallsEveryUpdateAtOnce)
{
    for (double interval : {0.0, -1.0, -std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(interval);
        Throttler<int> throttler(interval, clock);
        // Calls pile up in the fixture across the loop, so each interval is measured against the
        // count before it: 0, 3 and then 6.
        const auto before = calls().size();
        for (int v = 0; v < 3; ++v) {
            update(throttler, v).waitBlocking();
        }
        EXPECT_EQ(calls().size(), before + 3);
        EXPECT_EQ(clock->pendingTimers(), 0u);
    }
}

TEST_F(ThrottlerTest, CancelledCallerDeliversAtOnceInsteadOfWaiting)
{
    Throttler<int> throttler(1.0, clock);
    update(throttler, 0).waitBlocking();
    at(0.2);
    auto scheduling = update(throttler, 1);
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    scheduling.cancel();
    scheduling.waitBlocking();
    // Cancelling cuts the wait short but does not lose the value: 1 is delivered at 0.2 instead of
    // 1.0, and the update ends without an error.
    EXPECT_EQ(calls(), (std::vector<ActionCall>{{0, seconds(0)}, {1, seconds(0.2)}}));
}

TEST_F(ThrottlerTest, ThrowingActionFailsItsUpdateAndLeavesTheThrottlerUsable)
{
    Throttler<int> throttler(1.0, clock);
    // This action never records, so the list at the end holds only the successful call.
    auto failing = [](int) -> awaitable<void> {
        throw std::runtime_error("action failed");
        co_return;
    };
    auto updateFailing = [&](int v) {
        return Task<void>::detached([&throttler, failing, v]() -> awaitable<void> { co_await throttler.update(v, failing); });
    };
    EXPECT_THROW(updateFailing(0).waitBlocking(), std::runtime_error);
    at(0.5);
    auto delayed = updateFailing(1);
    // A timer here shows that the failed call at 0 still counts for spacing.
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    at(1.5);
    EXPECT_THROW(delayed.waitBlocking(), std::runtime_error);
    EXPECT_FALSE(Task<bool>::detached([&throttler] { return throttler.isPending(); }).waitBlocking());

    // The delayed call failed at 1.5, so 2.5 is exactly one interval later and the update runs
    // without waiting.
    at(2.5);
    update(throttler, 2).waitBlocking();
    EXPECT_EQ(calls(), (std::vector<ActionCall>{{2, seconds(2.5)}}));
}

TEST(Throttler, RejectsIntervalsItCannotWaitFor)
{
    // 1e12 seconds is finite, but more than a signed 64-bit count of nanoseconds can hold (about
    // 9.2e9 seconds). The accepted 1e9 below fits.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e12}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(Throttler<int>{bad}, std::invalid_argument);
    }
    EXPECT_NO_THROW(Throttler<int>{1e9}); // about 31 years
}
