// A scan told to stop while the library hashes the scanned file, for the cloud lookup of a clean file
// or for the false-positive check of a detection. The file is 1 TiB, all hole past its first bytes:
// the engine skips the hole, a digest reads it as zeros for the better part of an hour. And what
// stops a digest is this scan's stop only, never a time-out an earlier lookup left behind.
#include "src/libkeldro/tests/internal/FpcCloudFixture.hpp"

extern "C" {
#include "dispatch.h"
#include "ktimer.h"
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace FpcTest;

constexpr off_t kHugeSize = off_t(1) << 40;

// The host's file operations over a descriptor of their own, holes found with SEEK_DATA as on the
// descriptor itself (the engine skips them through these as through its own descriptor).
struct DescriptorFops {
    static void* open(const char* path, void*)
    {
        const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        return fd < 0 ? nullptr : new int(fd);
    }
    static int64_t read(void* file, void* buffer, size_t size, void*)
    {
        return ::read(*static_cast<int*>(file), buffer, size);
    }
    static int seek(void* file, int64_t offset, int whence, void*)
    {
        return lseek(*static_cast<int*>(file), offset, whence) < 0 ? -1 : 0;
    }
    static int64_t size(void* file, void*)
    {
        struct stat info {};
        return fstat(*static_cast<int*>(file), &info) == 0 ? info.st_size : -1;
    }
    static int close(void* file, void*)
    {
        const int result = ::close(*static_cast<int*>(file));
        delete static_cast<int*>(file);
        return result;
    }
    static constexpr KELDRO_FOPS table = {open, read, seek, size, close};
};

// Real time, later by `gSkew`: the scan's time limit passes the moment the test says.
std::atomic<int64_t> gSkew{0};
int64_t skewedClock()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(now).count() + gSkew.load();
}

enum class Stop { abort, timeLimit };

// Sees the library start hashing; for a time limit the clock then jumps past it at once.
struct HashingWatch {
    Stop stop = Stop::abort;
    std::mutex mutex;
    std::condition_variable changed;
    bool hashing = false;
    bool scanEnded = false;

    static void log(int, const char* message, void* user)
    {
        auto* self = static_cast<HashingWatch*>(user);
        if (std::string(message).find("Calculating file hash") == std::string::npos) {
            return;
        }
        if (self->stop == Stop::timeLimit) {
            gSkew += int64_t(3600) * 1000000;
        }
        std::lock_guard lock(self->mutex);
        self->hashing = true;
        self->changed.notify_all();
    }
};

class HashingStop : public FpcCloudScan {
protected:
    // Made anew for each scan: one that ran too long leaves it cut down.
    std::string hugeFile(const std::string& name, const std::string& head)
    {
        const std::string path = file(name, head);
        EXPECT_EQ(truncate(path.c_str(), kHugeSize), 0);
        return path;
    }

    // Scans `path` and stops it once the library hashes it: an abort sent from another thread, or
    // the scan's time limit passing. A scan still running after 20 s fails the test, and the file is
    // then cut to nothing so that it ends at all.
    unsigned int scanStoppedWhileHashing(const std::string& path, Stop stop, bool& hashing)
    {
        HashingWatch watch;
        watch.stop = stop;
        set(12, stop == Stop::timeLimit ? "300" : "0"); // SCAN_TIMEOUT
        gSkew = 0;
        ktimer_set_clock(skewedClock);
        EXPECT_EQ(KELDRO_set_log_callback_unix(HashingWatch::log, KELDRO_LOG_DEBUG, &watch), 0u);
        std::thread helper([&] {
            std::unique_lock lock(watch.mutex);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            watch.changed.wait_until(lock, deadline, [&] { return watch.hashing || watch.scanEnded; });
            if (watch.hashing && stop == Stop::abort) {
                EXPECT_EQ(KELDRO_send_signal_unix(instance, KELDRO_SIGNAL_ABORT), 0u);
            }
            if (!watch.changed.wait_until(lock, deadline, [&] { return watch.scanEnded; })) {
                ADD_FAILURE() << "the scan still runs after 20 s";
                EXPECT_EQ(truncate(path.c_str(), 0), 0);
            }
        });
        const unsigned int result = KELDRO_scan_unix(instance, path.c_str());
        {
            std::lock_guard lock(watch.mutex);
            watch.scanEnded = true;
            hashing = watch.hashing;
        }
        watch.changed.notify_all();
        helper.join();
        KELDRO_set_log_callback_unix(nullptr, 0, nullptr);
        ktimer_set_clock(nullptr);
        return result;
    }

    bool digestKept()
    {
        char hex[KELDRO_SHA256_HEX_LENGTH + 1];
        int64_t size = 0;
        return keldro_slot_digest(instance, 0, hex, sizeof hex, &size);
    }
};

