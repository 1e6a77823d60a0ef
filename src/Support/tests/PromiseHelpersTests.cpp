/*
 * Exercises promise helpers that repeat a failed attempt, limit a wait, replace an error, or turn
 * one notification or value change into a promise. Deadlines and cooldowns are reached by
 * advancing the fixture's clock, usually after waiting until the timer is pending, because timers
 * may be set up on another thread. Counters in bodies and handlers reveal a surplus attempt or a
 * second settlement. Before such a count is read, empty synchronous blocks on the fixture's
 * mapQueue and returnQueue let work queued earlier finish.
 */
#include "Support/Promise/PromiseHelpers.hpp"
#include "Support/tests/PromiseTestSupport.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Platform::DispatchQueue;
using Support::CatchPolicy;
using Support::Promise;
using Support::PromiseError;
using TestSupport::eventually;
using PromiseTestSupport::messageOf;
using PromiseTestSupport::settles;
using PromiseHelpersTest = PromiseTestSupport::PromiseTest;

namespace {

// An exception_ptr can be examined only by rethrowing it. The result is empty both when there is
// no error and when the error is of another type, so tests that expect a foreign error check its
// message as well.
template <typename T>
std::optional<PromiseError::Code> promiseErrorOf(const Promise<T>& promise)
{
    if (!promise.error()) {
        return std::nullopt;
    }
    try {
        std::rethrow_exception(promise.error());
    } catch (const PromiseError& e) {
        return e.code();
    } catch (...) {
        return std::nullopt;
    }
}

using PromiseTestSupport::failure;

// Counts the attempts of a retried body; attempt n (from 1) succeeds with n when n equals
// `succeedAt`, otherwise fails with "attempt n".
struct Attempts {
    // Attempts are numbered from 1, so the default 0 matches none and every attempt fails.
    int succeedAt = 0;
    // Atomic because later attempts run on a queue while the test thread reads the count.
    std::atomic<int> count{0};
    std::mutex mutex;
    std::vector<std::optional<std::string>> queues; // the queue each attempt ran on

    Promise<int> operator()()
    {
        // The number is taken once into a local, so the comparison, the value and the error
        // message all speak of the same attempt.
        const int n = ++count;
        {
            std::lock_guard lock(mutex);
            queues.push_back(DispatchQueue::currentLabel());
        }
        if (n == succeedAt) {
            return Promise<int>::fulfilled(n);
        }
        return Promise<int>::rejected(failure("attempt " + std::to_string(n)));
    }
};

// A key-value observable with one key, "value", that counts how often observers read it.
class Box : public Platform::KeyValueObservable {
public:
    // The lock covers only the assignment. Observers are told on this thread and may read the
    // value through valueForKey(), which takes the same non-recursive mutex, so announcing under
    // the lock would deadlock.
    void set(std::optional<int> v)
    {
        willChangeValue("value");
        {
            std::lock_guard lock(mutex_);
            value_ = v;
        }
        didChangeValue("value");
    }
    // Announces a change to a key that holds nothing, to show that observers of "value" are left
    // alone.
    void touchOther()
    {
        willChangeValue("other");
        didChangeValue("other");
    }
    // Every call counts as a read, including those for an unknown key or an unset value. Both of
    // these give an empty result.
    std::optional<std::any> valueForKey(const std::string& key) const override
    {
        std::lock_guard lock(mutex_);
        ++reads_;
        if (key != "value" || !value_) {
            return std::nullopt;
        }
        return std::any(*value_);
    }
    int reads() const
    {
        std::lock_guard lock(mutex_);
        return reads_;
    }

private:
    // Mutable, like the counter below, because the const readers have to lock and count.
    mutable std::mutex mutex_;
    std::optional<int> value_;
    mutable int reads_ = 0;
};

} // namespace

// ---- retry ----

