/*
 * Checks the table of notification names and the observe(), post() and remove() helpers that work
 * with it. Member observers are covered by a recorder that collects what arrives, so a test posts
 * and then compares the collected text. Closure observers need a running main queue, which a
 * thread owned by the test serves. Registrations go to the process's default centre, so a test
 * that registers an observer also takes it off again and leaves nothing for the next one.
 */
#include "OVModels/NotificationNames/NotificationNameShorthands.hpp"
#include "OVModels/NotificationNames/NotificationNames.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace Names = OVModels::NotificationNames;
using Platform::Notification;
using Platform::NotificationCenter;
using Platform::NotificationName;

namespace {

// The main queue run by a thread of the test, as a program's main() runs it.
class MainThread {
public:
    MainThread()
        : thread_([this] {
              // Set before dispatchMain(), which holds this thread until stopMain() is called; set
              // afterwards, the constructor would wait for the id forever.
              id_.set_value(std::this_thread::get_id());
              Platform::dispatchMain();
          })
    {
        // Blocks until the thread has started and reported, so id() returns a fixed value that
        // needs no lock.
        mainId_ = id_.get_future().get();
    }
    ~MainThread()
    {
        // Stopping comes first: join() would otherwise wait for a dispatchMain() that nobody ends.
        Platform::stopMain();
        thread_.join();
    }
    std::thread::id id() const { return mainId_; }

private:
    std::promise<std::thread::id> id_;
    std::thread::id mainId_;
    // Declared last because members are initialised in declaration order, and the thread uses id_
    // as soon as it starts.
    std::thread thread_;
};

// Records what an observer received, from any thread.
class NotificationRecorder {
public:
    void record(const Notification& n)
    {
        std::lock_guard lock(mutex_);
        // The suffix keeps name and sender in one string: a post of "x" with an object is stored
        // as "x+object", one without as "x".
        seen_.push_back(n.name.rawValue() + (n.object ? "+object" : ""));
    }
    std::vector<std::string> seen()
    {
        // Returns a copy made under the lock, so a test can compare it while other threads still
        // record.
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> seen_;
};

std::string lower(std::string_view text)
{
    std::string result(text);
    // std::tolower() is undefined for negative values other than EOF, hence the unsigned char
    // parameter.
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::tolower(c); });
    return result;
}

} // namespace

TEST(NotificationNames, TableOf210DistinctNamesEachNamedAfterItsMember)
{
    const auto& entries = Names::allEntries();
    EXPECT_EQ(entries.size(), 210u);
    std::set<std::string> raw;
    // Lower-cased copies catch two names that differ in case only: "Abc" and "abc" count as two in
    // raw but as one here.
    std::set<std::string> folded;
    std::map<std::string_view, int> perScope;
    for (const auto& e : entries) {
        const auto name = e.name();
        EXPECT_EQ(name.rawValue(), e.member) << e.scope;
        raw.insert(name.rawValue());
        folded.insert(lower(name.rawValue()));
        ++perScope[e.scope];
    }
    EXPECT_EQ(raw.size(), 210u);
    EXPECT_EQ(folded.size(), 210u);
    // The counts add up to 210, so an entry moved to another scope fails here even though the
    // total still holds.
    const std::map<std::string_view, int> expected = {
        {"", 100},          {"Umbrix", 1},        {"VPN", 10},        {"VPN.LayerOne", 13},   {"VPN.LayerTwo", 2},
        {"VPN.LayerThree", 9}, {"VPN.LayerFour", 1}, {"Firewall", 2},   {"Network", 6},         {"StatusBar", 2},
        {"System", 7},      {"Window", 2},        {"SystemExtension", 4}, {"Geo", 1},         {"IDAC", 5},
        {"Updates", 4},     {"Antivirus", 33},    {"Logs", 1},        {"Navigation", 1},      {"Alert", 2},
        {"VirId", 4},
    };
    EXPECT_EQ(perScope, expected);

    // Reads build equal names; the namespace is not part of the text; odd spellings stay.
    EXPECT_EQ(Names::Firewall::activated(), Names::Firewall::activated());
    EXPECT_EQ(Names::Firewall::activated(), NotificationName("activated"));
    EXPECT_EQ(Names::Antivirus::cameraProtectionSettingsDidChange().rawValue(), "cameraProtectionSettingsDidChange");
    EXPECT_EQ(Names::Antivirus::interuptedFullScheduleScan().rawValue(), "interuptedFullScheduleScan");
    EXPECT_EQ(Names::VPN::LayerThree::autoprotocolFinished().rawValue(), "autoprotocolFinished");
    EXPECT_EQ(Names::VPN::LayerOne::manualOpenProfileVpnStatusChange().rawValue(), "manualOpenProfileVpnStatusChange");
    EXPECT_EQ(Names::VPN::vpnSettingsSynchronized().rawValue(), "vpnSettingsSynchronized");
}

