/*
 * Checks the sequential async versions of map, for-each and filter, and running a body on an actor
 * that belongs to an object. The walks take one element at a time, in order, stop at the first
 * error and do not run their closures on the caller's actor. Work is mostly started through run,
 * which blocks for the result, so closures can capture test locals by reference. Where a test must
 * act while the walk is suspended, it starts a detached task and moves a manual clock.
 */
#include "AsyncPelko/SequenceOperations.hpp"

#include "AsyncPelko/Actor.hpp"
#include "AsyncPelko/Sleep.hpp"
#include "AsyncPelko/Task.hpp"
#include "AsyncPelko/tests/TaskTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <list>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace AsyncPelko;
using asio::awaitable;
using AsyncPelkoTesting::run;

TEST(SequenceOperations, EmptySequenceNeverCallsTheClosure)
{
    // One counter is shared by the three closures, so the single check at the end covers the three
    // operations.
    std::atomic<int> calls{0};
    auto body = [&calls](int) -> awaitable<void> {
        ++calls;
        co_return;
    };
    auto mapping = [&calls](int v) -> awaitable<int> {
        ++calls;
        co_return v;
    };
    auto keepAll = [&calls](int) -> awaitable<bool> {
        ++calls;
        co_return true;
    };
    const std::vector<int> empty;
    EXPECT_TRUE(run<std::vector<int>>([&] { return asyncMap(empty, mapping); }).empty());
    run<void>([&] { return asyncForEach(empty, body); });
    EXPECT_TRUE(run<std::vector<int>>([&] { return asyncFilter(empty, keepAll); }).empty());
    EXPECT_EQ(calls, 0);
}

TEST(SequenceOperations, MapKeepsSequenceOrderAndNeverOverlapsTransforms)
{
    auto clock = std::make_shared<Platform::ManualClock>();
    std::atomic<int> active{0};
    std::atomic<int> mostActive{0};
    // Later elements finish sooner: a parallel walk would return them first.
    auto transform = [&, clock](std::chrono::seconds d) -> awaitable<std::string> {
        // Counts the transforms between start and finish and keeps the peak. Overlapping calls
        // would raise it to 2 or more.
        mostActive = std::max(mostActive.load(), ++active);
        co_await sleepFor(d, clock);
        --active;
        co_return std::to_string(d.count()) + "s";
    };
    // A std::list has no random access, so the walk has to manage with plain iteration.
    const std::list<std::chrono::seconds> durations = {3s, 2s, 1s};
    // Detached, because this thread must stay free to advance the clock while the transforms
    // sleep.
    auto walk = Task<std::vector<std::string>>::detached([&] { return asyncMap(durations, transform); });
    for (auto d : durations) {
        ASSERT_TRUE(clock->waitForPendingTimers(1));
        // A parallel walk would have three sleeps registered at once. Here the 2 s timer may
        // appear only after the 3 s one has fired, and the 1 s timer after that.
        EXPECT_EQ(clock->pendingTimers(), 1u);
        clock->advance(d);
    }
    EXPECT_EQ(walk.waitBlocking(), (std::vector<std::string>{"3s", "2s", "1s"}));
    EXPECT_EQ(mostActive, 1);
}

TEST(SequenceOperations, FirstErrorStopsTheWalkBeforeTheNextElement)
{
    std::vector<int> visited;
    auto failOnTwo = [&visited](int v) -> awaitable<int> {
        // Recorded before the throw, so {1, 2} shows that the failing element was reached and that
        // 3 was not.
        visited.push_back(v);
        if (v == 2) {
            throw std::runtime_error("two");
        }
        co_return v;
    };
    auto bodyFailOnTwo = [&failOnTwo](int v) -> awaitable<void> { co_await failOnTwo(v); };
    // The values are positive, so the predicate accepts whatever does not throw, and only the
    // error can end the walk early.
    auto predicateFailOnTwo = [&failOnTwo](int v) -> awaitable<bool> { co_return co_await failOnTwo(v) > 0; };
    const std::vector<int> values = {1, 2, 3};

    EXPECT_THROW(run<std::vector<int>>([&] { return asyncMap(values, failOnTwo); }), std::runtime_error);
    EXPECT_EQ(visited, (std::vector<int>{1, 2}));
    visited.clear();
    EXPECT_THROW(run<void>([&] { return asyncForEach(values, bodyFailOnTwo); }), std::runtime_error);
    EXPECT_EQ(visited, (std::vector<int>{1, 2}));
    visited.clear();
    EXPECT_THROW(run<std::vector<int>>([&] { return asyncFilter(values, predicateFailOnTwo); }), std::runtime_error);
    EXPECT_EQ(visited, (std::vector<int>{1, 2}));
}

