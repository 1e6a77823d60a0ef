/*
 * Checks the event streams built on notification centres, and the conversion of a clock reading to
 * whole seconds since boot. A producer registers nothing until it is started; each start adds one
 * observer, which stays until the run is disposed or completes. The tests therefore follow one
 * path: create a producer, start it, post on a centre, then compare the values received and the
 * observers left. Empty-valued producers go through a small counting helper, and tables of cases
 * run the same steps over producers that differ in the notification they follow.
 */
#include "OVModels/NotificationNames/NotificationNames.hpp"
#include "OVModels/Reactive/ApplicationProducers.hpp"
#include "OVModels/Reactive/NotificationProducer.hpp"
#include "OVModels/Reactive/Uptime.hpp"
#include "OVModels/Reactive/WorkspaceProducers.hpp"

#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchTime.hpp"
#include "Platform/Workspace/Workspace.hpp"

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using OVModels::EmptyProducer;
using OVModels::NoValue;
using Platform::NotificationCenter;
using Platform::NotificationName;
using Platform::Workspace;
using Support::Reactive::DisposablePtr;
using Support::Reactive::Event;

namespace {

// Counts the events of one run of an empty-valued producer. Thread-safe.
struct Subscription {
    // Kept apart from Subscription so that the callback can share ownership of the counters
    // without referring to the Subscription itself. Atomic, since an event may be counted on one
    // thread and read on another.
    struct Counts {
        std::atomic<int> values{0};
        std::atomic<int> completions{0};
        std::atomic<int> interruptions{0};
    };
    std::shared_ptr<Counts> counts = std::make_shared<Counts>();
    DisposablePtr disposable;

    explicit Subscription(const EmptyProducer& producer)
    {
        // Copies the shared_ptr and not this: the counters stay alive for a run that goes on after
        // its Subscription has been destroyed.
        disposable = producer.start([counts = counts](const Event<NoValue>& e) {
            switch (e.kind()) {
            case Event<NoValue>::Kind::value: ++counts->values; break;
            case Event<NoValue>::Kind::completed: ++counts->completions; break;
            case Event<NoValue>::Kind::interrupted: ++counts->interruptions; break;
            case Event<NoValue>::Kind::failed: break;
            }
        });
    }
    int values() const { return counts->values; }
    int completions() const { return counts->completions; }
    int interruptions() const { return counts->interruptions; }
};

} // namespace

// ---- Uptime ----------------------------------------------------------------------------------

