/*
 * Tests the ordering, blocking and lifetime rules of dispatch queues that share one thread pool.
 * Serial queues run one block at a time, concurrent ones overlap readers and run barriers alone,
 * and global ones ignore barriers. A sync() runs its block on the caller's thread and can also run
 * the blocks queued ahead of it, so it finishes even when no pool thread is free. Many tests hold
 * a block with an atomic flag, queue others behind it, then release it and look at what the later
 * blocks saw. Delayed work is driven by a manual clock.
 */
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/SharedPool.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Platform::DispatchGroup;
using Platform::DispatchQoS;
using Platform::DispatchQueue;
using Platform::DispatchTime;
using Platform::DispatchTimeInterval;
using Platform::DispatchWorkItem;
using Platform::DispatchWorkItemFlags;
using TestSupport::eventually;

namespace {

DispatchQueue concurrentQueue(const char* label)
{
    return DispatchQueue(label, DispatchQoS::unspecified, DispatchQueue::Attributes::concurrent);
}

// Waits for every block submitted so far to have ended (FIFO, so one barrier suffices).
void drain(const DispatchQueue& queue)
{
    queue.sync(DispatchWorkItemFlags::barrier, [] {});
}

// Holds every thread of the shared pool in a block of its own until released (also when the
// test fails), so whatever the test does meanwhile cannot count on a free pool thread.
class PoolHold {
public:
    // Returns once as many blocks are held as the pool has threads. A held block occupies its
    // thread, so no thread can account for two of them; with 8 threads, held_ reaches 8 only when
    // all 8 are taken.
    PoolHold()
    {
        const auto threads = Platform::sharedPoolThreadCount();
        for (std::size_t i = 0; i < threads; ++i) {
            DispatchQueue::global().async([this] {
                std::unique_lock lock(mutex_);
                ++held_;
                changed_.notify_all();
                // Waiting gives up the mutex, which lets the other blocks enter and count
                // themselves.
                changed_.wait(lock, [&] { return released_; });
                --held_;
                changed_.notify_all();
            });
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return held_ == threads; });
    }
    // Releasing is not enough: the blocks still use the mutex and the condition variable when they
    // wake, so the members must stay alive until the last one has counted itself out.
    ~PoolHold()
    {
        release();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return held_ == 0; });
    }
    // The held blocks keep a pointer to this object, so it must not be copied.
    PoolHold(const PoolHold&) = delete;
    PoolHold& operator=(const PoolHold&) = delete;

    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t held_ = 0;
    bool released_ = false;
};

} // namespace

// Blocks from one producer must keep their order, while the order between producers is left open;
// that is why the results are stored per producer.
TEST(DispatchQueue, SerialQueueRunsBlocksOneAtATimeInSubmissionOrderUnderManyProducers)
{
    DispatchQueue queue("serial.order");
    constexpr int producers = 4;
    constexpr int perProducer = 2000;
    std::vector<std::vector<int>> seen(producers);  // only touched on the queue
    std::atomic<int> active{0};
    std::atomic<int> maxActive{0};

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i) {
                queue.async([&, p, i] {
                    const int now = ++active;
                    int seenMax = maxActive.load();
                    // Raises the maximum without losing a concurrent update. A failed exchange
                    // reloads seenMax, so if another block has stored 3 while this one holds 2,
                    // the loop ends and leaves 3 in place.
                    while (now > seenMax && !maxActive.compare_exchange_weak(seenMax, now)) {
                    }
                    // A plain vector without a lock: it relies on the queue never running two
                    // blocks at once.
                    seen[p].push_back(i);
                    --active;
                });
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    drain(queue);
    EXPECT_EQ(maxActive.load(), 1);
    for (int p = 0; p < producers; ++p) {
        ASSERT_EQ(seen[p].size(), std::size_t(perProducer));
        for (int i = 0; i < perProducer; ++i) {
            ASSERT_EQ(seen[p][i], i) << "producer " << p;
        }
    }
}