TEST_F(PromiseHelpersTest, RetryRunsTheBodyAtMostTimesPlusOneAndEndsAtTheFirstSuccess)
{
    struct Case {
        // Retries allowed after the first attempt, so at most times + 1 attempts run.
        std::int64_t times;
        int succeedAt; // 0: never
        int attempts;
        std::optional<int> value;
        std::string error;
    };
    // With {3, 2} four attempts are allowed but the second succeeds, so two run. With {3, 5}
    // success would need a fifth attempt, so the fourth failure is passed on. Negative counts
    // behave like 0, and INT64_MIN is the value from which nothing can be subtracted without
    // overflow.
    const std::vector<Case> cases = {
        {0, 0, 1, std::nullopt, "attempt 1"}, {1, 0, 2, std::nullopt, "attempt 2"},
        {3, 0, 4, std::nullopt, "attempt 4"}, {0, 1, 1, 1, ""},
        {1, 1, 1, 1, ""},                     {3, 2, 2, 2, ""},
        {3, 4, 4, 4, ""},                     {3, 5, 4, std::nullopt, "attempt 4"},
        {-1, 0, 1, std::nullopt, "attempt 1"}, {INT64_MIN, 2, 1, std::nullopt, "attempt 1"},
    };
    for (const auto& c : cases) {
        // Shared ownership keeps the state alive for as long as the retry holds its body. It also
        // lets the lambda be copied, which Attempts itself cannot be because of its mutex.
        auto attempts = std::make_shared<Attempts>();
        attempts->succeedAt = c.succeedAt;
        auto result = Support::retry(c.times, 0, [attempts] { return (*attempts)(); });
        ASSERT_TRUE(settles(result)) << "times " << c.times << " succeedAt " << c.succeedAt;
        EXPECT_EQ(attempts->count.load(), c.attempts) << "times " << c.times << " succeedAt " << c.succeedAt;
        EXPECT_EQ(result.value(), c.value) << "times " << c.times;
        if (!c.value) {
            EXPECT_EQ(messageOf(result), c.error) << "times " << c.times;
        }
    }
}

TEST_F(PromiseHelpersTest, RetryRunsTheFirstAttemptOnTheCallerAndLaterOnesOnTheIntermediateQueue)
{
    auto attempts = std::make_shared<Attempts>();
    auto firstThread = std::make_shared<std::thread::id>();
    auto result = Support::retry(2, 0, [attempts, firstThread] {
        // Tested before the call below raises the count, so it holds for the first attempt only.
        if (attempts->count.load() == 0) {
            *firstThread = std::this_thread::get_id();
        }
        return (*attempts)();
    });
    // Only the first attempt touches firstThread, before retry() returns.
    EXPECT_EQ(*firstThread, std::this_thread::get_id());
    ASSERT_TRUE(settles(result));
    EXPECT_EQ(messageOf(result), "attempt 3");
    // Later attempts append to this vector from a queue, so it is read under the same mutex.
    std::lock_guard lock(attempts->mutex);
    ASSERT_EQ(attempts->queues.size(), 3u);
    // The test thread is not running on a dispatch queue, so the first attempt recorded no label.
    EXPECT_EQ(attempts->queues[0], std::nullopt);
    EXPECT_EQ(attempts->queues[1], "test.promise.map");
    EXPECT_EQ(attempts->queues[2], "test.promise.map");
}

// With no cooldown the retry still leaves the recovery step: a block queued behind that step
// runs before the next attempt.
TEST_F(PromiseHelpersTest, RetryWithoutCooldownNeverRerunsInsideTheRecoveryStep)
{
    // The first attempt returns this pending promise, which lets the test choose when and on which
    // queue it fails.
    auto [first, firstResolver] = Promise<int>::pending();
    std::atomic<int> count{0};
    std::atomic<bool> markerRan{false};
    std::atomic<bool> markerBeforeRetry{false};
    auto result = Support::retry(1, 0, [&, first = first] {
        if (++count == 1) {
            return first;
        }
        // Takes a sample as the second attempt starts. It would still be false if the retry ran
        // directly inside the recovery step.
        markerBeforeRetry = markerRan.load();
        return Promise<int>::fulfilled(2);
    });
    // Fail the first attempt from a block on the intermediate queue, and queue a marker right
    // behind the recovery step that the failure schedules there.
    mapQueue.async([&, r = firstResolver] {
        r->reject(failure("first"));
        // The enclosing block still occupies the queue, so neither the recovery step nor this
        // marker can start yet. They then run in the order they were queued, recovery first and
        // marker second, and the retry has to come after both.
        mapQueue.async([&] { markerRan = true; });
    });
    ASSERT_TRUE(settles(result));
    EXPECT_EQ(result.value(), 2);
    EXPECT_TRUE(markerBeforeRetry.load());
}

