// The engine manager, the C shim and the scanners over the real engine library and the stand-in engine:
// start and stop, start failures, instances per scanner type, an EICAR file found through a scanner
// instance with its report routed back to that scanner, a stop that ends a running scan, cloud
// scans that are the engine's scans, a start that logs no error, and scans through the scanner's
// own descriptors: a FIFO swapped in, a file deeper than a path can name, a folder swapped before
// the quarantine move.
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVEngineManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVScanner.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusServiceError.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineService.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/RealTimeProtectionManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/ScanReportHandler.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/AntivirusStoreTestSupport.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/DeepPathTestSupport.hpp"

#include "OVModels/Settings/TypedKey.hpp"
#include "Platform/Dispatch/DispatchGroup.hpp"
#include "Platform/FileSystem/FileSystemLayout.hpp"
#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using Antivirus::AntivirusServiceError;
using Antivirus::AVEngineError;
using Antivirus::AVScanner;
using Antivirus::AVScannerType;

// The source escapes the backslash, so the string holds a single one. Tests also compare a file
// left in place with this constant, so scanned content and expected content must stay the same
// bytes.
const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// Replaces an existing file's content. The temporary stream is destroyed at the end of the
// statement, so the file is flushed and closed before the next step scans it. The parent folder
// must exist, and no write error is raised here.
void writeFile(const fs::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// What the engine reported, and where the identifier in its user data led.
struct RoutedReport {
    int id = 0;
    // Stays -1, with name and malware empty, for callbacks other than a file status, so a check on
    // the status must look at the id first.
    int status = -1;
    std::string name;
    std::string malware;
    std::string userData;
    // Holds the scanner alive for as long as the report is kept, which can be past TearDown, until
    // the next SetUp clears gReports. Instances are therefore released explicitly and not left to
    // the scanner's destruction.
    std::shared_ptr<AVScanner> scanner;
    std::string instanceFile; // the routed instance's current file
};

// Guards gReports, which the scans fill through routeReport while the test's own thread reads it.
std::mutex gReportsLock;
std::vector<RoutedReport> gReports;

// Finds the scanner and instance of a report the way the report handling does: by the scanner type
// before the "_" of the user data, then by the whole identifier.
int routeReport(KELDRO_CALLBACK_DATA* data)
{
    // Built completely before gReportsLock is taken, so the lookups in the scanner and its
    // instance never run under that lock.
    RoutedReport report;
    report.id = data->callback_id;
    report.userData = data->user_data ? static_cast<const char*>(data->user_data) : "";
    // The payload's type depends on the callback id, so it is cast to the file status structure
    // only under this id.
    if (data->callback_id == KELDRO_CALLBACK_FILE_STATUS) {
        const auto* status = static_cast<const KELDRO_FILE_STATUS_DATA*>(data->callback_data);
        report.status = status->status;
        report.name = reinterpret_cast<const char*>(status->object.name);
        report.malware = status->malware_name ? reinterpret_cast<const char*>(status->malware_name) : "";
    }
    // For "manualOrScheduled_cloud" the part looked up is "manualOrScheduled". Without a "_" find
    // gives npos and substr keeps the whole string. A part that names no scanner type leaves the
    // report without a scanner.
    if (const auto type = Antivirus::avScannerTypeFromRawValue(report.userData.substr(0, report.userData.find('_')))) {
        report.scanner = AVScanner::registered(*type);
        if (report.scanner) {
            if (const auto instance = report.scanner->instance(report.userData)) {
                // Read while the callback runs, since the instance moves on to other files after
                // its scan.
                report.instanceFile = instance->currentlyScanningFile();
            }
        }
    }
    std::lock_guard lock(gReportsLock);
    gReports.push_back(std::move(report));
    return 0;
}

// Returns a copy, so a test can walk through the reports without holding the lock that a callback
// would need to add another.
std::vector<RoutedReport> reports()
{
    std::lock_guard lock(gReportsLock);
    return gReports;
}

// Delegate shared by the scanners of a test. It keeps results and failures for later checks and
// counts finished walks, so a test can act at a known point between the walk and its queued jobs.
class Failures final : public Antivirus::AntivirusServiceDelegate {
public:
    void willScanFile(const std::string&) override {}
    void didScanFile(const Antivirus::AntivirusScanResult& result, std::int64_t) override
    {
        std::lock_guard lock(mutex);
        scanned.push_back(result);
    }
    void willScanProvidedPath(const std::string&) override {}
    void didScanProvidedPath(const std::string&) override { ++walked; }
    void providedPathScanFailed(const std::string& path, std::exception_ptr error) override
    {
        std::lock_guard lock(mutex);
        try {
            // An exception_ptr can't be inspected directly, so it is thrown again to recover the
            // typed error and its code.
            std::rethrow_exception(error);
        } catch (const AntivirusServiceError& serviceError) {
            failed.emplace_back(path, serviceError);
        } catch (...) {
            // Any other exception is still recorded, as an unknown error, so the number of
            // failures stays right and checks on the expected code fail visibly.
            failed.emplace_back(path, AntivirusServiceError::unknownError(std::nullopt));
        }
    }
    void scanDidFinish(const std::vector<std::string>&) override {}

    // Takes the mutex itself and returns copies. The mutex isn't recursive, so a caller must not
    // hold it already.
    std::vector<Antivirus::AntivirusScanResult> infected()
    {
        std::lock_guard lock(mutex);
        std::vector<Antivirus::AntivirusScanResult> found;
        for (const auto& result : scanned) {
            if (result.type == OVAVModels::AntivirusScanResultType::infected) {
                found.push_back(result);
            }
        }
        return found;
    }

    // Guards scanned and failed. Tests that read these lists directly must take it too; walked is
    // atomic and needs no lock.
    std::mutex mutex;
    std::vector<Antivirus::AntivirusScanResult> scanned;
    std::vector<std::pair<std::string, AntivirusServiceError>> failed;
    std::atomic<int> walked{0};
};

// Lives across tests and isn't emptied by SetUp, so a test that counts or judges the lines of its
// own run clears it first.
std::mutex gLogLock;
std::vector<std::pair<int, std::string>> gLog;
void recordLog(int level, const char* message, void*)
{
    std::lock_guard lock(gLogLock);
    gLog.emplace_back(level, message ? message : "");
}

// Lays out the engine and cloud-file folders, writes their paths to the settings and builds a
// manager on them. SetUp doesn't start the engine: a test calls start() itself and can first
// change the configuration or the signatures. Scanners come after that, then their instances, and
// TearDown undoes it in reverse.
class EngineScanner : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard lock(gReportsLock);
            gReports.clear();
        }
        // The variable belongs to the process, so a value left in the environment would make an
        // ordinary start fail.
        unsetenv("ZVCORE_FAIL");
        const fs::path support = Platform::FileSystemLayout::applicationSupport() / "Orvanta";
        engineFolder = support / "engine";
        clqFolder = support / "clq";
        for (const auto& folder : {engineFolder, clqFolder}) {
            fs::create_directories(folder);
            // Sets the mode exactly, since the mode create_directories gives depends on the
            // process's umask.
            fs::permissions(folder, fs::perms(0755));
        }
        // Throws if the name exists already, so each test needs a support folder without the links
        // of an earlier one.
        fs::create_symlink(ZVCORE_MODULE_PATH, engineFolder / "zvcore.dylib");
        writeFile(engineFolder / "zvpack.dylib", "");
        // A copy, unlike the linked libraries, because a test rewrites this file; through a link
        // the write would change the shared fixture.
        fs::copy_file(fs::path(ZVCORE_FIXTURES_DIR) / "signatures.vdf", engineFolder / "signatures.vdf");
        // The signed stand-in cloud-file library is built beside the signed engine.
        const fs::path cloudFile =
            fs::path(ZVCORE_MODULE_PATH).parent_path().parent_path().parent_path() / "cloudfile" / "signed" / "libclqfile.dylib";
        // A symbolic link can be made to a target that doesn't exist, so the library is checked
        // here, where the message can name the build target, and not at a later load.
        ASSERT_TRUE(fs::exists(cloudFile)) << cloudFile << " (target clqfile_signed)";
        fs::create_symlink(cloudFile, clqFolder / "libclqfile.dylib");
        writeFile(clqFolder / "cacert.crt", "-----BEGIN CERTIFICATE-----\n");
        files = root.path() / "files";
        fs::create_directories(files);

        // The suite name is the same for every test, so each SetUp writes all four keys again and
        // replaces the paths of the test before.
        group = Platform::UserDefaults::suite("avshim-engine-group");
        OVModels::TypedKey<std::optional<std::string>>("avSysEx_productId").write(std::string("41234"), *group);
        OVModels::TypedKey<std::optional<std::string>>("avSysEx_updateFolderPath").write(engineFolder.string(), *group);
        OVModels::TypedKey<std::optional<std::string>>("avSysEx_realmFilePath").write((support / "db.realm").string(), *group);
        OVModels::TypedKey<std::optional<std::string>>("avSysEx_clqFileFolderPath").write(clqFolder.string(), *group);
        manager = std::make_shared<Antivirus::AVEngineManager>(
            OVModels::OVSettings(group, Platform::UserDefaults::suite("avshim-engine-standard")));
    }

    void TearDown() override
    {
        // Instances must go before the engine is stopped, because av_deinit refuses with 68 while
        // one exists. Some tests have released theirs already, so releaseInstances has to accept a
        // second call.
        for (const auto& created : scanners) {
            created->releaseInstances();
        }
        scanners.clear();
        // Checks against 68 and not for 0, since a test may have stopped the engine or never
        // started it, and the stop then returns 3.
        EXPECT_NE(av_deinit(), 68) << "every engine instance was released";
        unsetenv("ZVCORE_FAIL");
    }

    // Must run before createInstances. A failed ASSERT returns from this helper only, not from the
    // test that called it.
    void start()
    {
        ASSERT_EQ(manager->initEngine(manager->loadSetupConfiguration(), recordLog), 0);
    }

    // Keeps the scanner in the list that TearDown releases, but creates no engine instances; the
    // test does that after start(). The default callback collects reports for routing checks,
    // while av_scan_callback sends verdicts on to the delegate.
    std::shared_ptr<AVScanner> scanner(AVScannerType type, int count, KELDRO_CALLBACK callback = routeReport)
    {
        // The last of the three null arguments is the quarantine service, so detections by these
        // scanners move no file.
        scanners.push_back(AVScanner::make(type, count, delegate, manager, nullptr, nullptr, nullptr, callback));
        return scanners.back();
    }

    void submit(const std::shared_ptr<AVScanner>& target, const std::string& path, bool clq = false)
    {
        // Entered before the scan is handed over; otherwise scansEnd could find the group empty
        // and return while the scan is still to run.
        scanGroup.enter();
        target->submitFileScan(path, OVAVModels::ScanType::customScan(), clq, nullptr, scanGroup,
                               target->scanStops().token());
    }

    // Waits for the scans given to submit, not for those started with scan(), which report through
    // their own callback. The limit turns a scan that never ends into a failed test.
    bool scansEnd()
    {
        return scanGroup.wait(Platform::DispatchTime::now() + Platform::DispatchTimeInterval::seconds(20))
               == Platform::DispatchTimeoutResult::success;
    }

    std::string file(const std::string& name, const std::string& content)
    {
        writeFile(files / name, content);
        return (files / name).string();
    }

    // Declared first and so destroyed last: the folder outlives the scanners and the manager that
    // work on files in it.
    TestSupport::TempRoot root;
    fs::path engineFolder, clqFolder, files;
    std::shared_ptr<Platform::UserDefaults> group;
    std::shared_ptr<Antivirus::AVEngineManager> manager;
    std::shared_ptr<Failures> delegate = std::make_shared<Failures>();
    std::vector<std::shared_ptr<AVScanner>> scanners;
    Platform::DispatchGroup scanGroup;
};