TEST(NotificationNameShorthands, MemberObserversGetEveryPostOfTheirNameWhateverTheObject)
{
    NotificationRecorder recorder;
    const auto active = Names::System::applicationDidBecomeActive();
    const auto other = Names::Updates::updateFound();
    OVModels::observe(active, &recorder, &NotificationRecorder::record);
    OVModels::observe(other, &recorder, &NotificationRecorder::record);

    OVModels::post(active);
    OVModels::post(active, std::make_shared<int>(7));
    OVModels::post(Names::applicationIconDidChange()); // another name: not delivered
    EXPECT_EQ(recorder.seen(), (std::vector<std::string>{"applicationDidBecomeActive",
                                                         "applicationDidBecomeActive+object"}));

    // Removal for one name leaves the registration for the other.
    OVModels::remove(active, &recorder);
    OVModels::post(active);
    OVModels::post(other);
    EXPECT_EQ(recorder.seen().back(), "updateFound");
    EXPECT_EQ(recorder.seen().size(), 3u);

    OVModels::remove(other, &recorder);
    OVModels::post(other);
    EXPECT_EQ(recorder.seen().size(), 3u);
}

TEST(NotificationNameShorthands, SharedObserversAreHeldWeakly)
{
    auto recorder = std::make_shared<NotificationRecorder>();
    const auto name = Names::Network::networkChanged();
    OVModels::observe(name, recorder, &NotificationRecorder::record);
    OVModels::post(name);
    EXPECT_EQ(recorder->seen().size(), 1u);

    // Taken before reset() clears the pointer, because remove() identifies the registration by the
    // observer's address.
    const void* identity = recorder.get();
    std::weak_ptr<NotificationRecorder> weak = recorder;
    recorder.reset();
    // The registration holds no owning reference, so the test's reset() destroys the recorder.
    EXPECT_TRUE(weak.expired());
    OVModels::post(name); // reaches nothing, touches nothing
    OVModels::remove(name, identity);
}

TEST(NotificationNameShorthands, RejectsMissingObserversAndSelectors)
{
    const auto name = Names::Logs::newLoggingClassRegistered();
    NotificationRecorder recorder;
    void (NotificationRecorder::*none)(const Notification&) = nullptr;
    EXPECT_THROW(OVModels::observe(name, static_cast<NotificationRecorder*>(nullptr), &NotificationRecorder::record), std::invalid_argument);
    EXPECT_THROW(OVModels::observe(name, &recorder, none), std::invalid_argument);
    EXPECT_THROW(OVModels::observe(name, std::function<void(const Notification&)>()), std::invalid_argument);
}

TEST(NotificationNameShorthands, ClosuresRunOnTheMainQueueWhileThePosterWaits)
{
    // Declared first and so destroyed last: the main queue keeps running until the other locals
    // are gone.
    MainThread main;
    const auto name = Names::VPN::vpnSettingsSynchronized();
    std::vector<std::thread::id> ranOn; // written by the closure, read after the posts returned
    std::vector<std::string> order;
    auto token = OVModels::observe(name, [&](const Notification& n) {
        ranOn.push_back(std::this_thread::get_id());
        // The comparison is a bool, which to_string() prints as 0 or 1, so "closure:1" means the
        // post carried an object.
        order.push_back("closure:" + std::to_string(n.object != nullptr));
    });

    // Registered and posted from this (background) thread: the closure runs on the main thread
    // and has finished when post() returns.
    OVModels::post(name);
    order.push_back("after post");
    ASSERT_EQ(ranOn.size(), 1u);
    EXPECT_EQ(ranOn[0], main.id());

    // Posted from the main queue itself: runs there at once, no deadlock.
    Platform::DispatchQueue::main().sync([&] {
        OVModels::post(name, std::make_shared<int>(1));
        order.push_back("after main post");
    });
    ASSERT_EQ(ranOn.size(), 2u);
    EXPECT_EQ(ranOn[1], main.id());

    // From yet another thread.
    std::thread poster([&] { OVModels::post(name); });
    poster.join();
    EXPECT_EQ(ranOn.size(), 3u);
    EXPECT_EQ(order, (std::vector<std::string>{"closure:0", "after post", "closure:1", "after main post", "closure:0"}));

    // The closure refers to locals of this test, so its registration must not outlast them.
    NotificationCenter::defaultCenter()->removeObserver(token);
    OVModels::post(name);
    EXPECT_EQ(ranOn.size(), 3u);
}

TEST(NotificationNameShorthands, NamesOfOtherNamespacesNeverCrossOver)
{
    // Every entry observed; each post reaches exactly the observer of its own entry.
    const auto& entries = Names::allEntries();
    // Held by pointer because a recorder contains a mutex and cannot be moved, and because
    // observers are registered by address, which has to stay the same while the vector grows.
    std::vector<std::unique_ptr<NotificationRecorder>> recorders;
    for (const auto& e : entries) {
        recorders.push_back(std::make_unique<NotificationRecorder>());
        OVModels::observe(e.name(), recorders.back().get(), &NotificationRecorder::record);
    }
    // Posting starts once all observers are registered, so a name shared by two entries would
    // reach two recorders and give each of them two records.
    for (const auto& e : entries) {
        OVModels::post(e.name());
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(recorders[i]->seen(), std::vector<std::string>{std::string(entries[i].member)});
        OVModels::remove(entries[i].name(), recorders[i].get());
    }
}