struct Case {
    const char* name;
    bool hostOperations; // the host's file operations, as the antivirus program sets them
    Stop stop;
    unsigned int code;
};

const Case kCases[] = {
    {"the scan's descriptor, aborted", false, Stop::abort, KELDRO_E_ABORTED},
    {"the scan's descriptor, time limit", false, Stop::timeLimit, KELDRO_E_TIMEOUT},
    {"the host's operations, aborted", true, Stop::abort, KELDRO_E_ABORTED},
    {"the host's operations, time limit", true, Stop::timeLimit, KELDRO_E_TIMEOUT},
};

// A clean file goes to the cloud lookup, which hashes it first. Stopped there, the scan ends with the
// stop's code and the object gets no verdict: no lookup, no digest kept, no status.
TEST_F(HashingStop, CloudLookupOfACleanFileEndsWithTheStop)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = hugeFile("huge-clean.bin", "cloud sample\n");
        if (c.hostOperations) {
            ASSERT_EQ(KELDRO_set_fops_unix(instance, &DescriptorFops::table, nullptr), 0u);
        }
        recorder.reports.clear();
        bool hashing = false;
        EXPECT_EQ(scanStoppedWhileHashing(path, c.stop, hashing), c.code);
        EXPECT_TRUE(hashing) << "stopped before the digest began";
        const auto errors = recorder.errorCodes();
        EXPECT_NE(std::find(errors.begin(), errors.end(), static_cast<int>(c.code)), errors.end());
        EXPECT_TRUE(recorder.codes(KELDRO_CALLBACK_FILE_STATUS).empty()) << "a verdict on an unhashed file";
        EXPECT_FALSE(digestKept());
        EXPECT_EQ(requestCount(), 0u);
    }
}

// A detection is hashed for the false-positive check. Stopped there, the check asks nothing and the
// detection is reported as the engine found it; the scan ends with the stop's code.
TEST_F(HashingStop, FalsePositiveCheckOfADetectionKeepsTheDetection)
{
    setMode("enabled-true"); // a check that got through would drop the detection
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = hugeFile("huge-eicar.com", ScanTest::kEicar);
        if (c.hostOperations) {
            ASSERT_EQ(KELDRO_set_fops_unix(instance, &DescriptorFops::table, nullptr), 0u);
        }
        recorder.reports.clear();
        clearRequests();
        bool hashing = false;
        EXPECT_EQ(scanStoppedWhileHashing(path, c.stop, hashing), c.code);
        EXPECT_TRUE(hashing) << "stopped before the digest began";
        const auto statuses = recorder.codes(KELDRO_CALLBACK_FILE_STATUS);
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), KELDRO_STATUS_INFECTED), 1);
        const auto errors = recorder.errorCodes();
        EXPECT_NE(std::find(errors.begin(), errors.end(), static_cast<int>(c.code)), errors.end());
        EXPECT_FALSE(digestKept());
        EXPECT_EQ(requestCount(), 0u) << "asked about a file it never hashed";
    }
}

// A lookup that failed leaves its time-out running. An hour later the next object is hashed and
// looked up as usual: that old time-out is no stop for its digest.
TEST_F(HashingStop, AFailedLookupLeavesNoTimeLimitForTheNextDigest)
{
    const std::string failing = file("failing.txt", "failing lookup\n");
    const std::string later = file("later.txt", "looked up later\n");
    ASSERT_EQ(KELDRO_release_instance(&instance), 0u);
    ASSERT_EQ(KELDRO_CLQ_uninitialize(), 0u);
    // The failing file's lookup ends with a connection error.
    ScanTest::writeFile(root / "table", "e59c6e54919216180a897768829d0b718b47bafb47f20e7e4a587859c1177aa7 check=-4\n");
    startCloud();
    LogRecorder log;
    ASSERT_EQ(KELDRO_set_log_callback_unix(LogRecorder::record, KELDRO_LOG_DEBUG, &log), 0u);
    gSkew = 0;
    ktimer_set_clock(skewedClock);
    KELDRO_scan_unix(instance, failing.c_str());
    EXPECT_TRUE(log.anyContains("[CLQ]Check for file '" + failing + "' failed"));
    gSkew += int64_t(3600) * 1000000;
    EXPECT_EQ(KELDRO_scan_unix(instance, later.c_str()), 0u);
    ktimer_set_clock(nullptr);
    KELDRO_set_log_callback_unix(nullptr, 0, nullptr);
    EXPECT_TRUE(log.anyContains("[CLQ]Starting CLQ scan of file '" + later + "'"));
    EXPECT_TRUE(digestKept());
}

} // namespace
