/*
 * Checks the life of an operation and how operation queues schedule it. An operation is ready once
 * its dependencies have finished or it is cancelled; start() then runs main(), and state changes
 * are announced as will/did pairs on their keys. `Work` finishes when main() returns, while
 * `Deferred` stays executing until finish() is called, which lets a test hold a queue slot or a
 * dependency for as long as it needs. A queue limit of 0 is used the same way, to keep operations
 * waiting while they are inspected. Work that may run on other threads is awaited before its
 * results are checked.
 */
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Foundation/Operation.hpp"
#include "Platform/Foundation/OperationQueue.hpp"
#include "Platform/tests/MainThread.hpp"

#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Platform;
using PlatformTesting::MainThread;
using TestSupport::eventually;

namespace {

using Opt = KeyValueObservingOptions;

// Records "will <key>" / "did <key>" for the four state keys of an operation.
class StateKeyRecorder {
public:
    // The observers keep `this` and are not removed here, so the operation must not change state
    // after the recorder is gone.
    explicit StateKeyRecorder(Operation& operation)
    {
        for (const char* key : {"isReady", "isExecuting", "isFinished", "isCancelled"}) {
            // With the prior option each change calls the block twice, first with isPrior set and
            // then after the change. `key` points to a string literal, so copying the pointer is
            // enough.
            operation.addObserver(key, Opt::prior, [this, key](const KeyValueChange& c) {
                std::lock_guard lock(mutex_);
                lines_.push_back(std::string(c.isPrior ? "will " : "did ") + key);
            });
        }
    }
    // Also clears the record, so each call returns only what was announced since the last one.
    std::vector<std::string> take()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Synchronous work with a body supplied by the test. `body` is read without a lock, so set it
// before the operation is started or queued.
class Work : public Operation {
public:
    std::function<void()> body;
    std::atomic<int> runs{0};
    void main() override
    {
        // Counted before the body runs, so a run that throws is counted too.
        ++runs;
        if (body) {
            body();
        }
    }
};

// Finishes only when told to, from any thread.
class Deferred : public Operation {
public:
    // Says that a return from main() is not the end of the work; finish() has to announce that.
    bool isAsynchronous() const override { return true; }
    bool isExecuting() const override { return state_ == 1; }
    bool isFinished() const override { return state_ == 2; }
    void main() override
    {
        // The store sits between the two calls so that an observer reading the state sees the old
        // value first and the new one second.
        willChangeValue("isExecuting");
        state_ = 1;
        didChangeValue("isExecuting");
        // Set last: a test that waits for it can call finish() knowing that the executing
        // announcement is complete.
        started = true;
    }
    void finish()
    {
        // One store changes both answers, isExecuting to false and isFinished to true, so both
        // "will" calls come before it and both "did" calls after. Expects main() to have run.
        willChangeValue("isExecuting");
        willChangeValue("isFinished");
        state_ = 2;
        didChangeValue("isExecuting");
        didChangeValue("isFinished");
    }
    std::atomic<bool> started{false};

private:
    // 0 before main(), 1 while executing, 2 once finished. Atomic because finish() may come from
    // another thread than the one asking.
    std::atomic<int> state_{0};
};

} // namespace

TEST(Operation, StartRunsMainBetweenTheStateAnnouncementsThenCompletes)
{
    auto op = std::make_shared<Work>();
    StateKeyRecorder recorder(*op);
    std::vector<std::string> during;
    // Taking the lines inside the body splits them in two: what was announced before main(), and
    // what follows it.
    op->body = [&] { during = recorder.take(); };
    int completions = 0;
    op->setCompletionBlock([&] { ++completions; });

    EXPECT_TRUE(op->isReady());
    EXPECT_FALSE(op->isAsynchronous());
    op->start();
    EXPECT_EQ(during, (std::vector<std::string>{"will isExecuting", "did isExecuting"}));
    // Leaving execution and finishing are announced as one overlapping change, so no observer is
    // told of an operation that has stopped executing but is not yet finished.
    EXPECT_EQ(recorder.take(),
              (std::vector<std::string>{"will isExecuting", "will isFinished", "did isExecuting", "did isFinished"}));
    EXPECT_TRUE(op->isFinished());
    EXPECT_FALSE(op->isExecuting());
    // Read straight after start(), so the completion block must have run by the time it returns.
    EXPECT_EQ(completions, 1);

    op->start(); // finished: nothing more
    EXPECT_EQ(op->runs, 1);
    EXPECT_TRUE(recorder.take().empty());
    EXPECT_EQ(completions, 1);
}

TEST(Operation, CancelledOperationFinishesWithoutRunning)
{
    auto op = std::make_shared<Work>();
    StateKeyRecorder recorder(*op);
    op->cancel();
    op->cancel(); // once only
    // Two calls give one announcement. Readiness is announced as well, although this operation had
    // no dependencies to wait for.
    EXPECT_EQ(recorder.take(),
              (std::vector<std::string>{"will isCancelled", "did isCancelled", "will isReady", "did isReady"}));
    op->start();
    // Cancelling alone does not finish the operation; start() does, and it skips the executing
    // state altogether.
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"will isFinished", "did isFinished"}));
    EXPECT_EQ(op->runs, 0);
    EXPECT_TRUE(op->isFinished());
    EXPECT_TRUE(op->isCancelled());
    op->cancel(); // finished: nothing
    EXPECT_TRUE(recorder.take().empty());
}