TEST_F(PromiseHelpersTest, RetryWaitsTheCooldownOnTheClock)
{
    auto attempts = std::make_shared<Attempts>();
    // Success on the third attempt puts exactly two cooldowns in between, one for each pass of the
    // loop below.
    attempts->succeedAt = 3;
    auto result = Support::retry(3, 5, [attempts] { return (*attempts)(); });
    for (int attempt = 2; attempt <= 3; ++attempt) {
        // The failure is handled on another queue, so the timer may not exist yet. Advancing too
        // early would spend the time before the cooldown had begun.
        ASSERT_TRUE(clock->waitForPendingTimers(1)); // the cooldown of the failed attempt
        EXPECT_EQ(attempts->count.load(), attempt - 1);
        // One millisecond short of the 5 second cooldown, so the next attempt must not have
        // started.
        clock->advance(4999ms);
        EXPECT_EQ(attempts->count.load(), attempt - 1);
        clock->advance(1ms);
        ASSERT_TRUE(eventually([&] { return attempts->count.load() == attempt; }));
    }
    ASSERT_TRUE(settles(result));
    EXPECT_EQ(result.value(), 3);
}

TEST_F(PromiseHelpersTest, RetryPassesTheFirstFailureAtOnceWhenNoRetriesAreAllowed)
{
    for (std::int64_t times : {std::int64_t{0}, std::int64_t{-7}}) {
        auto attempts = std::make_shared<Attempts>();
        auto result = Support::retry(times, 100, [attempts] { return (*attempts)(); });
        ASSERT_TRUE(settles(result)); // no clock advance needed
        EXPECT_EQ(messageOf(result), "attempt 1");
        // The cooldown of 100 seconds must not even be scheduled when no further attempt can
        // follow it.
        EXPECT_EQ(clock->pendingTimers(), 0u);
    }
}

TEST_F(PromiseHelpersTest, RetryNeverRepeatsACancelledAttempt)
{
    // Cancellation comes in two forms, the library's own error type and a std::system_error
    // carrying operation_canceled. Both must stop the retry although three more attempts are
    // allowed.
    const std::vector<std::pair<const char*, std::exception_ptr>> cancellations = {
        {"CancellationError", std::make_exception_ptr(Support::CancellationError())},
        {"ECANCELED", std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::operation_canceled)))},
    };
    for (const auto& [name, error] : cancellations) {
        std::atomic<int> count{0};
        auto result = Support::retry(3, 0, [&, e = error] {
            ++count;
            return Promise<int>::rejected(e);
        });
        ASSERT_TRUE(settles(result)) << name;
        EXPECT_EQ(count.load(), 1) << name;
        // Equal exception pointers mean the same exception object, so the error was passed on
        // without being wrapped or copied.
        EXPECT_EQ(result.error(), error) << name;
    }
}

TEST_F(PromiseHelpersTest, RetryCountsAThrowingBodyAsAFailedAttempt)
{
    std::atomic<int> count{0};
    auto result = Support::retry(2, 0, [&]() -> Promise<std::string> {
        // Attempts 1 and 2 throw and attempt 3 is the last one allowed. The first throw happens on
        // the calling thread inside retry(), and it must become a failed attempt instead of
        // escaping to the caller.
        if (++count < 3) {
            throw std::runtime_error("threw");
        }
        return Promise<std::string>::fulfilled("third");
    });
    ASSERT_TRUE(settles(result));
    EXPECT_EQ(result.value(), "third");
    EXPECT_EQ(count.load(), 3);
}

