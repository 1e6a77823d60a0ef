// The option schema's parsers and validators, the id renumbering, the timeout relations and the
// process proxy.
extern "C" {
#include "options.h"
}

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Shared by the log callback, logged() and the fixture's SetUp, which clears the list under the
// same lock.
std::mutex gLogLock;
std::vector<std::string> gLog;

// Leaves out the level and keeps only the text; the tests here search for wording alone.
void captureLog(int, const char* message, void*)
{
    std::lock_guard lock(gLogLock);
    gLog.emplace_back(message);
}

// True when the text is part of any line collected since the fixture last cleared the list.
bool logged(const std::string& text)
{
    std::lock_guard lock(gLogLock);
    for (const auto& line : gLog) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(OptionSchema, ParsesEachTypeAndValidator)
{
    // number is the value expected in the parsed option. For refused texts it is only a filler and
    // isn't compared.
    struct Case {
        int id;
        const char* text;
        bool accepted;
        int64_t number;
    };
    // A strict boolean takes exactly "0" or "1", while the other kind takes any whole number and
    // stores 0 or 1, so "12" becomes 1. Sizes use steps of 1024, so "10k" is 10 * 1024 = 10240,
    // with no blank before the letter and nothing above G. Word options store the position of the
    // word and compare its case: "SMART" is 2, "Smart" is refused.
    const Case cases[] = {
        {422, "0", true, 0},       // strict boolean
        {422, "1", true, 1},
        {422, "01", false, 0},
        {422, "-1", false, 0},
        {3, "12", true, 1},        // boolean: any decimal number
        {3, "-3", true, 1},
        {3, "0", true, 0},
        {3, "1.5", false, 0},
        {3, "", false, 0},
        {9, "2147483647", true, 2147483647}, // integer with a range
        {9, "2147483648", false, 0},
        {419, "-3", true, -3},
        {419, "-4", false, 0},
        {7, "99999999999999999999", false, 0}, // beyond 64 bits
        {4, "10k", true, 10240},   // size
        {4, "1M", true, 1048576},
        {4, "1G", true, 1073741824},
        {4, "1T", false, 0},
        {4, "12 K", false, 0},
        {407, "4294967295", true, 4294967295},
        {407, "4294967296", false, 0},
        {30, "EXTLIST", true, 1},  // words: the index is the stored value
        {30, "SMART", true, 2},
        {30, "Smart", false, 0},
        {408, "auto", true, 3},
        {417, "pe-execute-only", true, 2},
        {47, "check-only", true, 1},
        {47, "auto", false, 0},
        {49, "", true, 0},         // extension lists
        {49, ".exe;.dll", true, 0},
        {49, "exe", false, 0},
        {4000, "1", true, 1},      // global ranges
        {4000, "0", false, 0},
        {4001, "32767", true, 32767},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::to_string(test.id) + " '" + test.text + "'");
        // Zeroed for each case, so a number from the case before can't pass for the result of this
        // one.
        keldro_option_value value{};
        int status = keldro_option_parse(test.id, test.text, &value);
        EXPECT_EQ(status == 0, test.accepted) << status;
        if (test.accepted) {
            EXPECT_EQ(value.number, test.number);
        }
    }
    keldro_option_value value{};
    // An id that isn't in the schema has its own error code, different from a text that doesn't
    // fit.
    EXPECT_EQ(keldro_option_parse(9999, "1", &value), KELDRO_E_OPTION_NOT_SUPPORTED);
}

TEST(OptionSchema, SchemaHoldsTheRowsOfEveryOptionKind)
{
    // Taken from the ends and gaps of the id ranges; a row lost at such an edge shows up here.
    for (int id : {3, 35, 38, 53, 119, 120, 121, 123, 132, 401, 412, 415, 417, 418, 419, 420, 1001, 1002, 3000,
                   3007, 4000, 4004}) {
        EXPECT_TRUE(keldro_option_known(id)) << id;
    }
    // Many of these sit right beside a known id: 36 after 35, 122 between 121 and 123, 416 between
    // 415 and 417. They catch a range that was made too wide.
    for (int id : {1, 2, 36, 37, 54, 118, 122, 133, 400, 413, 414, 416, 421, 1000, 2000, 3008, 4005}) {
        EXPECT_FALSE(keldro_option_known(id)) << id;
    }
}

