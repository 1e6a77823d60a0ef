// False-positive control inside whole scans: the library's options switch the check on and the
// dispatcher asks the local stand-in service before it reports a detection.
#include "src/libkeldro/tests/internal/FpcCloudFixture.hpp"

extern "C" {
#include "fpc.h"
}

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace FpcTest;

// Whole scans: the library's options switch the check on, the dispatcher asks before reporting.
class FpcScan : public FpcServerScan {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startClient());
        KELDRO_INSTANCE_INIT_UNIX record{};
        ASSERT_EQ(KELDRO_create_instance_unix(&record, &instance), 0u);
        ASSERT_EQ(KELDRO_set_user_data(instance, &recorder), 0u);
        registerAll();
        clearRequests();
    }
    void TearDown() override
    {
        ScanFixture::TearDown();
        unsetenv("ENV_CLQ_RANDOM_ID");
    }

    static constexpr int kFpc = 45;
    static constexpr int kFpcTimeout = 46;
};

TEST_F(FpcScan, KnownFalsePositiveIsNotReported)
{
    const std::string path = file("eicar.com", ScanTest::kEicar);
    struct Case {
        const char* mode;
        bool reported;
    };
    const Case cases[] = {{"enabled-true", false}, {"enabled-false", true}, {"503", true}};
    ASSERT_EQ(KELDRO_set_unix(instance, kFpc, "1"), 0u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        setMode(c.mode);
        recorder.reports.clear();
        ASSERT_EQ(KELDRO_scan_unix(instance, path.c_str()), 0u);
        const auto statuses = recorder.codes(KELDRO_CALLBACK_FILE_STATUS);
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), KELDRO_STATUS_INFECTED), c.reported ? 1 : 0);
    }
    auto recorded = requests();
    ASSERT_EQ(recorded.size(), 3u);
    const cJSON* detection =
        cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(recorded[0], "body"), "detection");
    EXPECT_EQ(text(detection, "name"), "Eicar-Test-Signature.#M1.#R1");
    std::vector<char> encoded(4 * (path.size() + 2) / 3 + 4);
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                    reinterpret_cast<const unsigned char*>(path.data()), static_cast<int>(path.size()));
    EXPECT_EQ(text(detection, "filepath"), encoded.data());
    EXPECT_EQ(number(detection, "filesize"), static_cast<double>(ScanTest::kEicar.size()));
    EXPECT_EQ(text(detection, "checksum").size(), 64u);
    EXPECT_EQ(text(detection, "source"), "engine");
    for (cJSON* item : recorded) {
        cJSON_Delete(item);
    }
}

TEST_F(FpcScan, OptionsReachTheClientAndTheLibraryStopsIt)
{
    const std::string path = file("eicar.com", ScanTest::kEicar);
    setMode("enabled-true");
    // Off by default: nothing is asked and the detection is reported.
    ASSERT_EQ(KELDRO_scan_unix(instance, path.c_str()), 0u);
    EXPECT_EQ(requestCount(), 0u);
    const auto statuses = recorder.codes(KELDRO_CALLBACK_FILE_STATUS);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), KELDRO_STATUS_INFECTED), 1);

    ASSERT_EQ(KELDRO_set_unix(instance, kFpc, "1"), 0u);
    ASSERT_EQ(KELDRO_set_unix(instance, kFpcTimeout, "5"), 0u);
    char buffer[32];
    size_t length = sizeof buffer;
    ASSERT_EQ(KELDRO_get_unix(instance, kFpcTimeout, buffer, &length), 0u);
    EXPECT_STREQ(buffer, "5");
    EXPECT_EQ(KELDRO_global_set_unix(4003, ("http://127.0.0.1:" + std::to_string(server_->port())).c_str()),
              static_cast<unsigned>(KELDRO_E_INVALID_PARAMETER));
    EXPECT_EQ(KELDRO_global_set_unix(4002, "ftp://proxy.test:21"), static_cast<unsigned>(KELDRO_E_INVALID_PARAMETER));

    // Credentials in the proxy and server URLs stay out of every log line, also the call lines.
    LogRecorder log;
    ASSERT_EQ(KELDRO_set_log_callback_unix(LogRecorder::record, KELDRO_LOG_DEBUG, &log), 0u);
    const std::string port = std::to_string(server_->port());
    EXPECT_EQ(KELDRO_global_set_unix(4002, "https://proxyuser:s3cr3t@127.0.0.1:1"), 0u);
    EXPECT_EQ(KELDRO_global_set_unix(4002, "http://proxyuser:s3/cr3t@127.0.0.1:1"), 0u);
    EXPECT_EQ(KELDRO_global_set_unix(4002, "bad scheme://proxyuser:s3cr3t@x"),
              static_cast<unsigned>(KELDRO_E_INVALID_PARAMETER));
    EXPECT_EQ(KELDRO_global_set_unix(4003, ("https://serveruser:s3cr3t@127.0.0.1:" + port).c_str()), 0u);
    EXPECT_TRUE(log.anyContains("https://***@127.0.0.1:1"));
    EXPECT_FALSE(log.anyContains("s3cr3t"));
    EXPECT_FALSE(log.anyContains("cr3t"));
    EXPECT_FALSE(log.anyContains("proxyuser"));
    EXPECT_FALSE(log.anyContains("serveruser"));
    KELDRO_set_log_callback_unix(nullptr, 0, nullptr);
    ASSERT_EQ(KELDRO_global_set_unix(4002, ""), 0u); // the process proxy outlives the library

    ASSERT_EQ(KELDRO_release_instance(&instance), 0u);
    ASSERT_EQ(KELDRO_uninitialize(), 0u);
    EXPECT_FALSE(keldro_fpc_running());
}


