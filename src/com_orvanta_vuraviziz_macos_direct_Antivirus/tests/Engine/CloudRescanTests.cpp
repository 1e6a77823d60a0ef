// The cloud re-scan rules: which reports qualify, one re-scan per remembered path, forgetting on the
// pruning timer's ticks (ManualClock), and the service's silent end for an unregistered scanner.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/CLQManager.hpp"

#include "tests/support/TempRoot.hpp"

#include "Platform/Dispatch/Clock.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace {

using namespace Antivirus;
using OVAVModels::AntivirusScanResultType;
using OVAVModels::ScanType;
using namespace std::chrono_literals;

// Checks when a scan report makes CLQManager ask the service for a cloud re-scan. The fixture
// feeds reports to the manager, the manager answers through scanPathsWithCLQ of a recording
// service, and the tests count the Rescan entries gathered there. A manual clock drives the
// pruning timer, so a test reaches a tick by advancing the clock instead of waiting. The timer has
// to be started before the clock moves, which the set-up does.
struct Rescan {
    std::vector<std::string> paths;
    AVScannerType scanner;
    ScanType scanType;
};

// Records the cloud re-scans asked for; everything else is unused here.
class RecordingService final : public AntivirusServiceProtocol {
public:
    // Returns a copy taken under the lock, so a test can inspect it while other threads still
    // record.
    std::vector<Rescan> rescans() const
    {
        std::lock_guard lock(mutex_);
        return rescans_;
    }

    std::optional<ScanType> scanType() const override { return std::nullopt; }
    void setScanType(std::optional<ScanType>) override {}
    void setupService() override {}
    Support::Promise<void> reloadService() override { return Support::Promise<void>::fulfilled(); }
    void stopService() override {}
    void startService(const AntivirusSetupConfiguration&) override {}
    void registerScanner(std::shared_ptr<AVScannerProtocol>) override {}
    void stopScan(AVScannerType, std::function<void()>) override {}
    void stopScansOf(AVScannerType, uid_t, std::function<void()>) override {}
    bool isScanInProgress(AVScannerType) override { return false; }
    bool areInstancesReady(AVScannerType) override { return false; }
    std::int64_t manuallyScannedFilesCount(AVScannerType) const override { return 0; }
    void scanPaths(std::vector<std::string>, AVScannerType, ScanType, ScanCompletion) override {}
    void scanDescriptor(int, std::string, AVScannerType, ScanType, ScanCompletion) override {}
    // The one call with an effect. It locks because the concurrent test reports from eight
    // threads, and an unguarded push_back could corrupt the count it checks.
    void scanPathsWithCLQ(std::vector<std::string> paths, AVScannerType scanner, ScanType scanType) override
    {
        std::lock_guard lock(mutex_);
        rescans_.push_back({std::move(paths), scanner, std::move(scanType)});
    }

private:
    mutable std::mutex mutex_;
    std::vector<Rescan> rescans_;
};

class CloudRescanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        file_ = (root_.path() / "report.bin").string();
        std::ofstream(file_) << "data";
        manager_->startTimer();
    }

    // An empty path stands for the fixture's regular file, so most reports concern the same path
    // and meet the manager's memory of it.
    AntivirusScanResult report(AntivirusScanResultType type, std::string path = {}) const
    {
        AntivirusScanResult result;
        result.type = type;
        result.filePath = path.empty() ? file_ : std::move(path);
        return result;
    }

    // The default risk of 4 qualifies for a suspicious file, while 3 does not, as the table of
    // cases below shows.
    void suspicious(std::int64_t risk = 4)
    {
        manager_->scanIfNeeded(report(AntivirusScanResultType::suspicious), risk, AVScannerType::realtime,
                               ScanType::realTime());
    }

    TestSupport::TempRoot root_;
    std::shared_ptr<Platform::ManualClock> clock_ = std::make_shared<Platform::ManualClock>();
    // Declared before the manager, so the manual clock is in place when the manager is made and is
    // still there when the manager is destroyed, members being destroyed in reverse order.
    Platform::ScopedClock scoped_{clock_};
    std::shared_ptr<RecordingService> service_ = std::make_shared<RecordingService>();
    std::shared_ptr<CLQManager> manager_ = CLQManager::make(service_);
    std::string file_;
};

