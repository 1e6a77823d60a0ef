/*
 * Checks how observers of a keyed property are registered, called and removed. A small observable
 * class brackets its store with a will-change and a did-change call, and supplies values through
 * valueForKey. The fixture turns each change an observer receives into a line of text and collects
 * the lines, so tests compare whole sequences of calls. Further tests change the observer list
 * from inside a handler, nest changes, and register while another thread announces.
 */
#include "Platform/Foundation/KeyValueObserving.hpp"

#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Platform;

namespace {

using Opt = KeyValueObservingOptions;

// One observable integer property, "count"; other keys have no value.
class Counter : public KeyValueObservable {
public:
    // The store has to sit between the two calls, as the old value is read before it and the new
    // one after. The lock covers the store alone: valueForKey takes the same non-recursive mutex,
    // so holding it across the announcements would deadlock as soon as a value is read.
    void set(int value)
    {
        willChangeValue("count");
        {
            std::lock_guard lock(mutex_);
            count_ = value;
        }
        didChangeValue("count");
    }
    // Announces without storing anything, which also allows keys that have no value.
    void announce(const std::string& key)
    {
        willChangeValue(key);
        didChangeValue(key);
    }
    // The two halves are exposed separately so a test can nest or unbalance them.
    void will(const std::string& key) { willChangeValue(key); }
    void did(const std::string& key) { didChangeValue(key); }

    // Locks because an announcement on one thread may read the count while another stores it.
    std::optional<std::any> valueForKey(const std::string& key) const override
    {
        if (key != "count") {
            return std::nullopt;
        }
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    mutable std::mutex mutex_;
    int count_ = 0;
};

// Gives one line per change, such as "o prior count old=0 new=-". A dash means the change carries
// no value, and "empty" means it carries one without content. The cast expects an int and throws
// for another type.
std::string describe(const std::string& who, const KeyValueChange& c)
{
    auto value = [](const std::optional<std::any>& v) -> std::string {
        if (!v) {
            return "-";
        }
        if (!v->has_value()) {
            return "empty";
        }
        return std::to_string(std::any_cast<int>(*v));
    };
    return who + (c.isPrior ? " prior " : " ") + c.keyPath + " old=" + value(c.oldValue) + " new=" + value(c.newValue);
}

// GoogleTest builds a new fixture for each test, so the count starts at 0 with no observers and no
// lines.
class KeyValueObservingTest : public ::testing::Test {
protected:
    Counter counter;
    std::mutex mutex;
    std::vector<std::string> seen;

    ObservationToken observe(const std::string& who, const std::string& key, Opt options)
    {
        // The name is captured by value because the handler outlives this call.
        return counter.addObserver(key, options, [this, who](const KeyValueChange& c) { record(describe(who, c)); });
    }
    // Locked because handlers run on whichever thread announces.
    void record(std::string line)
    {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(line));
    }
    // Empties the list as it returns it, so each check sees just the lines added since the
    // previous one.
    std::vector<std::string> takeSeen()
    {
        std::lock_guard lock(mutex);
        return std::exchange(seen, {});
    }
};

} // namespace

