// Scanners and their instances over a scripted engine: the pool bounds concurrent scans and lends
// instances in order, stopping ends the running scan and drains waiting jobs, users' queued files
// take turns and are bounded per user, releasing spares a busy instance, creation is idempotent and
// maps engine refusals, and the registry finds scanners by type.
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVScanner.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusServiceError.hpp"

#include "Platform/Dispatch/DispatchGroup.hpp"
#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using Antivirus::AntivirusServiceError;
using Antivirus::AVScanner;
using Antivirus::AVScannerType;
using TestSupport::eventually;

// The scripted engine ignores the callback it is given, so this merely fills the parameter.
int ignoreReports(KELDRO_CALLBACK_DATA*) { return 0; }

// An engine whose scans can be held open; a held scan ends when let go (0) or stopped (31).
class ScriptedEngine final : public Antivirus::AVEngineManagerProtocol {
public:
    // One entry per started scan, in starting order. The handle tells which instance ran it, and
    // clq whether it came through clqScan.
    struct Scan {
        KELDRO_INSTANCE* handle;
        std::string path;
        bool clq;
    };

    Antivirus::AntivirusSetupConfiguration loadSetupConfiguration() const override { return {}; }
    std::int32_t initEngine(const Antivirus::AntivirusSetupConfiguration&, KELDRO_LOG_CALLBACK_UNIX) override { return 0; }
    std::int32_t deinitEngine() override { return 0; }

    // The call is recorded before the status is looked at, so creations() also counts refused
    // attempts. The test of engine refusals depends on that.
    av_instance_result createInstance(const char* userData, KELDRO_CALLBACK, bool realtime) override
    {
        std::lock_guard lock(mutex_);
        userData_.push_back(userData);
        realtime_.push_back(realtime);
        if (createStatus != 0) {
            return {createStatus, nullptr};
        }
        // The handle is the address of a slot in tokens_: unique and not null, but only a label
        // that must not be read through. Slots are not reused, so one engine can hand out 64
        // instances at most.
        auto* handle = reinterpret_cast<KELDRO_INSTANCE*>(&tokens_[nextToken_++]);
        live_.insert(handle);
        return {0, handle};
    }
    std::int32_t releaseInstance(KELDRO_INSTANCE* instance, KELDRO_CALLBACK) override
    {
        std::lock_guard lock(mutex_);
        // Releasing a handle that is unknown or already released answers 1, and liveInstances()
        // drops only for a real release.
        return live_.erase(instance) == 1 ? 0 : 1;
    }
    std::int32_t scan(KELDRO_INSTANCE* instance, const std::string& path) override { return run(instance, path, false); }
    std::int32_t clqScan(KELDRO_INSTANCE* instance, const std::string& path) override { return run(instance, path, true); }
    std::int32_t stopScan(KELDRO_INSTANCE* instance) override
    {
        std::lock_guard lock(mutex_);
        // The stop is remembered per handle and wakes every held scan; each then checks whether it
        // is the one meant.
        stopped_.insert(instance);
        changed_.notify_all();
        return 0;
    }

    // Lets the running scan of `path` end with 0.
    void finish(const std::string& path)
    {
        std::lock_guard lock(mutex_);
        // The path stays finished, so a later scan of the same path returns at once.
        finished_.insert(path);
        changed_.notify_all();
    }
    void finishAll()
    {
        std::lock_guard lock(mutex_);
        // Lets go of the held scans and of those still to start, until a test sets holdScans
        // again.
        holdScans = false;
        changed_.notify_all();
    }

    // The getters return copies taken under the lock, so a test can look at them while scans go
    // on.
    std::vector<Scan> scans() const { std::lock_guard lock(mutex_); return scans_; }
    int running() const { std::lock_guard lock(mutex_); return running_; }
    int maxRunning() const { std::lock_guard lock(mutex_); return maxRunning_; }
    std::size_t liveInstances() const { std::lock_guard lock(mutex_); return live_.size(); }
    std::size_t creations() const { std::lock_guard lock(mutex_); return userData_.size(); }
    std::vector<std::string> userData() const { std::lock_guard lock(mutex_); return userData_; }
    std::vector<bool> realtime() const { std::lock_guard lock(mutex_); return realtime_; }

