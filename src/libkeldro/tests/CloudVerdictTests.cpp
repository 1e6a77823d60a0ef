// The host's part in a cloud lookup through the cloud-scan report (id 10), against the stand-in
// cloud-file library: the report before an upload, which can stop it, and the host's own verdict,
// which goes to the cloud cache when the host asks.
#include "keldro.h"

#include "CloudHostFixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kSampleHash = "75b91b8f60b616dd97cb8cc95c6e806241e77df1f48919ac70ff42d64e00f08f"; // "cloud sample\n"

using CloudHostTest::captureLog;
using CloudHostTest::gLog;
using CloudHostTest::gLogLock;

using CloudHostTest::writeFile;

// What the host does at each phase of the report, and what it saw.
struct Host {
    int answerAtPhase = -1; // this phase answers 1
    int verdictAtPhase = -1;
    KELDRO_CLQ_VERDICT verdict{};
    bool charForm = false;
    std::mutex lock;
    std::vector<std::pair<int, std::string>> phases; // phase and hash text
};

template <typename Char>
int hostReport(KELDRO_CALLBACK_DATA* data)
{
    auto* host = static_cast<Host*>(data->user_data);
    auto* report = static_cast<KELDRO_CLQ_SCAN_DATA*>(data->callback_data);
    {
        std::lock_guard lock(host->lock);
        host->phases.emplace_back(report->phase, report->hash != nullptr ? report->hash : "");
    }
    if (report->phase == host->verdictAtPhase) {
        // Texts that live only during this call: the library must keep its own copies.
        std::basic_string<Char> name, category;
        KELDRO_CLQ_VERDICT verdict = host->verdict;
        if (verdict.malware_name != nullptr) {
            for (const char* p = static_cast<const char*>(verdict.malware_name); *p != '\0'; ++p) {
                name.push_back(static_cast<Char>(*p));
            }
            category = {static_cast<Char>('H'), static_cast<Char>('O'), static_cast<Char>('S'), static_cast<Char>('T')};
            verdict.malware_name = name.c_str();
            verdict.malware_category = category.c_str();
        }
        EXPECT_EQ(report->set_report_info(report->context, &verdict), 0);
        std::fill(name.begin(), name.end(), static_cast<Char>('x'));
    }
    return report->phase == host->answerAtPhase ? 1 : 0;
}

class CloudHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/keldro-cloud-host-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        CloudHostTest::makeFolders(root, "ZVDF 8.1.2.3 2024-01-01 1\nEicar-Test\t5835\n");
        writeFile(root / "sample.txt", "cloud sample\n");
        CloudHostTest::setEnvironment(root);
        ASSERT_EQ(CloudHostTest::captureLogFromNow(), 0u);
        ASSERT_EQ(CloudHostTest::initializeEngine(root), 0u);
        work = (root / "work").string();
        temp = (root / "temp").string();
        lib = (root / "lib").string();
    }

    void TearDown() override
    {
        if (instance != nullptr) {
            KELDRO_release_instance(&instance);
        }
        KELDRO_CLQ_uninitialize();
        KELDRO_uninitialize();
        KELDRO_set_log_callback_unix(nullptr, 0, nullptr);
        for (const char* name : {"ENV_CLQ_RANDOM_ID", "CLQFILE_TABLE", "CLQFILE_RECORD"}) {
            unsetenv(name);
        }
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Starts the cloud lookup with the table and one instance whose report goes to host.
    void start(const std::string& table, Host& host)
    {
        writeFile(root / "table", table);
        KELDRO_CLQ_GLOBAL_INIT_UNIX init{work.c_str(), temp.c_str(), lib.c_str(), 2, 5 * 1024 * 1024, 0,
                                         nullptr, 5, 300, nullptr};
        ASSERT_EQ(KELDRO_CLQ_initialize_unix(&init), 0u);
        KELDRO_INSTANCE_INIT_UNIX instanceInit{};
        ASSERT_EQ(KELDRO_create_instance_unix(&instanceInit, &instance), 0u);
        ASSERT_EQ(KELDRO_set_unix(instance, 41, "0"), 0u) << "no upload risk threshold";
        ASSERT_EQ(KELDRO_set_user_data(instance, &host), 0u);
        ASSERT_EQ(host.charForm ? KELDRO_register_callback_unix(instance, KELDRO_CALLBACK_CLQ_SCAN, hostReport<char>)
                                : KELDRO_register_callback(instance, KELDRO_CALLBACK_CLQ_SCAN, hostReport<STCHAR>),
                  0u);
    }

    std::vector<std::string> record() const
    {
        return CloudHostTest::recordLines(root);
    }

    size_t recordedCount(const std::string& prefix) const
    {
        const auto lines = record();
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.rfind(prefix, 0) == 0;
        }));
    }

    static bool logged(const std::string& text)
    {
        std::lock_guard lock(gLogLock);
        return std::any_of(gLog.begin(), gLog.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    fs::path root;
    std::string work, temp, lib;
    KELDRO_INSTANCE* instance = nullptr;
};

// Before an upload the host hears phase 2 with the hash and may stop the upload; the answer may
// come from a library thread (a delayed answer) as well as from the scanning thread.
TEST_F(CloudHost, UploadIsAnnouncedAndTheHostMayStopIt)
{
    struct Case {
        const char* name;
        std::string row;
        int answerAtPhase;
        bool reportedPhase2;
        size_t uploads;
    };
    const Case cases[] = {
        {"host lets it go", " status=2 category=0", -1, true, 1},
        {"host stops it", " status=2 category=0", 2, true, 0},
        {"host stops it, answer on a library thread", " status=2 category=0 delay=20", 2, true, 0},
        {"host lets it go, answer on a library thread", " status=2 category=0 delay=20", -1, true, 1},
        {"no upload needed", " status=0 category=1", 2, false, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Host host;
        host.answerAtPhase = test.answerAtPhase;
        start(kSampleHash + test.row + "\n", host);
        EXPECT_EQ(KELDRO_scan_unix(instance, (root / "sample.txt").c_str()), 0u);
        EXPECT_EQ(recordedCount("upload " + kSampleHash), test.uploads);
        const auto phase2 = std::find_if(host.phases.begin(), host.phases.end(),
                                         [](const auto& phase) { return phase.first == 2; });
        ASSERT_EQ(phase2 != host.phases.end(), test.reportedPhase2);
        if (test.reportedPhase2) {
            EXPECT_EQ(phase2->second, kSampleHash);
        }
        EXPECT_EQ(logged("[CLQ]File was not uploaded (aborted by callback): '" + (root / "sample.txt").string() + "'"),
                  test.reportedPhase2 && test.answerAtPhase == 2);
        ASSERT_EQ(KELDRO_release_instance(&instance), 0u);
        ASSERT_EQ(KELDRO_CLQ_uninitialize(), 0u);
        fs::remove(root / "record");
        std::lock_guard lock(gLogLock);
        gLog.clear();
    }
}

// A verdict of kind 1 or 2 that asks for caching is added to the cloud cache under the object's
// hash (category 1 for kind 1, 1001 with the name for kind 2); nothing else is cached.
TEST_F(CloudHost, VerdictAskingForCachingIsCached)
{
    struct Case {
        const char* name;
        int phase;
        int kind;
        const char* malware;
        uintptr_t cache;
        uintptr_t ttl;
        bool charForm;
        std::string cached; // the recorded call, "" for none
    };
    const Case cases[] = {
        {"known clean", 1, 1, nullptr, 1, 60, false, "clq_add_cache " + kSampleHash + " (null) 0 1 60"},
        {"detection", 1, 2, "Host.Detect", 1, 30, false, "clq_add_cache " + kSampleHash + " Host.Detect 0 1001 30"},
        {"detection, char form", 1, 2, "Host.Char", 1, 5, true, "clq_add_cache " + kSampleHash + " Host.Char 0 1001 5"},
        {"after the lookup found nothing", 3, 1, nullptr, 1, 7, false, "clq_add_cache " + kSampleHash + " (null) 0 1 7"},
        {"not asked", 1, 2, "Host.Detect", 0, 30, false, ""},
        {"another kind", 1, 3, nullptr, 1, 30, false, ""},
        {"before the hash is known", 0, 1, nullptr, 1, 30, false, ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Host host;
        host.verdictAtPhase = test.phase;
        host.charForm = test.charForm;
        host.verdict.kind = test.kind;
        host.verdict.malware_name = test.malware;
        host.verdict.cache = test.cache;
        host.verdict.cache_ttl = test.ttl;
        start(kSampleHash + " status=0 category=1\n", host);
        EXPECT_EQ(KELDRO_scan_unix(instance, (root / "sample.txt").c_str()), 0u);
        EXPECT_EQ(recordedCount("clq_add_cache "), test.cached.empty() ? 0u : 1u);
        if (!test.cached.empty()) {
            EXPECT_EQ(recordedCount(test.cached), 1u);
        }
        ASSERT_EQ(KELDRO_release_instance(&instance), 0u);
        ASSERT_EQ(KELDRO_CLQ_uninitialize(), 0u);
        fs::remove(root / "record");
    }
}

} // namespace
