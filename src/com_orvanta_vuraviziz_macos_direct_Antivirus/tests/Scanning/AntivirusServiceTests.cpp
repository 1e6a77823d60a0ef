// The antivirus service over a fake engine and fake scanners: the engine's life, the registry, scan
// submission and stops, and the engine's log lines.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVEngineError.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusService.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusServiceError.hpp"

#include "OVLog/DiagLog.hpp"
#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

using namespace Antivirus;
using OVAVModels::ScanType;

// Stands in for the real engine: it counts starts and stops and returns whatever codes a test has
// put in initCode and deinitCode, with 0 meaning success. The fields are atomic, so a test can
// read or change them while the service calls in from its own queue.
class FakeEngine final : public AVEngineManagerProtocol {
public:
    std::atomic<int> initCode{0};
    std::atomic<int> deinitCode{0};
    std::atomic<int> inits{0};
    std::atomic<int> deinits{0};
    // Makes loading the settings throw, so a set-up can fail without any engine code being
    // involved.
    std::atomic<bool> configurationMissing{false};

    AntivirusSetupConfiguration loadSetupConfiguration() const override
    {
        if (configurationMissing) {
            throw AntivirusServiceError::noAntivirusFolderInAppCatalog();
        }
        return {"7", "/engine", "/db", "/clq", "/app"};
    }
    std::int32_t initEngine(const AntivirusSetupConfiguration&, KELDRO_LOG_CALLBACK_UNIX callback) override
    {
        // The service must hand over av_log_callback itself. The log test at the end calls that
        // function directly, so what it proves about redaction and levels also holds for lines
        // coming from the engine.
        EXPECT_EQ(callback, &av_log_callback);
        // Counted before the code is returned, so inits tells how many starts were tried, not how
        // many succeeded.
        ++inits;
        return initCode;
    }
    std::int32_t deinitEngine() override
    {
        ++deinits;
        return deinitCode;
    }
    // FakeScanner never touches the engine, so the instance and scan calls from here on only have
    // to satisfy the interface.
    av_instance_result createInstance(const char*, KELDRO_CALLBACK, bool) override { return {1, nullptr}; }
    std::int32_t releaseInstance(KELDRO_INSTANCE*, KELDRO_CALLBACK) override { return 0; }
    std::int32_t scan(KELDRO_INSTANCE*, const std::string&) override { return 0; }
    std::int32_t clqScan(KELDRO_INSTANCE*, const std::string&) override { return 0; }
    std::int32_t stopScan(KELDRO_INSTANCE*) override { return 0; }
};

// Records what the service passes on and completes each scan inside the call with an empty result
// list. The service finds it by the type given to the constructor. No method here changes the
// running count; a test sets it by hand.
class FakeScanner final : public AVScannerProtocol {
public:
    explicit FakeScanner(AVScannerType type) : type_(type) {}
    AVScannerType type() const override { return type_; }
    std::int64_t scansRunningCount() const override { return running; }
    // A fixed value other than 0, so a test can tell the scanner's answer from the 0 the service
    // gives when no scanner is registered.
    std::int64_t manuallyScannedFilesCount() const override { return 11; }
    std::vector<std::shared_ptr<AVScannerInstance>> instances() const override { return {}; }
    void createInstances() override
    {
        // Thrown before the count goes up, so creates holds successful calls only.
        if (failCreate) {
            throw AntivirusServiceError::noInstances();
        }
        ++creates;
    }
    void releaseInstances() override { ++releases; }
    void scan(std::vector<std::string> paths, ScanType, bool withCLQ, ScanCompletion completion) override
    {
        // Submissions arrive from a concurrent queue, so the list needs the lock. It is still held
        // while the completion runs: a completion must not take this mutex or start another scan
        // on this scanner, because std::mutex cannot be locked twice by one thread.
        std::lock_guard lock(mutex);
        scans.push_back({paths, withCLQ});
        if (completion) {
            completion({});
        }
    }
    void scanDescriptor(std::shared_ptr<const FileByDescriptor::Descriptor> file, std::string shownPath, ScanType,
                        ScanCompletion completion, Platform::Clock::TimePoint stopBy = {}) override
    {
        std::lock_guard lock(mutex);
        // Descriptor scans go into the same list as path scans, with the shown path as the only
        // path and false for CLQ. The three lists grow under one lock, so in a test that makes
        // descriptor scans only, equal indexes belong to the same call.
        scans.push_back({{shownPath}, false});
        // Keeping the shared pointer keeps the descriptor, and through it the caller's holder,
        // alive after the call returns. A test must clear this list before it can see the holder
        // let go.
        descriptors.push_back(file);
        stopTimes.push_back(stopBy);
        if (completion) {
            completion({});
        }
    }
    void stopScanning() override { ++stops; }
    void stopScanningOf(uid_t owner) override { ownerStops.push_back(owner); }

