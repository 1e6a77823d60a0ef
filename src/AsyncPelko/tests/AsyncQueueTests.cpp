/*
 * Checks a serial queue for coroutine functions, submitted either with performSerially, which
 * returns the outcome, or with dispatchOperation, which returns nothing to wait on. Functions that
 * sleep do so on a manual clock, and a Journal shared with the test body records their starts,
 * ends and overlaps. The usual sequence is to submit, wait until the function sleeps or is counted
 * as waiting, then advance the clock by one second to let one function finish. Skipping a wait
 * would leave the submission order to the thread pool.
 */
#include "AsyncPelko/AsyncQueue.hpp"

#include "AsyncPelko/Sleep.hpp"
#include "AsyncPelko/Task.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace AsyncPelko;
using asio::awaitable;

namespace {

// Records what ran, in order, and whether two functions ever overlapped.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> events;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};

    void enter(const std::string& name)
    {
        // The previous count is 0 when nothing else is between enter and leave. The overlap flag
        // is sticky, so one bad moment is still visible when the test ends.
        if (running.fetch_add(1) != 0) {
            overlapped = true;
        }
        add("start " + name);
    }
    void leave(const std::string& name)
    {
        add("end " + name);
        // Decremented after the end event is logged, so the function counts as running until its
        // last entry is written.
        running.fetch_sub(1);
    }
    void add(const std::string& e)
    {
        std::lock_guard lock(mutex);
        events.push_back(e);
    }
    // Returns a copy made under the lock, so the caller can compare it while functions may still
    // be logging.
    std::vector<std::string> snapshot()
    {
        std::lock_guard lock(mutex);
        return events;
    }
};

class AsyncQueueTest : public ::testing::Test {
protected:
    std::shared_ptr<Platform::ManualClock> clock = std::make_shared<Platform::ManualClock>();
    Journal journal;

    // Submits from its own task; the function logs itself around a 1 s sleep on the clock and
    // returns `result` (or throws when `result` is empty).
    Task<std::string> submitSleeping(AsyncQueue& queue, std::string name, std::optional<std::string> result)
    {
        // Everything the function needs is captured by value except the fixture, reached through
        // this, which must outlive the submitted work.
        auto function = [this, name, result]() -> awaitable<std::string> {
            journal.enter(name);
            auto sleeping = sleepFor(1s, clock);
            co_await std::move(sleeping);
            // Logged before the failure is thrown, so a failing function still leaves a complete
            // start and end pair.
            journal.leave(name);
            if (!result) {
                throw std::runtime_error(name + " failed");
            }
            co_return *result;
        };
        // The queue is captured by reference. A test that destroys it early must first make sure
        // the submitter has reached it.
        return Task<std::string>::detached([&queue, function]() -> awaitable<std::string> {
            auto waiting = queue.performSerially(function);
            co_return co_await std::move(waiting);
        });
    }
};

} // namespace

TEST_F(AsyncQueueTest, RunsOneAtATimeInSubmissionOrderAndErrorsStayWithTheirSubmitter)
{
    AsyncQueue queue;
    auto first = submitSleeping(queue, "1", std::nullopt);
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    // An idle queue started the first at once; the others wait behind it.
    EXPECT_TRUE(queue.isExecuting());
    // The running function is not counted as waiting, so a queue with one submission reports 0.
    EXPECT_EQ(queue.waitingCount(), 0u);
    auto second = submitSleeping(queue, "2", "two");
    ASSERT_TRUE(TestSupport::eventually([&] { return queue.waitingCount() == 1; }));
    auto third = submitSleeping(queue, "3", "three");
    ASSERT_TRUE(TestSupport::eventually([&] { return queue.waitingCount() == 2; }));

    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(clock->waitForPendingTimers(1));
        // Each finished function pulls the next out of the waiting list: 2 wait while "1" sleeps,
        // 1 while "2" sleeps and 0 while "3" sleeps.
        EXPECT_EQ(queue.waitingCount(), static_cast<std::size_t>(2 - i));
        clock->advance(1s);
    }
    EXPECT_THROW(first.waitBlocking(), std::runtime_error);
    EXPECT_EQ(second.waitBlocking(), "two");
    EXPECT_EQ(third.waitBlocking(), "three");
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2", "start 3", "end 3"}));
    EXPECT_FALSE(journal.overlapped);
    ASSERT_TRUE(TestSupport::eventually([&] { return !queue.isExecuting(); }));
    EXPECT_EQ(queue.waitingCount(), 0u);
}

TEST_F(AsyncQueueTest, DispatchedOperationsRunInTheOrderTheyWereDispatched)
{
    constexpr int count = 2000;
    AsyncQueue queue;
    std::vector<int> order; // touched only by the queue's functions, one at a time
    std::atomic<int> done{0};
    // A single thread dispatches everything, so the submission order is simply the loop index and
    // the recorded order must be 0 to 1999.
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0) {
            queue.dispatchOperation([&, i]() -> awaitable<void> {
                order.push_back(i);
                ++done;
                co_return;
            });
        } else {
            queue.dispatchOperation([&, i]() -> awaitable<int> {
                order.push_back(i);
                ++done;
                // Odd multiples of 3 throw after recording themselves: 3 and 9 fail, while 5 and 7
                // return. Neither the dropped errors nor the unused int results may disturb the
                // order.
                if (i % 3 == 0) {
                    throw std::runtime_error("dropped");
                }
                co_return i;
            });
        }
    }
    ASSERT_TRUE(TestSupport::eventually([&] { return done == count; }));
    // The counter reaches its target from inside the last function, which may not have returned
    // yet. Waiting for idle as well keeps the locals it refers to from being used after the test
    // ends.
    ASSERT_TRUE(TestSupport::eventually([&] { return !queue.isExecuting(); }));
    std::vector<int> expected(count);
    for (int i = 0; i < count; ++i) {
        expected[i] = i;
    }
    EXPECT_EQ(order, expected);
}