TEST(SequenceOperations, FilterKeepsTheAcceptedElementsInOrder)
{
    // Goes by length and not by position: "bb" has 2 characters and is kept, "a" has 1 and is
    // dropped.
    auto everySecond = [](const std::string& s) -> awaitable<bool> { co_return s.size() % 2 == 0; };
    const std::vector<std::string> words = {"a", "bb", "c", "dd", "e", "ff"};
    EXPECT_EQ(run<std::vector<std::string>>([&] { return asyncFilter(words, everySecond); }),
              (std::vector<std::string>{"bb", "dd", "ff"}));
}

TEST(SequenceOperations, WalkLeavesTheCallersActor)
{
    Actor actor;
    auto onActor = [&actor](int) -> awaitable<bool> { co_return actor.isCurrent(); };
    auto fromActor = [&]() -> awaitable<std::vector<bool>> {
        // The first entry is taken before the await and proves that the caller is on the actor.
        // The two added afterwards come from the transforms and must be false.
        std::vector<bool> seen{actor.isCurrent()};
        const std::vector<int> values = {1, 2};
        const auto results = co_await asyncMap(values, onActor);
        seen.insert(seen.end(), results.begin(), results.end());
        co_return seen;
    };
    auto seen = run<std::vector<bool>>([&] { return actor.isolated(fromActor); });
    EXPECT_EQ(seen, (std::vector<bool>{true, false, false}));
}

namespace {

// State reached only on its actor.
class Counter {
public:
    // Lets a body ask whether it is running on its owner's actor. The count is a plain int, so
    // nothing but that actor keeps concurrent increments apart.
    const Actor& actor() const noexcept { return actor_; }
    int count = 0; // isolated to actor_

private:
    Actor actor_;
};

} // namespace

TEST(PerformIsolated, RunsOnTheOwnersActorWithItsStateAndReturnsTheResult)
{
    Counter counter;
    constexpr int tasks = 50;
    auto increment = [](Counter& c) -> awaitable<int> {
        if (!c.actor().isCurrent()) {
            // Surfaces from waitBlocking below and fails the test if a body ever runs off the
            // actor.
            throw std::logic_error("not isolated");
        }
        co_return ++c.count;
    };
    std::vector<Task<int>> running;
    for (int i = 0; i < tasks; ++i) {
        running.push_back(Task<int>::detached([&] { return performIsolated(counter, increment); }));
    }
    int highest = 0;
    for (auto& t : running) {
        // The tasks finish in no fixed order, so the maximum is taken. With 50 increments and none
        // lost, one of them must have returned 50.
        highest = std::max(highest, t.waitBlocking());
    }
    EXPECT_EQ(highest, tasks);

    auto failing = [](Counter&) -> awaitable<int> {
        throw std::runtime_error("body failed");
        // Never reached, but without a co_return the lambda would not be a coroutine and would
        // throw when called instead of when awaited.
        co_return 0;
    };
    EXPECT_THROW(run<int>([&] { return performIsolated(counter, failing); }), std::runtime_error);

    // An actor can also be passed directly as the owner, without an object around it.
    Actor bare;
    auto isCurrent = [](const Actor& a) -> awaitable<bool> { co_return a.isCurrent(); };
    EXPECT_TRUE(run<bool>([&] { return performIsolated(bare, isCurrent); }));
}
