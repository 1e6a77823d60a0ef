// Library and instance lifecycle and engine loading, through the exported interface with the
// stand-in engine module in a temporary engine directory.
#include "keldro.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct LogLine {
    int level;
    std::string text;
};

// Guards gLog. It is not recursive, so the helpers that take it must not be called by code already
// holding it.
std::mutex gLogLock;
std::vector<LogLine> gLog;

// The message is copied into a std::string, so the list does not depend on the library's text
// after the call.
void captureLog(int level, const char* message, void*)
{
    std::lock_guard lock(gLogLock);
    gLog.push_back({level, message});
}

// Replaces an existing file. The folder must exist, as a failed open is not reported here.
void writeFile(const fs::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// "YYYY-MM-DD" of the local day daysAgo days before today.
std::string localDate(int daysAgo)
{
    std::time_t now = std::time(nullptr);
    std::tm day{};
    localtime_r(&now, &day);
    // The day may drop to zero or below; mktime brings it back into range. On the 3rd, 15 days
    // back gives day -12, which becomes a date in the month before.
    day.tm_mday -= daysAgo;
    // Noon keeps the date right when a clock change between the two days moves the time by an
    // hour.
    day.tm_hour = 12;
    std::mktime(&day);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &day);
    return text;
}

class Lifecycle : public ::testing::Test {
protected:
    // Leaves a ready engine directory and an attached log, but a library not yet initialised,
    // since many tests check the answers before or during initialisation.
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/keldro-lifecycle-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        // Yesterday's date keeps the set well inside the 14 days after which the library warns.
        engineDir = makeEngineDir("engine", "8.1.2.3", localDate(1));
        {
            std::lock_guard lock(gLogLock);
            gLog.clear();
        }
        ASSERT_EQ(KELDRO_set_log_callback_unix(captureLog, KELDRO_LOG_DEBUG, nullptr), 0u);
    }

    // Runs after failed tests too, so it copes with any state: null entries are skipped and the
    // result of the shutdown is ignored, because many tests have already shut down.
    void TearDown() override
    {
        // The variable belongs to the process and would make later initialisations fail if a test
        // stopped before removing it.
        unsetenv("ZVCORE_FAIL");
        // Instances go first because KELDRO_uninitialize refuses while one is alive.
        for (auto*& instance : instances) {
            if (instance != nullptr) {
                KELDRO_release_instance(&instance);
            }
        }
        KELDRO_uninitialize();
        KELDRO_set_log_callback_unix(nullptr, 0, nullptr);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Builds a complete engine directory under root: a link to the module, an empty unpacker file
    // and a one-entry VDF file. A name can be used once per test, because create_symlink throws
    // when the link exists. The link's target need not exist, which the missing-module case uses.
    fs::path makeEngineDir(const std::string& name, const std::string& vdfVersion, const std::string& vdfDate,
                           const fs::path& module = ZVCORE_MODULE_PATH)
    {
        fs::path dir = root / name;
        fs::create_directories(dir);
        // The library loads modules only from folders that group and others cannot write.
        fs::permissions(dir, fs::perms(0755));
        fs::create_symlink(module, dir / "zvcore.dylib");
        writeFile(dir / "zvpack.dylib", "");
        // The version and date in this header are what the version and age tests read back, and
        // the name in the second line is what the name extraction must produce.
        writeFile(dir / "main.vdf", "ZVDF " + vdfVersion + " " + vdfDate + " 1\nEicar-Test\t5835\n");
        return dir;
    }

    unsigned int initialize(const fs::path& dir, uint32_t major = 5, uint32_t minor = 5)
    {
        // The init record only points to the text, so the string has to live until the call
        // returns. With a null VDF directory the library finds main.vdf in the engine directory.
        std::string text = dir.string();
        KELDRO_GLOBAL_INIT_UNIX init{major, minor, 7, text.c_str(), nullptr};
        return KELDRO_initialize_unix(&init);
    }

    // Also records the handle for TearDown. The list holds a copy: a test that releases through
    // its own variable leaves a stale handle in the list and must clear it.
    KELDRO_INSTANCE* createInstance()
    {
        KELDRO_INSTANCE_INIT_UNIX init{};
        KELDRO_INSTANCE* instance = nullptr;
        EXPECT_EQ(KELDRO_create_instance_unix(&init, &instance), 0u);
        instances.push_back(instance);
        return instance;
    }

    // A negative level accepts any level. An empty text is found in every line, so logged("")
    // tells whether anything was logged at all.
    static bool logged(const std::string& text, int level = -1)
    {
        std::lock_guard lock(gLogLock);
        for (const auto& line : gLog) {
            if (line.text.find(text) != std::string::npos && (level < 0 || line.level == level)) {
                return true;
            }
        }
        return false;
    }

    static size_t errorCount()
    {
        std::lock_guard lock(gLogLock);
        size_t count = 0;
        for (const auto& line : gLog) {
            count += line.level == KELDRO_LOG_ERROR ? 1 : 0;
        }
        return count;
    }

    static void clearLog()
    {
        std::lock_guard lock(gLogLock);
        gLog.clear();
    }

    // A failed query is recorded as a test failure and gives a zeroed version. All three places
    // are passed because the export refuses a null one.
    static KELDRO_VERSION vdfVersion()
    {
        KELDRO_VERSION engine{}, vdf{}, unpacker{};
        EXPECT_EQ(KELDRO_engine_versions_get(&engine, &vdf, &unpacker), 0u);
        return vdf;
    }

    // Asks through a call with an effect: on a stopped library the request goes through and
    // switches the pre-initialisation off.
    static bool initialized()
    {
        // Only a running library refuses to switch the pre-initialisation off.
        bool running = KELDRO_FPC_disable_preinit() == KELDRO_E_ALREADY_INITIALIZED;
        return running;
    }

    fs::path root;
    fs::path engineDir;
    // Handles the fixture still has to release. Releasing through a reference to an entry sets it
    // to null, and TearDown then skips it.
    std::vector<KELDRO_INSTANCE*> instances;
};

