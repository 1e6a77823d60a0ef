// On-access scanning on a tmpfs of the test's own, and an on-demand scan, with false-positive control
// asking a local HTTPS stand-in: while a victim's open of an EICAR file is held (or after the on-demand
// scan opened it), its name is taken by a FIFO or by a link to a root-only file, before the engine
// reads the opened file. The detection is checked through the
// scan's own descriptor: the open is refused, no scanner thread stays blocked (a second open is
// answered too), and only the EICAR file's digest is sent. Before, the check opened the name: it
// blocked on the FIFO until the deadline allowed the open, and hashed the root-only file.
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVScanner.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineFileManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineService.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Records/AntivirusFileManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ESClientManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/RealTimeProtectionManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusService.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/ScanReportHandler.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/ExclusionListManager.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/RealTimeTestSupport.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/ScanGuardTestSupport.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/ShimEngineTestSupport.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/FpcStandInTestSupport.hpp"

#include "OVAVRealmModels/AntivirusRealmConfiguration.hpp"
#include "OVModels/Constants/Constants.hpp"
#include "Platform/EndpointSecurity/FanotifyEndpointSecurity.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "tests/support/FanotifySandbox.hpp"
#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Antivirus;
using namespace RealTimeTest;
namespace fs = std::filesystem;

const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// An open in a child process (our own process is muted): 0 or its errno.
int openInChild(const std::string& path)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ::_exit(fd < 0 ? errno : 0);
    }
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The stand-in engine with a step of the test's own before each scan (the event's file is open by
// then), and a count of scans.
class HookedEngine final : public ShimEngine {
public:
    using ShimEngine::ShimEngine;
    std::int32_t scan(KELDRO_INSTANCE* instance, const std::string& path) override
    {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard lock(mutex_);
            hook = beforeScan_;
        }
        if (hook) {
            hook(path);
        }
        return ShimEngine::scan(instance, path);
    }
    void setBeforeScan(std::function<void(const std::string&)> hook)
    {
        std::lock_guard lock(mutex_);
        beforeScan_ = std::move(hook);
    }

private:
    std::mutex mutex_;
    std::function<void(const std::string&)> beforeScan_;
};

enum class Swap { fifo, link };

// A step before the scan of `path` (the first one only): its name is taken by a FIFO or by a link to
// `secret`, made at `taken` and renamed over it.
std::function<void(const std::string&)> takeNameOnce(Swap swap, const fs::path& path, const fs::path& taken,
                                                     const fs::path& secret, std::atomic<bool>& swapped)
{
    return [=, &swapped](const std::string& scanned) {
        if (scanned != path.string() || swapped.exchange(true)) {
            return;
        }
        if (swap == Swap::fifo) {
            ::mkfifo(taken.c_str(), 0666);
        } else {
            fs::create_symlink(secret, taken);
        }
        fs::rename(taken, path);
    };
}

// The on-demand scan's delegate: nothing to record, the scan's completion brings the results.
class QuietDelegate final : public AntivirusServiceDelegate {
public:
    void willScanFile(const std::string&) override {}
    void didScanFile(const AntivirusScanResult&, std::int64_t) override {}
    void willScanProvidedPath(const std::string&) override {}
    void didScanProvidedPath(const std::string&) override {}
    void providedPathScanFailed(const std::string&, std::exception_ptr) override {}
    void scanDidFinish(const std::vector<std::string>&) override {}
};

