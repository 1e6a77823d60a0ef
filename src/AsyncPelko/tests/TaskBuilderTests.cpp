/*
 * Checks the functions that hand out a task together with the continuation that completes it, and
 * the sleep that takes its length in seconds. Builders are awaited inside a coroutine through
 * blockOn, after which the plain test thread resumes the continuation and reads the task. The
 * sleep tests run on a manual clock and count its pending timers to tell a sleep that is waiting
 * from one that returned at once.
 */
#include "AsyncPelko/TaskBuilder.hpp"

#include "AsyncPelko/Errors.hpp"
#include "AsyncPelko/Task.hpp"
#include "AsyncPelko/TaskSleep.hpp"
#include "AsyncPelko/tests/TaskTestSupport.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;
using namespace AsyncPelko;
using asio::awaitable;
using AsyncPelkoTesting::blockOn;

TEST(TaskBuilder, ResumedContinuationCompletesTheReturnedTask)
{
    auto [task, continuation] = blockOn([]() -> awaitable<TaskAndContinuation<int>> { co_return co_await makeTask<int>(); });
    continuation.resume(7);
    EXPECT_EQ(task.waitBlocking(), 7);
    // The task already holds 7, so a second resume is reported to the caller and cannot replace
    // the result.
    EXPECT_THROW(continuation.resume(8), ContinuationMisuse);

    auto [failing, failure] = blockOn(
        []() -> awaitable<TaskAndContinuation<int>> { co_return co_await makeDetachedThrowingTask<int>(); });
    failure.resumeThrowing(std::runtime_error("no reply"));
    EXPECT_THROW(failing.waitBlocking(), std::runtime_error);

    auto [done, finish] = blockOn([]() -> awaitable<TaskAndContinuation<void>> { co_return co_await makeDetachedTask<void>(); });
    finish.resume();
    done.waitBlocking();
}

TEST(TaskBuilder, WaitersSuspendUntilTheResumeAndCancellationDoesNotEndTheWait)
{
    auto [task, continuation] =
        blockOn([]() -> awaitable<TaskAndContinuation<int>> { co_return co_await makeThrowingTask<int>(); });
    auto waiter = Task<int>::detached([task = task]() -> awaitable<int> { co_return co_await task.value(); });
    // Cancelling the task or its waiter only marks them. The continuation is still owed, so both
    // stay unfinished until resume(11) supplies the value.
    task.cancel();
    waiter.cancel();
    EXPECT_FALSE(task.isFinished());
    EXPECT_FALSE(waiter.isFinished());
    continuation.resume(11);
    EXPECT_EQ(waiter.waitBlocking(), 11);
}

TEST(TaskBuilder, ConcurrentBuildersNeverExchangeTasksOrContinuations)
{
    constexpr int count = 32;
    std::vector<Task<TaskAndContinuation<int>>> builders;
    for (int i = 0; i < count; ++i) {
        builders.push_back(Task<TaskAndContinuation<int>>::detached(
            []() -> awaitable<TaskAndContinuation<int>> { co_return co_await makeDetachedTask<int>(); }));
    }
    std::vector<Task<int>> tasks;
    for (int i = 0; i < count; ++i) {
        auto [task, continuation] = builders[i].waitBlocking();
        // Each continuation gets the index of its builder. If two builders had swapped halves of
        // their pairs, some tasks[i] would deliver a number other than i below.
        continuation.resume(i);
        tasks.push_back(task);
    }
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(tasks[i].waitBlocking(), i);
    }
}

