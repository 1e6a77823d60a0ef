// The protected-folder guard and its two lists: what passes, what is asked, answers remembered per
// program and process, refusal without an application, expiry, and whole-component matching.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Guards/RansomwareProtectionManager.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/RealTimeTestSupport.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"
#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace Antivirus;
using namespace RealTimeTest;
using namespace std::chrono_literals;

const auto kAllowCache = ESEventAuthAction::allow(true);
const auto kDenyCache = ESEventAuthAction::deny(true);

// Runs an asynchronous reload and blocks until its completion is called, so the next statement
// sees the new list. The flag is atomic because the completion may come from another thread. A
// timeout fails the test but returns only from this helper.
template <typename Reload>
void waitFor(Reload reload)
{
    std::atomic<bool> done{false};
    reload([&] { done = true; });
    ASSERT_TRUE(TestSupport::eventually([&] { return done.load(); }));
}

// Fixture with an enabled guard, one protected folder and two trusted programs. Events go in
// through handleEvent; a verdict comes back through the completion, or a question shows up in app,
// which stands for the application. Time moves only when a test advances the manual clock, so
// questions don't expire by themselves.
class RansomwareProtectionManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the suite name keeps test processes running at the same time from
        // sharing settings.
        settings = std::make_shared<OVModels::OVSettingsAntivirusSystemExtension>(
            Platform::UserDefaults::suite("rtp-ransomware-" + std::to_string(::getpid())));
        // The application counts as not connected in all tests here. System programs are those
        // whose path starts with "/usr/", which includes /usr/bin.
        guard = RansomwareProtectionManager::make(
            {.settings = settings,
             .isAppConnected = [] { return false; },
             .trustedAppListManager = trusted,
             .protectedFoldersManager = folders,
             .isSystemProcess = [](const ESEvent& event) { return event.processPath.rfind("/usr/", 0) == 0; }});
        guard->setDelegate(app);
        // With false as the second argument, accesses are asked about although isAppConnected
        // returns false; with true they are refused at once, as a later test shows.
        guard->setRansomwareProtectionEnabled(true, false);
        waitFor([&](auto done) {
            folders->reloadProtectedFolders(std::vector<OVAVModels::RansomwareProtectedFolderData>{
                                                {"f1", "/home/a/Documents"}},
                                            done);
        });
        // The first record can match by its signing identifier or by its folder. The second has no
        // identifier and names a single program, so a neighbour such as /opt/Sync/sync-helper
        // stays untrusted.
        waitFor([&](auto done) {
            trusted->reloadTrustedAppList(
                std::vector<OVAVModels::AntivirusTrustedAppData>{
                    {"t1", "/opt/Backup", std::optional<std::string>("org.backup"),
                     OVAVModels::AntivirusTrustedAppType::ransomwareShield},
                    {"t2", "/opt/Sync/sync", OVAVModels::AntivirusTrustedAppType::ransomwareShield}},
                done);
        });
    }

    ESAuthCompletion ignore() { return [](ESEventAuthAction) {}; }

    TestSupport::TempRoot root;
    // Declaration order matters from here on: scopedClock is built from clock, the two list
    // managers take store, and the fixture's references to the guard and the lists are released
    // before the clock goes.
    std::shared_ptr<Platform::ManualClock> clock = std::make_shared<Platform::ManualClock>();
    Platform::ScopedClock scopedClock{clock};
    std::shared_ptr<OVModels::OVSettingsAntivirusSystemExtension> settings;
    std::shared_ptr<FakeAppMessages> app = std::make_shared<FakeAppMessages>();
    std::shared_ptr<FakeFileManager> store = std::make_shared<FakeFileManager>();
    std::shared_ptr<RansomwareProtectedFoldersManager> folders = std::make_shared<RansomwareProtectedFoldersManager>(store);
    std::shared_ptr<RansomwareTrustedAppListManager> trusted = std::make_shared<RansomwareTrustedAppListManager>(store);
    std::shared_ptr<RansomwareProtectionManager> guard;
};