TEST_F(Lifecycle, InitializeAcceptsOnlyApiMajor5WithMinorUpTo5)
{
    struct Case {
        uint32_t major, minor;
        unsigned int result;
    };
    // The major must match exactly and the minor may be lower: 5.0 and 5.5 pass, while 5.6, 4.5
    // and 6.0 answer 19.
    for (const Case& test : {Case{5, 5, 0}, Case{5, 0, 0}, Case{5, 6, 19}, Case{4, 5, 19}, Case{6, 0, 19}}) {
        SCOPED_TRACE(std::to_string(test.major) + "." + std::to_string(test.minor));
        // Without this the message of an earlier refused version would still be in the list.
        clearLog();
        EXPECT_EQ(initialize(engineDir, test.major, test.minor), test.result);
        EXPECT_EQ(initialized(), test.result == 0);
        std::string message = "API version used by application (" + std::to_string(test.major) + "." +
                              std::to_string(test.minor) +
                              ") is not compatible with API version used by library (5.5)";
        EXPECT_EQ(logged(message, KELDRO_LOG_ERROR), test.result != 0);
        // A refused initialisation leaves nothing to shut down, hence 3, the not-initialised
        // answer; an accepted one must be undone before the next case.
        EXPECT_EQ(KELDRO_uninitialize(), test.result == 0 ? 0u : 3u);
    }
}

TEST_F(Lifecycle, SecondInitializeAnswers2AndKeepsTheFirstEngine)
{
    ASSERT_EQ(initialize(engineDir), 0u);
    // A different major version, 9 against 8, makes a wrongly replaced engine visible.
    fs::path other = makeEngineDir("other", "9.0.0.1", localDate(0));
    EXPECT_EQ(initialize(other), KELDRO_E_ALREADY_INITIALIZED);
    EXPECT_EQ(vdfVersion().major, 8u);

    KELDRO_VERSION engine{}, vdf{}, unpacker{};
    ASSERT_EQ(KELDRO_engine_versions_get(&engine, &vdf, &unpacker), 0u);
    EXPECT_EQ((std::vector<uint32_t>{engine.major, engine.minor, engine.build, engine.revision}),
              (std::vector<uint32_t>{8, 3, 64, 2}));
    EXPECT_EQ((std::vector<uint32_t>{vdf.major, vdf.minor, vdf.build, vdf.revision}),
              (std::vector<uint32_t>{8, 1, 2, 3}));
    EXPECT_EQ((std::vector<uint32_t>{unpacker.major, unpacker.minor, unpacker.build, unpacker.revision}),
              (std::vector<uint32_t>{8, 3, 12, 4}));
    EXPECT_EQ(KELDRO_engine_versions_get(&engine, nullptr, &unpacker), KELDRO_E_INVALID_PARAMETER);

    EXPECT_EQ(KELDRO_uninitialize(), 0u);
    EXPECT_EQ(KELDRO_uninitialize(), KELDRO_E_NOT_INITIALIZED);
    EXPECT_EQ(KELDRO_engine_versions_get(&engine, &vdf, &unpacker), KELDRO_E_NOT_INITIALIZED);
}

