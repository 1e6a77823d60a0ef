/*
 * Checks a throttle that passes an element when at least the interval has gone by since the last
 * one passed, and drops the others. TimedSequence supplies the input: pulling an element moves the
 * shared manual clock to its arrival time, and the throttle reads that same clock. No real time
 * passes, so boundary cases such as exactly one interval can be tested. The remaining tests cover
 * a failing source, a buffered stream and an invalid interval.
 */
#include "AsyncPelko/AsyncThrottledSequence.hpp"

#include "AsyncPelko/AsyncStream.hpp"
#include "AsyncPelko/Task.hpp"
#include "AsyncPelko/tests/TaskTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;
using namespace AsyncPelko;
using asio::awaitable;
using AsyncPelkoTesting::seconds;
using Platform::Clock;

namespace {

// A base sequence whose elements arrive at given times: its iterator moves the manual clock to
// an element's arrival time before handing it out, so arrival times are exact.
struct TimedSequence {
    using Element = int;
    // The arrival time is in seconds after start. Items must be listed in order of time, since the
    // clock is moved forward to each in turn.
    struct Item {
        double at;
        int value;
    };

    std::shared_ptr<Platform::ManualClock> clock;
    Clock::TimePoint start;
    std::vector<Item> items;
    bool failAtEnd = false;

    // Declared here and defined below because the iterator stores a whole TimedSequence, which is
    // not a complete type until this struct ends.
    class Iterator;
    Iterator makeAsyncIterator() const;
};

class TimedSequence::Iterator {
public:
    explicit Iterator(const TimedSequence& s) : s_(s) {}
    awaitable<std::optional<int>> next()
    {
        // The end is checked before the index is used, so an empty sequence finishes, or fails, on
        // the first call. The index stays at the end, and further calls give the same answer.
        if (i_ == s_.items.size()) {
            if (s_.failAtEnd) {
                throw std::runtime_error("source failed");
            }
            co_return std::nullopt;
        }
        const Item item = s_.items[i_++];
        // Must happen before the value is returned, because the throttle reads the clock once it
        // has received the element.
        s_.clock->advanceTo(s_.start + seconds(item.at));
        co_return item.value;
    }

private:
    // A copy, so the iterator does not depend on the sequence object it came from. The clock is
    // still shared, as only its shared_ptr is copied.
    TimedSequence s_;
    std::size_t i_ = 0;
};

TimedSequence::Iterator TimedSequence::makeAsyncIterator() const
{
    return Iterator(*this);
}
static_assert(AsyncSequence<TimedSequence>);

// Iterates in a detached task and blocks until the end, so an exception from the sequence would
// come out of waitBlocking and the elements gathered so far would be lost.
template <typename S>
std::vector<int> drainSequence(const S& sequence)
{
    return Task<std::vector<int>>::detached([sequence]() -> awaitable<std::vector<int>> {
               std::vector<int> out;
               auto it = sequence.makeAsyncIterator();
               while (auto v = co_await it.next()) {
                   out.push_back(*v);
               }
               co_return out;
           })
        .waitBlocking();
}

} // namespace

TEST(AsyncThrottledSequence, PassesOnlyElementsAtLeastTheIntervalAfterTheLastPassedOne)
{
    struct Case {
        const char* name;
        double interval;
        std::vector<double> arrivals; // element i arrives at arrivals[i] and has value i
        std::vector<int> passed;
    };
    // In the first case 0.0 passes, 0.5 and 0.9 are too early, 1.0 is exactly one interval later
    // and passes, and 1.7 is just 0.7 after that. In the third, 1.2 passes and becomes the new
    // reference, so 1.8 is dropped at 0.6 and 2.4 passes at 1.2.
    const std::vector<Case> cases = {
        {"first passes, burst thinned", 1.0, {0.0, 0.5, 0.9, 1.0, 1.7}, {0, 3}},
        {"exactly the interval passes", 1.0, {0.0, 1.0, 2.0}, {0, 1, 2}},
        {"spacing counts from the last passed, not the last seen", 1.0, {0.0, 0.6, 1.2, 1.8, 2.4}, {0, 2, 4}},
        {"last of a burst is dropped, never delivered later", 1.0, {0.0, 0.3, 0.6}, {0}},
        {"zero interval passes everything", 0.0, {0.0, 0.0, 0.0}, {0, 1, 2}},
        {"empty base", 1.0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<Platform::ManualClock>();
        // The start is read from this case's own clock, so the arrivals are relative to whatever
        // time a new ManualClock shows.
        TimedSequence base{clock, clock->now(), {}};
        for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
            base.items.push_back({c.arrivals[i], static_cast<int>(i)});
        }
        EXPECT_EQ(drainSequence(throttle(base, c.interval, clock)), c.passed);
        EXPECT_EQ(clock->pendingTimers(), 0u); // nothing is ever delayed
    }
}

TEST(AsyncThrottledSequence, BaseFailureEndsIterationAfterThePassedElements)
{
    auto clock = std::make_shared<Platform::ManualClock>();
    // Value 2 comes 0.5 s after value 1 and is dropped, value 3 comes 1.5 s after it and passes,
    // and then the source throws.
    TimedSequence base{clock, clock->now(), {{0.0, 1}, {0.5, 2}, {1.5, 3}}, true};
    auto throttled = throttle(base, 1.0, clock);
    auto consumer = Task<std::vector<int>>::detached([throttled]() -> awaitable<std::vector<int>> {
        std::vector<int> seen;
        auto it = throttled.makeAsyncIterator();
        try {
            while (auto v = co_await it.next()) {
                seen.push_back(*v);
            }
        } catch (const std::runtime_error&) {
            // The marker -1 records that the error came after the passed elements; catching inside
            // the coroutine keeps those elements.
            seen.push_back(-1);
        }
        co_return seen;
    });
    EXPECT_EQ(consumer.waitBlocking(), (std::vector<int>{1, 3, -1}));
}

TEST(AsyncThrottledSequence, WorksOverStreams)
{
    auto clock = std::make_shared<Platform::ManualClock>();
    auto [stream, input] = AsyncThrowingStream<int>::makeStream();
    // The values and the failure are all put in before iteration starts, so the stream has to
    // buffer them. The clock does not move either, which places 2 and 3 zero seconds after 1.
    for (int v : {1, 2, 3}) {
        input.yield(v);
    }
    input.finish(std::make_exception_ptr(std::logic_error("producer failed")));
    auto throttled = throttle(stream, 1.0, clock);
    static_assert(AsyncSequence<decltype(throttled)>);
    auto it = throttled.makeAsyncIterator();
    // The task borrows the iterator by reference, and blocking on the result keeps the two calls
    // to next from overlapping.
    auto first = Task<std::optional<int>>::detached([&it] { return it.next(); }).waitBlocking();
    EXPECT_EQ(first, 1);
    // 2 and 3 arrive too soon and are dropped; then the failure arrives.
    EXPECT_THROW(Task<std::optional<int>>::detached([&it] { return it.next(); }).waitBlocking(), std::logic_error);
}

TEST(AsyncThrottledSequence, RejectsAnIntervalThatIsNotANumber)
{
    auto [stream, input] = AsyncStream<int>::makeStream();
    // The exception is expected from the call to throttle itself, before any iterator exists.
    // Comparisons with NaN are false, so such an interval could not order elements in time.
    EXPECT_THROW(throttle(stream, std::nan("")), std::invalid_argument);
}