TEST(DispatchQueue, ConcurrentQueueOverlapsReadersAndRunsBarriersAloneInFifoPosition)
{
    auto queue = concurrentQueue("concurrent.barrier");
    constexpr int readers = 3;
    std::atomic<int> active{0};
    std::atomic<int> readersBeforeDone{0};
    std::atomic<bool> release{false};
    std::atomic<bool> barrierRan{false};
    std::atomic<int> barrierSawActive{-1};
    std::atomic<int> barrierSawDone{-1};
    std::atomic<int> laterStarted{0};
    std::atomic<int> laterSawBarrier{0};
    std::atomic<int> peakReaders{0};

    for (int i = 0; i < readers; ++i) {
        queue.async([&] {
            const int now = ++active;
            int peak = peakReaders.load();
            while (now > peak && !peakReaders.compare_exchange_weak(peak, now)) {
            }
            // Keeps the three readers active together, so the peak must reach 3 and the barrier
            // behind them has to wait.
            eventually([&] { return release.load(); });
            --active;
            ++readersBeforeDone;
        });
    }
    queue.async(std::nullopt, DispatchQoS::unspecified, DispatchWorkItemFlags::barrier, [&] {
        // Counts itself in, so a result of 1 means that no reader was active beside the barrier.
        barrierSawActive = ++active;
        barrierSawDone = readersBeforeDone.load();
        std::this_thread::sleep_for(1ms);  // gives a wrongly admitted later reader time to show
        barrierRan = true;
        --active;
    });
    for (int i = 0; i < readers; ++i) {
        queue.async([&] {
            ++laterStarted;
            // The later readers are queued behind the barrier and must find its mark set.
            if (barrierRan) {
                ++laterSawBarrier;
            }
        });
    }

    // All earlier readers run at once, and nothing behind the barrier overtakes them.
    ASSERT_TRUE(eventually([&] { return active.load() == readers; }));
    // The readers still hold the queue here, so neither the barrier nor the blocks behind it may
    // have started.
    EXPECT_FALSE(barrierRan);
    EXPECT_EQ(laterStarted.load(), 0);
    release = true;

    drain(queue);
    EXPECT_EQ(peakReaders.load(), readers);
    EXPECT_EQ(barrierSawActive.load(), 1);
    EXPECT_EQ(barrierSawDone.load(), readers);
    EXPECT_EQ(laterStarted.load(), readers);
    EXPECT_EQ(laterSawBarrier.load(), readers);
}

TEST(DispatchQueue, WorkItemWithBarrierFlagIsABarrierOnAConcurrentQueue)
{
    auto queue = concurrentQueue("concurrent.item");
    std::atomic<bool> release{false};
    std::atomic<bool> readerDone{false};
    std::atomic<bool> barrierSawReaderDone{false};
    queue.async([&] {
        eventually([&] { return release.load(); });
        readerDone = true;
    });
    // The flag belongs to the item and not to the async() call, so the queue has to take it from
    // there.
    DispatchWorkItem barrier(DispatchWorkItemFlags::barrier, [&] { barrierSawReaderDone = readerDone.load(); });
    queue.async(barrier);
    release = true;
    barrier.wait();
    EXPECT_TRUE(barrierSawReaderDone);
}

TEST(DispatchQueue, GlobalQueuesAreConcurrentAndIgnoreTheBarrierFlag)
{
    auto queue = DispatchQueue::global(DispatchQoS::utility);
    std::atomic<bool> laterStarted{false};
    std::atomic<bool> barrierSawLater{false};
    DispatchGroup group;
    // This block waits for one queued after it. If the flag were honoured, the later block could
    // not start, the wait would run out, and the result would be false.
    queue.async(group, DispatchQoS::unspecified, DispatchWorkItemFlags::barrier,
                [&] { barrierSawLater = eventually([&] { return laterStarted.load(); }); });
    queue.async(group, DispatchQoS::unspecified, {}, [&] { laterStarted = true; });
    group.wait();
    EXPECT_TRUE(barrierSawLater);
    // Asking twice for the same quality of service gives equal handles, and unspecified means the
    // default one.
    EXPECT_EQ(DispatchQueue::global(DispatchQoS::utility), queue);
    EXPECT_EQ(DispatchQueue::global(DispatchQoS::unspecified), DispatchQueue::global());
    EXPECT_EQ(DispatchQueue::global().label(), "com.orvanta.root.default-qos");
}