class PrivilegedDetectionReads : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (FpcTest::certFolder().empty()) {
            return;
        }
        server_ = new FpcTest::ServerProcess(FpcTest::certFolder(), "server");
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override
    {
        if (!TestSupport::FanotifySandbox::available() || !Platform::FanotifyEndpointSecurity::available()) {
            GTEST_SKIP() << "needs root and fanotify permission events";
        }
        ASSERT_TRUE(server_ != nullptr && server_->port() != 0) << "the stand-in service did not start";
        FpcStandIn::speakDirectly();
        sandbox = std::make_unique<TestSupport::FanotifySandbox>();
        const auto engine = root.path() / "engine";
        makeStandInEngineFolder(engine);

        auto records = ScanGuardTest::makeRecords(root.path() / "av.realm", root.path() / "Quarantine");
        store = records.store;
        quarantine = records.quarantine;
        exclusions = records.exclusions;
        shim = std::make_shared<HookedEngine>(AntivirusSetupConfiguration{
            "7", engine.string(), (root.path() / "av.realm").string(), engine.string(), "/Applications/Orvanta.app/"});
        service = AntivirusService::make(shim, AntivirusService::Lists{exclusions, nullptr, nullptr, nullptr, nullptr});
        manual = AVScanner::make(AVScannerType::manualOrScheduled, 1, delegate, shim, exclusions, nullptr, quarantine);
        service->registerScanner(manual);
        settings = std::make_shared<OVModels::OVSettingsAntivirusSystemExtension>(
            Platform::UserDefaults::suite("detection-reads-" + std::to_string(::getpid())));
        realTime = ScanGuardTest::makeRealTime(app, service, exclusions, settings, [this] { return scanner(); });
        router = ScanGuardTest::makeRouter(sandbox->root(), std::chrono::seconds(4), *settings, app,
                                           {realTime, nullptr, nullptr});
    }

    void TearDown() override
    {
        if (router) {
            router->configure(false, false, false, false, false);
            router->esClient()->drain();
        }
        if (service) {
            service->stopService();
            service->drainQueue();
        }
        // A quarantine move still running would make its folder again after the root is removed.
        ScanReportHandler::waitForQuarantineMoves();
        unsetenv("ENV_CLQ_RANDOM_ID");
    }

    std::shared_ptr<AVScannerProtocol> scanner()
    {
        if (!realTimeScanner) {
            realTimeScanner = AVScanner::make(AVScannerType::realtime, 2, realTime, shim, exclusions, nullptr, quarantine);
        }
        return realTimeScanner;
    }

    // Starts protection, then points false-positive control at the stand-in service.
    void protect()
    {
        router->configure(true, false, false, false, false);
        ASSERT_TRUE(router->esClient()->isConnected());
        ASSERT_TRUE(realTime->realTimeEnabled());
        ASSERT_NO_FATAL_FAILURE(FpcStandIn::pointAt(server_->port()));
    }

    static FpcTest::ServerProcess* server_;
    TestSupport::TempRoot root;
    std::unique_ptr<TestSupport::FanotifySandbox> sandbox;
    std::shared_ptr<AntivirusFileManager> store;
    std::shared_ptr<QuarantineService> quarantine;
    std::shared_ptr<ExclusionListManager> exclusions;
    std::shared_ptr<HookedEngine> shim;
    std::shared_ptr<AntivirusService> service;
    std::shared_ptr<QuietDelegate> delegate = std::make_shared<QuietDelegate>();
    std::shared_ptr<AVScanner> manual;
    std::shared_ptr<OVModels::OVSettingsAntivirusSystemExtension> settings;
    std::shared_ptr<FakeAppMessages> app = std::make_shared<FakeAppMessages>();
    std::shared_ptr<RealTimeProtectionManager> realTime;
    std::shared_ptr<AVScannerProtocol> realTimeScanner;
    std::shared_ptr<ESClientManager> router;
};

FpcTest::ServerProcess* PrivilegedDetectionReads::server_ = nullptr;