// The host's file operations as the antivirus program's are: the scanned file opened once by the
// host, every reader of the scanned name served that descriptor. After the engine's read the name
// is taken by something else (the test's `afterRead`).
struct HeldFile {
    int fd = -1;
    std::string name;
    std::function<void()> afterRead;
    bool swapped = false;

    struct Handle {
        int fd;
        bool owned;
        int64_t offset;
    };
    static void* open(const char* path, void* data)
    {
        auto* self = static_cast<HeldFile*>(data);
        if (self->name == path) {
            return new Handle{self->fd, false, 0};
        }
        const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        return fd < 0 ? nullptr : new Handle{fd, true, 0};
    }
    static int64_t read(void* file, void* buffer, size_t size, void* data)
    {
        auto* handle = static_cast<Handle*>(file);
        const ssize_t got = pread(handle->fd, buffer, size, handle->offset);
        handle->offset += got > 0 ? got : 0;
        auto* self = static_cast<HeldFile*>(data);
        if (!handle->owned && handle->offset >= fileSize(file, data)) {
            self->swap();
        }
        return got;
    }
    void swap()
    {
        if (!swapped && afterRead) {
            swapped = true;
            afterRead();
        }
    }
    static int seek(void* file, int64_t offset, int whence, void* data)
    {
        auto* handle = static_cast<Handle*>(file);
        handle->offset = whence == SEEK_SET ? offset : whence == SEEK_CUR ? handle->offset + offset
                                                                           : fileSize(file, data) + offset;
        return 0;
    }
    static int64_t fileSize(void* file, void*)
    {
        struct stat info {};
        return fstat(static_cast<Handle*>(file)->fd, &info) == 0 ? info.st_size : -1;
    }
    static int close(void* file, void* data)
    {
        auto* self = static_cast<HeldFile*>(data);
        auto* handle = static_cast<Handle*>(file);
        if (handle->owned) {
            ::close(handle->fd);
        }
        delete handle;
        self->swap();
        return 0;
    }
    static constexpr KELDRO_FOPS table = {open, read, seek, fileSize, close};
};

std::string sha256Hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return hex;
}