TEST_F(EngineScanner, TheManagerStartsAndStopsTheEngineOnce)
{
    const auto configuration = manager->loadSetupConfiguration();
    ASSERT_EQ(manager->initEngine(configuration, recordLog), 0);
    {
        std::lock_guard lock(gLogLock);
        // front() on an empty vector is undefined, so an empty log must end the test here.
        ASSERT_FALSE(gLog.empty());
        EXPECT_EQ(gLog.front(), std::make_pair(1, std::string("Initializing engine")));
    }
    // The refused second start must not disturb the running engine: the next stop still returns 0,
    // and only the one after it returns 3.
    const auto again = manager->initEngine(configuration, recordLog);
    EXPECT_EQ(AntivirusServiceError::fromCode(again), AntivirusServiceError::avEngineError(AVEngineError::KELDRO_E_ALREADY_INITIALIZED));
    EXPECT_EQ(manager->deinitEngine(), 0);
    EXPECT_EQ(manager->deinitEngine(), 3) << "nothing left running";
    EXPECT_EQ(manager->initEngine(configuration, recordLog), 0) << "a stopped engine starts again";
}

TEST_F(EngineScanner, AnEngineThatCannotStartGivesItsCodeAndLeavesNothingRunning)
{
    struct Row {
        const char* name;
        const char* failure; // ZVCORE_FAIL
        bool removeEngineFolder;
        AVEngineError expected;
    };
    const Row rows[] = {{"engine folder missing", nullptr, true, AVEngineError::KELDRO_E_FILE_OPEN},
                        {"engine refuses to load", "1", false, AVEngineError::KELDRO_E_INVALID_PARAMETER}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto configuration = manager->loadSetupConfiguration();
        if (row.removeEngineFolder) {
            // Changes only the loaded copy, so the folder on disk and the stored settings stay as
            // SetUp made them.
            configuration.updateFolderPath = (engineFolder / "absent").string();
        }
        if (row.failure) {
            setenv("ZVCORE_FAIL", row.failure, 1);
        }
        const auto code = manager->initEngine(configuration, recordLog);
        // Removed straight after the start, before any check, so the setting can't reach a later
        // start.
        unsetenv("ZVCORE_FAIL");
        const auto error = AntivirusServiceError::fromCode(code);
        EXPECT_EQ(error, AntivirusServiceError::avEngineError(row.expected)) << error.what();
        // The error must carry the engine's own number as well as the matching case, so the code
        // survives the conversion.
        EXPECT_EQ(error.errorCode(), Antivirus::rawValue(row.expected));
        EXPECT_EQ(av_deinit(), 3) << "the engine is not initialised and the cloud lookup never started";
    }
}

