/*
 * Checks how a TaskBag ties the lifetime of tasks to its own: releasing the bag cancels tasks that
 * are still running, while finished ones have already dropped out. Tasks sleep on a manual clock,
 * so they stay suspended until a test advances time or the bag cancels them. Waiting on a task
 * afterwards tells the two endings apart, a value or a CancellationError.
 */
#include "AsyncPelko/TaskBag.hpp"

#include "AsyncPelko/Errors.hpp"
#include "AsyncPelko/Sleep.hpp"
#include "AsyncPelko/Task.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace AsyncPelko;
using asio::awaitable;

namespace {

class TaskBagTest : public ::testing::Test {
protected:
    std::shared_ptr<Platform::ManualClock> clock = std::make_shared<Platform::ManualClock>();

    Task<int> longSleep()
    {
        return Task<int>::detached([c = clock]() -> awaitable<int> {
            auto sleeping = sleepFor(10s, c);
            co_await std::move(sleeping);
            co_return 1;
        });
    }
};

} // namespace

TEST_F(TaskBagTest, ReleasingTheBagCancelsWhatIsStillRunning)
{
    auto sleeping = longSleep();
    auto other = Task<std::string>::detached([c = clock]() -> awaitable<std::string> {
        auto s = sleepFor(10s, c);
        co_await std::move(s);
        co_return "late";
    });
    // Both tasks are parked on the clock before the bag takes them. Time is not advanced in this
    // test, so only cancellation can end them.
    ASSERT_TRUE(clock->waitForPendingTimers(2));
    {
        TaskBag bag;
        bag.store(sleeping);
        disposedBy(other, bag);
        EXPECT_EQ(bag.count(), 2u);
    }
    EXPECT_THROW(sleeping.waitBlocking(), CancellationError);
    EXPECT_THROW(other.waitBlocking(), CancellationError);
}

TEST_F(TaskBagTest, FinishedTasksLeaveByThemselvesAndAreNotCancelledLater)
{
    auto done = Task<int>::detached([]() -> awaitable<int> { co_return 3; });
    auto failed = Task<void>::detached([]() -> awaitable<void> {
        // The co_return after the throw is unreachable but makes the lambda a coroutine, so the
        // exception surfaces inside the task.
        throw std::runtime_error("failed");
        co_return;
    });
    done.waitBlocking();
    {
        TaskBag bag;
        bag.store(done);
        bag.store(failed);
        // Polled because nothing has waited for the failed task, which may still be running when
        // it is stored.
        EXPECT_TRUE(TestSupport::eventually([&] { return bag.count() == 0; }));
    }
    // The bag is gone by now, so an entry left behind would have been cancelled with it.
    EXPECT_FALSE(done.isCancelled());
    EXPECT_FALSE(failed.isCancelled());
}

TEST_F(TaskBagTest, OneTaskStoredTwiceIsTwoEntriesThatBothLeaveWhenItEnds)
{
    auto sleeping = longSleep();
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    TaskBag bag;
    bag.store(sleeping);
    bag.store(sleeping);
    EXPECT_EQ(bag.count(), 2u);
    clock->advance(10s);
    EXPECT_EQ(sleeping.waitBlocking(), 1);
    EXPECT_TRUE(TestSupport::eventually([&] { return bag.count() == 0; }));

    // Released first: cancelled twice, which is the same as once.
    auto second = longSleep();
    {
        TaskBag released;
        released.store(second);
        released.store(second);
    }
    EXPECT_THROW(second.waitBlocking(), CancellationError);
}

TEST_F(TaskBagTest, StoresFromManyTasksAtOnceAreAllKept)
{
    constexpr int count = 64;
    std::vector<Task<int>> sleepers;
    for (int i = 0; i < count; ++i) {
        sleepers.push_back(longSleep());
    }
    // Held in an optional so the bag can be destroyed on cue while the sleepers stay in scope.
    auto bag = std::make_optional<TaskBag>();
    std::vector<Task<void>> storers;
    for (auto& s : sleepers) {
        storers.push_back(Task<void>::detached([s, &bag]() -> awaitable<void> {
            auto storing = storeIn(s, *bag);
            co_await std::move(storing);
        }));
    }
    // Each storer uses the bag by reference, so all must end before the count is read and the bag
    // reset.
    for (auto& s : storers) {
        s.waitBlocking();
    }
    EXPECT_EQ(bag->count(), static_cast<std::size_t>(count));
    bag.reset();
    for (auto& s : sleepers) {
        EXPECT_THROW(s.waitBlocking(), CancellationError);
    }
}

TEST_F(TaskBagTest, SharedBagDroppedRightAfterDisposalCancelsTheTask)
{
    auto sleeping = longSleep();
    auto bag = std::make_shared<TaskBag>();
    disposedBy(sleeping, *bag);
    // This drops the only owner, so the registration must already be in force when disposedBy
    // returns.
    bag.reset();
    EXPECT_THROW(sleeping.waitBlocking(), CancellationError);
}
