/*
 * Checks throttle and debounce on a dispatch queue, the concurrently bridge from coroutines to a
 * queue, and arithmetic on time intervals. The timing tests run on a manual clock: the test moves
 * it in 1 ms steps and drains the serial queue after each, while blocks log their name and the
 * time at which they ran. A superseded call is expected to run its notice block instead of its
 * action. The bridge and arithmetic tests do without the fixture and its clock.
 */
#include "AsyncPelko/DispatchBridges.hpp"
#include "AsyncPelko/Task.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchTime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace AsyncPelko;
using Platform::DispatchQueue;
using Platform::DispatchTimeInterval;

namespace {

// Keys are built from the queue's label, so a fresh label keeps the calls of one test from
// matching those left by another.
std::string uniqueLabel()
{
    static std::atomic<int> n{0};
    return "bridges.test." + std::to_string(++n);
}

// A serial queue on a manual clock; every block records what it did and when.
class Bridges : public ::testing::Test {
protected:
    std::shared_ptr<Platform::ManualClock> clock = std::make_shared<Platform::ManualClock>();
    // Members are initialised in the order declared, so the manual clock is installed before the
    // queue is created.
    Platform::ScopedClock scope{clock};
    DispatchQueue queue{uniqueLabel()};
    Platform::Clock::TimePoint start = clock->now();
    std::mutex mutex;
    std::vector<std::string> log;

    std::function<void()> record(std::string what)
    {
        return [this, what] {
            // Computed when the block runs, not when record is called, so "C@100" means that C ran
            // 100 ms after start.
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - start).count();
            std::lock_guard lock(mutex);
            log.push_back(what + "@" + std::to_string(ms));
        };
    }

    // Runs every block submitted so far on the queue, and those they submit in turn.
    void flush()
    {
        // On a serial queue the first empty block returns once everything ahead of it has run.
        // Blocks submitted by those are then ahead of the second one. Deeper nesting would need
        // further rounds.
        queue.sync([] {});
        queue.sync([] {});
    }

    // Moves the clock one millisecond at a time, letting the queue catch up at every step.
    void runUntil(int ms)
    {
        while (clock->now() - start < std::chrono::milliseconds(ms)) {
            clock->advance(std::chrono::milliseconds(1));
            flush();
        }
    }

    std::vector<std::string> entries()
    {
        // Done before taking the mutex, since the recording blocks need it too and would deadlock
        // with a flush that held it.
        flush();
        std::lock_guard lock(mutex);
        return log;
    }
};

struct BridgeCall {
    int atMs;
    std::string name;
    // Without a value the call passes no context. The text "label" stands for the queue's own
    // label, and other texts get the label appended.
    std::optional<std::string> context = std::nullopt;
};

struct Case {
    const char* title;
    bool isThrottle;
    int intervalMs;
    std::vector<BridgeCall> calls;
    int untilMs;
    std::vector<std::string> expected;
};

} // namespace

