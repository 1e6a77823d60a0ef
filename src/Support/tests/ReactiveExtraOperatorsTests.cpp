/*
 * Tests for stream operators that pair, switch, filter or restart, run on signals and on producers
 * where an operator takes both. The usual path is to open a pipe, attach a Recorder to the
 * operator's output, push events in by hand and compare the recorded strings, such as v:(1,10) for
 * a pair or failed:3 for a failure. ReactiveZipFlattenTests collects the observers of inner runs
 * so that a test can drive each run by index, and WithLatestFromLifetimeTests watches a weak
 * pointer to see when a held value is released. Two tests send from another thread and check order
 * and pairing instead of one fixed output.
 */
#include "Support/Reactive/Reactive.hpp"
#include "Support/tests/ReactiveTestRecorder.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

namespace {

using namespace ReactiveTest;

using IntProducer = SignalProducer<int, TestError>;
using IntSignal = Signal<int, TestError>;
using PairRecorder = Recorder<std::pair<int, int>, TestError>;

// ---- identity streams and results -------------------------------------------------------

TEST(ReactiveExtraOperatorsTests, IdentityProducerSendsTheObjectOnEveryStart)
{
    auto object = std::make_shared<int>(4);
    auto producer = identityProducer<TestError>(object);
    static_assert(std::is_same_v<decltype(producer), SignalProducer<std::shared_ptr<int>, TestError>>);
    // The second pass shows that a start does not use the producer up: each one delivers the same
    // pointer and completes again.
    for (int start = 0; start < 2; ++start) {
        std::vector<std::shared_ptr<int>> values;
        bool completed = false;
        producer.start([&](const Event<std::shared_ptr<int>, TestError>& e) {
            if (auto v = e.valuePointer()) {
                values.push_back(*v);
            }
            // Overwritten by every event, so it ends up true only if the last event was the
            // completion.
            completed = e.kind() == Event<std::shared_ptr<int>, TestError>::Kind::completed;
        });
        ASSERT_EQ(values.size(), 1U);
        EXPECT_EQ(values[0], object); // the object itself, not a copy of its value
        EXPECT_TRUE(completed);
    }
}

TEST(ReactiveExtraOperatorsTests, IdentitySignalHasEndedBeforeAnyObserver)
{
    auto signal = identitySignal<TestError>(5);
    static_assert(std::is_same_v<decltype(signal), Signal<int, TestError>>);
    Recorder<int, TestError> rec;
    // The signal ended before this observer was attached, so the 5 is never seen and the observer
    // gets just an interruption.
    signal.observe(rec.observer());
    EXPECT_EQ(*rec, (Strings{"interrupted"}));
}

TEST(ReactiveExtraOperatorsTests, SendResultSendsSuccessAsValueAndFailureAsFailure)
{
    using R = Result<int, TestError>;
    struct Case {
        const char* name;
        R result;
        bool andComplete;
        Strings expected;
    };
    const std::vector<Case> cases{
        {"success", R::success(1), false, {"v:1"}},
        {"failure", R::failure(TestError{7}), false, {"failed:7"}},
        {"success and complete", R::success(1), true, {"v:1", "completed"}},
        {"failure and complete: no completion after the failure", R::failure(TestError{7}), true, {"failed:7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A bare observer: it records whatever is sent, so a stray completion would show.
        Recorder<int, TestError> rec;
        const auto observer = rec.observer();
        // Both calls send the result itself; they differ only after a success, where
        // sendResultAndComplete adds a completion. A failure already ends the stream, so nothing
        // may follow it.
        c.andComplete ? observer.sendResultAndComplete(c.result) : observer.send(c.result);
        EXPECT_EQ(*rec, c.expected);
    }
}

// ---- argument-less MutableProperty --------------------------------------------------------

struct Plain {
    int x = 5;
};

// The member's default differs from the text that the specialisation below supplies, so a test can
// tell which of the two a property started from.
struct Tagged {
    std::string tag = "default";
};

} // namespace

// An explicit specialisation has to stand in a namespace that encloses the template, so the
// unnamed namespace is closed before it and reopened after. It must also come before the first use
// of MutableProperty<Tagged>, or the general version would be instantiated instead.
template <>
struct Support::Reactive::EmptyValueRepresentable<Tagged> {
    static Tagged emptyValue() { return Tagged{"empty"}; }
};

namespace {

// Checks which types allow a property without an initial value, and what it then holds. Plain has
// a default constructor of its own, yet its property must still refuse to be built without a
// value; the two static assertions turn a change of that rule into a build error.
TEST(ReactiveExtraOperatorsTests, MutablePropertyWithoutArgumentsStartsAtTheEmptyValue)
{
    EXPECT_EQ(MutableProperty<int>().value(), 0);
    EXPECT_EQ(MutableProperty<double>().value(), 0.0);
    EXPECT_EQ(MutableProperty<std::uint64_t>().value(), 0U);
    EXPECT_FALSE(MutableProperty<std::optional<int>>().value().has_value());
    EXPECT_FALSE(MutableProperty<std::optional<std::string>>().value().has_value());
    EXPECT_EQ(MutableProperty<std::monostate>().value(), std::monostate{});
    EXPECT_EQ(MutableProperty<std::tuple<>>().value(), std::tuple<>{});
    // The customisation point wins over the type's own default.
    EXPECT_EQ(MutableProperty<Tagged>().value().tag, "empty");
    // A type with no empty value needs an explicit initial value.
    static_assert(!std::is_default_constructible_v<MutableProperty<Plain>>);
    static_assert(std::is_constructible_v<MutableProperty<Plain>, Plain>);

    MutableProperty<int> counter;
    counter.setValue(3); // an ordinary property afterwards
    EXPECT_EQ(counter.value(), 3);
}

// ---- withLatestFrom -----------------------------------------------------------------------

// Steps: "r<d>" receiver value, "a<d>" argument value; "R!" receiver fails (code 1), "R." completes,
// "R~" interrupted; "A!" argument fails (code 8), "A." completes, "A~" interrupted.
struct LatestCase {
    const char* name;
    // Played from left to right. Each step is exactly two characters: the first picks the stream
    // and the second the event, so values are limited to single digits.
    std::vector<std::string> steps;
    // Pairs read (receiver,argument), whatever order the two values were sent in.
    Strings expected;
};

// One table serves both the signal and the producer form of withLatestFrom, so a new case checks
// that the two agree. In the first case r1 is lost because no argument value exists yet; a5 then
// r2 gives (2,5), and a6 then r3 gives (3,6).
const std::vector<LatestCase>& latestCases()
{
    static const std::vector<LatestCase> cases{
        {"receiver values before the first argument value are lost",
         {"r1", "a5", "r2", "a6", "r3"},
         {"v:(2,5)", "v:(3,6)"}},
        {"only the latest argument value is paired", {"a1", "a2", "r7", "r8"}, {"v:(7,2)", "v:(8,2)"}},
        {"argument completion completes the output; later receiver values are not delivered",
         {"a5", "r1", "A.", "r2"},
         {"v:(1,5)", "completed"}},
        {"argument failure fails the output", {"a5", "A!", "r1"}, {"failed:8"}},
        {"argument interruption interrupts the output", {"a5", "A~", "r1"}, {"interrupted"}},
        {"receiver failure neither fails nor ends the output", {"a5", "r1", "R!", "a6"}, {"v:(1,5)"}},
        {"after a receiver failure the argument still ends the output",
         {"a5", "r1", "R!", "A!"},
         {"v:(1,5)", "failed:8"}},
        {"receiver completion is ignored", {"a1", "r1", "R.", "A!"}, {"v:(1,1)", "failed:8"}},
        {"receiver interruption is ignored", {"a1", "R~", "a2"}, {}},
    };
    return cases;
}

// Plays one case against fresh pipes and compares the whole recording. With argumentIsProducer
// set, the argument signal is wrapped in a producer first; both forms return a signal, which is
// what lets one conditional expression choose between them.
void runLatestCase(const LatestCase& c, bool argumentIsProducer)
{
    // The receiver's error type differs from the argument's: the output takes the argument's.
    using Receiver = Signal<int, std::string>;
    auto [receiver, receiverIn] = Receiver::pipe();
    auto [argument, argumentIn] = IntSignal::pipe();
    PairRecorder rec;
    auto output =
        argumentIsProducer ? withLatestFrom(receiver, IntProducer(argument)) : withLatestFrom(receiver, argument);
    static_assert(std::is_same_v<decltype(output), Signal<std::pair<int, int>, TestError>>);
    // Attached before the first step, so nothing the output sends is missed.
    output.observe(rec.observer());
    for (const auto& step : c.steps) {
        // A lower-case letter stands for a value and an upper-case one for an ending, but both
        // cases name the same stream.
        const bool toReceiver = step[0] == 'r' || step[0] == 'R';
        // Only the second character decides the event; the upper or lower case of the first is not
        // checked against it. Any character other than the three endings is read as a digit, so
        // '7' - '0' sends 7.
        switch (step[1]) {
        case '!': toReceiver ? receiverIn.sendFailed("receiver") : argumentIn.sendFailed(TestError{8}); break;
        case '.': toReceiver ? receiverIn.sendCompleted() : argumentIn.sendCompleted(); break;
        case '~': toReceiver ? receiverIn.sendInterrupted() : argumentIn.sendInterrupted(); break;
        default: toReceiver ? receiverIn.send(step[1] - '0') : argumentIn.send(step[1] - '0'); break;
        }
    }
    EXPECT_EQ(*rec, c.expected);
}

TEST(ReactiveExtraOperatorsTests, WithLatestFromPairsWithTheLatestArgumentValue)
{
    for (const auto& c : latestCases()) {
        SCOPED_TRACE(c.name);
        runLatestCase(c, false);
    }
}

TEST(ReactiveExtraOperatorsTests, WithLatestFromAProducerBehavesAlike)
{
    for (const auto& c : latestCases()) {
        SCOPED_TRACE(c.name);
        runLatestCase(c, true);
    }
}

TEST(ReactiveExtraOperatorsTests, WithLatestFromStartsAProducerArgumentOnceWhenCreated)
{
    int starts = 0;
    // Sends its 9 synchronously inside the start, while withLatestFrom is still building the
    // output and no observer exists. The value must be kept for later pairs.
    IntProducer argument([&](Observer<int, TestError> out, Lifetime) {
        ++starts;
        out.send(9); // before anything observes the output
    });
    auto [receiver, receiverIn] = IntSignal::pipe();
    auto output = withLatestFrom(receiver, argument);
    EXPECT_EQ(starts, 1);
    PairRecorder first;
    PairRecorder second;
    // Both observers share the one argument run: each gets (1,9) while starts stays at 1. A start
    // per observer would raise the count.
    output.observe(first.observer());
    output.observe(second.observer());
    receiverIn.send(1);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(*first, (Strings{"v:(1,9)"}));
    EXPECT_EQ(*second, (Strings{"v:(1,9)"}));
}

// The argument sends values that the test tracks through weak pointers: once the output's
// work has ended, nothing may still hold the latest one.
struct WithLatestFromLifetimeTests : ::testing::Test {
    using Tracked = std::shared_ptr<int>;
    using Output = Signal<std::pair<int, Tracked>, TestError>;

    // In both pairs, first is the signal to observe and second is the input that feeds it. The
    // fixture owns them, so the streams outlive anything a test builds on top.
    std::pair<IntSignal, Observer<int, TestError>> receiver = IntSignal::pipe();
    std::pair<Signal<Tracked, TestError>, Observer<Tracked, TestError>> argument =
        Signal<Tracked, TestError>::pipe();
    // Does not keep the value alive, so expired() tells whether some stream still holds it.
    std::weak_ptr<int> sentValue;
    int pairs = 0;

    // Moves the only strong reference into the argument stream. After the call the test itself
    // owns none, so a value that is still alive must be held by the operator's state.
    void sendTrackedValue()
    {
        auto value = std::make_shared<int>(1);
        sentValue = value;
        argument.second.send(std::move(value));
    }
    // The callback counts pairs without copying the tracked pointer, because a kept copy would
    // stop the value from expiring. The returned handle lets a test end the observation.
    DisposablePtr observeCounting(const Output& output)
    {
        return output.observeValues([this](const std::pair<int, Tracked>&) { ++pairs; });
    }
};

TEST_F(WithLatestFromLifetimeTests, LastObserverGoneStopsTheProducerAndBothObservations)
{
    bool argumentRunEnded = false;
    SignalProducer<Tracked, TestError> producer(
        [&, hot = argument.first](Observer<Tracked, TestError> out, Lifetime lifetime) {
            // The flag records the end of the producer's run, which the test has no other handle
            // on.
            lifetime.observeEnded([&] { argumentRunEnded = true; });
            // Ties the observation of the hot signal to the run, so that ending the run also stops
            // the forwarding and drops what it holds.
            lifetime += hot.observe(out);
        });
    // Declared outside the block so that it outlives the output handle. Once the block closes, the
    // observation alone has to keep the pairing going, and the pair counted below shows that it
    // does.
    DisposablePtr observation;
    {
        auto output = withLatestFrom(receiver.first, producer);
        observation = observeCounting(output);
    }
    sendTrackedValue();
    receiver.second.send(1);
    EXPECT_EQ(pairs, 1);
    EXPECT_FALSE(sentValue.expired());

    // Disposing the last observation must undo everything: the producer's run ends, the latest
    // value is released, and the 2 sent afterwards forms no pair.
    observation->dispose();
    EXPECT_TRUE(argumentRunEnded);
    EXPECT_TRUE(sentValue.expired());
    receiver.second.send(2);
    EXPECT_EQ(pairs, 1);
}

TEST_F(WithLatestFromLifetimeTests, OutputEndingReleasesTheReceiverObservation)
{
    auto output = withLatestFrom(receiver.first, argument.first);
    auto observation = observeCounting(output);
    sendTrackedValue();
    receiver.second.send(1);
    // Completing the argument completes the output. Neither the observation nor the output has
    // been given up here, unlike in the test above, so the release has to come from the ending
    // itself.
    argument.second.sendCompleted();
    // The receiver is still alive and the output handle is held: only the output's end frees the state.
    EXPECT_TRUE(sentValue.expired());
    receiver.second.send(2);
    EXPECT_EQ(pairs, 1);
}

TEST(ReactiveExtraOperatorsTests, WithLatestFromAcrossThreadsPairsOnlyValuesAlreadySent)
{
    constexpr int count = 2000;
    auto [receiver, receiverIn] = Signal<int>::pipe();
    auto [argument, argumentIn] = Signal<int>::pipe();
    // Filled during deliveries and read only after the join below, when neither thread sends any
    // more.
    std::vector<std::pair<int, int>> seen;
    std::atomic<bool> completed{false};
    auto output = withLatestFrom(receiver, argument);
    output.observe([&](const Event<std::pair<int, int>, NoError>& e) {
        if (auto v = e.valuePointer()) {
            EXPECT_FALSE(completed.load()); // nothing after completion
            seen.push_back(*v);
        } else {
            completed = true;
        }
    });
    std::thread argumentThread([&, in = argumentIn] {
        for (int i = 0; i < count; ++i) {
            in.send(i);
        }
        in.sendCompleted();
    });
    // Sends until the completion is seen, and at most 4000 times, so the loop ends even if the
    // argument's thread is slow. How many pairs form depends on timing and is not checked.
    for (int i = 0; i < count * 2 && !completed.load(); ++i) {
        receiverIn.send(i);
    }
    argumentThread.join();
    EXPECT_TRUE(completed.load());
    // The argument's values only grow, so the paired ones never go back.
    for (std::size_t i = 1; i < seen.size(); ++i) {
        // Strict for the receiver, since each of its values is sent once and yields at most one
        // pair. The argument may repeat, because several receiver values can meet the same latest
        // one: (5,3) followed by (6,3) is fine.
        EXPECT_LT(seen[i - 1].first, seen[i].first);
        EXPECT_LE(seen[i - 1].second, seen[i].second);
    }
}

// ---- pairing flattening ---------------------------------------------------------------------

// Inner producers the test drives: inner[i] is the input of the i-th inner run.
struct ReactiveZipFlattenTests : ::testing::Test {
    std::vector<Observer<int, TestError>> inner;
    // Runs parallel to inner: entry i turns true when the i-th run has ended, whether it finished
    // or was stopped.
    std::vector<bool> innerEnded;

    // Returns a producer that sends nothing by itself. Starting it appends the run's observer to
    // inner and a false flag to innerEnded, and the test then sends through that observer. Indexes
    // follow the order of starts, not the outer values.
    IntProducer innerProducer()
    {
        return IntProducer([this](Observer<int, TestError> out, Lifetime lifetime) {
            const auto index = inner.size();
            inner.push_back(out);
            innerEnded.push_back(false);
            // The index is captured by value because it belongs to this one run. The callback
            // writes through it, so the flag's slot must still exist when the run ends.
            lifetime.observeEnded([this, index] { innerEnded[index] = true; });
        });
    }
};

// Outer 1, inner of 1 sends 10, outer 2, the inner of 1 sends 11, the inner of 2 sends 20, then
// everything completes.
template <typename Output>
void driveOneThenTwo(ReactiveZipFlattenTests& t, const Output& make, const Strings& expected)
{
    // Runs the same script over a signal and over a producer wrapping it, and expects identical
    // output. The fixture's vectors are emptied first so that indexes 0 and 1 again mean the first
    // and second run.
    for (const bool producer : {false, true}) {
        SCOPED_TRACE(producer ? "producer" : "signal");
        t.inner.clear();
        t.innerEnded.clear();
        auto [outer, outerIn] = IntSignal::pipe();
        PairRecorder rec;
        if (producer) {
            make(IntProducer(outer)).start(rec.observer());
        } else {
            make(outer).observe(rec.observer());
        }
        outerIn.send(1);
        // Relies on the send above having started the inner run synchronously; otherwise inner
        // would still be empty here.
        t.inner[0].send(10);
        outerIn.send(2);
        // The step that tells the strategies apart: merge still forwards this 11 from the first
        // run, while switching has already stopped that run and drops it.
        t.inner[0].send(11);
        t.inner[1].send(20);
        // The outer stream ends first on purpose of order: completion may reach the output only
        // after the inner streams it still follows have completed too.
        outerIn.sendCompleted();
        t.inner[0].sendCompleted();
        t.inner[1].sendCompleted();
        Strings all = expected;
        all.push_back("completed");
        EXPECT_EQ(*rec, all);
    }
}

TEST_F(ReactiveZipFlattenTests, PairsCarryTheOuterValueThatStartedTheInnerStream)
{
    // Ignores the outer value, so the outer half of each recorded pair can only have come from the
    // operator under test.
    auto transform = [this](int) { return innerProducer(); };
    struct Case {
        const char* name;
        // Wraps the call in a std::function because the lambdas passed to driveOneThenTwo are
        // generic and have different types, which one table could not hold directly.
        std::function<void()> run;
    };
    const std::vector<Case> cases{
        {"flatMapZip merge",
         [&] {
             driveOneThenTwo(
                 *this, [&](const auto& s) { return flatMapZip(s, FlattenStrategy::merge, transform); },
                 {"v:(1,10)", "v:(1,11)", "v:(2,20)"});
         }},
        {"flatMapLeftZip merge",
         [&] {
             driveOneThenTwo(
                 *this, [&](const auto& s) { return flatMapLeftZip(s, FlattenStrategy::merge, transform); },
                 {"v:(10,1)", "v:(11,1)", "v:(20,2)"});
         }},
        {"switchMapZip drops the late value of the stopped inner stream",
         [&] {
             driveOneThenTwo(
                 *this, [&](const auto& s) { return switchMapZip(s, transform); }, {"v:(1,10)", "v:(2,20)"});
         }},
        {"switchMapLeftZip",
         [&] {
             driveOneThenTwo(
                 *this, [&](const auto& s) { return switchMapLeftZip(s, transform); }, {"v:(10,1)", "v:(20,2)"});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

TEST_F(ReactiveZipFlattenTests, SwitchMapZipStopsThePreviousRunAndFailsWithAnInnerFailure)
{
    auto [outer, outerIn] = IntSignal::pipe();
    PairRecorder rec;
    switchMapZip(outer, [this](int) { return innerProducer(); }).observe(rec.observer());
    outerIn.send(1);
    outerIn.send(2);
    // The second outer value has ended run 0 and left run 1 going.
    EXPECT_TRUE(innerEnded[0]);
    EXPECT_FALSE(innerEnded[1]);
    inner[1].send(20);
    // An inner failure becomes the output's failure and ends it, so the outer 3 sent next must not
    // start a third run.
    inner[1].sendFailed(TestError{3});
    outerIn.send(3);
    EXPECT_EQ(inner.size(), 2U); // nothing starts after the failure
    EXPECT_EQ(*rec, (Strings{"v:(2,20)", "failed:3"}));
}

TEST(ReactiveExtraOperatorsTests, TransformsMayReturnSignals)
{
    auto [outer, outerIn] = IntSignal::pipe();
    auto [innerSignal, innerIn] = IntSignal::pipe();
    PairRecorder rec;
    // The transform returns the same live signal for both outer values. After the switch, 11 must
    // arrive once, paired with 2; if the first observation were still attached, (1,11) would be
    // recorded as well.
    switchMapZip(outer, [inner = innerSignal](int) { return inner; }).observe(rec.observer());
    outerIn.send(1);
    innerIn.send(10);
    outerIn.send(2);
    innerIn.send(11); // the stopped observation of the first value no longer forwards
    EXPECT_EQ(*rec, (Strings{"v:(1,10)", "v:(2,11)"}));
}

// The transform takes the first half of the outer pair and returns a function that takes the
// second half and returns the inner stream. The output pairs the inner value with the second half,
// so outer (1,x) and inner 10 give (10,x).
TEST_F(ReactiveZipFlattenTests, CurriedZipCallsEachStageOncePerOuterValue)
{
    for (const bool latest : {false, true}) {
        SCOPED_TRACE(latest ? "switchMapCurriedZip" : "flatMapCurriedZip merge");
        inner.clear();
        innerEnded.clear();
        std::vector<std::string> calls;
        auto transform = [&](int a) {
            calls.push_back("a" + std::to_string(a));
            // Copies a, since this function is called after the outer call has returned and its
            // parameter is gone. The reference captures reach calls and the fixture, which outlive
            // both.
            return [&, a](const std::string& b) {
                calls.push_back("b" + b + " after a" + std::to_string(a));
                return innerProducer();
            };
        };
        auto [outer, outerIn] = Signal<std::pair<int, std::string>, TestError>::pipe();
        Recorder<std::pair<int, std::string>, TestError> rec;
        (latest ? switchMapCurriedZip(outer, transform) : flatMapCurriedZip(outer, FlattenStrategy::merge, transform))
            .observe(rec.observer());
        outerIn.send({1, "x"});
        inner[0].send(10);
        outerIn.send({2, "y"});
        inner[0].send(11);
        inner[1].send(20);
        // Each stage ran once per outer value and in order, although the first run sent two inner
        // values.
        EXPECT_EQ(calls, (Strings{"a1", "bx after a1", "a2", "by after a2"}));
        // With switching, the 11 sent by the first run after the second outer value is dropped;
        // with merging it still arrives, paired with its own x.
        EXPECT_EQ(*rec, latest ? (Strings{"v:(10,x)", "v:(20,y)"}) : (Strings{"v:(10,x)", "v:(11,x)", "v:(20,y)"}));
    }
}

TEST_F(ReactiveZipFlattenTests, CurriedZipOfAProducerRestartsPerStart)
{
    SignalProducer<std::pair<int, std::string>, TestError> outer =
        SignalProducer<std::pair<int, std::string>, TestError>::value({1, "x"});
    auto zipped = switchMapCurriedZip(outer, [](int a) {
        return [a](const std::string&) { return IntProducer::values({a * 10, a * 10 + 1}); };
    });
    // Each start runs the whole chain again: a is 1, so the inner values are 10 and 11, and both
    // starts record the same three events.
    for (int start = 0; start < 2; ++start) {
        Recorder<std::pair<int, std::string>, TestError> rec;
        zipped.start(rec.observer());
        EXPECT_EQ(*rec, (Strings{"v:(10,x)", "v:(11,x)", "completed"}));
    }
}

TEST(ReactiveExtraOperatorsTests, SwitchMapZipAcrossThreadsNeverMixesOuterValues)
{
    // Each inner run sends v*1000+i from a queue while the outer stream switches on this thread.
    Platform::DispatchQueue queue("reactive.tests.switchMapZip");
    auto [outer, outerIn] = Signal<int>::pipe();
    std::mutex mutex;
    std::vector<std::pair<int, int>> seen;
    std::atomic<bool> completed{false};
    switchMapZip(outer, [queue](int v) {
        return SignalProducer<int>([v](Observer<int> out, Lifetime lifetime) {
                   // Checking the lifetime lets a run that has been switched away stop early
                   // instead of sending the rest of its 50 values.
                   for (int i = 0; i < 50 && !lifetime.hasEnded(); ++i) {
                       out.send(v * 1000 + i);
                   }
                   out.sendCompleted();
               })
            .startOn(queue);
    }).observe([&](const Event<std::pair<int, int>, NoError>& e) {
        // Values are sent from the queue while the outer stream is driven on the test's thread, so
        // seen needs the lock.
        std::lock_guard lock(mutex);
        if (auto v = e.valuePointer()) {
            seen.push_back(*v);
        } else {
            completed = true;
        }
    });
    for (int v = 1; v <= 100; ++v) {
        outerIn.send(v);
    }
    outerIn.sendCompleted();
    // The last inner run may still be sending after the outer stream has completed, so the test
    // has to wait for the output's own completion before reading seen.
    ASSERT_TRUE(TestSupport::eventually([&] { return completed.load(); }));
    std::lock_guard lock(mutex);
    ASSERT_FALSE(seen.empty());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Because i stays below 50, dividing by 1000 recovers the outer value: 7049 / 1000 is 7. A
        // mismatch would mean that a value was paired with another run's outer value.
        EXPECT_EQ(seen[i].second / 1000, seen[i].first);
        if (i > 0) {
            EXPECT_LE(seen[i - 1].first, seen[i].first); // no value of a stopped run after a newer one
        }
    }
    // The last value of run 100 is 100 * 1000 + 49. Earlier runs may be cut short or send nothing,
    // so their counts are not checked.
    EXPECT_EQ(seen.back(), std::make_pair(100, 100049)); // the last run is never stopped
}

// ---- switchMap, then ----------------------------------------------------------------------

TEST_F(ReactiveZipFlattenTests, SwitchMapFollowsOnlyTheLatestInnerStream)
{
    for (const bool producer : {false, true}) {
        SCOPED_TRACE(producer ? "producer" : "signal");
        inner.clear();
        innerEnded.clear();
        auto [outer, outerIn] = IntSignal::pipe();
        Recorder<int, TestError> rec;
        auto transform = [this](int) { return innerProducer(); };
        if (producer) {
            switchMap(IntProducer(outer), transform).start(rec.observer());
        } else {
            switchMap(outer, transform).observe(rec.observer());
        }
        outerIn.send(1);
        inner[0].send(10);
        outerIn.send(2);
        EXPECT_TRUE(innerEnded[0]);
        // Sent by a run that has been stopped, so it must not show up in the recording.
        inner[0].send(11);
        inner[1].send(20);
        outerIn.sendCompleted();
        EXPECT_EQ(*rec, (Strings{"v:10", "v:20"})); // the running inner stream holds completion back
        inner[1].sendCompleted();
        EXPECT_EQ(*rec, (Strings{"v:10", "v:20", "completed"}));
    }
}

TEST(ReactiveExtraOperatorsTests, SwitchMapErrorTypes)
{
    // The three overloads: which error type the output has and which failures reach it.
    {
        auto [outer, outerIn] = IntSignal::pipe();
        auto output = switchMap(outer, [](int v) { return IntProducer::failed(TestError{v}); });
        static_assert(std::is_same_v<decltype(output), Signal<int, TestError>>);
        Recorder<int, TestError> rec;
        output.observe(rec.observer());
        outerIn.send(4);
        EXPECT_EQ(*rec, (Strings{"failed:4"}));
    }
    {
        // Inner streams that never fail: the outer stream's failures still pass.
        auto [outer, outerIn] = IntSignal::pipe();
        auto output = switchMap(outer, [](int v) { return SignalProducer<int>::value(v * 2); });
        static_assert(std::is_same_v<decltype(output), Signal<int, TestError>>);
        Recorder<int, TestError> rec;
        output.observe(rec.observer());
        outerIn.send(4);
        outerIn.sendFailed(TestError{9});
        EXPECT_EQ(*rec, (Strings{"v:8", "failed:9"}));

        // Both values appear even though switchMap keeps only the latest stream: each inner
        // producer sends and completes during its own start, before the next outer value arrives.
        auto fromProducer = switchMap(IntProducer::values({1, 2}), [](int v) { return SignalProducer<int>::value(v); });
        static_assert(std::is_same_v<decltype(fromProducer), SignalProducer<int, TestError>>);
        Recorder<int, TestError> producerRec;
        fromProducer.start(producerRec.observer());
        EXPECT_EQ(*producerRec, (Strings{"v:1", "v:2", "completed"}));
    }
    {
        // An outer stream that never fails takes the inner error type.
        auto [outer, outerIn] = Signal<int>::pipe();
        // Both branches must have the same type, so the success case is an IntProducer too. The 1
        // passes through, and the 5 turns into the output's failure.
        auto output = switchMap(outer, [](int v) {
            return v > 1 ? IntProducer::failed(TestError{v}) : IntProducer::value(v);
        });
        static_assert(std::is_same_v<decltype(output), Signal<int, TestError>>);
        Recorder<int, TestError> rec;
        output.observe(rec.observer());
        outerIn.send(1);
        outerIn.send(5);
        EXPECT_EQ(*rec, (Strings{"v:1", "failed:5"}));

        // Only the type is checked here; the producer is never started.
        auto fromProducer =
            switchMap(SignalProducer<int>::value(3), [](int v) { return IntProducer::failed(TestError{v}); });
        static_assert(std::is_same_v<decltype(fromProducer), SignalProducer<int, TestError>>);
    }
}

TEST(ReactiveExtraOperatorsTests, ThenRestartsTheProducerForEveryValueAndStopsThePreviousRun)
{
    // The two vectors grow together, one entry per start of next, so runs[i] feeds the run whose
    // end is noted in runEnded[i].
    std::vector<Observer<int, TestError>> runs;
    std::vector<bool> runEnded;
    IntProducer next([&](Observer<int, TestError> out, Lifetime lifetime) {
        const auto index = runs.size();
        runs.push_back(out);
        runEnded.push_back(false);
        lifetime.observeEnded([&, index] { runEnded[index] = true; });
    });
    auto [trigger, triggerIn] = Signal<std::monostate, TestError>::pipe();
    Recorder<int, TestError> rec;
    then(trigger, next).observe(rec.observer());
    EXPECT_TRUE(runs.empty()); // nothing runs before the first value
    triggerIn.send(std::monostate{});
    runs[0].send(1);
    triggerIn.send(std::monostate{});
    ASSERT_EQ(runs.size(), 2U);
    EXPECT_TRUE(runEnded[0]);
    // The second trigger has ended run 0, so this 2 is dropped and only the 3 from run 1 is
    // recorded.
    runs[0].send(2);
    runs[1].send(3);
    // A failing trigger passes its failure to the output at once and also stops the run that is
    // still going, without waiting for it to complete.
    triggerIn.sendFailed(TestError{6});
    EXPECT_TRUE(runEnded[1]);
    EXPECT_EQ(*rec, (Strings{"v:1", "v:3", "failed:6"}));
}

TEST(ReactiveExtraOperatorsTests, ThenAfterIgnoreValues)
{
    auto [source, sourceIn] = IntSignal::pipe();
    Recorder<int, TestError> rec;
    // ignoreValues strips the content of the values but not the values themselves, so both source
    // values start the producer. That is why 7 and 8 are recorded twice; the source's completion
    // starts no third run.
    then(ignoreValues(source), IntProducer::values({7, 8})).observe(rec.observer());
    sourceIn.send(1);
    sourceIn.send(2);
    sourceIn.sendCompleted();
    EXPECT_EQ(*rec, (Strings{"v:7", "v:8", "v:7", "v:8", "completed"}));
}

// ---- ignoreValues, leftZip, skipEmpty -------------------------------------------------------

TEST(ReactiveExtraOperatorsTests, IgnoreValuesKeepsTerminalEvents)
{
    struct Case {
        const char* name;
        std::function<void(const Observer<int, TestError>&)> end;
        std::string last;
    };
    const std::vector<Case> cases{
        {"completed", [](const auto& in) { in.sendCompleted(); }, "completed"},
        {"failed", [](const auto& in) { in.sendFailed(TestError{2}); }, "failed:2"},
        {"interrupted", [](const auto& in) { in.sendInterrupted(); }, "interrupted"},
    };
    // Maps each empty value to 0 so that a Recorder of int can show it; the two v:0 entries then
    // prove that both inputs came through, without their content.
    const auto counted = [](const std::monostate&) { return 0; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Strings expected{"v:0", "v:0", c.last};
        auto [signal, input] = IntSignal::pipe();
        Recorder<int, TestError> fromSignal;
        auto ignored = ignoreValues(signal);
        static_assert(std::is_same_v<decltype(ignored), Signal<std::monostate, TestError>>);
        ignored.map(counted).observe(fromSignal.observer());
        Recorder<int, TestError> fromProducer;
        // Started before the sends below, so the signal and the producer form see the same 4, 5
        // and ending from one input.
        ignoreValues(IntProducer(signal)).map(counted).start(fromProducer.observer());
        input.send(4);
        input.send(5);
        c.end(input);
        EXPECT_EQ(*fromSignal, expected);
        EXPECT_EQ(*fromProducer, expected);
    }
}

TEST(ReactiveExtraOperatorsTests, LeftZipPutsTheArgumentFirst)
{
    using Labels = Signal<std::string, TestError>;
    const Strings expected{"v:(a,1)", "v:(b,2)", "completed"};
    {
        auto [receiver, receiverIn] = IntSignal::pipe();
        auto [labels, labelsIn] = Labels::pipe();
        Recorder<std::pair<std::string, int>, TestError> rec;
        leftZip(receiver, labels).observe(rec.observer());
        receiverIn.send(1);
        receiverIn.send(2);
        // Has no partner. Once both labels are used up and the labels have completed, no further
        // pair can form, so the output completes although the receiver is still open.
        receiverIn.send(3);
        labelsIn.send("a");
        labelsIn.send("b");
        labelsIn.sendCompleted();
        EXPECT_EQ(*rec, expected);
    }
    {
        Recorder<std::pair<std::string, int>, TestError> rec;
        leftZip(IntProducer::values({1, 2, 3}), SignalProducer<std::string, TestError>::values({"a", "b"}))
            .start(rec.observer());
        EXPECT_EQ(*rec, expected);
    }
    {
        // A producer receiver with a signal argument, which ends before the receiver sends.
        auto [labels, labelsIn] = Labels::pipe();
        auto [receiver, receiverIn] = IntSignal::pipe();
        Recorder<std::pair<std::string, int>, TestError> rec;
        // The labels finish first here. Their completion must not end the output while a and b are
        // still waiting, so it comes only after the receiver's 2 has taken the last label.
        leftZip(IntProducer(receiver), labels).start(rec.observer());
        labelsIn.send("a");
        labelsIn.send("b");
        labelsIn.sendCompleted();
        receiverIn.send(1);
        receiverIn.send(2);
        EXPECT_EQ(*rec, expected);
    }
}

TEST(ReactiveExtraOperatorsTests, LeftZipEndingStopsALiveReceiverRunOutsideItsLocks)
{
    using Labels = Signal<std::string, TestError>;
    const Strings expected{"v:(a,1)", "v:(b,2)", "completed"};
    {
        // The argument ends while the receiver's run is live: completing the output stops that
        // run, which must not happen under any lock of the delivery (the sanitizer job checks
        // the lock order).
        auto [labels, labelsIn] = Labels::pipe();
        auto [receiver, receiverIn] = IntSignal::pipe();
        Recorder<std::pair<std::string, int>, TestError> rec;
        leftZip(IntProducer(receiver), labels).start(rec.observer());
        receiverIn.send(1);
        receiverIn.send(2);
        labelsIn.send("a");
        labelsIn.send("b");
        labelsIn.sendCompleted();
        // The output has already completed with the labels, so this value must add nothing to the
        // recording.
        receiverIn.send(3);
        EXPECT_EQ(*rec, expected);
    }
}

TEST(ReactiveExtraOperatorsTests, SkipEmptyDropsEmptyCollections)
{
    // Turns each surviving collection into its size, so that a Recorder of int can show which ones
    // passed: {1} gives v:1 and {1, 2} gives v:2, while a leaked empty one would give v:0.
    const auto sizes = [](const std::vector<int>& v) { return static_cast<int>(v.size()); };
    const Strings expectedSizes{"v:1", "v:2", "completed"};
    {
        auto [arrays, in] = Signal<std::vector<int>, TestError>::pipe();
        Recorder<int, TestError> rec;
        skipEmpty(arrays).map(sizes).observe(rec.observer());
        in.send({});
        in.send({1});
        in.send({});
        in.send({1, 2});
        in.sendCompleted();
        EXPECT_EQ(*rec, expectedSizes);
    }
    {
        Recorder<int, TestError> rec;
        skipEmpty(SignalProducer<std::vector<int>, TestError>::values({{}, {1}, {}, {1, 2}}))
            .map(sizes)
            .start(rec.observer());
        EXPECT_EQ(*rec, expectedSizes);
    }
    {
        Recorder<std::string, TestError> rec;
        // Strings count as collections too, so an empty one is dropped wherever it stands, and the
        // completion still passes.
        skipEmpty(SignalProducer<std::string, TestError>::values({"", "x", ""})).start(rec.observer());
        EXPECT_EQ(*rec, (Strings{"v:x", "completed"}));
    }
}

} // namespace
