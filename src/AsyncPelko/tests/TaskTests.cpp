/*
 * Exercises the core pieces together: tasks and their context, actors, sleeping, continuations and
 * the two stream types. Most tests start a detached coroutine, steer it from the test thread with
 * a manual clock, an atomic flag or a cancel, and then block on its result. Checks made inside a
 * coroutine are returned as its value, so the assertion itself runs on the test thread.
 */
#include "AsyncPelko/Actor.hpp"
#include "AsyncPelko/AsyncStream.hpp"
#include "AsyncPelko/Continuation.hpp"
#include "AsyncPelko/Errors.hpp"
#include "AsyncPelko/Sleep.hpp"
#include "AsyncPelko/Task.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

using namespace std::chrono_literals;
using namespace AsyncPelko;
using asio::awaitable;

TEST(Task, DeliversValueToEveryWaiterAndErrorsAsThrown)
{
    auto t = Task<int>::detached([]() -> awaitable<int> { co_return 7; });
    // A second waiter on the same task: it receives 7 as well and returns 8, so reading the value
    // does not use it up.
    auto a = Task<int>::detached([t]() -> awaitable<int> { co_return co_await t.value() + 1; });
    EXPECT_EQ(t.waitBlocking(), 7);
    EXPECT_EQ(a.waitBlocking(), 8);

    auto failing = Task<void>::detached([]() -> awaitable<void> {
        throw std::runtime_error("boom");
        co_return;
    });
    EXPECT_THROW(failing.waitBlocking(), std::runtime_error);
    EXPECT_TRUE(failing.isFinished());
}

TEST(Task, AttachedTakesCreatorPriorityAndDetachedDoesNot)
{
    auto outer = Task<std::pair<std::optional<TaskPriority>, std::optional<TaskPriority>>>::detached(
        []() -> awaitable<std::pair<std::optional<TaskPriority>, std::optional<TaskPriority>>> {
            auto attached = Task<void>::attached([]() -> awaitable<void> { co_return; });
            auto detached = Task<void>::detached([]() -> awaitable<void> { co_return; });
            // Only the creator has a priority, high, and neither inner task is given one. What the
            // attached task reports must therefore have come from its surroundings.
            co_return std::make_pair(attached.priority(), detached.priority());
        },
        TaskPriority::high);
    auto [attached, detached] = outer.waitBlocking();
    EXPECT_EQ(attached, TaskPriority::high);
    EXPECT_EQ(detached, std::nullopt);
}

TEST(Task, ContextFollowsTheCoroutineAcrossSuspensionsAndActorHops)
{
    auto clock = std::make_shared<Platform::ManualClock>();
    Actor actor;
    auto t = Task<bool>::detached([&]() -> awaitable<bool> {
        // The context seen before the first suspension is the reference. It is compared again
        // after the sleep, inside the actor and after leaving it, since each of these may resume
        // the coroutine on another thread.
        auto mine = TaskContext::current();
        co_await sleepFor(1ms, clock);
        bool same = TaskContext::current() == mine && !actor.isCurrent();
        // The && short-circuits, so the hop to the actor happens only if the check after the sleep
        // held.
        same = same && co_await actor.isolated([&]() -> awaitable<bool> {
            co_return TaskContext::current() == mine && actor.isCurrent();
        });
        co_return same && TaskContext::current() == mine;
    });
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    clock->advance(1ms);
    EXPECT_TRUE(t.waitBlocking());
}

TEST(Actor, StaysCurrentAfterResumingFromWorkOnOtherExecutors)
{
    Actor actor;
    // A strand of its own on the shared pool gives the test an executor that is not the actor's.
    auto other = asio::make_strand(Platform::sharedPool().get_executor());
    auto t = Task<std::vector<bool>>::detached([&]() -> awaitable<std::vector<bool>> {
        auto body = [&]() -> awaitable<std::vector<bool>> {
            // Three samples are taken on the actor: on entry, after awaiting a task that ran
            // elsewhere, and after work spawned on the other strand. The fourth, added after
            // isolated returns, must be false.
            std::vector<bool> seen{actor.isCurrent()};
            auto elsewhere = Task<int>::detached([]() -> awaitable<int> { co_return 1; });
            co_await elsewhere.value();
            seen.push_back(actor.isCurrent());
            auto onOther = []() -> awaitable<void> { co_return; };
            // With use_awaitable the spawned work runs on the other strand, but this coroutine
            // resumes on its own executor, which keeps the actor current.
            co_await asio::co_spawn(other, onOther, asio::use_awaitable);
            seen.push_back(actor.isCurrent());
            co_return seen;
        };
        auto seen = co_await actor.isolated(std::move(body));
        seen.push_back(actor.isCurrent());
        co_return seen;
    });
    EXPECT_EQ(t.waitBlocking(), (std::vector<bool>{true, true, true, false}));
}