TEST_F(Lifecycle, DirectoriesMustBeAbsoluteUsableDirectories)
{
    fs::create_directories(root / "empty");
    writeFile(root / "plain.txt", "x");
    // The table below keeps only pointers into these strings, so they must outlive it.
    const std::string engine = engineDir.string();
    const std::string plainFile = (root / "plain.txt").string();
    const std::string emptyDir = (root / "empty").string();
    struct Case {
        const char* name;
        const char* engineDir;
        const char* vdfDir;
        unsigned int result;
    };
    // The last row shows there is no fallback: main.vdf exists in the engine directory, but a VDF
    // directory that was named is the only one searched.
    const Case cases[] = {
        {"no engine directory", nullptr, nullptr, KELDRO_E_INVALID_PARAMETER},
        {"empty engine directory", "", "", KELDRO_E_INVALID_PARAMETER},
        {"relative engine directory", "engine", nullptr, KELDRO_E_NOT_ABSOLUTE_PATH},
        {"missing engine directory", "/nonexistent/keldro", nullptr, KELDRO_E_FILE_OPEN},
        {"engine path is a file", plainFile.c_str(), nullptr, KELDRO_E_FILE_OPEN},
        {"relative VDF directory", engine.c_str(), "engine", KELDRO_E_NOT_ABSOLUTE_PATH},
        {"VDF directory without VDF files", engine.c_str(), emptyDir.c_str(), KELDRO_E_VDF_NOT_FOUND},
    };
    // The working directory is a complete engine directory: an empty or relative argument must
    // still not load it.
    const fs::path previous = fs::current_path();
    // The working directory belongs to the whole process, so nothing between here and the restore
    // may leave the test early; the checks in the loop are EXPECTs for that reason's sake.
    fs::current_path(engineDir);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        KELDRO_GLOBAL_INIT_UNIX init{5, 5, 1, test.engineDir, test.vdfDir};
        EXPECT_EQ(KELDRO_initialize_unix(&init), test.result);
        EXPECT_FALSE(initialized());
    }
    // Restored before TearDown removes the directory that is current until now.
    fs::current_path(previous);
    EXPECT_EQ(KELDRO_initialize(nullptr), KELDRO_E_INVALID_PARAMETER);
    EXPECT_TRUE(logged("Failed to use path '/nonexistent/keldro'", KELDRO_LOG_ERROR));
    // The refusals must leave no trace that blocks a correct initialisation.
    EXPECT_EQ(initialize(engineDir), 0u);
}

TEST_F(Lifecycle, UninitializeWithALiveInstanceIsRefusedAndChangesNothing)
{
    ASSERT_EQ(initialize(engineDir), 0u);
    KELDRO_INSTANCE* instance = createInstance();
    int marker = 0;
    ASSERT_EQ(KELDRO_set_user_data(instance, &marker), 0u);

    EXPECT_EQ(KELDRO_uninitialize(), KELDRO_E_BUSY);
    EXPECT_TRUE(logged("KELDRO_uninitialize failed with error code '68'", KELDRO_LOG_ERROR));

    // Everything still works: the instance, new instances and the engine.
    void* data = nullptr;
    EXPECT_EQ(KELDRO_get_user_data(instance, &data), 0u);
    EXPECT_EQ(data, &marker);
    EXPECT_NE(createInstance(), nullptr);
    EXPECT_EQ(vdfVersion().major, 8u);

    // The reference lets the release clear the vector's own entry, so TearDown does not release
    // the same instance again.
    for (auto*& each : instances) {
        EXPECT_EQ(KELDRO_release_instance(&each), 0u);
        EXPECT_EQ(each, nullptr);
    }
    // Drops the error logged by the refused shutdown, which the count below would otherwise
    // include.
    clearLog();
    EXPECT_EQ(KELDRO_uninitialize(), 0u);
    EXPECT_EQ(errorCount(), 0u); // the engine stopped: no engine instance was left behind
}

TEST_F(Lifecycle, InstanceArgumentsAreChecked)
{
    KELDRO_INSTANCE_INIT init{};
    KELDRO_INSTANCE* instance = nullptr;
    // Before initialisation that answer wins over bad arguments: several of these calls also pass
    // a null instance or a null place.
    EXPECT_EQ(KELDRO_create_instance(&init, &instance), KELDRO_E_NOT_INITIALIZED);
    EXPECT_EQ(KELDRO_release_instance(&instance), KELDRO_E_NOT_INITIALIZED);
    EXPECT_EQ(KELDRO_set_user_data(instance, nullptr), KELDRO_E_NOT_INITIALIZED);
    EXPECT_EQ(KELDRO_get_user_data(instance, nullptr), KELDRO_E_NOT_INITIALIZED);
    EXPECT_EQ(KELDRO_send_signal(instance, KELDRO_SIGNAL_ABORT), KELDRO_E_NOT_INITIALIZED);

    ASSERT_EQ(initialize(engineDir), 0u);
    // A non-null value that is no real instance. Creation requires the place to hold null, and
    // must leave this value as it was when it refuses.
    auto* occupied = reinterpret_cast<KELDRO_INSTANCE*>(&init);
    EXPECT_EQ(KELDRO_create_instance(nullptr, &instance), KELDRO_E_INVALID_PARAMETER);
    EXPECT_EQ(KELDRO_create_instance(&init, nullptr), KELDRO_E_INVALID_PARAMETER);
    EXPECT_EQ(KELDRO_create_instance(&init, &occupied), KELDRO_E_INVALID_PARAMETER);
    EXPECT_EQ(occupied, reinterpret_cast<KELDRO_INSTANCE*>(&init));
    // Two different errors with one answer: no place at all, and a place that holds no instance.
    EXPECT_EQ(KELDRO_release_instance(nullptr), KELDRO_E_INVALID_PARAMETER);
    EXPECT_EQ(KELDRO_release_instance(&instance), KELDRO_E_INVALID_PARAMETER);
    EXPECT_EQ(KELDRO_set_user_data(nullptr, nullptr), KELDRO_E_INVALID_PARAMETER);
    void* data = nullptr;
    EXPECT_EQ(KELDRO_get_user_data(nullptr, &data), KELDRO_E_INVALID_PARAMETER);
    EXPECT_EQ(KELDRO_send_signal(nullptr, KELDRO_SIGNAL_ABORT), KELDRO_E_INVALID_PARAMETER);
}

