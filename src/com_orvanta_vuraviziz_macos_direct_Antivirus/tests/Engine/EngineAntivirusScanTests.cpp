// On-demand scans through the antivirus service, a real scanner and the engine interface library over
// the stand-in engine: detections, quarantine on real files, exclusions, links, pseudo file systems,
// stopping, and a file that vanishes before its scan.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/ShimEngineTestSupport.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVScanner.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Records/AntivirusFileManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusService.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusServiceError.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/ExclusionListManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineFileManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineService.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/ScanReportHandler.hpp"

#include "OVAVRealmModels/AntivirusRealmConfiguration.hpp"
#include "OVModels/Constants/Constants.hpp"
#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

namespace {

using namespace Antivirus;
using OVAVModels::AntivirusScanResultType;
using OVAVModels::ScanType;
namespace fs = std::filesystem;

// Runs on-demand scans of real files in a temporary folder and checks what is reported, moved or
// left alone. The set-up builds an engine folder with a signature list, then joins store,
// quarantine, exclusions, scanner and service. A test writes files, hands paths to the service and
// waits for its completion, while ScanLog records what the scanner reports on the way. Scans, list
// reloads and quarantine moves finish asynchronously, so the tests wait for each before they check
// its result. This string is the trigger of an added slow signature that keeps a scan busy.
const std::string kStuck = "ZVTEST-STUCK-OBJECT";
const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// Collects the scanner's reports for the tests. The containers share one mutex, and the getters
// return copies, so a test can poll while a scan is still reporting.
class ScanLog final : public AntivirusServiceDelegate {
public:
    // Read without the lock, so a test has to set it before the scan starts.
    std::function<void(const std::string&)> beforeScan;

    void willScanFile(const std::string& path) override
    {
        // The hook runs outside the lock and before the path is recorded, so a path seen in
        // willScan() has already been through it.
        if (beforeScan) {
            beforeScan(path);
        }
        std::lock_guard lock(mutex_);
        willScan_.insert(path);
    }
    void didScanFile(const AntivirusScanResult& result, std::int64_t) override
    {
        std::lock_guard lock(mutex_);
        results_.push_back(result);
    }
    void willScanProvidedPath(const std::string&) override {}
    void didScanProvidedPath(const std::string&) override {}
    // Keeps the engine's code where the error carries one. An AntivirusServiceError without an
    // engine code, or an exception of another type, is stored as an empty optional, so the path
    // still counts as failed.
    void providedPathScanFailed(const std::string& path, std::exception_ptr error) override
    {
        std::optional<std::int64_t> code;
        try {
            // Rethrowing is the way to learn the type behind an exception_ptr; the pointer must
            // not be null.
            std::rethrow_exception(error);
        } catch (const AntivirusServiceError& e) {
            if (e.engineError()) {
                code = static_cast<std::int64_t>(*e.engineError());
            }
        } catch (...) {
        }
        std::lock_guard lock(mutex_);
        failures_[path] = code;
    }
    void scanDidFinish(const std::vector<std::string>&) override { ++finished_; }

