// The camera guard with a recording application side: what passes at once, what is asked, how one
// answer releases every waiting open of a process, refusals repeated, and the expiry of questions.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Guards/WebcamProtectionManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusAssembly.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/RealTimeTestSupport.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"
#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

using namespace Antivirus;
using namespace RealTimeTest;
using namespace std::chrono_literals;

// Feeds made-up open events to a camera guard and compares the answers it gives with the questions
// a fake application receives. An open goes through handleEvent and is either answered at once or
// held as an entry in the guard's event cache, where resolvePendingEvent, answer, the expiry timer
// or switching off ends it. The fixture shares its settings, trusted list and hand-driven clock
// with the guard, so a test can change them while the guard runs. Answers and questions may come
// from other threads, so tests first wait for something positive and only then check that nothing
// else happened. The pattern tests need no guard and read mount tables written to a temporary
// folder.
const auto kAllowCache = ESEventAuthAction::allow(true);
// Expected for trusted programs and after a yes to a question. Opens that are no camera's, and
// system processes, get the caching form instead.
const auto kAllowNoCache = ESEventAuthAction::allow(false);
const auto kDenyNoCache = ESEventAuthAction::deny(false);

class WebcamProtectionManagerTest : public ::testing::Test {
protected:
    // The trusted list is filled after the guard is made. That works because both hold the same
    // list object, so a reload reaches the guard without rebuilding it.
    void SetUp() override
    {
        // The pid in the suite name keeps test processes running side by side from sharing stored
        // settings.
        settings = std::make_shared<OVModels::OVSettingsAntivirusSystemExtension>(
            Platform::UserDefaults::suite("rtp-webcam-" + std::to_string(::getpid())));
        // The system check here goes by the path prefix "/usr/lib/" alone:
        // "/usr/lib/cheese/cheese" counts as a system process,
        // "/home/u/com.apple.NRD.UpdateBrainService.xpc/spy" does not. The connection callback
        // loads appConnected whenever it is called, so a test can flip the flag later.
        guard = WebcamProtectionManager::make(
            {.settings = settings,
             .isAppConnected = [this] { return appConnected.load(); },
             .trustedAppListManager = trusted,
             .cameraPaths = {},
             .isSystemProcess = [](const ESEvent& event) { return event.processPath.rfind("/usr/lib/", 0) == 0; },
             .findProcess = {},
             .unavailableReason = {}});
        guard->setDelegate(app);
        // 2.0 is the margin in seconds taken off a question's timeout, so a question of 10 s is
        // refused at 8 s. The expiry test steps its clock by 1 s to fit the last argument.
        guard->setWebcamProtectionEnabled(true, false, 2.0, 1.0);
        setTrusted({"/opt/Meet.app", "/usr/local/bin/vlc"});
    }

    // Replaces the trusted list and returns only after the reload has called back, so an open sent
    // afterwards is judged by the new list.
    void setTrusted(std::vector<std::string> paths)
    {
        std::vector<OVAVModels::AntivirusTrustedAppData> apps;
        for (const auto& path : paths) {
            apps.emplace_back("id-" + path, path, OVAVModels::AntivirusTrustedAppType::webcamProtection);
        }
        // Atomic because the reload may call back on another thread while this one polls.
        std::atomic<bool> done{false};
        trusted->reloadTrustedAppList(apps, [&] { done = true; });
        ASSERT_TRUE(TestSupport::eventually([&] { return done.load(); }));
    }

    ESEvent cameraOpen(std::string processPath, std::int32_t pid = 500) const
    {
        return openEvent("/dev/video0", pid, std::move(processPath));
    }

    // The path is taken from the event's open detail and is empty for an event of another kind. A
    // test that needs a path differing from the event calls handleEvent itself.
    void handle(const ESEvent& event, Answers& answers, double timeout = 10)
    {
        guard->handleEvent(event, event.detail<ESEventOpen>() ? event.detail<ESEventOpen>()->path : "", timeout,
                           answers.completion());
    }