TEST_F(EngineScanner, InstancesArePooledPerScannerTypeAndBlockStopping)
{
    start();
    auto manual = scanner(AVScannerType::manualOrScheduled, 2);
    auto realtime = scanner(AVScannerType::realtime, 4);
    manual->createInstances();
    realtime->createInstances();
    // The counts are unsigned to match availableInstanceCount. Different sizes, 2 and 4, would
    // show one type drawing on the other's pool.
    for (const auto& [target, count] : {std::pair{manual, 2u}, std::pair{realtime, 4u}}) {
        EXPECT_EQ(target->availableInstanceCount(), count);
        for (const auto& instance : target->instances()) {
            EXPECT_TRUE(instance->hasEngineInstance());
            EXPECT_EQ(instance->type(), target->type());
        }
    }
    ::testing::internal::CaptureStdout();
    const auto busy = av_deinit();
    // Capturing ends before the checks, so a failure message of the test framework can't land in
    // the text being judged.
    const auto printed = ::testing::internal::GetCapturedStdout();
    // With 2 + 4 instances alive the stop is refused and the engine must keep running: after the
    // releases the same call returns 0, where an engine already stopped would give 3.
    EXPECT_EQ(busy, 68) << "instances still exist";
    EXPECT_EQ(printed, "") << "the shim logs through the program's logger only";
    manual->releaseInstances();
    realtime->releaseInstances();
    EXPECT_EQ(av_deinit(), 0);
}

