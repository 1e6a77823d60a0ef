/*
 * Runs stream operators on scripted input and compares what an observer records, as strings such
 * as "v:2" or "failed:7", with an expected list. Single-stream operators share one table that is
 * applied both to a producer and to a piped signal. Pairing and flattening operators are driven
 * one send at a time, so the test fixes the interleaving. Without a queue, events arrive inside
 * the send or start call and the record can be checked right after it. The queue tests must first
 * wait for delivery or sync with the queue.
 */
#include "Support/Reactive/Reactive.hpp"
#include "Support/tests/ReactiveTestRecorder.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace ReactiveTest;

using IntProducer = SignalProducer<int, TestError>;
using IntSignal = Signal<int, TestError>;

// One row describes an operator in its producer form and its signal form. Both are checked against
// the same expected list, so a difference between the two implementations fails the row.
struct UnaryCase {
    const char* name;
    std::vector<int> input;
    bool fail; // end with failed:7 instead of completed
    std::function<IntProducer(const IntProducer&)> onProducer;
    std::function<IntSignal(const IntSignal&)> onSignal;
    Strings expected;
};

// Builds a producer that emits the whole list synchronously inside start() and ignores its
// Lifetime. It keeps sending after the operator downstream has finished, so with take(2) on {1, 2,
// 3} the value 3 and the final event are still sent and must be swallowed.
IntProducer sending(std::vector<int> values, bool fail)
{
    // The values are captured by copy because the work runs at start(), after this function has
    // returned, and may run more than once.
    return IntProducer([values, fail](Observer<int, TestError> out, Lifetime) {
        for (int v : values) {
            out.send(v);
        }
        fail ? out.sendFailed(TestError{7}) : out.sendCompleted();
    });
}