TEST(Operation, DependenciesGateReadinessAndAnnounceIt)
{
    auto first = std::make_shared<Work>();
    auto second = std::make_shared<Work>();
    second->addDependency(first);
    EXPECT_EQ(second->dependencies(), std::vector<std::shared_ptr<Operation>>{first});
    EXPECT_FALSE(second->isReady());
    // Starting too early throws and changes nothing, so the same operation can be started normally
    // further down.
    EXPECT_THROW(second->start(), OperationError);
    EXPECT_EQ(second->runs, 0);
    EXPECT_FALSE(second->isExecuting());

    // Attached after the refused start, so the lines below can only come from `first` finishing.
    StateKeyRecorder recorder(*second);
    first->start();
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"will isReady", "did isReady"}));
    EXPECT_TRUE(second->isReady());
    second->start();
    EXPECT_EQ(second->runs, 1);
}

TEST(Operation, CancellingMakesAWaitingOperationReady)
{
    auto first = std::make_shared<Work>();
    auto second = std::make_shared<Work>();
    second->addDependency(first);
    // Cancelling lifts the wait although `first` has not run, so a cancelled operation need not
    // stay behind an unfinished dependency.
    second->cancel();
    EXPECT_TRUE(second->isReady());
}

TEST(Operation, MisuseIsRefused)
{
    auto op = std::make_shared<Work>();
    EXPECT_THROW(op->addDependency(op), OperationError);
    EXPECT_THROW(op->addDependency(nullptr), OperationError);
    // Lives on the stack and not in a shared_ptr; giving it a dependency is refused and its list
    // stays empty.
    Work unowned;
    EXPECT_THROW(unowned.addDependency(op), OperationError);
    EXPECT_TRUE(unowned.dependencies().empty());

    // The inner start() is refused while the outer run carries on, which is why `runs` ends at 1.
    // `op` is captured by reference; a copy stored in its own body would keep the operation alive
    // for good.
    op->body = [&] { EXPECT_THROW(op->start(), OperationError); }; // from inside its own work
    op->start();
    EXPECT_EQ(op->runs, 1);
}

TEST(Operation, FailingMainStillFinishes)
{
    auto op = std::make_shared<Work>();
    op->body = [] { throw std::runtime_error("work failed"); };
    bool completed = false;
    op->setCompletionBlock([&] { completed = true; });
    // The error reaches the caller of start(), yet the operation still finishes and completes, so
    // whatever depends on it is not left waiting.
    EXPECT_THROW(op->start(), std::runtime_error);
    EXPECT_TRUE(op->isFinished());
    EXPECT_TRUE(completed);
}