TEST_F(EngineScanner, AnEicarFileScannedThroughAnInstanceIsReportedToItsScanner)
{
    start();
    auto manual = scanner(AVScannerType::manualOrScheduled, 2);
    auto realtime = scanner(AVScannerType::realtime, 1);
    manual->createInstances();
    realtime->createInstances();
    const auto eicar = file("eicar.com", kEicar);
    const auto clean = file("clean.txt", "nothing to see");
    submit(manual, eicar);
    // Both scanners work at the same time on a file of their own, so a report routed to the wrong
    // scanner shows up in the checks by file name.
    submit(realtime, clean);
    ASSERT_TRUE(scansEnd());
    EXPECT_TRUE(delegate->failed.empty());

    bool found = false;
    for (const auto& report : reports()) {
        SCOPED_TRACE(report.name);
        ASSERT_NE(report.scanner, nullptr) << "the user data leads to a live scanner";
        // Compares only as many characters as the instance's file has, so the reported name may go
        // on after the scanned path but must begin with it.
        EXPECT_EQ(report.instanceFile, report.name.substr(0, report.instanceFile.size()));
        if (report.id == KELDRO_CALLBACK_FILE_STATUS && report.status == KELDRO_STATUS_INFECTED) {
            found = true;
            EXPECT_EQ(report.name, eicar);
            EXPECT_EQ(report.malware, "Eicar-Test-Signature");
            EXPECT_EQ(report.scanner, manual);
            // rfind with position 0 looks only at the start, so 0 means the identifier begins with
            // the type's name and npos means it doesn't.
            EXPECT_EQ(report.userData.rfind("manualOrScheduled_", 0), 0u);
        }
        if (report.name == clean) {
            EXPECT_EQ(report.scanner, realtime);
            EXPECT_NE(report.status, KELDRO_STATUS_INFECTED);
        }
    }
    // The checks inside the loop would also pass for an empty list of reports, so the detection
    // itself is required here.
    EXPECT_TRUE(found);
}

TEST_F(EngineScanner, TheExtensionsReportCallbackHandsTheVerdictToTheScannersDelegate)
{
    start();
    auto manual = scanner(AVScannerType::manualOrScheduled, 1, av_scan_callback);
    manual->createInstances();
    submit(manual, file("eicar.com", kEicar));
    ASSERT_TRUE(scansEnd());
    // Moves are waited for separately, since the end of the scan group doesn't cover them; after
    // this the delegate's list can be read in its final state.
    Antivirus::ScanReportHandler::waitForQuarantineMoves();
    std::lock_guard lock(delegate->mutex);
    const auto infected = std::find_if(delegate->scanned.begin(), delegate->scanned.end(), [](const auto& result) {
        return result.type == OVAVModels::AntivirusScanResultType::infected;
    });
    // Must come before the iterator is used, as end() can't be dereferenced.
    ASSERT_NE(infected, delegate->scanned.end());
    EXPECT_EQ(infected->malwareName, "Eicar-Test-Signature");
}

