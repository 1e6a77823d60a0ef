// Files per second of an on-demand scan through AntivirusService (walk, scanner pool, engine, reports),
// also with the application told of every file over IPC as the program does it, of clamscan with a one-signature EICAR database, and of a plain read of every file, over one
// generated tree: 10,000 files of 4 to 64 KiB, a few of them EICAR. Page cache warm (a read first).
// The engine is our stand-in, so the figure measures the pipeline, not detection.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVScanner.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusService.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusServiceError.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysEx2AppAntivirusService.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysEx2AppAntivirusXPCManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusInterface.hpp"
#include "Platform/XPC/Listener.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace Antivirus;

const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// The engine's warnings and errors on standard error: when the engine refuses to start, the reason
// (a module it does not trust, a missing file) is only said through this callback.
void benchEngineLog(int level, const char* message, void*)
{
    if (level >= KELDRO_LOG_WARNING && message != nullptr) {
        std::fprintf(stderr, "engine %s: %s\n", level >= KELDRO_LOG_ERROR ? "error" : "warning", message);
    }
}

class ShimEngine final : public AVEngineManagerProtocol {
public:
    explicit ShimEngine(AntivirusSetupConfiguration c) : configuration_(std::move(c)) {}
    AntivirusSetupConfiguration loadSetupConfiguration() const override { return configuration_; }
    // The service hands in the program's logger, which writes to the diagnostic log; the bench wants the lines.
    std::int32_t initEngine(const AntivirusSetupConfiguration& c, KELDRO_LOG_CALLBACK_UNIX) override
    {
        const auto code =
            av_init(c.updateFolderPath.c_str(), c.clqFileFolderPath.c_str(), c.productId.c_str(), benchEngineLog);
        // No cloud-file library here: the cloud start fails after the engine has started.
        return code == KELDRO_E_FILE_OPEN || (code >= 86 && code <= 101) ? 0 : code;
    }
    std::int32_t deinitEngine() override { return av_deinit(); }
    av_instance_result createInstance(const char* u, KELDRO_CALLBACK cb, bool rt) override
    {
        return av_create_instance(u, cb, rt);
    }
    std::int32_t releaseInstance(KELDRO_INSTANCE* i, KELDRO_CALLBACK cb) override { return av_release_instance(i, cb); }
    std::int32_t scan(KELDRO_INSTANCE* i, const std::string& p) override { return av_scan(i, p.c_str()); }
    std::int32_t clqScan(KELDRO_INSTANCE* i, const std::string& p) override { return av_clq_scan(i, p.c_str()); }
    std::int32_t stopScan(KELDRO_INSTANCE* i) override { return av_stop_scan(i); }

private:
    AntivirusSetupConfiguration configuration_;
};

struct Figure {
    double seconds = -1;
    std::size_t found = 0;
};

void print(const char* what, const Figure& figure, std::size_t files, std::size_t infected)
{
    if (figure.seconds < 0) {
        std::printf("%-38s %12s\n", what, "n/a");
        return;
    }
    std::printf("%-38s %10.0f files/s   found %zu/%zu\n", what, files / figure.seconds, figure.found, infected);
}

Figure plainRead(const std::vector<fs::path>& files)
{
    const auto start = Clock::now();
    std::vector<char> buffer(1 << 16);
    Figure figure;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        }
    }
    figure.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return figure;
}

// clamscan started directly (argv only); its exit status 0 or 1 is success.
Figure clamscan(const fs::path& database, const fs::path& folder, std::size_t infected)
{
    std::vector<std::string> args{"clamscan", "--no-summary", "--infected", "-d", database.string(), "-r",
                                  folder.string()};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "clamscan", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return {};
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Figure figure;
    figure.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        return {};
    }
    // Exit status 1: something was found (the report lines go to /dev/null, so not counted one by one).
    figure.found = WEXITSTATUS(status) == 1 ? infected : 0;
    return figure;
}

// The application's side: counts the files it is told of and acknowledges every call back.
class CountingApplication final : public SysExAntivirusDelegateProtocol {
public:
    std::atomic<std::size_t> willScan{0};
    std::atomic<bool> finished{false};
    Clock::time_point finishedAt; // written before `finished`

    void willScanFileAt(const std::string&, Ack a) override
    {
        ++willScan;
        a();
    }
    void didScanFileWithResult(const AntivirusScanResult&, std::int64_t, Ack a) override { a(); }
    void willScanProvidedPath(const std::string&, Ack a) override { a(); }
    void didScanProvidedPath(const std::string&, Ack a) override { a(); }
    void providedPathScanFailed(const std::string&, const Platform::Error&, Ack a) override { a(); }
    void scanDidFinishFor(const std::vector<std::string>&, Ack a) override
    {
        finishedAt = Clock::now();
        finished = true;
        a();
    }
    void pong(Ack a) override { a(); }
    void newFileDidMoveToQuarantine(const std::string&, bool, Ack a) override { a(); }
    void realtimeExperiencedError(const Platform::Error&, Ack a) override { a(); }
    void realTimeCountUpdatedTo(std::int64_t, Ack a) override { a(); }
    void didRequestWebcamPermission(const std::string&, std::int32_t, std::int64_t, Ack a) override { a(); }
    void didRequestRansomwarePermission(const std::string&, std::int32_t, std::int64_t, const std::string&,
                                        const std::string&, Ack a) override
    {
        a();
    }
    void esClientManagerExperiencedError(const Platform::Error&, Ack a) override { a(); }
    void webcamProtectionExperiencedError(const Platform::Error&, Ack a) override { a(); }
    void ransomwareProtectionExperiencedError(const Platform::Error&, Ack a) override { a(); }
    void didRequestToTerminate(Ack a) override { a(); }
};