TEST_F(RansomwareProtectionManagerTest, PassesWhatIsNotAnUntrustedAccessToAProtectedFolder)
{
    const std::string inside = "/home/a/Documents/x.txt";
    ESEvent signedBackup = openEvent(inside, 10, "/usr/local/other");
    signedBackup.signingId = "org.backup";
    ESEvent noDetail = openEvent(inside);
    // Without its detail record the event is allowed, even though the path handed over with it is
    // inside the protected folder.
    noDetail.event.reset();
    struct Case {
        const char* name;
        ESEvent event;
        std::string path;
    };
    // Each row passes for a reason of its own. "/home/a/Documents2/x" starts with the characters
    // of the protected path, but the match must end at a path separator, so it is outside.
    const std::vector<Case> cases{
        {"no detail record", noDetail, inside},
        {"outside every folder", openEvent("/home/a/Pictures/p.png"), "/home/a/Pictures/p.png"},
        {"a sibling folder sharing a prefix", openEvent("/home/a/Documents2/x"), "/home/a/Documents2/x"},
        {"trusted by signing identifier", signedBackup, inside},
        {"inside a trusted folder", openEvent(inside, 11, "/opt/Backup/bin/backup"), inside},
        {"system program outside /bin and /usr/bin", openEvent(inside, 12, "/usr/libexec/indexer"), inside},
    };
    for (const auto& c : cases) {
        Answers answers;
        guard->handleEvent(c.event, c.path, 10, answers.completion());
        // The verdict may arrive from another thread, hence the wait before it is compared.
        ASSERT_TRUE(TestSupport::eventually([&] { return answers.count() == 1; })) << c.name;
        EXPECT_EQ(answers.all(), std::vector{kAllowCache}) << c.name;
    }
}

TEST_F(RansomwareProtectionManagerTest, UntrustedAccessesAreAskedAboutAndTheAnswerIsRemembered)
{
    const std::string inside = "/home/a/Documents/x.txt";
    struct Case {
        const char* name;
        ESEvent event;
    };
    ESEvent emptySigner = openEvent(inside, 20, "/opt/Other/tool");
    // Built as an open and then turned into an unlink notice by replacing type and detail. The
    // affected file is given in the detail and again as handleEvent's path argument.
    ESEvent deletion = openEvent("", 25, "/home/a/bin/wiper");
    deletion.type = ESEventType::NOTIFY_UNLINK;
    deletion.event = ESEventUnlink{inside, "/home/a/Documents"};
    // The process ids differ from row to row, so nothing pending or remembered for one row can
    // stand in for the question of another. /usr/bin/zip meets the fixture's system check and is
    // still asked about, unlike /usr/libexec/indexer in the test above.
    const std::vector<Case> asked{
        {"command-line tool even if system-installed", openEvent(inside, 21, "/usr/bin/zip")},
        {"a program next to a trusted one", openEvent(inside, 22, "/opt/Sync/sync-helper")},
        {"an empty signing identifier matches nothing", emptySigner},
        {"an execution", execEvent(inside, 23)},
        {"a creation", createEvent("/home/a/Documents", "new.txt", 24)},
        {"a deletion or rename, told after the fact", deletion},
    };
    for (std::size_t i = 0; i < asked.size(); ++i) {
        Answers answers;
        const auto& c = asked[i];
        guard->handleEvent(c.event, inside, 10, answers.completion());
        // Questions pile up over the loop, so row i is done when i + 1 have been recorded. Only
        // then does a count of zero answers show that the access is being held.
        ASSERT_TRUE(TestSupport::eventually([&] { return app->questions().size() == i + 1; })) << c.name;
        EXPECT_EQ(answers.count(), 0u) << c.name;
        EXPECT_EQ(app->questions()[i].pid, c.event.pid) << c.name;
        EXPECT_EQ(app->questions()[i].path, inside) << c.name;
    }

    // Two accesses of one process: asked twice, one answer releases both and is remembered.
    Answers first;
    Answers second;
    guard->handleEvent(openEvent(inside, 812, "/home/a/bin/crypt"), inside, 10, first.completion());
    guard->handleEvent(openEvent(inside, 812, "/home/a/bin/crypt"), inside, 10, second.completion());
    // Equal accesses aren't merged into one question: 6 from the table plus 2 here make 8.
    ASSERT_TRUE(TestSupport::eventually([&] { return app->questions().size() == asked.size() + 2; }));
    EXPECT_TRUE(guard->resolvePendingEvent("/home/a/bin/crypt", 812, true));
    // Checked without a wait, because resolvePendingEvent is expected to have run both completions
    // by the time it returns.
    EXPECT_EQ(first.all(), std::vector{kAllowCache});
    EXPECT_EQ(second.all(), std::vector{kAllowCache});
    Answers third;
    guard->handleEvent(openEvent(inside, 812, "/home/a/bin/crypt"), inside, 10, third.completion());
    ASSERT_TRUE(TestSupport::eventually([&] { return third.count() == 1; }));
    EXPECT_EQ(third.all(), std::vector{kAllowCache});
    // Still 8 questions, so the third access was decided by the answer remembered for this program
    // and process id.
    EXPECT_EQ(app->questions().size(), asked.size() + 2);
}