TEST_F(EngineScanner, StoppingEndsTheRunningScanWithTheAbortCode)
{
    start();
    auto manual = scanner(AVScannerType::manualOrScheduled, 1);
    manual->createInstances();
    const auto slow = file("slow.bin", "ZVTEST-SLOW-OBJECT");
    submit(manual, slow);
    // Stopping only makes sense once the pool's single instance has taken the file; before that
    // there would be no running scan to abort.
    ASSERT_TRUE(TestSupport::eventually([&] { return manual->instances()[0]->currentlyScanningFile() == slow; }));
    // Keep signalling until the scan has ended: the signal may arrive before the engine starts on the file.
    ASSERT_TRUE(TestSupport::eventually([&] {
        // Called before the delegate's mutex is taken, and the mutex is let go after each try, so
        // the aborted scan can record its failure in between.
        manual->stopScanning();
        std::lock_guard lock(delegate->mutex);
        return !delegate->failed.empty();
    }));
    ASSERT_TRUE(scansEnd());
    std::lock_guard lock(delegate->mutex);
    // However many stop signals were sent, the one scan must give exactly one failure.
    ASSERT_EQ(delegate->failed.size(), 1u);
    EXPECT_EQ(delegate->failed[0].first, slow);
    EXPECT_EQ(delegate->failed[0].second, AntivirusServiceError::avEngineError(AVEngineError::KELDRO_E_ABORTED));
}

// A scan whose caller stops waiting at a set time (an on-access event answered at its deadline) is
// aborted then: the file queued behind it gets the instance at once, not when the engine's own time
// limit ends the slow scan, and the aborted scan leaves no verdict to remember.
TEST_F(EngineScanner, AScanPastItsCallersTimeIsAbortedAndFreesItsInstance)
{
    // An object far slower than the real-time time limit.
    {
        std::ifstream in(fs::path(ZVCORE_FIXTURES_DIR) / "signatures.vdf");
        std::string header, body, line;
        std::getline(in, header);
        while (std::getline(in, line)) {
            // getline drops the line end, so it is put back to keep one signature per line.
            body += line + "\n";
        }
        // The number after the header's last space is the signature count. A header ending in " 5"
        // gives 5 here and is written back ending in " 6", to match the one line added.
        const auto count = std::stoul(header.substr(header.rfind(' ') + 1));
        writeFile(engineFolder / "signatures.vdf", header.substr(0, header.rfind(' ') + 1) + std::to_string(count + 1) +
                                                       "\n" + body + "ZvTest.Slower\tZVTEST-SLOWER-OBJECT\tslow=60000\n");
    }
    // Comes after the rewrite so that the engine starts with the added signature in its folder.
    start();
    // A single instance, so the second file can be scanned only once the slow scan gives it up.
    auto realtime = scanner(AVScannerType::realtime, 1, av_scan_callback);
    realtime->createInstances();
    // Opens the file the way scanDescriptor needs it: a regular file with the identity taken from
    // the same open. The identity is set before the descriptor becomes const and shared, as it
    // can't be changed afterwards.
    const auto open = [](const std::string& path) {
        struct stat info {};
        auto opened = Antivirus::FileByDescriptor::openRegularFile(path, info);
        opened.setJudgedIdentity(Antivirus::FileByDescriptor::FileIdentity::of(info));
        return std::make_shared<const Antivirus::FileByDescriptor::Descriptor>(std::move(opened));
    };
    const auto slowPath = file("slower.bin", "ZVTEST-SLOWER-OBJECT");
    const auto cleanPath = file("clean.txt", "nothing to find here");

    std::mutex mutex;
    // Optional tells a callback that hasn't come yet from one that came with an empty list.
    std::optional<std::vector<Antivirus::AntivirusScanResult>> slowResults, cleanResults;
    // Runs on a thread of its own, so the test can queue the second file while the first call is
    // still waiting for its deadline.
    std::thread caller([&] {
        realtime->scanDescriptor(
            open(slowPath), slowPath, OVAVModels::ScanType::realTime(),
            [&](const std::vector<Antivirus::AntivirusScanResult>& results) {
                std::lock_guard lock(mutex);
                slowResults = results;
            },
            Platform::Clock::current()->now() + std::chrono::milliseconds(500));
    });
    // Makes sure the slow file holds the instance; otherwise the clean one could be scanned first
    // and the test would show nothing about the abort.
    ASSERT_TRUE(TestSupport::eventually([&] { return realtime->availableInstanceCount() == 0; }));
    realtime->scanDescriptor(open(cleanPath), cleanPath, OVAVModels::ScanType::realTime(),
                             [&](const std::vector<Antivirus::AntivirusScanResult>& results) {
                                 std::lock_guard lock(mutex);
                                 cleanResults = results;
                             });
    // Well under the engine's own real-time limit (8 s), which alone would end the slow scan.
    const bool cleanScanned = TestSupport::eventually(
        [&] {
            std::lock_guard lock(mutex);
            return cleanResults.has_value();
        },
        std::chrono::seconds(5));
    // Joined before the next ASSERT, because leaving the test with a joinable thread would end the
    // whole process.
    caller.join();
    ASSERT_TRUE(cleanScanned) << "the file behind the aborted scan waited for the instance";
    std::lock_guard lock(mutex);
    ASSERT_TRUE(slowResults.has_value());
    // An aborted scan says nothing about the file, so its result must not be remembered, while the
    // finished scan of the clean file may be.
    EXPECT_FALSE(Antivirus::RealTimeProtectionManager::verdict(*slowResults).cache);
    EXPECT_TRUE(Antivirus::RealTimeProtectionManager::verdict(*cleanResults).cache);
}

