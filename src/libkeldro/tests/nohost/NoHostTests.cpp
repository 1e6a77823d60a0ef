// A build that names no false-positive control or cloud lookup host: each service is off, the library
// says so once at its start, and nothing is asked (so no host name reaches a resolver). A host named at
// run time (the false-positive server option, the cloud override file's service address) still works.
#include "keldro.h"

#include "../CloudHostFixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using CloudHostTest::captureLog;
using CloudHostTest::gLog;
using CloudHostTest::gLogLock;

// Counts lines, not occurrences: a line that holds the text twice counts once. The lock keeps the
// log from changing during the count.
std::size_t loggedCount(const std::string& text)
{
    std::lock_guard lock(gLogLock);
    return static_cast<std::size_t>(std::count_if(gLog.begin(), gLog.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    }));
}

using CloudHostTest::writeFile;

// The standard antivirus test text. The doubled backslash is a single byte in the string.
const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

int gInfected = 0;

// The data is cast before its kind is known, but the && reads status only once the id says that it
// is a file status.
int countInfected(KELDRO_CALLBACK_DATA* data)
{
    const auto* report = static_cast<const KELDRO_FILE_STATUS_DATA*>(data->callback_data);
    gInfected += data->callback_id == KELDRO_CALLBACK_FILE_STATUS && report->status == KELDRO_STATUS_INFECTED;
    return 0;
}

class NoHostBuild : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/keldro-nohost-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        std::string hex;
        // Writes each byte as two hex digits, high half first: 'X' is 0x58 and becomes "58". The
        // unsigned type keeps the index from going negative.
        for (unsigned char c : kEicar) {
            hex += "0123456789abcdef"[c >> 4];
            hex += "0123456789abcdef"[c & 15];
        }
        // The one signature in this database is the whole test text, so a scan can detect it
        // without any other data.
        CloudHostTest::makeFolders(root, "ZVDF 8.1.2.3 2024-01-01 1\nEicar-Test\thex:" + hex + "\n");
        writeFile(root / "table", "default status=0 category=1 ttl=0\n");
        CloudHostTest::setEnvironment(root);
        // The capture has to start before the engine does, because the tests count a message that
        // is logged during initialization.
        ASSERT_EQ(CloudHostTest::captureLogFromNow(), 0u);
        ASSERT_EQ(CloudHostTest::initializeEngine(root), 0u);
        work = (root / "work").string();
        temp = (root / "temp").string();
        lib = (root / "lib").string();
        // The structure keeps bare pointers into work, temp and lib, so these strings must stay
        // alive and unchanged as long as init is used.
        init = KELDRO_CLQ_GLOBAL_INIT_UNIX{work.c_str(), temp.c_str(), lib.c_str(), 2, 5 * 1024 * 1024, 0,
                                           nullptr, 5, 300, nullptr};
    }

    void TearDown() override
    {
        // The result is ignored, since a test may have shut the lookup down already or never
        // started it. The log callback is removed after both shutdowns, and the variables are
        // unset so that the next test in this process starts without them.
        KELDRO_CLQ_uninitialize();
        KELDRO_uninitialize();
        KELDRO_set_log_callback_unix(nullptr, 0, nullptr);
        for (const char* name : {"ENV_CLQ_RANDOM_ID", "CLQFILE_TABLE", "CLQFILE_RECORD", "KELDRO_TEST_SA"}) {
            unsetenv(name);
        }
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    std::vector<std::string> record() const
    {
        return CloudHostTest::recordLines(root);
    }
    std::size_t recordedCount(const std::string& prefix) const
    {
        const auto lines = record();
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            // A match only at position 0 makes this a prefix test.
            return line.rfind(prefix, 0) == 0;
        }));
    }

    fs::path root;
    std::string work, temp, lib;
    KELDRO_CLQ_GLOBAL_INIT_UNIX init{};
};

TEST_F(NoHostBuild, TheFalsePositiveCheckIsOffAndSaysSoOnce)
{
    EXPECT_EQ(loggedCount("No false-positive control server is configured"), 1u);
    KELDRO_INSTANCE_INIT_UNIX instanceInit{};
    KELDRO_INSTANCE* instance = nullptr;
    ASSERT_EQ(KELDRO_create_instance_unix(&instanceInit, &instance), 0u);
    ASSERT_EQ(KELDRO_set_unix(instance, 45, "1"), 0u);
    ASSERT_EQ(KELDRO_register_callback_unix(instance, KELDRO_CALLBACK_FILE_STATUS, countInfected), 0u);
    gInfected = 0;
    const auto eicar = root / "eicar.com";
    writeFile(eicar, kEicar);
    // Three detections give a repeated message the chance to show: the count after the scans must
    // still be the 1 from the start.
    for (int scan = 0; scan < 3; ++scan) {
        EXPECT_EQ(KELDRO_scan_unix(instance, eicar.c_str()), 0u);
    }
    EXPECT_EQ(gInfected, 3) << "every detection is reported, unchecked";
    EXPECT_EQ(KELDRO_release_instance(&instance), 0u);
    EXPECT_EQ(loggedCount("No false-positive control server is configured"), 1u);
    EXPECT_EQ(loggedCount("[FPC]Starting FPC check"), 0u);
    EXPECT_EQ(loggedCount("[FPC]An error occurred"), 0u);
    EXPECT_EQ(loggedCount("[FPC]Could not check"), 0u);
}

TEST_F(NoHostBuild, TheCloudLookupIsOffAndSaysSoOnceUnlessTheOverrideNamesAService)
{
    ASSERT_EQ(KELDRO_CLQ_initialize_unix(&init), 0u) << "the engine runs on without the cloud lookup";
    EXPECT_EQ(loggedCount("No cloud lookup server is configured: the cloud lookup is off"), 1u);
    // The empty counts show that the lookup library was not even initialized, although the call
    // above returned success.
    EXPECT_EQ(recordedCount("clq_file_initialize"), 0u);
    EXPECT_EQ(recordedCount("clq_set_service_address"), 0u);
    EXPECT_EQ(KELDRO_CLQ_uninitialize(), static_cast<unsigned>(KELDRO_E_CLQ_NOT_INITIALIZED)) << "nothing runs";

    // The override file's service address switches it on.
    setenv("KELDRO_TEST_SA", "https://127.0.0.1:8443/lookup", 1);
    // The file gives the name of an environment variable, not the address itself, so the variable
    // must be set before the next initialization reads it.
    writeFile(root / "plain", "ZVSECENVDELIMITER\nSA=KELDRO_TEST_SA\nZVSECENVDELIMITER\n");
    // The signed copy goes to "testutils" in the folder that init passes as lib.
    const std::string sign = std::string(ZVSIGN_PATH) + " --key " + KELDRO_TEST_KEYS_DIR + "/production.pem " +
                             (root / "plain").string() + " " + (root / "lib" / "testutils").string();
    ASSERT_EQ(std::system(sign.c_str()), 0);
    // A second initialization is possible without a shutdown because the first one left nothing
    // running.
    ASSERT_EQ(KELDRO_CLQ_initialize_unix(&init), 0u);
    EXPECT_EQ(recordedCount("clq_set_service_address https://127.0.0.1:8443/lookup"), 1u);
    // Still the one line from the first attempt: with a service named, the message is not logged
    // again.
    EXPECT_EQ(loggedCount("No cloud lookup server is configured"), 1u);
    EXPECT_EQ(KELDRO_CLQ_uninitialize(), 0u);
}

} // namespace
