/*
 * Exercises a counting semaphore: what signal and wait report, how its value bounds concurrent
 * work, and how a timed wait ends. The timed tests install a manual clock before they wait. A
 * waiter on another thread is known to block once its timer is pending, and its deadline moves
 * closer only when the test advances that clock. The limit test runs on the global queue and needs
 * no clock.
 */
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/DispatchSemaphore.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

using namespace std::chrono_literals;
using Platform::DispatchGroup;
using Platform::DispatchQoS;
using Platform::DispatchQueue;
using Platform::DispatchSemaphore;
using Platform::DispatchTime;
using Platform::DispatchTimeInterval;
using Platform::DispatchTimeoutResult;

TEST(DispatchSemaphore, SignalReportsWhetherItWokeAWaiter)
{
    // A timed wait shows as a pending timer, which tells the test that the waiter blocks.
    auto clock = std::make_shared<Platform::ManualClock>();
    Platform::ScopedClock scope(clock);
    DispatchSemaphore semaphore(0);
    EXPECT_FALSE(semaphore.signal());
    // The signal above woke nobody and left a count of 1, so a wait with no time left still
    // succeeds; the next one finds 0.
    EXPECT_EQ(semaphore.wait(DispatchTime::now()), DispatchTimeoutResult::success);
    EXPECT_EQ(semaphore.wait(DispatchTime::now()), DispatchTimeoutResult::timedOut);

    auto waited = std::async(std::launch::async,
                             [&] { return semaphore.wait(DispatchTime::now() + DispatchTimeInterval::seconds(1)); });
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    EXPECT_TRUE(semaphore.signal());
    EXPECT_EQ(waited.get(), DispatchTimeoutResult::success);
    EXPECT_EQ(clock->pendingTimers(), 0u);
    EXPECT_THROW(DispatchSemaphore(-1), std::invalid_argument);
}

TEST(DispatchSemaphore, LimitsConcurrentWorkToItsValue)
{
    DispatchSemaphore slots(2);
    DispatchGroup group;
    std::atomic<int> active{0};
    std::atomic<int> peak{0};
    for (int i = 0; i < 50; ++i) {
        DispatchQueue::global().async(group, DispatchQoS::unspecified, {}, [&] {
            slots.wait();
            const int now = ++active;
            int seen = peak.load();
            // A failed exchange reloads seen, so the loop ends once this count is stored or
            // another block has stored one at least as high.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::yield();
            // Must come before the signal: otherwise the next block could count itself while this
            // one is still counted, and peak could reach 3 with two slots.
            --active;
            slots.signal();
        });
    }
    group.wait();
    EXPECT_LE(peak.load(), 2);
    EXPECT_GE(peak.load(), 1);
}

TEST(DispatchSemaphore, TimedWaitTimesOutOnTheClockAndGivesItsPlaceBack)
{
    auto clock = std::make_shared<Platform::ManualClock>();
    Platform::ScopedClock scope(clock);
    DispatchSemaphore semaphore(0);
    auto waited = std::async(std::launch::async,
                             [&] { return semaphore.wait(DispatchTime::now() + DispatchTimeInterval::milliseconds(10)); });
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    clock->advance(10ms);
    EXPECT_EQ(waited.get(), DispatchTimeoutResult::timedOut);
    // No waiter is left, so the signal is kept for the next wait.
    EXPECT_FALSE(semaphore.signal());
    EXPECT_EQ(semaphore.wait(DispatchTime::now()), DispatchTimeoutResult::success);
}