    TestSupport::TempRoot root;
    std::shared_ptr<Platform::ManualClock> clock = std::make_shared<Platform::ManualClock>();
    // Declared before the guard and so destroyed after it: the guard's timers run on the manual
    // clock for as long as the fixture holds the guard.
    Platform::ScopedClock scopedClock{clock};
    // Atomic because the guard may ask from a thread of its own while a test changes the value.
    std::atomic<bool> appConnected{true};
    std::shared_ptr<OVModels::OVSettingsAntivirusSystemExtension> settings;
    std::shared_ptr<FakeAppMessages> app = std::make_shared<FakeAppMessages>();
    std::shared_ptr<FakeFileManager> store = std::make_shared<FakeFileManager>();
    std::shared_ptr<WebcamTrustedAppListManager> trusted = std::make_shared<WebcamTrustedAppListManager>(store);
    // Declared last, so the fixture gives it up first, while the members its callbacks read still
    // exist.
    std::shared_ptr<WebcamProtectionManager> guard;
};

TEST_F(WebcamProtectionManagerTest, PassesAtOnceWhatIsNotAnUntrustedCameraOpen)
{
    ESEvent exec = execEvent("/usr/bin/cam");
    ESEvent otherFile = openEvent("/dev/video0x/../null", 500, "/opt/x/spy");
    struct Case {
        const char* name;
        ESEvent event;
        std::string path;
        ESEventAuthAction answer;
    };
    // The rows differ in the cache flag as well as in the path. Trusted programs expect the form
    // without caching, the other rows the caching one. "/USR/SBIN/spindump" shows that listed
    // system processes match in any case, and "/usr/lib/cheese/cheese" passes by the fixture's
    // prefix rule.
    const std::vector<Case> cases{
        {"execution", exec, "/dev/video0", kAllowCache},
        {"another file", openEvent("/dev/null", 500, "/opt/x/spy"), "/dev/null", kAllowCache},
        {"a name merely starting like a camera", otherFile, "/dev/videos/x", kAllowCache},
        {"listed system process, any case", cameraOpen("/USR/SBIN/spindump"), "/dev/video0", kAllowCache},
        {"system service bundle", cameraOpen("/usr/lib/com.apple.NRD.UpdateBrainService.xpc/y"), "/dev/video0", kAllowCache},
        {"trusted application bundle", cameraOpen("/opt/Meet.app/Contents/MacOS/Meet"), "/dev/video1", kAllowNoCache},
        {"trusted program", cameraOpen("/usr/local/bin/vlc"), "/dev/video0", kAllowNoCache},
        {"system service outside a bundle", cameraOpen("/usr/lib/cheese/cheese"), "/dev/video0", kAllowCache},
    };
    for (const auto& c : cases) {
        Answers answers;
        // Called directly because the path is a column of its own: the first row pairs an
        // execution event with a camera path, which shows that the kind of event counts too.
        guard->handleEvent(c.event, c.path, 10, answers.completion());
        ASSERT_TRUE(TestSupport::eventually([&] { return answers.count() == 1; })) << c.name;
        // Comparing the whole list checks the decision, its cache flag and that there was a single
        // answer.
        EXPECT_EQ(answers.all(), std::vector{c.answer}) << c.name;
    }
    EXPECT_TRUE(app->questions().empty());
}

TEST_F(WebcamProtectionManagerTest, MatchesByWholeComponents)
{
    // "/opt/Meet.app2" begins with the trusted "/opt/Meet.app", so a plain prefix comparison would
    // accept it. The entry covers only itself and paths that go on with a slash.
    EXPECT_FALSE(trusted->isTrusted("/opt/Meet.app2/bin/meet"));
    EXPECT_FALSE(trusted->isTrusted("/usr/local/bin/vlc-evil"));
    EXPECT_TRUE(trusted->isTrusted("/opt/Meet.app/Contents/MacOS/Meet"));
    EXPECT_FALSE(trusted->isTrusted("/opt/meet.app")); // file names are case-sensitive here
    // The path is cut after the component ending in ".app". A program outside a bundle yields its
    // own path.
    EXPECT_EQ(WebcamProtectionManager::appBundlePath("/Applications/Notes.app/Contents/MacOS/Notes"),
              "/Applications/Notes.app");
    EXPECT_EQ(WebcamProtectionManager::appBundlePath("/usr/bin/cheese"), "/usr/bin/cheese");
    // Maps a helper to the application it works for. The match is on the full path, so one extra
    // character gives the empty string.
    EXPECT_EQ(WebcamProtectionManager::ownerAppPath("/usr/libexec/avconferenced"), "/System/Applications/FaceTime.app");
    EXPECT_EQ(WebcamProtectionManager::ownerAppPath("/usr/libexec/avconferenced2"), "");
    // Numbers of several digits are cameras too, but a path going on below the device is not.
    EXPECT_TRUE(guard->isCameraPath("/dev/video12"));
    EXPECT_FALSE(guard->isCameraPath("/dev/video0/x"));
}