TEST_F(Bridges, ThrottleAndDebounceTimingTable)
{
    // Throttle burst: A runs at 0 and opens a window to 100, B waits for its end, and C at 40
    // replaces B, so B's notice appears at 40 and C runs at 100. Debounce burst: each call
    // restarts the wait, so C made at 20 runs at 20 + 100 = 120.
    const std::vector<Case> cases = {
        {"throttle: burst inside one window", true, 100, {{0, "A"}, {20, "B"}, {40, "C"}}, 2000,
         {"A@0", "notice B@40", "C@100"}},
        {"throttle: a call after the window opens a new one", true, 100, {{0, "A"}, {150, "B"}}, 2000,
         {"A@0", "B@250"}},
        {"throttle: a call after the clean-up runs at once", true, 100, {{0, "A"}, {1500, "B"}}, 3000,
         {"A@0", "B@1500"}},
        {"throttle: each key is cleaned up on its own", true, 100,
         {{0, "X", "x"}, {0, "Y", "y"}, {1500, "X2", "x"}}, 3000, {"X@0", "Y@0", "X2@1500"}},
        {"debounce: only the last of a burst runs", false, 100, {{0, "A"}, {10, "B"}, {20, "C"}}, 1000,
         {"notice A@10", "notice B@20", "C@120"}},
        {"debounce: after the action ran there is no notice", false, 100, {{0, "A"}, {200, "B"}}, 1000,
         {"A@100", "B@300"}},
        {"debounce: a text context equals a label of the same text", false, 100, {{0, "A", "label"}, {10, "B", "label"}}, 500,
         {"notice A@10", "B@110"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        Bridges::TearDown();
        // A new queue per case means a new label and therefore new keys, so a case cannot meet
        // entries of the previous one.
        DispatchQueue q(uniqueLabel());
        queue = q;
        // An hour exceeds every delay in the table, so delays left from the previous case are due
        // before the new start time is read.
        clock->advance(std::chrono::hours(1));
        start = clock->now();
        {
            std::lock_guard lock(mutex);
            log.clear();
        }
        for (const auto& call : c.calls) {
            runUntil(call.atMs);
            std::optional<AnyHashable> context;
            if (call.context) {
                // Adding the label keeps contexts such as "x" unique to this queue while calls
                // within the case still share them.
                context = AnyHashable(*call.context == "label" ? queue.label() : *call.context + queue.label());
            }
            if (c.isThrottle) {
                throttle(queue, DispatchTimeInterval::milliseconds(c.intervalMs), context, record("notice " + call.name),
                         record(call.name));
            } else {
                debounce(queue, DispatchTimeInterval::milliseconds(c.intervalMs), context, record("notice " + call.name),
                         record(call.name));
            }
            // Lets immediate actions and notices run before the clock moves on, so they are logged
            // with the time of the call.
            flush();
        }
        runUntil(c.untilMs);
        EXPECT_EQ(entries(), c.expected);
    }
}

TEST_F(Bridges, NoticesAndActionsMayThrottleAndDebounceAgain)
{
    // Under a held table lock each of these would deadlock.
    debounce(queue, DispatchTimeInterval::milliseconds(100), std::nullopt,
             [this] { debounce(queue, DispatchTimeInterval::milliseconds(100), AnyHashable(queue.label() + "inner"), nullptr, record("inner")); },
             record("A"));
    runUntil(10);
    // Supersedes A at 10, so A's notice runs and starts the inner debounce, due at 10 + 100 = 110
    // like B itself.
    debounce(queue, DispatchTimeInterval::milliseconds(100), std::nullopt, nullptr, record("B"));
    throttle(queue, DispatchTimeInterval::milliseconds(50), AnyHashable(queue.label() + "t"), nullptr, record("T1"));
    // T1 ran at once and opened a 50 ms window at 10, so this action waits until 60. The throttle
    // inside it uses a new key and T3 therefore runs immediately, also at 60.
    throttle(queue, DispatchTimeInterval::milliseconds(50), AnyHashable(queue.label() + "t"), nullptr, [this] {
        record("T2")();
        throttle(queue, DispatchTimeInterval::milliseconds(50), AnyHashable(queue.label() + "t2"), nullptr, record("T3"));
    });
    flush();
    runUntil(200);
    EXPECT_EQ(entries(), (std::vector<std::string>{"T1@10", "T2@60", "T3@60", "B@110", "inner@110"}));
}

TEST_F(Bridges, DebounceWithZeroIntervalFindsItsOwnEntry)
{
    // With no delay the action can run almost as soon as the call is made, possibly close to the
    // moment its entry is stored. Fifty rounds with new keys give such a bad interleaving many
    // chances to appear.
    for (int i = 0; i < 50; ++i) {
        const AnyHashable key(queue.label() + std::to_string(i));
        std::atomic<bool> superseded{false};
        // The notice refers to a local of this round; it would run only if the second call still
        // found the first one pending.
        debounce(queue, DispatchTimeInterval::nanoseconds(0), key, [&] { superseded = true; }, [] {});
        flush();
        debounce(queue, DispatchTimeInterval::nanoseconds(0), key, nullptr, [] {});
        flush();
        EXPECT_FALSE(superseded) << "the finished first call was treated as pending";
    }
}

TEST_F(Bridges, RunningDebounceLeavesTheEntryOfANewerCall)
{
    const AnyHashable key(queue.label());
    // A runs at 100 and, from inside its action, debounces B under the same key, due at 200.
    // Finishing A must not remove the entry that now belongs to B.
    debounce(queue, DispatchTimeInterval::milliseconds(100), key, nullptr, [this, key] {
        record("A")();
        debounce(queue, DispatchTimeInterval::milliseconds(100), key, record("notice B"), record("B"));
    });
    runUntil(150);
    // At 150 this has to find B still pending. If B's entry had been lost, there would be no
    // "notice B@150" in the log.
    debounce(queue, DispatchTimeInterval::milliseconds(100), key, nullptr, record("C"));
    runUntil(400);
    EXPECT_EQ(entries(), (std::vector<std::string>{"A@100", "notice B@150", "C@250"}));
}

TEST(Concurrently, ReturnsTheBlocksValueOrErrorFromTheQueue)
{
    DispatchQueue queue(uniqueLabel());
    auto label = Task<std::string>::detached([queue]() -> asio::awaitable<std::string> {
        // Read inside the block, so the label proves which queue ran it; "none" would mean that it
        // ran outside any queue.
        auto body = [] { return DispatchQueue::currentLabel().value_or("none"); };
        co_return co_await concurrently(queue, body);
    });
    EXPECT_EQ(label.waitBlocking(), queue.label());

    auto failing = Task<void>::detached([queue]() -> asio::awaitable<void> {
        // The lambda returns void, so this also covers the form without a value, where the
        // exception is the sole outcome.
        auto body = [] { throw std::runtime_error("block failed"); };
        co_await concurrently(queue, body);
    });
    EXPECT_THROW(failing.waitBlocking(), std::runtime_error);

    Platform::DispatchGroup group;
    auto grouped = Task<int>::detached([queue, group]() -> asio::awaitable<int> {
        auto body = [] { return 3; };
        co_return co_await concurrently(queue, body, group);
    });
    EXPECT_EQ(grouped.waitBlocking(), 3);
    // Success means the group became empty, so the block must have left it as well as entered it.
    // Five seconds is an upper limit that turns a missing leave into a failure instead of a hang.
    EXPECT_EQ(group.wait(Platform::DispatchTime::now() + DispatchTimeInterval::seconds(5)), Platform::DispatchTimeoutResult::success);
}

TEST(DispatchTimeIntervalArithmetic, ResultsTable)
{
    using I = DispatchTimeInterval;
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(nanoseconds(I::seconds(2)), 2'000'000'000);
    EXPECT_EQ(nanoseconds(I::milliseconds(3)), 3'000'000);
    EXPECT_EQ(nanoseconds(I::microseconds(-4)), -4'000);
    // An interval without end has no count of nanoseconds, so the conversion gives an empty
    // optional instead of a very large number.
    EXPECT_EQ(nanoseconds(I::never()), std::nullopt);

    struct Row {
        const char* title;
        I result;
        std::optional<std::int64_t> expected; // nothing: never
    };
    // Division rounds toward zero, so -7 / 2 gives -3 and not -4. Results outside the 64-bit range
    // stop at the nearer limit: min / -1 would be one more than max and becomes max, while max *
    // -2 becomes min.
    const std::vector<Row> rows = {
        {"1 s + 500 ms", I::seconds(1) + I::milliseconds(500), 1'500'000'000},
        {"1 s - never", I::seconds(1) - I::never(), std::nullopt},
        {"never + 1 s", I::never() + I::seconds(1), std::nullopt},
        {"never * 0", I::never() * 0, std::nullopt},
        {"7 ns / 2", I::nanoseconds(7) / 2, 3},
        {"-7 ns / 2", I::nanoseconds(-7) / 2, -3},
        {"2 us * 3", I::microseconds(2) * 3, 6'000},
        {"huge seconds saturate", I::seconds(max / 2) + I::nanoseconds(0), max},
        {"sum past the range saturates", I::nanoseconds(max) + I::nanoseconds(1), max},
        {"difference past the range saturates", I::nanoseconds(min) - I::nanoseconds(1), min},
        {"product past the range saturates", I::nanoseconds(max) * -2, min},
        {"most negative / -1", I::nanoseconds(min) / -1, max},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        EXPECT_EQ(nanoseconds(row.result), row.expected);
        // Finite results are expected in nanoseconds whatever the operands' units were; rows
        // without a number have no such unit to check.
        if (row.expected) {
            EXPECT_EQ(row.result.unit(), I::Unit::nanoseconds);
        }
    }
    // Division by zero has no limit to saturate to, so it throws. The cast to void marks the
    // unused result as intended.
    EXPECT_THROW((void)(I::seconds(1) / 0), std::domain_error);
}
