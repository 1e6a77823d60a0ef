// The on-access scan guard over real files and a scanning service whose scans the test finishes:
// what is answered without a scan, the verdict cache (shared scans, cached only after a clean verdict,
// refusals rescanned), the answered-first programs and the stall sequence.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVEngineError.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusServiceError.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ESClientManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/RealTimeProtectionManager.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/ArchiveTestSupport.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/RealTimeTestSupport.hpp"

#include "OVModels/Constants/Constants.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace Antivirus;
using namespace RealTimeTest;
using OVAVModels::AntivirusScanResultType;
namespace fs = std::filesystem;

// The argument is the cache flag. Whole actions are compared, so an allow with the flag and one
// without it count as different answers.
const auto kAllowCache = ESEventAuthAction::allow(true);
const auto kAllowNoCache = ESEventAuthAction::allow(false);
const auto kDenyCache = ESEventAuthAction::deny(true);

// Runs the manager on real files in a temporary folder, with a fake application and a fake
// scanning service around it. A scan stays open until the test finishes it by its index in the
// service's request list, which lets a test look at the time between question and verdict. Answers
// are collected per event, and since they may come from another thread, the tests wait for them
// with eventually before comparing.
class RealTimeProtectionManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the suite name keeps test programs that run side by side from sharing
        // stored settings.
        settings = std::make_shared<OVModels::OVSettingsAntivirusSystemExtension>(
            Platform::UserDefaults::suite("rtp-realtime-" + std::to_string(::getpid())));
        manager = RealTimeProtectionManager::make({.appMessages = app,
                                                   .antivirusService = service,
                                                   .clqManager = nullptr,
                                                   .exclusionListManager = nullptr,
                                                   .realTimeFileCountManager = nullptr,
                                                   .settings = settings,
                                                   .avScannerProtocolResolver = {},
                                                   .logger = nullptr,
                                                   .extraSkippedPaths = {},
                                                   .ownBundlePath = std::string("/opt/orvanta/Antivirus.app"),
                                                   // The fake service holds every scan until the
                                                   // test ends it: this test's files all share an owner.
                                                   .scansPerOwner = 64});
        manager->setRealTimeEnabled(true);
        dir = root.path() / "files";
        fs::create_directories(dir);
    }

    // Gives a file of the wanted size that begins with x bytes; growing it leaves a hole that
    // reads as zeros. A folder within the name must already exist, and a name used before is
    // overwritten.
    std::string file(const std::string& name, std::uintmax_t size = 16)
    {
        const auto path = dir / name;
        std::ofstream(path, std::ios::binary) << std::string(16, 'x');
        fs::resize_file(path, size);
        return path.string();
    }

    // A sparse file of `size` bytes that begins with `head` and holds `trailer` 512 bytes before its end.
    std::string bigFile(const std::string& name, const std::string& head, const std::string& trailer = {})
    {
        const auto path = dir / name;
        const std::uintmax_t size = RealTimeProtectionManager::archiveSizeLimit + 4096;
        {
            std::ofstream out(path, std::ios::binary);
            out << head;
        }
        fs::resize_file(path, size);
        if (!trailer.empty()) {
            // Opened for reading as well as writing, because opening for output alone would cut
            // the file back to nothing and lose the head and the size.
            std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
            // A disk image carries its trailer in its last 512 bytes, so this is where one would
            // be looked for.
            out.seekp(static_cast<std::streamoff>(size - 512));
            out << trailer;
        }
        return path.string();
    }

    // An archive of the format past the size limit, its payload written out unless `sparse`.
    std::string archive(const std::string& name, ArchiveTest::Format format, bool sparse = false,
                        ArchiveTest::Fault fault = ArchiveTest::Fault::none, const std::string& payloadStart = {})
    {
        const auto path = dir / name;
        ArchiveTest::write(path, format, RealTimeProtectionManager::archiveSizeLimit + 4096, sparse, fault, payloadStart);
        return path.string();
    }

    // Offers an event and waits until it is answered or handed to the scanner.
    void offer(const ESEvent& event, const std::string& path, Answers& answers, std::size_t expectedRequests)
    {
        // The expected number is the total of requests since the test began, not the number this
        // event adds, as the service's list keeps growing. Either outcome ends the wait, so the
        // caller has to check which of the two came about. A failed wait leaves only this helper,
        // not the calling test.
        manager->handleEvent(event, path, 9, answers.completion());
        ASSERT_TRUE(TestSupport::eventually(
            [&] { return answers.count() > 0 || service->requests().size() >= expectedRequests; }));
    }

    // Compares the request count from before the event with the one after its answer, so it can be
    // used while earlier scans are still open.
    ESEventAuthAction answerWithoutScan(const ESEvent& event, const std::string& path)
    {
        Answers answers;
        const auto before = service->requests().size();
        manager->handleEvent(event, path, 9, answers.completion());
        EXPECT_TRUE(TestSupport::eventually([&] { return answers.count() == 1; }));
        EXPECT_EQ(service->requests().size(), before) << path;
        // When no answer came, an uncached deny is returned. It equals none of the three expected
        // actions, so the caller's comparison fails as well.
        return answers.first().value_or(ESEventAuthAction::deny(false));
    }

    TestSupport::TempRoot root;
    // Set in place before SetUp makes the manager. No test here moves it forward, so time stands
    // still while scans are held open.
    std::shared_ptr<Platform::ManualClock> clock = std::make_shared<Platform::ManualClock>();
    Platform::ScopedClock scopedClock{clock};
    std::shared_ptr<OVModels::OVSettingsAntivirusSystemExtension> settings;
    std::shared_ptr<FakeAppMessages> app = std::make_shared<FakeAppMessages>();
    std::shared_ptr<FakeScanService> service = std::make_shared<FakeScanService>();
    std::shared_ptr<RealTimeProtectionManager> manager;
    fs::path dir;
};

