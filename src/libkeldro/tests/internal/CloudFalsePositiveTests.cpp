// False-positive control over the cloud's detections: a file the cloud lookup finds and a hash of a
// hash list are checked with the source "clq" before they are reported, against the stand-in
// cloud-file library and the local stand-in service.
#include "src/libkeldro/tests/ScanFixture.hpp"
#include "src/libkeldro/tests/internal/FpcServerFixture.hpp"

extern "C" {
#include "fpc.h"
}

#include <algorithm>

namespace {

using namespace FpcTest;

const std::string kSampleHash = "75b91b8f60b616dd97cb8cc95c6e806241e77df1f48919ac70ff42d64e00f08f"; // "cloud sample\n"

class FpcCloudScan : public ScanTest::ScanFixture {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_FALSE(certFolder().empty());
        server_ = new ServerProcess(certFolder(), "server");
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
        setenv("ENV_CLQ_RANDOM_ID", "0123456789abcdef0123456789abcdef01234567", 1);
        ASSERT_EQ(KELDRO_FPC_disable_preinit(), 0u);
        ScanFixture::SetUp();
        ASSERT_EQ(KELDRO_release_instance(&instance), 0u);
        ASSERT_EQ(keldro_fpc_start(7, &kEngine, &kVdf), 0u);
        ASSERT_EQ(keldro_fpc_set_proxy(nullptr), 0u);
        ASSERT_EQ(KELDRO_global_set_unix(4003, serverUrl(server_->port()).c_str()), 0u);
        ASSERT_EQ(KELDRO_global_set_unix(4004, (certFolder() / "ca.pem").c_str()), 0u);
        // The cloud lookup, answering from a table: the sample is malware.
        for (const char* dir : {"lib", "work", "clq-temp"}) {
            fs::create_directory(root / dir);
            fs::permissions(root / dir, fs::perms(0755));
        }
        fs::create_symlink(fs::path(CLQFILE_SIGNED_DIR) / "libclqfile.dylib", root / "lib" / "libclqfile.dylib");
        ScanTest::writeFile(root / "work" / "cacert.crt", "-----BEGIN CERTIFICATE-----\n");
        ScanTest::writeFile(root / "table", kSampleHash + " status=0 category=2 name=Cloud.File\n");
        setenv("CLQFILE_TABLE", (root / "table").c_str(), 1);
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
            unsetenv(name);
        }
        const std::string work = (root / "work").string(), temp = (root / "clq-temp").string(),
                          lib = (root / "lib").string();
        KELDRO_CLQ_GLOBAL_INIT_UNIX init{work.c_str(), temp.c_str(), lib.c_str(), 2, 5 * 1024 * 1024, 0,
                                         nullptr, 5, 300, nullptr};
        ASSERT_EQ(KELDRO_CLQ_initialize_unix(&init), 0u);
        KELDRO_INSTANCE_INIT_UNIX record{};
        ASSERT_EQ(KELDRO_create_instance_unix(&record, &instance), 0u);
        ASSERT_EQ(KELDRO_set_user_data(instance, &recorder), 0u);
        ASSERT_EQ(KELDRO_set_unix(instance, 45, "1"), 0u); // FPC
        registerAll();
        clearRequests();
    }
    void TearDown() override
    {
        if (instance != nullptr) {
            KELDRO_release_instance(&instance);
        }
        KELDRO_CLQ_uninitialize();
        ScanFixture::TearDown();
        unsetenv("ENV_CLQ_RANDOM_ID");
        unsetenv("CLQFILE_TABLE");
    }

    static ServerProcess* server_;
};

ServerProcess* FpcCloudScan::server_ = nullptr;

TEST_F(FpcCloudScan, CloudDetectionsAreCheckedAsTheCloudsOwn)
{
    const std::string sample = file("sample.txt", "cloud sample\n");
    struct Case {
        const char* name;
        std::string target;
        const char* mode;
        bool reported;
        std::string requestName;
        double size;
    };
    const Case cases[] = {
        {"file found by the cloud, a false positive", sample, "enabled-true", false, "Cloud.File.#M1.#R1", 13},
        {"file found by the cloud, confirmed", sample, "enabled-false", true, "Cloud.File.#M1.#R1", 13},
        {"hash of a list, a false positive", "clqhash://" + kSampleHash, "enabled-true", false,
         "CLQ_MALWARE_UNKNOWN.#M1.#R1", 0},
        {"hash of a list, confirmed", "clqhash://" + kSampleHash, "enabled-false", true, "CLQ_MALWARE_UNKNOWN.#M1.#R1",
         0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        setMode(test.mode);
        clearRequests();
        recorder.reports.clear();
        ASSERT_EQ(KELDRO_scan_unix(instance, test.target.c_str()), 0u);
        const auto statuses = recorder.codes(KELDRO_CALLBACK_FILE_STATUS);
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), KELDRO_STATUS_INFECTED), test.reported ? 1 : 0);
        auto recorded = requests();
        ASSERT_EQ(recorded.size(), 1u);
        const cJSON* detection =
            cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(recorded[0], "body"), "detection");
        EXPECT_EQ(text(detection, "source"), "clq");
        EXPECT_EQ(text(detection, "name"), test.requestName);
        EXPECT_EQ(text(detection, "checksum"), kSampleHash);
        EXPECT_EQ(number(detection, "filesize"), test.size);
        for (cJSON* item : recorded) {
            cJSON_Delete(item);
        }
    }
}

} // namespace
