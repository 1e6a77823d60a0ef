// Cloud lookup through the exported interface, against the stand-in engine and the stand-in
// cloud-file library, which records every setting it receives.
#include "keldro.h"

#include "CloudHostFixture.hpp"

#include <gtest/gtest.h>

#include "tests/support/TestWait.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using CloudHostTest::captureLog;
using CloudHostTest::gLog;
using CloudHostTest::gLogLock;

using CloudHostTest::writeFile;

const std::string kDetected(64, 'a');
const std::string kClean(64, 'b');
const std::string kLater(64, 'c');

class Cloud : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/keldro-cloud-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        CloudHostTest::makeFolders(root, "ZVDF 8.1.2.3 2024-01-01 1\nEicar-Test\t5835\n");
        writeFile(root / "table", "default status=0 category=1 ttl=0\n" + kDetected +
                                      " status=0 category=2 name=Cloud.Threat\n" + kLater +
                                      " status=1 category=0 ttl=1 delay=20\n");
        CloudHostTest::setEnvironment(root);
        ASSERT_EQ(CloudHostTest::captureLogFromNow(), 0u);
        ASSERT_EQ(initializeLibrary(), 0u);
        work = (root / "work").string();
        temp = (root / "temp").string();
        lib = (root / "lib").string();
        init = KELDRO_CLQ_GLOBAL_INIT_UNIX{work.c_str(), temp.c_str(), lib.c_str(), 2, 5 * 1024 * 1024, 0,
                                           nullptr, 5, 300, nullptr};
    }

    void TearDown() override
    {
        if (HasFailure()) {
            std::lock_guard lock(gLogLock);
            for (const std::string& line : gLog) {
                std::fprintf(stderr, "log: %s\n", line.c_str());
            }
        }
        for (KELDRO_INSTANCE*& instance : instances) {
            if (instance != nullptr) {
                KELDRO_release_instance(&instance);
            }
        }
        KELDRO_global_set_unix(4002, ""); // PROXY outlives the library
        KELDRO_CLQ_uninitialize();
        KELDRO_uninitialize();
        KELDRO_set_log_callback_unix(nullptr, 0, nullptr);
        for (const char* name : {"ENV_CLQ_RANDOM_ID", "CLQFILE_TABLE", "CLQFILE_RECORD", "KELDRO_TEST_SA",
                                 "KELDRO_TEST_SB"}) {
            unsetenv(name);
        }
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    unsigned int initializeLibrary()
    {
        return CloudHostTest::initializeEngine(root);
    }

    KELDRO_INSTANCE* createInstance()
    {
        KELDRO_INSTANCE_INIT_UNIX instanceInit{};
        KELDRO_INSTANCE* instance = nullptr;
        EXPECT_EQ(KELDRO_create_instance_unix(&instanceInit, &instance), 0u);
        instances.push_back(instance);
        return instance;
    }

    std::vector<std::string> record() const
    {
        return CloudHostTest::recordLines(root);
    }

    bool recorded(const std::string& line) const
    {
        const auto lines = record();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    size_t recordedCount(const std::string& prefix) const
    {
        const auto lines = record();
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.rfind(prefix, 0) == 0;
        }));
    }

    size_t recordedLines(const std::string& line) const
    {
        const auto lines = record();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }

    static bool logged(const std::string& text)
    {
        std::lock_guard lock(gLogLock);
        return std::any_of(gLog.begin(), gLog.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    fs::path root;
    std::string work, temp, lib;
    KELDRO_CLQ_GLOBAL_INIT_UNIX init{};
    std::vector<KELDRO_INSTANCE*> instances;
};

TEST_F(Cloud, StartRefusalsLeaveNothingStarted)
{
    fs::create_directory(root / "nolib");
    fs::create_directory(root / "missing");
    fs::permissions(root / "missing", fs::perms(0755));
    fs::create_symlink(fs::path(CLQFILE_SIGNED_DIR) / "libclqfile_missing.dylib",
                       root / "missing" / "libclqfile.dylib");
    fs::create_directory(root / "nocert");
    fs::create_directories(root / "certdir" / "cacert.crt");
    const std::string nolib = (root / "nolib").string(), missing = (root / "missing").string();
    const std::string nocert = (root / "nocert").string(), certdir = (root / "certdir").string();
    const std::string badTemp = (root / "absent-temp").string();
    struct Case {
        const char* name;
        KELDRO_CLQ_GLOBAL_INIT_UNIX record;
        unsigned int code;
    };
    const Case cases[] = {
        {"mode 0", {work.c_str(), temp.c_str(), lib.c_str(), 0, 0, 0, nullptr, 5, 300, nullptr}, 1},
        {"mode 3", {work.c_str(), temp.c_str(), lib.c_str(), 3, 0, 0, nullptr, 5, 300, nullptr}, 1},
        {"no library", {work.c_str(), temp.c_str(), nolib.c_str(), 2, 0, 0, nullptr, 5, 300, nullptr}, 33},
        {"library without a function", {work.c_str(), temp.c_str(), missing.c_str(), 2, 0, 0, nullptr, 5, 300, nullptr}, 88},
        {"work folder without cacert.crt", {nocert.c_str(), temp.c_str(), lib.c_str(), 2, 0, 0, nullptr, 5, 300, nullptr}, 33},
        {"cacert.crt is a folder", {certdir.c_str(), temp.c_str(), lib.c_str(), 2, 0, 0, nullptr, 5, 300, nullptr}, 34},
        {"temporary folder unusable", {work.c_str(), badTemp.c_str(), lib.c_str(), 2, 0, 0, nullptr, 5, 300, nullptr}, 33},
        {"retries out of range", {work.c_str(), temp.c_str(), lib.c_str(), 2, 0, 0, nullptr, 40000, 300, nullptr}, 1},
        {"seconds out of range", {work.c_str(), temp.c_str(), lib.c_str(), 2, 0, 0, nullptr, 5, 0, nullptr}, 1},
        {"empty library folder", {work.c_str(), temp.c_str(), "", 2, 0, 0, nullptr, 5, 300, nullptr}, 1},
        {"no library folder", {work.c_str(), temp.c_str(), nullptr, 2, 0, 0, nullptr, 5, 300, nullptr}, 1},
    };
    // The current folder holds a loadable library: an empty folder must still not mean it.
    const fs::path previous = fs::current_path();
    fs::current_path(root / "lib");
    EXPECT_EQ(KELDRO_CLQ_initialize_unix(nullptr), 1u);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(KELDRO_CLQ_initialize_unix(&test.record), test.code);
        EXPECT_EQ(KELDRO_CLQ_uninitialize(), 96u) << "a failed start leaves nothing started";
    }
    fs::current_path(previous);
    EXPECT_TRUE(logged("[CLQ]Temporary path is not accessible"));
    EXPECT_TRUE(logged("[CLQ]Failed to use certificate from path"));
}

