/*
 * Checks the adapters around async streams: handing elements to an async handler, mapping one
 * stream into another, and turning notifications, text field edits and control actions into
 * streams. Producers yield into a stream's input, and a consumer task or a mapped stream takes the
 * elements out. Ending the consumer must travel back and undo the registration at the source. A
 * consumer task may end before its handlers do, so results are gathered in shared state and
 * polled. Control streams set and clear their target on the main queue, which the last fixture
 * runs on its own thread.
 */
#include "AsyncPelko/StreamAdapters.hpp"

#include "AsyncPelko/Continuation.hpp"
#include "AsyncPelko/Sleep.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace AsyncPelko;
using asio::awaitable;

// Controls that report actions are accepted. A text field is not, because its stream works through
// the delegate, and neither is the bare base class.
static_assert(NSControlStreamable<Platform::Button> && NSControlStreamable<Platform::Slider>);
static_assert(!NSControlStreamable<Platform::TextField> && !NSControlStreamable<Platform::Control>);

namespace {

// What handlers saw, shared with tasks that may outlive a test's locals.
struct Handled {
    // Guards values only; the two counters are atomic and are used without it.
    std::mutex mutex;
    std::vector<int> values;
    std::atomic<int> active{0};
    std::atomic<int> mostActive{0};

    // Returns a copy, so callers can compare it while handlers go on adding.
    std::vector<int> snapshot()
    {
        std::lock_guard lock(mutex);
        return values;
    }
    void add(int v)
    {
        std::lock_guard lock(mutex);
        values.push_back(v);
    }
};

// A sequence the test feeds one element at a time. It ignores cancellation, so only the
// consumer's own check can stop at the next element.
struct GatedSequence {
    using Element = int;
    struct Gate {
        std::mutex mutex;
        // Holds the consumer suspended in next(), and is empty while nobody is waiting.
        std::optional<Continuation<std::optional<int>>> waiting;
    };
    // Shared, so that copies of the sequence and its iterators meet at the same gate as the test.
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();

    struct Iterator {
        std::shared_ptr<Gate> gate;
        awaitable<std::optional<int>> next()
        {
            // Stores the continuation without resuming it, which leaves next() suspended until
            // deliver() is called. The gate is captured by value so that it lives as long as this
            // closure.
            auto park = [g = gate](Continuation<std::optional<int>> c) {
                std::lock_guard lock(g->mutex);
                g->waiting.emplace(std::move(c));
            };
            co_return co_await withContinuation<std::optional<int>>("GatedSequence.next", park);
        }
    };
    Iterator makeAsyncIterator() const { return Iterator{gate}; }

    // Has to be true before deliver() is called, so tests poll it first.
    bool isWaiting() const
    {
        std::lock_guard lock(gate->mutex);
        return gate->waiting.has_value();
    }
    // Requires a parked consumer, because the continuation is used without a check. It is taken
    // out under the lock but resumed after the lock is released: the consumer may go straight on
    // to next(), which locks the same non-recursive mutex. Taking it out also makes isWaiting()
    // false until the consumer parks again.
    void deliver(std::optional<int> value) const
    {
        std::optional<Continuation<std::optional<int>>> c;
        {
            std::lock_guard lock(gate->mutex);
            c.swap(gate->waiting);
        }
        c->resume(value);
    }
};

// Returns only when the stream ends, so the input has to be finished beforehand or the call
// blocks.
template <typename T>
std::vector<T> drainStream(const AsyncStream<T>& s)
{
    // By reference: the test decides when its stream handles go.
    return Task<std::vector<T>>::detached([&s]() -> awaitable<std::vector<T>> {
               std::vector<T> out;
               while (auto v = co_await s.next()) {
                   out.push_back(std::move(*v));
               }
               co_return out;
           })
        .waitBlocking();
}

// Blocks until one element arrives, or returns nullopt if the stream has ended.
template <typename T>
std::optional<T> nextOf(const AsyncStream<T>& s)
{
    return Task<std::optional<T>>::detached([&s] { return s.next(); }).waitBlocking();
}

} // namespace