TEST_F(PrivilegedDetectionReads, AnOpenedEicarFileWhoseNameIsTakenIsRefusedAndOnlyItIsHashed)
{
    protect();
    const auto secret = sandbox->write("secret.bin", "root only, never to be hashed");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    for (const Swap swap : {Swap::fifo, Swap::link}) {
        SCOPED_TRACE(swap == Swap::fifo ? "fifo" : "link");
        FpcTest::clearRequests();
        const auto name = swap == Swap::fifo ? std::string("x.com") : std::string("y.com");
        const auto path = sandbox->write(name, kEicar);
        const auto taken = sandbox->root() / (name + ".new");
        std::atomic<bool> swapped{false};
        shim->setBeforeScan(takeNameOnce(swap, path, taken, secret, swapped));
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(openInChild(path.string()), EPERM);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << "answered by the deadline";
        shim->setBeforeScan(nullptr);
        ASSERT_TRUE(swapped.load());
        EXPECT_EQ(FpcStandIn::requestedChecksums(), std::vector<std::string>{FpcStandIn::sha256Hex(kEicar)});
        // Both scanner threads still answer: another file's open is decided at once.
        const auto clean = sandbox->write("clean-" + name + ".txt", "nothing to see here\n");
        const auto again = std::chrono::steady_clock::now();
        EXPECT_EQ(openInChild(clean.string()), 0);
        EXPECT_EQ(openInChild(sandbox->write("clean2-" + name + ".txt", "still nothing\n").string()), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(3));
        if (swap == Swap::fifo) {
            // Sets free a reader that a fault left blocked in the FIFO's open.
            const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) {
                ::close(writer);
            }
        }
    }
}

// On demand (a folder outside the guarded mount): the scan opened the file, then its name is taken
// before the engine reads it. The finding is reported for the file the scan judged, no thread waits
// on the FIFO, and only the EICAR file's digest is sent.
TEST_F(PrivilegedDetectionReads, AnOnDemandScanOfAFileWhoseNameIsTakenHashesOnlyTheScannedFile)
{
    protect();
    const auto folder = root.path() / "demand";
    fs::create_directories(folder);
    const auto secret = folder / "secret.bin";
    std::ofstream(secret) << "root only, never to be hashed";
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    for (const Swap swap : {Swap::fifo, Swap::link}) {
        SCOPED_TRACE(swap == Swap::fifo ? "fifo" : "link");
        FpcTest::clearRequests();
        const auto path = folder / (swap == Swap::fifo ? "x.com" : "y.com");
        std::ofstream(path) << kEicar;
        const auto taken = folder / "taken.new";
        std::atomic<bool> swapped{false};
        shim->setBeforeScan(takeNameOnce(swap, path, taken, secret, swapped));
        std::atomic<bool> done{false};
        std::vector<AntivirusScanResult> results;
        // A reader a fault left blocked in the FIFO's open is set free after a while, so the test ends.
        std::thread watchdog([&] {
            for (int i = 0; i < 100 && !done.load(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            const int writer = done.load() ? -1 : ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) {
                ::close(writer);
            }
        });
        const auto started = std::chrono::steady_clock::now();
        service->scanPaths({path.string()}, AVScannerType::manualOrScheduled, OVAVModels::ScanType::customScan(),
                           [&](std::vector<AntivirusScanResult> r) {
                               results = std::move(r);
                               done = true;
                           });
        EXPECT_TRUE(TestSupport::eventually([&] { return done.load(); }, std::chrono::seconds(30)));
        const auto took = std::chrono::steady_clock::now() - started;
        done = true;
        watchdog.join();
        shim->setBeforeScan(nullptr);
        ScanReportHandler::waitForQuarantineMoves();
        quarantine->waitForNotifications();
        EXPECT_LT(took, std::chrono::seconds(4)) << "a scanner thread waited on the name";
        ASSERT_TRUE(swapped.load());
        EXPECT_TRUE(std::any_of(results.begin(), results.end(), [&](const AntivirusScanResult& result) {
            return result.type == OVAVModels::AntivirusScanResultType::infected;
        }));
        EXPECT_EQ(FpcStandIn::requestedChecksums(), std::vector<std::string>{FpcStandIn::sha256Hex(kEicar)});
        std::error_code ignored;
        fs::remove(path, ignored);
    }
}

} // namespace