TEST_F(Cloud, StartAndStopCodes)
{
    ASSERT_EQ(KELDRO_CLQ_initialize_unix(&init), 0u);
    EXPECT_TRUE(logged("CLQ library initialized"));
    EXPECT_EQ(KELDRO_CLQ_initialize_unix(&init), 97u) << "already started";
    KELDRO_VERSION version{};
    EXPECT_EQ(KELDRO_CLQ_get_version(&version), 0u);
    EXPECT_EQ(version.major, 1u);
    EXPECT_EQ(version.revision, 4u);
    EXPECT_EQ(KELDRO_CLQ_get_version(nullptr), 1u);

    KELDRO_INSTANCE* instance = createInstance();
    EXPECT_EQ(KELDRO_CLQ_uninitialize(), 68u) << "an instance is in use";
    ASSERT_EQ(KELDRO_release_instance(&instance), 0u);
    instances.clear();
    EXPECT_EQ(KELDRO_CLQ_uninitialize(), 0u);
    EXPECT_TRUE(logged("CLQ library unloaded"));
    EXPECT_EQ(KELDRO_CLQ_uninitialize(), 96u);
    EXPECT_EQ(KELDRO_CLQ_get_version(&version), 96u);

    ASSERT_EQ(KELDRO_uninitialize(), 0u);
    EXPECT_EQ(KELDRO_CLQ_initialize_unix(&init), 3u) << "the library is not initialised";
    EXPECT_EQ(KELDRO_CLQ_uninitialize(), 3u);
    EXPECT_EQ(KELDRO_CLQ_cache_operation(1), 3u);
    ASSERT_EQ(initializeLibrary(), 0u);
    EXPECT_EQ(KELDRO_CLQ_initialize_unix(&init), 0u) << "a stopped cloud lookup starts again";
}

// A network namespace of loopback only (containers, unshare -n): no interface has a hardware
// address, so the installation's id comes from the machine id and the set-up still succeeds.
TEST_F(Cloud, StartsInANetworkNamespaceWithOnlyLoopback)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root for a network namespace";
    }
    if (::access("/etc/machine-id", R_OK) != 0 && ::access("/var/lib/dbus/machine-id", R_OK) != 0) {
        GTEST_SKIP() << "this machine has no machine id";
    }
    unsetenv("ENV_CLQ_RANDOM_ID");
    unsigned int code = 1;
    bool isolated = false;
    // The namespace is the thread's own and goes with it.
    std::thread([&] {
        isolated = ::unshare(CLONE_NEWNET) == 0;
        if (isolated) {
            code = KELDRO_CLQ_initialize_unix(&init);
        }
    }).join();
    ASSERT_TRUE(isolated) << "unshare(CLONE_NEWNET) failed";
    ASSERT_EQ(code, 0u);
    const auto lines = record();
    const auto id = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("clq_set_metadata_product_random_id ", 0) == 0;
    });
    ASSERT_NE(id, lines.end());
    const std::string value = id->substr(std::string("clq_set_metadata_product_random_id ").size());
    EXPECT_EQ(value.size(), 40u) << value;
    EXPECT_EQ(value.find_first_not_of("0123456789abcdef"), std::string::npos) << value;
}

TEST_F(Cloud, WideRecordStartsLikeTheMultibyteOne)
{
    const std::wstring wideWork(work.begin(), work.end()), wideTemp(temp.begin(), temp.end()),
        wideLib(lib.begin(), lib.end());
    KELDRO_CLQ_GLOBAL_INIT wide{reinterpret_cast<const STCHAR*>(wideWork.c_str()),
                                reinterpret_cast<const STCHAR*>(wideTemp.c_str()),
                                reinterpret_cast<const STCHAR*>(wideLib.c_str()), 1, 0, 0, nullptr, 5, 300, nullptr};
    ASSERT_EQ(KELDRO_CLQ_initialize(&wide), 0u);
    EXPECT_TRUE(recorded("clq_file_set_temporary_dir " + temp));
}