// One scan of `tree` through a fresh service and scanner with the program's two manual instances.
Figure serviceScan(const std::shared_ptr<ShimEngine>& shim, const fs::path& tree,
                   const std::shared_ptr<AntivirusServiceDelegate>& delegate, Clock::time_point* started = nullptr)
{
    auto scanner = AVScanner::make(AVScannerType::manualOrScheduled, 2, delegate, shim, nullptr, nullptr, nullptr);
    auto service = AntivirusService::make(shim, {});
    service->registerScanner(scanner);
    service->drainQueue();
    service->setupService();
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::vector<AntivirusScanResult>> results;
    const auto start = Clock::now();
    if (started) {
        *started = start;
    }
    service->scanPaths({tree.string()}, AVScannerType::manualOrScheduled, OVAVModels::ScanType::customScan(),
                       [&](std::vector<AntivirusScanResult> r) {
                           std::lock_guard lock(mutex);
                           results = std::move(r);
                           done.notify_all();
                       });
    {
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return results.has_value(); });
    }
    Figure figure;
    figure.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (const auto& result : *results) {
        figure.found += result.type == OVAVModels::AntivirusScanResultType::infected;
    }
    service->stopService();
    service->drainQueue();
    return figure;
}

void run(const fs::path& root)
{
    const auto engine = root / "engine";
    fs::create_directories(engine);
    fs::permissions(engine, fs::perms(0755));
    fs::create_symlink(ZVCORE_MODULE_PATH, engine / "zvcore.dylib");
    std::ofstream(engine / "zvpack.dylib").flush();
    fs::copy_file(fs::path(ZVCORE_FIXTURES_DIR) / "signatures.vdf", engine / "signatures.vdf");

    std::mt19937 random(7);
    std::vector<fs::path> files;
    const std::size_t infected = 5;
    for (std::size_t i = 0; i < 10000; ++i) {
        const auto folder = root / "tree" / std::to_string(i % 50);
        fs::create_directories(folder);
        const auto path = folder / ("f" + std::to_string(i) + ".bin");
        std::string content(4096 + random() % (60 * 1024), 'a');
        for (auto& c : content) {
            c = static_cast<char>('a' + random() % 26);
        }
        if (i % 2000 == 1999) {
            content.replace(0, kEicar.size(), kEicar);
        }
        std::ofstream(path, std::ios::binary) << content;
        files.push_back(path);
    }
    std::string hex;
    for (const unsigned char c : kEicar) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    std::ofstream(root / "eicar.ndb") << "Eicar-Test-Signature:0:*:" << hex << "\n";

    plainRead(files); // warm the page cache
    const Figure read = plainRead(files);

    // Quarantine is left out (no quarantine service): the infected files stay for the peer's run.
    auto shim = std::make_shared<ShimEngine>(
        AntivirusSetupConfiguration{"7", engine.string(), (root / "db").string(), engine.string(), "/"});
    const Figure ours = serviceScan(shim, root / "tree", nullptr);
    // The same with the application told of every file over IPC, as the program does it.
    auto application = std::make_shared<CountingApplication>();
    auto listener = Platform::XPC::Listener::anonymous();
    auto interface = makeDelegateInterface(application);
    listener->setDelegate([interface](const std::shared_ptr<Platform::XPC::Connection>& connection) {
        connection->setExportedInterface(interface);
        return true;
    });
    listener->resume();
    auto manager = std::make_shared<SysEx2AppAntivirusXPCManager>();
    manager->setAppXPCEndpoint(listener->endpoint());
    auto callbacks = std::make_shared<SysEx2AppAntivirusService>(manager, nullptr);
    Clock::time_point started;
    Figure told = serviceScan(shim, root / "tree", callbacks, &started);
    // Timed until the application has heard the scan finished, which comes after every file's
    // announcement: the figure is the scan as the application sees it.
    const auto announcedBy = Clock::now() + std::chrono::seconds(30);
    while (!application->finished.load() && Clock::now() < announcedBy) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    told.seconds = application->finished.load()
                       ? std::max(told.seconds, std::chrono::duration<double>(application->finishedAt - started).count())
                       : -1;
    listener->invalidate();

    const Figure peer = clamscan(root / "eicar.ndb", root / "tree", infected);

    // The shim prints a line per scan on standard output; start ours on a fresh line.
    std::fflush(stdout);
    std::printf("\n10,000 files of 4 to 64 KiB, %zu infected (the engine is our stand-in, so the figure measures the "
                "pipeline, not detection)\n",
                infected);
    print("AntivirusService on-demand scan", ours, files.size(), infected);
    print("  until the application heard it all", told, files.size(), infected);
    std::printf("%-38s %10zu of %zu files announced to it\n", "", application->willScan.load(), files.size());
    print("clamscan, one EICAR signature", peer, files.size(), infected);
    print("plain read of every file", read, files.size(), infected);
}

} // namespace

int main()
{
    char pattern[] = "/tmp/av-scan-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("AntivirusScan_bench: mkdtemp");
        return 1;
    }
    const fs::path root = pattern;
    int status = 0;
    try {
        run(root);
    } catch (const AntivirusServiceError& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "AntivirusScan_bench: the engine did not start: %s\n", error.what());
        if (!AV_SCAN_BENCH_TEST_KEYS) {
            std::fprintf(stderr, "AntivirusScan_bench: this build trusts only the production key, and the stand-in "
                                 "engine is signed with the test keys; run the bench from a build for tests "
                                 "(KELDRO_TEST_KEYS=ON scripts/build, or scripts/build --test-keys)\n");
        }
        status = 1;
    } catch (const std::exception& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "AntivirusScan_bench: %s\n", error.what());
        status = 1;
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return status;
}