TEST_F(RealTimeProtectionManagerTest, AnswersWithoutAScanWhatNeedsNone)
{
    // Lies outside the temporary folder, so it exempts none of the test's own files.
    settings->setMainAppPath(std::string("/opt/orvanta/App"));
    const auto regular = file("plain.txt");
    fs::create_directories(dir / "folder");
    fs::create_symlink(regular, dir / "link");
    // The archives made here are sound and 4096 bytes past the limit, with their payload really
    // written out. The next test changes one of these properties at a time and expects a scan.
    const auto bigZip = archive("big.zip", ArchiveTest::Format::zip);
    const auto bigDmg = archive("big.dmg", ArchiveTest::Format::diskImage);
    const auto bigXip = archive("big.xip", ArchiveTest::Format::xar);

    ESEvent codesign = openEvent(regular, 10, "/usr/bin/codesign");
    codesign.signingId = "com.apple.security.codesign";

    struct Case {
        const char* name;
        ESEvent event;
        std::string path;
        ESEventAuthAction answer;
    };
    // The creation row passes the path of an existing plain file, which an open would have
    // scanned, so the kind of event must decide. The link row points at that same file, so an
    // answer without a scan shows the link is not followed. The trusted process gets no cache flag
    // because the answer holds for that opener, not for the file.
    const std::vector<Case> cases{
        {"creation", createEvent(dir.string(), "new.txt"), regular, kAllowCache},
        {"diagnostics filter", openEvent("/Library/Preferences/Logging/com.apple.diagnosticd.filter.plist"),
         "/Library/Preferences/Logging/com.apple.diagnosticd.filter.plist", kAllowCache},
        {"own bundle", openEvent("/opt/orvanta/Antivirus.app/x"), "/opt/orvanta/Antivirus.app/x", kAllowCache},
        {"main application", openEvent("/opt/orvanta/App/bin/app"), "/opt/orvanta/App/bin/app", kAllowCache},
        {"trusted system process", codesign, regular, kAllowNoCache},
        {"directory", openEvent((dir / "folder").string()), (dir / "folder").string(), kAllowCache},
        {"symbolic link", openEvent((dir / "link").string()), (dir / "link").string(), kAllowCache},
        {"missing file", openEvent((dir / "gone").string()), (dir / "gone").string(), kAllowNoCache},
        {"zip archive above 50 MiB", openEvent(bigZip), bigZip, kAllowNoCache},
        {"disk image above 50 MiB", openEvent(bigDmg), bigDmg, kAllowNoCache},
        {"xip archive above 50 MiB", openEvent(bigXip), bigXip, kAllowNoCache},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(answerWithoutScan(c.event, c.path), c.answer) << c.name;
    }
}