TEST_F(Cloud, RecordedSettings)
{
    setenv("KELDRO_TEST_SA", "https://127.0.0.1:8443/lookup", 1);
    setenv("KELDRO_TEST_SB", "100", 1);
    writeFile(root / "plain", "ZVSECENVDELIMITER\nSA=KELDRO_TEST_SA\nSB=KELDRO_TEST_SB\nZVSECENVDELIMITER\n");
    const std::string sign = std::string(ZVSIGN_PATH) + " --key " + KELDRO_TEST_KEYS_DIR + "/production.pem " +
                             (root / "plain").string() + " " + (root / "lib" / "testutils").string();
    ASSERT_EQ(std::system(sign.c_str()), 0);
    init.proxy = "HTTPS://proxy-user:s%40cret@127.0.0.1:3128";
    init.max_cache_size = 1000;
    ASSERT_EQ(KELDRO_CLQ_initialize_unix(&init), 0u);

    EXPECT_TRUE(recorded("clq_set_service_address https://127.0.0.1:8443/lookup")) << "from the override file";
    EXPECT_TRUE(recorded("clq_set_max_upload_speed 102400")) << "100 KiB/s";
    EXPECT_TRUE(recorded("clq_set_ssl_ca_cert " + work + "/cacert.crt"));
    EXPECT_TRUE(recorded("clq_set_proxy HTTPS://127.0.0.1:3128 5")) << "an https proxy stays https";
    EXPECT_TRUE(recorded("clq_set_proxy_auth proxy-user ***"));
    EXPECT_TRUE(recorded("clq_set_max_cache_size 1024"));
    EXPECT_TRUE(recorded("clq_file_set_upload_threadpool_limits 1 5"));
    EXPECT_TRUE(recorded("clq_set_metadata_product_version 4.15.28.547"));
    EXPECT_TRUE(recorded("clq_set_metadata_product_id 7"));
    EXPECT_TRUE(recorded("clq_set_metadata_product_random_id 0123456789abcdef0123456789abcdef01234567"));
    EXPECT_TRUE(logged("[CLQ]Setting the proxy address: HTTPS://***@127.0.0.1:3128"));
    EXPECT_FALSE(logged("s%40cret") || logged("s@cret") || logged("proxy-user")) << "credentials never logged";

    EXPECT_EQ(KELDRO_global_set_unix(4002, "http://127.0.0.1:8080"), 0u) << "PROXY while the cloud lookup runs";
    EXPECT_TRUE(recorded("clq_set_proxy http://127.0.0.1:8080 5"));
}

TEST_F(Cloud, DefaultsWithoutOverrideAndCacheSizeFloor)
{
    struct Case {
        int64_t size;
        const char* recordedLine;
    };
    const Case cases[] = {{0, "clq_set_max_cache_size 1024"}, {1025, "clq_set_max_cache_size 1025"}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.size);
        fs::remove(root / "record");
        init.max_cache_size = test.size;
        ASSERT_EQ(KELDRO_CLQ_initialize_unix(&init), 0u);
        EXPECT_TRUE(recorded(test.recordedLine));
        EXPECT_EQ(recordedCount("clq_set_max_upload_speed"), 0u);
        EXPECT_EQ(recordedCount("clq_set_service_address https://"), 1u) << "the built-in HTTPS address";
        EXPECT_TRUE(logged("[CLQ]No proxy found. Using direct connection"));
        ASSERT_EQ(KELDRO_CLQ_uninitialize(), 0u);
    }
}

TEST_F(Cloud, CacheOperations)
{
    EXPECT_EQ(KELDRO_CLQ_cache_operation(0), 96u) << "not started";
    init.cache_persistence = 1;
    ASSERT_EQ(KELDRO_CLQ_initialize_unix(&init), 0u);
    const std::string cacheFile = temp + "/keldro_clq_cache.dat";
    EXPECT_TRUE(logged("[CLQ]Loading cache file '" + cacheFile + "' failed: file does not exist."));
    EXPECT_EQ(recordedCount("clq_load_cache"), 0u);

    EXPECT_EQ(KELDRO_CLQ_cache_operation(1), 0u);
    EXPECT_EQ(KELDRO_CLQ_cache_operation(1), 0u);
    EXPECT_EQ(recordedCount("clq_save_cache " + cacheFile), 1u) << "save once saves once";
    EXPECT_EQ(KELDRO_CLQ_cache_operation(2), 0u);
    EXPECT_EQ(KELDRO_CLQ_cache_operation(2), 0u);
    EXPECT_EQ(recordedCount("clq_save_cache"), 3u) << "save again saves every time";
    EXPECT_EQ(KELDRO_CLQ_cache_operation(3), 1u);
    EXPECT_EQ(KELDRO_CLQ_cache_operation(0), 0u);
    EXPECT_TRUE(recorded("clq_load_cache " + cacheFile));

    ASSERT_EQ(KELDRO_CLQ_uninitialize(), 0u);
    EXPECT_EQ(recordedCount("clq_save_cache"), 3u) << "the stop saves only when nothing was saved yet";
    init.cache_persistence = 0;
    ASSERT_EQ(KELDRO_CLQ_initialize_unix(&init), 0u);
    EXPECT_EQ(KELDRO_CLQ_cache_operation(1), 86u) << "persistence off";
}

struct Report {
    int status;
    std::string name;
    std::string category;
    std::string malware;
};

std::mutex gReportLock;
std::vector<Report> gReports;

std::string narrow(const STCHAR* text)
{
    std::string out;
    for (const STCHAR* p = text; p != nullptr && *p != 0; ++p) {
        out.push_back(static_cast<char>(*p));
    }
    return out;
}

