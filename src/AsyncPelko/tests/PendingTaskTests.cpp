/*
 * Drives a task whose result comes from outside: a resume call or a prepared timeout outcome
 * supplies it, and the first to claim the continuation decides what the waiters get. The helpers
 * wrap the awaitable calls in blockOn so that plain test code can make them and see their errors.
 * The early tests cover racing resumes, refused misuse, cancellation and priority. The timeout
 * tests share a manual clock, so time moves only when a test advances it, after first waiting for
 * the timer to be registered. The last test checks the conversion from seconds that those timeouts
 * depend on.
 */
#include "AsyncPelko/PendingTask.hpp"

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

namespace {

// Blocks until the resume has been accepted or refused. A refusal is rethrown through blockOn to
// the caller, which is what the EXPECT_THROW checks on a second resume rely on.
template <typename T, typename V>
void resumeNow(const std::shared_ptr<PendingTask<T>>& pending, V value)
{
    blockOn([pending, value]() -> awaitable<void> {
        auto resuming = pending->resumeReturning(value);
        co_await std::move(resuming);
    });
}

// Tells whether some outcome, from a resume or from the timeout, has already taken the
// continuation. The flag is read through an awaitable, hence the blocking wrapper.
template <typename T>
bool claimed(const std::shared_ptr<PendingTask<T>>& pending)
{
    return blockOn([pending]() -> awaitable<bool> {
        auto reading = pending->didUtilizeContinuation();
        co_return co_await std::move(reading);
    });
}

} // namespace

// Two kinds of waiter are covered: a blocking wait, which gets 5, and a coroutine awaiting
// value(), which adds one and so must end with 6.
TEST(PendingTask, ResumeRacingTheTaskStartReachesEveryWaiter)
{
    auto pending = PendingTask<int>::makeThrowingDetached();
    // Started at once: the resume regularly runs before the main task has been scheduled.
    auto resumer = Task<void>::detached([pending]() -> awaitable<void> {
        auto resuming = pending->resumeReturning(5);
        co_await std::move(resuming);
    });
    auto waiter = Task<int>::detached([pending]() -> awaitable<int> { co_return co_await pending->task().value() + 1; });
    resumer.waitBlocking();
    EXPECT_EQ(pending->task().waitBlocking(), 5);
    EXPECT_EQ(waiter.waitBlocking(), 6);
}

// Eight tasks offer their own index as the value, so the final result names the task that won. If
// the task with index 3 claims first, it alone returns true and the pending task must yield 3.
TEST(PendingTask, OfConcurrentResumesExactlyOneWinsAndItsValueStands)
{
    auto pending = PendingTask<int>::makeThrowingDetached();
    std::vector<Task<bool>> resumers;
    for (int i = 0; i < 8; ++i) {
        resumers.push_back(Task<bool>::detached([pending, i]() -> awaitable<bool> {
            try {
                auto resuming = pending->resumeReturning(i);
                co_await std::move(resuming);
                co_return true;
            } catch (const PendingTaskError& e) {
                // Losers must get exactly this error. An exception of another type would leave the
                // lambda and surface from waitBlocking below.
                EXPECT_EQ(e, PendingTaskError::continuationResumedMoreThanOneTime());
                co_return false;
            }
        }));
    }
    std::vector<int> winners;
    for (int i = 0; i < 8; ++i) {
        // Waiting on the resumers in turn also ensures that no attempt is still running when the
        // winners are counted.
        if (resumers[i].waitBlocking()) {
            winners.push_back(i);
        }
    }
    // Must be an ASSERT, because winners[0] is read next and would be out of bounds if nobody had
    // won.
    ASSERT_EQ(winners.size(), 1u);
    EXPECT_EQ(pending->task().waitBlocking(), winners[0]);
    EXPECT_TRUE(claimed(pending));
}