TEST(Operation, ValuesForKeysAreTheStates)
{
    auto op = std::make_shared<Work>();
    std::vector<bool> finishedValues;
    // Without the prior option there is one call per change, and it carries both values: the
    // single pair {false, true} below proves that isFinished changed once.
    op->addObserver("isFinished", Opt::oldValue | Opt::newValue, [&](const KeyValueChange& c) {
        finishedValues.push_back(std::any_cast<bool>(*c.oldValue));
        finishedValues.push_back(std::any_cast<bool>(*c.newValue));
    });
    op->start();
    EXPECT_EQ(finishedValues, (std::vector<bool>{false, true}));
    // An unknown key gives an empty value instead of throwing.
    EXPECT_FALSE(op->valueForKey("unknownKey").has_value());
}

TEST(Operation, WaitUntilFinishedReturnsOnceAnotherThreadFinishesIt)
{
    auto op = std::make_shared<Deferred>();
    op->start();
    EXPECT_TRUE(op->started);
    // The thread holds its own reference to the operation. finish() may come before or during the
    // wait, and the wait has to return in both cases.
    std::thread finisher([op] { op->finish(); });
    op->waitUntilFinished();
    EXPECT_TRUE(op->isFinished());
    // Joined after the wait, since finish() may still be making its announcements when the waiter
    // wakes.
    finisher.join();
}

TEST(OperationQueue, RunsEveryOperationAndWaits)
{
    OperationQueue queue;
    std::atomic<int> done{0};
    std::vector<std::shared_ptr<Work>> ops;
    for (int i = 0; i < 20; ++i) {
        auto op = std::make_shared<Work>();
        // Atomic counting is needed because this queue has no limit set here and bodies may
        // overlap.
        op->body = [&] { ++done; };
        ops.push_back(op);
        queue.addOperation(op);
    }
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(done, 20);
    EXPECT_EQ(queue.operationCount(), 0u);
    for (const auto& op : ops) {
        EXPECT_TRUE(op->isFinished());
    }
}

TEST(OperationQueue, NeverRunsMoreThanTheLimitAtOnce)
{
    for (int limit : {1, 2}) {
        SCOPED_TRACE(limit);
        OperationQueue queue;
        queue.setMaxConcurrentOperationCount(limit);
        EXPECT_EQ(queue.maxConcurrentOperationCount(), limit);
        std::atomic<int> running{0};
        std::atomic<int> peak{0};
        std::mutex orderMutex;
        std::vector<int> order;
        for (int i = 0; i < 12; ++i) {
            auto op = std::make_shared<Work>();
            op->body = [&, i] {
                // Counts this operation too, so `now` is the number of bodies running at this
                // moment.
                const int now = ++running;
                int seen = peak;
                // Raises `peak` to `now` unless it is already as high. With peak 1 and now 2 the
                // exchange writes 2; if another thread gets there first, the failed exchange
                // reloads `seen` as 2 and the loop ends.
                while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                }
                {
                    std::lock_guard lock(orderMutex);
                    order.push_back(i);
                }
                // Invites other threads in while this body is still counted, to make a breach of
                // the limit more likely to show.
                std::this_thread::yield();
                --running;
            };
            queue.addOperation(op);
        }
        queue.waitUntilAllOperationsAreFinished();
        // An upper bound only: whether two bodies really overlap depends on the threads.
        EXPECT_LE(peak, limit);
        EXPECT_EQ(order.size(), 12u);
        // Order is fixed only with a single slot, where it has to be the order of adding.
        if (limit == 1) {
            EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
        }
    }
}

TEST(OperationQueue, AsynchronousOperationHoldsItsSlotUntilItAnnouncesFinished)
{
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    auto slow = std::make_shared<Deferred>();
    auto next = std::make_shared<Work>();
    queue.addOperation(slow);
    queue.addOperation(next);
    ASSERT_TRUE(eventually([&] { return slow->started.load(); }));
    EXPECT_EQ(next->runs, 0); // start() returned, but the slot stays taken
    // The count includes the operation in progress as well as the one waiting.
    EXPECT_EQ(queue.operationCount(), 2u);
    slow->finish();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(next->runs, 1);
}