int fileStatus(KELDRO_CALLBACK_DATA* data)
{
    auto* report = static_cast<KELDRO_FILE_STATUS_DATA*>(data->callback_data);
    std::lock_guard lock(gReportLock);
    gReports.push_back({report->status, narrow(report->object.name), narrow(report->malware_category),
                        narrow(report->malware_name)});
    return 0;
}

TEST_F(Cloud, HashListTarget)
{
    KELDRO_INSTANCE* before = createInstance();
    ASSERT_EQ(KELDRO_scan_unix(before, ("clqhash://" + kClean).c_str()), 98u) << "created before the start";

    ASSERT_EQ(KELDRO_CLQ_initialize_unix(&init), 0u);
    KELDRO_INSTANCE* instance = createInstance();
    ASSERT_EQ(KELDRO_register_callback(instance, KELDRO_CALLBACK_FILE_STATUS, fileStatus), 0u);
    {
        std::lock_guard lock(gReportLock);
        gReports.clear();
    }
    const std::string target = "clqhash://" + kDetected + "," + kClean + "," + kLater;
    ASSERT_EQ(KELDRO_scan_unix(instance, target.c_str()), 0u);
    EXPECT_TRUE(recorded("hash " + kDetected));
    EXPECT_TRUE(logged("[CLQ]Processing hash '" + kLater + "'")) << "its answer came later from a library thread";

    std::lock_guard lock(gReportLock);
    const auto detection = std::find_if(gReports.begin(), gReports.end(), [](const Report& r) { return r.status == 1; });
    ASSERT_NE(detection, gReports.end());
    EXPECT_EQ(detection->name, kDetected);
    EXPECT_EQ(detection->category.rfind("CLQ/", 0), 0u);
    for (const std::string& hash : {kDetected, kClean, kLater}) {
        EXPECT_EQ(std::count_if(gReports.begin(), gReports.end(),
                                [&](const Report& r) { return r.status == 4 && r.name == hash; }),
                  1)
            << "each hash of a list ends with its own finished status: " << hash;
    }
    EXPECT_EQ(std::count_if(gReports.begin(), gReports.end(), [](const Report& r) { return r.status == 1; }), 1);
}

const std::string kSampleHash = "75b91b8f60b616dd97cb8cc95c6e806241e77df1f48919ac70ff42d64e00f08f"; // "cloud sample\n"
const std::string kThreatHash = "6a245d88e0bc103a25312953f84ef8cb7ca30d3d5a340deac1be0566f3539c1d"; // "cloud threat sample\n"

TEST_F(Cloud, EngineScanAsksTheCloudAboutCleanFiles)
{
    writeFile(root / "table", kThreatHash + " status=0 category=2 name=Cloud.File\n");
    writeFile(root / "threat.txt", "cloud threat sample\n");
    writeFile(root / "sample.txt", "cloud sample\n");
    ASSERT_EQ(KELDRO_CLQ_initialize_unix(&init), 0u);
    KELDRO_INSTANCE* instance = createInstance();
    ASSERT_EQ(KELDRO_register_callback(instance, KELDRO_CALLBACK_FILE_STATUS, fileStatus), 0u);
    {
        std::lock_guard lock(gReportLock);
        gReports.clear();
    }
    EXPECT_EQ(KELDRO_scan_unix(instance, (root / "threat.txt").c_str()), 0u);
    EXPECT_EQ(KELDRO_scan_unix(instance, (root / "sample.txt").c_str()), 0u);
    EXPECT_TRUE(recorded("clq_file_check_hash " + kThreatHash + " 20 " + (root / "threat.txt").string()));
    EXPECT_TRUE(recorded("clq_file_check_hash " + kSampleHash + " 13 " + (root / "sample.txt").string()));
    std::lock_guard lock(gReportLock);
    const auto infected = std::count_if(gReports.begin(), gReports.end(), [](const Report& r) { return r.status == 1; });
    ASSERT_EQ(infected, 1);
    const auto detection = std::find_if(gReports.begin(), gReports.end(), [](const Report& r) { return r.status == 1; });
    EXPECT_EQ(detection->malware, "Cloud.File");
    EXPECT_EQ(detection->category.rfind("CLQ/", 0), 0u);
}

// The instance whose upload is held back reads through these operations; reads from the
// library's own threads wait until the test opens the gate.
std::mutex gGateLock;
std::condition_variable gGateOpened;
bool gGateOpen = false;
// The thread that runs the gated instance's scan: its own reads never wait, so the gate is closed from
// the start and only the upload, read on a library thread, is held.
std::thread::id gScanningThread;

void* gatedOpen(const char* path, void*) { return std::fopen(path, "rb"); }
int64_t gatedRead(void* file, void* buffer, size_t size, void*)
{
    std::unique_lock lock(gGateLock);
    if (std::this_thread::get_id() != gScanningThread) {
        gGateOpened.wait_for(lock, std::chrono::seconds(5), [] { return gGateOpen; });
    }
    lock.unlock();
    size_t got = std::fread(buffer, 1, size, static_cast<FILE*>(file));
    return std::ferror(static_cast<FILE*>(file)) ? -1 : static_cast<int64_t>(got);
}
int gatedSeek(void* file, int64_t offset, int whence, void*)
{
    return std::fseek(static_cast<FILE*>(file), static_cast<long>(offset), whence);
}
int64_t gatedSize(void* file, void*)
{
    FILE* f = static_cast<FILE*>(file);
    const long at = std::ftell(f);
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, at, SEEK_SET);
    return size;
}
int gatedClose(void* file, void*) { return std::fclose(static_cast<FILE*>(file)); }

