/*
 * Exercises the promise library through its public calls: settling, attaching steps, choosing
 * queues, recovering from errors, racing and delaying. A typical case obtains a promise, attaches
 * steps, settles it through its resolver and then reads the outcome. Steps given `std::nullopt` as
 * their queue run inline, so their results can be read at once, while steps on a queue need
 * `settles()` before any result or captured counter is read. The fixture installs its own map and
 * return queues and a manual clock, so queue labels identify where a step ran and time moves when
 * a case advances it. Several cases are tables of named rows, with the row name streamed into the
 * failure message.
 */
#include "Support/Promise/Promise.hpp"
#include "Support/tests/PromiseTestSupport.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Platform::DispatchQueue;
using Platform::DispatchWorkItemFlags;
using Support::CatchPolicy;
using Support::Promise;
using TestSupport::eventually;
using PromiseTestSupport::messageOf;
using PromiseTestSupport::settles;
using PromiseTestSupport::PromiseTest;

namespace {

using PromiseTestSupport::failure;

// Carries the cancellable interface but answers false. It shows that cancellation is decided by
// what `isCancelled()` returns, not by the mere presence of the interface, so catch policies must
// treat it as a plain error.
struct NotCancelled : std::runtime_error, Support::CancellableError {
    NotCancelled() : std::runtime_error("not cancelled") {}
    bool isCancelled() const noexcept override { return false; }
};

} // namespace