    bool holdScans = true;       // set before scans start
    std::int32_t createStatus = 0;
    std::function<void()> onScan; // called as each scan starts; set before scans start

private:
    std::int32_t run(KELDRO_INSTANCE* instance, const std::string& path, bool clq)
    {
        // Called before the lock is taken: the hook may ask the scanner for its queue length, and
        // holding the engine's lock meanwhile would block other scans and stops.
        if (onScan) {
            onScan();
        }
        std::unique_lock lock(mutex_);
        scans_.push_back({instance, path, clq});
        // The count goes up before the maximum is taken, so the peak includes the scan just
        // starting.
        maxRunning_ = std::max(maxRunning_, ++running_);
        // Forgets a stop left over from this handle's earlier scan. Without this, an instance
        // stopped once would abort each scan it is lent for afterwards.
        stopped_.erase(instance);
        // A wake may be meant for another scan, so the condition is checked again each time. The
        // wait gives up the lock, which lets other scans start and the getters answer.
        changed_.wait(lock, [&] { return !holdScans || finished_.count(path) || stopped_.count(instance); });
        --running_;
        // A stop wins over a finish: if both have happened, the scan reports 31.
        return stopped_.count(instance) ? 31 : 0;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int tokens_[64] = {};
    int nextToken_ = 0;
    std::set<KELDRO_INSTANCE*> live_;
    std::vector<std::string> userData_;
    std::vector<bool> realtime_;
    std::vector<Scan> scans_;
    std::set<std::string> finished_;
    std::set<KELDRO_INSTANCE*> stopped_;
    int running_ = 0;
    int maxRunning_ = 0;
};

// Keeps the announcements and failures the scanner sends from its own threads. Both lists are
// filled under the mutex; tests read them without it, after the group has emptied and no job is
// left to write.
class RecordingDelegate final : public Antivirus::AntivirusServiceDelegate {
public:
    void willScanFile(const std::string& path) override { std::lock_guard lock(mutex); willScan.push_back(path); }
    void didScanFile(const Antivirus::AntivirusScanResult&, std::int64_t) override {}
    void willScanProvidedPath(const std::string&) override {}
    void didScanProvidedPath(const std::string&) override {}
    void providedPathScanFailed(const std::string& path, std::exception_ptr error) override
    {
        std::lock_guard lock(mutex);
        try {
            std::rethrow_exception(error);
        } catch (const AntivirusServiceError& serviceError) {
            failed.emplace_back(path, serviceError);
        } catch (...) {
            // Another exception type is kept as an unknown error, so it still counts as a failure
            // but does not match the service error a test expects.
            failed.emplace_back(path, AntivirusServiceError::unknownError(std::nullopt));
        }
    }
    void scanDidFinish(const std::vector<std::string>&) override {}

    std::mutex mutex;
    std::vector<std::string> willScan;
    std::vector<std::pair<std::string, AntivirusServiceError>> failed;
};

// Each test gets a fresh engine, delegate and group. The group is what tells a test that its
// submitted jobs are over, whether they scanned, failed or were stopped.
class ScannerPool : public ::testing::Test {
protected:
    std::shared_ptr<AVScanner> makeScanner(AVScannerType type, int count)
    {
        // The count is the size of the pool. Engine instances come only with createInstances(),
        // which a test calls itself.
        return AVScanner::make(type, count, delegate, engine, nullptr, nullptr, nullptr, ignoreReports);
    }

    // As the walk does: the group is entered for the job, the job leaves it.
    void submit(const std::shared_ptr<AVScanner>& scanner, const std::vector<std::string>& paths, bool clq = false,
                const std::shared_ptr<Antivirus::ScanResultCollector>& collector = nullptr, uid_t owner = 0)
    {
        for (const auto& path : paths) {
            // Entered before the job is handed over. If the job could leave first, the group would
            // be unbalanced, or look empty while files are still to come.
            group.enter();
            // The stop token is taken at submission, per owner. A later stop therefore reaches
            // this job even while it is queued, and jobs submitted after the stop hold a token it
            // does not touch.
            scanner->submitFileScan(path, OVAVModels::ScanType::customScan(), clq, collector, group,
                                    scanner->scanStops().token(owner));
        }
    }