    std::atomic<int> running{0};
    // Read only when createInstances() runs, so it can still be set after the scanner has been
    // registered.
    std::atomic<bool> failCreate{false};
    std::atomic<int> creates{0};
    std::atomic<int> releases{0};
    std::atomic<int> stops{0};
    std::vector<uid_t> ownerStops; // on the service queue's barrier only
    std::mutex mutex;
    // The path list of each submission with its CLQ flag. Pairs have an order, so a test can sort
    // them when submissions may arrive either way round.
    std::vector<std::pair<std::vector<std::string>, bool>> scans;
    std::vector<std::shared_ptr<const FileByDescriptor::Descriptor>> descriptors;
    std::vector<Platform::Clock::TimePoint> stopTimes; // of the descriptor scans, in order

private:
    AVScannerType type_;
};

// Keeps each message as one line with its level in front and drops the value and the source, so
// tests compare plain text. The using declarations keep the base class overloads visible, which
// the overrides below would otherwise hide.
class RecordingDiagLog final : public OVLog::DiagLog {
public:
    using DiagLog::logError;
    using DiagLog::logInfo;
    using DiagLog::logWarning;
    void logInfo(std::string message, std::optional<OVLog::DiagValue>, OVLog::DiagSource) override { add("info " + message); }
    void logWarning(std::string message, std::optional<OVLog::DiagValue>, OVLog::DiagSource) override
    {
        add("warning " + message);
    }
    void logError(std::string message, std::optional<OVLog::DiagValue>, OVLog::DiagSource) override
    {
        add("error " + message);
    }
    std::vector<std::string> lines() const
    {
        // Returns a copy made under the lock, so the caller can search it while other threads go
        // on logging.
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    void add(std::string line)
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Gives each test its own engine, service and log. The members are built before SetUp() runs, so
// the service already exists when the recording log is put in place.
class AntivirusServiceTest : public ::testing::Test {
protected:
    void SetUp() override { OVLog::DiagLog::setShared(diag_); }
    // The shared log outlives the fixture, so it is reset here; otherwise the next test could
    // write into this one's log.
    void TearDown() override { OVLog::DiagLog::setShared(nullptr); }

    // Registers a fake scanner and waits for the service's queue, so the scanner is in place
    // before the test goes on. Without the wait, a submission that follows could still find no
    // scanner of this type.
    std::shared_ptr<FakeScanner> registered(AVScannerType type)
    {
        auto scanner = std::make_shared<FakeScanner>(type);
        service_->registerScanner(scanner);
        service_->drainQueue();
        return scanner;
    }

    // Compares the whole line, level word included: "info x" does not match a logged "warning x".
    bool logged(const std::string& line) const
    {
        // Kept in a variable because lines() returns a new copy each time, and begin() and end()
        // must come from the same vector.
        const auto lines = diag_->lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    TestSupport::TempRoot root_;
    std::shared_ptr<RecordingDiagLog> diag_ = std::make_shared<RecordingDiagLog>();
    std::shared_ptr<FakeEngine> engine_ = std::make_shared<FakeEngine>();
    // Members are initialised in the order they are declared, so engine_ has to stay above this
    // line.
    std::shared_ptr<AntivirusService> service_ = AntivirusService::make(engine_, {});
};

// The fake engine returns 0 here, so the "already initialized" error comes from the service
// itself. It is raised before the engine or the scanner is asked again, which is why both counts
// stay at 1.
TEST_F(AntivirusServiceTest, SecondSetupFailsWithAlreadyInitialized)
{
    const auto scanner = registered(AVScannerType::manualOrScheduled);
    service_->setupService();
    EXPECT_TRUE(service_->isServiceStarted());
    EXPECT_EQ(scanner->creates.load(), 1);
    EXPECT_TRUE(logged("info [AntivirusService]did end service setup"));

    try {
        service_->setupService();
        // FAIL() returns from the test, so the counts below are checked only after the expected
        // exception.
        FAIL() << "second set-up succeeded";
    } catch (const AntivirusServiceError& e) {
        EXPECT_EQ(e, AntivirusServiceError::avEngineError(AVEngineError(KELDRO_E_ALREADY_INITIALIZED)));
    }
    EXPECT_EQ(engine_->inits.load(), 1);
    EXPECT_EQ(scanner->creates.load(), 1);
}

// Walks through the ways a start can fail and the error each one becomes. Whatever the cause, the
// service must not count as started afterwards.
TEST_F(AntivirusServiceTest, StartFailuresLeaveTheServiceNotStarted)
{
    struct Case {
        const char* name;
        int initCode;
        bool configurationMissing;
        bool failCreate;
        AntivirusServiceError expected;
    };
    // The first three rows fail through the code initEngine() returns, the last two through an
    // exception from the settings or the scanner. A code of 5000 comes back inside
    // unknownError(5000), while -4 becomes noInstances(), the same error as when createInstances()
    // throws.
    const Case cases[] = {
        {"engine code", KELDRO_E_VDF_NOT_FOUND, false, false,
         AntivirusServiceError::avEngineError(AVEngineError(KELDRO_E_VDF_NOT_FOUND))},
        {"shim code", -4, false, false, AntivirusServiceError::noInstances()},
        {"unknown code", 5000, false, false, AntivirusServiceError::unknownError(5000)},
        {"settings", 0, true, false, AntivirusServiceError::noAntivirusFolderInAppCatalog()},
        {"instances", 0, false, true, AntivirusServiceError::noInstances()},
    };
    for (const auto& c : cases) {
        // Each row gets its own engine and service, so nothing from one failed start can affect
        // the next.
        engine_ = std::make_shared<FakeEngine>();
        engine_->initCode = c.initCode;
        engine_->configurationMissing = c.configurationMissing;
        service_ = AntivirusService::make(engine_, {});
        // Setting the flag after registration works because instances are created during set-up,
        // not when the scanner is registered.
        registered(AVScannerType::realtime)->failCreate = c.failCreate;
        try {
            service_->setupService();
            // Unlike FAIL(), this does not leave the test, so the remaining rows still run.
            ADD_FAILURE() << c.name << ": set-up succeeded";
        } catch (const AntivirusServiceError& e) {
            EXPECT_EQ(e, c.expected) << c.name << ": " << e.what();
        }
        EXPECT_FALSE(service_->isServiceStarted()) << c.name;
    }
}

// A reload releases the instances, stops the engine, starts it and creates the instances again.
// After one set-up and one reload that makes one release, one engine stop and two creations.
TEST_F(AntivirusServiceTest, ReloadRestartsTheEngineAndRecreatesInstances)
{
    const auto scanner = registered(AVScannerType::manualOrScheduled);
    service_->setupService();
    auto reload = service_->reloadService();
    // The reload settles on another thread, so its state is polled. The check is an ASSERT because
    // the lines below read the outcome.
    ASSERT_TRUE(TestSupport::eventually([&] { return !reload.isPending(); }));
    EXPECT_TRUE(reload.isFulfilled());
    EXPECT_EQ(scanner->releases.load(), 1);
    EXPECT_EQ(scanner->creates.load(), 2);
    EXPECT_EQ(engine_->deinits.load(), 1);
    EXPECT_TRUE(service_->isServiceStarted());
    // Polled as well, since the line may be written a moment after the reload has settled.
    EXPECT_TRUE(TestSupport::eventually([&] { return logged("info [AntivirusService]did end service reload"); }));

    // A failed engine stop keeps the service started, so the restart fails.
    engine_->deinitCode = KELDRO_E_BUSY;
    reload = service_->reloadService();
    ASSERT_TRUE(TestSupport::eventually([&] { return !reload.isPending(); }));
    // Must be an ASSERT: rethrowing the null exception_ptr of a reload that was not rejected would
    // be undefined behaviour.
    ASSERT_TRUE(reload.isRejected());
    EXPECT_THROW(std::rethrow_exception(reload.error()), AntivirusServiceError);
}

// Callers may wait for the completion, so it has to run even when there is no scanner to stop. Two
// calls give two completions but only one stop on the registered scanner.
TEST_F(AntivirusServiceTest, StopScanOfAnUnregisteredTypeStillCompletes)
{
    const auto manual = registered(AVScannerType::manualOrScheduled);
    std::atomic<int> completions{0};
    service_->stopScan(AVScannerType::realtime, [&] { ++completions; });
    service_->stopScan(AVScannerType::manualOrScheduled, [&] { ++completions; });
    // The completions refer to a local variable, so the queue must be empty before the test reads
    // it or returns.
    service_->drainQueue();
    EXPECT_EQ(completions.load(), 2);
    EXPECT_EQ(manual->stops.load(), 1);
    EXPECT_TRUE(logged("info [AntivirusService]stop scan called for realtime"));
}

// First asks with no scanner registered, then again with one. Without a scanner the queries answer
// false or 0 and scanPaths() throws to its caller, while scanPathsWithCLQ() returns normally.
TEST_F(AntivirusServiceTest, QueriesAndSubmissionsGoToTheRegisteredScanner)
{
    EXPECT_FALSE(service_->areInstancesReady(AVScannerType::manualOrScheduled));
    EXPECT_FALSE(service_->isScanInProgress(AVScannerType::manualOrScheduled));
    EXPECT_EQ(service_->manuallyScannedFilesCount(AVScannerType::manualOrScheduled), 0);
    EXPECT_THROW(service_->scanPaths({"/a"}, AVScannerType::manualOrScheduled, ScanType::full(), nullptr),
                 AntivirusServiceError);
    // A refused submission must not leave its scan type behind.
    EXPECT_FALSE(service_->scanType().has_value());
    service_->scanPathsWithCLQ({"/a"}, AVScannerType::manualOrScheduled, ScanType::full()); // silently nothing

    const auto scanner = registered(AVScannerType::manualOrScheduled);
    EXPECT_TRUE(service_->areInstancesReady(AVScannerType::manualOrScheduled)); // no instances at all
    // Progress is derived from the scanner's running count, so 1 is enough to make the service
    // report a scan.
    scanner->running = 1;
    EXPECT_TRUE(service_->isScanInProgress(AVScannerType::manualOrScheduled));
    EXPECT_EQ(service_->manuallyScannedFilesCount(AVScannerType::manualOrScheduled), 11);

    std::atomic<bool> completed{false};
    service_->scanPaths({"/a", "/b"}, AVScannerType::manualOrScheduled, ScanType::quick(),
                        [&](std::vector<AntivirusScanResult>) { completed = true; });
    service_->scanPathsWithCLQ({"/c"}, AVScannerType::manualOrScheduled, ScanType::customScan());
    // Both submissions are queued, and the first one's completion writes to a local variable.
    // Reading anything before the queue has drained would be a race.
    service_->drainQueue();
    EXPECT_TRUE(completed.load());
    // Still quick(), although a customScan() was submitted after it: the CLQ path does not change
    // the reported scan type.
    EXPECT_EQ(service_->scanType(), ScanType::quick());
    std::lock_guard lock(scanner->mutex);
    // Submissions are ordinary blocks of a concurrent queue: in either order.
    auto scans = scanner->scans;
    // Pairs compare by path list first, so the request for "/a" and "/b" comes before the one for
    // "/c", whichever arrived first.
    std::sort(scans.begin(), scans.end());
    ASSERT_EQ(scans.size(), 2u);
    EXPECT_EQ(scans[0], std::make_pair(std::vector<std::string>{"/a", "/b"}, false));
    EXPECT_EQ(scans[1], std::make_pair(std::vector<std::string>{"/c"}, true));
}

// A descriptor kept open by its holder is scanned as itself: the scan holds the holder instead of a
// duplicate, and letting the scan's file go lets the holder go without closing the descriptor.
TEST_F(AntivirusServiceTest, AHeldDescriptorIsScannedAsItselfAndLeftOpenForItsHolder)
{
    // A pipe gives a real open descriptor that has no path, so the scan can only be working from
    // the descriptor itself.
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    // The number in it means nothing. Only the use count matters, as it shows whether someone
    // besides the test still holds on.
    const auto holder = std::make_shared<int>(0);
    EXPECT_THROW(service_->scanHeldDescriptor(pipeEnds[0], holder, std::nullopt, "/shown", AVScannerType::realtime, ScanType::realTime(),
                                              nullptr),
                 AntivirusServiceError);
    // A refused submission must not keep the holder, or the caller's descriptor would be held for
    // a scan that never runs.
    EXPECT_EQ(holder.use_count(), 1);

    const auto scanner = registered(AVScannerType::realtime);
    bool completed = false;
    const auto stopBy = Platform::Clock::current()->now() + std::chrono::seconds(3);
    service_->scanHeldDescriptor(pipeEnds[0], holder, std::nullopt, "/shown", AVScannerType::realtime, ScanType::realTime(),
                                 [&](std::vector<AntivirusScanResult>) { completed = true; }, stopBy);
    // A plain bool, read without draining the queue: the scanner has to be called before
    // scanHeldDescriptor() returns.
    EXPECT_TRUE(completed);
    {
        std::lock_guard lock(scanner->mutex);
        ASSERT_EQ(scanner->descriptors.size(), 1u);
        // The same number proves that no duplicate was made, because a duplicate of an open
        // descriptor always gets another number.
        EXPECT_EQ(scanner->descriptors[0]->get(), pipeEnds[0]);
        EXPECT_EQ(scanner->stopTimes.back(), stopBy) << "the caller's time limit reaches the scanner";
        EXPECT_EQ(scanner->scans.back().first, std::vector<std::string>{"/shown"});
        EXPECT_GT(holder.use_count(), 1);
        // Drops the last reference to the scan's file, which must bring the holder's count back to
        // 1.
        scanner->descriptors.clear();
    }
    EXPECT_EQ(holder.use_count(), 1);
    // F_GETFD fails with -1 on a closed descriptor, so any other answer means it is still open.
    EXPECT_NE(::fcntl(pipeEnds[0], F_GETFD), -1);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

TEST_F(AntivirusServiceTest, EngineLogLinesAreRedactedAndFilteredByLevel)
{
    struct Case {
        int level;
        const char* message;
        const char* expected; // null: nothing written
    };
    // Levels 1, 2 and 4 become info, warning and error; 0 and 3 write nothing. In the text, KELDRO
    // becomes DEDez and the folder name right after /Users/ or /home/ is hidden, so "jo"
    // disappears from "/Users/jo/a b.txt" while "a b.txt" stays.
    const Case cases[] = {
        {2, "KELDRO cannot open /Users/someone/Documents/a.txt",
         "warning DEDez: DEDez cannot open /Users/<redacted>/Documents/a.txt"},
        {1, "file '/Users/jo/a b.txt' done", "info DEDez: file '/Users/<redacted>/a b.txt' done"},
        {4, "KELDRO_E_X in /home/alice/x", "error DEDez: DEDez_E_X in /home/<redacted>/x"},
        {0, "debug line", nullptr},
        {3, "level three", nullptr},
    };
    for (const auto& c : cases) {
        // A new log for each row, so the lines read below come from that row's message alone.
        diag_ = std::make_shared<RecordingDiagLog>();
        OVLog::DiagLog::setShared(diag_);
        av_log_callback(c.level, c.message, nullptr);
        const auto lines = diag_->lines();
        if (c.expected == nullptr) {
            EXPECT_TRUE(lines.empty()) << c.message;
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{c.expected});
        }
    }
    // A null message must be ignored. The log is still the one from the last row, which is empty
    // only because that row writes nothing, so a row that logs must not be put last.
    av_log_callback(2, nullptr, nullptr);
    EXPECT_TRUE(diag_->lines().empty());
}

} // namespace