TEST_F(EngineScanner, ACloudScanIsTheEngineScanWhateverTheNameNowIs)
{
    start();
    // The shim is given a pointer to this text, so the string is a local that outlives the
    // instance.
    const std::string user = "manualOrScheduled_cloud";
    const auto created = av_create_instance(user.c_str(), routeReport, false);
    ASSERT_EQ(created.status, 0);
    ASSERT_NE(created.instance, nullptr);
    // A name that cannot be hashed by the shim is still the engine's to judge: its own result and
    // report, never an errno of an open the shim made.
    const auto absent = (files / "absent").string();
    const auto plain = av_scan(created.instance, absent.c_str());
    // Taken between the two scans: if the plain scan gives 1 report, the cloud scan must bring the
    // total to 2.
    const auto plainReports = reports().size();
    EXPECT_NE(plainReports, 0u);
    EXPECT_EQ(av_clq_scan(created.instance, absent.c_str()), plain);
    EXPECT_NE(plain, ENOENT);
    EXPECT_EQ(reports().size(), 2 * plainReports);
    // A link is never followed by the shim to a file of its choosing: the engine judges the name.
    const auto eicar = file("eicar.com", kEicar);
    const auto link = files / "link.com";
    fs::create_symlink(eicar, link);
    // The order in which the two scans run is not fixed by the language, which doesn't matter
    // here: only their equality is checked.
    EXPECT_EQ(av_clq_scan(created.instance, link.c_str()), av_scan(created.instance, link.c_str()));
    // A file that is there is scanned by the engine with the cloud lookup, and found.
    {
        std::lock_guard lock(gReportsLock);
        // The scans of the link may already have reported a detection, which must not count for
        // the file itself.
        gReports.clear();
    }
    // Returns 0 even though the file is infected: the code tells how the scan went, and the
    // verdict comes through the callback.
    EXPECT_EQ(av_clq_scan(created.instance, eicar.c_str()), 0);
    const auto found = reports();
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [](const RoutedReport& report) {
        return report.id == KELDRO_CALLBACK_FILE_STATUS && report.status == KELDRO_STATUS_INFECTED;
    }));
    // This instance belongs to no scanner, so TearDown wouldn't release it, and the engine's stop
    // would return 68.
    EXPECT_EQ(av_release_instance(created.instance, routeReport), 0);
    EXPECT_EQ(av_release_instance(nullptr, routeReport), 1);
    EXPECT_EQ(av_stop_scan(nullptr), 1);
}

TEST_F(EngineScanner, StartingAndCreatingInstancesLogsNoErrorAndPrintsNothing)
{
    {
        std::lock_guard lock(gLogLock);
        gLog.clear();
    }
    ::testing::internal::CaptureStdout();
    start();
    auto manual = scanner(AVScannerType::manualOrScheduled, 2);
    auto realtime = scanner(AVScannerType::realtime, 1);
    manual->createInstances();
    realtime->createInstances();
    submit(manual, file("eicar.com", kEicar));
    submit(realtime, file("clean.txt", "nothing to see"));
    ASSERT_TRUE(scansEnd());
    // Released while output is still captured, so anything printed on release is caught too.
    manual->releaseInstances();
    realtime->releaseInstances();
    const auto printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "");
    std::lock_guard lock(gLogLock);
    std::size_t versions = 0;
    for (const auto& [level, message] : gLog) {
        EXPECT_LT(level, KELDRO_LOG_ERROR) << message;
        EXPECT_EQ(message.find("Buffer too small"), std::string::npos) << message;
        // The comparison adds 1 for a line that begins with this text and 0 for others.
        versions += message.rfind("[AV engine] Engine version: ", 0) == 0;
        // A line per scanned file is for debugging only.
        if (message.find("KELDRO_scan") != std::string::npos) {
            EXPECT_EQ(level, KELDRO_LOG_DEBUG) << message;
        }
    }
    // Two manual instances and one real-time instance give 3 lines.
    EXPECT_EQ(versions, 3u) << "each instance logs the engine version it read";
}