TEST_F(PromiseTest, SettlesOnceWhateverComesLater)
{
    enum class Op { fulfil1, fulfil2, reject };
    struct Case {
        const char* name;
        std::vector<Op> ops;
        std::vector<bool> accepted;
        // An empty value means the row ends rejected, so this one field selects both the expected
        // value and the expected state.
        std::optional<int> value;
    };
    const std::vector<Case> cases = {
        {"fulfil then fulfil", {Op::fulfil1, Op::fulfil2}, {true, false}, 1},
        {"fulfil then reject", {Op::fulfil1, Op::reject}, {true, false}, 1},
        {"reject then fulfil", {Op::reject, Op::fulfil1}, {true, false}, std::nullopt},
        {"reject twice", {Op::reject, Op::reject}, {true, false}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto [promise, resolver] = Promise<int>::pending();
        for (std::size_t i = 0; i < c.ops.size(); ++i) {
            bool accepted = false;
            switch (c.ops[i]) {
            case Op::fulfil1: accepted = resolver->fulfill(1); break;
            case Op::fulfil2: accepted = resolver->fulfill(2); break;
            case Op::reject: accepted = resolver->reject(failure("first")); break;
            }
            // The returned bool tells the caller whether its call settled the promise. For fulfil
            // then reject the answers are true, then false, and the value stays 1.
            EXPECT_EQ(accepted, c.accepted[i]) << c.name << " op " << i;
        }
        EXPECT_EQ(promise.value(), c.value) << c.name;
        EXPECT_EQ(promise.isRejected(), !c.value) << c.name;
        if (!c.value) {
            EXPECT_EQ(messageOf(promise), "first") << c.name;
        }
    }
}

TEST_F(PromiseTest, NullErrorIsRefusedAndChangesNothing)
{
    auto [promise, resolver] = Promise<int>::pending();
    // A null error is refused with an exception rather than a false return, because a rejection
    // without an error could not be told apart through `error()`. The typed null, the literal
    // `nullptr` and the static factory are all covered.
    EXPECT_THROW(resolver->reject(std::exception_ptr()), std::invalid_argument);
    EXPECT_THROW(resolver->reject(nullptr), std::invalid_argument);
    EXPECT_THROW(Promise<int>::rejected(std::exception_ptr()), std::invalid_argument);
    EXPECT_TRUE(promise.isPending());
    // Still accepted, which proves that the refused calls did not use up the single settlement.
    EXPECT_TRUE(resolver->fulfill(7));
    EXPECT_EQ(promise.value(), 7);
}

TEST_F(PromiseTest, ReadsTheOutcomeOfASettledPromise)
{
    const auto fulfilled = Promise<std::string>::fulfilled("v");
    EXPECT_EQ(fulfilled.value(), "v");
    EXPECT_FALSE(fulfilled.error());
    // On a settled promise `wait()` returns the value, or rethrows the stored error with its
    // original type, as the `std::logic_error` check below shows.
    EXPECT_EQ(fulfilled.wait(), "v");

    const auto rejected = Promise<std::string>::rejected(std::logic_error("bad"));
    EXPECT_FALSE(rejected.value());
    EXPECT_EQ(messageOf(rejected), "bad");
    EXPECT_THROW(rejected.wait(), std::logic_error);

    EXPECT_TRUE(Promise<void>::fulfilled().isFulfilled());
    EXPECT_NO_THROW(Promise<void>::fulfilled().wait());

    auto [pending, resolver] = Promise<int>::pending();
    EXPECT_TRUE(pending.isPending());
    // While pending, both the value and the error read as empty, so neither alone says how a
    // promise stands.
    EXPECT_FALSE(pending.value());
    EXPECT_FALSE(pending.error());
    // The init capture copies the shared pointer, so the thread holds its own reference to the
    // resolver. Whether it fulfils before or after `wait()` begins, the result is 5.
    std::thread settler([r = resolver] { r->fulfill(5); });
    EXPECT_EQ(pending.wait(), 5);
    settler.join();
}

TEST_F(PromiseTest, BodyConstructorHandsOverTheResolverAndTurnsThrowsIntoRejection)
{
    // The body runs inside the constructor, which is why the value can be read on the next line
    // without waiting.
    Promise<int> fulfilled([](const std::shared_ptr<Support::Resolver<int>>& r) { r->fulfill(3); });
    EXPECT_EQ(fulfilled.value(), 3);

    Promise<int> thrown([](const auto&) { throw std::runtime_error("body threw"); });
    EXPECT_EQ(messageOf(thrown), "body threw");

    // A throw after the body settled the promise changes nothing.
    Promise<void> late([](const std::shared_ptr<Support::Resolver<void>>& r) {
        // This settles the promise first, so the rejection made from the later throw arrives
        // second and is dropped, like any second settlement.
        r->fulfill();
        throw std::runtime_error("late");
    });
    EXPECT_TRUE(late.isFulfilled());
}

// Many threads try to settle one promise while others attach steps: one settle wins, and every
// step, inline or queued, runs exactly once and sees the winning outcome.
TEST_F(PromiseTest, ConcurrentSettlersAndAttachersRaceSafely)
{
    constexpr int settlers = 8;
    constexpr int attachers = 4;
    constexpr int stepsPerAttacher = 50;
    for (int round = 0; round < 10; ++round) {
        auto [promise, resolver] = Promise<int>::pending();
        std::atomic<int> wins{0};
        std::atomic<int> winner{-1};
        // Steps share ownership of these counters, so one still queued when an assertion leaves
        // the round early has valid memory to write to.
        auto ran = std::make_shared<std::atomic<int>>(0);
        auto mismatches = std::make_shared<std::atomic<int>>(0);
        // Holds all threads in a spin until the last one has been created, so that settling and
        // attaching overlap instead of running in creation order.
        std::atomic<bool> go{false};
        std::mutex resultsMutex;
        std::vector<Promise<void>> results;

        std::vector<std::thread> threads;
        for (int t = 0; t < settlers; ++t) {
            threads.emplace_back([&, t, r = resolver] {
                while (!go.load()) {
                std::this_thread::yield();
                }
                // Even threads fulfil with their own number and odd ones reject with it as text,
                // so the winner's number alone predicts the outcome: 4 means value 4, 5 means an
                // error with message "5".
                const bool won = t % 2 == 0 ? r->fulfill(t) : r->reject(failure(std::to_string(t)));
                if (won) {
                    ++wins;
                    winner = t;
                }
            });
        }
        for (int a = 0; a < attachers; ++a) {
            threads.emplace_back([&, a, p = promise] {
                while (!go.load()) {
                std::this_thread::yield();
                }
                for (int i = 0; i < stepsPerAttacher; ++i) {
                    // Alternate inline steps and steps on a queue.
                    std::optional<DispatchQueue> on;
                    // The parity of the attacher plus the step index picks the queue, so attacher
                    // 0 queues steps 0, 2, 4 and so on, while attacher 1 queues the odd ones. An
                    // empty `on` runs the step inline.
                    if ((a + i) % 2 == 0) {
                        on = mapQueue;
                    }
                    // `ensure` runs whichever way the promise settles, so the final count is exact
                    // even though the winner is unknown.
                    auto step = p.asVoid().ensure(on, [ran] { ++*ran; });
                    // Runs on fulfilment only. It compares the value handed to the step with the
                    // one the promise reports at that moment, so the outcome must already be
                    // readable when steps start.
                    auto check = p.map(std::nullopt, [p, mismatches](int v) {
                        if (p.value() != v) {
                            ++*mismatches;
                        }
                    });
                    std::lock_guard lock(resultsMutex);
                    // Ending the chain here gives a `Promise<void>` that settles after the step
                    // has finished. Waiting on it later therefore guarantees that the step's
                    // counter update has happened. The lock is needed because all attachers append
                    // to one vector.
                    results.push_back(step.catchError(std::nullopt, std::nullopt, CatchPolicy::allErrors, [](auto) {}));
                    results.push_back(check.catchError(std::nullopt, std::nullopt, CatchPolicy::allErrors, [](auto) {}));
                }
            });
        }
        go = true;
        for (auto& t : threads) {
            t.join();
        }
        // Read after the joins, so all settlers have finished and `winner` holds its final value.
        EXPECT_EQ(wins.load(), 1);
        for (const auto& r : results) {
            ASSERT_TRUE(settles(r));
        }
        // 4 attachers times 50 steps gives 200 runs. A lost step would lower the count and a
        // repeated one would raise it.
        EXPECT_EQ(ran->load(), attachers * stepsPerAttacher);
        EXPECT_EQ(mismatches->load(), 0);
        const int w = winner.load();
        if (w % 2 == 0) {
            EXPECT_EQ(promise.value(), w);
        } else {
            EXPECT_EQ(messageOf(promise), std::to_string(w));
        }
    }
}

TEST_F(PromiseTest, StepsRunOnTheirDefaultOrGivenQueue)
{
    DispatchQueue other("test.promise.other");
    const auto value = Promise<int>::fulfilled(1);
    const auto error = Promise<int>::rejected(failure("x"));
    using Probe = std::function<Promise<void>(std::shared_ptr<std::optional<std::string>>)>;
    // Stores the label of the queue the caller is running on, so it has to be called from within
    // the step itself.
    auto record = [](const std::shared_ptr<std::optional<std::string>>& seen) {
        *seen = DispatchQueue::currentLabel();
    };
    struct Case {
        const char* name;
        // Attaches one step to a settled promise and returns a `Promise<void>` that settles after
        // that step, which lets one loop handle steps of different result types.
        Probe probe;
        std::string expected;
    };
    // Steps that transform an outcome default to the map queue, while `done`, `ensure` and
    // `catchError` default to the return queue. A queue passed explicitly overrides either
    // default.
    const std::vector<Case> cases = {
        {"then", [&](auto s) { return value.then([=](int) { record(s); return Promise<void>::fulfilled(); }); },
         "test.promise.map"},
        {"map", [&](auto s) { return value.map([=](int) { record(s); }); }, "test.promise.map"},
        {"recover",
         [&](auto s) { return error.recover([=](auto) { record(s); return Promise<int>::fulfilled(0); }).asVoid(); },
         "test.promise.map"},
        {"mapError",
         [&](auto s) {
             // `mapError` leaves its promise rejected, so a recovery is added to satisfy the
             // shared `isFulfilled()` check. It has no queue and records nothing, so the label
             // seen is still that of the `mapError` step.
             return error.mapError([=](auto e) { record(s); return e; }).asVoid().recover(std::nullopt, std::nullopt,
                 CatchPolicy::allErrors, [](auto) { return Promise<void>::fulfilled(); });
         },
         "test.promise.map"},
        {"done", [&](auto s) { return value.done([=](int) { record(s); }); }, "test.promise.return"},
        {"ensure", [&](auto s) { return value.ensure([=] { record(s); }).asVoid(); }, "test.promise.return"},
        {"catchError", [&](auto s) { return error.catchError([=](auto) { record(s); }); }, "test.promise.return"},
        {"then on given queue",
         [&](auto s) { return value.then(other, [=](int) { record(s); return Promise<void>::fulfilled(); }); },
         "test.promise.other"},
        {"done on given queue", [&](auto s) { return value.done(other, [=](int) { record(s); }); },
         "test.promise.other"},
    };
    for (const auto& c : cases) {
        auto seen = std::make_shared<std::optional<std::string>>();
        auto result = c.probe(seen);
        ASSERT_TRUE(settles(result)) << c.name;
        EXPECT_TRUE(result.isFulfilled()) << c.name;
        EXPECT_EQ(seen->value_or("<none>"), c.expected) << c.name;
    }
}

TEST_F(PromiseTest, NoQueueRunsTheStepOnTheSettlingThread)
{
    auto [promise, resolver] = Promise<int>::pending();
    std::thread::id ranOn;
    auto step = promise.map(std::nullopt, [&](int v) {
        ranOn = std::this_thread::get_id();
        return v + 1;
    });
    std::thread::id settler;
    std::thread t([&, r = resolver] {
        settler = std::this_thread::get_id();
        r->fulfill(1);
    });
    // The join orders the writes to `ranOn` and `settler` before the reads below, so plain
    // variables are enough.
    t.join();
    EXPECT_EQ(step.value(), 2); // already settled: the step ran inside fulfill()
    EXPECT_EQ(ranOn, settler);

    // Attached after settling: runs at once on the attaching thread.
    auto late = promise.map(std::nullopt, [&](int v) {
        ranOn = std::this_thread::get_id();
        return v;
    });
    EXPECT_EQ(late.value(), 1);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(PromiseTest, DefaultQueuesAreReadWhenAStepIsAttached)
{
    auto [promise, resolver] = Promise<int>::pending();
    std::optional<std::string> first;
    std::optional<std::string> second;
    // Attached while the fixture's queues are the defaults. The promise is fulfilled only after
    // the defaults change, so the two labels differ only if the queue is chosen on attaching
    // rather than on running.
    auto a = promise.map([&](int) { first = DispatchQueue::currentLabel(); });
    DispatchQueue later("test.promise.later");
    Support::PromiseConfiguration::setDefaultQueues(later, later);
    auto b = promise.map([&](int) { second = DispatchQueue::currentLabel(); });
    resolver->fulfill(1);
    ASSERT_TRUE(settles(a) && settles(b));
    EXPECT_EQ(first, "test.promise.map");
    EXPECT_EQ(second, "test.promise.later");

    // After the reset both defaults report the same label, unlike the fixture's separate pair.
    Support::PromiseConfiguration::resetDefaultQueues();
    EXPECT_EQ(Support::PromiseConfiguration::defaultMapQueue().label(), "com.orvanta.promises");
    EXPECT_EQ(Support::PromiseConfiguration::defaultReturnQueue().label(), "com.orvanta.promises");
}

TEST_F(PromiseTest, WorkItemFlagsReachTheQueue)
{
    // A barrier step on a concurrent queue waits for the block already running there.
    DispatchQueue concurrent("test.promise.concurrent", Platform::DispatchQoS::unspecified,
                             DispatchQueue::Attributes::concurrent);
    std::atomic<bool> release{false};
    std::atomic<bool> readerStarted{false};
    std::atomic<bool> readerDone{false};
    // Occupies the concurrent queue until `release` is set. An ordinary block could run beside it,
    // but a barrier has to wait for it to finish.
    concurrent.async([&] {
        readerStarted = true;
        while (!release.load()) {
            std::this_thread::yield();
        }
        readerDone = true;
    });
    // The reader must be running before the barrier step is attached, so that there is a block in
    // progress for it to wait on.
    ASSERT_TRUE(eventually([&] { return readerStarted.load(); }));
    std::atomic<bool> sawReaderDone{false};
    // Samples `readerDone` from inside the step. True means the step started after the reader
    // ended, while a step running alongside the spinning reader would see false.
    auto step = Promise<void>::fulfilled().done(concurrent, DispatchWorkItemFlags::barrier,
                                                [&] { sawReaderDone = readerDone.load(); });
    std::this_thread::sleep_for(2ms); // a step that ignored the flag would run meanwhile
    // Has to come before waiting on the step, since the step waits for the reader and the reader
    // waits for this flag.
    release = true;
    ASSERT_TRUE(settles(step));
    EXPECT_TRUE(sawReaderDone.load());
}

TEST_F(PromiseTest, StepsThatDoNotApplyPassTheOutcomeOnWithoutRunning)
{
    std::atomic<int> calls{0};
    auto rejected = Promise<int>::rejected(failure("kept"));
    auto fulfilled = Promise<int>::fulfilled(4);

    // `then`, `map` and `done` skip a rejection, while `recover` and `mapError` skip a fulfilment.
    // In both directions the original outcome travels on to the new promise.
    auto viaThen = rejected.then([&](int) { ++calls; return Promise<int>::fulfilled(0); });
    auto viaMap = rejected.map([&](int) { ++calls; return 0; });
    auto viaDone = rejected.done([&](int) { ++calls; });
    auto viaRecover = fulfilled.recover([&](auto) { ++calls; return Promise<int>::fulfilled(0); });
    auto viaMapError = fulfilled.mapError([&](auto e) { ++calls; return e; });

    for (const auto& p : {viaThen, viaMap}) {
        ASSERT_TRUE(settles(p));
        EXPECT_EQ(messageOf(p), "kept");
    }
    ASSERT_TRUE(settles(viaDone));
    EXPECT_EQ(messageOf(viaDone), "kept");
    for (const auto& p : {viaRecover, viaMapError}) {
        ASSERT_TRUE(settles(p));
        EXPECT_EQ(p.value(), 4);
    }
    // Checked after all five results have settled, so no step is still queued that could raise the
    // count later.
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(PromiseTest, ChainsValuesThroughThenAndMap)
{
    auto [start, resolver] = Promise<int>::pending();
    // Starting from 21, the first step yields "42", the second "42!", and the third its length, 3.
    // A promise returned from `then` is unwrapped, so the chain carries the inner value, not a
    // nested promise.
    auto chain = start.then([](int v) { return Promise<std::string>::fulfilled(std::to_string(v * 2)); })
                     .map([](const std::string& s) { return s + "!"; })
                     .then([](const std::string& s) {
                         // A step may return a promise that settles later, on another thread.
                         auto [inner, r] = Promise<std::size_t>::pending();
                         // The detached thread owns its resolver and the length by value, so it
                         // can outlive the step that started it. The chain stays pending until
                         // this thread fulfils the inner promise.
                         std::thread([r = r, n = s.size()] { r->fulfill(n); }).detach();
                         return inner;
                     });
    resolver->fulfill(21);
    ASSERT_TRUE(settles(chain));
    EXPECT_EQ(chain.value(), 3u); // "42!"
}

TEST_F(PromiseTest, ThrowingBodiesFailTheirStep)
{
    auto value = Promise<int>::fulfilled(1);
    auto error = Promise<int>::rejected(failure("original"));
    // Takes any arguments and returns nothing, which suits steps without a result. Steps that must
    // produce a value or a promise spell out their return type and throw directly.
    auto thrower = [](auto&&...) { throw std::runtime_error("thrown"); };
    const std::vector<std::pair<const char*, Promise<void>>> cases = {
        {"then", value.then([](int) -> Promise<int> { throw std::runtime_error("thrown"); }).asVoid()},
        {"map", value.map([](int) -> int { throw std::runtime_error("thrown"); }).asVoid()},
        {"done", value.done([thrower](int v) { thrower(v); })},
        {"recover", error.recover([](auto) -> Promise<int> { throw std::runtime_error("thrown"); }).asVoid()},
        {"ensure on value", value.ensure([thrower] { thrower(); }).asVoid()},
        {"ensure on error", error.ensure([thrower] { thrower(); }).asVoid()},
        {"catchError", error.catchError([thrower](auto e) { thrower(e); })},
        {"non-standard exception", value.map([](int) -> int { throw 42; }).asVoid()},
    };
    for (const auto& [name, p] : cases) {
        ASSERT_TRUE(settles(p)) << name;
        ASSERT_TRUE(p.isRejected()) << name;
        // A thrown `int` has no message to compare, so that row checks only the rejection. For the
        // `ensure` on an error, "thrown" shows that the new exception replaces "original".
        if (std::string(name) != "non-standard exception") {
            EXPECT_EQ(messageOf(p), "thrown") << name;
        }
    }
}

TEST_F(PromiseTest, RecoveryStepsFollowTheirCatchPolicy)
{
    struct Case {
        const char* name;
        std::exception_ptr error;
        CatchPolicy policy;
        // Whether the policy lets the handler run. It gives the expected call count for both
        // `recover` and `catchError`.
        bool handled;
    };
    // Under the policy that excludes cancellation, both the library's own error and an
    // operation-cancelled `std::system_error` bypass the handler. Under `allErrors` a cancellation
    // is handled like any other failure.
    const std::vector<Case> cases = {
        {"plain error, all", failure("e"), CatchPolicy::allErrors, true},
        {"plain error, except cancellation", failure("e"), CatchPolicy::allErrorsExceptCancellation, true},
        {"cancellation, all", std::make_exception_ptr(Support::CancellationError()), CatchPolicy::allErrors, true},
        {"cancellation, except cancellation", std::make_exception_ptr(Support::CancellationError()),
         CatchPolicy::allErrorsExceptCancellation, false},
        {"ECANCELED, except cancellation",
         std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::operation_canceled))),
         CatchPolicy::allErrorsExceptCancellation, false},
        {"cancellable but not cancelled", std::make_exception_ptr(NotCancelled()),
         CatchPolicy::allErrorsExceptCancellation, true},
    };
    for (const auto& c : cases) {
        const auto source = Promise<int>::rejected(c.error);
        std::atomic<int> recovered{0};
        std::atomic<int> caught{0};
        auto recover = source.recover(c.policy, [&](auto) {
            ++recovered;
            return Promise<int>::fulfilled(9);
        });
        auto finaliser = source.catchError(c.policy, [&](auto) { ++caught; });
        // The handlers update local counters by reference on queues, so both promises must settle
        // before the counters are read.
        ASSERT_TRUE(settles(recover) && settles(finaliser)) << c.name;
        EXPECT_EQ(recovered.load(), c.handled ? 1 : 0) << c.name;
        EXPECT_EQ(caught.load(), c.handled ? 1 : 0) << c.name;
        if (c.handled) {
            EXPECT_EQ(recover.value(), 9) << c.name;
        } else {
            // Comparing exception pointers checks for the same exception object, which is stricter
            // than an equal message.
            EXPECT_EQ(recover.error(), c.error) << c.name; // the same error, untouched
        }
        // catchError ends the chain either way.
        EXPECT_TRUE(finaliser.isFulfilled()) << c.name;
    }
}

