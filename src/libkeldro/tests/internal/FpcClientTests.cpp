// False-positive control client against a local HTTPS stand-in of the service
// (tests/fpc_server/fpc_server.py, on 127.0.0.1 with its own test CA).
#include "src/libkeldro/tests/internal/FpcServerFixture.hpp"

extern "C" {
#include "fpc.h"
#include "ktimer.h"
}

#include <apr_general.h>
#include <apr_pools.h>
#include <cjson/cJSON.h>
#include <openssl/evp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A reader over one open descriptor, as a scan hands the client its own file.
struct DescriptorReader {
    int fd;
    keldro_file_reader reader{size, seek, read, this, nullptr, nullptr};
    static int size(void* context, int64_t* out)
    {
        const off_t end = lseek(static_cast<DescriptorReader*>(context)->fd, 0, SEEK_END);
        *out = end;
        return end < 0 ? -1 : 0;
    }
    static int seek(void* context, int64_t offset)
    {
        return lseek(static_cast<DescriptorReader*>(context)->fd, offset, SEEK_SET) < 0 ? -1 : 0;
    }
    static int64_t read(void* context, void* buffer, size_t length)
    {
        return ::read(static_cast<DescriptorReader*>(context)->fd, buffer, length);
    }
};

namespace fs = std::filesystem;

using namespace FpcTest;

std::atomic<int64_t> fakeNow{0};
int64_t fakeClock()
{
    return fakeNow.load();
}


class FpcClient : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_FALSE(certFolder().empty());
        folder_ = &certFolder();
        server_ = new ServerProcess(*folder_, "server");
        wrongHost_ = new ServerProcess(*folder_, "wrong-host");
        ASSERT_NE(server_->port(), 0);
        ASSERT_NE(wrongHost_->port(), 0);
    }
    static void TearDownTestSuite()
    {
        delete server_;
        delete wrongHost_;
        server_ = wrongHost_ = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(server_, nullptr);
        ASSERT_EQ(apr_initialize(), APR_SUCCESS);
        setenv("ENV_CLQ_RANDOM_ID", "0123456789abcdef0123456789abcdef01234567", 1);
        fakeNow = 1'000'000'000'000;
        ktimer_set_clock(fakeClock);
        KELDRO_set_log_callback_unix(LogRecorder::record, KELDRO_LOG_DEBUG, &log_);
        keldro_set_initialized(true);
        ASSERT_EQ(keldro_fpc_start(7, &kEngine, &kVdf), 0u);
        ASSERT_EQ(keldro_fpc_set_proxy(nullptr), 0u); // direct, whatever the environment says
        ASSERT_EQ(keldro_fpc_global_set(4003, serverUrl(server_->port()).c_str()), 0u);
        ASSERT_EQ(keldro_fpc_global_set(4004, (*folder_ / "ca.pem").c_str()), 0u);
        ASSERT_EQ(keldro_fpc_client_create(&client_), 0u);
        ASSERT_EQ(keldro_fpc_client_set_timeout(client_, 10), 0u);
        clearRequests();
        setMode("enabled-false");
        log_.clear();
    }
    void TearDown() override
    {
        keldro_fpc_client_destroy(client_);
        client_ = nullptr;
        keldro_fpc_stop();
        keldro_set_initialized(false);
        KELDRO_set_log_callback_unix(nullptr, 0, nullptr);
        ktimer_set_clock(nullptr);
        unsetenv("ENV_CLQ_RANDOM_ID");
        apr_terminate();
    }

    bool check(const keldro_fpc_detection& detection, const ktimer* scanTimer = nullptr)
    {
        return keldro_fpc_client_check(client_, scanTimer, &detection);
    }
    static keldro_fpc_detection fileDetection()
    {
        return {"/scan/eicar.com", "/scan/eicar.com", "Eicar-Test-Signature", kChecksum, 68, "engine", nullptr};
    }

    static const fs::path* folder_;
    static ServerProcess* server_;
    static ServerProcess* wrongHost_;
    keldro_fpc_client* client_ = nullptr;
    LogRecorder log_;
};

const fs::path* FpcClient::folder_ = nullptr;
ServerProcess* FpcClient::server_ = nullptr;
ServerProcess* FpcClient::wrongHost_ = nullptr;

