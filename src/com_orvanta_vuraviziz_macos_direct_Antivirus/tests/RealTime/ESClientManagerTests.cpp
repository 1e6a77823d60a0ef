// The router over the in-memory event source and recording guards: what is allowed at once, the fire
// time and the guards' timeout, the router's own answer at fire, fan-out and combination, a refusal
// answering at once, and what becomes a kernel mark.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ESClientManager.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/RealTimeTestSupport.hpp"

#include "Platform/EndpointSecurity/InMemoryEndpointSecurity.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

using namespace Antivirus;
using namespace RealTimeTest;
using namespace std::chrono_literals;
using Platform::Clock;

// The flag tells whether the kernel may remember the answer. It takes part in equality, so a test
// that expects kAllowNoCache fails on kAllowCache. That lets the tests tell a guard's own allow
// from the one the router gives by itself.
const auto kAllowCache = ESEventAuthAction::allow(true);
const auto kAllowNoCache = ESEventAuthAction::allow(false);
const auto kDenyCache = ESEventAuthAction::deny(true);
const auto kDenyNoCache = ESEventAuthAction::deny(false);

// Feeds events to a real router whose three guards are fakes. A fake with an `answer` set replies
// inside the call. Without one it keeps the completion, and the test can call it later through
// offers(). Most tests call handleEvent() directly and read the reply from Answers; those that
// check what reaches the kernel post a message to the in-memory source instead. Time moves only
// when a test advances the manual clock.
class ESClientManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the suite name keeps test processes that run side by side out of each
        // other's stored settings.
        settings = std::make_shared<OVModels::OVSettingsAntivirusSystemExtension>(
            Platform::UserDefaults::suite("rtp-router-" + std::to_string(::getpid())));
        source = std::make_shared<Platform::InMemoryEndpointSecurity>(
            Platform::InMemoryEndpointSecurity::Options{.deadline = 10s, .clock = clock});
        // The guards are passed in the order real-time, webcam, ransomware, the same order as the
        // first three switches of configure(). The bundle path and the process token (999'001, 5)
        // come back in the exemption cases, so change them together.
        manager = ESClientManager::make(source, *settings, nullptr, app, {realTime, webcam, ransomware},
                                        {.ownBundlePath = std::string("/opt/orvanta/Antivirus.app"),
                                         .ownProcess = Platform::ProcessToken(999'001, 5),
                                         .logger = nullptr});
    }

    // An event whose deadline is `in` from now on the manual clock.
    ESEvent event(ESEvent e, Clock::Duration in = 10s) const
    {
        // A negative `in` gives a deadline that has already passed. The event is taken by value,
        // so one prepared event can be stamped again for another case.
        e.deadline = clock->now() + in;
        return e;
    }

    void configure(bool rt, bool cam, bool folders) { manager->configure(rt, cam, folders, false, false); }

    TestSupport::TempRoot root;
    std::shared_ptr<Platform::ManualClock> clock = std::make_shared<Platform::ManualClock>();
    // Built from `clock`, so `clock` has to be declared above it. Members are destroyed in reverse
    // order, so the fixture lets go of the manager first, then the guards and the source, and only
    // then ends the clock's scope.
    Platform::ScopedClock scopedClock{clock};
    std::shared_ptr<OVModels::OVSettingsAntivirusSystemExtension> settings;
    std::shared_ptr<Platform::InMemoryEndpointSecurity> source;
    std::shared_ptr<FakeAppMessages> app = std::make_shared<FakeAppMessages>();
    std::shared_ptr<FakeGuard> realTime = std::make_shared<FakeGuard>();
    std::shared_ptr<FakeGuard> webcam = std::make_shared<FakeGuard>();
    std::shared_ptr<FakeGuard> ransomware = std::make_shared<FakeGuard>();
    std::shared_ptr<ESClientManager> manager;
};