TEST_F(PromiseTest, CancellationIsRecognised)
{
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool cancellation;
    };
    // The generic and system categories give distinct error codes, yet both count as cancellation.
    // Null and a thrown `int` must yield false rather than let an exception escape.
    const std::vector<Case> cases = {
        {"null", nullptr, false},
        {"CancellationError", std::make_exception_ptr(Support::CancellationError("stopped")), true},
        {"ECANCELED (generic)",
         std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::operation_canceled))), true},
        {"ECANCELED (system)",
         std::make_exception_ptr(std::system_error(ECANCELED, std::system_category())), true},
        {"other errno", std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::timed_out))),
         false},
        {"cancellable, not cancelled", std::make_exception_ptr(NotCancelled()), false},
        {"runtime_error", failure("x"), false},
        {"non-standard", std::make_exception_ptr(42), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Support::isCancellation(c.error), c.cancellation) << c.name;
    }
}

TEST_F(PromiseTest, EnsureRunsForBothOutcomesAndPassesThemOn)
{
    std::atomic<int> runs{0};
    // Unlike `done`, `ensure` keeps the value type, so the 1 can still be read from the returned
    // promise.
    auto value = Promise<int>::fulfilled(1).ensure([&] { ++runs; });
    auto error = Promise<int>::rejected(failure("e")).ensure([&] { ++runs; });
    ASSERT_TRUE(settles(value) && settles(error));
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(value.value(), 1);
    EXPECT_EQ(messageOf(error), "e");
}