TEST_F(WebcamProtectionManagerTest, AUsersFolderNamedLikeASystemServiceIsAskedAbout)
{
    Answers answers;
    // The bundle name is the one that passes under /usr/lib in the table above. Here only the
    // folder differs, which shows that the name alone is not enough.
    handle(cameraOpen("/home/u/com.apple.NRD.UpdateBrainService.xpc/spy", 820), answers);
    ASSERT_TRUE(TestSupport::eventually([&] { return app->questions().size() == 1; }));
    EXPECT_EQ(app->questions()[0].pid, 820);
    EXPECT_EQ(answers.count(), 0u);
    // The application path comes from the recorded question, so the refusal uses the same key the
    // application was given.
    EXPECT_TRUE(guard->resolvePendingEvent(app->questions()[0].app, 820, false));
    EXPECT_EQ(answers.all(), std::vector{kDenyNoCache});
}

TEST_F(WebcamProtectionManagerTest, OneAnswerReleasesEveryWaitingOpenOfTheProcess)
{
    Answers first;
    Answers second;
    handle(cameraOpen("/home/u/bin/recorder", 812), first);
    // Same program and same pid, yet the second open brings its own question: waiting opens are
    // not merged before they are answered.
    handle(cameraOpen("/home/u/bin/recorder", 812), second);
    ASSERT_TRUE(TestSupport::eventually([&] { return app->questions().size() == 2; }));
    EXPECT_EQ(app->questions()[0].app, "/home/u/bin/recorder");
    EXPECT_EQ(app->questions()[0].pid, 812);
    // The application is told the full 10 s, not the 8 s after which the guard gives up waiting.
    EXPECT_EQ(app->questions()[0].timeout, 10);
    EXPECT_EQ(first.count() + second.count(), 0u);

    // 81 is the beginning of 812. A key compared as text without an end to the pid would release
    // the wrong process here.
    EXPECT_FALSE(guard->resolvePendingEvent("/home/u/bin/recorder", 81, true)); // another process
    EXPECT_TRUE(guard->resolvePendingEvent("/home/u/bin/recorder", 812, true));
    // Read without waiting: resolvePendingEvent must have delivered the answers by the time it
    // returns.
    EXPECT_EQ(first.all(), std::vector{kAllowNoCache});
    EXPECT_EQ(second.all(), std::vector{kAllowNoCache});

    // An allowance is asked for again at the next open.
    Answers third;
    handle(cameraOpen("/home/u/bin/recorder", 812), third);
    ASSERT_TRUE(TestSupport::eventually([&] { return app->questions().size() == 3; }));
    EXPECT_EQ(third.count(), 0u);
    EXPECT_TRUE(guard->resolvePendingEvent("/home/u/bin/recorder", 812, false));
    EXPECT_EQ(third.all(), std::vector{kDenyNoCache});

    // A refusal is repeated at once without a question.
    Answers fourth;
    handle(cameraOpen("/home/u/bin/recorder", 812), fourth);
    ASSERT_TRUE(TestSupport::eventually([&] { return fourth.count() == 1; }));
    EXPECT_EQ(fourth.all(), std::vector{kDenyNoCache});
    // Still three questions after four opens, so the fourth was answered from the kept refusal.
    EXPECT_EQ(app->questions().size(), 3u);
}

