// Walks of different users over one scanner. A user whose walks are slow, and who asks for more of
// them than the pool has threads, holds up only itself: root's walk starts and ends meanwhile, one
// slice of the user's walks runs at a time, and the user's stop ends only the user's walks. Root
// is needed to walk with another user's rights.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/CallerFileAccess.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/DirectoryWalk.hpp"

#include "Platform/Dispatch/SharedPool.hpp"
#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>

namespace {

using namespace Antivirus;
using OVAVModels::ScanType;
namespace fs = std::filesystem;

// A scanner stand-in whose file jobs are done as soon as offered; looking at an entry inside the
// slow folder waits until the test lets go, as a walk of a slow file system would.
class SlowFolderHost final : public ScanRequestHost {
public:
    explicit SlowFolderHost(const std::string& slowFolder) : slowPrefix_(slowFolder + "/") {}

    const Platform::DispatchQueue& scannerQueue() const override { return queue_; }
    bool isManualOrScheduled() const override { return true; }
    std::shared_ptr<AntivirusServiceDelegate> serviceDelegate() const override { return nullptr; }
    bool isExcluded(const std::string& path) const override
    {
        if (path.rfind(slowPrefix_, 0) == 0) {
            std::unique_lock lock(mutex_);
            ++waiting_;
            changed_.wait(lock, [&] { return !slow_; });
            --waiting_;
        }
        return false;
    }
    bool externalScanEnabled() const override { return false; }
    bool isExternalStoragePath(const std::string&) const override { return false; }
    ScanStops& scanStops() override { return stops_; }
    void addToScansRunningCount(int) override {}
    void resetManuallyScannedFilesCount() override {}
    void submitFileScan(const std::string& path, const ScanType&, bool, const std::shared_ptr<ScanResultCollector>&,
                        const Platform::DispatchGroup& group, ScanStops::Token stop,
                        const std::shared_ptr<CallerFileAccess>&) override
    {
        {
            std::lock_guard lock(mutex_);
            offered_.emplace_back(stop.owner, path);
        }
        group.leave();
    }
    bool hasFileScanRoom(uid_t) const override { return true; }
    void whenFileScanRoom(uid_t, std::function<void()> resume) override { resume(); }
    WalkTurns& walkTurns() override { return turns_; }

    void letGo()
    {
        std::lock_guard lock(mutex_);
        slow_ = false;
        changed_.notify_all();
    }
    int waiting() const
    {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    std::size_t offeredFor(uid_t owner) const
    {
        std::lock_guard lock(mutex_);
        std::size_t count = 0;
        for (const auto& [offeredOwner, path] : offered_) {
            count += offeredOwner == owner ? 1 : 0;
        }
        return count;
    }

private:
    const std::string slowPrefix_;
    Platform::DispatchQueue queue_{"walk.turns.test", Platform::DispatchQoS::unspecified,
                                   Platform::DispatchQueue::Attributes::concurrent};
    ScanStops stops_;
    WalkTurns turns_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool slow_ = true;
    mutable int waiting_ = 0;
    std::vector<std::pair<uid_t, std::string>> offered_;
};

// Completions counted where a walk that outlives the test can still reach them.
struct Finished {
    std::atomic<int> user{0};
    std::atomic<int> root{0};
};

TEST(PrivilegedWalkTurns, AUsersSlowWalksHoldUpOnlyThatUser)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to walk with another user's rights";
    }
    using namespace std::chrono_literals;
    TestSupport::TempRoot root;
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    const auto slow = root.path() / "slow";
    fs::create_directories(slow);
    for (int i = 0; i < 3; ++i) {
        std::ofstream(slow / ("f" + std::to_string(i))) << "x";
    }
    const auto quick = root.path() / "quick.txt";
    std::ofstream(quick) << "x";

    const auto host = std::make_shared<SlowFolderHost>(slow.string());
    const auto finished = std::make_shared<Finished>();
    constexpr uid_t user = 65534;
    const int requests = static_cast<int>(Platform::sharedPoolThreadCount()) + 2;
    // Whatever fails below, the user's walks are let go and ended before the folder goes.
    struct LetGo {
        SlowFolderHost& host;
        const Finished& finished;
        int requests;
        ~LetGo()
        {
            host.letGo();
            TestSupport::eventually([&] { return finished.user.load() == requests; }, 10s);
        }
    } letGo{*host, *finished, requests};

    for (int i = 0; i < requests; ++i) {
        DirectoryWalk::Options asUser{nullptr, CallerFileAccess::forCaller(CallerRights{user, user, {}, false})};
        DirectoryWalk::scan(host, {slow.string()}, ScanType::customScan(), false,
                            [finished](std::vector<AntivirusScanResult>) { ++finished->user; }, asUser);
    }
    ASSERT_TRUE(TestSupport::eventually([&] { return host->waiting() >= 1; }));

    DirectoryWalk::scan(host, {quick.string()}, ScanType::customScan(), false,
                        [finished](std::vector<AntivirusScanResult>) { ++finished->root; }, DirectoryWalk::Options{});
    EXPECT_TRUE(TestSupport::eventually([&] { return finished->root.load() == 1; }, 10s))
        << "root's walk waited for the user's";
    EXPECT_EQ(host->offeredFor(0), 1u);
    EXPECT_EQ(host->waiting(), 1) << "one slice of the user's walks at a time";

    // The user stops its own scans: its walks end without offering a file, root's next one runs whole.
    host->scanStops().stopOwner(user);
    host->letGo();
    ASSERT_TRUE(TestSupport::eventually([&] { return finished->user.load() == requests; }, 10s));
    EXPECT_EQ(host->offeredFor(user), 0u);
    DirectoryWalk::scan(host, {slow.string()}, ScanType::customScan(), false,
                        [finished](std::vector<AntivirusScanResult>) { ++finished->root; }, DirectoryWalk::Options{});
    ASSERT_TRUE(TestSupport::eventually([&] { return finished->root.load() == 2; }));
    EXPECT_EQ(host->offeredFor(0), 4u);
}

} // namespace