TEST(ReactiveOperatorTests, UnaryOperatorsOnProducersAndSignals)
{
    const auto isDouble = [](int v) { return v % 2 == 0; };
    // Holds for neighbours that differ by exactly 1, not for equal values. For {1, 2, 5, 4, 9} it
    // drops 2 as close to 1 and 4 as close to 5, which leaves 1, 5 and 9.
    const auto closeTo = [](int a, int b) { return b - a == 1 || a - b == 1; };
    // Where the fail flag is true, the row also shows what becomes of a failure: filter and an
    // unfilled take(5) pass it on, while take(2) has already completed at its second value. In the
    // skipRepeats row the last 1 is kept because it follows a 2; repeats are dropped against the
    // preceding value, not against everything seen before.
    const std::vector<UnaryCase> cases{
        {"map", {1, 2}, false, [](auto p) { return p.map([](int v) { return v * 10; }); },
         [](auto s) { return s.map([](int v) { return v * 10; }); }, {"v:10", "v:20", "completed"}},
        {"filter", {1, 2, 3, 4}, true, [=](auto p) { return p.filter(isDouble); },
         [=](auto s) { return s.filter(isDouble); }, {"v:2", "v:4", "failed:7"}},
        {"skipRepeats", {1, 1, 2, 2, 1}, false, [](auto p) { return p.skipRepeats(); },
         [](auto s) { return s.skipRepeats(); }, {"v:1", "v:2", "v:1", "completed"}},
        {"skipRepeats(predicate)", {1, 2, 5, 4, 9}, false, [=](auto p) { return p.skipRepeats(closeTo); },
         [=](auto s) { return s.skipRepeats(closeTo); }, {"v:1", "v:5", "v:9", "completed"}},
        {"take(2)", {1, 2, 3}, true, [](auto p) { return p.take(2); }, [](auto s) { return s.take(2); },
         {"v:1", "v:2", "completed"}},
        {"take(5) of fewer", {1}, true, [](auto p) { return p.take(5); }, [](auto s) { return s.take(5); },
         {"v:1", "failed:7"}},
        {"skip(2)", {1, 2, 3}, false, [](auto p) { return p.skip(2); }, [](auto s) { return s.skip(2); },
         {"v:3", "completed"}},
        {"skip(0)", {1}, false, [](auto p) { return p.skip(0); }, [](auto s) { return s.skip(0); },
         {"v:1", "completed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder<int, TestError> fromProducer;
        // The work sends everything before start() returns, so the record is final on the next
        // line.
        c.onProducer(sending(c.input, c.fail)).start(fromProducer.observer());
        EXPECT_EQ(*fromProducer, c.expected);

        Recorder<int, TestError> fromSignal;
        auto [signal, input] = IntSignal::pipe();
        // The observer has to be attached before the first send, because a piped signal does not
        // replay earlier values.
        c.onSignal(signal).observe(fromSignal.observer());
        for (int v : c.input) {
            input.send(v);
        }
        c.fail ? input.sendFailed(TestError{7}) : input.sendCompleted();
        EXPECT_EQ(*fromSignal, c.expected);
    }
}

// Covers both ends of take(): reaching the count must end the upstream lifetime from inside the
// send, and a count of zero must complete without running the work.
TEST(ReactiveOperatorTests, TakeStopsTheUpstreamWorkAndTakeZeroNeverStartsIt)
{
    std::vector<std::string> log;
    // The loop has no bound except its lifetime. With take(2) it sends 0 and 1, the lifetime ends
    // during the second send, and the next check leaves the loop. If take() ended the upstream any
    // later than that, start() would never return and the test would hang.
    IntProducer endless([&](Observer<int, TestError> out, Lifetime lifetime) {
        log.push_back("start");
        lifetime.observeEnded([&] { log.push_back("ended"); });
        for (int i = 0; !lifetime.hasEnded(); ++i) {
            out.send(i);
        }
    });
    Recorder<int, TestError> rec;
    endless.take(2).start(rec.observer());
    EXPECT_EQ(*rec, (Strings{"v:0", "v:1", "completed"}));
    EXPECT_EQ(log, (Strings{"start", "ended"}));

    Recorder<int, TestError> none;
    endless.take(0).start(none.observer());
    EXPECT_EQ(*none, (Strings{"completed"}));
    // The log still holds just the two entries of the first run, so take(0) added no further
    // "start".
    EXPECT_EQ(log.size(), 2U);
}

TEST(ReactiveOperatorTests, OnRunsHooksInOrderBeforeForwarding)
{
    std::vector<std::string> log;
    // Returns a fresh set of hooks for each use, all writing to the same log. The designated
    // initializers have to follow the order in which EventHooks declares its members.
    auto hooks = [&]() {
        return EventHooks<int, TestError>{
            .event = [&](const Event<int, TestError>&) { log.push_back("event"); },
            .value = [&](int v) { log.push_back("value " + std::to_string(v)); },
            .failed = [&](const TestError&) { log.push_back("failed"); },
            .completed = [&] { log.push_back("completed"); },
            .interrupted = [&] { log.push_back("interrupted"); },
            .terminated = [&] { log.push_back("terminated"); },
            .disposed = [&] { log.push_back("disposed"); },
            .starting = [&] { log.push_back("starting"); },
            .started = [&] { log.push_back("started"); },
        };
    };
    // The observer writes to the same log as the hooks, which makes the order between a hook and
    // the forwarded event visible.
    sending({1}, true).on(hooks()).start([&](const Event<int, TestError>& e) {
        log.push_back(e.isTerminating() ? "observer end" : "observer value");
    });
    // For an event the general hook comes first, then the one for its kind, then "terminated" if
    // it ends the stream, and then the observer. "started" is last because this producer finishes
    // its whole run inside start().
    EXPECT_EQ(log, (Strings{"starting", "event", "value 1", "observer value", "event", "failed", "terminated",
                            "observer end", "disposed", "started"}));

    // On a signal there is no start, so neither "starting" nor "started" is expected. Disposal
    // sends no terminal event either, so "disposed" appears without "interrupted" or "terminated".
    log.clear();
    {
        auto [signal, input] = IntSignal::pipe();
        auto observation = signal.on(hooks()).observe(Observer<int, TestError>());
        input.send(2);
        observation->dispose(); // last observer gone, no handle: the signal is freed
    }
    EXPECT_EQ(log, (Strings{"event", "value 2", "disposed"}));
}

TEST(ReactiveOperatorTests, LogEventsReportsTheSelectedEventsWithTheCallSite)
{
    // Keeps one logger call with its arguments, so that the texts and the call site can be checked
    // after the stream has ended.
    struct Line {
        std::string identifier, event, file, function;
        int line;
    };
    std::vector<Line> lines;
    EventLogger logger = [&](const std::string& id, const std::string& event, const std::string& file,
                             const std::string& function, int line) {
        lines.push_back({id, event, file, function, line});
    };
    // An explicit file, function and line are passed here and must reach the logger unchanged. The
    // later calls leave them out and get the defaults.
    sending({1, 2}, false).logEvents("net", LoggingEvents::all(), logger, "File.swift", "fn()", 12).start();
    std::vector<std::string> texts;
    for (const auto& l : lines) {
        texts.push_back(l.event);
        EXPECT_EQ(l.identifier, "net");
        EXPECT_EQ(l.file, "File.swift");
        EXPECT_EQ(l.function, "fn()");
        EXPECT_EQ(l.line, 12);
    }
    EXPECT_EQ(texts, (Strings{"starting", "value", "value", "completed", "terminated", "disposed", "started"}));

    lines.clear();
    // The value 1 is sent but not selected, so the failure is the single line expected.
    sending({1}, true).logEvents("x", {LoggingEvent::failed, LoggingEvent::interrupted}, logger).start();
    // Stops the test on a wrong count, since the next lines index into the vector.
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].event, "failed");
    EXPECT_NE(lines[0].file.find("ReactiveOperatorTests.cpp"), std::string::npos); // the caller's file

    lines.clear();
    auto [signal, input] = IntSignal::pipe();
    auto observation = signal.logEvents("s", {LoggingEvent::value, LoggingEvent::interrupted}, logger).observe(
        Observer<int, TestError>());
    input.send(1);
    input.sendInterrupted();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0].event, "value");
    EXPECT_EQ(lines[1].event, "interrupted");
}