TEST_F(WebcamProtectionManagerTest, ARecycledPidIsAskedAboutAnew)
{
    Answers first;
    handle(cameraOpen("/home/u/bin/recorder", 812), first);
    ASSERT_TRUE(TestSupport::eventually([&] { return app->questions().size() == 1; }));
    // Leaves a refusal behind, which would answer the next open if the pid alone identified the
    // process.
    guard->resolvePendingEvent("/home/u/bin/recorder", 812, false);

    ESEvent successor = cameraOpen("/home/u/bin/recorder", 812);
    // The token's second number is part of the cache key, as the ending "55" in the video-call
    // helper test shows. With 9999 the earlier refusal is not found and a new question is sent.
    successor.process = Platform::ProcessToken(812, 9999); // same pid, a later process
    Answers second;
    handle(successor, second);
    ASSERT_TRUE(TestSupport::eventually([&] { return app->questions().size() == 2; }));
    EXPECT_EQ(second.count(), 0u);
}

TEST_F(WebcamProtectionManagerTest, WithoutAnApplicationToAskUndecidedOpensAreRefused)
{
    appConnected = false;
    // The one call here with true as its second argument. The refusal is checked for that setting
    // together with a missing application, not for either alone.
    guard->setWebcamProtectionEnabled(true, true, 2.0, 1.0);
    EXPECT_FALSE(guard->isAppActive());
    Answers answers;
    handle(cameraOpen("/home/u/bin/recorder"), answers);
    ASSERT_TRUE(TestSupport::eventually([&] { return answers.count() == 1; }));
    EXPECT_EQ(answers.all(), std::vector{kDenyNoCache});
    EXPECT_TRUE(app->questions().empty());
}

TEST_F(WebcamProtectionManagerTest, AnUnansweredQuestionIsRefusedAtItsTimeoutLessTheMargin)
{
    guard->setDelegate(std::weak_ptr<WebcamProtectionServiceDelegate>()); // nobody forwards the question
    Answers answers;
    handle(cameraOpen("/home/u/bin/recorder"), answers, 10);
    // The entry must exist before the clock moves, or its 10 s would be counted from a later
    // moment.
    ASSERT_TRUE(TestSupport::eventually([&] { return guard->esEventCacheManager()->count() == 1; }));
    // Ticks judge by their own time: nothing can be refused before the clock reaches 8 s (10 - 2).
    for (int second = 1; second < 8; ++second) {
        // Without this wait an advance could run before the next tick is scheduled. The seven
        // rounds bring the clock to 7 s, one short of the deadline.
        ASSERT_TRUE(clock->waitForPendingTimers(2)); // the next tick and the cleaning timer
        clock->advance(1s);
    }
    EXPECT_EQ(answers.count(), 0u);
    clock->advance(1s);
    ASSERT_TRUE(TestSupport::eventually([&] {
        // Moves no time but fires timers already due, so repeating it while polling cannot hide a
        // refusal that comes too late.
        clock->advance(0s); // a tick scheduled after the last advance started
        return answers.count() == 1;
    }));
    EXPECT_EQ(answers.all(), std::vector{kDenyNoCache});
}

TEST_F(WebcamProtectionManagerTest, SwitchingOffForgetsAnswersAndSwitchingOnKeepsOneTimer)
{
    Answers answers;
    handle(cameraOpen("/home/u/bin/recorder"), answers);
    ASSERT_TRUE(TestSupport::eventually([&] { return guard->esEventCacheManager()->count() == 1; }));
    guard->setWebcamProtectionEnabled(false, false, 2.0, 1.0);
    // Checked without waiting: the pending entry must be gone when the call returns.
    EXPECT_EQ(guard->esEventCacheManager()->count(), 0u);
    EXPECT_FALSE(settings->webcamProtectionEnabled());
    guard->setWebcamProtectionEnabled(true, false, 2.0, 1.0);
    EXPECT_TRUE(guard->expiryTimer().isRunning());
    // The expiry timer and the cache's cleaning timer.
    EXPECT_EQ(clock->pendingTimers(), 2u);
}