TEST_F(RealTimeProtectionManagerTest, ScansWhatOnlyLooksLikeASkippedOrTrustedCase)
{
    // The main application is now a folder next to App2, whose name begins with the same letters.
    // A file in App2 must be scanned, so the path has to match up to a whole folder name.
    settings->setMainAppPath((dir / "App").string());
    const auto regular = file("plain.txt");
    ESEvent otherSigner = openEvent(regular, 10, "/usr/bin/codesign");
    // The executable path is the same as in the trusted case; only the signing id differs, so the
    // path alone earns no trust.
    otherSigner.signingId = "com.example.fake";
    const auto limitZip = file("limit.zip", RealTimeProtectionManager::archiveSizeLimit);
    const auto upperZip = file("upper.ZIP", RealTimeProtectionManager::archiveSizeLimit + 1);
    fs::create_directories(dir / "App2");
    const auto sibling = file("App2/inside-a-sibling");
    // Big files named as archives whose bytes are no such archive, and an archive named otherwise.
    const std::string eicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
    const auto fakeZip = bigFile("fake.zip", eicar);
    const auto fakeZipProgram = bigFile("fake-program.zip", eicar);
    // One letter away from the koly mark of a real disk image trailer.
    const auto fakeDmg = bigFile("fake.dmg", eicar, "kolx");
    // The koly mark stands both at the start and at the trailer's place, but after 12 bytes the
    // trailer is only zeros, so the mark alone must not be enough. The explicit length keeps the
    // NUL bytes within the text.
    const auto shortDmg = bigFile("short.dmg", "koly", std::string("koly\0\0\0\x03\0\0\x02\0", 12));
    const auto fakeXip = bigFile("fake.xip", eicar);
    const auto zipNamedOtherwise = bigFile("real-zip.bin", std::string("PK\x03\x04", 4));
    // Well-formed but holding almost nothing (sparse), or with the directory pointing past the end,
    // or run as a program.
    const auto sparseZip = archive("sparse.zip", ArchiveTest::Format::zip, true, ArchiveTest::Fault::none, eicar);
    const auto sparseDmg = archive("sparse.dmg", ArchiveTest::Format::diskImage, true);
    const auto sparseXip = archive("sparse.xip", ArchiveTest::Format::xar, true);
    const auto brokenZip = archive("broken.zip", ArchiveTest::Format::zip, false, ArchiveTest::Fault::directoryOutside);
    const auto brokenDmg = archive("broken.dmg", ArchiveTest::Format::diskImage, false, ArchiveTest::Fault::directoryOutside);
    const auto brokenXip = archive("broken.xip", ArchiveTest::Format::xar, false, ArchiveTest::Fault::directoryOutside);
    // As sound as the zip that is let through on opening; only the exec event sets it apart.
    const auto runZip = archive("run.zip", ArchiveTest::Format::zip);

    const std::vector<std::pair<ESEvent, std::string>> scanned{
        {otherSigner, regular},
        {openEvent(limitZip), limitZip},
        {openEvent(upperZip), upperZip},
        {execEvent(file("program")), (dir / "program").string()},
        {openEvent(sibling), sibling},
        {openEvent(fakeZip), fakeZip},
        {execEvent(fakeZipProgram), fakeZipProgram},
        {openEvent(fakeDmg), fakeDmg},
        {openEvent(shortDmg), shortDmg},
        {openEvent(fakeXip), fakeXip},
        {openEvent(zipNamedOtherwise), zipNamedOtherwise},
        {openEvent(sparseZip), sparseZip},
        {openEvent(sparseDmg), sparseDmg},
        {openEvent(sparseXip), sparseXip},
        {openEvent(brokenZip), brokenZip},
        {openEvent(brokenDmg), brokenDmg},
        {openEvent(brokenXip), brokenXip},
        {execEvent(runZip), runZip},
    };
    // None of these scans is finished, so 18 are open at the end, which is why the fixture allows
    // 64 per owner. Each event must raise the total by exactly one: the first makes it 1, the last
    // 18.
    for (std::size_t i = 0; i < scanned.size(); ++i) {
        Answers answers;
        offer(scanned[i].first, scanned[i].second, answers, i + 1);
        ASSERT_EQ(service->requests().size(), i + 1) << scanned[i].second;
        // The request names the one file asked about and nothing else.
        EXPECT_EQ(service->requests()[i].paths, std::vector<std::string>{scanned[i].second});
    }
}

