/*
 * Checks timers on a clock moved by hand and on the real system clock, and the swapping of the
 * process-wide current clock. On the manual clock time moves through advance(), which runs the due
 * callbacks before it returns, so the tests read their results right after it. The system clock
 * tests wait on promises instead, because their callbacks run at a time the test does not control.
 */
#include "Platform/Dispatch/Clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Platform::Clock;
using Platform::ManualClock;

TEST(ManualClock, FiresDueTimersInDeadlineOrderWithTheirOwnNow)
{
    ManualClock clock;
    const auto start = clock.now();
    std::vector<std::pair<int, Clock::Duration>> fired;
    // Scheduled out of order on purpose, so that firing in order of scheduling would be noticed.
    clock.schedule(start + 30ms, [&] { fired.emplace_back(3, clock.now() - start); });
    clock.schedule(start + 10ms, [&] { fired.emplace_back(1, clock.now() - start); });
    clock.schedule(start + 20ms, [&] { fired.emplace_back(2, clock.now() - start); });
    clock.schedule(start + 50ms, [&] { fired.emplace_back(5, clock.now() - start); });

    // Inside each callback now() is that timer's own deadline, not the target of the advance: the
    // first sees 10 ms although the clock is on its way to 30. A deadline equal to the target
    // counts as due.
    clock.advance(30ms);
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(fired[0], std::make_pair(1, Clock::Duration(10ms)));
    EXPECT_EQ(fired[1], std::make_pair(2, Clock::Duration(20ms)));
    EXPECT_EQ(fired[2], std::make_pair(3, Clock::Duration(30ms)));
    EXPECT_EQ(clock.now() - start, 30ms);
    EXPECT_EQ(clock.pendingTimers(), 1u);
}

TEST(ManualClock, CancelledTimerNeverFiresAndCancelAfterFiringReportsFalse)
{
    ManualClock clock;
    int fired = 0;
    auto a = clock.schedule(clock.now() + 5ms, [&] { ++fired; });
    auto b = clock.schedule(clock.now() + 5ms, [&] { ++fired; });
    // Both timers share a deadline, so the single firing below shows that cancelling one leaves
    // the other alone.
    EXPECT_TRUE(clock.cancel(a));
    clock.advance(5ms);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(clock.cancel(b));
    EXPECT_FALSE(clock.cancel(a));
}

TEST(ManualClock, TimerScheduledWhileFiringRunsInTheSameAdvanceWhenDue)
{
    ManualClock clock;
    std::vector<int> fired;
    // The callback calls back into the clock while advance() is running. It sees now() at 1 ms, so
    // the new timer is due at 2 ms, still within the 5 ms.
    clock.schedule(clock.now() + 1ms, [&] {
        fired.push_back(1);
        clock.schedule(clock.now() + 1ms, [&] { fired.push_back(2); });
    });
    clock.advance(5ms);
    EXPECT_EQ(fired, (std::vector<int>{1, 2}));
}

TEST(ManualClock, AWaiterForPendingTimersHearsOfOnesDueAfterTheEarliest)
{
    ManualClock clock;
    clock.schedule(clock.now() + 1ms, [] {});
    auto waited = std::async(std::launch::async, [&] { return clock.waitForPendingTimers(3, 90s); });
    // Scheduled elsewhere while it waits, each later than the one before.
    std::this_thread::sleep_for(100ms);
    // The earliest deadline does not change here, so a waiter woken just for a new earliest timer
    // would sleep on.
    clock.schedule(clock.now() + 2ms, [] {});
    clock.schedule(clock.now() + 3ms, [] {});
    // Shorter than the waiter's own 90 s limit, so a missed wake-up fails here rather than after
    // that limit has run out.
    ASSERT_EQ(waited.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(waited.get());
}

TEST(SystemClock, FiresAfterTheDeadlineAndNotBefore)
{
    auto clock = Clock::system();
    std::promise<Clock::TimePoint> firedAt;
    const auto deadline = clock->now() + 5ms;
    clock->schedule(deadline, [&] { firedAt.set_value(clock->now()); });
    EXPECT_GE(firedAt.get_future().get(), deadline);
}

TEST(SystemClock, CancelledBeforeDeadlineNeverFires)
{
    auto clock = Clock::system();
    std::atomic<bool> fired{false};
    auto id = clock->schedule(clock->now() + 50ms, [&] { fired = true; });
    EXPECT_TRUE(clock->cancel(id));
    std::promise<void> later;
    // Once this later timer has fired, the cancelled deadline has surely passed, so the check
    // below does not come too early.
    clock->schedule(clock->now() + 60ms, [&] { later.set_value(); });
    later.get_future().wait();
    EXPECT_FALSE(fired);
}

TEST(ScopedClock, InstallsAndRestoresTheProcessClock)
{
    auto manual = std::make_shared<ManualClock>();
    {
        Platform::ScopedClock scope(manual);
        EXPECT_EQ(Clock::current(), manual);
    }
    EXPECT_EQ(Clock::current(), Clock::system());
}