TEST_F(Lifecycle, UserDataAndSignals)
{
    ASSERT_EQ(initialize(engineDir), 0u);
    KELDRO_INSTANCE* instance = createInstance();
    // Starts as a non-null value, its own address, so that reading null back proves the call wrote
    // the initial user data.
    void* data = &data;
    EXPECT_EQ(KELDRO_get_user_data(instance, nullptr), KELDRO_E_INVALID_PARAMETER);
    ASSERT_EQ(KELDRO_get_user_data(instance, &data), 0u);
    EXPECT_EQ(data, nullptr);
    int marker = 0;
    ASSERT_EQ(KELDRO_set_user_data_unix(instance, &marker), 0u);
    ASSERT_EQ(KELDRO_get_user_data_unix(instance, &data), 0u);
    EXPECT_EQ(data, &marker);

    // Unknown signals are refused, while an abort is accepted even though no scan is running.
    EXPECT_EQ(KELDRO_send_signal(instance, 2), KELDRO_E_NOT_SUPPORTED);
    EXPECT_EQ(KELDRO_send_signal(instance, 0), KELDRO_E_NOT_SUPPORTED);
    EXPECT_EQ(KELDRO_send_signal_unix(instance, KELDRO_SIGNAL_ABORT), 0u);
}

TEST_F(Lifecycle, IsRunningAnswers19AndSilencesTheLog)
{
    EXPECT_EQ(KELDRO_is_running_ex_unix("x"), KELDRO_E_NOT_SUPPORTED);
    EXPECT_EQ(KELDRO_is_running(), KELDRO_E_NOT_SUPPORTED);
    clearLog();
    ASSERT_EQ(initialize(engineDir), 0u);
    // The log was empty before the initialisation, and the empty text matches any line, so a sum
    // of 0 means that nothing was logged at any level.
    EXPECT_EQ(errorCount() + (logged("") ? 1 : 0), 0u);
}

TEST_F(Lifecycle, QuickLoadLastsForOneInitialisation)
{
    // Has to come before the initialisation it is meant for, and is used up by it: the second
    // start below loads in full.
    KELDRO_set_quickload_init_unix();
    ASSERT_EQ(initialize(engineDir), 0u);
    EXPECT_TRUE(logged("Initializing engine in quick-load mode", KELDRO_LOG_INFO));
    EXPECT_FALSE(logged("Retrieving engine's extension list"));
    EXPECT_EQ(vdfVersion().major, 8u);
    ASSERT_EQ(KELDRO_uninitialize(), 0u);

    // The first start logged the quick-load line, which would break the check that the second does
    // not.
    clearLog();
    ASSERT_EQ(initialize(engineDir), 0u);
    EXPECT_FALSE(logged("quick-load mode"));
    EXPECT_TRUE(logged("Retrieving engine's extension list"));
    EXPECT_EQ(KELDRO_FPC_disable_preinit_unix(), KELDRO_E_ALREADY_INITIALIZED);
    ASSERT_EQ(KELDRO_uninitialize(), 0u);
    EXPECT_EQ(KELDRO_FPC_disable_preinit(), 0u);
}