    // The paths in the order the engine saw them, which is the order jobs were taken only when the
    // pool has a single instance.
    std::vector<std::string> scannedPaths() const
    {
        std::vector<std::string> paths;
        for (const auto& scan : engine->scans()) {
            paths.push_back(scan.path);
        }
        return paths;
    }

    bool groupEmpties()
    {
        // The limit of ten seconds turns a job that does not leave the group into a failed test
        // instead of a hanging one.
        return group.wait(Platform::DispatchTime::now() + Platform::DispatchTimeInterval::seconds(10))
               == Platform::DispatchTimeoutResult::success;
    }

    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    Platform::DispatchGroup group;
};

TEST_F(ScannerPool, TwoInstancesScanAtMostTwoFilesAndLendTheFirstReturnedInstance)
{
    auto scanner = makeScanner(AVScannerType::manualOrScheduled, 2);
    scanner->createInstances();
    submit(scanner, {"/f1", "/f2", "/f3", "/f4", "/f5"});
    // Scans start on other threads, so the state is polled for and not expected right after
    // submitting.
    ASSERT_TRUE(eventually([&] { return engine->running() == 2; }));
    EXPECT_EQ(engine->scans().size(), 2u) << "the third file waits for an instance";

    // Only /f2 ends while /f1 stays held, so exactly one instance comes back and the next job must
    // get that one.
    engine->finish("/f2");
    ASSERT_TRUE(eventually([&] { return engine->scans().size() == 3; }));
    const auto scans = engine->scans();
    // The first two scans may have started in either order, so the finished one is found by its
    // path.
    const auto& finished = scans[0].path == "/f2" ? scans[0] : scans[1];
    ASSERT_EQ(finished.path, "/f2");
    EXPECT_EQ(scans[2].path, "/f3");
    EXPECT_EQ(scans[2].handle, finished.handle) << "the instance given back first is lent next";

    engine->finishAll();
    ASSERT_TRUE(groupEmpties());
    EXPECT_EQ(engine->scans().size(), 5u);
    EXPECT_EQ(engine->maxRunning(), 2);
    EXPECT_EQ(scanner->manuallyScannedFilesCount(), 5);
    // Two scans overlap, so the announcements of neighbours may swap.
    EXPECT_EQ(std::multiset<std::string>(delegate->willScan.begin(), delegate->willScan.end()),
              (std::multiset<std::string>{"/f1", "/f2", "/f3", "/f4", "/f5"}));
    EXPECT_TRUE(delegate->failed.empty());
    // Every lent instance is back in the pool once the jobs are over.
    EXPECT_EQ(scanner->availableInstanceCount(), 2u);
}

TEST_F(ScannerPool, CloudRescansNeitherCountNorAnnounceFiles)
{
    auto scanner = makeScanner(AVScannerType::manualOrScheduled, 1);
    scanner->createInstances();
    // With nothing held, the scan returns at once and no finish is needed.
    engine->holdScans = false;
    submit(scanner, {"/cloud"}, true);
    ASSERT_TRUE(groupEmpties());
    ASSERT_EQ(engine->scans().size(), 1u);
    EXPECT_TRUE(engine->scans()[0].clq);
    // A cloud rescan looks again at a file that was already counted and announced, so doing either
    // once more would report it twice.
    EXPECT_EQ(scanner->manuallyScannedFilesCount(), 0);
    EXPECT_TRUE(delegate->willScan.empty());
}

TEST_F(ScannerPool, StopEndsTheRunningScanAndWaitingJobsScanNothing)
{
    auto scanner = makeScanner(AVScannerType::manualOrScheduled, 1);
    scanner->createInstances();
    // With one instance, the first path runs and the other three wait for it to be given back.
    submit(scanner, {"/running", "/w1", "/w2", "/w3"});
    ASSERT_TRUE(eventually([&] { return engine->running() == 1; }));

    scanner->stopScanning();
    ASSERT_TRUE(groupEmpties());
    ASSERT_EQ(engine->scans().size(), 1u) << "waiting jobs take the instance, scan nothing, give it back";
    // Only the file whose scan was cut short is told as failed. The three waiting jobs leave the
    // group without a failure.
    ASSERT_EQ(delegate->failed.size(), 1u);
    EXPECT_EQ(delegate->failed[0].first, "/running");
    // The engine's status 31 for a stopped scan arrives as the aborted error.
    EXPECT_EQ(delegate->failed[0].second, AntivirusServiceError::avEngineError(Antivirus::AVEngineError::KELDRO_E_ABORTED));
    EXPECT_EQ(scanner->manuallyScannedFilesCount(), 0) << "a stop resets the manual count";
    EXPECT_EQ(scanner->availableInstanceCount(), 1u);

    // A request asked for after the stop is not touched by it: nothing clears a stop for it.
    engine->holdScans = false;
    // submit takes a fresh token, so this job runs although its scanner was stopped a moment ago.
    submit(scanner, {"/after"});
    ASSERT_TRUE(groupEmpties());
    EXPECT_EQ(engine->scans().back().path, "/after");
}

TEST_F(ScannerPool, AStopEndsTheQueuedJobsOfItsScanWhileAScanAskedForAfterItRunsWhole)
{
    auto scanner = makeScanner(AVScannerType::manualOrScheduled, 1);
    scanner->createInstances();
    submit(scanner, {"/old/running", "/old/w1", "/old/w2", "/old/w3"});
    ASSERT_TRUE(eventually([&] { return engine->running() == 1; }));

    // Stop, then at once a new request whose jobs queue behind the stopped one's.
    scanner->stopScanning();
    // Submitted while old jobs may still be queued. A scanner-wide "stopped" flag would fail here
    // in one of two ways: left set it would end the new jobs, cleared for them it would revive the
    // old ones.
    submit(scanner, {"/new/1", "/new/2"});
    engine->finishAll();
    ASSERT_TRUE(groupEmpties());
    std::vector<std::string> scanned;
    for (const auto& scan : engine->scans()) {
        scanned.push_back(scan.path);
    }
    // With one instance the order is certain: the running file, none of the three queued old ones,
    // then the new files in order.
    EXPECT_EQ(scanned, (std::vector<std::string>{"/old/running", "/new/1", "/new/2"}));
}

// Appends 0 to count - 1 to the prefix, so numberedPaths("/flood/", 3) gives /flood/0, /flood/1
// and /flood/2.
std::vector<std::string> numberedPaths(const std::string& prefix, int count)
{
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        paths.push_back(prefix + std::to_string(i));
    }
    return paths;
}