void openGate(bool open)
{
    {
        std::lock_guard lock(gGateLock);
        gGateOpen = open;
    }
    gGateOpened.notify_all();
}

TEST_F(Cloud, TwoInstancesUploadingOneFileUploadItOnce)
{
    writeFile(root / "table", kSampleHash + " status=2 category=0 delay=10\n");
    writeFile(root / "sample.txt", "cloud sample\n");
    const std::string sample = (root / "sample.txt").string();
    ASSERT_EQ(KELDRO_CLQ_initialize_unix(&init), 0u);
    KELDRO_INSTANCE* first = createInstance();
    KELDRO_INSTANCE* second = createInstance();
    for (KELDRO_INSTANCE* instance : {first, second}) {
        ASSERT_EQ(KELDRO_set_unix(instance, 41, "0"), 0u) << "no upload risk threshold";
    }
    // The gate holds the first instance's upload (read on a library thread), so it is still running
    // when the second instance asks about the same file.
    static const KELDRO_FOPS kGated{gatedOpen, gatedRead, gatedSeek, gatedSize, gatedClose};
    ASSERT_EQ(KELDRO_set_fops(first, &kGated, nullptr), 0u);
    openGate(false);
    unsigned int firstResult = 99, secondResult = 99;
    std::thread firstScan([&] {
        {
            std::lock_guard lock(gGateLock);
            gScanningThread = std::this_thread::get_id();
        }
        firstResult = KELDRO_scan_unix(first, sample.c_str());
    });
    std::thread secondScan;
    const bool started = TestSupport::eventually([] { return logged("[CLQ]Starting CLQ scan of file"); });
    const bool requested =
        started && TestSupport::eventually([] { return logged("[CLQ]An upload request was made for file"); });
    if (requested) {
        secondScan = std::thread([&] { secondResult = KELDRO_scan_unix(second, sample.c_str()); });
    }
    const bool waiting =
        requested && TestSupport::eventually([] { return logged("[CLQ]Waiting for another instance's upload"); });
    openGate(true);
    firstScan.join();
    if (secondScan.joinable()) {
        secondScan.join();
    }
    ASSERT_TRUE(started && requested && waiting);
    EXPECT_EQ(firstResult, 0u);
    EXPECT_EQ(secondResult, 0u) << "the second instance refuses its own upload without an error";
    EXPECT_EQ(recordedCount("upload " + kSampleHash), 1u);
    EXPECT_TRUE(logged("[CLQ]Successfully uploaded the file"));
    EXPECT_FALSE(logged("[CLQ]Check for file"));
}

TEST_F(Cloud, EngineReloadRestartsTheCloudLookupAndUninitializeStopsIt)
{
    init.proxy = "http://127.0.0.1:3128";
    ASSERT_EQ(KELDRO_CLQ_initialize_unix(&init), 0u);
    KELDRO_INSTANCE* instance = createInstance();
    EXPECT_EQ(KELDRO_reload_engine(), 68u) << "live instances refuse the reload";
    KELDRO_VERSION version{};
    EXPECT_EQ(KELDRO_CLQ_get_version(&version), 0u) << "and the cloud lookup keeps running";
    ASSERT_EQ(KELDRO_release_instance(&instance), 0u);
    instances.clear();

    ASSERT_EQ(KELDRO_reload_engine(), 0u);
    EXPECT_EQ(recordedLines("clq_file_initialize"), 2u) << "started again";
    EXPECT_EQ(recordedCount("clq_set_proxy http://127.0.0.1:3128 5"), 2u) << "with the same settings";
    EXPECT_EQ(KELDRO_CLQ_get_version(&version), 0u);

    ASSERT_EQ(KELDRO_uninitialize(), 0u);
    EXPECT_EQ(recordedLines("clq_file_uninitialize"), 2u) << "the library stops what it started";
    ASSERT_EQ(initializeLibrary(), 0u);
    EXPECT_EQ(KELDRO_CLQ_initialize_unix(&init), 0u);
}

TEST_F(Cloud, InstanceOptionsReachTheContext)
{
    KELDRO_INSTANCE* early = createInstance();
    EXPECT_EQ(KELDRO_set_unix(early, 47, "full"), 96u) << "no cloud part without the cloud lookup";
    init.max_cache_size = 0;
    ASSERT_EQ(KELDRO_CLQ_initialize_unix(&init), 0u);
    KELDRO_INSTANCE* instance = createInstance();
    EXPECT_EQ(recordedLines("clq_file_cache_disable"), 1u) << "a maximum cache size of 0";
    EXPECT_TRUE(recorded("clq_ctx_set_upload_data_timeout 86400000"));
    EXPECT_TRUE(recorded("clq_file_willing_to_upload")) << "mode 2";

    struct Case {
        int id;
        const char* value;
        unsigned int code;
        const char* recordedLine; // nullptr: nothing to look for
        const char* readBack;     // nullptr: not read back
    };
    const std::string scanTemp = (root / "temp").string();
    const std::string scanTempLine = "clq_file_ctx_set_temporary_dir " + scanTemp;
    const Case cases[] = {
        {47, "full", 0, "clq_file_ctx_set_pe_mode 3", "full"},
        {52, "check-only", 0, "clq_file_ctx_set_elf_mode 2", "check-only"},
        {53, "disabled", 0, "clq_file_ctx_set_mac_mode 1", "disabled"},
        {47, "FULL", 45, nullptr, "full"},
        {48, "all", 0, "clq_file_ctx_set_ext_policy 1001", "all"},
        {50, ".exe;.dll", 0, "clq_file_ctx_set_ext .exe;.dll 2", ".exe;.dll"},
        {38, "10", 0, "clq_ctx_set_connection_timeout 10000", "10"},
        {38, "10", 0, "clq_ctx_set_upload_connection_timeout 10000", nullptr},
        {39, "0", 0, "clq_ctx_set_data_timeout 86400000", "0"},
        {408, "check-only", 0, "clq_file_unwilling_to_upload", "check-only"},
        {11, scanTemp.c_str(), 0, scanTempLine.c_str(), nullptr},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::to_string(test.id) + " " + test.value);
        fs::remove(root / "record");
        EXPECT_EQ(KELDRO_set_unix(instance, test.id, test.value), test.code);
        if (test.recordedLine != nullptr) {
            EXPECT_TRUE(recorded(test.recordedLine));
        }
        if (test.readBack != nullptr) {
            char buffer[256] = {};
            size_t length = sizeof buffer;
            ASSERT_EQ(KELDRO_get_unix(instance, test.id, buffer, &length), 0u);
            EXPECT_STREQ(buffer, test.readBack);
        }
    }
}