TEST(Sleep, CancellationEndsTheSleepAtOnceAndBeforehandPreventsIt)
{
    auto clock = std::make_shared<Platform::ManualClock>();
    auto t = Task<void>::detached([clock]() -> awaitable<void> { co_await sleepFor(10s, clock); });
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    t.cancel();
    EXPECT_THROW(t.waitBlocking(), CancellationError);
    // The cancelled sleep must also take its timer off the clock, not merely stop waiting for it.
    EXPECT_EQ(clock->pendingTimers(), 0u);

    std::atomic<bool> go{false};
    auto late = Task<bool>::detached([&]() -> awaitable<bool> {
        while (!go) {
        }
        bool cancelled = isTaskCancelled();
        // Throws because the cancel came before go was set, so the co_return below is not reached
        // and the waiter sees CancellationError.
        co_await sleepFor(10s, clock);
        co_return cancelled;
    });
    late.cancel();
    go = true;
    EXPECT_THROW(late.waitBlocking(), CancellationError);
}

TEST(Continuation, ResumedOnceFromAnotherThreadSecondResumeIsReported)
{
    std::optional<Continuation<int>> saved;
    std::atomic<bool> ready{false};
    auto t = Task<int>::detached([&]() -> awaitable<int> {
        co_return co_await withContinuation<int>("test()", [&](Continuation<int> c) {
            // Stored before ready is set. The test thread reads saved only after seeing the flag,
            // so the atomic orders the two accesses.
            saved.emplace(c);
            ready = true;
        });
    });
    ASSERT_TRUE(TestSupport::eventually([&] { return ready.load(); }));
    saved->resume(5);
    EXPECT_EQ(t.waitBlocking(), 5);
    EXPECT_THROW(saved->resume(6), ContinuationMisuse);
}

TEST(AsyncStream, BuffersInOrderThenEndsAndRunsTerminationOnce)
{
    auto [stream, cont] = AsyncStream<int>::makeStream();
    std::atomic<int> terminations{0};
    cont.setOnTermination([&](StreamTermination r) {
        EXPECT_EQ(r, StreamTermination::finished);
        ++terminations;
    });
    cont.yield(1);
    cont.yield(2);
    cont.finish();
    // A yield after finish is refused, and 3 must not show up among the elements read below.
    EXPECT_EQ(cont.yield(3), YieldResult::terminated);
    auto t = Task<std::vector<int>>::detached([s = stream]() -> awaitable<std::vector<int>> {
        std::vector<int> out;
        // The loop tests whether an element is present, not its value. It ends on the empty
        // optional that follows 1 and 2.
        while (auto v = co_await s.next()) {
            out.push_back(*v);
        }
        co_return out;
    });
    EXPECT_EQ(t.waitBlocking(), (std::vector<int>{1, 2}));
    EXPECT_EQ(terminations, 1);
}

TEST(AsyncStream, ConsumerCancellationAndDroppingTerminateAsCancelled)
{
    std::atomic<int> cancelled{0};
    auto [stream, cont] = AsyncStream<int>::makeStream();
    cont.setOnTermination([&](StreamTermination r) {
        if (r == StreamTermination::cancelled) {
            ++cancelled;
        }
    });
    auto consumer = Task<bool>::detached([s = stream]() -> awaitable<bool> { co_return !(co_await s.next()); });
    ASSERT_TRUE(TestSupport::eventually([&] {
        // Cancels again on every poll until the consumer ends. Repeats must not add terminations,
        // so the count below is exactly 1.
        consumer.cancel();
        return consumer.isFinished();
    }));
    EXPECT_TRUE(consumer.waitBlocking());
    EXPECT_EQ(cancelled, 1);

    std::atomic<int> dropped{0};
    {
        auto s2 = AsyncStream<int>::make([&](AsyncStream<int>::Continuation c) {
            // The comparison adds 1 for a cancelled termination and 0 for any other reason, so
            // dropped also checks why the stream ended when its scope closed.
            c.setOnTermination([&](StreamTermination r) { dropped += r == StreamTermination::cancelled; });
        });
    }
    EXPECT_EQ(dropped, 1);
}

TEST(AsyncThrowingStream, FailureReachesTheConsumerAfterBufferedElements)
{
    auto [stream, cont] = AsyncThrowingStream<int>::makeStream();
    cont.yield(1);
    // The error is queued behind the buffered 1. Reading in order gives seen = 1 and a result of
    // 10; an error that overtook the element would give 0, and an end without an error -1.
    cont.finish(std::make_exception_ptr(std::runtime_error("bad")));
    auto t = Task<int>::detached([s = stream]() -> awaitable<int> {
        int seen = 0;
        try {
            while (auto v = co_await s.next()) {
                seen += *v;
            }
        } catch (const std::runtime_error&) {
            co_return seen * 10;
        }
        co_return -1;
    });
    EXPECT_EQ(t.waitBlocking(), 10);
}