TEST_F(PromiseTest, AsVoidKeepsTheOutcomeAndDropsTheValue)
{
    // On a settled promise the converted one is settled immediately, so no waiting is needed here.
    EXPECT_TRUE(Promise<int>::fulfilled(1).asVoid().isFulfilled());
    EXPECT_EQ(messageOf(Promise<int>::rejected(failure("e")).asVoid()), "e");
}

TEST_F(PromiseTest, RaceSettlesLikeTheFirstToSettle)
{
    struct Case {
        const char* name;
        int first;        // index of the promise that settles first
        bool firstFails;
    };
    for (const auto& c : {Case{"first fulfils", 0, false}, Case{"second fulfils", 1, false},
                          Case{"second fails", 1, true}, Case{"third fails", 2, true}}) {
        std::vector<Promise<void>> promises;
        std::vector<std::shared_ptr<Support::Resolver<void>>> resolvers;
        for (int i = 0; i < 3; ++i) {
            auto [p, r] = Promise<void>::pending();
            promises.push_back(p);
            resolvers.push_back(r);
        }
        auto winner = Support::race(promises);
        // With all three inputs pending the race must be pending too, otherwise the later checks
        // would not show which input decided it.
        EXPECT_TRUE(winner.isPending()) << c.name;
        if (c.firstFails) {
            resolvers[c.first]->reject(failure("lost"));
        } else {
            resolvers[c.first]->fulfill();
        }
        // The others settle later, the other way round; the race has settled already.
        for (int i = 0; i < 3; ++i) {
            if (i == c.first) {
                continue;
            }
            if (c.firstFails) {
                resolvers[i]->fulfill();
            } else {
                resolvers[i]->reject(failure("late"));
            }
        }
        // The late promises settle with the opposite outcome, so a race that followed them would
        // flip this result. When the third fails, the first two then fulfil, and the race still
        // reports "lost".
        EXPECT_EQ(winner.isRejected(), c.firstFails) << c.name;
        if (c.firstFails) {
            EXPECT_EQ(messageOf(winner), "lost") << c.name;
        }
    }

    auto [a, ra] = Promise<void>::pending();
    // The first input stays pending and the delay depends on a clock that is not advanced here, so
    // only the rejected third input can decide. Its position in the list does not matter.
    auto variadic = Support::race(a, Support::after(5.0), Promise<void>::rejected(failure("settled already")));
    EXPECT_EQ(messageOf(variadic), "settled already");

    // With no inputs nothing could ever settle the race, so it is rejected at once instead of
    // staying pending forever.
    auto empty = Support::race(std::vector<Promise<void>>{});
    ASSERT_TRUE(empty.isRejected());
    EXPECT_THROW(std::rethrow_exception(empty.error()), std::invalid_argument);
}