TEST(OptionSchema, ExtensionLists)
{
    std::string many;
    // Builds ".0x;.1x" and so on up to ".127x", 128 entries with no semicolon in front of the
    // first.
    for (int i = 0; i < 128; ++i) {
        many += (i == 0 ? "." : ";.") + std::to_string(i) + "x";
    }
    struct Case {
        std::string list;
        bool accepted;
    };
    // The limits are tried from both sides: a dot with 254 letters passes and with 255 fails, 128
    // entries pass and one more fails. Each entry needs exactly one dot, at its start, and
    // something behind it. An empty entry is refused at the start, in the middle and at the end,
    // yet a wholly empty list is fine.
    const std::vector<Case> cases = {
        {"", true},
        {".exe", true},
        {".exe;.dll;.so", true},
        {"." + std::string(254, 'a'), true},
        {"." + std::string(255, 'a'), false},
        {many, true},
        {many + ";.zz", false},
        {".", false},
        {"exe", false},
        {".tar.gz", false},
        {".exe;", false},
        {";.exe", false},
        {".exe;;.dll", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.list.substr(0, 30));
        EXPECT_EQ(keldro_check_extension_list(test.list.c_str()) == 0, test.accepted);
    }
}

TEST(OptionSchema, PathChecks)
{
    char pattern[] = "/tmp/keldro-paths-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::path root = pattern;
    std::string file = (root / "file").string();
    std::ofstream(file) << "x";
    std::string locked = (root / "locked").string();
    fs::create_directory(locked);
    chmod(locked.c_str(), 0500); // readable and searchable, not writable
    // Root may write to a folder of mode 0500, so the expected result for it depends on who runs
    // the test.
    bool privileged = geteuid() == 0;
    std::string longRoot = "/";
    // Starts with 1 character and adds 2 each time: after 511 rounds there are 1 + 1022 = 1023.
    // The dot added below makes it exactly 1024, and the path still leads to the root folder.
    while (longRoot.size() < 1023) {
        longRoot += "./";
    }
    longRoot += ".";
    ASSERT_EQ(longRoot.size(), 1024u);

    // All of these conditions must hold together, so a plain file fails for its type even if its
    // permissions would do.
    const unsigned kScanDirectory = KELDRO_PATH_ABSOLUTE | KELDRO_PATH_READABLE | KELDRO_PATH_WRITABLE |
                                    KELDRO_PATH_EXECUTABLE | KELDRO_PATH_DIRECTORY;
    const unsigned kReadableFile = KELDRO_PATH_READABLE | KELDRO_PATH_FILE;
    struct Case {
        std::string path;
        unsigned flags;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {root.string(), kScanDirectory, true},
        {file, kScanDirectory, false},
        {locked, kScanDirectory, privileged},
        {locked, KELDRO_PATH_READABLE | KELDRO_PATH_DIRECTORY, true},
        {(root / "missing").string(), KELDRO_PATH_READABLE, false},
        {file, kReadableFile, true},
        {root.string(), kReadableFile, false},
        {"tmp", KELDRO_PATH_ABSOLUTE, false},
        // "/./././" names the root: 1024 characters pass, 1025 are too long
        {longRoot, KELDRO_PATH_READABLE | KELDRO_PATH_DIRECTORY, true},
        {longRoot + "/", KELDRO_PATH_READABLE | KELDRO_PATH_DIRECTORY, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.path.substr(0, 60) + " " + std::to_string(test.flags));
        EXPECT_EQ(keldro_check_path(test.path.c_str(), test.flags) == 0, test.accepted);
    }
    chmod(locked.c_str(), 0700);
    fs::remove_all(root);
}

TEST(OptionSchema, OldApiVersionsRenumberNonInternalIds)
{
    struct Case {
        int id;
        uint32_t minor;
        int renumbered;
    };
    // With 5.0 and 5.1 the ids 41 to 61 move up by 1959, so 45 becomes 2004, and 36, 37 and 40
    // become 1000, 1001 and 1002. From 5.2 on they keep their number. 122 becomes 33 with the
    // oldest and the newest version tried, and 62 lies just past the moved range and stays.
    const Case cases[] = {
        {36, 0, 1000}, {37, 1, 1001}, {40, 0, 1002}, {41, 0, 2000}, {42, 1, 2001}, {45, 0, 2004}, {61, 0, 2020},
        {62, 0, 62},   {35, 0, 35},   {41, 2, 41},   {42, 5, 42},   {37, 5, 37},   {122, 0, 33},  {122, 5, 33},
        {101, 0, 101}, {410, 0, 410}, {422, 1, 422}, {2001, 0, 2001},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::to_string(test.id) + " with 5." + std::to_string(test.minor));
        EXPECT_EQ(keldro_option_renumber(test.id, 5, test.minor), test.renumbered);
    }
    // Names belong to the renumbered ids, so 2001 has one while an id without a name gives
    // "unsupported" and not null.
    EXPECT_STREQ(keldro_option_name(2001), "ZVE_VERSION");
    EXPECT_STREQ(keldro_option_name(46), "FPC_TIMEOUT");
    EXPECT_STREQ(keldro_option_name(44), "unsupported");
    EXPECT_STREQ(keldro_option_name(9999), "unsupported");
}

