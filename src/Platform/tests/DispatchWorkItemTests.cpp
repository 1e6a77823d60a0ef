/*
 * Follows a work item through its life: queued or performed directly, cancelled before or during
 * its run, waited for and notified about. Completion is the state they share: it releases waiters
 * and notifications, and it is reached also when the block was dropped or threw. Tests on real
 * queues poll atomics for progress, while the fixture at the end drives wait deadlines with a
 * manual clock.
 */
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/DispatchWorkItem.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

using namespace std::chrono_literals;
using Platform::DispatchQueue;
using Platform::DispatchTime;
using Platform::DispatchTimeInterval;
using Platform::DispatchTimeoutResult;
using Platform::DispatchWorkItem;
using TestSupport::eventually;

TEST(DispatchWorkItem, NotifiesAfterTheBlockHasRunAndAtOnceWhenAlreadyDone)
{
    DispatchQueue queue("item.notify");
    std::atomic<int> ran{0};
    std::atomic<int> ranWhenNotified{-1};
    DispatchWorkItem item([&] { ++ran; });
    // Registered before the item is queued, so it covers the pending case. It copies the run
    // count, so a notification that came too early would store 0 and the check for 1 would fail.
    item.notify(queue, [&] { ranWhenNotified = ran.load(); });
    queue.async(item);
    EXPECT_TRUE(eventually([&] { return ranWhenNotified.load() == 1; }));
    EXPECT_EQ(item.wait(DispatchTime::now()), DispatchTimeoutResult::success);

    std::atomic<bool> late{false};
    item.notify(DispatchQueue::global(), [&] { late = true; });
    EXPECT_TRUE(eventually([&] { return late.load(); }));
}

TEST(DispatchWorkItem, CancelledBeforeItRunsIsDroppedButCompletes)
{
    DispatchQueue queue("item.cancel");
    std::atomic<bool> ran{false};
    std::atomic<bool> notified{false};
    DispatchWorkItem item([&] { ran = true; });
    item.notify(queue, [&] { notified = true; });
    item.cancel();
    EXPECT_TRUE(item.isCancelled());
    queue.async(item);
    // Returns although the block is dropped: a cancelled item still has to pass through the queue
    // to complete.
    item.wait();
    EXPECT_TRUE(eventually([&] { return notified.load(); }));
    EXPECT_FALSE(ran);
}

TEST(DispatchWorkItem, CancelWhileRunningLetsTheBlockFinish)
{
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    DispatchWorkItem item([&] {
        started = true;
        eventually([&] { return release.load(); });
        finished = true;
    });
    DispatchQueue::global().async(item);
    // Cancelling before the block has started would drop it, which is the previous test's case, so
    // the start must be seen first.
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    item.cancel();
    release = true;
    item.wait();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(item.isCancelled());
}

TEST(DispatchWorkItem, PerformRunsOnTheCallerAndRethrowsAfterCompleting)
{
    DispatchWorkItem item([] { throw std::runtime_error("boom"); });
    EXPECT_THROW(item.perform(), std::runtime_error);
    // The exception reaches the caller, yet the item already counts as complete, so a wait with no
    // time left succeeds.
    EXPECT_EQ(item.wait(DispatchTime::now()), DispatchTimeoutResult::success);
    EXPECT_THROW(DispatchWorkItem(std::function<void()>()), std::invalid_argument);
}

class DispatchWorkItemWait : public ::testing::Test {
protected:
    // Declared before scope because members are initialised in order and scope is built from this
    // clock.
    std::shared_ptr<Platform::ManualClock> clock = std::make_shared<Platform::ManualClock>();
    Platform::ScopedClock scope{clock};
};

TEST_F(DispatchWorkItemWait, TimesOutOnlyWhenTheClockPassesTheDeadline)
{
    DispatchWorkItem item([] {});
    const auto deadline = DispatchTime::now() + DispatchTimeInterval::milliseconds(50);
    auto waited = std::async(std::launch::async, [&] { return item.wait(deadline); });
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    // One millisecond short of the deadline the waiter must still block; the short real wait on
    // the future gives a wrong wake-up time to show.
    clock->advance(49ms);
    EXPECT_EQ(waited.wait_for(1ms), std::future_status::timeout);
    clock->advance(1ms);
    EXPECT_EQ(waited.get(), DispatchTimeoutResult::timedOut);
    // The item was not performed, so an earlier timeout leaves it incomplete and a new wait times
    // out as well.
    EXPECT_EQ(item.wait(DispatchTime::now()), DispatchTimeoutResult::timedOut);
}

TEST_F(DispatchWorkItemWait, SucceedsWhenPerformedBeforeTheDeadlineAndDropsItsTimer)
{
    DispatchWorkItem item([] {});
    auto waited = std::async(std::launch::async,
                             [&] { return item.wait(DispatchTime::now() + DispatchTimeInterval::seconds(1)); });
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    item.perform();
    EXPECT_EQ(waited.get(), DispatchTimeoutResult::success);
    EXPECT_EQ(clock->pendingTimers(), 0u);
}