TEST_F(KeyValueObservingTest, OptionsSelectWhatEachObserverReceives)
{
    struct Case {
        const char* name;
        Opt options;
        std::vector<std::string> atRegistration;
        std::vector<std::string> onChange;
    };
    const std::vector<Case> cases = {
        {"no options: a bare did-change", Opt::none, {}, {"o count old=- new=-"}},
        {"new", Opt::newValue, {}, {"o count old=- new=7"}},
        {"old", Opt::oldValue, {}, {"o count old=0 new=-"}},
        {"new and old", Opt::newValue | Opt::oldValue, {}, {"o count old=0 new=7"}},
        {"prior adds a call before the change", Opt::prior | Opt::oldValue | Opt::newValue, {},
         {"o prior count old=0 new=-", "o count old=0 new=7"}},
        {"initial calls at once with the current value", Opt::initial | Opt::newValue, {"o count old=- new=0"},
         {"o count old=- new=7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the 7 left by the previous row, so the old value is 0 each time. No observer is
        // registered at this point, so it adds no line.
        counter.set(0);
        const auto token = observe("o", "count", c.options);
        // Taken before the change, to separate the call made during registration from the one made
        // by set().
        EXPECT_EQ(takeSeen(), c.atRegistration);
        counter.set(7);
        EXPECT_EQ(takeSeen(), c.onChange);
        // Without this, the observers of earlier rows would add their lines to later ones.
        counter.removeObserver(token);
    }
}

TEST_F(KeyValueObservingTest, AnnouncesToObserversOfThatKeyInRegistrationOrder)
{
    // The returned token is dropped, yet the observer stays registered: a token only names a
    // registration and doesn't end it when it goes away.
    observe("a", "count", Opt::none);
    observe("other", "isFinished", Opt::none);
    observe("b", "count", Opt::none);
    counter.announce("count");
    EXPECT_EQ(takeSeen(), (std::vector<std::string>{"a count old=- new=-", "b count old=- new=-"}));
    counter.announce("nobody");
    EXPECT_TRUE(takeSeen().empty());
}

TEST_F(KeyValueObservingTest, KeyWithoutValueCarriesNoValues)
{
    // Both values are requested, but valueForKey has none for this key. The observer is still
    // called, with neither.
    observe("o", "isFinished", Opt::newValue | Opt::oldValue);
    counter.announce("isFinished");
    EXPECT_EQ(takeSeen(), std::vector<std::string>{"o isFinished old=- new=-"});
}

TEST_F(KeyValueObservingTest, RemovedAndUnknownTokens)
{
    const auto a = observe("a", "count", Opt::none);
    observe("b", "count", Opt::none);
    counter.removeObserver(a);
    counter.removeObserver(a);                   // twice
    counter.removeObserver(ObservationToken{}); // never handed out
    counter.removeObserver(ObservationToken{12345});
    counter.announce("count");
    EXPECT_EQ(takeSeen(), std::vector<std::string>{"b count old=- new=-"});
}

TEST_F(KeyValueObservingTest, HandlersMayAddAndRemoveObservers)
{
    // Declared ahead of the handler, which captures them by reference. Both are assigned by the
    // time announce() runs it, since registering without the initial option makes no call.
    ObservationToken second;
    ObservationToken self;
    bool added = false;
    self = counter.addObserver("count", Opt::none, [&](const KeyValueChange&) {
        record("first");
        counter.removeObserver(self);    // itself
        counter.removeObserver(second);  // a later one: not called any more
        if (!added) {
            added = true;
            observe("late", "count", Opt::none); // not called by this announcement
        }
    });
    second = observe("second", "count", Opt::none);
    counter.announce("count");
    // "second" was still registered when the announcement began, but is removed before its turn.
    // "late" joins too late for this round and is the sole observer left for the next.
    EXPECT_EQ(takeSeen(), std::vector<std::string>{"first"});
    counter.announce("count");
    EXPECT_EQ(takeSeen(), std::vector<std::string>{"late count old=- new=-"});
}

TEST_F(KeyValueObservingTest, NestedChangesOfOneKeyKeepTheirOwnOldValues)
{
    observe("o", "count", Opt::oldValue | Opt::newValue);
    counter.set(1);
    // Throws away the line from set(1), which only moves the count away from its starting value.
    takeSeen();
    counter.will("count"); // outer, old 1
    counter.set(2);        // inner, old 1 -> new 2
    counter.did("count");  // outer, old 1 -> new 2
    // Each did-change is paired with the most recent open will-change. The inner pair finishes
    // first, and the outer one still has the 1 it read before set(2), so the two lines are equal.
    EXPECT_EQ(takeSeen(), (std::vector<std::string>{"o count old=1 new=2", "o count old=1 new=2"}));
    counter.did("count"); // unmatched: no old value
    EXPECT_EQ(takeSeen(), std::vector<std::string>{"o count old=- new=2"});
}

TEST_F(KeyValueObservingTest, AnnouncesOnTheCallingThread)
{
    // Atomic because the handler writes it on the other thread. The plain id below is read only
    // after the join.
    std::atomic<std::thread::id> handlerThread;
    counter.addObserver("count", Opt::none, [&](const KeyValueChange&) { handlerThread = std::this_thread::get_id(); });
    std::thread::id announcer;
    std::thread t([&] {
        announcer = std::this_thread::get_id();
        counter.set(3);
    });
    t.join();
    EXPECT_EQ(handlerThread.load(), announcer);
}

TEST_F(KeyValueObservingTest, EmptyHandlerIsRefused)
{
    EXPECT_THROW(counter.addObserver("count", Opt::none, nullptr), std::invalid_argument);
    counter.announce("count"); // nothing registered, nothing called
}

TEST_F(KeyValueObservingTest, RegistrationRacingAnnouncementsIsSafe)
{
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    std::thread announcer([&] {
        int i = 0;
        while (!stop) {
            counter.set(++i);
        }
    });
    for (int i = 0; i < 200; ++i) {
        // The prior option makes every change call twice, which gives registration and removal
        // more moments to collide with a running announcement.
        const auto token = counter.addObserver("count", Opt::newValue | Opt::oldValue | Opt::prior,
                                               [&](const KeyValueChange&) { ++calls; });
        counter.removeObserver(token);
    }
    // The loop's observers may all come and go between two announcements. This one stays, so the
    // count is certain to rise while the announcer runs.
    counter.addObserver("count", Opt::none, [&](const KeyValueChange&) { ++calls; });
    // An EXPECT, so that a timeout still reaches the join. Leaving the function here would destroy
    // a joinable thread and terminate the program.
    EXPECT_TRUE(TestSupport::eventually([&] { return calls.load() > 0; }));
    // Must come before the join, or the announcer would loop on and the join would not return.
    stop = true;
    announcer.join();
}