TEST(WebcamCameraPatterns, WithNamedMountsAPatternMustLieOnOneOfThemOrOnTheDeviceFileSystem)
{
    TestSupport::TempRoot root;
    const auto table = root.path() / "mountinfo";
    // The second number of a line is the parent mount: 31 lies inside 30, so "/tmp/guarded/inner"
    // belongs to a mount that is not named. The table writes a blank as \040, while the named path
    // below has a real one, so the reader must decode it. The temporary stream closes at the end
    // of the statement, before the table is read.
    std::ofstream(table) << "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                            "24 21 0:6 / /dev rw - devtmpfs devtmpfs rw\n"
                            "30 21 0:40 / /tmp/guarded rw - tmpfs tmpfs rw\n"
                            "31 30 0:41 / /tmp/guarded/inner rw - tmpfs tmpfs rw\n"
                            "32 21 0:42 / /srv/my\\040cams rw - tmpfs tmpfs rw\n";
    const std::vector<std::filesystem::path> named{"/tmp/guarded", "/srv/my cams"};
    struct Case {
        const char* name;
        std::string pattern;
        bool accepted;
    };
    // What counts is the mount holding the pattern's folder. "/tmp/guarded/dev" falls to the named
    // /tmp/guarded, "/some/folder" only to the root, which is not named. A wildcard in the folder
    // part, as in "/tmp/gu*", names no single folder to look up and is refused.
    const std::vector<Case> cases{
        {"on a named mount", "/tmp/guarded/video*", true},
        {"in a folder of a named mount", "/tmp/guarded/dev/video*", true},
        {"on a named mount with a blank", "/srv/my cams/video0", true},
        {"the device folder", "/dev/video*", true},
        {"a folder of the root file system", "/some/folder/video*", false},
        {"a mount nested in a named one", "/tmp/guarded/inner/video*", false},
        {"a relative pattern", "video*", false},
        {"a pattern in the folder part", "/tmp/gu*/video0", false},
    };
    for (const auto& c : cases) {
        // An empty string means the pattern is accepted; otherwise it is the message for the user.
        const auto error = WebcamProtectionManager::patternOutsideMounts(c.pattern, named, table);
        EXPECT_EQ(error.empty(), c.accepted) << c.name << ": " << error;
    }
    const auto error = WebcamProtectionManager::patternOutsideMounts("/some/folder/video*", named, table);
    EXPECT_NE(error.find("/some/folder/video*"), std::string::npos) << error;
    EXPECT_NE(error.find("--protect-mount"), std::string::npos) << error;
}

// Where camera opens cannot be seen, the device folder is not marked for them.
TEST(WebcamCameraPatterns, TheCameraFolderIsGuardedOnlyWhileCameraOpensCanBeSeen)
{
    TestSupport::TempRoot root;
    const auto table = root.path() / "mountinfo";
    std::ofstream(table) << "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                            "24 21 0:6 / /dev rw - devtmpfs devtmpfs rw\n"
                            "30 21 0:40 / /tmp/guarded rw - tmpfs tmpfs rw\n";
    SysExAntivirusAssembly::Options options;
    options.protectedMountPoints = {"/tmp/guarded"};
    options.mountTable = table;
    options.cameraPaths = {"/dev/video*"};
    // The comparison includes the order: named mounts first, then the device folder added for the
    // camera pattern.
    EXPECT_EQ(SysExAntivirusAssembly::guardedMountPoints(options),
              (std::vector<std::filesystem::path>{"/tmp/guarded", "/dev"}));
    options.cameraUnavailableReason = "no device open events";
    EXPECT_EQ(SysExAntivirusAssembly::guardedMountPoints(options), std::vector<std::filesystem::path>{"/tmp/guarded"});
    // Without named mounts the list is made another way, so only the absence of /dev is checked.
    options.protectedMountPoints.clear();
    const auto local = SysExAntivirusAssembly::guardedMountPoints(options);
    EXPECT_EQ(std::count(local.begin(), local.end(), std::filesystem::path("/dev")), 0);
}

TEST_F(WebcamProtectionManagerTest, AnUnavailableGuardTellsTheApplicationEachTimeItIsSwitchedOn)
{
    // A second guard on the fixture's settings and trusted list. It differs from the first mainly
    // in its reason for being unavailable.
    auto unavailable = WebcamProtectionManager::make({.settings = settings,
                                                      .isAppConnected = [] { return true; },
                                                      .trustedAppListManager = trusted,
                                                      .cameraPaths = {},
                                                      .isSystemProcess = {},
                                                      .findProcess = {},
                                                      .unavailableReason = "no device open events"});
    unavailable->setDelegate(app);
    EXPECT_TRUE(guard->available());
    // The fixture's guard was switched on in SetUp with this same delegate, so an error from it
    // would already be recorded.
    EXPECT_TRUE(app->webcamErrors().empty()) << "an available guard reports nothing";
    for (const bool on : {true, false, true}) {
        unavailable->setWebcamProtectionEnabled(on, false, 2.0, 1.0);
    }
    // On, off, on gives two errors: switching off reports nothing, and the second start reports
    // again.
    const std::vector<std::pair<std::string, std::int64_t>> expected(
        2, {WebcamProtectionManager::unavailableErrorDomain, WebcamProtectionManager::unavailableErrorCode});
    EXPECT_EQ(app->webcamErrors(), expected);
    EXPECT_TRUE(settings->webcamProtectionEnabled()) << "the switch is still kept";
    unavailable->setWebcamProtectionEnabled(false, false, 2.0, 1.0);
}

} // namespace