TEST_F(RansomwareProtectionManagerTest, WithoutAnApplicationAccessesAreRefusedAtOnce)
{
    guard->setRansomwareProtectionEnabled(true, true); // start-up, application not connected
    Answers answers;
    guard->handleEvent(openEvent("/home/a/Documents/x", 9, "/home/a/bin/crypt"), "/home/a/Documents/x", 10,
                       answers.completion());
    ASSERT_TRUE(TestSupport::eventually([&] { return answers.count() == 1; }));
    EXPECT_EQ(answers.all(), std::vector{kDenyCache});
    EXPECT_TRUE(app->questions().empty());
}

TEST_F(RansomwareProtectionManagerTest, AnUnansweredQuestionIsRefusedAndTheRefusalRemembered)
{
    Answers answers;
    // The 4 is the time allowed in seconds. The refusal is due 2 s before it runs out, at an age
    // of 4 - 2 = 2 s.
    guard->handleEvent(openEvent("/home/a/Documents/x", 9, "/home/a/bin/crypt"), "/home/a/Documents/x", 4,
                       answers.completion());
    // The entry and its timers must exist before the clock moves; a timer armed after an advance
    // would count from the later time, and the ages below would be off.
    ASSERT_TRUE(TestSupport::eventually([&] { return guard->esEventCacheManager()->count() == 1; }));
    ASSERT_TRUE(clock->waitForPendingTimers(2));
    clock->advance(1s);
    EXPECT_EQ(answers.count(), 0u);
    clock->advance(1s); // 2 s old: 4 - 2
    ASSERT_TRUE(TestSupport::eventually([&] {
        // A step of zero keeps the fake time at 2 s while polling, so the refusal can't be the
        // result of extra time passing.
        clock->advance(0s);
        return answers.count() == 1;
    }));
    EXPECT_EQ(answers.all(), std::vector{kDenyCache});
    EXPECT_FALSE(guard->resolvePendingEvent("/home/a/bin/crypt", 9, true)); // too late

    Answers later;
    // Another file but the same program and process: the remembered refusal applies to the
    // process, not to the path, and it comes without moving the clock.
    guard->handleEvent(openEvent("/home/a/Documents/y", 9, "/home/a/bin/crypt"), "/home/a/Documents/y", 4,
                       later.completion());
    ASSERT_TRUE(TestSupport::eventually([&] { return later.count() == 1; }));
    EXPECT_EQ(later.all(), std::vector{kDenyCache});
}

