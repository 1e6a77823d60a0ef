/*
 * Pins down the state changes of OVAsynchronousOperation and the order in which observers hear of
 * them. Probe records "will" and "did" lines for each state together with a line for the block,
 * and the tests compare these lists after calling main(), finish() and cancel(). The first tests
 * run on one thread, where the order is exact; the racing tests repeat many rounds and check
 * counts instead. The last test puts operations that finish on another queue through an
 * OperationQueue.
 */
#include "OVModels/Concurrency/OVAsynchronousOperation.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Foundation/OperationQueue.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using OVModels::OVAsynchronousOperation;
using Platform::KeyValueChange;
using Platform::KeyValueObservingOptions;
using Lines = std::vector<std::string>;

namespace {

// An operation whose block and readiness are set by the test. Recording is guarded by a mutex
// because announcements can arrive from several threads at once.
class Probe : public OVAsynchronousOperation {
public:
    std::function<void()> work;
    // When empty, the base class decides. It has to be set before the call under test, since it is
    // read without a lock.
    std::function<bool()> ready;
    std::atomic<int> blocks{0};

    bool isReady() const override { return ready ? ready() : OVAsynchronousOperation::isReady(); }

    // Lines of the announcements and of the block, in order.
    void record(std::string line)
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    Lines take()
    {
        std::lock_guard lock(mutex_);
        // Empties the list as it returns it, so each take() holds just the lines since the
        // previous one.
        return std::exchange(lines_, {});
    }

    void observeStates()
    {
        // With the prior option the observer is called twice per change, before it and after it.
        // The key points to a string literal, so the copied pointer stays valid for later calls.
        for (const char* key : {"isExecuting", "isFinished", "isCancelled"}) {
            addObserver(key, KeyValueObservingOptions::prior, [this, key](const KeyValueChange& c) {
                record(std::string(c.isPrior ? "will " : "did ") + key);
            });
        }
    }

protected:
    void executeAsyncronousBlock() override
    {
        ++blocks;
        // Recorded before the work runs, so lines added by the work follow "block".
        record("block");
        if (work) {
            work();
        }
    }

private:
    std::mutex mutex_;
    Lines lines_;
};

std::shared_ptr<Probe> makeProbe()
{
    auto probe = std::make_shared<Probe>();
    probe->observeStates();
    return probe;
}

} // namespace

TEST(OVAsynchronousOperation, StartsAndFinishesWithTheAnnouncementsInOrder)
{
    auto op = makeProbe();
    EXPECT_TRUE(op->isAsynchronous());
    EXPECT_TRUE(op->isReady());
    // Called directly, without a queue, so everything happens on this thread and the lines have
    // one possible order.
    op->main();
    EXPECT_EQ(op->take(), (Lines{"will isExecuting", "did isExecuting", "block"}));
    EXPECT_TRUE(op->isExecuting());

    op->main(); // executing: the block again, nothing announced
    EXPECT_EQ(op->take(), Lines{"block"});

    op->finish();
    // The two changes are nested: both "will" lines come before either "did" line, so an observer
    // is never told of one finished change while the other has not been announced.
    EXPECT_EQ(op->take(), (Lines{"will isExecuting", "will isFinished", "did isExecuting", "did isFinished"}));
    EXPECT_TRUE(op->isFinished());
    EXPECT_FALSE(op->isExecuting());
    EXPECT_FALSE(op->isCancelled());

    op->finish(); // twice: announced once
    EXPECT_TRUE(op->take().empty());
}

TEST(OVAsynchronousOperation, FinishFromUnknownAnnouncesOnlyFinished)
{
    auto op = makeProbe();
    // The operation never executed, so there is no isExecuting change to announce.
    op->finish();
    EXPECT_EQ(op->take(), (Lines{"will isFinished", "did isFinished"}));
    // Only main() sets a finished operation executing again.
    op->main();
    // Starting again takes isFinished back to false in the same nested step that sets isExecuting.
    EXPECT_EQ(op->take(), (Lines{"will isFinished", "will isExecuting", "did isFinished", "did isExecuting", "block"}));
    EXPECT_TRUE(op->isExecuting());
}