TEST_F(AsyncQueueTest, AFailingDispatchReportsNothingAndTheNextRuns)
{
    AsyncQueue queue;
    queue.dispatchOperation([]() -> awaitable<void> {
        throw std::runtime_error("lost");
        // Unreachable, but it makes the lambda a coroutine. Without it the exception would leave
        // the call itself instead of being raised when the awaitable runs.
        co_return;
    });
    // Submitted right behind the failing operation without waiting for it, so the queue may still
    // be busy or already idle when this one arrives.
    auto next = Task<int>::detached([&queue]() -> awaitable<int> {
        auto function = []() -> awaitable<int> { co_return 5; };
        auto waiting = queue.performSerially(function);
        co_return co_await std::move(waiting);
    });
    EXPECT_EQ(next.waitBlocking(), 5);
}

TEST_F(AsyncQueueTest, VoidFunctionsResumeTheirSubmitterOnceFinished)
{
    AsyncQueue queue;
    std::atomic<bool> ran{false};
    auto submitter = Task<bool>::detached([&]() -> awaitable<bool> {
        auto function = [&]() -> awaitable<void> {
            auto sleeping = sleepFor(1s, clock);
            co_await std::move(sleeping);
            ran = true;
        };
        auto waiting = queue.performSerially(function);
        co_await std::move(waiting);
        // Yields true only if the function set the flag before its submitter was resumed, since
        // nothing else sets it.
        co_return ran.load();
    });
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    EXPECT_FALSE(submitter.isFinished());
    clock->advance(1s);
    EXPECT_TRUE(submitter.waitBlocking());
}

TEST_F(AsyncQueueTest, CancelledSubmitterStillGetsItsOutcomeInTurn)
{
    AsyncQueue queue;
    auto first = submitSleeping(queue, "1", "one");
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    auto second = submitSleeping(queue, "2", "two");
    ASSERT_TRUE(TestSupport::eventually([&] { return queue.waitingCount() == 1; }));
    second.cancel();
    clock->advance(1s);
    // The timer of "2" shows that it took its turn even though its submitter was cancelled while
    // waiting.
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    clock->advance(1s);
    EXPECT_EQ(second.waitBlocking(), "two");
    EXPECT_EQ(first.waitBlocking(), "one");
}

TEST_F(AsyncQueueTest, WaitingSubmissionsRunAfterTheOwnerDroppedTheQueue)
{
    // Held in an optional so that the test can destroy the queue in the middle while "1" is
    // asleep.
    auto queue = std::make_optional<AsyncQueue>();
    auto first = submitSleeping(*queue, "1", "one");
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    auto second = submitSleeping(*queue, "2", "two");
    // The second submitter uses the queue through a reference, so it must have handed its function
    // over before the queue is destroyed.
    ASSERT_TRUE(TestSupport::eventually([&] { return queue->waitingCount() == 1; }));
    std::atomic<bool> dispatched{false};
    queue->dispatchOperation([&]() -> awaitable<void> {
        dispatched = true;
        co_return;
    });
    // At this point "1" is running while "2" and the dispatched operation wait; all three must
    // still complete without the queue object.
    queue.reset();
    clock->advance(1s);
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    // Two advances are enough for three functions, because the dispatched one does not sleep and
    // follows "2" directly.
    clock->advance(1s);
    EXPECT_EQ(first.waitBlocking(), "one");
    EXPECT_EQ(second.waitBlocking(), "two");
    EXPECT_TRUE(TestSupport::eventually([&] { return dispatched.load(); }));
}

TEST_F(AsyncQueueTest, ManyConcurrentSubmittersEachGetTheirOwnResultWithoutOverlap)
{
    constexpr int count = 64;
    AsyncQueue queue;
    std::vector<Task<int>> submitters;
    for (int i = 0; i < count; ++i) {
        submitters.push_back(Task<int>::detached([&, i]() -> awaitable<int> {
            auto function = [&, i]() -> awaitable<int> {
                journal.enter(std::to_string(i));
                // Suspends on the pool, so another submission could slip in if the queue let it.
                auto yielding = Task<void>::detached([]() -> awaitable<void> { co_return; });
                co_await yielding.value();
                journal.leave(std::to_string(i));
                // Results differ for each index, so an outcome delivered to the wrong submitter
                // would fail the comparison below.
                co_return i * i;
            };
            auto waiting = queue.performSerially(function);
            co_return co_await std::move(waiting);
        }));
    }
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(submitters[i].waitBlocking(), i * i);
    }
    EXPECT_FALSE(journal.overlapped);
    // 64 functions log a start and an end each, giving 128 events. Their order is left unchecked
    // because the submitters race for their places.
    EXPECT_EQ(journal.snapshot().size(), 2u * count);
}
