// A whole scan with the cloud lookup and false-positive control: the stand-in engine, the signed
// stand-in cloud-file library answering from a table (the sample is malware) and the local stand-in
// service, with the check switched on.
#pragma once

#include "src/libkeldro/tests/ScanFixture.hpp"
#include "src/libkeldro/tests/internal/FpcServerFixture.hpp"

extern "C" {
#include "fpc.h"
}

#include <string>

namespace FpcTest {

inline const std::string kSampleHash = "75b91b8f60b616dd97cb8cc95c6e806241e77df1f48919ac70ff42d64e00f08f"; // "cloud sample\n"

// Scans with false-positive control pointed at the local stand-in service, one per suite.
class FpcServerScan : public ScanTest::ScanFixture {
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

    // The process client started with known versions, direct to the stand-in; the fixture's own
    // instance is released, since instances get a client only while the process client runs.
    void startClient()
    {
        ASSERT_NE(server_, nullptr);
        setenv("ENV_CLQ_RANDOM_ID", "0123456789abcdef0123456789abcdef01234567", 1);
        ASSERT_EQ(KELDRO_FPC_disable_preinit(), 0u);
        ScanFixture::SetUp();
        ASSERT_EQ(KELDRO_release_instance(&instance), 0u);
        ASSERT_EQ(keldro_fpc_start(7, &kEngine, &kVdf), 0u);
        ASSERT_EQ(keldro_fpc_set_proxy(nullptr), 0u); // direct, whatever the environment says
        ASSERT_EQ(KELDRO_global_set_unix(4003, serverUrl(server_->port()).c_str()), 0u);
        ASSERT_EQ(KELDRO_global_set_unix(4004, (certFolder() / "ca.pem").c_str()), 0u);
    }

    inline static ServerProcess* server_ = nullptr;
};

class FpcCloudScan : public FpcServerScan {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startClient());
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
        startCloud();
    }

    // Starts the cloud lookup, which reads its answers from root/table, and an instance with the
    // check on.
    void startCloud()
    {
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
};

} // namespace FpcTest