TEST_F(CloudRescanTest, QualifyingReportsByTypeAndRiskLevel)
{
    struct Case {
        AntivirusScanResultType type;
        std::int64_t risk;
        bool rescanned;
    };
    const Case cases[] = {
        {AntivirusScanResultType::suspicious, 4, true},  {AntivirusScanResultType::clean, 7, true},
        {AntivirusScanResultType::error, 4, true},       {AntivirusScanResultType::suspicious, 3, false},
        {AntivirusScanResultType::infected, 9, false},   {AntivirusScanResultType::finished, 9, false},
        {AntivirusScanResultType::clean, 0, false},
    };
    for (const auto& c : cases) {
        // A new manager for each case: all cases report the same file, and one that remembered it
        // from the first case would refuse the later ones. The service is shared, hence the
        // difference against the count taken before.
        auto manager = CLQManager::make(service_);
        const auto before = service_->rescans().size();
        manager->scanIfNeeded(report(c.type), c.risk, AVScannerType::manualOrScheduled, ScanType::customScan());
        EXPECT_EQ(service_->rescans().size() - before, c.rescanned ? 1u : 0u)
            << "type " << rawValue(c.type) << " risk " << c.risk;
        EXPECT_EQ(manager->isRemembered(file_), c.rescanned);
    }
    const auto rescans = service_->rescans();
    ASSERT_FALSE(rescans.empty());
    EXPECT_EQ(rescans.front().paths, std::vector<std::string>{file_});
    EXPECT_EQ(rescans.front().scanner, AVScannerType::manualOrScheduled);
    EXPECT_EQ(rescans.front().scanType, ScanType::customScan());
}

// Risk 5 on a suspicious report would qualify by itself, so a refusal here comes from the kind of
// path. The link even points to a file that qualifies under its own name.
TEST_F(CloudRescanTest, OnlyRegularFilesThatAreNoLinksQualify)
{
    const auto folder = root_.path() / "folder";
    std::filesystem::create_directory(folder);
    const auto link = root_.path() / "link";
    std::filesystem::create_symlink(file_, link);
    for (const auto& path : {folder.string(), link.string(), (root_.path() / "missing").string()}) {
        manager_->scanIfNeeded(report(AntivirusScanResultType::suspicious, path), 5, AVScannerType::realtime,
                               ScanType::realTime());
        EXPECT_FALSE(manager_->isRemembered(path)) << path;
    }
    EXPECT_TRUE(service_->rescans().empty());
}

TEST_F(CloudRescanTest, RememberedPathIsRescannedAgainOnlyAfterATickForgetsIt)
{
    // Each step: advance the clock, then a qualifying report; the total re-scans so far.
    struct Step {
        std::chrono::minutes advance;
        std::size_t rescans;
    };
    const Step steps[] = {
        {0min, 1},  // first report
        {10min, 1}, // remembered
        {20min, 1}, // the tick at 30 min finds it exactly 1800 s old: kept
        {29min, 1}, // 59 min: still remembered
        {1min, 2},  // the tick at 60 min forgot it
        {1min, 2},  // the new entry is remembered again
    };
    for (const auto& step : steps) {
        // The clock moves before the report, so a tick that falls due can drop the entry first. At
        // 60 min the entry is 3600 s old and goes, and the report then makes the second re-scan.
        clock_->advance(step.advance);
        suspicious();
        EXPECT_EQ(service_->rescans().size(), step.rescans) << "after " << step.advance.count() << " min";
    }
}

// Looking a path up and remembering it must be one atomic step in the manager. Were they separate,
// two threads could both find the path unknown and both ask for a re-scan.
TEST_F(CloudRescanTest, ConcurrentReportsOfOnePathStartOneRescan)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([this] { suspicious(6); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(service_->rescans().size(), 1u);
}

// The fixture holds the last reference, so the timer must not keep the manager alive: the reset
// has to remove exactly the one timer started in the set-up.
TEST_F(CloudRescanTest, ReleasedManagerStopsItsTimer)
{
    const auto pending = clock_->pendingTimers();
    manager_.reset();
    EXPECT_EQ(clock_->pendingTimers(), pending - 1);
    clock_->advance(2h); // nothing left to fire on a released manager
}

} // namespace