TEST(DispatchQueue, AsyncOrRunHereTakesAnIdleSerialQueueOnTheCallerAndQueuesBehindABusyOne)
{
    Platform::DispatchQueue queue("test.run-here");
    const auto caller = std::this_thread::get_id();

    // Idle: the block runs at once, here, as the queue's own.
    std::thread::id ranOn;
    std::optional<std::string> label;
    queue.asyncOrRunHere([&] {
        ranOn = std::this_thread::get_id();
        label = Platform::DispatchQueue::currentLabel();
    });
    EXPECT_EQ(ranOn, caller);
    EXPECT_EQ(label, "test.run-here");

    // Busy: the block waits its turn on the pool, after what was queued before it.
    std::promise<void> release;
    // A shared future can be copied into the block, which then owns its own handle to wait on.
    auto released = release.get_future().share();
    std::mutex mutex;
    std::vector<int> order;
    queue.async([&, released] {
        released.wait();
        std::lock_guard lock(mutex);
        order.push_back(1);
    });
    std::atomic<bool> second{false};
    std::promise<void> secondRan;
    queue.asyncOrRunHere([&] {
        {
            std::lock_guard lock(mutex);
            order.push_back(2);
            // The queue was busy, so the block must have run on another thread than the one that
            // submitted it.
            second = std::this_thread::get_id() != caller;
        }
        secondRan.set_value();
    });
    {
        // The call has returned although the first block is still held, so it queued its block
        // instead of running it or waiting.
        std::lock_guard lock(mutex);
        EXPECT_TRUE(order.empty());
    }
    release.set_value();
    // Not sync(): a sync() caller runs the blocks queued ahead of it itself, this one included.
    secondRan.get_future().wait();
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(second.load());
}

TEST(DispatchQueue, SyncReturnsTheResultOnTheCallersThreadAndRethrows)
{
    // The three kinds of queue must behave alike for sync(), including the barrier form, which a
    // global queue accepts as an ordinary sync.
    const std::vector<DispatchQueue> queues = {DispatchQueue("sync.serial"), concurrentQueue("sync.concurrent"),
                                               DispatchQueue::global()};
    for (const auto& queue : queues) {
        SCOPED_TRACE(queue.label());
        EXPECT_EQ(queue.sync([] { return std::string("value"); }), "value");
        EXPECT_EQ(queue.sync([] { return std::this_thread::get_id(); }), std::this_thread::get_id());
        int target = 1;
        // A reference result must come through as the same object; a copy would have a different
        // address.
        int& ref = queue.sync([&]() -> int& { return target; });
        EXPECT_EQ(&ref, &target);
        EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
        EXPECT_THROW(queue.sync(DispatchWorkItemFlags::barrier, [] { throw std::out_of_range("x"); }),
                     std::out_of_range);
        EXPECT_EQ(queue.sync([] { return 2; }), 2);  // still serving after the failures
    }
}

TEST(DispatchQueue, SyncWaitsForBlocksSubmittedBeforeIt)
{
    DispatchQueue serial("sync.after.serial");
    auto concurrent = concurrentQueue("sync.after.concurrent");
    for (const auto& queue : {serial, concurrent}) {
        std::atomic<bool> release{false};
        // Needs no atomic, since the barrier sync is ordered after the block that writes it.
        int written = 0;  // written by the async block, read by the sync one
        queue.async([&] {
            eventually([&] { return release.load(); });
            written = 42;
        });
        // The write is already queued before this thread starts, so the sync comes second whether
        // it arrives before or after the release.
        auto read = std::async(std::launch::async, [&] {
            return queue.sync(DispatchWorkItemFlags::barrier, [&] { return written; });
        });
        release = true;
        EXPECT_EQ(read.get(), 42);
    }
}