TEST(UptimeTest, WholeSecondsSinceBootWithTheRemainderDropped)
{
    using Platform::Clock;
    using Platform::DispatchTime;
    // Pairs of nanoseconds since boot and the seconds expected. The remainder is cut off, so
    // 1'999'999'999 still gives 1 and 86'400'000'000'001 gives 86'400; a time before boot is held
    // at 0.
    const std::vector<std::pair<std::int64_t, std::uint64_t>> cases = {
        {0, 0},
        {999'999'999, 0},
        {1'000'000'000, 1},
        {1'999'999'999, 1},
        {2'000'000'000, 2},
        {86'400'000'000'001, 86'400},
        {-1, 0},                      // before boot: no uptime, never a wrapped huge number
        {-5'000'000'000, 0},
    };
    for (const auto& [nanoseconds, seconds] : cases) {
        EXPECT_EQ(OVModels::uptimeSeconds(DispatchTime(Clock::TimePoint(Clock::Duration(nanoseconds)))), seconds)
            << nanoseconds;
    }
    // The largest ordinary reading: 9'223'372'036'854'775'806 ns in a signed 64-bit count, which
    // is 9'223'372'036 whole seconds.
    EXPECT_EQ(OVModels::uptimeSeconds(DispatchTime(Clock::TimePoint::max() - Clock::Duration(1))), 9'223'372'036ULL);
    // The distant future has a result of its own: the whole seconds in 18'446'744'073'709'551'615
    // ns, the largest unsigned 64-bit count, about twice the result for the largest ordinary
    // reading.
    EXPECT_EQ(OVModels::uptimeSeconds(DispatchTime::distantFuture()), 18'446'744'073ULL);
}

TEST(UptimeTest, NowFollowsTheInstalledClock)
{
    // 3'600 s plus 1.999999999 s is one nanosecond short of 3'602 s, so a single nanosecond must
    // change the result.
    auto clock = std::make_shared<Platform::ManualClock>(Platform::Clock::TimePoint(1h + 1'999'999'999ns));
    Platform::ScopedClock scoped(clock);
    EXPECT_EQ(OVModels::uptimeSeconds(Platform::DispatchTime::now()), 3'601U);
    clock->advance(1ns);
    EXPECT_EQ(OVModels::uptimeSeconds(Platform::DispatchTime::now()), 3'602U);
}

// ---- The notification producer ----------------------------------------------------------------

TEST(NotificationProducerTest, DeliversTheNotificationsOfItsNameFromAnySenderWhileTheRunLasts)
{
    // Passed by reference below, so this centre is declared first and outlives both the producer
    // and the run.
    NotificationCenter center;
    const NotificationName name("didChange");
    std::vector<Platform::Notification> seen;
    auto producer = OVModels::notificationsProducer(center, name);
    EXPECT_EQ(center.observerCount(), 0U); // nothing registered before a start

    center.post(name); // before the start: not replayed
    auto run = producer.startWithValues([&](const Platform::Notification& n) { seen.push_back(n); });
    EXPECT_EQ(center.observerCount(), 1U);

    auto sender = std::make_shared<int>(7);
    center.post(name, sender, {{"key", std::any(std::string("text"))}});
    // Another name from the same sender is filtered out, which leaves two of the three posts.
    center.post(NotificationName("didEnd"), sender);
    center.post(name);
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_EQ(seen[0].name, name);
    EXPECT_EQ(seen[0].object, sender);
    EXPECT_EQ(std::any_cast<std::string>(seen[0].userInfo.at("key")), "text");
    EXPECT_EQ(seen[1].object, nullptr);

    run->dispose();
    EXPECT_EQ(center.observerCount(), 0U);
    center.post(name);
    EXPECT_EQ(seen.size(), 2U);
}

TEST(NotificationProducerTest, TheSharedFormKeepsTheCentreAliveOnlyAsLongAsItIsNeeded)
{
    auto center = std::make_shared<NotificationCenter>();
    // Watches the centre without keeping it alive; expired() then tells whether anybody still owns
    // it.
    const std::weak_ptr<NotificationCenter> watch = center;
    const NotificationName name("didChange");
    int seen = 0;
    DisposablePtr run;
    {
        auto producer = OVModels::notificationsProducer(center, name);
        // From here the producer holds the centre, and after the block ends only the run does.
        center.reset();
        run = producer.startWithValues([&](const Platform::Notification&) { ++seen; });
    }
    ASSERT_FALSE(watch.expired());
    watch.lock()->post(name);
    EXPECT_EQ(seen, 1);
    run->dispose();
    // Disposing released the last owner: a run must drop the centre together with its observer,
    // even while the test still holds the handle.
    EXPECT_TRUE(watch.expired());

    EXPECT_THROW(OVModels::notificationsProducer(std::shared_ptr<NotificationCenter>(), name), std::invalid_argument);
}

TEST(NotificationProducerTest, ConcurrentPostsAndRunsLoseNothingAndLeaveNoObserver)
{
    auto center = std::make_shared<NotificationCenter>();
    const NotificationName name("tick");
    auto producer = OVModels::notificationsProducer(center, name);
    std::atomic<int> steady{0};
    auto steadyRun = producer.startWithValues([&](const Platform::Notification&) { ++steady; });

    constexpr int postsPerThread = 500;
    std::atomic<bool> posting{true};
    std::thread churn([&] {
        // Runs come and go while the posts arrive.
        while (posting) {
            auto run = producer.startWithValues([](const Platform::Notification&) {});
            run->dispose();
        }
    });
    std::vector<std::thread> posters;
    for (int t = 0; t < 2; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < postsPerThread; ++i) {
                center->post(name);
            }
        });
    }
    for (auto& poster : posters) {
        poster.join();
    }
    // Cleared only after the posters have finished, so that runs keep starting and ending during
    // the whole of the posting.
    posting = false;
    churn.join();
    // Two threads with 500 posts each make 1000; a lost or doubled delivery changes the sum.
    EXPECT_EQ(steady, 2 * postsPerThread);
    steadyRun->dispose();
    EXPECT_EQ(center->observerCount(), 0U);
}

// ---- Workspace producers ------------------------------------------------------------------------

namespace {

struct WorkspaceCase {
    const char* label;
    std::function<EmptyProducer(const Workspace&)> make;
    NotificationName name;
};

const std::vector<WorkspaceCase>& workspaceCases()
{
    // Serves as the list of producers under test and also as the list of notifications posted to
    // each, so a new entry is checked against the existing ones in both directions.
    static const std::vector<WorkspaceCase> cases = {
        {"sessionDidBecomeActive", OVModels::sessionDidBecomeActiveProducer, Workspace::sessionDidBecomeActiveNotification()},
        {"sessionDidResignActive", OVModels::sessionDidResignActiveProducer, Workspace::sessionDidResignActiveNotification()},
        {"didWake", OVModels::didWakeProducer, Workspace::didWakeNotification()},
        {"willSleep", OVModels::willSleepProducer, Workspace::willSleepNotification()},
        {"willPowerOff", OVModels::willPowerOffProducer, Workspace::willPowerOffNotification()},
    };
    return cases;
}

} // namespace

TEST(WorkspaceProducersTest, EachProducerReportsOnlyItsOwnNotificationOnTheWorkspacesCentre)
{
    for (const auto& c : workspaceCases()) {
        auto center = std::make_shared<NotificationCenter>();
        Workspace workspace(center);
        Subscription run(c.make(workspace));

        // Every workspace notification once, and the producer's own on the process's default centre.
        for (const auto& other : workspaceCases()) {
            center->post(other.name, std::make_shared<int>(1));
        }
        // The same name on a different centre must not arrive; listening there as well would give
        // 2 values.
        NotificationCenter::defaultCenter()->post(c.name);

        EXPECT_EQ(run.values(), 1) << c.label;
        // Neither count can be negative, so a sum of 0 proves both are 0. Read before dispose(),
        // which itself counts as an interruption.
        EXPECT_EQ(run.completions() + run.interruptions(), 0) << c.label;
        run.disposable->dispose();
        EXPECT_EQ(center->observerCount(), 0U) << c.label;
    }
}

TEST(WorkspaceProducersTest, SwitchingSessionsTriggersOnlyTheMatchingProducer)
{
    Workspace workspace;
    Subscription active(OVModels::sessionDidBecomeActiveProducer(workspace));
    Subscription resigned(OVModels::sessionDidResignActiveProducer(workspace));

    workspace.notificationCenter().post(Workspace::sessionDidResignActiveNotification()); // switch away
    EXPECT_EQ(active.values(), 0);
    EXPECT_EQ(resigned.values(), 1);

    workspace.notificationCenter().post(Workspace::sessionDidBecomeActiveNotification()); // switch back
    EXPECT_EQ(active.values(), 1);
    EXPECT_EQ(resigned.values(), 1);
}

TEST(WorkspaceProducersTest, PastWakesAreNotReplayedAndEverySubscriberSeesEachLaterWakeOnce)
{
    Workspace workspace;
    auto& center = workspace.notificationCenter();
    auto producer = OVModels::didWakeProducer(workspace);
    // Posted while the producer exists but has no run yet, so there is no observer to receive it.
    center.post(Workspace::didWakeNotification());

    Subscription first(producer);
    Subscription second(producer);
    EXPECT_EQ(first.values(), 0);

    center.post(Workspace::didWakeNotification());
    center.post(Workspace::didWakeNotification());
    EXPECT_EQ(first.values(), 2);
    EXPECT_EQ(second.values(), 2);

    first.disposable->dispose();
    center.post(Workspace::didWakeNotification());
    EXPECT_EQ(first.values(), 2);
    // Ending one run reports an interruption to that run alone; the other goes on and counts the
    // third wake.
    EXPECT_EQ(first.interruptions(), 1);
    EXPECT_EQ(second.values(), 3);
}

TEST(WorkspaceProducersTest, AProducerOutlivesItsWorkspace)
{
    std::weak_ptr<NotificationCenter> watch;
    // Optional because the producer is created inside the block but has to be used after the
    // workspace is gone.
    std::optional<EmptyProducer> producer;
    {
        Workspace workspace;
        watch = workspace.sharedNotificationCenter();
        producer = OVModels::willSleepProducer(workspace);
    }
    Subscription run(*producer);
    ASSERT_FALSE(watch.expired());
    watch.lock()->post(Workspace::willSleepNotification());
    EXPECT_EQ(run.values(), 1);
}

// ---- Application producers ----------------------------------------------------------------------

TEST(ApplicationProducersTest, LaunchProducerStartedBeforeTheLaunchSendsOneValueAndCompletes)
{
    NotificationCenter center;
    const auto launch = OVModels::applicationDidFinishLaunchingNotification();
    EXPECT_EQ(launch.rawValue(), "NSApplicationDidFinishLaunchingNotification");
    auto producer = OVModels::applicationDidFinishLaunchingProducer(center);

    Subscription before(producer);
    center.post(launch, std::make_shared<int>(1));
    center.post(launch);
    EXPECT_EQ(before.values(), 1);
    EXPECT_EQ(before.completions(), 1);
    EXPECT_EQ(center.observerCount(), 0U); // the completed run took its observer off the centre
}

TEST(ApplicationProducersTest, LaunchProducerStartedAfterTheLaunchNeverSendsAValue)
{
    NotificationCenter center;
    auto producer = OVModels::applicationDidFinishLaunchingProducer(center);
    center.post(OVModels::applicationDidFinishLaunchingNotification());

    Subscription after(producer);
    center.post(OVModels::applicationDidBecomeActiveNotification());
    // Read here because this run stays open: it still waits for the launch name, which is posted
    // again further down.
    EXPECT_EQ(after.values(), 0);
    EXPECT_EQ(after.completions(), 0);

    // Each run waits for its own first notification; the first run's completion ends nothing else.
    Subscription waiting(producer);
    Subscription other(producer);
    center.post(OVModels::applicationDidFinishLaunchingNotification());
    EXPECT_EQ(waiting.values(), 1);
    EXPECT_EQ(other.values(), 1);
}

TEST(ApplicationProducersTest, ActivationAndSettingsSynchronisationSendOneValuePerNotificationAndNeverComplete)
{
    struct Case {
        const char* label;
        // Takes a shared_ptr in each case, so the forms that want a reference fit the same
        // signature by dereferencing it.
        std::function<EmptyProducer(std::shared_ptr<NotificationCenter>)> make;
        NotificationName name;
        // Written out as a literal, so a changed raw value fails even if producer and name changed
        // together.
        std::string text;
    };
    // Lambdas choose between the overloads for a shared_ptr and for a reference, which the bare
    // function name could not do in a std::function.
    const std::vector<Case> cases = {
        {"active",
         [](auto center) { return OVModels::applicationDidBecomeActiveProducer(std::move(center)); },
         OVModels::applicationDidBecomeActiveNotification(), "NSApplicationDidBecomeActiveNotification"},
        {"vpnSettings",
         [](auto center) { return OVModels::vpnSettingsSynchronizedProducer(std::move(center)); },
         OVModels::NotificationNames::VPN::vpnSettingsSynchronized(), "vpnSettingsSynchronized"},
        {"active by reference",
         [](auto center) { return OVModels::applicationDidBecomeActiveProducer(*center); },
         OVModels::applicationDidBecomeActiveNotification(), "NSApplicationDidBecomeActiveNotification"},
        {"vpnSettings by reference",
         [](auto center) { return OVModels::vpnSettingsSynchronizedProducer(*center); },
         OVModels::NotificationNames::VPN::vpnSettingsSynchronized(), "vpnSettingsSynchronized"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.name.rawValue(), c.text) << c.label;
        // Declared before run and so destroyed after it; the by-reference forms need the centre to
        // live that long.
        auto center = std::make_shared<NotificationCenter>();
        Subscription run(c.make(center));
        center->post(c.name);
        center->post(c.name, std::make_shared<int>(2));
        center->post(OVModels::applicationDidFinishLaunchingNotification());
        center->post(c.name);
        // Three of the four posts carry the case's name, with or without an object; the launch
        // notification in between is ignored.
        EXPECT_EQ(run.values(), 3) << c.label;
        EXPECT_EQ(run.completions(), 0) << c.label;
    }
}
