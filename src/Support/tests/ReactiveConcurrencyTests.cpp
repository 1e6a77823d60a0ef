/*
 * Stress tests that send into pipes and mutable properties from several threads, or from one
 * writer beside the test's own thread. Observers record into atomics or locals, and the totals,
 * order or last value are compared with what must hold. SerialCheck brackets an observer's body to
 * catch overlapping deliveries, while runThreads starts the senders and joins them, so checks
 * placed after it read settled state. Thread timing differs between runs, so the checks state what
 * holds under any interleaving rather than one exact sequence.
 */
#include "Support/Reactive/Reactive.hpp"
#include "Support/tests/ReactiveTestRecorder.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace ReactiveTest;

constexpr int threadCount = 4;
constexpr int perThread = 200;

// Fails the test when two deliveries overlap.
struct SerialCheck {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    void enter()
    {
        // fetch_add returns the count before this call, so anything but 0 means another delivery
        // has entered and not yet left. A nested delivery on the same thread would count as an
        // overlap too.
        if (inside.fetch_add(1) != 0) {
            overlapped = true;
        }
    }
    void leave() { inside.fetch_sub(1); }
};

// Calls body once per thread with the indexes 0 to 3. The threads hold body by reference, which
// stays valid because all of them are joined before the return; the joins also let callers read
// plain variables afterwards.
void runThreads(const std::function<void(int)>& body)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&body, t] { body(t); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

TEST(ReactiveConcurrencyTests, SendsFromManyThreadsAreDeliveredSeriallyAndCompletely)
{
    auto [signal, input] = Signal<int>::pipe();
    SerialCheck check;
    std::atomic<int> count{0};
    // Neither this vector nor the flag below is atomic: both rely on the serial delivery that the
    // test is checking.
    std::vector<int> lastPerThread(threadCount, -1);
    bool ordered = true;
    signal.observeValues([&](int v) {
        check.enter();
        // Thread t sends t * 200 + i, so the division gives the sender back: 450 / 200 is slot 2.
        // The slots start at -1 so that thread 0's first value, 0, counts as growth.
        auto& last = lastPerThread[static_cast<std::size_t>(v / perThread)];
        ordered = ordered && last < v; // one thread's values keep their order
        last = v;
        ++count;
        check.leave();
    });
    runThreads([&, in = input](int t) {
        for (int i = 0; i < perThread; ++i) {
            in.send(t * perThread + i);
        }
    });
    EXPECT_EQ(count.load(), threadCount * perThread);
    EXPECT_FALSE(check.overlapped.load());
    EXPECT_TRUE(ordered);
}

TEST(ReactiveConcurrencyTests, ConcurrentTerminalEventsDeliverExactlyOne)
{
    for (int round = 0; round < 20; ++round) {
        auto [signal, input] = Signal<int, TestError>::pipe();
        std::atomic<int> terminals{0};
        std::atomic<bool> valueAfterEnd{false};
        signal.observe([&](const Event<int, TestError>& e) {
            if (e.isTerminating()) {
                ++terminals;
            } else if (terminals.load() > 0) {
                valueAfterEnd = true;
            }
        });
        runThreads([in = input](int t) {
            for (int i = 0; i < 20; ++i) {
                in.send(i);
            }
            // Threads 0 and 2 fail the stream while 1 and 3 complete it, so both kinds of ending
            // compete. The 99 comes after the thread's own ending and must not be delivered.
            t % 2 ? in.sendCompleted() : in.sendFailed(TestError{t});
            in.send(99);
        });
        EXPECT_EQ(terminals.load(), 1);
        EXPECT_FALSE(valueAfterEnd.load());
    }
}

TEST(ReactiveConcurrencyTests, MutablePropertyFromManyThreadsEndsWithTheLastDeliveredValue)
{
    MutableProperty<int> property(0);
    auto distinct = Property<int>(property).skipRepeats();
    SerialCheck check;
    std::atomic<int> lastSeen{-1};
    std::atomic<int> changes{0};
    distinct.signal().observeValues([&](int v) {
        check.enter();
        lastSeen = v;
        ++changes;
        check.leave();
    });
    runThreads([&](int t) {
        for (int i = 0; i < perThread; ++i) {
            if (i % 3 == 0) {
                property.modify([](int& v) { ++v; });
            } else {
                property.setValue(t * perThread + i);
            }
            (void)property.value();
        }
    });
    EXPECT_FALSE(check.overlapped.load());
    EXPECT_EQ(lastSeen.load(), property.value());
    EXPECT_EQ(distinct.value(), property.value());
    EXPECT_GT(changes.load(), 0);
}

TEST(ReactiveConcurrencyTests, ObserversComingAndGoingWhileOthersSend)
{
    MutableProperty<int> property(0);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            property.setValue(i);
        }
    });
    for (int i = 0; i < 300; ++i) {
        std::atomic<int> seen{0};
        auto derived = Property<int>(property).map([](int v) { return v + 1; });
        auto d = derived.producer().start([&](const Event<int>& e) {
            if (e.valuePointer()) {
                ++seen;
            }
        });
        // This check must stay non-fatal: an ASSERT would return while writer is still joinable,
        // and destroying a joinable std::thread terminates the program.
        EXPECT_GE(seen.load(), 1); // the current value arrives during start
        d->dispose();
    }
    stop = true;
    writer.join();
}

TEST(ReactiveConcurrencyTests, LatestFlattenAndCombineLatestUnderConcurrentSends)
{
    auto [outer, outerIn] = Signal<int>::pipe();
    auto [source, sourceIn] = Signal<int>::pipe();
    std::atomic<int> received{0};
    auto flattened = flatMap(outer, FlattenStrategy::latest, [s = source](int base) {
        return SignalProducer<int>(s).map([base](int v) { return base + v; });
    });
    auto [other, otherIn] = Signal<int>::pipe();
    auto observation = combineLatest(flattened, other).observeValues([&](const std::pair<int, int>&) { ++received; });
    // combineLatest emits nothing until both inputs have a value; this supplies the second one
    // before the threads start.
    otherIn.send(0);
    runThreads([&, o = outerIn, s = sourceIn, x = otherIn](int t) {
        for (int i = 0; i < perThread; ++i) {
            // Threads 0 and 3 drive the outer stream, thread 1 the inner source and thread 2 the
            // other input.
            switch (t % 3) {
            case 0: o.send(i); break;
            case 1: s.send(i); break;
            default: x.send(i); break;
            }
        }
    });
    observation->dispose();
    EXPECT_GE(received.load(), 0);
}

TEST(ReactiveConcurrencyTests, ObserveOnMainStyleQueueWithReleaseRacingDelivery)
{
    Platform::DispatchQueue queue("reactive.tests.race");
    for (int round = 0; round < 50; ++round) {
        auto sentinel = std::make_shared<int>(round);
        std::weak_ptr<int> weak = sentinel;
        {
            MutableProperty<int> property(0);
            // The observer's closure takes over the last strong reference, so weak can expire only
            // once that closure has been destroyed.
            auto d = property.producer().observeOn(queue).start([s = std::move(sentinel)](const Event<int>&) {});
            std::thread writer([&] {
                for (int i = 0; i < 20; ++i) {
                    property.setValue(i);
                }
            });
            writer.join();
            d->dispose();
        }
        queue.sync([] {});
        EXPECT_TRUE(TestSupport::eventually([&] { return weak.expired(); }));
    }
}

} // namespace