TEST_F(RealTimeProtectionManagerTest, WhileSwitchedOffEveryRegularFileIsAllowedWithoutAMark)
{
    manager->setRealTimeEnabled(false);
    EXPECT_EQ(service->stops.load(), 1);
    // No cache flag: a remembered allow would go on letting the unscanned file through after
    // protection is switched on again.
    EXPECT_EQ(answerWithoutScan(openEvent(file("a.txt")), (dir / "a.txt").string()), kAllowNoCache);
}

TEST_F(RealTimeProtectionManagerTest, OpensOfOneFileShareOneScanAndACleanVerdictIsRemembered)
{
    const auto path = file("shared.bin");
    // Starting at 5 leaves room to see three steps down: the finished scan takes off one and the
    // answers to the second and third open one each, which gives 2 at the end.
    manager->setDeadlineCount(5);
    Answers first;
    Answers second;
    offer(openEvent(path), path, first, 1);
    // Handed over directly, since offer would return at once: the first open has already brought
    // the total to the expected 1.
    manager->handleEvent(openEvent(path, 77), path, 9, second.completion());
    // The second waits on the pending entry: not allowed before the scan.
    ASSERT_TRUE(TestSupport::eventually([&] {
        const auto cell = manager->esEventCacheManager()->entries();
        return cell.size() == 1 && cell[0].second->waitingCount() == 1;
    }));
    EXPECT_EQ(second.count(), 0u);
    ASSERT_EQ(service->requests().size(), 1u);

    // One finish answers both opens, the one that asked for the scan and the one waiting on its
    // entry.
    service->finish(0, AntivirusScanResultType::clean);
    ASSERT_TRUE(TestSupport::eventually([&] { return first.count() == 1 && second.count() == 1; }));
    EXPECT_EQ(first.all(), std::vector{kAllowCache});
    EXPECT_EQ(second.all(), std::vector{kAllowCache});

    Answers third;
    manager->handleEvent(openEvent(path), path, 9, third.completion());
    ASSERT_TRUE(TestSupport::eventually([&] { return third.count() == 1; }));
    EXPECT_EQ(third.all(), std::vector{kAllowCache});
    // Still one request, so the third answer came from the remembered verdict.
    EXPECT_EQ(service->requests().size(), 1u);
    // One completed scan and two answers from the entry.
    EXPECT_EQ(manager->deadlineCount(), 2);
}

// The scan must end by the time its event is answered anyway, or it holds its instance past it.
TEST_F(RealTimeProtectionManagerTest, AScanIsToBeAbortedByTheTimeItsEventIsAnswered)
{
    const auto path = file("timed.bin");
    ESEvent event = openEvent(path);
    // Ten seconds ahead on the manual clock, so the limits below do not depend on how fast the
    // test runs.
    event.deadline = clock->now() + std::chrono::seconds(10);
    Answers answers;
    offer(event, path, answers, 1);
    ASSERT_EQ(service->requests().size(), 1u);
    const auto stopBy = service->requests()[0].stopBy;
    EXPECT_GT(stopBy, clock->now());
    // The schedule's fire time is when the event is answered without a verdict. As the clock
    // stands still, computing it here gives the same moment as when the event was offered.
    EXPECT_LE(stopBy, ESClientManager::schedule(clock->now(), event.deadline).fire);
    service->finish(0, AntivirusScanResultType::clean);
    ASSERT_TRUE(TestSupport::eventually([&] { return answers.count() == 1; }));
}