TEST(TaskBuilder, AttachedTakeTheCallersPriorityDetachedDoNot)
{
    using Priorities = std::vector<std::optional<TaskPriority>>;
    auto seen = blockOn(
        []() -> awaitable<Priorities> {
            Priorities out;
            auto a = co_await makeTask<int>();
            auto b = co_await makeThrowingTask<int>(TaskPriority::utility);
            auto c = co_await makeDetachedTask<int>();
            auto d = co_await makeDetachedThrowingTask<int>(TaskPriority::background);
            // All four pairs have the same type, whichever builder made them, so one loop can read
            // each priority and then resume the continuation, leaving no task unfinished.
            for (auto* pair : {&a, &b, &c, &d}) {
                out.push_back(pair->first.priority());
                pair->second.resume(0);
            }
            co_return out;
        },
        TaskPriority::high);
    // The caller runs at high. The first task inherits that, the second overrides it with utility,
    // the third is detached and has none, and the fourth has only the background it was given.
    EXPECT_EQ(seen, (Priorities{TaskPriority::high, TaskPriority::utility, std::nullopt, TaskPriority::background}));
}

class TaskSleep : public ::testing::Test {
protected:
    std::shared_ptr<Platform::ManualClock> clock = std::make_shared<Platform::ManualClock>();

    Task<void> sleeper(double seconds)
    {
        return Task<void>::detached([seconds, c = clock]() -> awaitable<void> {
            auto sleeping = AsyncPelko::sleep(seconds, c);
            co_await std::move(sleeping);
        });
    }
};

TEST_F(TaskSleep, SleepsTheGivenSecondsOnTheClock)
{
    auto t = sleeper(0.25);
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    // 0.25 s is 250 ms, so after 249 ms the timer must still be pending, and the last millisecond
    // releases it.
    clock->advance(249ms);
    EXPECT_EQ(clock->pendingTimers(), 1u);
    clock->advance(1ms);
    t.waitBlocking();

    // Whole seconds given as an integer.
    auto whole = Task<void>::detached([c = clock]() -> awaitable<void> {
        auto sleeping = sleep(2, c);
        co_await std::move(sleeping);
    });
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    clock->advance(2s);
    whole.waitBlocking();
}

TEST_F(TaskSleep, ZeroNegativeAndNotANumberReturnAtOnce)
{
    // 1e-12 is positive but far shorter than a nanosecond, and NaN compares false with everything,
    // so neither is caught by a simple test for zero or less.
    for (double seconds : {0.0, 1e-12, -2.0, -std::numeric_limits<double>::infinity(), std::nan("")}) {
        SCOPED_TRACE(seconds);
        auto t = sleeper(seconds);
        // The clock stands still here, so a sleep that set a timer would never end. Polling first
        // turns that into a failed assertion instead of a blocked test.
        ASSERT_TRUE(TestSupport::eventually([&] { return t.isFinished(); }));
        t.waitBlocking();
        EXPECT_EQ(clock->pendingTimers(), 0u);
    }
}

TEST_F(TaskSleep, EndlessSleepsLastUntilCancelled)
{
    // 1e300 is finite but far beyond any 64-bit tick count, so it has to behave like infinity.
    // Even a jump of 100 years leaves the timer pending.
    for (double seconds : {std::numeric_limits<double>::infinity(), 1e300}) {
        SCOPED_TRACE(seconds);
        auto t = sleeper(seconds);
        ASSERT_TRUE(clock->waitForPendingTimers(1));
        clock->advance(std::chrono::hours(24 * 365 * 100));
        EXPECT_EQ(clock->pendingTimers(), 1u);
        t.cancel();
        EXPECT_THROW(t.waitBlocking(), CancellationError);
        EXPECT_EQ(clock->pendingTimers(), 0u);
    }
}

TEST_F(TaskSleep, CancellationEndsTheSleepWithCancellationError)
{
    auto t = sleeper(10);
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    t.cancel();
    EXPECT_THROW(t.waitBlocking(), CancellationError);

    // Already cancelled: even a zero sleep reports it.
    std::atomic<bool> go{false};
    auto late = Task<void>::detached([&go]() -> awaitable<void> {
        // Spins until the test has called cancel, so the sleep is certain to begin in a task that
        // is already cancelled.
        while (!go) {
        }
        auto sleeping = AsyncPelko::sleep(0.0);
        co_await std::move(sleeping);
    });
    late.cancel();
    go = true;
    EXPECT_THROW(late.waitBlocking(), CancellationError);
}