TEST_F(ESClientManagerTest, AllowsAtOnceWhatConcernsTheApplicationAndTheExtension)
{
    settings->setMainAppPath(std::string("/opt/orvanta/App"));
    configure(true, false, false);
    const Platform::ProcessToken appProcess(3100, 40);
    manager->setAppProcess(appProcess);
    // A guard that refuses everything makes the two outcomes easy to tell apart: an allow can only
    // be the router's own, and a refusal proves the event went to the guard.
    realTime->answer = kDenyCache;

    ESEvent fromApp = openEvent("/home/u/a.txt", 3100);
    fromApp.process = appProcess;
    ESEvent recycledAppPid = openEvent("/home/u/a.txt", 3100);
    recycledAppPid.process = Platform::ProcessToken(3100, 41); // same pid, another process
    // Pid 3200 itself is unknown to the router; only the parent token ties this event to the
    // application. The next event does the same with the extension's own token.
    ESEvent childOfApp = openEvent("/home/u/a.txt", 3200);
    childOfApp.parent = appProcess;
    ESEvent childOfExtension = openEvent("/home/u/a.txt", 3300);
    childOfExtension.parent = Platform::ProcessToken(999'001, 5);
    ESEvent forkOnly = openEvent("", 3400);
    forkOnly.type = 11;
    // Without a detail record there is no path to judge, so the router has to answer without a
    // guard.
    forkOnly.event.reset();

    struct Case {
        const char* name;
        ESEvent event;
        std::optional<ESEventAuthAction> atOnce; // none: offered to the guard
    };
    // Exemptions by process come back uncached, since they hold for that process and not for the
    // file it opens. Exemptions by path may be cached. The path match has to end at a folder
    // border: /opt/orvanta/App covers itself and /opt/orvanta/App/bin/app, but not
    // /opt/orvanta/App2/x, which merely starts with the same letters.
    const std::vector<Case> cases{
        {"application process", fromApp, kAllowNoCache},
        {"recycled application pid", recycledAppPid, std::nullopt},
        {"child of the application", childOfApp, kAllowNoCache},
        {"child of the extension", childOfExtension, kAllowNoCache},
        {"no detail record", forkOnly, kAllowCache},
        {"inside the application", openEvent("/opt/orvanta/App/bin/app"), kAllowCache},
        {"the application folder itself", execEvent("/opt/orvanta/App"), kAllowCache},
        {"sibling sharing a prefix", openEvent("/opt/orvanta/App2/x"), std::nullopt},
        {"inside the extension bundle", openEvent("/opt/orvanta/Antivirus.app/lib/x.so"), kAllowCache},
        {"an ordinary file", openEvent("/home/u/a.txt"), std::nullopt},
        {"exec of another program", execEvent("/usr/local/bin/tool"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One fake serves all the cases and its record keeps growing, so each case is measured
        // against the count before it.
        const auto offersBefore = realTime->offers().size();
        Answers answers;
        manager->handleEvent(event(c.event), answers.completion());
        if (c.atOnce) {
            EXPECT_EQ(answers.all(), std::vector{*c.atOnce});
            EXPECT_EQ(realTime->offers().size(), offersBefore);
        } else {
            EXPECT_EQ(answers.all(), std::vector{kDenyCache});
            EXPECT_EQ(realTime->offers().size(), offersBefore + 1);
        }
    }
}

// Uses the same library path that the test above sees allowed at once. The only difference is that
// no application path is set, and now the guard decides.
TEST_F(ESClientManagerTest, WithoutAKnownApplicationPathTheExtensionBundleIsNotExempt)
{
    configure(true, false, false);
    realTime->answer = kDenyCache;
    Answers answers;
    manager->handleEvent(event(openEvent("/opt/orvanta/Antivirus.app/lib/x.so")), answers.completion());
    EXPECT_EQ(answers.all(), std::vector{kDenyCache});
}

TEST_F(ESClientManagerTest, WithEveryGuardOffEventsAreAllowedAtOnceWithoutAMark)
{
    configure(false, false, false);
    Answers answers;
    manager->handleEvent(event(openEvent("/home/u/a.txt")), answers.completion());
    EXPECT_EQ(answers.all(), std::vector{kAllowNoCache});
    EXPECT_TRUE(realTime->offers().empty());
    // An event allowed at once must not leave a deadline timer behind, or it would fire later for
    // an event that is already answered.
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

// The fire time is now plus nine tenths of the time left, but at most 20 s: 10 s gives 9 s, while
// 60 s would give 54 s and is cut to 20 s. The guards' timeout is the whole second of the fire
// time minus the whole second of now, and never below zero. For -3 s the fire time lies 2.7 s in
// the past and the timeout is 0.
TEST(ESClientManagerSchedule, FireIsATenthBeforeTheDeadlineAndAtMostTwentySeconds)
{
    struct Case {
        Clock::Duration nowSinceEpoch;
        Clock::Duration deadlineIn;
        Clock::Duration fireIn;
        double timeout;
    };
    const std::vector<Case> cases{
        {100s, 10s, 9s, 9},                  // whole seconds line up
        {100s + 500ms, 10s, 9s, 9},          // 100.5 -> 109.5: 109 - 100
        {100s + 600ms, 10s, 9s, 9},          // 109.6: 109 - 100
        {100s + 50ms, 1s, 900ms, 0},         // 100.95: 100 - 100
        {100s + 900ms, 10s, 9s, 9},          // 109.9 - 100.9 still 9
        {100s, 60s, 20s, 20},                // capped
        {100s + 500ms, 60s, 20s, 20},        // 120.5: 120 - 100
        {100s, -3s, -2700ms, 0},             // already passed: fires at once
    };
    for (const auto& c : cases) {
        const Clock::TimePoint now(c.nowSinceEpoch);
        const auto plan = ESClientManager::schedule(now, now + c.deadlineIn);
        EXPECT_EQ(plan.fire - now, c.fireIn) << c.nowSinceEpoch.count();
        EXPECT_EQ(plan.timeout, c.timeout) << c.nowSinceEpoch.count();
    }
    // A deadline 10 s away from a fractional instant gives 8 when a whole second is crossed early.
    const Clock::TimePoint now(100s + 200ms);
    // The time left is 9.7 s, and nine tenths of it is 8.73 s. The fire time is 108.93, so the
    // timeout is 108 - 100 = 8, although almost nine seconds really remain.
    EXPECT_EQ(ESClientManager::schedule(now, now + 10s - 300ms).timeout, 8);
}

// Takes the whole way from a posted kernel message through the event client and the router to the
// guard, and back to the response the source records. The guard has no answer set, so only the
// deadline can produce the response.
TEST_F(ESClientManagerTest, ALateGuardIsAnsweredAllowOnceAtFireAndCountedAsAMiss)
{
    configure(true, false, false);
    manager->esClient()->drain();
    const auto client = source->lastClient();
    ASSERT_TRUE(client);
    auto data = Platform::InMemoryEndpointSecurity::openEvent(Platform::ProcessToken(5000, 1), "/home/u/slow.bin");
    data.deadline = clock->now() + 10s;
    const auto posted = client->post(data);
    const auto id = posted.second;
    ASSERT_EQ(posted.first, Platform::ESIngestResult::delivered);
    // The message reaches the guard on another thread, so the test waits for the offer before it
    // moves the clock.
    ASSERT_TRUE(TestSupport::eventually([&] { return realTime->offers().size() == 1; }));
    EXPECT_EQ(realTime->offers()[0].timeout, 9);

    // Nine tenths of the 10 s deadline is 9 s. Stopping one nanosecond short shows that nothing is
    // answered early, and the next step lands exactly on the fire time.
    clock->advance(9s - 1ns);
    EXPECT_TRUE(client->responsesFor(id).empty());
    clock->advance(1ns);
    ASSERT_TRUE(TestSupport::eventually([&] { return client->responsesFor(id).size() == 1; }));
    const auto response = client->responsesFor(id)[0];
    EXPECT_TRUE(response.allow);
    EXPECT_FALSE(response.cached);
    EXPECT_EQ(response.source, Platform::ESAnswerSource::handler); // ours, before the source's own deadline
    EXPECT_TRUE(TestSupport::eventually([&] { return realTime->misses.load() == 1; }));

    // The guard's late answer changes nothing.
    realTime->offers()[0].completion(kDenyCache);
    // This brings the clock to 14 s, beyond the source's own 10 s deadline. The count staying at
    // one shows that neither the guard's late refusal nor the source adds a second response.
    clock->advance(5s);
    EXPECT_EQ(client->responsesFor(id).size(), 1u);
    EXPECT_EQ(realTime->misses.load(), 1);
}

// The fire times are 9 s, 4.5 s and 1.8 s, so the events fall due in the opposite order to their
// arrival. A single timer set for the first event would answer the second one too late.
TEST_F(ESClientManagerTest, HeldEventsAreEachAnsweredAtTheirOwnFireTime)
{
    configure(true, false, false);
    realTime->answer.reset();
    Answers later;
    Answers sooner;
    Answers answered;
    manager->handleEvent(event(openEvent("/home/u/later.bin"), 10s), later.completion());
    manager->handleEvent(event(openEvent("/home/u/sooner.bin"), 5s), sooner.completion());
    manager->handleEvent(event(openEvent("/home/u/answered.bin"), 2s), answered.completion());
    // Offers are recorded in arrival order, so index 2 is the event with the 2 s deadline. It is
    // answered before its 1.8 s are up and must not be counted as a miss.
    realTime->offers()[2].completion(kAllowCache);

    // Exactly the fire time of the 5 s event, 0.9 * 5 s. The 10 s event has to stay open until the
    // second step brings the total to 9 s.
    clock->advance(4500ms);
    ASSERT_TRUE(TestSupport::eventually([&] { return sooner.count() == 1; }));
    EXPECT_EQ(sooner.all(), std::vector{kAllowNoCache});
    EXPECT_EQ(later.count(), 0u);
    clock->advance(4500ms);
    ASSERT_TRUE(TestSupport::eventually([&] { return later.count() == 1; }));
    EXPECT_EQ(later.all(), std::vector{kAllowNoCache});
    EXPECT_EQ(answered.all(), std::vector{kAllowCache});
    // Two misses for three events: the one the guard answered in time does not count.
    EXPECT_TRUE(TestSupport::eventually([&] { return realTime->misses.load() == 2; }));
}

TEST_F(ESClientManagerTest, AnAnswerBeforeFireCancelsTheDeadline)
{
    configure(true, false, false);
    Answers answers;
    manager->handleEvent(event(openEvent("/home/u/a.txt")), answers.completion());
    ASSERT_EQ(realTime->offers().size(), 1u);
    realTime->offers()[0].completion(kAllowCache);
    // Goes past both the 9 s fire time and the 10 s deadline, so a timer that was not cancelled
    // would show up as a second answer or a miss.
    clock->advance(30s);
    EXPECT_EQ(answers.all(), std::vector{kAllowCache});
    EXPECT_EQ(realTime->misses.load(), 0);
}

// The clock is never advanced here. Nine tenths of -1 s puts the fire time 0.9 s in the past, so
// the deadline work has to run by itself. The guard is still offered the event, with a timeout of
// 0.
TEST_F(ESClientManagerTest, ADeadlineAlreadyPassedIsAnsweredAtOnce)
{
    configure(true, false, false);
    Answers answers;
    manager->handleEvent(event(openEvent("/home/u/a.txt"), -1s), answers.completion());
    ASSERT_TRUE(TestSupport::eventually([&] { return answers.count() == 1; }));
    EXPECT_EQ(answers.all(), std::vector{kAllowNoCache});
    EXPECT_EQ(realTime->offers().at(0).timeout, 0);
}

TEST_F(ESClientManagerTest, NotificationsGetNoDeadlineWorkAndNeverCountAMiss)
{
    // Notifications carry no deadline (the epoch): as authorisations they would be answered at once
    // by deadline work racing the guards, each win counted as a miss.
    configure(true, false, true);
    realTime->answer.reset();
    ransomware->answer.reset();
    ESEvent unlink = openEvent("", 4300);
    unlink.type = ESEventType::NOTIFY_UNLINK;
    unlink.event = ESEventUnlink{"/home/u/gone.txt", "/home/u"};
    const std::vector<std::pair<const char*, ESEvent>> notifications{
        {"removal", unlink}, {"creation", createEvent("/home/u", "new.txt")}};
    for (const auto& [name, notification] : notifications) {
        SCOPED_TRACE(name);
        const auto offersBefore = ransomware->offers().size();
        Answers answers;
        // Passed without event(), which would stamp a deadline on it and hide the case under test.
        manager->handleEvent(notification, answers.completion());
        // Let go at once, still told to the guards, whose answers go nowhere.
        EXPECT_EQ(answers.all(), std::vector{kAllowNoCache});
        ASSERT_EQ(ransomware->offers().size(), offersBefore + 1);
        // Both guards refuse, so an answer that still got through would show as a second entry in
        // Answers.
        ransomware->offers().back().completion(kDenyCache);
        realTime->offers().back().completion(kDenyCache);
        clock->advance(30s);
        EXPECT_EQ(answers.count(), 1u);
    }
    EXPECT_EQ(realTime->misses.load(), 0);

    // Authorisations whose deadline passed already: their deadline work races the guards' answer,
    // and counts exactly the events it answered itself (with ALLOW, unmarked).
    realTime->answer = kAllowCache;
    ransomware->answer = kAllowCache;
    std::vector<std::unique_ptr<Answers>> raced;
    // Which side wins depends on thread timing. Many rounds give both a chance, and the check
    // below holds for any split between them.
    for (int i = 0; i < 200; ++i) {
        raced.push_back(std::make_unique<Answers>());
        manager->handleEvent(event(openEvent("/home/u/a.txt"), -1s), raced.back()->completion());
    }
    // The deadline work of each ran on the pool by now.
    std::this_thread::sleep_for(300ms);
    int answeredByDeadline = 0;
    for (const auto& answers : raced) {
        ASSERT_EQ(answers->count(), 1u);
        answeredByDeadline += answers->first() == kAllowNoCache ? 1 : 0;
    }
    // A miss must be counted only when the deadline's answer is the one that went out. Counting
    // each time the deadline work runs would give more misses than unmarked answers.
    EXPECT_EQ(realTime->misses.load(), answeredByDeadline);
    realTime->misses = 0;
    realTime->answer.reset();
    Answers late;
    // The folder guard still answers at once, but the real-time guard is silent again. One silent
    // guard is enough to hold the event, so the deadline answers at 0.9 s and counts one miss.
    manager->handleEvent(event(openEvent("/home/u/b.txt"), 1s), late.completion());
    clock->advance(1s);
    ASSERT_TRUE(TestSupport::eventually([&] { return realTime->misses.load() == 1; }));
    EXPECT_EQ(late.all(), std::vector{kAllowNoCache});
}

TEST_F(ESClientManagerTest, CreationsAndRemovalsAreSubscribedOnlyWhileTheFolderGuardIsOn)
{
    using Platform::ESEventType;
    // Sorted, because the order of subscription does not matter. The expected lists below
    // therefore have to be written in the enum's own ascending order, which is why authCreate
    // stands last.
    const auto subscribed = [this] {
        manager->esClient()->drain();
        const auto client = source->lastClient();
        auto kinds = client ? client->subscriptions() : std::vector<ESEventType>{};
        std::sort(kinds.begin(), kinds.end());
        return kinds;
    };
    const std::vector<ESEventType> scans{ESEventType::authExec, ESEventType::authOpen, ESEventType::notifyWrite};
    const std::vector<ESEventType> folders{ESEventType::authExec, ESEventType::authOpen, ESEventType::notifyUnlink,
                                           ESEventType::notifyWrite, ESEventType::authCreate};
    configure(true, true, false);
    EXPECT_EQ(subscribed(), scans);
    configure(true, false, true);
    EXPECT_EQ(subscribed(), folders);
    // The folder guard alone still needs the full list, and the step after it shows that creations
    // and removals are dropped again once it goes off.
    configure(false, false, true);
    EXPECT_EQ(subscribed(), folders);
    configure(true, false, false);
    EXPECT_EQ(subscribed(), scans);
}

// A refusal beats an allow and keeps its own flag: an uncached allow with a cached refusal gives
// the cached refusal. Among allows, one uncached answer makes the result uncached.
TEST_F(ESClientManagerTest, GuardsAreOfferedByTheirSwitchesAndTheirAnswersCombine)
{
    struct Case {
        std::optional<ESEventAuthAction> rt, cam, folders; // none: that guard is off
        ESEventAuthAction combined;
    };
    const std::vector<Case> cases{
        {kAllowCache, std::nullopt, std::nullopt, kAllowCache},
        {kAllowCache, kAllowNoCache, std::nullopt, kAllowNoCache},
        {kAllowCache, kAllowCache, kAllowCache, kAllowCache},
        {std::nullopt, kAllowNoCache, kAllowCache, kAllowNoCache},
        {kAllowNoCache, std::nullopt, kDenyCache, kDenyCache},
        {std::nullopt, std::nullopt, kDenyNoCache, kDenyNoCache},
    };
    for (const auto& c : cases) {
        realTime->answer = c.rt;
        webcam->answer = c.cam;
        ransomware->answer = c.folders;
        // A guard's switch is on exactly when the case gives it an answer, so an enabled guard
        // never stays silent and the combined result is there when handleEvent() returns.
        configure(c.rt.has_value(), c.cam.has_value(), c.folders.has_value());
        const auto offered = [](const FakeGuard& g) { return g.offers().size(); };
        const auto before = std::array{offered(*realTime), offered(*webcam), offered(*ransomware)};
        Answers answers;
        manager->handleEvent(event(openEvent("/home/u/a.txt")), answers.completion());
        EXPECT_EQ(answers.all(), std::vector{c.combined});
        EXPECT_EQ(offered(*realTime) - before[0], c.rt ? 1u : 0u);
        EXPECT_EQ(offered(*webcam) - before[1], c.cam ? 1u : 0u);
        EXPECT_EQ(offered(*ransomware) - before[2], c.folders ? 1u : 0u);
    }
    // No answers at all combine to a cached allow, the value that changes nothing when joined with
    // others. This is separate from the router with every guard off, which answers uncached.
    EXPECT_EQ(ESClientManager::combine({}), kAllowCache);
    EXPECT_EQ(ESClientManager::combine({kDenyCache, kAllowNoCache, kDenyNoCache}), kDenyNoCache);
}

// No fake has an answer set, so all three hold the event and the test decides who speaks first.
// Later answers, even another refusal with a different flag, must not change what was sent.
TEST_F(ESClientManagerTest, ARefusalAnswersAtOnceWithoutWaitingForTheOtherGuards)
{
    configure(true, true, true);
    Answers answers;
    manager->handleEvent(event(openEvent("/home/u/a.txt")), answers.completion());
    ASSERT_EQ(webcam->offers().size(), 1u);
    ASSERT_EQ(ransomware->offers().size(), 1u);

    realTime->offers()[0].completion(kDenyCache);
    EXPECT_EQ(answers.all(), std::vector{kDenyCache}); // the camera and folder guards still hold
    webcam->offers()[0].completion(kDenyNoCache);
    ransomware->offers()[0].completion(kAllowCache);
    clock->advance(30s);
    EXPECT_EQ(answers.all(), std::vector{kDenyCache});
    // The refusal also ends the deadline, so the guards that were still holding are not counted as
    // late.
    EXPECT_EQ(realTime->misses.load(), 0);
}

// A mark lets the kernel pass later accesses to the file without asking. That suits a verdict
// about the file, but a guard that judges the process would no longer see other processes open it.
// Each guard here answers with a cached allow, so a missing mark can only come from the switches.
TEST_F(ESClientManagerTest, ACachedAllowBecomesAMarkOnlyWhileNoPerProcessGuardIsOn)
{
    struct Case {
        bool cam, folders;
        bool marked;
    };
    for (const auto& c : std::vector<Case>{{false, false, true}, {true, false, false}, {false, true, false}}) {
        realTime->answer = kAllowCache;
        webcam->answer = kAllowCache;
        ransomware->answer = kAllowCache;
        configure(true, c.cam, c.folders);
        manager->esClient()->drain();
        const auto client = source->lastClient();
        ASSERT_TRUE(client);
        auto data = Platform::InMemoryEndpointSecurity::openEvent(Platform::ProcessToken(5000, 1), "/home/u/a.txt");
        data.deadline = clock->now() + 10s;
        const auto id = client->post(data).second;
        ASSERT_TRUE(TestSupport::eventually([&] { return client->responsesFor(id).size() == 1; }));
        EXPECT_TRUE(client->responsesFor(id)[0].allow);
        EXPECT_EQ(client->responsesFor(id)[0].cached, c.marked) << c.cam << c.folders;
    }
}

TEST_F(ESClientManagerTest, ConfigureStartsAndStopsDeliveryAndReportsOnlyRealStartFailures)
{
    configure(false, false, false);
    manager->esClient()->drain();
    // With every guard off no kernel client may be created at all, not even one that is closed
    // again.
    EXPECT_EQ(source->clientsCreated(), 0u);

    configure(true, false, false);
    EXPECT_TRUE(manager->esClient()->isConnected());
    configure(false, true, false); // already connected: swallowed
    EXPECT_EQ(source->clientsCreated(), 1u);
    EXPECT_TRUE(app->clientErrors().empty());

    configure(false, false, false);
    manager->esClient()->drain();
    EXPECT_FALSE(manager->esClient()->isConnected());
    EXPECT_TRUE(source->lastClient()->kernelClosed());
    // One entry for each configure() call so far, repeats included: the guard is told its state
    // each time, not only when it changes.
    EXPECT_EQ(realTime->switches(), (std::vector<bool>{false, true, false, false}));

    // A missing permission is not reported to the application, while the missing entitlement below
    // is, as code 5. The same switches are configured twice because a failed start leaves no
    // client, so the next call tries again.
    source->failNextNewClient(Platform::ESNewClientResult::errNotPermitted);
    configure(true, false, false);
    EXPECT_TRUE(app->clientErrors().empty());
    source->failNextNewClient(Platform::ESNewClientResult::errNotEntitled);
    configure(true, false, false);
    EXPECT_EQ(app->clientErrors(), std::vector<std::int64_t>{5});
    EXPECT_TRUE(settings->externalScanEnabled() == false);
}

} // namespace
