/*
 * Checks the basic rules of signals, disposables, lifetimes and producers, without queues or
 * threads. Most tests attach an observer, send through the input side and compare the resulting
 * log. Others let a handle or token go out of scope and check that the work ended, so the inner
 * blocks are part of the test. Producer tests add that the work runs per start and can be
 * interrupted.
 */
#include "Support/Reactive/Reactive.hpp"
#include "Support/tests/ReactiveTestRecorder.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Support::Reactive;

using namespace ReactiveTest;

TEST(ReactiveSignalTests, DeliversToObserversAttachedAtTheTimeOfTheEvent)
{
    auto [signal, input] = Signal<int, TestError>::pipe();
    Recorder<int, TestError> early;
    Recorder<int, TestError> late;
    signal.observe(early.observer());
    input.send(1);
    // Attached after the first send, so this observer begins with 2; nothing is replayed.
    signal.observe(late.observer());
    input.send(2);
    input.sendCompleted();
    EXPECT_EQ(*early, (Strings{"v:1", "v:2", "completed"}));
    EXPECT_EQ(*late, (Strings{"v:2", "completed"}));
}

// Ends a stream in each of the three ways and then keeps sending, including a second and different
// terminal event. The first ending wins and later sends are ignored.
TEST(ReactiveSignalTests, NothingFollowsATerminalEvent)
{
    struct Case {
        const char* name;
        std::function<void(const Observer<int, TestError>&)> terminate;
        std::string terminal;
    };
    const std::vector<Case> cases{
        {"failed", [](const auto& in) { in.sendFailed(TestError{7}); }, "failed:7"},
        {"completed", [](const auto& in) { in.sendCompleted(); }, "completed"},
        {"interrupted", [](const auto& in) { in.sendInterrupted(); }, "interrupted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [signal, input] = Signal<int, TestError>::pipe();
        Recorder<int, TestError> rec;
        signal.observe(rec.observer());
        input.send(1);
        c.terminate(input);
        input.send(2);
        input.sendCompleted();
        input.sendFailed(TestError{9});
        EXPECT_EQ(*rec, (Strings{"v:1", c.terminal}));
        // An observer attached after the end is told at once that it was interrupted.
        Recorder<int, TestError> after;
        signal.observe(after.observer());
        EXPECT_EQ(*after, (Strings{"interrupted"}));
    }
}

TEST(ReactiveSignalTests, DisposingAnObservationDetachesOnlyThatObserver)
{
    auto [signal, input] = Signal<int>::pipe();
    Recorder<int, NoError> a;
    Recorder<int, NoError> b;
    auto da = signal.observe(a.observer());
    // The returned handle is discarded and the observer still receives both values, so dropping a
    // handle does not detach. That takes an explicit dispose().
    signal.observe(b.observer());
    input.send(1);
    da->dispose();
    input.send(2);
    EXPECT_EQ(*a, (Strings{"v:1"}));
    EXPECT_EQ(*b, (Strings{"v:1", "v:2"}));
}

TEST(ReactiveSignalTests, ObserverMayDetachItselfAndOthersDuringDelivery)
{
    auto [signal, input] = Signal<int>::pipe();
    std::vector<std::string> log;
    // Declared ahead of the observers because the first callback uses both by reference. They are
    // assigned before the first send, so neither is null when it runs.
    DisposablePtr first;
    DisposablePtr second;
    first = signal.observeValues([&](int v) {
        log.push_back("first:" + std::to_string(v));
        first->dispose();
        // The second observer is detached while 1 is being delivered but before its turn, so it
        // must not even get that value.
        second->dispose();
    });
    second = signal.observeValues([&](int v) { log.push_back("second:" + std::to_string(v)); });
    input.send(1);
    input.send(2);
    EXPECT_EQ(log, (Strings{"first:1"}));
}

TEST(ReactiveSignalTests, ReentrantSendIsDeliveredAfterTheCurrentEvent)
{
    auto [signal, input] = Signal<int>::pipe();
    std::vector<std::string> log;
    // Sends from inside a delivery through the closure's own copy of the input. If the nested 2
    // went out at once, the log would read a:1, a:2, b:2, b:1; queuing it lets the second observer
    // see 1 first.
    signal.observeValues([&, in = input](int v) {
        log.push_back("a:" + std::to_string(v));
        if (v == 1) {
            in.send(2);
        }
    });
    signal.observeValues([&](int v) { log.push_back("b:" + std::to_string(v)); });
    input.send(1);
    EXPECT_EQ(log, (Strings{"a:1", "b:1", "a:2", "b:2"}));
}

TEST(ReactiveSignalTests, UnobservedUnreferencedSignalFreesItselfAndEndsItsWork)
{
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> weak = sentinel;
    bool ended = false;
    Observer<int> input;
    {
        // The sentinel is held by the setup closure and again by the end callback. It expires only
        // if both are destroyed, so the check covers the whole signal state, even though the input
        // observer outlives it.
        Signal<int> signal([&, s = std::move(sentinel)](Observer<int> in, Lifetime lifetime) {
            input = in;
            lifetime.observeEnded([&ended, s] { ended = true; });
        });
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(weak.expired());
    input.send(1); // goes nowhere
}

TEST(ReactiveSignalTests, ObservedSignalStaysAliveUntilItTerminates)
{
    bool ended = false;
    Observer<int> input;
    std::vector<int> values;
    {
        Signal<int> signal([&](Observer<int> in, Lifetime lifetime) {
            input = in;
            lifetime.observeEnded([&ended] { ended = true; });
        });
        // This observation is what keeps the signal alive after its handle goes out of scope at
        // the end of the block.
        signal.observeValues([&](int v) { values.push_back(v); });
    }
    input.send(1);
    EXPECT_FALSE(ended);
    // Termination releases the signal, and the work's lifetime ends within this call.
    input.sendCompleted();
    EXPECT_TRUE(ended);
    EXPECT_EQ(values, (std::vector<int>{1}));
}

TEST(ReactiveSignalTests, ObservationEndsWithItsOwnersLifetime)
{
    auto [signal, input] = Signal<int>::pipe();
    std::vector<int> values;
    bool completed = false;
    {
        // The token controls the lifetime: it is destroyed at the end of the block, and
        // takeDuring() then completes the observation. The 2 sent afterwards arrives nowhere.
        auto [lifetime, token] = Lifetime::make();
        signal.takeDuring(lifetime).observe([&](const Event<int>& e) {
            if (auto v = e.valuePointer()) {
                values.push_back(*v);
            } else if (e.kind() == Event<int>::Kind::completed) {
                completed = true;
            }
        });
        input.send(1);
    }
    input.send(2);
    EXPECT_EQ(values, (std::vector<int>{1}));
    EXPECT_TRUE(completed);
}

TEST(ReactiveDisposableTests, DisposablesRunOnceAndCompositeSerialAndScopedBehave)
{
    int runs = 0;
    auto any = AnyDisposable::make([&] { ++runs; });
    any->dispose();
    any->dispose();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(any->isDisposed());

    auto composite = std::make_shared<CompositeDisposable>();
    std::vector<int> order;
    composite->add([&] { order.push_back(1); });
    // Adding returns a handle to the entry. Disposing that handle takes the entry out without
    // running it, so 2 is absent from the order.
    auto removed = composite->add([&] { order.push_back(2); });
    composite->add([&] { order.push_back(3); });
    removed->dispose();
    composite->dispose();
    composite->add([&] { order.push_back(4); }); // after disposal: at once
    EXPECT_EQ(order, (std::vector<int>{1, 3, 4}));

    SerialDisposable serial;
    std::vector<std::string> serialLog;
    serial.setInner(AnyDisposable::make([&] { serialLog.push_back("a"); }));
    // Setting a new inner disposable disposes the one it replaces, so "a" is logged here while "b"
    // stays pending.
    serial.setInner(AnyDisposable::make([&] { serialLog.push_back("b"); }));
    EXPECT_EQ(serialLog, (Strings{"a"}));
    serial.dispose();
    // The serial disposable is already disposed, so a late inner is disposed on arrival instead of
    // being stored.
    serial.setInner(AnyDisposable::make([&] { serialLog.push_back("c"); }));
    EXPECT_EQ(serialLog, (Strings{"a", "b", "c"}));

    int scopedRuns = 0;
    {
        ScopedDisposable scoped(AnyDisposable::make([&] { ++scopedRuns; }));
        // Moving hands over the duty to dispose. Both objects leave scope here, yet the action
        // runs once.
        ScopedDisposable moved(std::move(scoped));
    }
    EXPECT_EQ(scopedRuns, 1);
}

TEST(ReactiveDisposableTests, LifetimeEndsWithItsTokenAndRunsLateRequestsAtOnce)
{
    std::vector<std::string> log;
    // Needs some value before the block, and an ended lifetime will do. It is replaced by a copy
    // of the live one, which shows that a copy does not prolong a lifetime once the token is gone.
    Lifetime kept = Lifetime::ended();
    {
        auto [lifetime, token] = Lifetime::make();
        kept = lifetime;
        lifetime.observeEnded([&] { log.push_back("ended"); });
        lifetime += AnyDisposable::make([&] { log.push_back("disposed"); });
        EXPECT_FALSE(lifetime.hasEnded());
    }
    EXPECT_TRUE(kept.hasEnded());
    kept.observeEnded([&] { log.push_back("late"); });
    // Requests run in the order they were registered, and the one added after the end runs
    // immediately.
    EXPECT_EQ(log, (Strings{"ended", "disposed", "late"}));
}

TEST(ReactiveProducerTests, EachStartRunsTheWorkAnew)
{
    int starts = 0;
    SignalProducer<int, TestError> producer([&](Observer<int, TestError> out, Lifetime) {
        ++starts;
        // Sending the start count makes the runs distinguishable: the second observer gets 2, so
        // it was not handed a stored result of the first run.
        out.send(starts);
        out.sendCompleted();
    });
    Recorder<int, TestError> a;
    Recorder<int, TestError> b;
    producer.start(a.observer());
    producer.start(b.observer());
    EXPECT_EQ(*a, (Strings{"v:1", "completed"}));
    EXPECT_EQ(*b, (Strings{"v:2", "completed"}));
}

TEST(ReactiveProducerTests, DisposingAStartInterruptsAndEndsTheWork)
{
    Observer<int> input;
    bool workEnded = false;
    SignalProducer<int> producer([&](Observer<int> out, Lifetime lifetime) {
        // Keeps the output of the run, so the test can send before and after the disposal.
        input = out;
        lifetime.observeEnded([&] { workEnded = true; });
    });
    Recorder<int, NoError> rec;
    auto disposable = producer.start(rec.observer());
    input.send(1);
    // Ends the work's lifetime and tells the observer "interrupted". The later send of 2 through
    // the kept output is ignored.
    disposable->dispose();
    input.send(2);
    EXPECT_TRUE(workEnded);
    EXPECT_EQ(*rec, (Strings{"v:1", "interrupted"}));
}

TEST(ReactiveProducerTests, ProducerFromSignalAndStartWithSignal)
{
    auto [signal, input] = Signal<int>::pipe();
    SignalProducer<int> producer(signal);
    Recorder<int, NoError> rec;
    // Sent before the producer is started, so it is lost. A producer made from a signal forwards
    // what arrives after its start.
    input.send(1);
    producer.start(rec.observer());
    input.send(2);
    EXPECT_EQ(*rec, (Strings{"v:2"}));

    bool ran = false;
    SignalProducer<int> work([&](Observer<int>, Lifetime) { ran = true; });
    // The callback receives the signal before the work runs. Disposing the interrupter at that
    // point cancels the start, so the work is never called.
    work.startWithSignal([](const Signal<int>&, const DisposablePtr& interrupter) { interrupter->dispose(); });
    EXPECT_FALSE(ran);
}

} // namespace
