/*
 * Checks that properties hold a current value and publish changes, both directly and through
 * derived properties. Writes go into a mutable property or a source stream, and the tests compare
 * the value read back with the events recorded. Further cases cover writes and starts made from
 * inside an observer, and releasing a property while queue work is pending. Those last tests hold
 * the queue with a gate, release the property, open the gate and then sync before checking.
 */
#include "Support/Reactive/Reactive.hpp"
#include "Support/tests/ReactiveTestRecorder.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace {

using namespace ReactiveTest;

TEST(ReactivePropertyTests, ProducerSendsCurrentValueThenChangesAndSignalOnlyChanges)
{
    MutableProperty<int> property(1);
    Recorder<int, NoError> fromProducer;
    Recorder<int, NoError> fromSignal;
    property.producer().start(fromProducer.observer());
    property.signal().observe(fromSignal.observer());
    property.setValue(2);
    // An equal write is still delivered, which is why 2 appears twice in both records. Dropping
    // repeats takes an explicit skipRepeats().
    property.setValue(2);
    // The callback edits the stored value in place and its result is handed back: 2 becomes 3, the
    // call returns 30, and observers get one "v:3".
    EXPECT_EQ(property.modify([](int& v) {
        v += 1;
        return v * 10;
    }),
              30);
    EXPECT_EQ(property.value(), 3);
    EXPECT_EQ(*fromProducer, (Strings{"v:1", "v:2", "v:2", "v:3"}));
    EXPECT_EQ(*fromSignal, (Strings{"v:2", "v:2", "v:3"}));
}

TEST(ReactivePropertyTests, FreeingTheLastHandleCompletesTheStreams)
{
    Recorder<int, NoError> rec;
    {
        MutableProperty<int> property(1);
        // The running observation does not keep the property alive. Leaving the block frees the
        // last handle, and that completes the stream.
        property.producer().start(rec.observer());
        property.setValue(2);
    }
    EXPECT_EQ(*rec, (Strings{"v:1", "v:2", "completed"}));
}

TEST(ReactivePropertyTests, DerivedPropertiesFollowTheirSource)
{
    MutableProperty<int> a(1);
    MutableProperty<std::string> b("x");
    Property<int> doubled = Property<int>(a).map([](int v) { return v * 2; });
    // A change on either side sends one new pair built with the other side's current value: a = 5
    // gives (5,x), then b = "y" gives (5,y).
    auto both = combineLatest(Property<int>(a), Property<std::string>(b));
    Recorder<std::pair<int, std::string>, NoError> rec;
    both.producer().start(rec.observer());
    EXPECT_EQ(doubled.value(), 2);
    a.setValue(5);
    b.setValue("y");
    EXPECT_EQ(doubled.value(), 10);
    EXPECT_EQ(both.value(), std::make_pair(5, std::string("y")));
    EXPECT_EQ(*rec, (Strings{"v:(1,x)", "v:(5,x)", "v:(5,y)"}));

    // A derived property keeps its (otherwise unreferenced) source alive and following.
    auto [signal, input] = Signal<int>::pipe();
    // The source and the mapped property are temporaries that are gone after this statement, so
    // the last link has to hold the chain. Sending 4 must still arrive as 5.
    auto chained = Property<int>(0, signal).map([](int v) { return v + 1; }).skipRepeats();
    input.send(4);
    EXPECT_EQ(chained.value(), 5);

    Property<int> constant(7);
    EXPECT_EQ(constant.value(), 7);
    Recorder<int, NoError> constantRec;
    constant.producer().start(constantRec.observer());
    // The constant is still alive here, so its value is recorded without a completion.
    EXPECT_EQ(*constantRec, (Strings{"v:7"}));
}