TEST_F(RealTimeProtectionManagerTest, OnlyACleanScanIsRememberedAsAllowed)
{
    struct Case {
        const char* name;
        std::vector<AntivirusScanResultType> results;
        ESEventAuthAction verdict;
        bool remembered;
    };
    // One infected result outweighs the clean one before it. Suspicious, failed and empty results
    // let the open pass, but without the cache flag, so the file is scanned again next time. An
    // empty list must not be taken for a clean one.
    const std::vector<Case> cases{
        {"clean", {AntivirusScanResultType::clean}, kAllowCache, true},
        {"clean then finished", {AntivirusScanResultType::clean, AntivirusScanResultType::finished}, kAllowCache, true},
        {"infected", {AntivirusScanResultType::clean, AntivirusScanResultType::infected}, kDenyCache, true},
        {"suspicious", {AntivirusScanResultType::suspicious}, kAllowNoCache, false},
        {"failed", {AntivirusScanResultType::error}, kAllowNoCache, false},
        {"no results", {}, kAllowNoCache, false},
    };
    // Runs on across the cases, as the service's list is not emptied. The two clean cases use one
    // request each and bring it to 2; the infected case asks for the third and, for its second
    // open, the fourth.
    std::size_t requests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = file(std::string(c.name) + ".bin");
        Answers answers;
        offer(openEvent(path), path, answers, ++requests);
        std::vector<AntivirusScanResult> results;
        for (const auto type : c.results) {
            AntivirusScanResult r;
            r.type = type;
            r.filePath = path;
            results.push_back(r);
        }
        // The verdict is checked on its own first, then as the answer that comes back through the
        // manager, so a mismatch shows which of the two is off.
        EXPECT_EQ(RealTimeProtectionManager::verdict(results), c.verdict);
        service->finishWith(requests - 1, results);
        ASSERT_TRUE(TestSupport::eventually([&] { return answers.count() == 1; }));
        EXPECT_EQ(answers.all(), std::vector{c.verdict});

        // A remembered ALLOW answers the next open; anything else scans again.
        Answers next;
        manager->handleEvent(openEvent(path), path, 9, next.completion());
        // A deny may carry the cache flag and still is not served from the entry. Were it reused,
        // a file cleaned in the meantime would stay blocked.
        const bool fromCache = c.remembered && c.verdict.isAllow();
        ASSERT_TRUE(TestSupport::eventually(
            [&] { return next.count() == 1 || service->requests().size() == requests + 1; }));
        if (fromCache) {
            EXPECT_EQ(next.all(), std::vector{c.verdict});
        } else {
            // Counts the rescan into the running total, so the index for finishing it is one less
            // than the new value.
            ASSERT_EQ(service->requests().size(), ++requests);
            service->finish(requests - 1, AntivirusScanResultType::clean);
            ASSERT_TRUE(TestSupport::eventually([&] { return next.count() == 1; }));
            EXPECT_EQ(next.all(), std::vector{kAllowCache}); // cleaned since: allowed now
        }
    }
}

TEST_F(RealTimeProtectionManagerTest, AChangedFileIsScannedAgain)
{
    const auto path = file("changing.bin");
    Answers first;
    offer(openEvent(path), path, first, 1);
    service->finish(0, AntivirusScanResultType::clean);
    ASSERT_TRUE(TestSupport::eventually([&] { return first.count() == 1; }));

    // Same modification time set back by hand: the change time still tells the versions apart.
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    // Sixteen bytes again, so the size does not give the change away either.
    std::ofstream(path, std::ios::binary) << std::string(16, 'y');
    const timespec times[2] = {before.st_atim, before.st_mtim};
    // Puts back the old times to the nanosecond. The call itself moves the change time forward,
    // and that time cannot be set by hand.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    Answers second;
    offer(openEvent(path), path, second, 2);
    EXPECT_EQ(service->requests().size(), 2u);
}

TEST_F(RealTimeProtectionManagerTest, AChangeNotificationDropsTheVerdictsOfEveryNameOfThatFileOnly)
{
    // A write through a mapping changes no time or size: only the change notification tells.
    const auto path = file("mapped.bin");
    const auto other = (dir / "other-name.bin").string();
    // Two names for one file. Verdicts are kept per path, so together with the unrelated file
    // there are three entries.
    fs::create_hard_link(path, other);
    const auto unrelated = file("unrelated.bin");
    std::size_t requests = 0;
    for (const auto& name : {path, other, unrelated}) {
        Answers answers;
        offer(openEvent(name), name, answers, ++requests);
        service->finish(requests - 1, AntivirusScanResultType::clean);
        ASSERT_TRUE(TestSupport::eventually([&] { return answers.count() == 1; }));
    }
    ASSERT_EQ(manager->esEventCacheManager()->count(), 3u);

    ESEvent changed;
    changed.type = ESEventType::NOTIFY_WRITE;
    changed.event = ESEventWrite{path};
    // The event names one path, yet the entry of the other name has to go too, so the file itself
    // must be recognised and not just its name. The descriptor stays open until fileChanged has
    // returned.
    changed.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(changed.fd, 0);
    manager->fileChanged(changed);
    ::close(changed.fd);
    // Read straight after the call, without waiting: the entries must be gone by the time
    // fileChanged returns, or an open right behind it could still get the old verdict.
    EXPECT_EQ(manager->esEventCacheManager()->count(), 1u);

    // Both names ask anew, which takes the total from 3 to 4 and then 5. The unrelated file is
    // then answered with the total still at 5.
    for (const auto& name : {path, other}) {
        Answers answers;
        offer(openEvent(name), name, answers, ++requests);
        EXPECT_EQ(service->requests().size(), requests) << name << " was answered from a verdict of before";
    }
    Answers again;
    manager->handleEvent(openEvent(unrelated), unrelated, 9, again.completion());
    ASSERT_TRUE(TestSupport::eventually([&] { return again.count() == 1; }));
    EXPECT_EQ(service->requests().size(), requests);
}