TEST_F(Lifecycle, EngineModuleMustLoadAndExportItsEntry)
{
    // A library without zv_proc, signed like a real module so that only the entry is missing.
    const fs::path withoutEntry = root / "without-entry.so";
    // The library under test serves as the input because it is a loadable file without the engine
    // entry; the signed copy goes to the temporary folder.
    const std::string sign = std::string(ZVSIGN_PATH) + " --key " KELDRO_TEST_KEYS_DIR "/production.pem " +
                             KELDRO_LIBRARY_PATH + " " + withoutEntry.string();
    ASSERT_EQ(std::system(sign.c_str()), 0);
    struct Case {
        const char* name;
        fs::path module;
        unsigned int result;
        const char* message;
    };
    // Each row breaks one requirement: the file must exist, carry a signature, and export the
    // entry. The last two share an answer code, so the message tells them apart.
    const Case cases[] = {
        {"missing module", root / "nothing-here.so", KELDRO_E_FILE_OPEN, "Failed to validate file '"},
        {"module without zv_proc", withoutEntry, KELDRO_E_ENGINE_NOT_FOUND, "Failed to load engine API zv_proc: "},
        {"unsigned module", ZVCORE_UNSIGNED_MODULE_PATH, KELDRO_E_ENGINE_NOT_FOUND,
         "': signature check failed: No signature found"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        clearLog();
        // The row's index, taken from its address in the table, gives every case a folder of its
        // own: bad-0, bad-1, bad-2.
        fs::path dir = makeEngineDir(std::string("bad-") + std::to_string(&test - cases), "1.0.0.0", localDate(0),
                                     test.module);
        EXPECT_EQ(initialize(dir), test.result);
        EXPECT_TRUE(logged(test.message, KELDRO_LOG_ERROR));
        EXPECT_FALSE(initialized());
    }
}

TEST_F(Lifecycle, EachFailingStartCommandIsUndoneCleanly)
{
    // fail has the form command:answer. "7:1" makes command 7 answer 1, and result is the
    // library's code for it. The code depends on both parts: answer 8 becomes 7 for commands 1 and
    // 23, while answer 13 from command 1 is passed on.
    struct Case {
        const char* fail;
        unsigned int result;
    };
    // start, event callback, extension list, black list, global file operations, VDF check,
    // engine version, unpacker version, container list; 13 from start stays 13, above 62 is 50.
    const Case cases[] = {{"1:8", 7},  {"1:13", 13}, {"5:4", 9},  {"23:8", 7},  {"25:3", 8},
                          {"7:1", 1},  {"3:6", 11},  {"27:2", 18}, {"15:14", 34}, {"19:63", 50}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.fail);
        clearLog();
        setenv("ZVCORE_FAIL", test.fail, 1);
        EXPECT_EQ(initialize(engineDir), test.result);
        EXPECT_TRUE(logged("Failed to initialize engine with error code '" + std::to_string(test.result) + "'",
                           KELDRO_LOG_ERROR));
        // The undo has to stop an engine that was partly started, and a refused stop would show up
        // as this line.
        EXPECT_FALSE(logged("Failed to stop engine"));
        EXPECT_FALSE(initialized());
        unsetenv("ZVCORE_FAIL");
    }
    // Ten failed starts in a row must not keep a clean one from working.
    EXPECT_EQ(initialize(engineDir), 0u);
}

TEST_F(Lifecycle, FailedInstanceCreationLeavesNoEngineInstanceBehind)
{
    ASSERT_EQ(initialize(engineDir), 0u);
    struct Case {
        const char* fail;
        unsigned int result;
    };
    // Two different commands are made to fail, so creation is broken off at two points.
    // createInstance is not used because it expects success.
    for (const Case& test : {Case{"8:8", 7}, Case{"9:1", 1}}) {
        SCOPED_TRACE(test.fail);
        setenv("ZVCORE_FAIL", test.fail, 1);
        KELDRO_INSTANCE_INIT init{};
        KELDRO_INSTANCE* instance = nullptr;
        EXPECT_EQ(KELDRO_create_instance(&init, &instance), test.result);
        EXPECT_EQ(instance, nullptr);
        unsetenv("ZVCORE_FAIL");
    }
    clearLog();
    // The engine's use count went back to 0 and the stand-in stops only without live instances.
    EXPECT_EQ(KELDRO_uninitialize(), 0u);
    EXPECT_EQ(errorCount(), 0u);
}

TEST_F(Lifecycle, OldVdfSetOnlyWarns)
{
    struct Case {
        int daysAgo;
        bool warns;
    };
    // The limit is exclusive: 15 days warns, 14 does not. In every case the initialisation itself
    // succeeds.
    for (const Case& test : {Case{15, true}, Case{14, false}, Case{0, false}}) {
        SCOPED_TRACE(test.daysAgo);
        clearLog();
        fs::path dir = makeEngineDir("aged-" + std::to_string(test.daysAgo), "1.2.3.4", localDate(test.daysAgo));
        ASSERT_EQ(initialize(dir), 0u);
        EXPECT_EQ(logged("The VDF file is more than 14 days old", KELDRO_LOG_WARNING), test.warns);
        EXPECT_EQ(KELDRO_uninitialize(), 0u);
    }
}

