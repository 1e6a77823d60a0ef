// What a detection leads the engine library to read, through a scanner instance over the real library
// and the stand-in engine, with false-positive control asking a local HTTPS stand-in: the name of the
// detected file is taken by a FIFO or by a link to another file after the scan opened the file
// (on-access: the event's descriptor; on-demand: the instance's own open). The check reads the scan's
// own file: the scan ends at once, the detection is reported, and only the scanned file's digest is
// sent. Before, the check opened the name again: it blocked on the FIFO until someone wrote to it,
// and hashed the link's target.
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVScannerInstance.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/ShimEngineTestSupport.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/FpcStandInTestSupport.hpp"

#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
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
namespace fs = std::filesystem;

const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

std::mutex gStatusLock;
std::vector<int> gStatuses;

int recordStatus(KELDRO_CALLBACK_DATA* data)
{
    if (data->callback_id == KELDRO_CALLBACK_FILE_STATUS) {
        std::lock_guard lock(gStatusLock);
        gStatuses.push_back(static_cast<const KELDRO_FILE_STATUS_DATA*>(data->callback_data)->status);
    }
    return 0;
}

// The stand-in engine with a step of the test's own just before each scan: by then the instance
// holds the file it scans.
class HookedEngine final : public ShimEngine {
public:
    using ShimEngine::ShimEngine;
    std::int32_t scan(KELDRO_INSTANCE* instance, const std::string& path) override
    {
        if (beforeScan) {
            beforeScan();
        }
        return ShimEngine::scan(instance, path);
    }
    std::function<void()> beforeScan;
};

class EngineDetectionReads : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_FALSE(FpcTest::certFolder().empty());
        server_ = new FpcTest::ServerProcess(FpcTest::certFolder(), "server");
        ASSERT_NE(server_->port(), 0);
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(server_, nullptr);
        FpcStandIn::speakDirectly();
        const auto engine = root.path() / "engine";
        makeStandInEngineFolder(engine);
        shim = std::make_shared<HookedEngine>(AntivirusSetupConfiguration{
            "7", engine.string(), (root.path() / "av.realm").string(), engine.string(), "/Applications/Orvanta.app/"});
        ASSERT_EQ(shim->initEngine(shim->loadSetupConfiguration(), nullptr), 0);
        ASSERT_NO_FATAL_FAILURE(FpcStandIn::pointAt(server_->port()));
        instance = std::make_unique<AVScannerInstance>(AVScannerType::realtime, shim, recordStatus);
        instance->createEngineInstance();
        files = root.path() / "files";
        fs::create_directories(files);
        std::lock_guard lock(gStatusLock);
        gStatuses.clear();
    }

    void TearDown() override
    {
        instance.reset();
        if (shim) {
            shim->deinitEngine();
        }
        unsetenv("ENV_CLQ_RANDOM_ID");
    }

    static FpcTest::ServerProcess* server_;
    TestSupport::TempRoot root;
    fs::path files;
    std::shared_ptr<HookedEngine> shim;
    std::unique_ptr<AVScannerInstance> instance;
};

FpcTest::ServerProcess* EngineDetectionReads::server_ = nullptr;

TEST_F(EngineDetectionReads, ANameTakenAfterTheScanOpenedTheFileIsNeverReadByItsName)
{
    enum class Swap { fifo, link };
    enum class Road { onAccess, onDemand };
    struct Case {
        const char* name;
        Swap swap;
        Road road;
    };
    const Case cases[] = {
        {"on-access, FIFO", Swap::fifo, Road::onAccess},
        {"on-access, link", Swap::link, Road::onAccess},
        {"on-demand, FIFO", Swap::fifo, Road::onDemand},
        {"on-demand, link", Swap::link, Road::onDemand},
    };
    const auto secret = files / "secret.bin";
    std::ofstream(secret) << "a file the scan was never given";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FpcTest::clearRequests();
        {
            std::lock_guard lock(gStatusLock);
            gStatuses.clear();
        }
        const auto path = files / "x.com";
        std::ofstream(path) << kEicar;
        // On access the event brings the opened file; on demand the instance opens the name itself.
        const int event = c.road == Road::onAccess ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        const auto taken = files / "x.com.new";
        shim->beforeScan = [&] {
            if (c.swap == Swap::fifo) {
                ASSERT_EQ(::mkfifo(taken.c_str(), 0600), 0);
            } else {
                fs::create_symlink(secret, taken);
            }
            fs::rename(taken, path);
        };
        // A reader blocked in the FIFO's open is set free here, so a fault fails instead of hanging.
        std::atomic<bool> done{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 100 && !done.load(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (!done.load() && c.swap == Swap::fifo) {
                const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0) {
                    ::close(writer);
                }
            }
        });
        const auto started = std::chrono::steady_clock::now();
        EXPECT_NO_THROW(instance->scanFile(path.string(), false, {}, event));
        done = true;
        watchdog.join();
        shim->beforeScan = nullptr;
        if (event >= 0) {
            ::close(event);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "a thread blocked on the name";
        {
            std::lock_guard lock(gStatusLock);
            EXPECT_EQ(std::count(gStatuses.begin(), gStatuses.end(), KELDRO_STATUS_INFECTED), 1);
        }
        EXPECT_EQ(FpcStandIn::requestedChecksums(), std::vector<std::string>{FpcStandIn::sha256Hex(kEicar)}) << "only the scanned file is hashed";
        fs::remove(path);
    }
}

} // namespace