TEST_F(PromiseHelpersTest, RetryFollowsAttemptsThatSettleLaterOnOtherThreads)
{
    std::atomic<int> count{0};
    std::vector<std::thread> settlers;
    std::mutex settlersMutex;
    auto result = Support::retry(3, 0, [&] {
        const int n = ++count;
        auto [p, r] = Promise<void>::pending();
        // The first body runs on the test thread and later ones on a queue, so additions to the
        // vector need the lock.
        std::lock_guard lock(settlersMutex);
        // The new thread may settle the promise before or after the body returns it, and the retry
        // has to cope with both orders.
        settlers.emplace_back([n, r = r] {
            if (n < 3) {
                r->reject(failure("late"));
            } else {
                r->fulfill();
            }
        });
        return p;
    });
    ASSERT_TRUE(settles(result));
    EXPECT_TRUE(result.isFulfilled());
    EXPECT_EQ(count.load(), 3);
    // The settling threads never take this mutex, so joining them while holding it cannot
    // deadlock.
    std::lock_guard lock(settlersMutex);
    for (auto& t : settlers) {
        t.join();
    }
}

// ---- timeout ----

TEST_F(PromiseHelpersTest, TimeoutYieldsWhateverComesFirst)
{
    enum class Outcome { fulfil, fail };
    struct Case {
        const char* name;
        std::chrono::milliseconds settleAt;
        Outcome outcome;
        std::optional<int> value;
        // Empty unless the deadline won. A failure of the source itself is recognised by its
        // message instead.
        std::optional<PromiseError::Code> promiseError;
        std::string message;
    };
    // The deadline is 2000 ms in every row. At 1999 ms the source still wins, while at 3000 ms its
    // outcome comes too late and the caller sees the timeout, whether the source fulfils or fails.
    const std::vector<Case> cases = {
        {"fulfils after 1 s", 1000ms, Outcome::fulfil, 7, std::nullopt, ""},
        {"fulfils just before the deadline", 1999ms, Outcome::fulfil, 7, std::nullopt, ""},
        {"fails after 1 s", 1000ms, Outcome::fail, std::nullopt, std::nullopt, "source failed"},
        {"fulfils after 3 s", 3000ms, Outcome::fulfil, std::nullopt, PromiseError::Code::timeout, ""},
        {"fails after 3 s", 3000ms, Outcome::fail, std::nullopt, PromiseError::Code::timeout, ""},
    };
    for (const auto& c : cases) {
        auto [source, resolver] = Promise<int>::pending();
        auto result = source.timeout(2);
        auto runs = std::make_shared<std::atomic<int>>(0);
        // The handler runs for success and failure alike, so its count tells how often the result
        // was settled.
        auto observed = result.ensure([runs] { ++*runs; });
        ASSERT_TRUE(clock->waitForPendingTimers(1)) << c.name;

        // For a late source the clock stops at the deadline first, and the result is settled
        // before the source is touched. The rest, 1000 ms for a source at 3000 ms, is added
        // afterwards.
        if (c.settleAt > 2000ms) {
            clock->advance(2000ms);
            ASSERT_TRUE(settles(result)) << c.name;
            clock->advance(c.settleAt - 2000ms);
        } else {
            clock->advance(c.settleAt);
        }
        // The source itself was never cancelled: its resolver still settles it.
        EXPECT_TRUE(c.outcome == Outcome::fulfil ? resolver->fulfill(7) : resolver->reject(failure("source failed")))
            << c.name;
        // Takes the clock past 2000 ms in the rows where the source came first, so that a timer
        // still waiting would fire now.
        clock->advance(5000ms); // the deadline passes after the source settled: ignored
        ASSERT_TRUE(settles(result)) << c.name;
        ASSERT_TRUE(settles(observed)) << c.name;

        EXPECT_EQ(result.value(), c.value) << c.name;
        EXPECT_EQ(promiseErrorOf(result), c.promiseError) << c.name;
        if (!c.message.empty()) {
            EXPECT_EQ(messageOf(result), c.message) << c.name;
        }
        // Later outcomes of either side never settle the caller a second time.
        mapQueue.sync([] {});
        // Waits for handlers already queued, so that a second run would be included in the count
        // below.
        returnQueue.sync([] {});
        EXPECT_EQ(runs->load(), 1) << c.name;
    }
}