TEST_F(Cloud, CheckOnlyModeNeverUploads)
{
    writeFile(root / "table", kSampleHash + " status=2 category=0\n");
    writeFile(root / "sample.txt", "cloud sample\n");
    init.mode = 1;
    ASSERT_EQ(KELDRO_CLQ_initialize_unix(&init), 0u);
    KELDRO_INSTANCE* instance = createInstance();
    EXPECT_EQ(KELDRO_scan_unix(instance, (root / "sample.txt").c_str()), 0u);
    EXPECT_TRUE(logged("[CLQ]File was not uploaded (CLQ mode is not set to FULL): '" + (root / "sample.txt").string() + "'"));
    EXPECT_EQ(recordedCount("upload "), 0u);
}

struct TtlReport {
    int errorClass;
    int source;
    int code;
    int ttl;
};
std::vector<TtlReport> gTtlReports;

int errorReport(KELDRO_CALLBACK_DATA* data)
{
    auto* report = static_cast<KELDRO_ERROR_REPORT_DATA*>(data->callback_data);
    const auto* ttl = reinterpret_cast<const KELDRO_CLQ_TTL*>(report->reserved);
    gTtlReports.push_back({report->error_class, report->error_source, report->code, ttl != nullptr ? ttl->ttl : -1});
    return 0;
}

TEST_F(Cloud, TimeToLiveReportsWhenAsked)
{
    writeFile(root / "table", kClean + " status=0 category=1 ttl=60\n" + kSampleHash + " status=0 category=1 ttl=30\n");
    writeFile(root / "sample.txt", "cloud sample\n");
    ASSERT_EQ(KELDRO_CLQ_initialize_unix(&init), 0u);
    KELDRO_INSTANCE* instance = createInstance();
    ASSERT_EQ(KELDRO_register_callback(instance, KELDRO_CALLBACK_ERROR_REPORT, errorReport), 0u);
    gTtlReports.clear();
    ASSERT_EQ(KELDRO_scan_unix(instance, ("clqhash://" + kClean).c_str()), 0u);
    EXPECT_TRUE(gTtlReports.empty()) << "off by default";
    ASSERT_EQ(KELDRO_set_unix(instance, 44, "1"), 0u);
    ASSERT_EQ(KELDRO_scan_unix(instance, ("clqhash://" + kClean).c_str()), 0u);
    ASSERT_EQ(KELDRO_scan_unix(instance, (root / "sample.txt").c_str()), 0u);
    ASSERT_EQ(gTtlReports.size(), 2u);
    for (const TtlReport& report : gTtlReports) {
        EXPECT_EQ(report.errorClass, 4);
        EXPECT_EQ(report.source, 2);
        EXPECT_EQ(report.code, 512) << "a final answer";
    }
    EXPECT_EQ(gTtlReports[0].ttl, 60);
    EXPECT_EQ(gTtlReports[1].ttl, 30);
}

TEST_F(Cloud, UploadCopiesGoToPrivateTemporaryPaths)
{
    writeFile(root / "table", "temp-copy\n" + kSampleHash + " status=2 category=0\n");
    writeFile(root / "sample.txt", "cloud sample\n");
    fs::create_directory(root / "scan-temp");
    fs::permissions(root / "scan-temp", fs::perms(0700));
    ASSERT_EQ(KELDRO_CLQ_initialize_unix(&init), 0u);
    KELDRO_INSTANCE* instance = createInstance();
    ASSERT_EQ(KELDRO_set_unix(instance, 41, "0"), 0u);
    ASSERT_EQ(KELDRO_set_unix(instance, 11, (root / "scan-temp").c_str()), 0u);
    ASSERT_EQ(KELDRO_scan_unix(instance, (root / "sample.txt").c_str()), 0u);
    // The copy lives in the instance's private folder (0700) below the temporary directory.
    std::vector<fs::path> folders(fs::directory_iterator(root / "scan-temp"), fs::directory_iterator{});
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].filename().string().rfind("keldro-", 0), 0u);
    EXPECT_EQ(fs::status(folders[0]).permissions(), fs::perms::owner_all);
    const std::string prefix = "temp-copy " + folders[0].string() + "/CLQ-" + std::to_string(getpid()) + "-";
    EXPECT_EQ(recordedCount(prefix), 1u);
    EXPECT_EQ(recordedCount("upload " + kSampleHash + " 13 " + kSampleHash), 1u) << "the whole object went up";
    EXPECT_TRUE(fs::is_empty(folders[0])) << "the copy is gone";
    ASSERT_EQ(KELDRO_release_instance(&instance), 0u);
    instances.clear();
    EXPECT_TRUE(fs::is_empty(root / "scan-temp")) << "the private folder goes with the instance";
}