TEST_F(RealTimeProtectionManagerTest, AnsweredFirstProgramsAreScannedLaterWithoutAMark)
{
    const auto path = file("Main.class");
    ESEvent ide = openEvent(path, 300, "/opt/idea/bin/java");
    ide.signingId = "com.jetbrains.idea";
    Answers first;
    manager->handleEvent(ide, path, 9, first.completion());
    // The answer and the scan request are waited for together, because the answer does not depend
    // on the scan. The request is still open when the answer is there.
    ASSERT_TRUE(TestSupport::eventually([&] { return first.count() == 1 && service->requests().size() == 1; }));
    // The file has not been scanned yet, so the allow must not be remembered for other programs.
    EXPECT_EQ(first.all(), std::vector{kAllowNoCache});

    // Until the deferred scan ends, another program's open waits on the entry.
    Answers other;
    manager->handleEvent(openEvent(path), path, 9, other.completion());
    ASSERT_TRUE(TestSupport::eventually([&] {
        const auto cell = manager->esEventCacheManager()->entries();
        return cell.size() == 1 && cell[0].second->waitingCount() == 1;
    }));
    // The program answered first has had its allow; the verdict reaches the one that waited, which
    // is denied.
    service->finish(0, AntivirusScanResultType::infected);
    ASSERT_TRUE(TestSupport::eventually([&] { return other.count() == 1; }));
    EXPECT_EQ(other.all(), std::vector{kDenyCache});
}

TEST_F(RealTimeProtectionManagerTest, AtMostTwoDeferredScansRunAtOnce)
{
    // Held through pointers, so that growing the vector does not move an Answers whose completion
    // is already handed out.
    std::vector<std::unique_ptr<Answers>> answers;
    for (int i = 0; i < 3; ++i) {
        const auto path = file("deferred" + std::to_string(i));
        ESEvent ide = openEvent(path, 300 + i);
        ide.signingId = "com.google.android.studio";
        answers.push_back(std::make_unique<Answers>());
        manager->handleEvent(ide, path, 9, answers.back()->completion());
    }
    // All three opens are answered while no scan has finished: the limit holds back scans, not
    // answers.
    ASSERT_TRUE(TestSupport::eventually([&] {
        return std::all_of(answers.begin(), answers.end(), [](const auto& a) { return a->count() == 1; });
    }));
    ASSERT_TRUE(TestSupport::eventually([&] { return service->requests().size() == 2; }));
    // Gives a third scan a moment to show up wrongly. The wait can only catch an extra request,
    // not prove that none would follow.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(service->requests().size(), 2u);
    // Ending one of the two running scans makes room, and the third file's request follows.
    service->finish(0, AntivirusScanResultType::clean);
    ASSERT_TRUE(TestSupport::eventually([&] { return service->requests().size() == 3; }));
    service->finish(1, AntivirusScanResultType::clean);
    service->finish(2, AntivirusScanResultType::clean);
}

TEST_F(RealTimeProtectionManagerTest, WithoutAScannerTheOpenPassesUnrememberedAndWaitersAreReleased)
{
    service->scannerRegistered = false;
    const auto path = file("noscanner.bin");
    Answers answers;
    manager->handleEvent(openEvent(path), path, 9, answers.completion());
    ASSERT_TRUE(TestSupport::eventually([&] { return answers.count() == 1; }));
    EXPECT_EQ(answers.all(), std::vector{kAllowNoCache});
    // The pending entry is removed as well. If it stayed, later opens of the file would wait on a
    // scan that nobody is running.
    EXPECT_EQ(manager->esEventCacheManager()->count(), 0u);
}