TEST_F(PromiseHelpersTest, TimeoutSettlesTheCallerOnceWhenTheSourceNeverDoes)
{
    auto [source, resolver] = Promise<std::string>::pending();
    // Uses the free function, where the other timeout tests call the member on the promise.
    auto result = Support::timeout(source, 2);
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    clock->advance(1999ms);
    EXPECT_TRUE(result.isPending());
    clock->advance(1ms);
    ASSERT_TRUE(settles(result));
    EXPECT_EQ(promiseErrorOf(result), PromiseError::Code::timeout);
    // The timeout settles only the derived promise. The source stays open for its own resolver.
    EXPECT_TRUE(source.isPending());
}

// The source settling on another thread at the very moment the deadline fires: the caller
// gets exactly one of the two outcomes, once.
TEST_F(PromiseHelpersTest, TimeoutRacingTheSourceSettlesOnce)
{
    // Which side wins depends on scheduling, so many rounds are run to meet both orders and close
    // calls.
    for (int round = 0; round < 100; ++round) {
        auto [source, resolver] = Promise<int>::pending();
        auto result = source.timeout(2);
        auto runs = std::make_shared<std::atomic<int>>(0);
        auto observed = result.ensure([runs] { ++*runs; });
        ASSERT_TRUE(clock->waitForPendingTimers(1));
        std::atomic<bool> go{false};
        // The thread spins on the flag so that it is already running when the clock moves, which
        // brings the two settlements as close together as possible.
        std::thread settler([&, r = resolver] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            r->fulfill(round);
        });
        go = true;
        clock->advance(2s);
        settler.join();
        ASSERT_TRUE(settles(observed));
        // Either outcome is acceptable, but a value must be the one this round's thread supplied.
        if (result.isFulfilled()) {
            EXPECT_EQ(result.value(), round);
        } else {
            EXPECT_EQ(promiseErrorOf(result), PromiseError::Code::timeout);
        }
        mapQueue.sync([] {});
        returnQueue.sync([] {});
        EXPECT_EQ(runs->load(), 1);
    }
}

// An already settled source wins the race even against a deadline that has passed.
TEST_F(PromiseHelpersTest, TimeoutOfASettledPromiseKeepsItsOutcomeWhateverTheDeadline)
{
    // One deadline ahead, one due at once and one already past. The clock is not advanced, and a
    // settled source must keep its outcome in all three.
    for (double seconds : {2.0, 0.0, -1.0}) {
        auto value = Promise<int>::fulfilled(5).timeout(seconds);
        auto error = Promise<int>::rejected(failure("already failed")).timeout(seconds);
        ASSERT_TRUE(settles(value) && settles(error)) << seconds;
        EXPECT_EQ(value.value(), 5) << seconds;
        EXPECT_EQ(messageOf(error), "already failed") << seconds;
    }
    // A pending one with no time at all times out without the clock moving.
    auto [source, resolver] = Promise<int>::pending();
    auto result = source.timeout(0);
    ASSERT_TRUE(settles(result));
    EXPECT_EQ(promiseErrorOf(result), PromiseError::Code::timeout);
}

TEST_F(PromiseHelpersTest, TimeoutWorksOnVoidPromises)
{
    auto [source, resolver] = Promise<void>::pending();
    auto result = source.timeout(2);
    // The source settles without the clock moving, so the result has to follow it and not the
    // timer.
    resolver->fulfill();
    ASSERT_TRUE(settles(result));
    EXPECT_TRUE(result.isFulfilled());
}