// The option an instance sets is what it asks for; whether detections are checked is the library's
// to say, and a line of the instance must not claim the check is on when no server is configured.
TEST_F(EngineScanner, TheFalsePositiveControlLinesSayWhatIsAskedAndWhatIsDone)
{
    {
        std::lock_guard lock(gLogLock);
        gLog.clear();
    }
    start();
    auto realtime = scanner(AVScannerType::realtime, 2);
    realtime->createInstances();
    realtime->releaseInstances();
    std::lock_guard lock(gLogLock);
    std::size_t requested = 0;
    bool noServer = false;
    for (const auto& [level, message] : gLog) {
        EXPECT_NE(message.rfind("[AV engine] False positive control: ", 0), 0u) << message;
        // The whole line must match, so a request with another value isn't counted. The two
        // instances created above give 2.
        requested += message == "[AV engine] False positive control requested: 1";
        if (message.find("No false-positive control server is configured") != std::string::npos) {
            noServer = true;
            EXPECT_NE(message.find("off for every instance"), std::string::npos) << message;
        }
    }
    EXPECT_EQ(requested, 2u);
    EXPECT_TRUE(noServer) << "this build names no false-positive control server and must say so";
}

// ---- Scans through the scanner's descriptors, with the quarantine behind them ----

class EngineQuarantine : public EngineScanner {
protected:
    void SetUp() override
    {
        // The base part runs first, since it prepares the folders, the settings and the manager
        // that quarantiningScanner uses.
        EngineScanner::SetUp();
        store = AntivirusStoreTestSupport::makeStore(AntivirusStoreTestSupport::databaseFile(root));
        quarantineFolder = root.path() / "var/lib/Orvanta/Quarantine";
    }
    std::shared_ptr<AVScanner> quarantiningScanner(Antivirus::QuarantineService::Options options = {})
    {
        // Overwrites any folder the caller set, so moves always end in the test's own root; other
        // options, such as beforeMove, are kept.
        options.quarantineFolder = quarantineFolder;
        quarantine = Antivirus::QuarantineService::make(store, std::make_shared<Antivirus::QuarantineFileManager>(), {},
                                                        std::move(options));
        // Uses the real report callback, which passes detections on to the quarantine service, and
        // a single instance, so that jobs run one after another. TearDown releases it through the
        // scanners list.
        scanners.push_back(AVScanner::make(AVScannerType::manualOrScheduled, 1, delegate, manager, nullptr, nullptr,
                                           quarantine, av_scan_callback));
        scanners.back()->createInstances();
        return scanners.back();
    }
    // Scans `paths` through the walk and waits for the request's end and the quarantine moves.
    bool scanToTheEnd(const std::shared_ptr<AVScanner>& target, std::vector<std::string> paths)
    {
        std::atomic<bool> done{false};
        target->scan(std::move(paths), OVAVModels::ScanType::customScan(), false,
                     [&](std::vector<Antivirus::AntivirusScanResult>) { done = true; });
        // The outcome is returned and not asserted, so a caller can clean up before it fails the
        // test.
        const bool ended = TestSupport::eventually([&] { return done.load(); }, std::chrono::seconds(30));
        Antivirus::ScanReportHandler::waitForQuarantineMoves();
        return ended;
    }
    fs::path storage() const { return quarantineFolder / "storage"; }

    std::shared_ptr<Antivirus::AntivirusFileManager> store;
    std::shared_ptr<Antivirus::QuarantineService> quarantine;
    fs::path quarantineFolder;
};