TEST_F(Lifecycle, ReloadBindsNewInstancesToTheNewEngine)
{
    ASSERT_EQ(initialize(engineDir), 0u);
    KELDRO_INSTANCE* old = createInstance();
    const std::string engine = engineDir.string();
    // The first reload names the directory already in use. It is refused because the old instance
    // still holds that engine.
    KELDRO_GLOBAL_INIT_UNIX same{5, 5, 1, engine.c_str(), nullptr};
    EXPECT_EQ(KELDRO_reload_engine_ex_unix(&same), KELDRO_E_INVALID_VALUE);
    EXPECT_TRUE(logged("already used by an existent engine instance", KELDRO_LOG_ERROR));
    EXPECT_EQ(KELDRO_reload_engine_ex_unix(nullptr), KELDRO_E_INVALID_PARAMETER);

    const std::string newer = makeEngineDir("newer", "9.4.0.0", localDate(0)).string();
    // A second directory can be loaded beside the first: the old instance keeps its engine, and
    // new ones get version 9.4.
    KELDRO_GLOBAL_INIT_UNIX next{5, 5, 1, newer.c_str(), nullptr};
    ASSERT_EQ(KELDRO_reload_engine_ex_unix(&next), 0u);
    EXPECT_EQ(vdfVersion().major, 9u);
    KELDRO_INSTANCE* fresh = createInstance();
    EXPECT_NE(fresh, nullptr);

    // The full restart refuses while instances live, and the library stays usable.
    EXPECT_EQ(KELDRO_reload_engine(), KELDRO_E_BUSY);
    EXPECT_TRUE(initialized());
    clearLog();
    ASSERT_EQ(KELDRO_release_instance(&old), 0u); // last user of the old engine: it is unloaded now
    EXPECT_TRUE(logged("Engine 8.3.64.2 unloaded", KELDRO_LOG_INFO));
    // The releases here go through local variables, so the list still holds both old handles;
    // TearDown must not release them a second time.
    instances.clear();
    ASSERT_EQ(KELDRO_release_instance(&fresh), 0u);

    EXPECT_EQ(KELDRO_reload_engine(), 0u);
    EXPECT_EQ(vdfVersion().major, 9u); // the remembered directories are the reloaded ones
    EXPECT_EQ(errorCount(), 0u);
}

// Three threads create and release instances without pause while this thread swaps the engine 20
// times. Creation must succeed at every moment, even in the middle of a swap.
TEST_F(Lifecycle, ConcurrentInstancesAndReloadsKeepTheEngineListConsistent)
{
    const std::string first = engineDir.string();
    const std::string second = makeEngineDir("second", "8.9.0.0", localDate(0)).string();
    ASSERT_EQ(initialize(engineDir), 0u);
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    // A plain int is enough because only this thread changes it; the workers touch the two
    // atomics.
    int reloaded = 0;
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i) {
        workers.emplace_back([&] {
            while (!stop.load()) {
                KELDRO_INSTANCE_INIT init{};
                KELDRO_INSTANCE* instance = nullptr;
                if (KELDRO_create_instance(&init, &instance) != 0 || KELDRO_release_instance(&instance) != 0) {
                    ++failures;
                }
            }
        });
    }
    for (int round = 0; round < 20; ++round) {
        // Even rounds load the second directory and odd rounds the first, so round 0 already
        // leaves the engine loaded at the start.
        const std::string& dir = round % 2 == 0 ? second : first;
        KELDRO_GLOBAL_INIT_UNIX next{5, 5, 1, dir.c_str(), nullptr};
        unsigned int result = KELDRO_reload_engine_ex_unix(&next);
        // The other directory's engine may still be bound by a worker's instance.
        EXPECT_TRUE(result == 0 || result == KELDRO_E_INVALID_VALUE) << result;
        reloaded += result == 0 ? 1 : 0;
    }
    // The workers use this function's locals by reference, so they must be stopped and joined
    // before it returns.
    stop = true;
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // Refusals are allowed in single rounds, but if every round were refused the test would have
    // shown nothing about swapping.
    EXPECT_GT(reloaded, 0);
    // Refused reloads log errors; only those of the shutdown count here. It succeeds only if no
    // worker left an instance behind.
    clearLog();
    EXPECT_EQ(KELDRO_uninitialize(), 0u);
    EXPECT_EQ(errorCount(), 0u);
}

// ---- exports on the engine as a whole ----

std::wstring wide(const std::string& text)
{
    // Widens byte by byte, which is right for ASCII only; the paths made here are ASCII.
    return std::wstring(text.begin(), text.end());
}