// The detected file's name is taken after the engine read it: by a FIFO (an open by name would block
// until someone writes to it), or by a link to another file (whose digest would be sent). The check
// reads the scan's own file: it ends at once and sends the scanned file's digest.
TEST_F(FpcScan, ANameTakenAfterTheEngineReadTheFileIsNeverOpened)
{
    enum class Swap { fifo, link };
    for (const Swap swap : {Swap::fifo, Swap::link}) {
        SCOPED_TRACE(swap == Swap::fifo ? "fifo" : "link");
        const std::string path = file(swap == Swap::fifo ? "fifo.com" : "link.com", ScanTest::kEicar);
        const std::string secret = file("secret.bin", "another file, never to be hashed");
        HeldFile held;
        held.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held.fd, 0);
        held.name = path;
        const std::string taken = path + ".new";
        held.afterRead = [&] {
            if (swap == Swap::fifo) {
                ASSERT_EQ(mkfifo(taken.c_str(), 0600), 0);
            } else {
                ASSERT_EQ(symlink(secret.c_str(), taken.c_str()), 0);
            }
            ASSERT_EQ(rename(taken.c_str(), path.c_str()), 0);
        };
        ASSERT_EQ(KELDRO_set_fops_unix(instance, &HeldFile::table, &held), 0u);
        ASSERT_EQ(KELDRO_set_unix(instance, kFpc, "1"), 0u);
        setMode("enabled-false");
        clearRequests();
        recorder.reports.clear();

        // Before the fix the check blocked in the FIFO's open: a writer set free here ends it.
        std::atomic<bool> done{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 100 && !done.load(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (!done.load() && swap == Swap::fifo) {
                const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0) {
                    ::close(writer);
                }
            }
        });
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(KELDRO_scan_unix(instance, path.c_str()), 0u);
        done = true;
        watchdog.join();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "blocked on the name";
        ::close(held.fd);
        ASSERT_TRUE(held.swapped);

        const auto statuses = recorder.codes(KELDRO_CALLBACK_FILE_STATUS);
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), KELDRO_STATUS_INFECTED), 1);
        auto recorded = requests();
        ASSERT_EQ(recorded.size(), 1u);
        const cJSON* detection =
            cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(recorded[0], "body"), "detection");
        EXPECT_EQ(text(detection, "checksum"), sha256Hex(ScanTest::kEicar));
        EXPECT_EQ(number(detection, "filesize"), static_cast<double>(ScanTest::kEicar.size()));
        for (cJSON* item : recorded) {
            cJSON_Delete(item);
        }
        fs::remove(path);
    }
}

// This build names no false-positive service: started without one, the check is off, says so once,
// and hashes and sends nothing (before, every detection was hashed and failed to resolve a host).
TEST_F(FpcScan, WithoutAServerTheCheckIsOffAndSaysSoOnce)
{
    const std::string path = file("eicar.com", ScanTest::kEicar);
    ASSERT_EQ(KELDRO_release_instance(&instance), 0u);
    LogRecorder log;
    ASSERT_EQ(KELDRO_set_log_callback_unix(LogRecorder::record, KELDRO_LOG_DEBUG, &log), 0u);
    keldro_fpc_stop();
    ASSERT_EQ(keldro_fpc_start(7, &kEngine, &kVdf), 0u);
    KELDRO_INSTANCE_INIT_UNIX record{};
    ASSERT_EQ(KELDRO_create_instance_unix(&record, &instance), 0u);
    ASSERT_EQ(KELDRO_set_user_data(instance, &recorder), 0u);
    registerAll();
    ASSERT_EQ(KELDRO_set_unix(instance, kFpc, "1"), 0u);
    setMode("enabled-true");
    clearRequests();
    for (int scan = 0; scan < 2; ++scan) {
        recorder.reports.clear();
        ASSERT_EQ(KELDRO_scan_unix(instance, path.c_str()), 0u);
        const auto statuses = recorder.codes(KELDRO_CALLBACK_FILE_STATUS);
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), KELDRO_STATUS_INFECTED), 1) << "reported unchecked";
    }
    KELDRO_set_log_callback_unix(nullptr, 0, nullptr);
    EXPECT_EQ(requestCount(), 0u);
    std::size_t said = 0;
    for (const auto& [level, text] : log.lines) {
        said += text.find("No false-positive control server is configured") != std::string::npos;
        EXPECT_EQ(text.find("[FPC]Starting FPC check"), std::string::npos) << text;
        EXPECT_EQ(text.find("[FPC]An error occurred"), std::string::npos) << text;
        EXPECT_EQ(text.find("[FPC]Could not check"), std::string::npos) << text;
    }
    EXPECT_EQ(said, 1u);
    // A server named at run time switches it on.
    ASSERT_EQ(KELDRO_global_set_unix(4003, serverUrl(server_->port()).c_str()), 0u);
    ASSERT_EQ(KELDRO_global_set_unix(4004, (certFolder() / "ca.pem").c_str()), 0u);
    recorder.reports.clear();
    ASSERT_EQ(KELDRO_scan_unix(instance, path.c_str()), 0u);
    EXPECT_EQ(requestCount(), 1u);
}

} // namespace