// Names planted in a shared temporary directory where the upload copy would once have gone are
// neither written nor followed: the copy is made exclusively in the instance's private folder.
TEST_F(Cloud, PlantedUploadCopyNamesAreNotWritten)
{
    writeFile(root / "table", "temp-copy\n" + kSampleHash + " status=2 category=0\n");
    writeFile(root / "sample.txt", "cloud sample\n");
    const fs::path shared = root / "shared-temp";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all);
    writeFile(root / "victim", "precious");
    std::vector<fs::path> planted;
    for (unsigned long number = 1; number <= 64; ++number) {
        for (unsigned long counter = 1; counter <= 3; ++counter) {
            const fs::path name = shared / ("CLQ-" + std::to_string(getpid()) + "-" + std::to_string(number) + "-" +
                                            std::to_string(counter));
            if (counter == 2) {
                fs::create_symlink(root / "victim", name);
            } else {
                writeFile(name, "planted");
                planted.push_back(name);
            }
        }
    }
    ASSERT_EQ(KELDRO_CLQ_initialize_unix(&init), 0u);
    KELDRO_INSTANCE* instance = createInstance();
    ASSERT_EQ(KELDRO_set_unix(instance, 41, "0"), 0u);
    ASSERT_EQ(KELDRO_set_unix(instance, 11, shared.c_str()), 0u);
    ASSERT_EQ(KELDRO_scan_unix(instance, (root / "sample.txt").c_str()), 0u);
    EXPECT_EQ(recordedCount("upload " + kSampleHash + " 13 " + kSampleHash), 1u);
    EXPECT_EQ(recordedCount("temp-copy " + shared.string() + "/CLQ-"), 0u) << "never directly in the shared folder";
    for (const fs::path& path : planted) {
        std::ifstream in(path);
        ASSERT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "planted")
            << path;
    }
    std::ifstream victim(root / "victim");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(victim)), std::istreambuf_iterator<char>()), "precious");
}

// Changes the scanned file once its hash is known (the cloud-scan report with the hash), before
// the cloud asks for the upload.
enum class Change { none, swapped, rewritten };

struct AfterHashing {
    fs::path path;
    fs::path replacement;
    Change change = Change::none;
};

int changeAfterHashing(KELDRO_CALLBACK_DATA* data)
{
    auto* change = static_cast<AfterHashing*>(data->user_data);
    auto* report = static_cast<KELDRO_CLQ_SCAN_DATA*>(data->callback_data);
    if (report->phase != 1) {
        return 0;
    }
    if (change->change == Change::rewritten) {
        std::ofstream(change->path, std::ios::binary | std::ios::trunc) << "cloud sample, rewritten\n";
    } else if (change->change == Change::swapped) {
        fs::rename(change->replacement, change->path);
    }
    return 0;
}