TEST_F(RealTimeProtectionManagerTest, TooManyDeadlineMissesStallScanningUntilTheEngineRestarts)
{
    const auto path = file("stall.bin");
    // Exactly 200 is still within bounds: the open is scanned and no error is reported. One more
    // miss makes 201, and the next event sets off the stall.
    manager->setDeadlineCount(200);
    Answers scannedAt200;
    offer(openEvent(path), path, scannedAt200, 1);
    EXPECT_TRUE(app->realtimeErrors().empty());

    manager->recordDeadlineMiss(); // 201
    Answers crossing;
    offer(openEvent(file("crossing.bin")), (dir / "crossing.bin").string(), crossing, 2);
    EXPECT_EQ(service->requests().size(), 2u); // the crossing event is still scanned
    const std::string domain(OVModels::Constants::Antivirus::realTimeDidStuckErrorDomain);
    // The first stall is reported with code 1. The count starts again at 0, and from here on the
    // manager waits for the engine to be restarted.
    EXPECT_EQ(app->realtimeErrors(), (std::vector<std::pair<std::string, std::int64_t>>{{domain, 1}}));
    EXPECT_EQ(manager->deadlineCount(), 0);
    EXPECT_TRUE(manager->isWaitingForEngineRestart());

    // During that wait files pass without a scan, and without the cache flag, so they are looked
    // at again once scanning resumes.
    EXPECT_EQ(answerWithoutScan(openEvent(file("later.bin")), (dir / "later.bin").string()), kAllowNoCache);

    // The stored switch is off: the reload re-applies it without resetting the stall history.
    settings->setRealTimeEnabled(false);
    bool done = false;
    manager->didReloadService([&] { done = true; });
    // The callback has run by the time didReloadService returns, so no wait is needed.
    EXPECT_TRUE(done);
    EXPECT_FALSE(manager->isWaitingForEngineRestart());
    manager->setDeadlineCount(201);
    Answers again;
    // Answered although the scan first asked for on this file was never finished.
    manager->handleEvent(openEvent(path), path, 9, again.completion());
    ASSERT_TRUE(TestSupport::eventually([&] { return again.count() == 1; }));
    // Code 2 instead of 1: the reload ended the wait but kept the memory of the first stall.
    EXPECT_EQ(app->realtimeErrors().back(), (std::pair<std::string, std::int64_t>{domain, 2}));

    manager->setRealTimeEnabled(true); // switching on forgets the history
    EXPECT_FALSE(manager->engineRestartedBecauseOfDeadlines());
    EXPECT_FALSE(manager->isWaitingForEngineRestart());
    EXPECT_EQ(manager->deadlineCount(), 0);
}

TEST_F(RealTimeProtectionManagerTest, AFailedEngineSetUpLeavesProtectionOffAndTellsTheApplication)
{
    // The fixture has already switched protection on without trouble. Switching it on again sets
    // the engine up once more, and this time that fails.
    service->setupError = std::make_exception_ptr(AntivirusServiceError::productKeyIsMissing());
    manager->setRealTimeEnabled(true);
    EXPECT_FALSE(manager->realTimeEnabled());
    // The failure turns off the running state but leaves the stored choice on, so the two differ
    // from here.
    EXPECT_TRUE(settings->realTimeEnabled());
    ASSERT_EQ(app->realtimeErrors().size(), 1u);
    EXPECT_EQ(app->realtimeErrors()[0].first, std::string(AntivirusServiceError::errorDomain));

    // An engine that is already initialised can be used, so this error counts as success:
    // protection comes on and the number of reported errors stays at 1.
    service->setupError = std::make_exception_ptr(AntivirusServiceError::avEngineError(AVEngineError::KELDRO_E_ALREADY_INITIALIZED));
    manager->setRealTimeEnabled(true);
    EXPECT_TRUE(manager->realTimeEnabled());
    EXPECT_EQ(app->realtimeErrors().size(), 1u);
}

TEST(RealTimeProtectionKey, ModificationTimesAreWrittenAsTheShortestTextWithAPoint)
{
    // The time follows the path with no separator, and a whole number still gets its point, so 12
    // becomes 12.0. With six significant digits, the stream default, 1700000000.123456 would
    // shrink to 1.7e+09, and different versions of a file would share one key.
    EXPECT_EQ(RealTimeProtectionManager::cacheKey("/a/b", 12.5), "/a/b12.5");
    EXPECT_EQ(RealTimeProtectionManager::cacheKey("/a/b", 12), "/a/b12.0");
    EXPECT_EQ(RealTimeProtectionManager::cacheKey("/a/b", 1700000000.123456), "/a/b1700000000.123456");
}

} // namespace