TEST(PendingTask, ErrorsReachTheWaitersAndMisuseChangesNothing)
{
    auto throwing = PendingTask<int>::makeThrowing();
    EXPECT_FALSE(claimed(throwing));
    blockOn([throwing]() -> awaitable<void> {
        auto resuming = throwing->resumeThrowing(std::runtime_error("bad"));
        co_await std::move(resuming);
    });
    // The waiter gets the error the resumer supplied, with its own type, not a PendingTaskError.
    EXPECT_THROW(throwing->task().waitBlocking(), std::runtime_error);

    // An error for the non-throwing kind, or an empty outcome, is refused without a claim.
    auto plain = PendingTask<int>::makeDetached();
    // The resumer gets PendingTaskMisuse instead of the runtime_error it passed in, so the refusal
    // is reported to the caller and not to the waiters.
    EXPECT_THROW(blockOn([plain]() -> awaitable<void> {
                     auto resuming = plain->resumeThrowing(std::runtime_error("bad"));
                     co_await std::move(resuming);
                 }),
                 PendingTaskMisuse);
    EXPECT_THROW(blockOn([plain]() -> awaitable<void> {
                     auto resuming = plain->resumeWith(PendingTask<int>::Outcome{});
                     co_await std::move(resuming);
                 }),
                 PendingTaskMisuse);
    // Two refused calls must leave the continuation free. That is why 3 is still accepted
    // afterwards, while 4 comes after a real claim and is refused without replacing the 3.
    EXPECT_FALSE(claimed(plain));
    resumeNow(plain, 3);
    EXPECT_EQ(plain->task().waitBlocking(), 3);
    EXPECT_THROW(resumeNow(plain, 4), PendingTaskError);
    EXPECT_EQ(plain->task().waitBlocking(), 3);
}

// Cancelling is only a request here. The string arriving after the cancel shows that the task was
// still waiting for its resume.
TEST(PendingTask, CancellingTheTaskDoesNotEndIt)
{
    auto pending = PendingTask<std::string>::make();
    pending->task().cancel();
    EXPECT_FALSE(pending->task().isFinished());
    resumeNow(pending, std::string("resumed"));
    EXPECT_EQ(pending->task().waitBlocking(), "resumed");
}

// resumeReturning takes no argument for a void result, so resumeNow, which always passes a value,
// cannot be used.
TEST(PendingTask, VoidResultCompletesOnResume)
{
    auto pending = PendingTask<void>::makeDetached();
    blockOn([pending]() -> awaitable<void> {
        auto resuming = pending->resumeReturning();
        co_await std::move(resuming);
    });
    pending->task().waitBlocking();
    EXPECT_TRUE(pending->task().isFinished());
}

// The pending tasks are made inside a task of high priority. Attached ones without a priority of
// their own report high, detached ones report none, and an explicit utility or background is kept
// either way.
TEST(PendingTask, AttachedTakeTheCallersPriorityDetachedDoNot)
{
    using Priorities = std::vector<std::optional<TaskPriority>>;
    auto seen = Task<Priorities>::detached(
                    []() -> awaitable<Priorities> {
                        // Has to be built inside the coroutine, because the priority to take over
                        // is that of the task running at the time of creation.
                        const std::vector<std::shared_ptr<PendingTask<int>>> all{
                            PendingTask<int>::make(), PendingTask<int>::makeThrowing(),
                            PendingTask<int>::make(TaskPriority::utility), PendingTask<int>::makeDetached(),
                            PendingTask<int>::makeThrowingDetached(TaskPriority::background)};
                        Priorities priorities;
                        for (const auto& pending : all) {
                            priorities.push_back(pending->task().priority());
                            // Resumed, so no task is left waiting when the test ends.
                            auto resuming = pending->resumeReturning(0);
                            co_await std::move(resuming);
                        }
                        co_return priorities;
                    },
                    TaskPriority::high)
                    .waitBlocking();
    EXPECT_EQ(seen, (Priorities{TaskPriority::high, TaskPriority::high, TaskPriority::utility, std::nullopt,
                                TaskPriority::background}));
}

// Gives the tests a fresh clock that stands still until advanced, so deadlines are hit exactly and
// no test sleeps for real.
class PendingTaskTimeout : public ::testing::Test {
protected:
    std::shared_ptr<Platform::ManualClock> clock = std::make_shared<Platform::ManualClock>();
};

TEST_F(PendingTaskTimeout, PreparedValueArrivesAtTheTimeoutAndLaterResumesAreRefused)
{
    auto pending = PendingTask<int>::make(std::nullopt, 0.5, 42, clock);
    // The timer is registered asynchronously. Without this wait the clock could be advanced before
    // the deadline exists, and the steps below would not count toward it.
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    clock->advance(499ms);
    // At 499 ms of the 500 ms the timer must still be pending; the next millisecond reaches the
    // deadline exactly.
    EXPECT_EQ(clock->pendingTimers(), 1u);
    clock->advance(1ms);
    EXPECT_EQ(pending->task().waitBlocking(), 42);
    // The timeout claims the continuation as a resume does, which is why the late 7 is refused.
    EXPECT_TRUE(claimed(pending));
    EXPECT_THROW(resumeNow(pending, 7), PendingTaskError);
}