TEST(OVAsynchronousOperation, CancelMarksAndFinishesPerState)
{
    struct Case {
        const char* name;
        bool started;
        bool ready;
        Lines onCancel;
        bool finished;
    };
    // What cancel() does depends on the state. A ready or executing operation is marked and
    // finished at once, while one that is not ready is only marked and stays unfinished.
    const Case cases[] = {
        {"fresh and ready: cancelled and finished, never executing", false, true,
         {"will isCancelled", "did isCancelled", "will isFinished", "did isFinished"}, true},
        {"executing: cancelled, then executing and finished change", true, true,
         {"will isCancelled", "did isCancelled", "will isExecuting", "will isFinished", "did isExecuting",
          "did isFinished"},
         true},
        {"fresh but not ready: only marked cancelled", false, false, {"will isCancelled", "did isCancelled"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto op = makeProbe();
        if (!c.ready) {
            op->ready = [] { return false; };
        }
        if (c.started) {
            op->main();
            // Throws away the lines from starting, so that the next take() shows cancel() alone.
            op->take();
        }
        op->cancel();
        EXPECT_EQ(op->take(), c.onCancel);
        EXPECT_TRUE(op->isCancelled());
        EXPECT_EQ(op->isFinished(), c.finished);

        op->cancel(); // again: the flag is already set
        op->finish(); // the subclass's own finish afterwards
        // Silence is required only where cancel() had already finished the operation. In the case
        // that was not ready, the finish() above is the first one, so its lines are left
        // unchecked.
        if (c.finished) {
            EXPECT_TRUE(op->take().empty());
        }
        // The count is 1 if the case was started and 0 otherwise. Only a change caused by the next
        // main() matters.
        const int blocks = op->blocks;
        op->main(); // a cancelled operation does not start its work
        EXPECT_EQ(op->blocks, blocks);
    }
}

TEST(OVAsynchronousOperation, CancelDuringTheBlockFinishesOnlyAfterTheBlockReturns)
{
    auto op = makeProbe();
    // Cancelling from inside the block gives the same moment as a cancel from another thread, but
    // in a repeatable order.
    op->work = [&] {
        op->cancel(); // as a cancel() from another thread landing right now would
        op->record(op->isFinished() ? "finished inside block" : "still running");
        op->record("block end");
    };
    op->main();
    // The cancel is announced at once, yet the finish lines come after "block end". main()
    // completes the cancelled operation when the block has returned, so nobody sees it finished
    // while its work still runs.
    EXPECT_EQ(op->take(), (Lines{"will isExecuting", "did isExecuting", "block", "will isCancelled", "did isCancelled",
                                 "still running", "block end", "will isExecuting", "will isFinished",
                                 "did isExecuting", "did isFinished"}));
    EXPECT_TRUE(op->isFinished());
}

TEST(OVAsynchronousOperation, BlockThatFinishesItselfIsNotFinishedAgain)
{
    auto op = makeProbe();
    // By the time the block returns the operation is cancelled and already finished, so main()
    // must notice this and not announce the finish a second time.
    op->work = [&] {
        op->cancel();
        op->finish();
    };
    op->main();
    const auto lines = op->take();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "did isFinished"), 1);
    EXPECT_TRUE(op->isFinished());
}

TEST(OVAsynchronousOperation, CancelRacingMainNeverReportsFinishedWhileTheBlockRuns)
{
    // The interleaving differs from round to round, so one round would prove little.
    for (int i = 0; i < 150; ++i) {
        auto op = std::make_shared<Probe>();
        std::atomic<bool> working{false};
        std::atomic<int> finishedWhileWorking{0};
        std::atomic<int> finishedAnnouncements{0};
        // Without the prior option there is one call per change, so the counter equals the number
        // of finish announcements.
        op->addObserver("isFinished", KeyValueObservingOptions::none, [&](const KeyValueChange&) {
            ++finishedAnnouncements;
            if (working) {
                ++finishedWhileWorking;
            }
        });
        op->work = [&] {
            working = true;
            // Gives the other thread a chance to cancel while working is true.
            std::this_thread::yield();
            working = false;
        };
        // The canceller spins until main() is about to be called, which brings the two calls close
        // together. Starting the thread alone would take long enough for main() to win most
        // rounds.
        std::atomic<bool> go{false};
        std::thread canceller([&] {
            while (!go) {
            }
            op->cancel();
        });
        go = true;
        op->main();
        // The thread uses this round's locals by reference and the checks need the final state, so
        // it is joined first.
        canceller.join();

        EXPECT_EQ(finishedWhileWorking, 0);
        EXPECT_TRUE(op->isCancelled());
        EXPECT_TRUE(op->isFinished()); // either never started, or finished after the block
        EXPECT_EQ(finishedAnnouncements, 1);
        // 0 when the cancel came before the start, 1 when the block had begun.
        EXPECT_LE(op->blocks, 1);
        if (HasFailure()) {
            break;
        }
    }
}