    std::set<std::string> willScan() const
    {
        std::lock_guard lock(mutex_);
        return willScan_;
    }
    std::vector<AntivirusScanResult> results() const
    {
        std::lock_guard lock(mutex_);
        return results_;
    }
    std::map<std::string, std::optional<std::int64_t>> failures() const
    {
        std::lock_guard lock(mutex_);
        return failures_;
    }
    int finished() const { return finished_; }

private:
    mutable std::mutex mutex_;
    std::set<std::string> willScan_;
    std::vector<AntivirusScanResult> results_;
    std::map<std::string, std::optional<std::int64_t>> failures_;
    std::atomic<int> finished_{0};
};

class EngineAntivirusScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto engine = root_.path() / "engine";
        fs::create_directories(engine);
        // Sets the mode explicitly, because the one create_directories gives depends on the
        // process's umask.
        fs::permissions(engine, fs::perms(0755));
        fs::create_symlink(ZVCORE_MODULE_PATH, engine / "zvcore.dylib");
        std::ofstream(engine / "zvpack.dylib").flush();
        // The fixture's signatures plus one that keeps an instance busy until it is stopped.
        std::ifstream fixture(fs::path(ZVCORE_FIXTURES_DIR) / "signatures.vdf");
        std::vector<std::string> lines;
        for (std::string line; std::getline(fixture, line);) {
            lines.push_back(line);
        }
        ASSERT_FALSE(lines.empty());
        lines.push_back("ZvTest.Stuck\t" + kStuck + "\tslow=600000");
        // The first line ends in a space and the number of signature lines, which has to grow with
        // the added one. With 5 lines after the header, the vector holds 7 entries once the new
        // line is appended, so 6 is written after the kept space.
        const auto countAt = lines.front().rfind(' ');
        std::ofstream vdf(engine / "signatures.vdf");
        vdf << lines.front().substr(0, countAt + 1) << lines.size() - 1 << "\n";
        for (std::size_t i = 1; i < lines.size(); ++i) {
            vdf << lines[i] << "\n";
        }
        // The stream lives until the end of this function, but the service sets the engine up
        // further down, so the contents must reach the disk now.
        vdf.close();
        // Trigger texts of the detecting signatures, by signature name.
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            // Splits name, trigger and optional flags at the tabs. The added line gives the name
            // "ZvTest.Stuck", a trigger of 19 characters and the flags "slow=600000". Without a
            // second tab, the whole rest is the trigger and the flags are empty.
            const auto tab = line.find('\t');
            if (tab == std::string::npos) {
                continue;
            }
            auto rest = line.substr(tab + 1);
            const auto options = rest.find('\t');
            const std::string trigger = rest.substr(0, options);
            const std::string flags = options == std::string::npos ? "" : rest.substr(options + 1);
            // Leaves out signatures that the detection test cannot use: a hex trigger is not plain
            // text to write into a file, an error flag does not stand for a detection, and a slow
            // one would hold the scan up.
            if (trigger.rfind("hex:", 0) == 0 || flags.find("error=") != std::string::npos ||
                flags.find("slow=") != std::string::npos) {
                continue;
            }
            triggers_.emplace_back(line.substr(0, tab), trigger);
        }
        ASSERT_FALSE(triggers_.empty());

        // The lambda owns a copy of the path, so opening the realm does not depend on this
        // function's locals.
        store_ = AntivirusFileManager::make([file = root_.path() / "av.realm"] {
            return OVModels::Realm::open(OVAVRealmModels::AntivirusRealmConfiguration::getConfig(
                file, true, OVModels::Constants::realmSchemaVersion));
        });
        quarantineFolder_ = root_.path() / "Quarantine";
        QuarantineService::Options quarantineOptions;
        quarantineOptions.quarantineFolder = quarantineFolder_;
        quarantine_ = QuarantineService::make(store_, std::make_shared<QuarantineFileManager>(), {}, quarantineOptions);
        ExclusionListManager::Options exclusionOptions;
        exclusionOptions.shippedResource = [] { return std::optional<fs::path>(); };
        // The same storage folder in which the detection test looks for the quarantined files.
        exclusionOptions.quarantineStorage = quarantineFolder_ / "storage";
        exclusions_ = ExclusionListManager::make(store_, std::make_shared<QuarantineFileManager>(), exclusionOptions);

        engine_ = std::make_shared<ShimEngine>(
            AntivirusSetupConfiguration{"7", engine.string(), (root_.path() / "av.realm").string(), engine.string(),
                                        "/Applications/Orvanta.app/"});
        scanner_ = AVScanner::make(AVScannerType::manualOrScheduled, 2, log_, engine_, exclusions_, nullptr, quarantine_);
        service_ = AntivirusService::make(engine_, AntivirusService::Lists{exclusions_, nullptr, nullptr, nullptr, nullptr});
        // The queue is drained between registering and setting up, so the scanner is known to the
        // service when setupService runs and its instances can then be checked as ready.
        service_->registerScanner(scanner_);
        service_->drainQueue();
        ASSERT_NO_THROW(service_->setupService());
        ASSERT_TRUE(service_->areInstancesReady(AVScannerType::manualOrScheduled));
        // The set-up's own reload of the exclusion list runs on the manager's queue; a list
        // queued behind it tells when it has run, so it never reads the store after the
        // temporary root is gone.
        std::atomic<bool> listsLoaded{false};
        exclusions_->reloadExclusionList(std::vector<OVAVModels::ExcludedFileData>{}, [&] { listsLoaded = true; });
        ASSERT_TRUE(TestSupport::eventually([&] { return listsLoaded.load(); }, std::chrono::seconds(30)));
    }

    void TearDown() override
    {
        // A test that failed half-way may leave a scan running in the engine; it must end before the
        // process does.
        if (service_->isScanInProgress(AVScannerType::manualOrScheduled)) {
            std::atomic<bool> stopped{false};
            service_->stopScan(AVScannerType::manualOrScheduled, [&] { stopped = true; });
            // Waits for both signs of the end, the stop's completion and the service no longer
            // reporting a scan, before the service itself is stopped.
            EXPECT_TRUE(TestSupport::eventually(
                [&] { return stopped.load() && !service_->isScanInProgress(AVScannerType::manualOrScheduled); },
                std::chrono::seconds(60)));
        }
        service_->stopService();
        // The state is checked after the drain, so that work queued by the stop has run by then.
        service_->drainQueue();
        EXPECT_FALSE(service_->isServiceStarted());
    }

    std::string write(const std::string& relative, const std::string& content)
    {
        const auto path = root_.path() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    // Scans the paths and returns once the completion has delivered the results and the quarantine
    // work that follows has settled, so callers may check the disk and the records straight away.
    std::vector<AntivirusScanResult> scan(std::vector<std::string> paths)
    {
        std::atomic<bool> done{false};
        std::vector<AntivirusScanResult> results;
        service_->scanPaths(std::move(paths), AVScannerType::manualOrScheduled, ScanType::customScan(),
                            [&](std::vector<AntivirusScanResult> r) {
                                results = std::move(r);
                                // Set after the results are in place: the waiting thread reads
                                // them once it sees this flag.
                                done = true;
                            });
        // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void.
        EXPECT_TRUE(TestSupport::eventually([&] { return done.load(); }, std::chrono::seconds(30)));
        ScanReportHandler::waitForQuarantineMoves();
        quarantine_->waitForNotifications();
        return results;
    }

    // Declared first and so destroyed last: the folder outlives the store, quarantine and scanner
    // that work on files in it.
    TestSupport::TempRoot root_;
    std::vector<std::pair<std::string, std::string>> triggers_; // name, trigger text
    std::shared_ptr<AntivirusFileManager> store_;
    fs::path quarantineFolder_;
    std::shared_ptr<QuarantineService> quarantine_;
    std::shared_ptr<ExclusionListManager> exclusions_;
    std::shared_ptr<ShimEngine> engine_;
    std::shared_ptr<ScanLog> log_ = std::make_shared<ScanLog>();
    std::shared_ptr<AVScanner> scanner_;
    std::shared_ptr<AntivirusService> service_;
};