TEST_F(Lifecycle, GetTypeNamesPlainArchiveDirectoryAndMissingFiles)
{
    ASSERT_EQ(initialize(engineDir), 0u);
    KELDRO_INSTANCE* instance = createInstance();
    writeFile(root / "plain.txt", "hello");
    // The smallest archive that will do: a 512-byte header with a name at offset 0 and the "ustar"
    // mark at offset 257, then two zero blocks as the end. Each replacement is as long as what it
    // replaces, so the offsets hold.
    std::string tar(512, '\0');
    tar.replace(0, 8, "member.t");
    tar.replace(257, 5, "ustar");
    writeFile(root / "archive.tar", tar + std::string(1024, '\0'));

    struct Case {
        std::string path;
        unsigned int result;
        std::wstring type, details;
    };
    // A missing file is an error, yet both texts must still be filled in, so the loop compares
    // them for every row.
    const Case cases[] = {
        {(root / "plain.txt").string(), 0, L"plain", L"unknown"},
        {(root / "archive.tar").string(), 0, L"archive", L"ustar"},
        {root.string(), 0, L"no regular file", L"unknown"},
        {(root / "missing").string(), KELDRO_E_FILE_OPEN, L"file not found", L"unknown"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.path);
        // Buffers of the documented sizes with guard characters after them: nothing after the
        // terminator may change.
        std::vector<STCHAR> type(KELDRO_TYPE_WORD_MAX + 240, L'#');
        std::vector<STCHAR> details(KELDRO_TYPE_DETAILS_MAX + 240, L'#');
        std::wstring path = wide(test.path);
        EXPECT_EQ(KELDRO_get_type(instance, path.c_str(), type.data(), details.data()), test.result);
        EXPECT_EQ(std::wstring(type.data()), test.type);
        EXPECT_EQ(std::wstring(details.data()), test.details);
        // For "plain", five characters and the terminator are used, so all the remaining size - 6
        // places must still hold '#'.
        EXPECT_EQ(std::count(type.begin() + static_cast<long>(test.type.size()) + 1, type.end(), L'#'),
                  static_cast<long>(type.size() - test.type.size() - 1));
        EXPECT_EQ(std::count(details.begin() + static_cast<long>(test.details.size()) + 1, details.end(), L'#'),
                  static_cast<long>(details.size() - test.details.size() - 1));
    }

    STCHAR type[KELDRO_TYPE_TEXT_MAX];
    STCHAR details[KELDRO_TYPE_TEXT_MAX];
    EXPECT_EQ(KELDRO_get_type(nullptr, L"/tmp", type, details), KELDRO_E_INVALID_PARAMETER);
    EXPECT_EQ(KELDRO_get_type(instance, L"/tmp", type, nullptr), KELDRO_E_INVALID_PARAMETER);
    EXPECT_TRUE(logged("Failed to get file type for file '/tmp' with error code '1'", KELDRO_LOG_ERROR));
}

// Operations that do no work: all but close report failure. The test needs their addresses to fill
// a table, not their results.
struct FileOps {
    static void* open(const char*, void*) { return nullptr; }
    static int64_t read(void*, void*, size_t, void*) { return -1; }
    static int seek(void*, int64_t, int, void*) { return -1; }
    static int64_t size(void*, void*) { return -1; }
    static int close(void*, void*) { return 0; }
};

TEST_F(Lifecycle, FileOperationsSetOnAnInstanceReadBack)
{
    KELDRO_FOPS table{FileOps::open, FileOps::read, FileOps::seek, FileOps::size, FileOps::close};
    int userData = 0;
    const KELDRO_FOPS* readTable = nullptr;
    void* readData = nullptr;
    // The instance is a made-up non-null address; the library is not running, and that is what the
    // answer must say.
    EXPECT_EQ(KELDRO_set_fops(reinterpret_cast<KELDRO_INSTANCE*>(&userData), &table, &userData),
              KELDRO_E_NOT_INITIALIZED);

    ASSERT_EQ(initialize(engineDir), 0u);
    KELDRO_INSTANCE* instance = createInstance();
    EXPECT_EQ(KELDRO_set_fops(instance, nullptr, &userData), KELDRO_E_INVALID_PARAMETER);
    EXPECT_EQ(KELDRO_get_fops(instance, &readTable, nullptr), KELDRO_E_INVALID_PARAMETER);
    ASSERT_EQ(KELDRO_set_fops_unix(instance, &table, &userData), 0u);
    ASSERT_EQ(KELDRO_get_fops_unix(instance, &readTable, &readData), 0u);
    // The caller's own table pointer comes back, not the address of a copy.
    EXPECT_EQ(readTable, &table);
    EXPECT_EQ(readData, &userData);
    EXPECT_TRUE(logged("KELDRO_set_fops was successful", KELDRO_LOG_DEBUG));
}

// Collects what a module walk reports. stopAfter is the number of modules to let pass: -1 never
// stops, 0 stops at the first one, which is still recorded.
struct ModuleWalk {
    std::vector<std::pair<std::string, unsigned int>> seen;
    int stopAfter = -1;
};

int recordModule(const char* name, unsigned int value, void* user)
{
    auto* walk = static_cast<ModuleWalk*>(user);
    walk->seen.emplace_back(name, value);
    // The entry is added before the size is compared, so with stopAfter 0 the first call sees size
    // 1 and returns 1, which ends the walk.
    return walk->stopAfter >= 0 && static_cast<int>(walk->seen.size()) > walk->stopAfter ? 1 : 0;
}

// Narrows the name character by character, enough for the ASCII file names here, and shares the
// recording and stop rule with the char form.
int recordWideModule(const STCHAR* name, unsigned int value, void* user)
{
    std::wstring text(name);
    return recordModule(std::string(text.begin(), text.end()).c_str(), value, user);
}