// The call-back road: each attempt gets two seconds, a failed attempt is sent again at once.
TEST_F(PromiseHelpersTest, RetriedTimeoutsGiveUpAfterTheLastAttempt)
{
    std::atomic<int> count{0};
    std::mutex resolversMutex;
    std::vector<std::shared_ptr<Support::Resolver<int>>> unanswered; // kept alive, never settled
    auto result = Support::retry(3, 0, [&] {
        ++count;
        auto [p, r] = Promise<int>::pending();
        // The first attempt runs on the caller and later ones on a queue, so the vector is
        // guarded.
        std::lock_guard lock(resolversMutex);
        unanswered.push_back(r);
        return p.timeout(2);
    });
    // Three retries make four attempts, each ended by its own 2 second timeout, so the clock moves
    // 8 seconds in all. The count rises before the timer is set, which is why both are awaited
    // before the clock moves.
    for (int attempt = 1; attempt <= 4; ++attempt) {
        ASSERT_TRUE(eventually([&] { return count.load() == attempt; })) << attempt;
        ASSERT_TRUE(clock->waitForPendingTimers(1)) << attempt;
        clock->advance(2s);
    }
    ASSERT_TRUE(settles(result));
    EXPECT_EQ(promiseErrorOf(result), PromiseError::Code::timeout);
    EXPECT_EQ(count.load(), 4);
}

TEST_F(PromiseHelpersTest, RetriedTimeoutsEndWithTheFirstTimelyAnswer)
{
    std::atomic<int> count{0};
    auto result = Support::retry(3, 0, [&] {
        const int n = ++count;
        auto [p, r] = Promise<int>::pending();
        // The second attempt is already fulfilled when its timeout is attached, while the first
        // stays pending until its deadline.
        if (n == 2) {
            r->fulfill(42);
        }
        return p.timeout(2);
    });
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    // This single advance ends the first attempt. The second needs no further movement of the
    // clock.
    clock->advance(2s);
    ASSERT_TRUE(settles(result));
    EXPECT_EQ(result.value(), 42);
    EXPECT_EQ(count.load(), 2);
}

// ---- PromiseError ----

TEST_F(PromiseHelpersTest, PromiseErrorCasesCompareByCase)
{
    EXPECT_EQ(PromiseError::timeout(), PromiseError(PromiseError::Code::timeout));
    EXPECT_FALSE(PromiseError::timeout() == PromiseError::invalidResult());
    EXPECT_STRNE(PromiseError::timeout().what(), PromiseError::invalidResult().what());
}

// ---- mapError ----

TEST_F(PromiseHelpersTest, MapErrorReplacesHandledErrorsOnly)
{
    std::atomic<int> calls{0};
    auto transform = [&](std::exception_ptr e) {
        ++calls;
        // The incoming error is wrapped in a rejected promise only so that messageOf() can read
        // its text.
        return std::logic_error("mapped: " + messageOf(Promise<int>::rejected(e)));
    };
    auto mapped = Promise<int>::rejected(failure("original")).mapError(transform);
    ASSERT_TRUE(settles(mapped));
    EXPECT_EQ(messageOf(mapped), "mapped: original");
    // The transform returns a plain exception object, and the mapped promise must carry it with
    // its own type.
    EXPECT_THROW(std::rethrow_exception(mapped.error()), std::logic_error);

    auto value = Promise<int>::fulfilled(3).mapError(transform);
    ASSERT_TRUE(settles(value));
    EXPECT_EQ(value.value(), 3);

    const auto cancellation = std::make_exception_ptr(Support::CancellationError());
    auto untouched = Promise<int>::rejected(cancellation).mapError(transform);
    ASSERT_TRUE(settles(untouched));
    // Without an explicit policy a cancellation passes by the transform and keeps the same
    // exception object.
    EXPECT_EQ(untouched.error(), cancellation);
    // Of the three promises so far only the ordinary failure reached the transform.
    EXPECT_EQ(calls.load(), 1);

    // With allErrors even cancellation is replaced; queue and flags are honoured.
    DispatchQueue other("test.helpers.other");
    std::optional<std::string> ranOn;
    auto all = Promise<int>::rejected(cancellation)
                   .mapError(other, Platform::DispatchWorkItemFlags::barrier, CatchPolicy::allErrors,
                             [&](std::exception_ptr) {
                                 // Recorded inside the transform, so it shows that the transform
                                 // really ran on the queue passed in.
                                 ranOn = DispatchQueue::currentLabel();
                                 return failure("replaced");
                             });
    ASSERT_TRUE(settles(all));
    EXPECT_EQ(messageOf(all), "replaced");
    EXPECT_EQ(ranOn, "test.helpers.other");
}