TEST(OVAsynchronousOperation, RacingFinishesAnnounceOnce)
{
    for (int i = 0; i < 100; ++i) {
        auto op = makeProbe();
        op->main();
        op->take();
        // Three threads end the same executing operation: two through finish() and one through
        // cancel(). Whichever comes first makes the single announcement.
        std::thread a([&] { op->finish(); });
        std::thread b([&] { op->cancel(); });
        op->finish();
        a.join();
        b.join();
        EXPECT_TRUE(op->isFinished());
        EXPECT_FALSE(op->isExecuting());
        const auto lines = op->take();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "will isFinished"), 1);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "did isFinished"), 1);
        // The cancel may arrive after the operation has finished, so its mark is not required, but
        // it must not be announced twice.
        EXPECT_LE(std::count(lines.begin(), lines.end(), "did isCancelled"), 1);
        if (HasFailure()) {
            break;
        }
    }
}

// Work that ends later on another queue, the way subclasses use the base.
class DelayedWork : public OVAsynchronousOperation {
public:
    // Holds references to the test's mutex and list, so both have to outlive the work on the other
    // queue.
    DelayedWork(std::mutex& mutex, std::vector<int>& order, int index) : mutex_(mutex), order_(order), index_(index) {}

protected:
    void executeAsyncronousBlock() override
    {
        // Needs the operation to be owned by a shared_ptr. The captured copy keeps it alive until
        // finish() has returned on the other queue, after this method is long done.
        auto self = std::static_pointer_cast<DelayedWork>(shared_from_this());
        Platform::DispatchQueue::global().async([self] {
            {
                std::lock_guard lock(self->mutex_);
                self->order_.push_back(self->index_);
            }
            // Called after the lock is released, so whatever the finish sets off, such as the next
            // operation, can take the same mutex.
            self->finish();
        });
    }

private:
    std::mutex& mutex_;
    std::vector<int>& order_;
    int index_;
};

TEST(OVAsynchronousOperation, RunsOnAnOperationQueueEndToEnd)
{
    std::mutex mutex;
    std::vector<int> order;
    Platform::OperationQueue queue;
    // With one slot, the next operation starts only when the previous one reports that it has
    // finished, not when its block returns. A lost finish announcement would stall the queue here.
    queue.setMaxConcurrentOperationCount(1);
    std::vector<std::shared_ptr<DelayedWork>> ops;
    std::atomic<int> completions{0};
    for (int i = 0; i < 8; ++i) {
        auto op = std::make_shared<DelayedWork>(mutex, order, i);
        op->setCompletionBlock([&] { ++completions; });
        ops.push_back(op);
    }
    auto gate = std::make_shared<Probe>(); // never started: what depends on it waits
    auto cancelled = std::make_shared<DelayedWork>(mutex, order, 99);
    cancelled->addDependency(gate); // waits, then is cancelled before it could run
    for (const auto& op : ops) {
        queue.addOperation(op);
    }
    queue.addOperation(cancelled);
    // The gate keeps this operation from being ready. It must still reach the finished state after
    // the cancel, or the wait below would never return.
    cancelled->cancel();
    queue.waitUntilAllOperationsAreFinished();

    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7})); // one at a time, in order; 99 never ran
    // Completion blocks may still be running when the wait returns, so their count is polled
    // instead of read once.
    EXPECT_TRUE(TestSupport::eventually([&] { return completions.load() == 8; }));
    for (const auto& op : ops) {
        EXPECT_TRUE(op->isFinished());
    }
    EXPECT_TRUE(cancelled->isFinished());
}