TEST_F(Lifecycle, ModuleListsNeedNoInitialisationAndEndWithTheFixedFiles)
{
    using Walk = std::vector<std::pair<std::string, unsigned int>>;
    std::string dir = engineDir.string();
    KELDRO_GLOBAL_INIT_UNIX init{5, 5, 1, dir.c_str(), nullptr};
    ModuleWalk walk;
    ASSERT_EQ(KELDRO_engine_modules_get_unix(&init, recordModule, &walk), 0u);
    // The order counts: engine files, the VDF file, then the three fixed names, which are listed
    // although none of them exists yet.
    EXPECT_EQ(walk.seen, (Walk{{"zvcore.dylib", 0}, {"zvpack.dylib", 0}, {"main.vdf", 1}, {"zvset.dat", 0},
                               {"zvlidb.dat", 0}, {"zvvdf.dat", 0}}));
    EXPECT_FALSE(initialized());
    EXPECT_TRUE(logged("Engine components were successfully retrieved", KELDRO_LOG_INFO));

    // The fixed VDF entry counts as loaded once the file is there.
    writeFile(engineDir / "zvvdf.dat", "");
    std::wstring wideDir = wide(dir);
    KELDRO_GLOBAL_INIT wideInit{5, 5, 1, wideDir.c_str(), nullptr};
    ModuleWalk second;
    ASSERT_EQ(KELDRO_engine_modules_get_ex(&wideInit, recordWideModule, &second), 0u);
    EXPECT_EQ(second.seen, (Walk{{"zvcore.dylib", 0}, {"zvpack.dylib", 0}, {"main.vdf", 1}, {"zvset.dat", 0},
                                 {"zvlidb.dat", 0}, {"zvvdf.dat", 1}}));

    ModuleWalk stopped;
    stopped.stopAfter = 0;
    // The stop asked for by the callback comes back as an error code, so a caller can tell a cut
    // list from a full one.
    EXPECT_EQ(KELDRO_engine_modules_get(&wideInit, recordWideModule, &stopped), KELDRO_E_ABORTED);
    EXPECT_EQ(stopped.seen.size(), 1u);

    EXPECT_EQ(KELDRO_engine_modules_get_ex(nullptr, recordWideModule, &walk), KELDRO_E_INVALID_PARAMETER);
    EXPECT_EQ(KELDRO_engine_modules_get_ex(&wideInit, nullptr, &walk), KELDRO_E_INVALID_PARAMETER);
    KELDRO_GLOBAL_INIT relative{5, 5, 1, L"engine", nullptr};
    EXPECT_NE(KELDRO_engine_modules_get_ex(&relative, recordWideModule, &walk), 0u);
    EXPECT_FALSE(initialized());
}

TEST_F(Lifecycle, MalwareNamesAreExtractedOncePerEngine)
{
    EXPECT_EQ(KELDRO_extract_malware_names_unix(root.c_str()), KELDRO_E_NOT_INITIALIZED);
    ASSERT_EQ(initialize(engineDir), 0u);
    EXPECT_EQ(KELDRO_extract_malware_names_unix(""), KELDRO_E_INVALID_PARAMETER);
    // The library does not create the target folder; a missing one is an error.
    EXPECT_EQ(KELDRO_extract_malware_names_unix((root / "missing").c_str()), KELDRO_E_INVALID_VALUE);
    EXPECT_TRUE(logged("Failed to use path '" + (root / "missing").string() + "'", KELDRO_LOG_ERROR));

    fs::path out = root / "names";
    fs::create_directories(out);
    ASSERT_EQ(KELDRO_extract_malware_names_unix(out.c_str()), 0u);
    std::vector<fs::path> files(fs::directory_iterator(out), fs::directory_iterator{});
    ASSERT_EQ(files.size(), 1u);
    std::string name = files[0].filename().string();
    // The file name holds the process id and ends in six more characters, which the length check
    // below counts.
    std::string prefix = "AV-malware-names-" + std::to_string(getpid()) + "-";
    ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
    EXPECT_EQ(name.size(), prefix.size() + 6);
    std::ifstream in(files[0]);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // One name per line, without the number that follows the tab in main.vdf.
    EXPECT_EQ(content, "Eicar-Test\n");

    clearLog();
    // The second request is refused even though it names no directory, and the message gives the
    // file already written.
    EXPECT_EQ(KELDRO_extract_malware_names(nullptr), KELDRO_E_BUSY);
    EXPECT_TRUE(logged("The malware names were already extracted for this engine in file '" + files[0].string() + "'",
                       KELDRO_LOG_ERROR));

    // A reloaded engine has names of its own to extract; without a directory they go to TMPDIR.
    fs::path other = makeEngineDir("other", "9.0.0.1", localDate(0));
    KELDRO_GLOBAL_INIT_UNIX next{5, 5, 1, other.c_str(), nullptr};
    // The reload is what makes a further extraction possible, since the record of the finished one
    // belongs to the engine.
    ASSERT_EQ(KELDRO_reload_engine_ex_unix(&next), 0u);
    fs::path temp = root / "temp";
    fs::create_directories(temp);
    const char* saved = getenv("TMPDIR");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    std::string savedText = saved != nullptr ? saved : "";
    setenv("TMPDIR", temp.c_str(), 1);
    unsigned int result = KELDRO_extract_malware_names(nullptr);
    // Restored before the result is checked, and an unset variable is removed again rather than
    // left empty. Otherwise later code would use a folder that TearDown deletes.
    if (saved != nullptr) {
        setenv("TMPDIR", savedText.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(temp), fs::directory_iterator{}), 1);
}

} // namespace