TEST_F(RansomwareProtectionManagerTest, ListsReplaceWholeAndLoadFromTheStoreOnlyWhenEmpty)
{
    // The reload in SetUp went to the store as well as to memory.
    EXPECT_EQ(store->folders.size(), 1u);
    // The protected folder itself counts as protected, not just what lies in it.
    EXPECT_TRUE(folders->isProtectedPath("/home/a/Documents"));
    EXPECT_FALSE(folders->isProtectedPath("/home/a/documents/x")); // case-sensitive file names

    // Without a list a filled set stays, whatever the store holds.
    store->folders = {{"f9", "/srv"}};
    // std::nullopt asks for a load from the store, which is skipped here because the set still
    // holds Documents.
    waitFor([&](auto done) { folders->reloadProtectedFolders(std::nullopt, done); });
    EXPECT_FALSE(folders->isProtectedPath("/srv/x"));

    // An empty list empties both; the next load reads the empty store.
    waitFor([&](auto done) {
        folders->reloadProtectedFolders(std::vector<OVAVModels::RansomwareProtectedFolderData>{}, done);
    });
    EXPECT_TRUE(store->folders.empty());
    EXPECT_FALSE(folders->isProtectedPath("/home/a/Documents/x"));
    waitFor([&](auto done) {
        // The root already ends in a separator, so a match that appends one would look for "//"
        // and find nothing; as a protected folder it has to cover every absolute path.
        folders->reloadProtectedFolders(std::vector<OVAVModels::RansomwareProtectedFolderData>{{"r", "/"}}, done);
    });
    EXPECT_TRUE(folders->isProtectedPath("/anything/at/all"));

    // A later record for a path replaces the earlier one; "-" never matches as an identifier.
    waitFor([&](auto done) {
        trusted->reloadTrustedAppList(
            std::vector<OVAVModels::AntivirusTrustedAppData>{
                {"a", "/opt/Tool", std::optional<std::string>("one"), OVAVModels::AntivirusTrustedAppType::ransomwareShield},
                {"b", "/opt/Tool", std::optional<std::string>("two"), OVAVModels::AntivirusTrustedAppType::ransomwareShield},
                {"c", "/opt/Plain", OVAVModels::AntivirusTrustedAppType::ransomwareShield}},
            done);
    });
    // The programs from SetUp are gone, since a list replaces the former one whole. "/opt/Tool"
    // keeps "two" from the later record, and a record without an identifier is held as "-".
    EXPECT_EQ(trusted->trustedApps(), (std::map<std::string, std::string>{{"/opt/Plain", "-"}, {"/opt/Tool", "two"}}));
    // The path matches no record, so these three checks depend on the identifier alone. "one" went
    // away with the record that was replaced.
    EXPECT_TRUE(trusted->isTrusted("/elsewhere", "two"));
    EXPECT_FALSE(trusted->isTrusted("/elsewhere", "one"));
    EXPECT_FALSE(trusted->isTrusted("/elsewhere", "-"));
    EXPECT_TRUE(trusted->isTrustedParent("/opt/Tool/bin/tool"));
    // Tool2 shares only leading characters with /opt/Tool, not the whole component.
    EXPECT_FALSE(trusted->isTrustedParent("/opt/Tool2/bin/tool"));
}

TEST_F(RansomwareProtectionManagerTest, AnAnswerWithoutAQuestionLeavesAPendingEntryOfTwentySeconds)
{
    // This is 2147483632, just below the 32-bit maximum and far above the process ids Linux hands
    // out, so no running process has it.
    const std::int32_t absent = 0x7ffffff0;
    guard->answer("/home/a/bin/crypt", absent, true);
    // The entry is found under the prefix for program and process with "0" appended.
    const auto left = guard->esEventCacheManager()->cell(pendingKeyPrefix("/home/a/bin/crypt", absent) + "0");
    ASSERT_TRUE(left);
    // The entry is undecided: the allow passed to answer() isn't stored as its action.
    EXPECT_FALSE(left->action());
    EXPECT_EQ(left->snapshot().timeout, RansomwareProtectionManager::answerEntryTimeout);
    // An expiry is set too, so the entry doesn't stay pending for good.
    EXPECT_TRUE(guard->esEventCacheManager()->expiration(pendingKeyPrefix("/home/a/bin/crypt", absent) + "0"));
}

} // namespace