TEST_F(PromiseHelpersTest, MapErrorRefusesANullError)
{
    // A rejection without an error would look like no failure to code that tests error() first, as
    // promiseErrorOf() does. The result must therefore carry std::invalid_argument in place of the
    // null pointer.
    auto result = Promise<int>::rejected(failure("x")).mapError([](std::exception_ptr) { return std::exception_ptr(); });
    ASSERT_TRUE(settles(result));
    EXPECT_THROW(std::rethrow_exception(result.error()), std::invalid_argument);
}

// ---- observeOnce ----

TEST_F(PromiseHelpersTest, ObserveOnceResolvesWithTheFirstPostAndThenRemovesItsObserver)
{
    auto center = std::make_shared<Platform::NotificationCenter>();
    const Platform::NotificationName name("test.ping");
    auto guarantee = Support::observeOnce(center, name);
    // The observer is in place as soon as the call returns, so no later post can be missed.
    EXPECT_EQ(center->observerCount(), 1u);
    EXPECT_TRUE(guarantee.isPending());

    center->post(name, nullptr, {{"n", std::any(1)}});
    center->post(name, nullptr, {{"n", std::any(2)}}); // before the removal step can have run
    // The block ran on the posting thread, so the first post settled it.
    ASSERT_TRUE(guarantee.isFulfilled());
    // The value 1 comes from the first post. The second may still have reached the observer, but
    // it must not replace the result.
    EXPECT_EQ(std::any_cast<int>(guarantee.value()->userInfo.at("n")), 1);
    // The removal runs as a separate step after settling, so the test polls for it.
    EXPECT_TRUE(eventually([&] { return center->observerCount() == 0; }));
}

TEST_F(PromiseHelpersTest, ObserveOnceListensToTheGivenSenderOnly)
{
    Platform::NotificationCenter center;
    const Platform::NotificationName name("test.sender");
    auto sender = std::make_shared<int>(1);
    auto stranger = std::make_shared<int>(2);
    auto guarantee = Support::observeOnce(center, name, sender);
    // Two near misses, the right name from another sender and then the right sender under another
    // name. Neither may settle the guarantee.
    center.post(name, stranger);
    center.post(Platform::NotificationName("test.other"), sender);
    EXPECT_TRUE(guarantee.isPending());
    center.post(name, sender);
    ASSERT_TRUE(guarantee.isFulfilled());
    EXPECT_EQ(guarantee.value()->object, sender);
    EXPECT_TRUE(eventually([&] { return center.observerCount() == 0; }));
}