TEST_F(PromiseTest, AfterWaitsForTheInstalledClock)
{
    auto delay = Support::after(1.5);
    // The timer must be registered before the clock moves, so that the advance counts against it.
    // Of the 1500 ms, 1499 leave the delay pending and the last one completes it.
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    clock->advance(1499ms);
    EXPECT_TRUE(delay.isPending());
    clock->advance(1ms);
    EXPECT_TRUE(settles(delay));
    EXPECT_TRUE(delay.isFulfilled());

    auto chrono = Support::after(250ms);
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    clock->advance(250ms);
    EXPECT_TRUE(settles(chrono));
}

TEST_F(PromiseTest, AfterWithoutAPositiveDelayFulfilsWithoutTheClockAndInfinityNever)
{
    // Zero, negative and NaN delays fulfil although the clock is never advanced, and the check
    // after the loop confirms that no timer is left on it.
    for (double seconds : {0.0, -3.0, std::nan("")}) {
        auto delay = Support::after(seconds);
        EXPECT_TRUE(settles(delay)) << seconds;
    }
    EXPECT_EQ(clock->pendingTimers(), 0u);

    auto never = Support::after(std::numeric_limits<double>::infinity());
    auto huge = Support::after(1e300);
    // A hundred years is about 3.2e9 seconds, far short of 1e300. The huge finite delay must
    // therefore stay pending like the infinite one, without its conversion overflowing into an
    // early deadline.
    clock->advance(std::chrono::hours(24 * 365 * 100));
    EXPECT_TRUE(never.isPending());
    EXPECT_TRUE(huge.isPending());
}