// The upload reads through the descriptor the object was hashed from, and only while that file is
// still what was hashed: neither a name swapped for a private file nor a file rewritten after
// hashing sends anything.
TEST_F(Cloud, UploadSendsOnlyWhatWasHashed)
{
    writeFile(root / "table", kSampleHash + " status=2 category=0\n");
    ASSERT_EQ(KELDRO_CLQ_initialize_unix(&init), 0u);
    struct Case {
        const char* name;
        Change change;
        size_t uploads;
    };
    const Case cases[] = {
        {"unchanged", Change::none, 1},
        {"name swapped for a private file", Change::swapped, 0},
        {"file rewritten", Change::rewritten, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        fs::remove(root / "record");
        writeFile(root / "sample.txt", "cloud sample\n");
        writeFile(root / "secret", "SECRET TEXT!\n"); // the same size as the sample
        fs::permissions(root / "secret", fs::perms::owner_read | fs::perms::owner_write);
        AfterHashing change{root / "sample.txt", root / "secret", test.change};
        KELDRO_INSTANCE* instance = createInstance();
        ASSERT_EQ(KELDRO_set_unix(instance, 41, "0"), 0u);
        ASSERT_EQ(KELDRO_set_user_data(instance, &change), 0u);
        ASSERT_EQ(KELDRO_register_callback(instance, KELDRO_CALLBACK_CLQ_SCAN, changeAfterHashing), 0u);
        EXPECT_EQ(KELDRO_scan_unix(instance, (root / "sample.txt").c_str()), 0u);
        EXPECT_EQ(recordedCount("upload " + kSampleHash + " 13 " + kSampleHash), test.uploads);
        EXPECT_EQ(recordedCount("upload "), test.uploads) << "nothing else went up";
        EXPECT_EQ(logged("[CLQ]File changed since its hash was computed, not uploaded"), test.uploads == 0);
        {
            std::lock_guard lock(gLogLock);
            gLog.clear();
        }
    }
}

// Sees, when the engine instance is about to be destroyed, whether the cloud context is gone.
std::string gRecordPath;
std::atomic<int> gContextFreedFirst{-1};

void watchRelease(int, const char* message, void*)
{
    if (std::string(message) == "Destroying engine instance") {
        std::ifstream in(gRecordPath);
        bool freed = false;
        for (std::string line; std::getline(in, line);) {
            freed |= line.rfind("clq_free_context", 0) == 0;
        }
        gContextFreedFirst = freed ? 1 : 0;
    }
}

// An instance's cloud part goes before its engine instance, whose file operations it uses.
TEST_F(Cloud, ReleaseDropsTheCloudContextBeforeTheEngineInstance)
{
    ASSERT_EQ(KELDRO_CLQ_initialize_unix(&init), 0u);
    KELDRO_INSTANCE* instance = createInstance();
    gRecordPath = (root / "record").string();
    gContextFreedFirst = -1;
    ASSERT_EQ(KELDRO_set_log_callback_unix(watchRelease, KELDRO_LOG_DEBUG, nullptr), 0u);
    ASSERT_EQ(KELDRO_release_instance(&instance), 0u);
    instances.clear();
    ASSERT_EQ(KELDRO_set_log_callback_unix(captureLog, KELDRO_LOG_DEBUG, nullptr), 0u);
    EXPECT_EQ(gContextFreedFirst.load(), 1);
}

TEST_F(Cloud, RepeatedFailuresMarkTheCloudDown)
{
    writeFile(root / "table", "fail clq_file_check_hashes -4\n");
    init.blackout_retries = 2;
    init.blackout_seconds = 300;
    ASSERT_EQ(KELDRO_CLQ_initialize_unix(&init), 0u);
    KELDRO_INSTANCE* instance = createInstance();
    const std::string target = "clqhash://" + kClean;
    EXPECT_EQ(KELDRO_scan_unix(instance, target.c_str()), 87u);
    EXPECT_FALSE(logged("Too many failed CLQ scan attempts"));
    EXPECT_EQ(KELDRO_scan_unix(instance, target.c_str()), 87u);
    EXPECT_TRUE(logged("[CLQ]Too many failed CLQ scan attempts. CLQ connection temporarily marked as down for 300 seconds."));
    const size_t checks = recordedCount("clq_file_check_hashes");
    EXPECT_EQ(KELDRO_scan_unix(instance, target.c_str()), 90u) << "not attempted while down";
    EXPECT_EQ(recordedCount("clq_file_check_hashes"), checks);
    EXPECT_TRUE(logged("Could not scan with CLQ (temporarily disabled)"));
}

TEST_F(Cloud, LibraryTimeoutsNeverOutlastTheScan)
{
    ASSERT_EQ(KELDRO_CLQ_initialize_unix(&init), 0u);
    KELDRO_INSTANCE* instance = createInstance();
    ASSERT_EQ(KELDRO_set_unix(instance, 1002, "3 3 3"), 0u) << "scan, cloud scan and cloud connection";
    fs::remove(root / "record");
    ASSERT_EQ(KELDRO_scan_unix(instance, ("clqhash://" + kClean).c_str()), 0u);
    // The lookup starts a moment after the scan, so less than 3 whole seconds are left.
    EXPECT_TRUE(recorded("clq_ctx_set_data_timeout 2000"));
    EXPECT_TRUE(recorded("clq_ctx_set_connection_timeout 2000"));
    EXPECT_TRUE(logged("[CLQ]Reconfigured CLQ scan timeout to 2000"));
}

TEST_F(Cloud, TrustStoreNeverComesFromTheCurrentFolder)
{
    fs::create_directory(root / "cwd");
    writeFile(root / "cwd" / "cacert.crt", "planted\n");
    const fs::path previous = fs::current_path();
    fs::current_path(root / "cwd");
    init.work_dir = "";
    const unsigned int code = KELDRO_CLQ_initialize_unix(&init);
    fs::current_path(previous);
    ASSERT_EQ(code, 0u);
    EXPECT_EQ(recordedCount("clq_set_ssl_ca_cert " + (root / "cwd").string()), 0u);
    for (const std::string& line : record()) {
        if (line.rfind("clq_set_ssl_ca_cert ", 0) == 0) {
            EXPECT_EQ(line.find("/etc/"), 20u) << "only a system bundle: " << line;
        }
    }
}

TEST_F(Cloud, FailedContextLeavesNoInstance)
{
    struct Case {
        const char* function;
        int cloudCode;
        unsigned int code;
    };
    const Case cases[] = {
        {"clq_file_initialize_context", -3, 7},
        {"clq_ctx_set_upload_data_timeout", -2, 18},
        {"clq_file_willing_to_upload", -11, 93},
        {"clq_ctx_set_user_data", -4, 87},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.function);
        writeFile(root / "table", std::string("fail ") + test.function + " " + std::to_string(test.cloudCode) + "\n");
        ASSERT_EQ(KELDRO_CLQ_initialize_unix(&init), 0u);
        fs::remove(root / "record");
        KELDRO_INSTANCE_INIT_UNIX instanceInit{};
        KELDRO_INSTANCE* instance = nullptr;
        EXPECT_EQ(KELDRO_create_instance_unix(&instanceInit, &instance), test.code);
        EXPECT_EQ(instance, nullptr);
        EXPECT_EQ(recordedLines("clq_free_context"), 1u) << "the context is given back";
        EXPECT_EQ(KELDRO_CLQ_uninitialize(), 0u) << "nothing is left in use";
    }
}

TEST_F(Cloud, FailedHashCheckGivesItsCode)
{
    writeFile(root / "table", "fail clq_file_check_hashes -4\n");
    ASSERT_EQ(KELDRO_CLQ_initialize_unix(&init), 0u);
    KELDRO_INSTANCE* instance = createInstance();
    EXPECT_EQ(KELDRO_scan_unix(instance, ("clqhash://" + kClean).c_str()), 87u);
    EXPECT_TRUE(logged("[CLQ]Check for hash '" + kClean + "' failed"));
    EXPECT_TRUE(logged("CLQ connection error occurred -> aborting"));
}

} // namespace