// One user's thousands of queued files delay another user's file by a turn, not by all of them;
// each user's files keep their order; a user's stop ends only that user's queued files.
TEST_F(ScannerPool, UsersQueuedFilesTakeTurnsAndAUsersStopEndsOnlyItsOwn)
{
    constexpr uid_t flooder = 65534;
    constexpr uid_t other = 1000;
    // One instance, so the engine sees the files in the order they are taken.
    auto scanner = makeScanner(AVScannerType::manualOrScheduled, 1);
    scanner->createInstances();
    const auto flood = numberedPaths("/flood/", 5000);
    submit(scanner, flood, false, nullptr, flooder);
    // The flooder's first file must be running before the others queue; the positions checked
    // below count on it.
    ASSERT_TRUE(eventually([&] { return engine->running() == 1; }));
    submit(scanner, {"/root/file"});
    submit(scanner, {"/other/1", "/other/2"}, false, nullptr, other);
    // Of the 5000 files one is running, and a running file no longer counts as queued.
    EXPECT_EQ(scanner->queuedFileScans(flooder), 4999u);

    engine->finishAll();
    ASSERT_TRUE(groupEmpties());
    const auto scanned = scannedPaths();
    ASSERT_EQ(scanned.size(), 5003u);
    const auto at = [&](const std::string& path) {
        return std::find(scanned.begin(), scanned.end(), path) - scanned.begin();
    };
    // The flooder's first file runs while the others queue; then each user has one file a round.
    EXPECT_EQ(at("/root/file"), 2);
    // The engine sees /flood/0, /flood/1, /root/file, /other/1, /flood/2, /other/2. So the second
    // user's first file comes at index 3 and its next one a round later at 5, with root's turn
    // gone once its only file is done.
    EXPECT_EQ(at("/other/1"), 3);
    EXPECT_EQ(at("/other/2"), 5);
    std::vector<std::string> flooderOrder;
    // Takes out the flooder's files in scan order, to compare them with the order they were queued
    // in.
    std::copy_if(scanned.begin(), scanned.end(), std::back_inserter(flooderOrder),
                 [](const std::string& path) { return path.rfind("/flood/", 0) == 0; });
    EXPECT_EQ(flooderOrder, flood) << "one user's files in the order queued";

    // The flooder stops its scan: its queued files scan nothing, everyone else's still run.
    engine->holdScans = true;
    // Scans are held again, since finishAll let them all go; otherwise the flood could drain
    // before the stop.
    submit(scanner, numberedPaths("/flood2/", 3000), false, nullptr, flooder);
    ASSERT_TRUE(eventually([&] { return engine->running() == 1; }));
    submit(scanner, {"/root/after"});
    submit(scanner, {"/other/after"}, false, nullptr, other);
    // Ends the flooder's running scan and its queued jobs, while the files of root and the other
    // user keep their tokens.
    scanner->stopScanningOf(flooder);
    engine->finishAll();
    ASSERT_TRUE(groupEmpties());
    const auto later = scannedPaths();
    // Skips the 5003 scans of the first half: 5000 flooding files, one of root's and two of the
    // other user's.
    const std::vector<std::string> afterStop(later.begin() + 5003, later.end());
    EXPECT_EQ(std::count(afterStop.begin(), afterStop.end(), "/root/after"), 1);
    EXPECT_EQ(std::count(afterStop.begin(), afterStop.end(), "/other/after"), 1);
    EXPECT_EQ(afterStop.size(), 3u) << "of the flooder's, only the scan running at the stop";
    // Dropped jobs have to be taken off the user's count too, or its bound would stay used up and
    // block its next walk.
    EXPECT_EQ(scanner->queuedFileScans(flooder), 0u);
}

