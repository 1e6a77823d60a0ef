/*
 * Checks a queue that runs operation objects one at a time and returns each outcome to the
 * coroutine that submitted it. Step operations sleep on a manual clock, so a test decides when the
 * running one ends by advancing one second, and they record starts, ends and overlaps in a Shared
 * object. Submissions come from detached tasks, whose arrival order is not fixed by the order of
 * the calls. Tests therefore wait for a pending timer or for waitingCount before they submit the
 * next one.
 */
#include "AsyncPelko/AsyncOperationQueue.hpp"

#include "AsyncPelko/Sleep.hpp"
#include "AsyncPelko/Task.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace AsyncPelko;
using asio::awaitable;

namespace {

// State that the steps and the test body use from different threads: events is guarded by the
// mutex, and the two flags are atomic. Steps hold a plain pointer to it, so it must outlive them.
struct Shared {
    std::shared_ptr<Platform::ManualClock> clock = std::make_shared<Platform::ManualClock>();
    std::mutex mutex;
    std::vector<std::string> events;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};

    void add(const std::string& e)
    {
        std::lock_guard lock(mutex);
        events.push_back(e);
    }
};

// Sleeps a second on the test clock, then yields `result` as an untyped value, or throws
// when `fail` is set.
struct Step {
    // Not owned; it points at the fixture's Shared.
    Shared* shared;
    std::string name;
    std::any result;
    bool fail = false;

    awaitable<std::any> run()
    {
        // fetch_add returns the count before the increment, so anything other than 0 means another
        // step has started and not yet finished.
        if (shared->running.fetch_add(1) != 0) {
            shared->overlapped = true;
        }
        shared->add("start " + name);
        auto sleeping = sleepFor(1s, shared->clock);
        co_await std::move(sleeping);
        shared->add("end " + name);
        // Lowered before the possible throw. Otherwise a failing step would leave the count at 1
        // and the next step would be reported as an overlap.
        shared->running.fetch_sub(1);
        if (fail) {
            throw std::runtime_error(name + " failed");
        }
        co_return result;
    }
};

// An operation with a concrete result type.
struct Square {
    int value;
    awaitable<int> run() { co_return value * value; }
};

class AsyncOperationQueueTest : public ::testing::Test {
protected:
    Shared shared;
    AsyncOperationQueue<Step> queue;

    // Starts a separate task for the submission, so the caller gets control back at once. R is the
    // type the submitter asks for, which may differ from what the step stored in its std::any.
    template <typename R>
    Task<R> submit(Step step)
    {
        return Task<R>::detached([this, step]() -> awaitable<R> {
            auto waiting = queue.template performSerially<R>(step);
            // An asio awaitable is move-only and can be awaited once, so the named local has to be
            // moved into co_await.
            co_return co_await std::move(waiting);
        });
    }
};

} // namespace

TEST_F(AsyncOperationQueueTest, RunsInOrderOneAtATimeAndAFailureStaysWithItsSubmitter)
{
    auto first = submit<int>(Step{&shared, "1", 1, true});
    // A pending timer proves that step 1 has started and is asleep, so the submissions that follow
    // must line up behind it.
    ASSERT_TRUE(shared.clock->waitForPendingTimers(1));
    EXPECT_TRUE(queue.isExecuting());
    auto second = submit<int>(Step{&shared, "2", 2});
    ASSERT_TRUE(TestSupport::eventually([&] { return queue.waitingCount() == 1; }));
    // The explicit std::string matters: a bare literal would be stored in std::any as const char*,
    // which cannot be cast to std::string.
    auto third = submit<std::string>(Step{&shared, "3", std::string("three")});
    ASSERT_TRUE(TestSupport::eventually([&] { return queue.waitingCount() == 2; }));
    for (int i = 0; i < 3; ++i) {
        // The next step sets its timer only after the previous one has ended. Advancing without
        // this wait could move the clock before that timer exists and leave the step asleep.
        ASSERT_TRUE(shared.clock->waitForPendingTimers(1));
        shared.clock->advance(1s);
    }
    EXPECT_THROW(first.waitBlocking(), std::runtime_error);
    EXPECT_EQ(second.waitBlocking(), 2);
    EXPECT_EQ(third.waitBlocking(), "three");
    // Read without the lock because all three outcomes have been collected, so no step is still
    // appending.
    EXPECT_EQ(shared.events, (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2", "start 3", "end 3"}));
    EXPECT_FALSE(shared.overlapped);
    // Polled because receiving the last outcome does not by itself show that the queue has already
    // gone idle.
    ASSERT_TRUE(TestSupport::eventually([&] { return !queue.isExecuting(); }));
}

TEST_F(AsyncOperationQueueTest, VoidFormReturnsOnceTheOperationHasFinished)
{
    auto submitter = Task<bool>::detached([this]() -> awaitable<bool> {
        auto waiting = queue.performSerially(Step{&shared, "only", 1});
        co_await std::move(waiting);
        std::lock_guard lock(shared.mutex);
        // Two events, "start only" and "end only", mean the step had finished when the submitter
        // resumed. Resuming early would find just the first.
        co_return shared.events.size() == 2;
    });
    ASSERT_TRUE(shared.clock->waitForPendingTimers(1));
    EXPECT_FALSE(submitter.isFinished());
    shared.clock->advance(1s);
    EXPECT_TRUE(submitter.waitBlocking());
}

TEST_F(AsyncOperationQueueTest, CancelledSubmitterStillGetsItsOutcomeInTurn)
{
    auto first = submit<int>(Step{&shared, "1", 1});
    ASSERT_TRUE(shared.clock->waitForPendingTimers(1));
    auto second = submit<int>(Step{&shared, "2", 2});
    ASSERT_TRUE(TestSupport::eventually([&] { return queue.waitingCount() == 1; }));
    second.cancel();
    shared.clock->advance(1s);
    // This second timer appears only if step 2 starts, which shows that cancelling its submitter
    // did not remove it from the queue.
    ASSERT_TRUE(shared.clock->waitForPendingTimers(1));
    shared.clock->advance(1s);
    EXPECT_EQ(first.waitBlocking(), 1);
    EXPECT_EQ(second.waitBlocking(), 2);
}

TEST_F(AsyncOperationQueueTest, ResultsConvertToTheRequestedTypeAndAMismatchIsReported)
{
    // The untyped result itself, unchanged.
    auto untyped = submit<std::any>(Step{&shared, "any", 7});
    ASSERT_TRUE(shared.clock->waitForPendingTimers(1));
    shared.clock->advance(1s);
    EXPECT_EQ(std::any_cast<int>(untyped.waitBlocking()), 7);

    // Asking for another type is a programming error that reaches only its submitter.
    auto wrong = submit<std::string>(Step{&shared, "wrong", 7});
    ASSERT_TRUE(shared.clock->waitForPendingTimers(1));
    shared.clock->advance(1s);
    EXPECT_THROW(wrong.waitBlocking(), std::bad_any_cast);
    auto after = submit<int>(Step{&shared, "after", 8});
    ASSERT_TRUE(shared.clock->waitForPendingTimers(1));
    shared.clock->advance(1s);
    EXPECT_EQ(after.waitBlocking(), 8);

    AsyncOperationQueue<Square> squares;
    // The operation returns int and the submitter asks for long, so 81 reaches it through an
    // ordinary conversion instead of an any_cast.
    auto squared = Task<long>::detached([&squares]() -> awaitable<long> {
        auto waiting = squares.performSerially<long>(Square{9});
        co_return co_await std::move(waiting);
    });
    EXPECT_EQ(squared.waitBlocking(), 81);
}