TEST_F(WebcamProtectionManagerTest, AnAnswerSettlesThePendingQuestionOrLeavesAnEntryOfItsOwn)
{
    // No question of this process: a pending entry of 13 s is left, answered by nobody.
    const std::int32_t absent = 0x7ffffff0;
    guard->answer("/home/u/bin/recorder", absent, true);
    // The key ends in "0" because no process was found to supply the token's second number.
    const auto left = guard->esEventCacheManager()->cell(pendingKeyPrefix("/home/u/bin/recorder", absent) + "0");
    ASSERT_TRUE(left);
    // The entry holds no decision although true was passed, so it does not count as an allowance.
    EXPECT_FALSE(left->action());
    EXPECT_EQ(left->snapshot().timeout, WebcamProtectionManager::answerEntryTimeout);

    // A question waiting: the answer releases it.
    Answers answers;
    handle(cameraOpen("/home/u/bin/recorder", 812), answers);
    ASSERT_TRUE(TestSupport::eventually([&] { return app->questions().size() == 1; }));
    guard->answer("/home/u/bin/recorder", 812, true);
    // With a question waiting, answer works like resolvePendingEvent: the open is released before
    // the call returns.
    EXPECT_EQ(answers.all(), std::vector{kAllowNoCache});
}

TEST_F(WebcamProtectionManagerTest, AVideoCallHelpersQuestionIsKeptUnderTheVideoCallProgramsProcess)
{
    // Declared before the guard because the lookup callback keeps a reference to it.
    std::vector<std::string> looked;
    // The system check refuses everybody, so the helper's path cannot pass early and has to reach
    // the question. The lookup yields a fixed token, 4321 with 55, which makes the expected cache
    // key known.
    auto helperGuard = WebcamProtectionManager::make(
        {.settings = settings,
         .isAppConnected = [] { return true; },
         .trustedAppListManager = trusted,
         .cameraPaths = {},
         .isSystemProcess = [](const ESEvent&) { return false; },
         .findProcess = [&looked](const std::string& name, const std::string& containing) {
             looked.push_back(name + " " + containing);
             return std::optional(Platform::ProcessToken(4321, 55));
         },
         .unavailableReason = {}});
    helperGuard->setDelegate(app);
    helperGuard->setWebcamProtectionEnabled(true, false, 2.0, 1.0);
    Answers answers;
    const auto event = cameraOpen("/usr/libexec/avconferenced", 900);
    helperGuard->handleEvent(event, "/dev/video0", 10, answers.completion());
    ASSERT_TRUE(TestSupport::eventually([&] { return app->questions().size() == 1; }));
    // Asked with the helper's own pid; kept under the video-call program's process.
    EXPECT_EQ(app->questions()[0].pid, 900);
    EXPECT_TRUE(helperGuard->esEventCacheManager()->cell(
        pendingKeyPrefix(WebcamProtectionManager::videoCallAppPath, 4321) + "55"));
    // A single lookup, by the program's name and by a path it must contain.
    EXPECT_EQ(looked, std::vector<std::string>{std::string("FaceTime ") + WebcamProtectionManager::videoCallAppPath});
    // The answer has to name the video-call program and 4321. The helper's pid 900 appears only in
    // the question.
    EXPECT_TRUE(helperGuard->resolvePendingEvent(WebcamProtectionManager::videoCallAppPath, 4321, false));
    EXPECT_EQ(answers.all(), std::vector{kDenyNoCache});
    helperGuard->setWebcamProtectionEnabled(false, false, 2.0, 1.0);
}