// A walk of a tree larger than a user's bound: the files queued never exceed it, the walk waits
// and goes on as they drain, and every file is scanned once before the request ends.
TEST_F(ScannerPool, AWalkQueuesNoMoreFilesThanItsUsersBound)
{
    constexpr std::size_t bound = AVScanner::queuedFileScansPerOwner;
    TestSupport::TempRoot root;
    std::set<std::string> files;
    // 5 folders of 1000 files make 5000, which has to stay above the bound by more than the two
    // running scans; otherwise the queue would not fill and the wait below would time out.
    for (int folder = 0; folder < 5; ++folder) {
        const auto dir = root.path() / ("d" + std::to_string(folder));
        std::filesystem::create_directories(dir);
        for (int i = 0; i < 1000; ++i) {
            const auto file = dir / std::to_string(i);
            std::ofstream(file) << "x";
            files.insert(file.string());
        }
    }
    auto scanner = makeScanner(AVScannerType::manualOrScheduled, 2);
    scanner->createInstances();
    std::mutex mostMutex;
    std::size_t most = 0;
    // Samples the queue at each scan start, from the scanning threads, so the bound is also
    // checked while the walk refills a draining queue. The hook must be set before the scan
    // begins.
    engine->onScan = [&] {
        const auto queued = scanner->queuedFileScans(0);
        std::lock_guard lock(mostMutex);
        most = std::max(most, queued);
    };
    std::atomic<bool> done{false};
    std::size_t results = 0;
    scanner->scan({root.path().string()}, OVAVModels::ScanType::customScan(), false,
                  [&](std::vector<Antivirus::AntivirusScanResult> collected) {
                      // The results are stored before the flag is set. The atomic flag then makes
                      // them visible to the test, which reads them only after seeing it.
                      results = collected.size();
                      done = true;
                  });
    // With the scans held nothing drains, so the walk fills the queue up to the bound and has to
    // wait there.
    ASSERT_TRUE(eventually([&] { return scanner->queuedFileScans(0) >= bound; }));
    EXPECT_LE(scanner->queuedFileScans(0), bound);
    // The request must not complete while its walk is still waiting and its files are queued.
    EXPECT_FALSE(done.load());

    engine->finishAll();
    ASSERT_TRUE(eventually([&] { return done.load(); }));
    const auto scanned = scannedPaths();
    // The set shows that no file was missed; the count after it shows that none was scanned twice,
    // which a set alone would hide.
    EXPECT_EQ(std::set<std::string>(scanned.begin(), scanned.end()), files);
    EXPECT_EQ(scanned.size(), files.size()) << "each file once";
    EXPECT_EQ(results, 0u) << "clean files leave no result";
    std::lock_guard lock(mostMutex);
    EXPECT_LE(most, bound);
}