TEST(OptionSchema, TimeoutRelations)
{
    struct Case {
        keldro_timeouts timeouts; // scan, cloud scan, cloud connection, fpc
        int cloudMode;
        bool fpc;
        bool oldApi;
        unsigned int result;
        std::string message;
    };
    // A timeout may equal the one above it; only a greater one is refused. 0 means no limit: as
    // scan timeout it accepts anything, but as cloud timeout it is longer than 60 and fails. Cloud
    // mode 0 skips the cloud relations. With 10, 30 and 40 three relations break, and their
    // sentences are joined, which is why each ends in a blank. The cloud answer is 45 for old
    // versions and 99 otherwise, the FPC answer is 3000 for both.
    const std::vector<Case> cases = {
        {{20, 30, 20, 20}, 1, false, true, 45, "CLQScanTimeout(30s) must be smaller than ScanTimeout(20s). "},
        {{20, 30, 20, 20}, 1, false, false, 99, "CLQScanTimeout(30s) must be smaller than ScanTimeout(20s). "},
        {{20, 30, 20, 20}, 0, false, false, 0, ""},
        {{30, 30, 30, 20}, 1, false, false, 0, ""}, // equal values pass
        {{0, 30, 20, 20}, 1, false, false, 0, ""},  // infinite scan timeout
        {{10, 30, 40, 20}, 2, false, false, 99,
         "CLQScanTimeout(30s) must be smaller than ScanTimeout(10s). "
         "CLQConnectionTimeout(40s) must be smaller than ScanTimeout(10s). "
         "CLQConnectionTimeout(40s) must be smaller than CLQScanTimeout(30s). "},
        {{60, 0, 20, 20}, 1, false, false, 99, "CLQScanTimeout(0s = infinite value) must be smaller than ScanTimeout(60s). "},
        {{10, 5, 5, 20}, 1, true, false, 3000, "FPCTimeout(20s) must be smaller than ScanTimeout(10s). "},
        {{10, 5, 5, 10}, 1, true, false, 0, ""},
        {{10, 5, 5, 0}, 0, true, true, 3000, "FPCTimeout(0s = infinite value) must be smaller than ScanTimeout(10s). "},
        {{10, 5, 5, 20}, 0, false, false, 0, ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.message);
        // Not filled beforehand, so the call has to write an empty text itself when all relations
        // hold.
        char message[512];
        EXPECT_EQ(keldro_timeout_relations(&test.timeouts, test.cloudMode, test.fpc, test.oldApi, message, sizeof message),
                  test.result);
        EXPECT_EQ(std::string(message), test.message);
    }
}

// Instance options whose relations need parts that are not running yet; the test switches them on
// in the options directly.
class OptionRelations : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/keldro-relations-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // The folder holds what start() hands to the library: a link to the real engine module, an
        // empty file as second module and a tiny pattern file.
        fs::create_symlink(ZVCORE_MODULE_PATH, dir / "zvcore.dylib");
        std::ofstream(dir / "zvpack.dylib");
        std::ofstream(dir / "main.vdf") << "ZVDF 1.0.0.0 2099-01-01 1\nEicar-Test\t5835\n";
        {
            std::lock_guard lock(gLogLock);
            gLog.clear();
        }
        ASSERT_EQ(KELDRO_set_log_callback_unix(captureLog, KELDRO_LOG_DEBUG, nullptr), 0u);
    }

    void TearDown() override
    {
        // A test may have released its instance already or failed before creating one. The library
        // is shut down after the instance, and the log callback stays until that is done.
        if (instance != nullptr) {
            KELDRO_release_instance(&instance);
        }
        KELDRO_uninitialize();
        KELDRO_set_log_callback_unix(nullptr, 0, nullptr);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Starts the library as a program built for API version 5.minor would, with the prepared
    // folder, and creates one instance.
    void start(uint32_t minor)
    {
        std::string text = dir.string();
        KELDRO_GLOBAL_INIT_UNIX init{5, minor, 1, text.c_str(), nullptr};
        ASSERT_EQ(KELDRO_initialize_unix(&init), 0u);
        KELDRO_INSTANCE_INIT init_record{};
        ASSERT_EQ(KELDRO_create_instance(&init_record, &instance), 0u);
    }

    std::string scanTimeout()
    {
        char buffer[32];
        // Tells the call how large the buffer is; the value comes back as text, whatever type the
        // option has.
        size_t length = sizeof buffer;
        EXPECT_EQ(KELDRO_get_unix(instance, KELDRO_OPT_SCAN_TIMEOUT, buffer, &length), 0u);
        return buffer;
    }

    fs::path dir;
    KELDRO_INSTANCE* instance = nullptr;
};