TEST(StreamTask, HandlersNeverOverlapAndTheTaskEndsWithoutWaitingForThem)
{
    auto clock = std::make_shared<Platform::ManualClock>();
    auto handled = std::make_shared<Handled>();
    auto handler = [handled, clock](int v) -> awaitable<void> {
        handled->mostActive = std::max(handled->mostActive.load(), ++handled->active);
        // Keeps the handler open until the test advances the clock, so the check for an empty
        // snapshot below does not depend on timing.
        co_await sleepFor(1s, clock);
        handled->add(v);
        --handled->active;
    };
    auto [source, input] = AsyncStream<int>::makeStream();
    for (int v : {1, 2, 3}) {
        input.yield(v);
    }
    input.finish();

    auto consumer = task(source, TaskPriority::utility, handler);
    EXPECT_EQ(consumer.priority(), TaskPriority::utility);
    consumer.waitBlocking(); // the sequence has ended; no handler has finished yet
    EXPECT_TRUE(handled->snapshot().empty());
    for (int i = 0; i < 3; ++i) {
        // Advancing by 1 s completes one handler, and only then may the next one start and
        // register its sleep.
        ASSERT_TRUE(clock->waitForPendingTimers(1));
        EXPECT_EQ(clock->pendingTimers(), 1u); // one handler at a time
        clock->advance(1s);
    }
    ASSERT_TRUE(TestSupport::eventually([&] { return handled->snapshot().size() == 3; }));
    EXPECT_EQ(handled->snapshot(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(handled->mostActive, 1);
}

TEST(StreamTask, ElementsArrivingTogetherAreHandledInArrivalOrder)
{
    auto handled = std::make_shared<Handled>();
    auto handler = [handled](int v) -> awaitable<void> {
        handled->add(v);
        co_return;
    };
    auto [source, input] = AsyncStream<int>::makeStream();
    auto consumer = task(source, std::nullopt, handler);
    std::vector<int> expected;
    for (int v = 0; v < 2000; ++v) {
        input.yield(v);
        expected.push_back(v);
        if (v % 4 == 0) {
            std::this_thread::yield(); // let the consumer take elements while more arrive
        }
    }
    input.finish();
    // Covers the end of the sequence only. Handlers may still be running, which is why the number
    // of handled elements is polled before the order is compared.
    consumer.waitBlocking();
    ASSERT_TRUE(TestSupport::eventually([&] { return handled->snapshot().size() == expected.size(); }));
    EXPECT_EQ(handled->snapshot(), expected);
}

TEST(StreamTask, SequenceFailureFailsTheTaskAfterHandingOverEarlierElements)
{
    auto handled = std::make_shared<Handled>();
    auto handler = [handled](int v) -> awaitable<void> {
        handled->add(v);
        co_return;
    };
    auto [source, input] = AsyncThrowingStream<int>::makeStream();
    input.yield(1);
    input.yield(2);
    // The error is queued behind 1 and 2, so both must still reach the handler although the task
    // itself fails.
    input.finish(std::make_exception_ptr(std::runtime_error("source failed")));
    auto consumer = task(source, std::nullopt, handler);
    EXPECT_THROW(consumer.waitBlocking(), std::runtime_error);
    ASSERT_TRUE(TestSupport::eventually([&] { return handled->snapshot().size() == 2; }));
    EXPECT_EQ(handled->snapshot(), (std::vector<int>{1, 2}));
}

TEST(StreamTask, CancellationStopsAtTheNextElementWithoutError)
{
    auto handled = std::make_shared<Handled>();
    auto handler = [handled](int v) -> awaitable<void> {
        handled->add(v);
        co_return;
    };

    GatedSequence gated;
    auto consumer = task(gated, std::nullopt, handler);
    ASSERT_TRUE(TestSupport::eventually([&] { return gated.isWaiting(); }));
    gated.deliver(1);
    ASSERT_TRUE(TestSupport::eventually([&] { return handled->snapshot().size() == 1; }));
    // The second wait makes sure that element 1 is done with and the consumer is parked again. The
    // cancel then falls between two elements.
    ASSERT_TRUE(TestSupport::eventually([&] { return gated.isWaiting(); }));
    consumer.cancel(); // idle: waiting for the next element
    // Only wakes the consumer, which has to notice the cancellation and drop the 2. The snapshot
    // at the end of the test confirms that neither this 2 nor the later 3 was handled.
    gated.deliver(2);
    EXPECT_NO_THROW(consumer.waitBlocking());

    // Over a stream, cancellation ends the wait at once; later elements are refused.
    auto [source, input] = AsyncStream<int>::makeStream();
    auto streamConsumer = task(source, std::nullopt, handler);
    streamConsumer.cancel();
    EXPECT_NO_THROW(streamConsumer.waitBlocking());
    EXPECT_EQ(input.yield(3), YieldResult::terminated);
    EXPECT_EQ(handled->snapshot(), (std::vector<int>{1}));
}

TEST(StreamMap, DeliversEveryMappedElementThenEnds)
{
    auto [source, input] = AsyncStream<int>::makeStream();
    auto mapped = map(source, [](int v) { return std::to_string(v * 10); });
    for (int v : {1, 2, 3}) {
        input.yield(v);
    }
    input.finish();
    EXPECT_EQ(drainStream(mapped), (std::vector<std::string>{"10", "20", "30"}));

    auto [source2, input2] = AsyncStream<std::string>::makeStream();
    auto ticks = mapToVoidStream(source2);
    input2.yield("a");
    input2.yield("b");
    input2.finish();
    // Only the number of elements carries over from the source, so two yields must give two ticks.
    EXPECT_EQ(drainStream(ticks).size(), 2u);
}

TEST(StreamMap, EndingTheMappedStreamCancelsTheForwardingTask)
{
    struct Case {
        const char* name;
        bool dropInsteadOfCancel;
    };
    for (const Case c : {Case{"consumer dropped", true}, Case{"consumer task cancelled", false}}) {
        SCOPED_TRACE(c.name);
        // Starts at -1 for not ended yet; the termination handler replaces it with the reason.
        // Shared, because that handler may run after the loop body has left its scope.
        auto sourceEnd = std::make_shared<std::atomic<int>>(-1);
        auto [source, input] = AsyncStream<int>::makeStream();
        input.setOnTermination([sourceEnd](StreamTermination r) { *sourceEnd = static_cast<int>(r); });
        std::optional<AsyncStream<int>> mapped = map(source, [](int v) { return v + 1; });
        input.yield(1);
        // Receiving 1 + 1 = 2 proves that forwarding works before the mapped stream is ended.
        EXPECT_EQ(nextOf(*mapped), 2);
        if (c.dropInsteadOfCancel) {
            mapped.reset();
        } else {
            // Copies the stream handle, so the reset below does not drop the last one and the
            // stream can end only through the cancelled consumer.
            auto consumer = Task<void>::detached([s = *mapped]() -> awaitable<void> {
                while (co_await s.next()) {
                }
            });
            mapped.reset();
            ASSERT_TRUE(TestSupport::eventually([&] {
                consumer.cancel();
                return consumer.isFinished();
            }));
        }
        ASSERT_TRUE(TestSupport::eventually([&] { return *sourceEnd != -1; }));
        // The input was never finished, so the source can have ended only because the forwarding
        // task was cancelled.
        EXPECT_EQ(*sourceEnd, static_cast<int>(StreamTermination::cancelled));
    }
}

TEST(NotificationStream, DeliversPostsInOrderAndUnregistersWhenTheConsumerStops)
{
    auto center = std::make_shared<Platform::NotificationCenter>();
    const Platform::NotificationName name("vpnStatusDidChange");
    auto sender = std::make_shared<int>(0);
    auto notifications = stream(name, sender, center);
    EXPECT_EQ(center->observerCount(), 1u);

    center->post(name, sender, {{"step", 1}});
    // Holds the same number as the expected sender but is another object, so the filter has to
    // compare identity and not value.
    center->post(name, std::make_shared<int>(0), {{"step", -1}}); // another sender
    center->post(Platform::NotificationName("other"), sender);
    center->post(name, sender, {{"step", 2}});
    // Of the four posts only steps 1 and 2 match both name and sender. They were posted before
    // anything was read, so the stream has to buffer them.
    for (int step : {1, 2}) {
        auto n = nextOf(notifications);
        ASSERT_TRUE(n);
        EXPECT_EQ(std::any_cast<int>(n->userInfo.at("step")), step);
        EXPECT_EQ(n->object, sender);
    }

    // The outer handle stays alive, so it is the cancelled consumer and not a dropped stream that
    // must remove the observer.
    auto consumer = Task<void>::detached([s = notifications]() -> awaitable<void> {
        while (co_await s.next()) {
        }
    });
    ASSERT_TRUE(TestSupport::eventually([&] {
        consumer.cancel();
        return consumer.isFinished();
    }));
    EXPECT_TRUE(TestSupport::eventually([&] { return center->observerCount() == 0; }));
}

TEST(TextFieldStream, YieldsTheFieldOnEachUserEditAndClearsTheDelegateAtTheEnd)
{
    auto field = std::make_shared<Platform::TextField>();
    std::optional<AsyncStream<std::shared_ptr<Platform::TextField>>> edits = stream(field);
    // The delegate is in place as soon as stream() returns; no main queue is involved here, unlike
    // for controls.
    EXPECT_NE(field->delegate(), nullptr);

    field->setStringValue("from code"); // not an edit
    field->userEdited("a");
    auto edited = nextOf(*edits);
    ASSERT_TRUE(edited);
    EXPECT_EQ(*edited, field);
    EXPECT_EQ((*edited)->stringValue(), "a"); // read from the field itself
    edited.reset();

    edits.reset();
    // Checked directly after the reset, so the delegate has to be cleared before the reset
    // returns.
    EXPECT_EQ(field->delegate(), nullptr);
    field->userEdited("after the end");

    // Terminated after the field was released: nothing to touch, nothing breaks.
    auto gone = std::make_shared<Platform::TextField>();
    std::optional<AsyncStream<std::shared_ptr<Platform::TextField>>> orphan = stream(gone);
    std::weak_ptr<Platform::TextField> weakGone = gone;
    gone.reset();
    EXPECT_TRUE(weakGone.expired()); // the stream does not keep the field
    // Ends the stream when its field no longer exists, so the clean-up has to cope with a field
    // that is gone.
    orphan.reset();
}

// Runs the main queue on a thread of its own while the test needs it.
class ControlStreamTest : public ::testing::Test {
protected:
    // Call at most once per test, since assigning to a running std::thread terminates the program.
    // Until then, work for the main queue stays queued, which lets a test look at the state before
    // set-up.
    void startMainQueue()
    {
        mainThread_ = std::thread([] { Platform::dispatchMain(); });
    }

    // Waits for everything queued on the main queue so far.
    static void flushMainQueue()
    {
        // Queues an empty task behind the existing work and waits for it. Needs the main queue to
        // be running, otherwise it blocks for good.
        Task<void>::onActor(Platform::DispatchQueue::main().executor(), []() -> awaitable<void> { co_return; })
            .waitBlocking();
    }

    void TearDown() override
    {
        if (mainThread_.joinable()) {
            // The test's locals are already destroyed here and may have queued clean-up, which is
            // flushed before the queue stops. The join must follow, because destroying a joinable
            // std::thread terminates the program.
            flushMainQueue();
            Platform::stopMain();
            mainThread_.join();
        }
    }

private:
    std::thread mainThread_;
};

TEST_F(ControlStreamTest, ActionsBeforeTheMainQueueHasSetTheTargetAreNotSeen)
{
    auto button = std::make_shared<Platform::Button>();
    auto clicks = stream(button);
    // Nothing runs the main queue yet, so the button has no target and the click goes nowhere.
    // After the flush the same click is delivered.
    EXPECT_FALSE(button->performClick()); // the set-up task has not run yet
    startMainQueue();
    flushMainQueue();
    EXPECT_EQ(button->action(), "handleAction:");
    EXPECT_TRUE(button->performClick());
    auto clicked = nextOf(clicks);
    ASSERT_TRUE(clicked);
    EXPECT_EQ(*clicked, button);
}

TEST_F(ControlStreamTest, YieldsTheControlPerActionAndClearsTargetAndActionAtTheEnd)
{
    startMainQueue();
    auto slider = std::make_shared<Platform::Slider>();
    std::optional<AsyncStream<std::shared_ptr<Platform::Slider>>> moves = stream(slider);
    flushMainQueue();
    slider->userMoved(0.25);
    slider->userMoved(0.5);
    // The elements are the slider itself and not its value at the time. Two moves give two
    // elements, but reading the slider afterwards gives only the latest position, 0.5.
    for (int i = 0; i < 2; ++i) {
        auto moved = nextOf(*moves);
        ASSERT_TRUE(moved);
        EXPECT_EQ(*moved, slider);
    }
    EXPECT_EQ(slider->doubleValue(), 0.5);

    moves.reset();
    // The target and action are cleared on the main queue, so they may still be set until the
    // flush has passed.
    flushMainQueue();
    EXPECT_EQ(slider->target(), nullptr);
    EXPECT_EQ(slider->action(), std::nullopt);
    EXPECT_FALSE(slider->userMoved(0.75));
}