TEST(DispatchQueue, SyncThatWouldDeadlockThrowsAndLeavesTheQueueWorking)
{
    DispatchQueue serial("deadlock.serial");
    auto concurrent = concurrentQueue("deadlock.concurrent");
    DispatchQueue other("deadlock.other");

    // These calls would wait for a block that is itself waiting for them, directly or through
    // other queues. In the second case `other` is free, but `serial` is still occupied further up
    // the same chain; in the last a barrier would wait for the reader that is calling it.
    const struct {
        const char* name;
        std::function<void()> attempt;  // run inside a block of `serial`
    } cases[] = {
        {"own serial queue", [&] { serial.sync([] {}); }},
        {"own serial queue through another queue's sync", [&] { other.sync([&] { serial.sync([] {}); }); }},
        {"own serial queue through a concurrent queue's sync",
         [&] { concurrent.sync([&] { serial.sync([] { return 1; }); }); }},
        {"barrier onto own concurrent queue",
         [&] { concurrent.sync([&] { concurrent.sync(DispatchWorkItemFlags::barrier, [] {}); }); }},
    };
    for (const auto& c : cases) {
        std::promise<std::string> message;
        serial.async([&] {
            try {
                c.attempt();
                message.set_value("no exception");
            } catch (const std::logic_error& e) {
                // The message is passed out through the promise, because an exception leaving an
                // async block is dropped and get() would then wait forever.
                message.set_value(e.what());
            }
        });
        EXPECT_NE(message.get_future().get().find("deadlock"), std::string::npos) << c.name;
        // A refused sync must leave nothing behind that blocks the next one.
        EXPECT_EQ(serial.sync([] { return 1; }), 1) << c.name;
    }

}

TEST(DispatchQueue, ReaderSyncOntoItsOwnConcurrentQueueRunsPastAPendingBarrier)
{
    auto queue = concurrentQueue("reader.sync");
    std::atomic<bool> barrierQueued{false};
    std::atomic<int> step{0};
    std::atomic<int> barrierSawStep{-1};
    queue.async([&] {
        eventually([&] { return barrierQueued.load(); });
        // The outer reader is still running and the barrier is queued behind it. If the nested
        // read lined up behind that barrier, each would wait for the other, so it has to go ahead
        // as part of the reader already admitted.
        step = queue.sync([&] { return step + 1; });
    });
    queue.async(std::nullopt, DispatchQoS::unspecified, DispatchWorkItemFlags::barrier,
                [&] { barrierSawStep = step.load(); });
    barrierQueued = true;
    drain(queue);
    // The barrier sees 1, so it waited for the outer reader including its nested sync.
    EXPECT_EQ(barrierSawStep.load(), 1);
}

TEST(DispatchQueue, CurrentLabelNamesTheQueueRunningTheCodeAndIsRestoredAfterNestedSync)
{
    EXPECT_EQ(DispatchQueue::currentLabel(), std::nullopt);

    DispatchQueue outer("label.outer");
    auto inner = concurrentQueue("label.inner");
    std::promise<std::vector<std::optional<std::string>>> seen;
    // Records the label before, inside and after each nested sync. The expected list reads the
    // same in both directions, since leaving a sync must bring back the label of the queue around
    // it.
    outer.async([&] {
        std::vector<std::optional<std::string>> labels;
        labels.push_back(DispatchQueue::currentLabel());
        inner.sync([&] {
            labels.push_back(DispatchQueue::currentLabel());
            DispatchQueue::global().sync([&] { labels.push_back(DispatchQueue::currentLabel()); });
            labels.push_back(DispatchQueue::currentLabel());
        });
        labels.push_back(DispatchQueue::currentLabel());
        seen.set_value(labels);
    });
    EXPECT_EQ(seen.get_future().get(),
              (std::vector<std::optional<std::string>>{"label.outer", "label.inner", "com.orvanta.root.default-qos",
                                                       "label.inner", "label.outer"}));

    std::promise<std::optional<std::string>> inConcurrent;
    inner.async([&] { inConcurrent.set_value(DispatchQueue::currentLabel()); });
    EXPECT_EQ(inConcurrent.get_future().get(), "label.inner");

    std::promise<std::optional<std::string>> inGlobal;
    DispatchQueue::global(DispatchQoS::background).async([&] { inGlobal.set_value(DispatchQueue::currentLabel()); });
    EXPECT_EQ(inGlobal.get_future().get(), "com.orvanta.root.background-qos");

    // The test's own thread has run no block that left a label behind.
    EXPECT_EQ(DispatchQueue::currentLabel(), std::nullopt);
}