TEST(OperationQueue, DependenciesOrderOperationsAcrossQueues)
{
    OperationQueue a;
    OperationQueue b;
    auto gate = std::make_shared<Deferred>();
    auto after = std::make_shared<Work>();
    after->addDependency(gate);
    // The dependent goes into its queue first, so only the dependency can hold it back, not the
    // order of adding.
    b.addOperation(after);
    a.addOperation(gate);
    ASSERT_TRUE(eventually([&] { return gate->started.load(); }));
    EXPECT_EQ(after->runs, 0);
    // Finishing in queue `a` is what makes `after` ready in queue `b`.
    gate->finish();
    b.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(after->runs, 1);
}

TEST(OperationQueue, ZeroLimitHoldsOperationsBackUntilRaised)
{
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(0);
    auto op = std::make_shared<Work>();
    queue.addOperation(op);
    EXPECT_EQ(queue.operationCount(), 1u);
    EXPECT_EQ(op->runs, 0);
    // Raising the limit must start what is already waiting; nothing is added afterwards to set the
    // queue going.
    queue.setMaxConcurrentOperationCount(OperationQueue::defaultMaxConcurrentOperationCount);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(op->runs, 1);
    EXPECT_THROW(queue.setMaxConcurrentOperationCount(-2), std::invalid_argument);
}

TEST(OperationQueue, CancelledOperationsLeaveWithoutRunning)
{
    OperationQueue queue;
    // Holds the operation back so that the cancel surely comes before it could run.
    queue.setMaxConcurrentOperationCount(0);
    auto op = std::make_shared<Work>();
    queue.addOperation(op);
    queue.cancelAllOperations();
    queue.setMaxConcurrentOperationCount(1);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(op->runs, 0);
    EXPECT_TRUE(op->isFinished());
}

TEST(OperationQueue, RefusesOperationsItCannotTake)
{
    OperationQueue queue;
    // Keeps `op` queued and unfinished, so the refusals that follow are due to its being in a
    // queue already and not to its having finished.
    queue.setMaxConcurrentOperationCount(0);
    OperationQueue other;
    auto op = std::make_shared<Work>();
    queue.addOperation(op);
    EXPECT_THROW(queue.addOperation(op), OperationError);
    EXPECT_THROW(other.addOperation(op), OperationError);
    EXPECT_THROW(queue.addOperation(nullptr), OperationError);
    auto finished = std::make_shared<Work>();
    finished->start();
    EXPECT_THROW(queue.addOperation(finished), OperationError);
    // The refused additions left no trace in the count.
    EXPECT_EQ(queue.operationCount(), 1u);
    queue.setMaxConcurrentOperationCount(1);
    queue.waitUntilAllOperationsAreFinished();
}

TEST(OperationQueue, OperationsOutliveTheQueueHandle)
{
    auto gate = std::make_shared<Deferred>();
    auto op = std::make_shared<Work>();
    op->addDependency(gate);
    {
        // The handle goes away while `op` still waits for `gate`; the operation has to run all the
        // same.
        OperationQueue queue;
        queue.addOperation(op);
    }
    // `gate` is in no queue and is driven by hand. Finishing it makes `op` ready, after its queue
    // handle is gone.
    gate->start();
    gate->finish();
    op->waitUntilFinished();
    EXPECT_EQ(op->runs, 1);
}

TEST(OperationQueue, MainQueueRunsOnTheMainThread)
{
    MainThread mainThread;
    auto op = std::make_shared<Work>();
    // A promise can be set only once, so a second run of the body would throw.
    std::promise<std::thread::id> ranOn;
    op->body = [&] { ranOn.set_value(std::this_thread::get_id()); };
    EXPECT_EQ(OperationQueue::mainQueue().maxConcurrentOperationCount(), 1);
    OperationQueue::mainQueue().addOperation(op);
    // Blocks until the body has run and then compares its thread with the helper's.
    EXPECT_EQ(ranOn.get_future().get(), mainThread.id());
    // The body refers to locals of this test, so the shared main queue is drained before they go
    // out of scope.
    OperationQueue::mainQueue().waitUntilAllOperationsAreFinished();
}