// Compares whole sets and maps instead of looking for single entries, so an extra scanned file, a
// wrong signature name or a missed detection fails the test alike.
TEST_F(EngineAntivirusScanTest, OnDemandScanFindsAndQuarantinesEverySignature)
{
    std::map<std::string, std::string> detections; // path -> signature name
    detections[write("tree/eicar.com", kEicar)] = "Eicar-Test-Signature";
    int n = 0;
    for (const auto& [name, trigger] : triggers_) {
        // The trigger sits between other text, so it must be found inside a file and not just as
        // its whole content. Samples are spread over sub0 to sub2, where the unsuspicious files
        // lie too.
        detections[write("tree/sub" + std::to_string(n % 3) + "/sample" + std::to_string(n) + ".bin",
                         "head " + trigger + " tail")] = name;
        ++n;
    }
    std::set<std::string> clean;
    for (int i = 0; i < 12; ++i) {
        clean.insert(write("tree/sub" + std::to_string(i % 3) + "/clean" + std::to_string(i) + ".txt", "nothing here"));
    }
    // Holds a detectable text, so nothing but the exclusion keeps it out of the results.
    const auto excluded = write("tree/excluded/eicar.txt", kEicar);
    exclusions_->reloadExclusionList(std::vector<OVAVModels::ExcludedFileData>{
        OVAVModels::ExcludedFileData("B7C1F1E2-0000-4000-8000-000000000001", excluded, "eicar.txt", std::nullopt,
                                     std::nullopt)});
    // The reload takes effect asynchronously; a scan started earlier could still see the old list.
    ASSERT_TRUE(TestSupport::eventually([&] { return exclusions_->isExcluded(excluded); }));
    // Lies beside the scanned tree and can be reached from it through the two links alone, so a
    // scan that followed either would report it.
    const auto outside = write("outside/eicar.txt", kEicar);
    fs::create_symlink(outside, root_.path() / "tree/link-to-eicar");
    fs::create_symlink(root_.path() / "outside", root_.path() / "tree/link-to-folder");

    const auto results = scan({(root_.path() / "tree").string(), "/proc/self/fd"});

    // Every file but the excluded one and the links was scanned; nothing under /proc.
    std::set<std::string> expectedScanned = clean;
    for (const auto& [path, name] : detections) {
        expectedScanned.insert(path);
    }
    EXPECT_EQ(log_->willScan(), expectedScanned);
    // Two paths in one request still end in a single finish report.
    EXPECT_EQ(log_->finished(), 1);

    std::map<std::string, std::string> found;
    for (const auto& result : results) {
        EXPECT_EQ(result.scanType, ScanType::customScan());
        if (result.type == AntivirusScanResultType::infected || result.type == AntivirusScanResultType::suspicious) {
            // A detection without a name becomes an empty string, which then differs from the
            // expected signature name.
            found[result.filePath] = result.malwareName.value_or("");
        }
    }
    EXPECT_EQ(found, detections);

    // Infected files moved into the quarantine with their records; suspicious ones stay.
    const auto records = quarantine_->synchronizeQuarantineList();
    std::set<std::string> quarantinedPaths;
    // For a record, both halves of the move are checked: the file is in storage as its id plus
    // ".infected", and nothing is left at the original path.
    for (const auto& record : records) {
        quarantinedPaths.insert(record.path());
        EXPECT_TRUE(fs::exists(quarantineFolder_ / "storage" / (record.id() + ".infected"))) << record.id();
        EXPECT_FALSE(fs::exists(record.path())) << record.path();
    }
    std::set<std::string> infectedPaths;
    for (const auto& result : results) {
        if (result.type == AntivirusScanResultType::infected) {
            infectedPaths.insert(result.filePath);
        }
    }
    // Without this check, two empty sets would compare equal and the next line would prove
    // nothing.
    EXPECT_FALSE(infectedPaths.empty());
    EXPECT_EQ(quarantinedPaths, infectedPaths);
    struct stat st {};
    ASSERT_EQ(::stat(quarantineFolder_.c_str(), &st), 0);
    // Access to the quarantine folder must be limited to its owner.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_TRUE(fs::exists(excluded));
    EXPECT_TRUE(fs::exists(outside));
    for (const auto& path : clean) {
        EXPECT_TRUE(fs::exists(path));
    }
}