TEST_F(PendingTaskTimeout, ResumeBeforeTheTimeoutWinsAndTheTimeoutDoesNothing)
{
    auto pending = PendingTask<int>::make(std::nullopt, 0.5, 42, clock);
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    clock->advance(100ms);
    resumeNow(pending, 7);
    // 100 ms and 400 ms add up to the full 0.5 s, so the deadline does pass, yet the result must
    // stay 7 and not become 42.
    clock->advance(400ms);
    EXPECT_EQ(pending->task().waitBlocking(), 7);
}

TEST_F(PendingTaskTimeout, PreparedErrorIsThrownAtTheTimeout)
{
    // The throwing kind takes a whole outcome for its timeout, so an error can be prepared as well
    // as a value.
    auto pending = PendingTask<int>::makeThrowing(
        std::nullopt, 2.0, PendingTask<int>::failure(std::make_exception_ptr(std::out_of_range("late"))), clock);
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    clock->advance(2s);
    EXPECT_THROW(pending->task().waitBlocking(), std::out_of_range);
}

TEST_F(PendingTaskTimeout, TheTimeoutKeepsAnUnheldPendingTaskAlive)
{
    // The shared pointer is a temporary that dies at the end of this statement, and only the task
    // handle remains. The 9 can arrive only if something else keeps the pending task alive until
    // the timer fires.
    auto task = PendingTask<int>::make(std::nullopt, 1.0, 9, clock)->task();
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    clock->advance(1s);
    EXPECT_EQ(task.waitBlocking(), 9);
}

TEST_F(PendingTaskTimeout, ZeroNegativeAndNotANumberSupplyThePreparedOutcomeAtOnce)
{
    // The clock is not advanced in this loop, so completion cannot depend on a timer. 1e-12 s is a
    // thousandth of a nanosecond and truncates to zero, so it behaves like 0.0.
    for (double timeout : {0.0, -1.0, -std::numeric_limits<double>::infinity(), std::nan(""), 1e-12}) {
        SCOPED_TRACE(timeout);
        auto pending = PendingTask<int>::make(std::nullopt, timeout, 42, clock);
        auto throwing = PendingTask<int>::makeThrowing(std::nullopt, timeout, PendingTask<int>::success(43), clock);
        ASSERT_TRUE(TestSupport::eventually([&] { return pending->task().isFinished() && throwing->task().isFinished(); }));
        EXPECT_EQ(pending->task().waitBlocking(), 42);
        EXPECT_EQ(throwing->task().waitBlocking(), 43);
        EXPECT_EQ(clock->pendingTimers(), 0u);
    }
}

TEST_F(PendingTaskTimeout, WithoutBothHalvesOrWithAnEndlessTimeoutOnlyAResumeEndsTheTask)
{
    struct Case {
        std::optional<double> timeout;
        std::optional<int> onTimeout;
    };
    // A timeout needs both a duration and an outcome. 0.0 without a value would otherwise finish
    // at once, as in the test above; infinity and 1e300 have a value but count as no deadline.
    for (const auto& c : {Case{0.0, std::nullopt}, Case{std::nullopt, 42},
                          Case{std::numeric_limits<double>::infinity(), 42}, Case{1e300, 42}}) {
        SCOPED_TRACE(c.timeout.value_or(-1));
        auto pending = PendingTask<int>::make(std::nullopt, c.timeout, c.onTimeout, clock);
        // A year passes without any wait for a timer first, since none is expected to be
        // registered. The resume with 7 must still be the first claim.
        clock->advance(std::chrono::hours(24 * 365));
        resumeNow(pending, 7);
        EXPECT_EQ(pending->task().waitBlocking(), 7);
        EXPECT_EQ(clock->pendingTimers(), 0u);
    }
}

TEST(PendingTaskTimeoutSeconds, ClampsInsteadOfConvertingOutOfRangeValues)
{
    using Duration = Platform::Clock::Duration;
    struct Case {
        double seconds;
        std::optional<Duration> expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Fractions of a nanosecond are cut off, not rounded: 1.9999999999 s is 1'999'999'999.9 ns and
    // gives 1'999'999'999. NaN and negative values become zero, meaning at once, while nullopt
    // means no deadline. 9.3e9 s would be 9.3e18 ns, more than the roughly 9.22e18 a signed 64-bit
    // count can hold.
    for (const auto& c : {Case{0.5, Duration(500'000'000)}, Case{1.9999999999, Duration(1'999'999'999)},
                          Case{1e-10, Duration(0)}, Case{0.0, Duration(0)}, Case{-0.0, Duration(0)},
                          Case{-3.0, Duration(0)}, Case{-inf, Duration(0)}, Case{std::nan(""), Duration(0)},
                          Case{inf, std::nullopt}, Case{1e300, std::nullopt}, Case{9.3e9, std::nullopt}}) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(detail::durationFromSeconds(c.seconds), c.expected);
    }
}