TEST_F(ScannerPool, ReleasingSparesTheInstanceThatIsScanning)
{
    auto scanner = makeScanner(AVScannerType::realtime, 2);
    scanner->createInstances();
    // One of the two instances is lent for this file, the other stays idle and can be released.
    submit(scanner, {"/busy"});
    ASSERT_TRUE(eventually([&] { return engine->running() == 1; }));

    // Releasing the busy one would take the engine's handle away from under the running scan, so
    // it keeps its handle and the scan ends without a failure.
    scanner->releaseInstances();
    EXPECT_EQ(engine->liveInstances(), 1u);
    int withEngine = 0;
    for (const auto& instance : scanner->instances()) {
        withEngine += instance->hasEngineInstance() ? 1 : 0;
    }
    EXPECT_EQ(withEngine, 1);

    engine->finishAll();
    ASSERT_TRUE(groupEmpties());
    EXPECT_TRUE(delegate->failed.empty());
    // Drops the test's reference after the job is over; the engine instance spared above is
    // released as the scanner and its instances go away.
    scanner.reset();
    EXPECT_EQ(engine->liveInstances(), 0u) << "an instance's end releases its engine instance";
}

TEST_F(ScannerPool, CreatingTwiceCreatesOnceWithTheInstanceIdentifiersAsUserData)
{
    auto scanner = makeScanner(AVScannerType::realtime, 4);
    scanner->createInstances();
    // The second call must find the instances already created; creating again would show as eight
    // creations and leave the first four handles without an owner.
    scanner->createInstances();
    EXPECT_EQ(engine->creations(), 4u);
    EXPECT_EQ(engine->liveInstances(), 4u);
    EXPECT_EQ(engine->realtime(), std::vector<bool>(4, true));

    // The type, an underscore and an upper-case UUID. The type in front is what lets a report's
    // user data be routed to its scanner.
    const std::regex identifier("realtime_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    std::set<std::string> identifiers;
    for (const auto& instance : scanner->instances()) {
        EXPECT_TRUE(std::regex_match(instance->identifier(), identifier)) << instance->identifier();
        EXPECT_EQ(instance->serial().label(), "ScannerInstance." + instance->identifier());
        EXPECT_EQ(scanner->instance(instance->identifier()), instance);
        identifiers.insert(instance->identifier());
    }
    const auto userData = engine->userData();
    // Compared as sets, because the instances need not be created in the order they are listed.
    // Four creations with four distinct identifiers also mean that none is shared.
    EXPECT_EQ(std::set<std::string>(userData.begin(), userData.end()), identifiers);
}

TEST_F(ScannerPool, EngineRefusalsBecomeServiceErrorsAndScansWithoutInstanceFail)
{
    // Set before the scanner creates anything; status 3 is the one mapped to the not-initialized
    // error.
    engine->createStatus = 3;
    auto scanner = makeScanner(AVScannerType::manualOrScheduled, 2);
    try {
        scanner->createInstances();
        ADD_FAILURE() << "created";
    } catch (const AntivirusServiceError& error) {
        EXPECT_EQ(error, AntivirusServiceError::avEngineError(Antivirus::AVEngineError::KELDRO_E_NOT_INITIALIZED));
    }
    // Two instances were asked for, but only one creation was tried.
    EXPECT_EQ(engine->creations(), 1u) << "the first error ends the creation";

    // No instance exists that could ever be given back, so the job must fail at once instead of
    // waiting, and it must still leave the group.
    submit(scanner, {"/nothing-to-scan-with"});
    ASSERT_TRUE(groupEmpties());
    EXPECT_TRUE(engine->scans().empty());
    ASSERT_EQ(delegate->failed.size(), 1u);
    EXPECT_EQ(delegate->failed[0].second, AntivirusServiceError::noInstances());
}

TEST_F(ScannerPool, ResultsReachTheCollectorOnlyWhileTheInstanceScansForIt)
{
    auto scanner = makeScanner(AVScannerType::manualOrScheduled, 1);
    scanner->createInstances();
    const auto identifier = scanner->instances()[0]->identifier();
    auto collector = std::make_shared<Antivirus::ScanResultCollector>();
    submit(scanner, {"/collected"}, false, collector);
    // The instance is tied to the file, scan type and collector only while the scan is held, so
    // its state is read now.
    ASSERT_TRUE(eventually([&] { return engine->running() == 1; }));

    const auto state = scanner->instanceState(identifier);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->currentlyScanningFile, "/collected");
    EXPECT_EQ(state->scanType, OVAVModels::ScanType::customScan());
    Antivirus::AntivirusScanResult result;
    result.filePath = "/collected";
    scanner->collectResult(identifier, result);
    // An identifier the scanner does not know is ignored, so a stray report cannot end up in
    // another request's results.
    scanner->collectResult("manualOrScheduled_unknown", result);

    engine->finishAll();
    ASSERT_TRUE(groupEmpties());
    // The scan is over and the instance no longer belongs to the collector. Of the three calls
    // only the first is kept, which the comparison below shows.
    scanner->collectResult(identifier, result);
    EXPECT_EQ(collector->results(), std::vector<Antivirus::AntivirusScanResult>{result});
    EXPECT_FALSE(scanner->instanceState("manualOrScheduled_unknown").has_value());
}