TEST_F(EngineAntivirusScanTest, StopEndsTheRunningScanAndTheRequest)
{
    const auto slow = write("tree/slow.bin", kStuck);
    for (int i = 0; i < 6; ++i) {
        write("tree/clean" + std::to_string(i) + ".txt", "fine");
    }
    std::atomic<bool> done{false};
    service_->scanPaths({(root_.path() / "tree").string()}, AVScannerType::manualOrScheduled, ScanType::customScan(),
                        [&](std::vector<AntivirusScanResult>) { done = true; });
    // Stops only after the slow file has been announced; an earlier stop could end the request
    // before the engine had anything to abort.
    ASSERT_TRUE(TestSupport::eventually([&] { return log_->willScan().count(slow) == 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(service_->isScanInProgress(AVScannerType::manualOrScheduled));

    std::atomic<bool> stopped{false};
    service_->stopScan(AVScannerType::manualOrScheduled, [&] { stopped = true; });
    ASSERT_TRUE(TestSupport::eventually([&] { return done.load(); }, std::chrono::seconds(30)));
    // Read once, without waiting: the stop's completion must have run by the time the scan's
    // completion is seen.
    EXPECT_TRUE(stopped.load());
    // Indexing works on a returned copy. A path without a failure would yield an empty optional,
    // which does not equal the abort code, so a missing report fails here too.
    EXPECT_EQ(log_->failures()[slow], std::optional<std::int64_t>(KELDRO_E_ABORTED));
    EXPECT_EQ(log_->finished(), 1);
    EXPECT_FALSE(service_->isScanInProgress(AVScannerType::manualOrScheduled));
    // An aborted scan gives no verdict, so the file must stay where it was.
    EXPECT_TRUE(fs::exists(slow));
}

TEST_F(EngineAntivirusScanTest, FileThatVanishesBeforeItsScanIsReportedAndTheScanGoesOn)
{
    const auto vanishing = write("tree/a/vanishing.txt", "soon gone");
    const auto eicar = write("tree/b/eicar.com", kEicar);
    // Removes the file when its scan is announced, after the folder walk has found it and before
    // it is recorded as about to be scanned.
    log_->beforeScan = [&](const std::string& path) {
        if (path == vanishing) {
            fs::remove(path);
        }
    };
    const auto results = scan({(root_.path() / "tree").string()});

    // Reported either as the engine's failure to open it or as a failed file scan.
    bool reported = log_->failures().count(vanishing) == 1;
    for (const auto& result : results) {
        reported = reported || result.filePath == vanishing;
    }
    EXPECT_TRUE(reported);
    // The detectable file in the other folder was still scanned and moved away, which shows that
    // the failure did not end the request.
    EXPECT_FALSE(fs::exists(eicar));
    // One record, for the detected file; the vanished one must not leave a record behind.
    EXPECT_EQ(quarantine_->synchronizeQuarantineList().size(), 1u);
    EXPECT_EQ(log_->finished(), 1);
}

} // namespace