TEST_F(OptionRelations, ScanTimeoutBelowTheFalsePositiveTimeoutIsRefused)
{
    start(5);
    // Gives the live options of the instance. Changing them directly skips the checks, so the test
    // can build a state that setting an option would not allow yet.
    keldro_options* options = keldro_options_of(instance);
    options->fpc = true;
    options->fpc_timeout = 20;
    ASSERT_EQ(KELDRO_set_unix(instance, KELDRO_OPT_SCAN_TIMEOUT, "30"), 0u);
    EXPECT_EQ(KELDRO_set_unix(instance, KELDRO_OPT_SCAN_TIMEOUT, "10"), KELDRO_E_FPC_TIMEOUT_RESTRICTION);
    // A refused value leaves the old one in place.
    EXPECT_EQ(scanTimeout(), "30");
    EXPECT_TRUE(logged("Cannot set SCAN_TIMEOUT to '10'. FPCTimeout(20s) must be smaller than ScanTimeout(10s). "));
    // Lowered to 10, the timeout equals the new scan timeout, and equal values pass.
    options->fpc_timeout = 10;
    EXPECT_EQ(KELDRO_set_unix(instance, KELDRO_OPT_SCAN_TIMEOUT, "10"), 0u);
    EXPECT_EQ(scanTimeout(), "10");
}

TEST_F(OptionRelations, CloudRelationAnswerDependsOnTheApiVersion)
{
    // The same broken relation, 30 against 20, is answered with 45 up to version 5.1 and with 99
    // from 5.2 on.
    for (auto [minor, result] : {std::pair{0u, 45u}, std::pair{1u, 45u}, std::pair{2u, 99u}, std::pair{5u, 99u}}) {
        SCOPED_TRACE(minor);
        start(minor);
        keldro_options* options = keldro_options_of(instance);
        options->clq_mode = 1;
        options->clq_scan_timeout = 30;
        options->clq_connection_timeout = 20;
        EXPECT_EQ(KELDRO_set_unix(instance, KELDRO_OPT_SCAN_TIMEOUT, "20"), result);
        // The scan timeout still has its starting value, 0, which means no limit and is why the
        // cloud values could stand before.
        EXPECT_EQ(scanTimeout(), "0");
        EXPECT_TRUE(logged("Cannot set SCAN_TIMEOUT to '20'. CLQScanTimeout(30s) must be smaller than ScanTimeout(20s). "));
        EXPECT_EQ(KELDRO_set_unix(instance, KELDRO_OPT_SCAN_TIMEOUT, "30"), 0u);
        // The version is given when the library starts, so it must be shut down completely before
        // the next round can use another one.
        ASSERT_EQ(KELDRO_release_instance(&instance), 0u);
        ASSERT_EQ(KELDRO_uninitialize(), 0u);
    }
}

TEST_F(OptionRelations, ProxyFallsBackToTheEnvironmentInOrder)
{
    start(5);
    // In order of precedence: the first of these that is set wins.
    const char* names[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    // The environment belongs to the whole process, so the values found are kept and put back at
    // the end. Without clearing them the proxy of the machine would decide the result.
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* name : names) {
        if (const char* value = getenv(name)) {
            saved.emplace_back(name, value);
        }
        unsetenv(name);
    }
    auto proxy = []() {
        char* copy = keldro_options_proxy();
        std::string text = copy != nullptr ? copy : "<none>";
        free(copy);
        return text;
    };
    EXPECT_EQ(KELDRO_global_set_unix(KELDRO_OPT_PROXY, "http://given:1"), 0u);
    EXPECT_EQ(proxy(), "http://given:1");
    // An empty option doesn't mean no proxy: it hands the choice to the environment, which has
    // just been cleared.
    EXPECT_EQ(KELDRO_global_set_unix(KELDRO_OPT_PROXY, ""), 0u);
    EXPECT_EQ(proxy(), "<none>");
    EXPECT_TRUE(logged("No proxy found. Using direct connection"));
    // Later names only count while the earlier ones are unset.
    for (int i = 5; i >= 0; --i) {
        SCOPED_TRACE(names[i]);
        setenv(names[i], (std::string("http://") + names[i]).c_str(), 1);
        // Set again in each round after the environment has changed, so the proxy read next
        // reflects the new variable.
        EXPECT_EQ(KELDRO_global_set_unix(KELDRO_OPT_PROXY, ""), 0u);
        EXPECT_EQ(proxy(), std::string("http://") + names[i]);
    }
    // Clears the test values first, since only variables that existed before are restored below.
    for (const char* name : names) {
        unsetenv(name);
    }
    for (const auto& [name, value] : saved) {
        setenv(name.c_str(), value.c_str(), 1);
    }
    // The option is global and outlives this test, so it is set once more with the original
    // environment back in place.
    EXPECT_EQ(KELDRO_global_set_unix(KELDRO_OPT_PROXY, ""), 0u);
}

} // namespace