TEST_F(FpcClient, VerdictFollowsTheReplyAndEveryFailureKeepsTheDetection)
{
    ASSERT_EQ(keldro_fpc_global_set(4001, "0"), 0u); // no blackout while the table runs
    struct Case {
        const char* mode;
        bool dropped;
        int level;
        const char* log;
    };
    const Case cases[] = {
        {"enabled-true", true, KELDRO_LOG_INFO, "[FPC]FPC detected file '/scan/eicar.com' as false positive"},
        {"enabled-false", false, KELDRO_LOG_INFO, "[FPC]Starting FPC check of file '/scan/eicar.com'"},
        {"enabled-text", false, KELDRO_LOG_WARNING, "'Invalid structure in cloud response'"},
        {"not-json", false, KELDRO_LOG_WARNING, "'Could not parse response from cloud'"},
        {"400-both", false, KELDRO_LOG_WARNING, "checking: 'Missing checksum. BadDetection'"},
        {"400-error", false, KELDRO_LOG_WARNING, "checking: 'BadDetection'"},
        {"500-plain", false, KELDRO_LOG_WARNING, "'Request failed with HTTP code: 500'"},
        {"404", false, KELDRO_LOG_WARNING, "'Incorrect endpoint'"},
        {"405", false, KELDRO_LOG_WARNING, "'Incorrect request type'"},
        {"503", false, KELDRO_LOG_WARNING, "'Request failed with HTTP code: 503'"},
        {"oversized", false, KELDRO_LOG_WARNING, "'Reply larger than 65536 bytes'"},
        {"reset", false, KELDRO_LOG_WARNING, "[FPC]An error occurred during FPC checking: '"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        setMode(c.mode);
        log_.clear();
        EXPECT_EQ(check(fileDetection()), c.dropped);
        EXPECT_TRUE(log_.has(c.level, c.log));
        EXPECT_EQ(log_.has(KELDRO_LOG_WARNING, "[FPC]An error occurred"), c.level == KELDRO_LOG_WARNING);
    }
}

TEST_F(FpcClient, RequestDocumentCarriesDetectionProductAndMetadata)
{
    check(fileDetection());
    auto recorded = requests();
    ASSERT_EQ(recorded.size(), 1u);
    const cJSON* request = recorded[0];
    EXPECT_EQ(text(request, "method"), "POST");
    EXPECT_EQ(text(request, "path"), "/v2/detection");
    EXPECT_EQ(text(request, "content_type"), "application/json");
    const cJSON* body = cJSON_GetObjectItemCaseSensitive(request, "body");
    EXPECT_EQ(memberNames(body), (std::vector<std::string>{"detection", "product", "metadata"}));

    const cJSON* detection = cJSON_GetObjectItemCaseSensitive(body, "detection");
    EXPECT_EQ(memberNames(detection), (std::vector<std::string>{"name", "module_id", "rule_id", "filepath", "filesize",
                                                                "checksum", "source"}));
    EXPECT_EQ(text(detection, "name"), "Eicar-Test-Signature.#M1.#R1");
    EXPECT_EQ(number(detection, "module_id"), 1);
    EXPECT_EQ(number(detection, "rule_id"), 1);
    EXPECT_EQ(text(detection, "filepath"), "L3NjYW4vZWljYXIuY29t"); // "/scan/eicar.com"
    EXPECT_EQ(number(detection, "filesize"), 68);
    EXPECT_EQ(text(detection, "checksum"), kChecksum);
    EXPECT_EQ(text(detection, "source"), "engine");

    const cJSON* product = cJSON_GetObjectItemCaseSensitive(body, "product");
    EXPECT_EQ(memberNames(product), (std::vector<std::string>{"product_type", "product_id", "random_id"}));
    EXPECT_EQ(text(product, "product_type"), "keldro");
    EXPECT_EQ(number(product, "product_id"), 7);
    EXPECT_EQ(text(product, "random_id"), "0123456789abcdef0123456789abcdef01234567");

    const cJSON* metadata = cJSON_GetObjectItemCaseSensitive(body, "metadata");
    EXPECT_EQ(memberNames(metadata),
              (std::vector<std::string>{"timestamp", "os_name", "os_version", "os_arch", "installation_type",
                                        "product_version", "vdf_version", "engine_version"}));
    EXPECT_TRUE(std::regex_match(text(metadata, "timestamp"),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.000000)")));
    EXPECT_EQ(text(metadata, "os_name"), "Linux");
    EXPECT_NE(text(metadata, "os_version"), "");
    EXPECT_EQ(text(metadata, "os_arch"), "x86_64");
    EXPECT_EQ(text(metadata, "installation_type"), "dummy");
    EXPECT_EQ(text(metadata, "product_version"), "4.15.28.547");
    EXPECT_EQ(text(metadata, "vdf_version"), "8.1.0.2");
    EXPECT_EQ(text(metadata, "engine_version"), "1.2.3.4");
    for (cJSON* item : recorded) {
        cJSON_Delete(item);
    }
}

TEST_F(FpcClient, HashTargetsAndComputedChecksumsAndReloadReachTheDocument)
{
    const fs::path file = *folder_ / "abc.bin";
    std::ofstream(file) << "abc";
    const std::string fileName = file.string();
    const KELDRO_VERSION reloaded = {9, 8, 7, 6};
    ASSERT_EQ(keldro_fpc_engine_reloaded(7, &reloaded, &kVdf), 0u);

    keldro_fpc_detection hashTarget = {kChecksum, nullptr, "Trojan.Gen", kChecksum, 0, "clq", nullptr};
    const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    DescriptorReader reader{fd};
    keldro_fpc_detection computed = {fileName.c_str(), fileName.c_str(), "Trojan.Gen", "", 999, "engine", &reader.reader};
    // The name is taken by another file before the check: what the reader reads is what counts.
    std::ofstream(*folder_ / "other.bin") << "another file";
    fs::rename(*folder_ / "other.bin", file);
    check(hashTarget);
    check(computed);
    close(fd);

    auto recorded = requests();
    ASSERT_EQ(recorded.size(), 2u);
    const cJSON* first = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(recorded[0], "body"), "detection");
    char encoded[128] = {};
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded), reinterpret_cast<const unsigned char*>(kChecksum), 64);
    EXPECT_EQ(text(first, "filepath"), encoded);
    EXPECT_EQ(text(first, "checksum"), kChecksum);
    EXPECT_EQ(number(first, "filesize"), 0);
    EXPECT_EQ(text(first, "source"), "clq");

    const cJSON* second = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(recorded[1], "body"), "detection");
    EXPECT_EQ(text(second, "checksum"), kChecksum); // the file holds "abc"
    EXPECT_EQ(number(second, "filesize"), 3);
    const cJSON* metadata = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(recorded[1], "body"), "metadata");
    EXPECT_EQ(text(metadata, "engine_version"), "9.8.7.6");
    for (cJSON* item : recorded) {
        cJSON_Delete(item);
    }

    // Without a reader the name alone is never opened: the check is skipped, the detection kept.
    keldro_fpc_detection missing = {fileName.c_str(), fileName.c_str(), "Trojan.Gen", nullptr, 0, "engine", nullptr};
    EXPECT_FALSE(check(missing));
    EXPECT_TRUE(log_.has(KELDRO_LOG_ERROR, "[FPC]Could not check with FPC (unable to compute file hash or size)"));
    EXPECT_EQ(requestCount(), 2u);
}