TEST_F(ScannerPool, TheRegistryFindsTheLatestLiveScannerOfEachType)
{
    // A pool of 0 is enough here, as the registry is about scanners and not their instances.
    auto first = makeScanner(AVScannerType::manualOrScheduled, 0);
    auto realtime = makeScanner(AVScannerType::realtime, 0);
    EXPECT_EQ(AVScanner::registered(AVScannerType::manualOrScheduled), first);
    auto second = makeScanner(AVScannerType::manualOrScheduled, 0);
    EXPECT_EQ(AVScanner::registered(AVScannerType::manualOrScheduled), second);
    EXPECT_EQ(AVScanner::registered(AVScannerType::realtime), realtime);
    second.reset();
    // The registry does not keep a scanner alive, and it remembers one per type: first still
    // exists but was replaced by second, so it does not come back when second ends.
    EXPECT_EQ(AVScanner::registered(AVScannerType::manualOrScheduled), nullptr);
    EXPECT_TRUE(first->instances().empty());
}

TEST(ScannerTypes, RawValuesRoundTripAndOtherTextsAreRefused)
{
    // Turning a type into its text and back must give the same type, since user data carries the
    // type as text.
    for (auto type : {AVScannerType::manualOrScheduled, AVScannerType::realtime}) {
        EXPECT_EQ(Antivirus::avScannerTypeFromRawValue(Antivirus::rawValue(type)), type);
    }
    EXPECT_EQ(Antivirus::rawValue(AVScannerType::manualOrScheduled), "manualOrScheduled");
    EXPECT_EQ(Antivirus::rawValue(AVScannerType::realtime), "realtime");
    // The match is exact: another case, a shortened name, a trailing space and a trailing
    // underscore are all refused, and so is the empty text.
    for (const char* text : {"", "Realtime", "manual", "realtime ", "manualOrScheduled_"}) {
        EXPECT_FALSE(Antivirus::avScannerTypeFromRawValue(text).has_value()) << text;
    }
}

} // namespace