TEST(DispatchQueue, ExceptionsEscapingAsyncBlocksAreDroppedAndTheQueuesGoOn)
{
    DispatchQueue serial("throwing.serial");
    auto concurrent = concurrentQueue("throwing.concurrent");
    // More throwing blocks than the pool has threads: a killed thread would show as a stall.
    for (int i = 0; i < 100; ++i) {
        serial.async([] { throw std::runtime_error("serial"); });
        // An int is no std::exception, so a handler for that type alone would let it through.
        concurrent.async([] { throw 7; });
        DispatchQueue::global().async([] { throw std::runtime_error("global"); });
    }
    concurrent.async(std::nullopt, DispatchQoS::unspecified, DispatchWorkItemFlags::barrier,
                     [] { throw std::runtime_error("barrier"); });
    // One counter over three queues: reaching 3 shows that each of them still runs blocks after
    // the throws.
    std::atomic<int> ran{0};
    serial.async([&] { ++ran; });
    concurrent.async([&] { ++ran; });
    DispatchQueue::global().async([&] { ++ran; });
    EXPECT_TRUE(eventually([&] { return ran.load() == 3; }));
}

TEST(DispatchQueue, MoveOnlyBlocksAreAccepted)
{
    auto concurrent = concurrentQueue("move.only");
    std::promise<int> a;
    std::promise<int> b;
    // The futures are taken first, because the promises are moved into the blocks.
    auto fa = a.get_future();
    auto fb = b.get_future();
    // The queue handle is a temporary that is gone after this statement, yet the block still has
    // to run.
    DispatchQueue("move.only.serial").async([p = std::move(a)]() mutable { p.set_value(1); });
    concurrent.async([p = std::move(b)]() mutable { p.set_value(2); });
    EXPECT_EQ(fa.get() + fb.get(), 3);
}

// Marks its release late, so a block that sees the mark unset ran while the captures of the
// block before it were still held.
struct SlowRelease {
    std::shared_ptr<std::atomic<bool>> released;
    SlowRelease(const SlowRelease&) = delete;
    // Moving leaves the source's pointer null, which keeps moved-from copies from setting the
    // mark.
    SlowRelease(SlowRelease&&) = default;
    explicit SlowRelease(std::shared_ptr<std::atomic<bool>> flag) : released(std::move(flag)) {}
    ~SlowRelease()
    {
        if (released) {
            // Widens the gap between the block's end and the mark. A queue that let the next block
            // in before destroying the captures would very likely show it an unset mark.
            std::this_thread::sleep_for(50ms);
            *released = true;
        }
    }
};

TEST(DispatchQueue, ABlocksCapturesAreReleasedBeforeTheBlockAfterItRuns)
{
    struct Case {
        const char* name;
        DispatchQueue queue;
        bool followBySync;
    };
    const Case cases[] = {
        {"serial, then sync", DispatchQueue("release.serial.sync"), true},
        {"serial, then async", DispatchQueue("release.serial.async"), false},
        {"concurrent, then barrier sync", concurrentQueue("release.concurrent"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto released = std::make_shared<std::atomic<bool>>(false);
        std::promise<void> started;
        // The block signals while it still owns `hold`; the mark is set later, when the queue
        // destroys the block.
        c.queue.async([&started, hold = SlowRelease(released)] { started.set_value(); });
        // Started on a pool thread, so the block that follows is not run by this caller.
        started.get_future().wait();
        bool sawReleased = false;
        if (c.followBySync) {
            c.queue.sync(DispatchWorkItemFlags::barrier, [&] { sawReleased = *released; });
        } else {
            std::promise<bool> seen;
            c.queue.async([&] { seen.set_value(*released); });
            sawReleased = seen.get_future().get();
        }
        EXPECT_TRUE(sawReleased);
    }
}

class DispatchQueueAfter : public ::testing::Test {
protected:
    // Must be declared before `scope`, which is built from it and is destroyed first.
    std::shared_ptr<Platform::ManualClock> clock = std::make_shared<Platform::ManualClock>();
    Platform::ScopedClock scope{clock};
};

TEST_F(DispatchQueueAfter, FiresOnlyWhenTheClockPassesTheDeadlineAndEqualDeadlinesKeepSubmissionOrder)
{
    DispatchQueue queue("after.order");
    std::mutex mutex;
    std::vector<int> order;
    auto record = [&](int n) {
        return [&, n] {
            std::lock_guard lock(mutex);
            order.push_back(n);
        };
    };
    const auto deadline = DispatchTime::now() + DispatchTimeInterval::milliseconds(10);
    // Submitted first but due last, 15 ms from the start, so it tells deadline order from
    // submission order.
    queue.asyncAfter(deadline + DispatchTimeInterval::milliseconds(5), record(4));
    for (int i = 1; i <= 3; ++i) {
        queue.asyncAfter(deadline, DispatchQoS::utility, {}, record(i));
    }
    ASSERT_EQ(clock->pendingTimers(), 4u);

    clock->advance(9ms);
    // At 9 ms nothing is due. Draining makes sure that a block queued too early would have run
    // before the check.
    drain(queue);
    EXPECT_TRUE(order.empty());

    // The clock reaches 10 ms and the three equal deadlines fire; blocks 1 to 3 must come out as
    // submitted.
    clock->advance(1ms);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return order.size() == 3;
    }));
    // 15 ms in total, which is the deadline of block 4.
    clock->advance(5ms);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return order.size() == 4;
    }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(DispatchQueueAfter, PastDeadlinesRunAtOnceAndTheDistantFutureNever)
{
    DispatchQueue queue("after.edges");
    std::atomic<int> ran{0};
    queue.asyncAfter(DispatchTime::now(), [&] { ++ran; });
    queue.asyncAfter(DispatchTime::now() + DispatchTimeInterval::seconds(-1), [&] { ++ran; });
    // Adds 100 instead of 1, so a run of this block could not be mistaken for one of the other
    // two.
    queue.asyncAfter(DispatchTime::now() + DispatchTimeInterval::never(), [&] { ran += 100; });
    EXPECT_TRUE(eventually([&] { return ran.load() == 2; }));
    // A deadline that never comes must not leave a timer waiting.
    EXPECT_EQ(clock->pendingTimers(), 0u);
    drain(queue);
    EXPECT_EQ(ran.load(), 2);
}

