/*
 * Tests the counter behind a dispatch group: work enters and leaves, and when the count reaches
 * zero waiters return and notifications are queued. Real pool threads are held by a flag where the
 * test needs work in flight. The timed tests install a manual clock, start the waiter on another
 * thread, and wait for its timer to appear before they touch the group or the clock.
 */
#include "Platform/Dispatch/DispatchGroup.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

using namespace std::chrono_literals;
using Platform::DispatchGroup;
using Platform::DispatchQoS;
using Platform::DispatchQueue;
using Platform::DispatchTime;
using Platform::DispatchTimeInterval;
using Platform::DispatchTimeoutResult;
using TestSupport::eventually;

TEST(DispatchGroup, NotifiesAndReleasesWaitersOnceAllWorkHasLeft)
{
    DispatchGroup group;
    DispatchQueue queue("group.notify");
    std::atomic<bool> release{false};
    std::atomic<int> done{0};
    std::atomic<int> doneWhenNotified{-1};
    for (int i = 0; i < 5; ++i) {
        // Keeps the blocks inside the group until `release` is set, so the notification below is
        // registered while the group is not empty.
        DispatchQueue::global().async(group, DispatchQoS::unspecified, {}, [&] {
            eventually([&] { return release.load(); });
            ++done;
        });
    }
    group.notify(queue, [&] { doneWhenNotified = done.load(); });
    EXPECT_EQ(doneWhenNotified.load(), -1);
    release = true;
    group.wait();
    EXPECT_EQ(done.load(), 5);
    // The notification is queued when the group empties and may run after wait() has returned, so
    // it is polled for. Seeing 5 proves it came after the last block's increment.
    EXPECT_TRUE(eventually([&] { return doneWhenNotified.load() == 5; }));

    std::atomic<bool> immediate{false};
    group.notify(queue, [&] { immediate = true; });  // empty group: at once
    EXPECT_TRUE(eventually([&] { return immediate.load(); }));
}

TEST(DispatchGroup, LeavingMoreOftenThanEnteringThrowsAndChangesNothing)
{
    DispatchGroup group;
    EXPECT_THROW(group.leave(), std::logic_error);
    group.enter();
    group.enter();
    group.leave();
    group.leave();
    EXPECT_THROW(group.leave(), std::logic_error);

    group.enter();
    // A deadline of now turns the wait into a poll: it times out while one entry is open and
    // succeeds once that has left.
    EXPECT_EQ(group.wait(DispatchTime::now()), DispatchTimeoutResult::timedOut);
    group.leave();
    EXPECT_EQ(group.wait(DispatchTime::now()), DispatchTimeoutResult::success);
}

TEST(DispatchGroup, WaiterReturnsWhenTheGroupEmptiesEvenIfWorkReentersAtOnce)
{
    // A timed wait shows as a pending timer, which tells the test that the waiter blocks.
    auto clock = std::make_shared<Platform::ManualClock>();
    Platform::ScopedClock scope(clock);
    DispatchGroup group;
    group.enter();
    auto waited = std::async(std::launch::async,
                             [&] { return group.wait(DispatchTime::now() + DispatchTimeInterval::seconds(1)); });
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    group.leave();
    // The count may be back at one before the waiter wakes. It must still report success, because
    // the group was empty for a moment; a waiter that merely rechecked the count would go on
    // blocking.
    group.enter();
    EXPECT_EQ(waited.get(), DispatchTimeoutResult::success);
    group.leave();
}

TEST(DispatchGroup, TimedWaitTimesOutOnlyWhenTheClockPassesTheDeadline)
{
    auto clock = std::make_shared<Platform::ManualClock>();
    Platform::ScopedClock scope(clock);
    DispatchGroup group;
    group.enter();
    auto waited = std::async(std::launch::async,
                             [&] { return group.wait(DispatchTime::now() + DispatchTimeInterval::seconds(2)); });
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    clock->advance(1s);
    // The clock stands at 1 s of the 2 s deadline, so the waiter must still be blocked. The 1 ms
    // is real time and does not move the manual clock.
    EXPECT_EQ(waited.wait_for(1ms), std::future_status::timeout);
    clock->advance(1s);
    EXPECT_EQ(waited.get(), DispatchTimeoutResult::timedOut);

    auto second = std::async(std::launch::async,
                             [&] { return group.wait(DispatchTime::now() + DispatchTimeInterval::seconds(2)); });
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    // The clock has not moved since this wait began, so success can come from the leave alone.
    group.leave();
    EXPECT_EQ(second.get(), DispatchTimeoutResult::success);
}