TEST_F(PromiseHelpersTest, ObserveOnceSettlesOnceUnderConcurrentPosts)
{
    auto center = std::make_shared<Platform::NotificationCenter>();
    const Platform::NotificationName name("test.burst");
    auto guarantee = Support::observeOnce(center, name);
    auto runs = std::make_shared<std::atomic<int>>(0);
    // Runs once for each settlement, so a count above 1 would mean that more than one of the eight
    // posts got through.
    auto observed = guarantee.done([runs](const Platform::Notification&) { ++*runs; });
    std::vector<std::thread> posters;
    std::atomic<bool> go{false};
    for (int t = 0; t < 8; ++t) {
        posters.emplace_back([&, t] {
            // All posters wait for the flag, so their posts overlap instead of following one
            // another as the threads start.
            while (!go.load()) {
                std::this_thread::yield();
            }
            center->post(name, nullptr, {{"poster", std::any(t)}});
        });
    }
    go = true;
    for (auto& t : posters) {
        t.join();
    }
    ASSERT_TRUE(settles(observed));
    EXPECT_TRUE(eventually([&] { return center->observerCount() == 0; }));
    // Lets a second handler run that is already queued finish before the count is read.
    returnQueue.sync([] {});
    EXPECT_EQ(runs->load(), 1);
}

TEST_F(PromiseHelpersTest, ObserveOnceNeedsACentre)
{
    // The missing centre is reported by a throw from the call itself, not through a guarantee that
    // fails later.
    EXPECT_THROW(Support::observeOnce(std::shared_ptr<Platform::NotificationCenter>(),
                                      Platform::NotificationName("x")),
                 std::invalid_argument);
}

// ---- observe (key-value) ----

TEST_F(PromiseHelpersTest, ObserveResolvesWithTheFirstNewValueNotAtRegistration)
{
    Box box;
    // A value exists before the observation starts, so a pending guarantee shows that the present
    // value is not reported.
    box.set(1);
    auto guarantee = Support::observe(box, "value");
    EXPECT_TRUE(guarantee.isPending()); // no initial report

    box.touchOther();
    EXPECT_TRUE(guarantee.isPending());

    box.set(2);
    ASSERT_TRUE(guarantee.isFulfilled()); // on the announcing thread
    ASSERT_TRUE(guarantee.value()->has_value());
    // The outer optional tells whether the guarantee is settled and the inner one whether the
    // change carried a value, hence the two dereferences before the cast.
    EXPECT_EQ(std::any_cast<int>(**guarantee.value()), 2);

    // Unregistered: a further change has nobody left who wants the new value.
    const int reads = box.reads();
    box.set(3);
    EXPECT_EQ(box.reads(), reads);
    EXPECT_EQ(std::any_cast<int>(**guarantee.value()), 2);
}

TEST_F(PromiseHelpersTest, ObserveResolvesWithNothingWhenTheChangeCarriesNoValue)
{
    Box box;
    box.set(1);
    auto guarantee = Support::observe(box, "value");
    // Clearing the value is still a change, so the guarantee is fulfilled, but with an empty inner
    // optional.
    box.set(std::nullopt);
    ASSERT_TRUE(guarantee.isFulfilled());
    EXPECT_FALSE(guarantee.value()->has_value());
}

// Observations started while another thread keeps changing the value: each resolves once, and
// every one unregisters, also when the change came before addObserver() had returned.
TEST_F(PromiseHelpersTest, ObserveUnregistersEvenWhenTheChangeRacesRegistration)
{
    Box box;
    std::atomic<bool> stop{false};
    // Keeps announcing changes from another thread, so some fall in the middle of a registration.
    // It must run until every observation has settled, because each one needs a change that comes
    // after it started.
    std::thread changer([&] {
        int v = 0;
        while (!stop.load()) {
            box.set(++v);
        }
    });
    std::vector<Support::Guarantee<std::optional<std::any>>> observations;
    for (int i = 0; i < 200; ++i) {
        observations.push_back(Support::observe(box, "value"));
    }
    for (const auto& g : observations) {
        ASSERT_TRUE(settles(g));
        // The changer stores only real numbers, so an empty result would be wrong here.
        EXPECT_TRUE(g.value()->has_value());
    }
    stop = true;
    // With the changer gone, the only reads left would come from observers that were not removed.
    // One more change then shows whether any of the 200 remain.
    changer.join();
    const int reads = box.reads();
    box.set(-1);
    EXPECT_EQ(box.reads(), reads);
}