TEST_F(DispatchQueueAfter, CancelledWorkItemIsDroppedWhenItsTimerFiresAndStillNotifies)
{
    DispatchQueue queue("after.item");
    std::atomic<bool> ran{false};
    std::atomic<bool> notified{false};
    DispatchWorkItem item([&] { ran = true; });
    item.notify(queue, [&] { notified = true; });
    queue.asyncAfter(DispatchTime::now() + DispatchTimeInterval::seconds(1), item);
    // Cancelled while its timer is pending. When the timer fires the body is skipped, but the item
    // still counts as finished, and that is what triggers the notification.
    item.cancel();
    clock->advance(1s);
    EXPECT_TRUE(eventually([&] { return notified.load(); }));
    EXPECT_FALSE(ran);
}

TEST(DispatchQueue, ExecutorRunsCoroutinesOnSerialQueuesOnly)
{
    DispatchQueue queue("executor.serial");
    int counter = 0;  // touched only on the queue
    for (int i = 0; i < 100; ++i) {
        queue.async([&] { ++counter; });
    }
    std::promise<std::pair<int, std::optional<std::string>>> seen;
    asio::co_spawn(
        queue.executor(),
        [&]() -> asio::awaitable<void> {
            // The coroutine starts behind the 100 queued increments, so it brings the counter to
            // 101; the plain int also relies on this order.
            ++counter;
            seen.set_value({counter, DispatchQueue::currentLabel()});
            co_return;
        },
        asio::detached);
    EXPECT_EQ(seen.get_future().get(), std::make_pair(101, std::optional<std::string>("executor.serial")));
    EXPECT_EQ(queue.executor(), queue.executor());

    // Concurrent and global queues offer no executor, since they give no promise to run one thing
    // at a time.
    EXPECT_THROW(concurrentQueue("executor.concurrent").executor(), std::logic_error);
    EXPECT_THROW(DispatchQueue::global().executor(), std::logic_error);
}

TEST(DispatchQueue, GroupAsyncLeavesAfterTheBlockEvenWhenItThrows)
{
    auto queue = concurrentQueue("group.async");
    DispatchGroup group;
    std::atomic<int> ran{0};
    for (int i = 0; i < 10; ++i) {
        queue.async(group, DispatchQoS::unspecified, {}, [&, i] {
            ++ran;
            // Half of the blocks throw. If a throw skipped the leave, the group would never empty
            // and wait() would hang.
            if (i % 2 == 0) {
                throw std::runtime_error("odd one out");
            }
        });
    }
    group.wait();
    EXPECT_EQ(ran.load(), 10);
}