TEST_F(FpcClient, CustomServerGetsThePathAppendedUnchanged)
{
    ASSERT_EQ(keldro_fpc_global_set(4003, (serverUrl(server_->port()) + "/base/").c_str()), 0u);
    check(fileDetection());
    auto recorded = requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(text(recorded[0], "path"), "/base//v2/detection");
    cJSON_Delete(recorded[0]);
}

TEST_F(FpcClient, OnlyAVerifiedServerIsTrusted)
{
    setMode("enabled-true");
    const std::string ca = (*folder_ / "ca.pem").string();
    const std::string otherCa = (*folder_ / "other-ca.pem").string();
    struct Case {
        const char* name;
        std::string server;
        std::string caFile;
        bool trusted;
    };
    const Case cases[] = {
        {"right CA, right host", serverUrl(server_->port()), ca, true},
        {"by host name", "https://localhost:" + std::to_string(server_->port()), ca, true},
        {"unrelated CA", serverUrl(server_->port()), otherCa, false},
        {"certificate of another host", serverUrl(wrongHost_->port()), ca, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(keldro_fpc_global_set(4003, c.server.c_str()), 0u);
        ASSERT_EQ(keldro_fpc_global_set(4004, c.caFile.c_str()), 0u);
        log_.clear();
        EXPECT_EQ(check(fileDetection()), c.trusted);
        EXPECT_EQ(log_.has(KELDRO_LOG_WARNING, "[FPC]An error occurred during FPC checking"), !c.trusted);
    }
}

TEST_F(FpcClient, ServerAndBlackoutSettingsRefuseBadValues)
{
    struct Case {
        int id;
        std::string value;
        unsigned int expected;
    };
    const std::string port = std::to_string(server_->port());
    const Case cases[] = {
        {4003, "http://127.0.0.1:" + port, KELDRO_E_INVALID_PARAMETER},
        {4003, "ftp://127.0.0.1", KELDRO_E_INVALID_PARAMETER},
        {4003, "https://", KELDRO_E_INVALID_PARAMETER},
        {4003, "https://127.0.0.1 /x", KELDRO_E_INVALID_PARAMETER},
        {4003, "HTTPS://127.0.0.1:" + port, KELDRO_S_OK},
        {4004, (*folder_).string(), KELDRO_E_INVALID_PARAMETER},
        {4004, "/nonexistent/ca.pem", KELDRO_E_INVALID_PARAMETER},
        {4000, "0", KELDRO_E_INVALID_PARAMETER},
        {4000, "86401", KELDRO_E_INVALID_PARAMETER},
        {4000, "86400", KELDRO_S_OK},
        {4001, "-1", KELDRO_E_INVALID_PARAMETER},
        {4001, "32768", KELDRO_E_INVALID_PARAMETER},
        {4001, "12x", KELDRO_E_INVALID_PARAMETER},
        {4002, "", KELDRO_E_OPTION_NOT_SUPPORTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.value);
        EXPECT_EQ(keldro_fpc_global_set(c.id, c.value.c_str()), c.expected);
    }
    // A refused server left the last good one in place.
    setMode("enabled-true");
    EXPECT_TRUE(check(fileDetection()));

    keldro_fpc_client_destroy(client_);
    client_ = nullptr;
    keldro_fpc_stop();
    EXPECT_FALSE(keldro_fpc_running());
    EXPECT_EQ(keldro_fpc_global_set(4000, "10"), static_cast<unsigned>(KELDRO_E_NOT_INITIALIZED));
    EXPECT_EQ(keldro_fpc_client_create(&client_), static_cast<unsigned>(KELDRO_E_NOT_INITIALIZED));
    EXPECT_EQ(keldro_fpc_engine_reloaded(7, &kEngine, &kVdf), 70022u);
}

TEST_F(FpcClient, StartChecksTheLibraryAndItsOwnState)
{
    EXPECT_EQ(keldro_fpc_start(7, &kEngine, &kVdf), 70022u);
    keldro_fpc_client_destroy(client_);
    client_ = nullptr;
    keldro_fpc_stop();
    EXPECT_EQ(keldro_fpc_start(0, &kEngine, &kVdf), 22u);
    EXPECT_FALSE(keldro_fpc_running());
    keldro_set_initialized(false);
    EXPECT_EQ(keldro_fpc_start(7, &kEngine, &kVdf), static_cast<unsigned>(KELDRO_E_NOT_INITIALIZED));
    EXPECT_FALSE(keldro_fpc_running());
}

TEST_F(FpcClient, TrustStoreIsNeverTakenFromTheCurrentDirectory)
{
    // The test CA planted as "cacert.crt" in the working directory must not make the server trusted.
    keldro_fpc_client_destroy(client_);
    client_ = nullptr;
    keldro_fpc_stop();
    fs::copy_file(*folder_ / "ca.pem", *folder_ / "cacert.crt", fs::copy_options::overwrite_existing);
    const fs::path previous = fs::current_path();
    fs::current_path(*folder_);
    const unsigned int started = keldro_fpc_start(7, &kEngine, &kVdf);
    fs::current_path(previous);
    ASSERT_EQ(started, 0u);
    ASSERT_EQ(keldro_fpc_global_set(4003, serverUrl(server_->port()).c_str()), 0u);
    ASSERT_EQ(keldro_fpc_client_create(&client_), 0u);
    setMode("enabled-true");
    fs::current_path(*folder_);
    const bool dropped = check(fileDetection());
    fs::current_path(previous);
    EXPECT_FALSE(dropped);
    EXPECT_EQ(requestCount(), 0u);
    EXPECT_FALSE(log_.anyContains("cacert.crt"));
    fs::remove(*folder_ / "cacert.crt");
}

TEST_F(FpcClient, HttpsProxyStaysHttpsAndItsCredentialsStayOutOfTheLog)
{
    EXPECT_EQ(keldro_fpc_set_proxy("ftp://proxy.example:21"), static_cast<unsigned>(KELDRO_E_INVALID_PARAMETER));
    // Port 1 on 127.0.0.1 refuses: the request must fail there rather than reach the server directly.
    ASSERT_EQ(keldro_fpc_set_proxy("HTTPS://proxyuser:s3cr3t@127.0.0.1:1"), 0u);
    EXPECT_TRUE(log_.has(KELDRO_LOG_INFO, "[FPC]Setting the proxy address: HTTPS://***@127.0.0.1:1"));
    setMode("enabled-true");
    EXPECT_FALSE(check(fileDetection()));
    EXPECT_EQ(requestCount(), 0u);
    EXPECT_FALSE(log_.anyContains("s3cr3t"));
    EXPECT_FALSE(log_.anyContains("proxyuser"));
    EXPECT_FALSE(log_.anyContains("http://"));

    ASSERT_EQ(keldro_fpc_set_proxy(""), 0u);
    EXPECT_TRUE(log_.has(KELDRO_LOG_INFO, "[FPC]No proxy found. Using direct connection"));
    EXPECT_TRUE(check(fileDetection()));
}

TEST_F(FpcClient, RepeatedFailuresDisableTheCheckForTheBlackoutPeriod)
{
    setMode("503");
    for (int attempt = 1; attempt <= 5; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_FALSE(check(fileDetection()));
        EXPECT_EQ(log_.has(KELDRO_LOG_WARNING, "[FPC]Too many failed FPC scan attempts. FPC connection temporarily "
                                               "marked as down for 300 seconds."),
                  attempt == 5);
    }
    setMode("enabled-true");
    EXPECT_FALSE(check(fileDetection()));
    EXPECT_TRUE(log_.has(KELDRO_LOG_INFO, "[FPC]Could not check with FPC (temporarily disabled)"));
    EXPECT_EQ(requestCount(), 5u);

    fakeNow += 299'000'000;
    EXPECT_FALSE(check(fileDetection()));
    EXPECT_EQ(requestCount(), 5u);

    // After the period one attempt goes through; its success ends the blackout.
    fakeNow += 1'000'000;
    EXPECT_TRUE(check(fileDetection()));
    EXPECT_TRUE(check(fileDetection()));
    EXPECT_EQ(requestCount(), 7u);
}

TEST_F(FpcClient, RequestEndsWithTheScansTimeLeft)
{
    apr_pool_t* pool = nullptr;
    ASSERT_EQ(apr_pool_create(&pool, nullptr), APR_SUCCESS);
    ktimer* scanTimer = nullptr;
    ASSERT_EQ(ktimer_create(pool, 1'000'000, &scanTimer), 0);
    ktimer_start(scanTimer);
    setMode("slow");
    EXPECT_FALSE(check(fileDetection(), scanTimer)); // the server answers after 5 s
    EXPECT_TRUE(log_.has(KELDRO_LOG_DEBUG, "[FPC]Reconfigured FPC timeout to 1"));
    EXPECT_TRUE(log_.has(KELDRO_LOG_WARNING, "[FPC]An error occurred during FPC checking: 'Timeout"));

    // With no time left nothing is sent: a timeout of 0 would mean none at all.
    fakeNow += 1'000'000;
    const size_t before = requestCount();
    EXPECT_FALSE(check(fileDetection(), scanTimer));
    EXPECT_TRUE(log_.has(KELDRO_LOG_ERROR, "[FPC]Could not update FPC timeout to 0"));
    EXPECT_EQ(requestCount(), before);
    apr_pool_destroy(pool);
}

TEST_F(FpcClient, ClientsOfSeveralInstancesCheckWhileSettingsChange)
{
    setMode("enabled-true");
    keldro_fpc_client* second = nullptr;
    ASSERT_EQ(keldro_fpc_client_create(&second), 0u);
    std::atomic<int> dropped{0};
    auto scan = [&](keldro_fpc_client* client) {
        for (int i = 0; i < 3; ++i) {
            keldro_fpc_detection detection = fileDetection();
            dropped += keldro_fpc_client_check(client, nullptr, &detection) ? 1 : 0;
        }
    };
    std::thread first(scan, client_);
    std::thread other(scan, second);
    const KELDRO_VERSION reloaded = {2, 0, 0, 0};
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(keldro_fpc_engine_reloaded(7, i % 2 == 0 ? &reloaded : &kEngine, &kVdf), 0u);
        EXPECT_EQ(keldro_fpc_set_proxy(""), 0u);
        EXPECT_EQ(keldro_fpc_global_set(4001, "5"), 0u);
    }
    first.join();
    other.join();
    keldro_fpc_client_destroy(second);
    EXPECT_EQ(dropped.load(), 6);
    EXPECT_EQ(requestCount(), 6u);
}

} // namespace