TEST_F(PromiseTest, ResolverCanBeHeldWeaklyAsRejectable)
{
    auto [promise, resolver] = Promise<int>::pending();
    // The weak pointer uses the base interface, so a holder can reject without knowing the value
    // type and without keeping the resolver alive.
    std::weak_ptr<Support::Rejectable> weak = resolver;
    // The strong reference from `lock()` lasts only for this block, so the reset further down
    // drops the last owner.
    if (auto r = weak.lock()) {
        EXPECT_TRUE(r->reject(failure("from the error handler")));
        EXPECT_FALSE(r->reject(failure("again")));
    }
    EXPECT_EQ(messageOf(promise), "from the error handler");
    resolver.reset();
    EXPECT_TRUE(weak.expired()); // the promise does not keep its resolver
}

TEST_F(PromiseTest, GuaranteeFulfilsOnce)
{
    // The second element is a callable rather than a resolver: it accepts a value, offers no way
    // to reject, and returns whether that call settled the guarantee.
    auto [guarantee, fulfill] = Support::Guarantee<int>::pending();
    EXPECT_TRUE(guarantee.isPending());
    EXPECT_TRUE(fulfill(1));
    EXPECT_FALSE(fulfill(2));
    EXPECT_EQ(guarantee.value(), 1);
    // It is a promise like any other.
    auto doubled = guarantee.map(std::nullopt, [](int v) { return v * 2; });
    EXPECT_EQ(doubled.value(), 2);
}