// Each case: how a block enters `outer`, run inside a pool task; inside it a sync onto `inner`.
TEST(DispatchQueue, NestedSyncsFromMorePoolTasksThanThePoolHasThreadsAllComplete)
{
    const struct {
        const char* name;
        DispatchQueue::Attributes attributes;
        DispatchWorkItemFlags outerFlags;
    } cases[] = {
        {"serial queues", DispatchQueue::Attributes::serial, {}},
        {"barriers on concurrent queues", DispatchQueue::Attributes::concurrent, DispatchWorkItemFlags::barrier},
        {"readers of concurrent queues", DispatchQueue::Attributes::concurrent, {}},
    };
    // Four tasks for each pool thread: with 8 threads that is 32 tasks, of which at most 8 can be
    // running while the rest wait for a thread.
    const std::size_t tasks = 4 * Platform::sharedPoolThreadCount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DispatchQueue outer("nested.outer", DispatchQoS::unspecified, c.attributes);
        const DispatchQueue inner("nested.inner", DispatchQoS::unspecified, c.attributes);
        std::atomic<std::size_t> entered{0};
        std::atomic<std::size_t> completed{0};
        std::atomic<std::size_t> innerRuns{0};
        std::atomic<bool> go{false};
        // A caller outside the pool holds `outer` until every pool thread is queued behind it, so
        // the nested syncs start with no pool thread free.
        std::thread holder([&] {
            outer.sync(DispatchWorkItemFlags::barrier, [&] {
                go = true;
                // `entered` is raised before the nested sync, so reaching the thread count means
                // that the pool's threads have gone to wait for `outer`. The limit lets the test
                // go on if that never happens.
                eventually([&] { return entered.load() >= Platform::sharedPoolThreadCount(); }, 30s);
            });
        });
        eventually([&] { return go.load(); });
        for (std::size_t i = 0; i < tasks; ++i) {
            DispatchQueue::global().async([&] {
                ++entered;
                outer.sync(c.outerFlags, [&] {
                    // Puts a block ahead of the sync on `inner`, which therefore may have to get
                    // through queued work with no pool thread free to run it.
                    inner.async([&] { ++innerRuns; });
                    inner.sync(c.outerFlags, [&] { ++innerRuns; });
                });
                ++completed;
            });
        }
        holder.join();
        EXPECT_TRUE(eventually([&] { return completed.load() == tasks; }, 60s))
            << completed.load() << " of " << tasks << " nested syncs completed";
        drain(inner);
        // Each task adds one async and one sync run on `inner`, hence twice the task count.
        EXPECT_EQ(innerRuns.load(), 2 * tasks);
    }
}

TEST(DispatchQueue, SyncOntoABusyQueueFinishesWithoutAFreePoolThread)
{
    for (const auto attributes : {DispatchQueue::Attributes::serial, DispatchQueue::Attributes::concurrent}) {
        const DispatchQueue queue("no.free.thread", DispatchQoS::unspecified, attributes);
        std::vector<int> order; // touched by the queue's blocks only
        // Runs on a thread of its own, so the test can give up on the result after a time limit
        // instead of blocking in the sync.
        auto result = std::async(std::launch::async, [&] {
            // Taken before anything is queued, so no pool thread can pick up the two blocks that
            // follow.
            PoolHold hold;
            queue.async([&] { order.push_back(1); });
            queue.async(std::nullopt, DispatchQoS::unspecified, DispatchWorkItemFlags::barrier,
                        [&] { order.push_back(2); });
            // Both blocks ahead of it wait for a pool thread that never comes: the caller runs them.
            const int value = queue.sync(DispatchWorkItemFlags::barrier, [&] {
                order.push_back(3);
                return 42;
            });
            hold.release();
            return value;
        });
        ASSERT_EQ(result.wait_for(60s), std::future_status::ready) << "the sync waited for the pool";
        EXPECT_EQ(result.get(), 42);
        // The caller ran the blocks ahead of its own in queue order, so its 3 comes last for both
        // kinds of queue.
        EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    }
}