TEST(ReactiveOperatorTests, CombineLatestAndZipPairValues)
{
    // Steps: 'a'/'b' sends the number to that side; 'A'/'B' completes it; 'F' fails side a.
    struct Case {
        const char* name;
        bool zipped;
        std::string steps;
        Strings expected;
    };
    // In "a1a2b5a3" nothing can be paired until b5, which meets the latest a and gives (2,5); the
    // 1 is lost. Zip queues instead, so in "a1a2b5b6b7a3" the 7 waits for a3. After "a1a2Ab5" the
    // 2 is still waiting for a partner, so no completion is expected yet; the next row adds b6,
    // which uses it up and completes. In "b1A" no pair can ever form, so the output completes at
    // once.
    const std::vector<Case> cases{
        {"combineLatest waits for both", false, "a1a2b5a3", {"v:(2,5)", "v:(3,5)"}},
        {"combineLatest completes when both complete", false, "a1b2Ab3B", {"v:(1,2)", "v:(1,3)", "completed"}},
        {"combineLatest completes when a side ends without a value", false, "b1A", {"completed"}},
        {"combineLatest fails with a side", false, "a1b1F", {"v:(1,1)", "failed:7"}},
        {"zip pairs in order", true, "a1a2b5b6b7a3", {"v:(1,5)", "v:(2,6)", "v:(3,7)"}},
        {"zip completes once a finished side is used up", true, "a1a2Ab5", {"v:(1,5)"}},
        {"zip completes at the missing partner", true, "a1a2Ab5b6", {"v:(1,5)", "v:(2,6)", "completed"}},
        {"zip fails with a side", true, "a1Fb1", {"failed:7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [a, inA] = IntSignal::pipe();
        auto [b, inB] = IntSignal::pipe();
        Recorder<std::pair<int, int>, TestError> rec;
        (c.zipped ? zip(a, b) : combineLatest(a, b)).observe(rec.observer());
        // Sends take two characters: the switch advances the index itself to read the digit, so a
        // step can carry only a value from 0 to 9. Terminal letters take one character.
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            switch (c.steps[i]) {
            case 'a': inA.send(c.steps[++i] - '0'); break;
            case 'b': inB.send(c.steps[++i] - '0'); break;
            case 'A': inA.sendCompleted(); break;
            case 'B': inB.sendCompleted(); break;
            case 'F': inA.sendFailed(TestError{7}); break;
            // A mistyped letter in a row ends the test as a failure instead of being skipped.
            default: FAIL();
            }
        }
        EXPECT_EQ(*rec, c.expected);
    }
}

TEST(ReactiveOperatorTests, CombineLatestAndZipOfProducersStartBothPerStart)
{
    Recorder<std::pair<int, int>, TestError> combined;
    // The first producer runs to its end before the second one starts, so its latest value is 2
    // when 5 arrives and a single pair results. Starting them the other way round would give (1,5)
    // and (2,5).
    combineLatest(sending({1, 2}, false), sending({5}, false)).start(combined.observer());
    EXPECT_EQ(*combined, (Strings{"v:(2,5)", "completed"}));

    Recorder<std::pair<int, int>, TestError> zipped;
    // The values 1, 2 and 3 are queued before the second producer starts. 5 and 6 take the first
    // two, and the output completes with 3 left over because the second side is finished and used
    // up.
    zip(sending({1, 2, 3}, false), sending({5, 6}, false)).start(zipped.observer());
    EXPECT_EQ(*zipped, (Strings{"v:(1,5)", "v:(2,6)", "completed"}));
}

// Gives the flatten tests manual control of inner streams. Runs are numbered by the order in which
// they start, not the order in which producers are created, so the size of inner also tells how
// many have started.
struct ReactiveFlattenTests : ::testing::Test {
    // Inner producers that forward pipes the test drives: inner[i] is the input of the i-th start.
    std::vector<Observer<int, TestError>> inner;
    // Runs parallel to inner: entry i turns true when the lifetime of the i-th start ends.
    std::vector<bool> innerEnded;

    IntProducer innerProducer()
    {
        // The work captures the fixture and appends to its vectors on each start, so creating a
        // producer alone changes nothing.
        return IntProducer([this](Observer<int, TestError> out, Lifetime lifetime) {
            // Taken before the push, so it is the position of the new entry. The end callback
            // copies it, because the vectors may have grown by the time it runs.
            const auto index = inner.size();
            inner.push_back(out);
            innerEnded.push_back(false);
            lifetime.observeEnded([this, index] { innerEnded[index] = true; });
        });
    }
};

TEST_F(ReactiveFlattenTests, LatestDropsValuesOfThePreviousInnerStream)
{
    auto [outer, outerIn] = Signal<int, TestError>::pipe();
    Recorder<std::string, TestError> rec;
    // The outer value is put in front of each inner value, so "2/20" shows which run produced it.
    flatMap(outer, FlattenStrategy::latest, [this](int v) {
        return innerProducer().map([v](int x) { return std::to_string(v) + "/" + std::to_string(x); });
    }).observe(rec.observer());
    outerIn.send(1);
    inner[0].send(10);
    outerIn.send(2);
    EXPECT_TRUE(innerEnded[0]); // the previous run was stopped
    inner[0].send(11);          // a late value of the stopped run is not delivered
    inner[1].send(20);
    // The first inner stream never completes in this test. The final "completed" therefore also
    // shows that a replaced run does not hold the output open.
    outerIn.sendCompleted();
    inner[1].sendCompleted();
    EXPECT_EQ(*rec, (Strings{"v:1/10", "v:2/20", "completed"}));
}

TEST_F(ReactiveFlattenTests, MergeInterleavesAndCompletesAfterEveryInner)
{
    // The values of the outer stream are themselves producers, which flatten() starts.
    auto [outer, outerIn] = Signal<IntProducer, TestError>::pipe();
    Recorder<int, TestError> rec;
    flatten(outer, FlattenStrategy::merge).observe(rec.observer());
    outerIn.send(innerProducer());
    outerIn.send(innerProducer());
    // Merge has started both inner streams already, so the second may deliver before the first.
    inner[1].send(2);
    inner[0].send(1);
    outerIn.sendCompleted();
    inner[0].sendCompleted();
    // The outer stream and one inner have completed here, but the other inner is still running, so
    // the output must stay open.
    EXPECT_EQ(*rec, (Strings{"v:2", "v:1"}));
    inner[1].sendCompleted();
    EXPECT_EQ(*rec, (Strings{"v:2", "v:1", "completed"}));
}

TEST_F(ReactiveFlattenTests, ConcatRunsInnersOneAfterAnother)
{
    auto [outer, outerIn] = Signal<IntProducer, TestError>::pipe();
    Recorder<int, TestError> rec;
    flatten(outer, FlattenStrategy::concat).observe(rec.observer());
    outerIn.send(innerProducer());
    outerIn.send(innerProducer());
    // Completing the outer stream early must not discard the second producer, which is still
    // queued behind the first.
    outerIn.sendCompleted();
    ASSERT_EQ(inner.size(), 1U); // the second waits
    inner[0].send(1);
    inner[0].sendCompleted();
    // Completing the first inner starts the second within the same call. The assertion also
    // protects the access to inner[1] below.
    ASSERT_EQ(inner.size(), 2U);
    inner[1].send(2);
    inner[1].sendCompleted();
    EXPECT_EQ(*rec, (Strings{"v:1", "v:2", "completed"}));
}

TEST_F(ReactiveFlattenTests, InnerFailureFailsTheOutputAndStopsOtherRuns)
{
    for (auto strategy : {FlattenStrategy::merge, FlattenStrategy::concat, FlattenStrategy::latest}) {
        // Restarts the numbering, so that the size check at the end of the loop counts just the
        // runs of the current strategy.
        inner.clear();
        innerEnded.clear();
        auto [outer, outerIn] = Signal<IntProducer, TestError>::pipe();
        Recorder<int, TestError> rec;
        auto observation = flatten(outer, strategy).observe(rec.observer());
        outerIn.send(innerProducer());
        inner.back().sendFailed(TestError{3});
        // The output has already failed, so this producer must not be started. The size stays at 1
        // under all three strategies.
        outerIn.send(innerProducer());
        EXPECT_EQ(*rec, (Strings{"failed:3"}));
        EXPECT_EQ(inner.size(), 1U);
    }
}

TEST_F(ReactiveFlattenTests, ProducerFlattenStartsOuterPerStartAndDisposalStopsInners)
{
    SignalProducer<int, TestError> outer = sending({1, 2}, false);
    Recorder<int, TestError> rec;
    // The outer producer sends 1 and 2 inside start(), so two merged inner runs are open when the
    // call returns.
    auto disposable = flatMap(outer, FlattenStrategy::merge, [this](int) { return innerProducer(); })
                          .start(rec.observer());
    ASSERT_EQ(inner.size(), 2U);
    inner[0].send(5);
    // Disposing the one outer handle has to reach both inner lifetimes, and the observer is told
    // "interrupted" rather than "completed".
    disposable->dispose();
    EXPECT_TRUE(innerEnded[0]);
    EXPECT_TRUE(innerEnded[1]);
    EXPECT_EQ(*rec, (Strings{"v:5", "interrupted"}));
}

TEST(ReactiveOperatorTests, PromoteErrorKeepsEvents)
{
    Recorder<int, TestError> rec;
    // The source uses the default error type, while the recorder expects TestError. Promotion
    // makes the types fit and must leave the events as they were.
    SignalProducer<int>::values({1, 2}).promoteError<TestError>().start(rec.observer());
    EXPECT_EQ(*rec, (Strings{"v:1", "v:2", "completed"}));
}

TEST(ReactiveOperatorTests, ObserveOnDeliversOnTheQueueInOrder)
{
    Platform::DispatchQueue queue("reactive.tests.observe");
    auto [signal, input] = Signal<int>::pipe();
    Recorder<int, NoError> rec;
    std::vector<std::string> labels;
    std::mutex mutex;
    // Two separate observations hop to the queue: this one records the order, the next one records
    // the queue label.
    signal.observeOn(queue).observe(rec.observer());
    signal.observeOn(queue).observeValues([&](int) {
        std::lock_guard lock(mutex);
        labels.push_back(Platform::DispatchQueue::currentLabel().value_or(""));
    });
    for (int i = 0; i < 50; ++i) {
        input.send(i);
    }
    input.sendCompleted();
    // Delivery is asynchronous, so the test waits for 50 values plus the completion, 51 events in
    // total.
    ASSERT_TRUE(TestSupport::eventually([&] { return (*rec).size() == 51; }));
    auto events = *rec;
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(events[static_cast<std::size_t>(i)], "v:" + std::to_string(i));
    }
    EXPECT_EQ(events.back(), "completed");
    // The label observation is independent of the recorder and may finish later, so it needs its
    // own wait. The mutex guards the vector against the queue, which may still be appending.
    ASSERT_TRUE(TestSupport::eventually([&] {
        std::lock_guard lock(mutex);
        return labels.size() == 50;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(labels.front(), "reactive.tests.observe");
}

TEST(ReactiveOperatorTests, StartOnRunsTheWorkOnTheQueueUnlessDisposedFirst)
{
    Platform::DispatchQueue queue("reactive.tests.start");
    std::atomic<bool> ranOnQueue{false};
    SignalProducer<int> producer([&](Observer<int> out, Lifetime) {
        // Comparing optionals keeps the case without a label simple: an empty result is just
        // unequal.
        ranOnQueue = Platform::DispatchQueue::currentLabel() == std::optional<std::string>("reactive.tests.start");
        out.send(1);
        out.sendCompleted();
    });
    Recorder<int, NoError> rec;
    producer.startOn(queue).start(rec.observer());
    // The flag is written before the first send, so it is set once both events have been recorded.
    ASSERT_TRUE(TestSupport::eventually([&] { return (*rec).size() == 2; }));
    EXPECT_TRUE(ranOnQueue);

    // Disposed before the queue runs the start: nothing starts.
    std::atomic<int> starts{0};
    SignalProducer<int> counted([&](Observer<int>, Lifetime) { ++starts; });
    // The disposal happens while this block occupies the queue, so the start that startOn() put
    // behind it cannot run first. This relies on the queue running one block at a time.
    queue.sync([&] {
        auto disposable = counted.startOn(queue).start();
        disposable->dispose();
    });
    // An empty block queued last returns after the earlier ones, so the pending start has had its
    // turn before the counter is read.
    queue.sync([] {});
    EXPECT_EQ(starts.load(), 0);
}

} // namespace