// The walk saw a regular file; by the time its job opens it, it is a FIFO with no writer. The job
// must neither block nor read it: it is reported as not scanned, the rest of the folder is scanned
// and quarantined, and the scan ends.
TEST_F(EngineQuarantine, AFifoSwappedInMidScanIsReportedNotScannedAndTheScanEnds)
{
    start();
    auto manual = quarantiningScanner();
    const auto folder = files / "scan";
    fs::create_directories(folder);
    const auto victim = folder / "victim.bin";
    writeFile(victim, "harmless");
    writeFile(folder / "eicar.com", kEicar);
    // The one instance is busy, so the walk's jobs wait for it.
    submit(manual, file("slow.bin", "ZVTEST-SLOW-OBJECT"));
    // Only when the instance is seen busy with the slow file is it certain that the walk's jobs
    // will have to wait.
    ASSERT_TRUE(TestSupport::eventually([&] { return manual->instances()[0]->currentlyScanningFile() == (files / "slow.bin").string(); }));

    std::atomic<bool> done{false};
    manual->scan({folder.string()}, OVAVModels::ScanType::customScan(), false,
                 [&](std::vector<Antivirus::AntivirusScanResult>) { done = true; });
    // The walk has finished and has seen the regular file, while its job is still queued behind
    // the slow scan: the moment to swap it.
    ASSERT_TRUE(TestSupport::eventually([&] { return delegate->walked.load() == 1; }));
    // mkfifo fails when the name exists, so the regular file has to go first.
    fs::remove(victim);
    ASSERT_EQ(::mkfifo(victim.c_str(), 0666), 0);

    ASSERT_TRUE(TestSupport::eventually([&] { return done.load(); }, std::chrono::seconds(30))) << "the scan ended";
    // The slow file went through submit and the folder through scan(), so both ends are waited for
    // before the failures are counted.
    ASSERT_TRUE(scansEnd());
    Antivirus::ScanReportHandler::waitForQuarantineMoves();
    {
        std::lock_guard lock(delegate->mutex);
        ASSERT_EQ(delegate->failed.size(), 1u);
        EXPECT_EQ(delegate->failed[0].first, victim.string());
        EXPECT_EQ(delegate->failed[0].second, AntivirusServiceError::avEngineError(AVEngineError::KELDRO_E_FILE_OPEN));
    }
    EXPECT_FALSE(fs::exists(folder / "eicar.com"));
    const auto records = store->getQuarantineFiles();
    // Looks for this one path, so exactly one record must exist for the detected file whatever
    // else the store holds.
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [&](const auto& r) { return r.path() == (folder / "eicar.com").string(); }),
              1);
}

TEST_F(EngineQuarantine, AFileDeeperThanAPathCanNameIsScannedAndQuarantined)
{
    start();
    auto manual = quarantiningScanner();
    const auto base = files / "deep";
    fs::create_directories(base);
    const auto deep = DeepPathTestSupport::makeDeepFile(base, 5000, kEicar);
    const bool ended = scanToTheEnd(manual, {base.string()});
    // Records are read and the deep folders removed before the first ASSERT, so a failed check
    // doesn't leave behind a tree that needs its own helper to delete.
    const auto records = store->getQuarantineFiles();
    DeepPathTestSupport::removeDeepContents(base);
    ASSERT_TRUE(ended);
    {
        std::lock_guard lock(delegate->mutex);
        EXPECT_TRUE(delegate->failed.empty());
    }
    const auto found = delegate->infected();
    ASSERT_EQ(found.size(), 1u);
    // The full path must be reported and stored, even though no single call could open the file by
    // it.
    EXPECT_EQ(found[0].filePath, deep);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].path(), deep);
    // The stored file is named after the record's id, not the original name, so the length of the
    // original path plays no part.
    EXPECT_TRUE(fs::exists(storage() / (records[0].id() + ".infected")));
}

// Between the verdict and the move, the scanned file's folder becomes a link to a folder holding
// an unrelated file of the same name: that file stays, and the infected one is reported but not
// moved (nor renamed in place).
TEST_F(EngineQuarantine, AFolderSwappedForALinkBeforeTheMoveLeavesTheUnrelatedFileInPlace)
{
    start();
    const auto other = root.path() / "etc";
    fs::create_directories(other);
    writeFile(other / "passwd", "root:x:0:0");
    const auto downloads = files / "Downloads";
    fs::create_directories(downloads);
    writeFile(downloads / "passwd", kEicar);
    Antivirus::QuarantineService::Options options;
    options.beforeMove = [&](const fs::path&) {
        // Makes the swap happen once: on a second call the name is already the link, and renaming
        // again would move that instead of the folder.
        if (!fs::is_symlink(downloads)) {
            fs::rename(downloads, files / "Downloads.real");
            fs::create_directory_symlink(other, downloads);
        }
    };
    auto manual = quarantiningScanner(std::move(options));
    ASSERT_TRUE(scanToTheEnd(manual, {(downloads / "passwd").string()}));

    EXPECT_EQ(delegate->infected().size(), 1u) << "the detection is reported";
    EXPECT_EQ(AntivirusStoreTestSupport::readFile(other / "passwd"), "root:x:0:0");
    // Exactly one entry means that nothing was added beside the file or taken away, which the
    // content check alone wouldn't show.
    EXPECT_EQ(std::distance(fs::directory_iterator(other), {}), 1) << "nothing renamed in the other folder";
    // The infected file is found under its renamed folder with the same name and content, so the
    // refused move left it untouched.
    EXPECT_EQ(AntivirusStoreTestSupport::readFile(files / "Downloads.real/passwd"), kEicar);
    EXPECT_TRUE(store->getQuarantineFiles().empty());
    // is_empty throws for a missing folder, so this also requires that the storage folder was
    // created, with nothing left in it by the refused move.
    EXPECT_TRUE(fs::is_empty(storage()));
}

} // namespace