TEST(ReactivePropertyTests, SkipRepeatsAlwaysPassesTheInitialValue)
{
    struct Case {
        const char* name;
        std::vector<int> writes;
        Strings expected;
    };
    // The source starts at 1, and that value is always sent. Writing {2, 2, 1, 3} then drops the
    // second 2 but passes the 1, since it differs from the 2 before it.
    const std::vector<Case> cases{
        {"equal to the initial", {1, 1}, {"v:1"}},
        {"changes", {2, 2, 1, 3}, {"v:1", "v:2", "v:1", "v:3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MutableProperty<int> source(1);
        auto distinct = Property<int>(source).skipRepeats();
        Recorder<int, NoError> rec;
        distinct.producer().start(rec.observer());
        for (int v : c.writes) {
            source.setValue(v);
        }
        EXPECT_EQ(*rec, c.expected);
    }
    MutableProperty<int> source(1);
    // Values count as equal when their parity matches. Going from 1 to 3 therefore leaves the
    // derived value at 1, and the even 4 replaces it.
    auto byParity = Property<int>(source).skipRepeats([](int a, int b) { return a % 2 == b % 2; });
    source.setValue(3);
    EXPECT_EQ(byParity.value(), 1);
    source.setValue(4);
    EXPECT_EQ(byParity.value(), 4);
}

TEST(ReactivePropertyTests, PropertyFromInitialValueAndStream)
{
    auto [signal, input] = Signal<int>::pipe();
    Property<int> property(0, signal);
    Recorder<int, NoError> rec;
    property.producer().start(rec.observer());
    input.send(4);
    EXPECT_EQ(property.value(), 4);
    EXPECT_EQ(*rec, (Strings{"v:0", "v:4"}));

    std::vector<std::string> work;
    {
        SignalProducer<int> upstream([&](Observer<int> out, Lifetime lifetime) {
            work.push_back("registered");
            lifetime.observeEnded([&] { work.push_back("unregistered"); });
            // Sent while the property is being constructed, so 9 has already replaced the initial
            // 1 when the value is first read.
            out.send(9);
        });
        Property<int> fed(1, upstream);
        EXPECT_EQ(fed.value(), 9);
    }
    // Freeing the property ends the lifetime of the upstream work, although the producer itself
    // never sent a terminal event.
    EXPECT_EQ(work, (Strings{"registered", "unregistered"}));
}

TEST(ReactivePropertyTests, ObserverSettingTheSamePropertyDuringDeliveryIsQueuedNotDeadlocked)
{
    MutableProperty<int> property(0);
    std::vector<std::string> log;
    // Writes to the property from inside its own delivery. The nested setValue(2) returns before 2
    // is delivered, so "set 2" and "b:1" are logged ahead of "a:2", and both observers see 1
    // before either sees 2.
    property.signal().observeValues([&](int v) {
        log.push_back("a:" + std::to_string(v) + " now " + std::to_string(property.value()));
        // Limits the nesting to a single extra write.
        if (v < 2) {
            property.setValue(v + 1);
            log.push_back("set " + std::to_string(v + 1));
        }
    });
    property.signal().observeValues([&](int v) { log.push_back("b:" + std::to_string(v)); });
    property.setValue(1);
    EXPECT_EQ(property.value(), 2);
    EXPECT_EQ(log, (Strings{"a:1 now 1", "set 2", "b:1", "a:2 now 2", "b:2"}));
}

TEST(ReactivePropertyTests, ProducerStartedDuringDeliverySendsTheCurrentValueOnce)
{
    MutableProperty<int> property(0);
    Recorder<int, NoError> late;
    // take(1) makes this start happen once, during delivery of the first change. The new producer
    // sends the stored 1 as its initial value and must not receive the change in progress as a
    // second "v:1".
    property.signal().take(1).observeValues([&](int) { property.producer().start(late.observer()); });
    property.setValue(1);
    property.setValue(2);
    EXPECT_EQ(*late, (Strings{"v:1", "v:2"}));
}

TEST(ReactivePropertyTests, QueuedDeliveryAfterReleaseDeliversNothingAndLeaksNothing)
{
    Platform::DispatchQueue queue("reactive.tests.release");
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> weakSentinel = sentinel;
    std::atomic<int> delivered{0};
    std::atomic<bool> gate{false};
    // Keeps the queue busy until the gate opens, so deliveries scheduled below stay pending while
    // the observation and the property are released.
    queue.async([&] {
        while (!gate.load()) {
            std::this_thread::yield();
        }
    });
    {
        MutableProperty<int> property(0);
        // The observer closure takes over the only strong reference to the sentinel. The weak
        // pointer can expire only when that closure has been destroyed, which is how a leak would
        // show.
        auto observation =
            property.producer().observeOn(queue).start([&, s = std::move(sentinel)](const Event<int>& e) {
                // Counts values alone; an event without a value gives a null pointer here.
                if (e.valuePointer()) {
                    ++delivered;
                }
            });
        property.setValue(1);
        observation->dispose();
    }
    gate = true;
    // Waits for the blocks queued before it, so both checks below see the final state.
    queue.sync([] {});
    EXPECT_EQ(delivered.load(), 0);
    EXPECT_TRUE(weakSentinel.expired());
}

TEST(ReactivePropertyTests, PropertyReleasedBeforeItsQueuedStartNeverStartsTheWork)
{
    Platform::DispatchQueue queue("reactive.tests.deferred");
    std::atomic<bool> gate{false};
    queue.async([&] {
        while (!gate.load()) {
            std::this_thread::yield();
        }
    });
    std::atomic<int> registrations{0};
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> weakSentinel = sentinel;
    {
        // The sentinel lives in the work closure this time, so its expiry shows that the queued
        // start was dropped together with everything it captured.
        SignalProducer<bool> observation([&, s = std::move(sentinel)](Observer<bool> out, Lifetime) {
            ++registrations;
            out.send(true);
        });
        // The start is stuck behind the gate, so the property still holds its initial false when
        // the block ends and releases it.
        auto property = Property<bool>(false, observation.startOn(queue)).skipRepeats();
        EXPECT_FALSE(property.value());
    }
    gate = true;
    queue.sync([] {});
    EXPECT_EQ(registrations.load(), 0);
    EXPECT_TRUE(weakSentinel.expired());

    // Kept alive, the queued start runs and its value arrives; an equal value is dropped.
    std::atomic<bool> secondGate{false};
    queue.async([&] {
        while (!secondGate.load()) {
            std::this_thread::yield();
        }
    });
    SignalProducer<bool> observation([](Observer<bool> out, Lifetime) {
        out.send(false);
        out.send(true);
    });
    auto property = Property<bool>(false, observation.startOn(queue)).skipRepeats();
    Recorder<bool, NoError> rec;
    // Started before the gate opens, so the initial false is recorded first. The work then sends
    // an equal false, which is dropped, and true, which arrives as "v:1".
    property.producer().start(rec.observer());
    secondGate = true;
    queue.sync([] {});
    EXPECT_EQ(*rec, (Strings{"v:0", "v:1"}));
}

} // namespace
