// The stand-in engine core module, loaded as libkeldro loads it and driven through zv_proc only.
#include "zvcore_interface.h"

#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The doubled backslash is a single byte in the string. FileTypeComesFromTheContent depends on
// these exact bytes, both alone and with different tails appended.
const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// The static local runs the loader once per process, and the module is not closed again, so the
// entry pointer stays valid across tests. A failed load is cached too: later calls return the same
// null, and SetUp stops each test on it.
ZV_PROC loadedProc()
{
    static ZV_PROC proc = [] {
        // RTLD_NOW resolves the module's symbols here, so an unresolved one fails the load instead
        // of a later call. RTLD_LOCAL keeps its symbols out of the lookup for other libraries.
        void* module = dlopen(ZVCORE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            // ASSERT macros cannot be used in a lambda that returns a value, so the failure is
            // recorded and a null entry is returned for SetUp to catch.
            ADD_FAILURE() << dlerror();
            return ZV_PROC{};
        }
        return reinterpret_cast<ZV_PROC>(dlsym(module, ZV_PROC_SYMBOL));
    }();
    return proc;
}

// Replaces whatever the file held before. Binary mode and the string's own length keep NUL bytes
// and line ends as given, which the malformed VDF and tar contents rely on.
void writeFile(const fs::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives each test its own directories, engine handle and instance slots. A test writes its VDF
// files first, then calls start(), then createInstance(). TearDown releases whatever is still
// held, so a test may end early on a failed ASSERT.
class ZvcoreModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        proc = loadedProc();
        // After a fatal failure in SetUp gtest skips the test body but still runs TearDown. The
        // handle and the instance list are still empty then, so the null entry is not called.
        ASSERT_NE(proc, nullptr);
        // A value inherited from the environment would make commands fail in tests that do not
        // expect it.
        unsetenv("ZVCORE_FAIL");
        engineDir = root.path() / "engine";
        vdfDir = root.path() / "vdf";
        fs::create_directories(engineDir);
        fs::create_directories(vdfDir);
    }
    void TearDown() override
    {
        // Cleared before the cleanup commands, since a test that ended early may have left a
        // failure set for one of them.
        unsetenv("ZVCORE_FAIL");
        // Instances go before the engine because ZV_CMD_STOP is refused while one is alive. The
        // loop takes references so that the module can clear the slot itself. Slots a test has
        // already destroyed are null and are skipped.
        for (auto& instance : instances) {
            if (instance != nullptr) {
                EXPECT_EQ(proc(ZV_CMD_DESTROY_INSTANCE, nullptr, &instance, handle), ZV_OK);
            }
        }
        if (handle != nullptr) {
            EXPECT_EQ(proc(ZV_CMD_STOP, nullptr, nullptr, &handle), ZV_OK);
            EXPECT_EQ(handle, nullptr);
        }
    }

    void writeVdf(const std::string& name, const std::string& content) { writeFile(vdfDir / name, content); }
    // Each header counts the two lines below it. Eicar-Test is in both files, so the set has four
    // lines but three distinct names, and update.vdf sorts last, which makes it the final file.
    void writeStandardSet()
    {
        writeVdf("main.vdf", "ZVDF 8.1.2.3 2026-11-01 2\nEicar-Test\t5835\nTrojan.Alpha\tdeadbeef\n");
        writeVdf("update.vdf", "ZVDF 8.1.2.4 2026-12-01 2\nWorm.Beta\tcafe\nEicar-Test\t6835\n");
    }

    // Starts an engine from the current engineDir and vdfDir, so a test can change either one
    // first. It overwrites handle, so an engine already held there must be stopped before the next
    // call.
    int start(bool quickLoad = false)
    {
        record = ZV_START_RECORD{};
        // The record holds plain pointers, so the text is kept in fixture members. Tests copy the
        // record to start a second engine, and those copies still point at these strings; the next
        // start() reassigns them.
        record.engineDirectory = engineDirText.assign(engineDir.string()).c_str();
        record.vdfDirectory = vdfDirText.assign(vdfDir.string()).c_str();
        record.setFileName = ZV_SET_FILE_NAME;
        record.quickLoad = quickLoad ? 1 : 0;
        return proc(ZV_CMD_START, &record, nullptr, &handle);
    }
    // Returns the slot itself, so destroying through the reference also clears the entry that
    // TearDown looks at. A further call may move the vector's elements and leave earlier
    // references dangling.
    ZV_INSTANCE& createInstance()
    {
        // The slot must be null on entry, because the module refuses to create into one that is in
        // use.
        instances.push_back(nullptr);
        EXPECT_EQ(proc(ZV_CMD_CREATE_INSTANCE, nullptr, &instances.back(), handle), ZV_OK);
        return instances.back();
    }
    int setGlobal(uint32_t id, intptr_t number)
    {
        ZV_GLOBAL_SETTING setting{};
        setting.id = id;
        setting.value.number = number;
        return proc(ZV_CMD_SET_GLOBAL, &setting, nullptr, handle);
    }
    // Setting this id makes the engine write the names file during the call, so the result tells
    // whether the file was written and callers can read it straight away.
    int writeNames(const std::string& path)
    {
        ZV_GLOBAL_SETTING setting{};
        setting.id = ZV_GSET_NAMES_FILE;
        setting.value.path = path.c_str();
        return proc(ZV_CMD_SET_GLOBAL, &setting, nullptr, handle);
    }

    TestSupport::TempRoot root;
    ZV_PROC proc = nullptr;
    fs::path engineDir, vdfDir;
    // Own the text behind the directory pointers in record.
    std::string engineDirText, vdfDirText;
    // Kept after start() because the module returns the list of loaded VDF files in it.
    ZV_START_RECORD record{};
    // Null means that no engine is held: a successful start fills it, a successful stop clears it,
    // and a failed start leaves it null.
    ZV_HANDLE handle = nullptr;
    std::vector<ZV_INSTANCE> instances;
};

TEST_F(ZvcoreModule, StartLoadsTheVdfFilesInNameOrderAndMarksTheLastOneFinal)
{
    writeStandardSet();
    // The upper-case extension must still be recognised, while the text file and the directory
    // named folder.vdf below must be passed over. That leaves three files out of five entries.
    writeVdf("Extra.VDF", "ZVDF 1.0.0.0 2026-01-01 0\n");
    writeVdf("readme.txt", "not a VDF");
    fs::create_directories(vdfDir / "folder.vdf");

    ASSERT_EQ(start(), ZV_OK);
    ASSERT_NE(handle, nullptr);
    // Fatal, because the loop below indexes an array of three with this count.
    ASSERT_EQ(record.vdfCount, 3u);
    const std::array<std::string, 3> expected{"Extra.VDF", "main.vdf", "update.vdf"};
    for (uint32_t i = 0; i < record.vdfCount; ++i) {
        EXPECT_EQ(fs::path(record.vdfPaths[i].path), vdfDir / expected[i]);
        // Index 2 is the last of three, so it alone carries the flag; the two before it must have
        // no flags at all.
        EXPECT_EQ(record.vdfPaths[i].flags, i == 2 ? uint32_t{ZV_VDF_FINAL} : 0u) << i;
    }

    // A trailing "/" on the directory does not double the separator.
    ZV_HANDLE second = nullptr;
    std::string slashed = vdfDir.string() + "/";
    // A copy, so that the first engine's paths stay in record for the comparison. Its other
    // pointers still refer to the fixture's strings.
    ZV_START_RECORD again = record;
    again.vdfDirectory = slashed.c_str();
    ASSERT_EQ(proc(ZV_CMD_START, &again, nullptr, &second), ZV_OK);
    // Compares the raw text, since fs::path treats "vdf//update.vdf" and "vdf/update.vdf" as equal
    // and would hide a doubled separator.
    EXPECT_STREQ(again.vdfPaths[2].path, record.vdfPaths[2].path);
    EXPECT_EQ(proc(ZV_CMD_STOP, nullptr, nullptr, &second), ZV_OK);
    EXPECT_EQ(second, nullptr);
}

TEST_F(ZvcoreModule, MalformedVdfFailsStartUnlessOnlyItsBodyIsWrongInQuickLoad)
{
    struct Case {
        const char* what;
        std::string content;
        // True when the fault lies below the header line. A quick load does not reject such a
        // file, while a full load does.
        bool headerIsSound;
    };
    // A sound header is the magic, a version of four plain numbers, a real calendar date and a
    // line count, parted by single blanks. As many lines must follow, each a name, a tab and a
    // pattern. The NUL case passes an explicit length because std::string would otherwise stop at
    // the first NUL.
    const std::vector<Case> cases{
        {"empty file", "", false},
        {"wrong magic", "ZVDX 1.2.3.4 2026-01-01 0\n", false},
        {"three version parts", "ZVDF 1.2.3 2026-01-01 0\n", false},
        {"signed version part", "ZVDF 1.+2.3.4 2026-01-01 0\n", false},
        {"no such day", "ZVDF 1.2.3.4 2026-02-30 0\n", false},
        {"month 13", "ZVDF 1.2.3.4 2026-13-01 0\n", false},
        {"negative count", "ZVDF 1.2.3.4 2026-01-01 -1\n", false},
        {"double blank", "ZVDF  1.2.3.4 2026-01-01 0\n", false},
        {"extra field", "ZVDF 1.2.3.4 2026-01-01 0 x\n", false},
        {"fewer lines than counted", "ZVDF 1.2.3.4 2026-01-01 2\nA\tb\n", true},
        {"more lines than counted", "ZVDF 1.2.3.4 2026-01-01 1\nA\tb\nC\td\n", true},
        {"line without tab", "ZVDF 1.2.3.4 2026-01-01 1\nA b\n", true},
        {"empty name", "ZVDF 1.2.3.4 2026-01-01 1\n\tb\n", true},
        {"empty pattern", "ZVDF 1.2.3.4 2026-01-01 1\nA\t\n", true},
        {"blank line", "ZVDF 1.2.3.4 2026-01-01 1\n\nA\tb\n", true},
        {"NUL inside a line", std::string("ZVDF 1.2.3.4 2026-01-01 1\nA\tb\0c\n", 33), true},
    };
    // One good file is present throughout, so the failures come from b.vdf and not from an empty
    // directory. They also show that a single bad file fails the whole start.
    writeVdf("a.vdf", "ZVDF 1.0.0.0 2026-01-01 1\nGood\tff\n");
    for (const auto& test : cases) {
        writeVdf("b.vdf", test.content);
        EXPECT_EQ(start(), ZV_E_VDF_READ) << test.what;
        EXPECT_EQ(handle, nullptr) << test.what;
        // The same content again with quick load. "A\tb" under a count of 2 fails the full start
        // above but passes here, because the header line is sound.
        ASSERT_EQ(start(true), test.headerIsSound ? ZV_OK : ZV_E_VDF_READ) << test.what;
        // The next case starts again into the same handle and expects it to be null after the
        // failure, so a running engine must be stopped first.
        if (handle != nullptr) {
            EXPECT_EQ(proc(ZV_CMD_STOP, nullptr, nullptr, &handle), ZV_OK);
        }
    }
}

TEST_F(ZvcoreModule, StartNeedsItsDirectoriesAndAVdfFile)
{
    // SetUp has created both directories, so the missing VDF file is the one thing wrong here.
    EXPECT_EQ(start(), ZV_E_VDF_NOT_FOUND) << "no VDF file";
    writeStandardSet();
    fs::path existing = vdfDir;
    vdfDir = root.path() / "missing";
    EXPECT_EQ(start(), ZV_E_VDF_NOT_FOUND);
    // Put back so that the next start can fail on the engine directory alone, which has its own
    // result code.
    vdfDir = existing;
    engineDir = root.path() / "missing";
    EXPECT_EQ(start(), ZV_E_FILE_OPEN);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(proc(ZV_CMD_START, nullptr, nullptr, &handle), ZV_E_INVALID_PARAMETER);
    // Stopping a null handle is an error, not a no-op, which is why TearDown checks the handle
    // first.
    EXPECT_EQ(proc(ZV_CMD_STOP, nullptr, nullptr, &handle), ZV_E_INVALID_PARAMETER);
}

TEST_F(ZvcoreModule, VdfInfoReadsTheHeaderAndFlagsWhatIsNotAVdf)
{
    writeStandardSet();
    writeFile(root.path() / "junk.bin", "junk");
    ASSERT_EQ(start(), ZV_OK);

    ZV_VDF_INFO info{};
    info.path = record.vdfPaths[record.vdfCount - 1].path;
    ASSERT_EQ(proc(ZV_CMD_VDF_INFO, &info, nullptr, handle), ZV_OK);
    EXPECT_EQ(info.validity, uint32_t{ZV_VDF_VALID});
    // The extra parentheses keep the macro from splitting the braced lists at their commas.
    EXPECT_EQ((std::array<unsigned long, 4>{info.version[0], info.version[1], info.version[2], info.version[3]}),
              (std::array<unsigned long, 4>{8, 1, 2, 4}));
    EXPECT_EQ(info.date.year, 2026);
    EXPECT_EQ(info.date.month, 12);
    EXPECT_EQ(info.date.day, 1);
    EXPECT_EQ(info.signatureCount, 2u);

    std::string junk = (root.path() / "junk.bin").string();
    ZV_VDF_INFO invalid{};
    invalid.path = junk.c_str();
    // A readable file that is not a VDF is an answer, not an error: the command succeeds and
    // validity stays 0. A file that does not exist fails the command instead.
    EXPECT_EQ(proc(ZV_CMD_VDF_INFO, &invalid, nullptr, handle), ZV_OK);
    EXPECT_EQ(invalid.validity, 0u);

    std::string missing = (root.path() / "none.vdf").string();
    ZV_VDF_INFO absent{};
    absent.path = missing.c_str();
    EXPECT_EQ(proc(ZV_CMD_VDF_INFO, &absent, nullptr, handle), ZV_E_VDF_NOT_FOUND);
    ZV_VDF_INFO noPath{};
    EXPECT_EQ(proc(ZV_CMD_VDF_INFO, &noPath, nullptr, handle), ZV_E_INVALID_PARAMETER);
}

TEST_F(ZvcoreModule, NamesFileHoldsEachNameOnceSortedAndNeedsKeepNames)
{
    writeStandardSet();
    ASSERT_EQ(start(), ZV_OK);
    const std::string path = (root.path() / "names.txt").string();

    // Names are not kept unless asked for, so the request is refused before the file is created.
    // The same path can therefore be used for the successful write below.
    EXPECT_EQ(writeNames(path), ZV_E_NOT_SUPPORTED);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(setGlobal(ZV_GSET_KEEP_NAMES, 2), ZV_E_INVALID_PARAMETER);
    ASSERT_EQ(setGlobal(ZV_GSET_KEEP_NAMES, 1), ZV_OK);
    ASSERT_EQ(writeNames(path), ZV_OK);
    // Four signature lines give three names, because Eicar-Test occurs in both VDF files.
    EXPECT_EQ(readFile(path), "Eicar-Test\nTrojan.Alpha\nWorm.Beta\n");

    // An existing file is never replaced.
    writeFile(path, "keep");
    EXPECT_EQ(writeNames(path), ZV_E_FILE_CREATE);
    EXPECT_EQ(readFile(path), "keep");
    // A missing parent directory gives the same result as an existing file, and an empty path is
    // rejected as a parameter.
    EXPECT_EQ(writeNames((root.path() / "missing" / "names.txt").string()), ZV_E_FILE_CREATE);
    EXPECT_EQ(writeNames(""), ZV_E_INVALID_PARAMETER);
    EXPECT_EQ(setGlobal(1002, 0), ZV_E_NOT_SUPPORTED);

    // A quick-loaded engine holds no signatures.
    ZV_HANDLE quick = nullptr;
    ZV_START_RECORD quickRecord = record;
    quickRecord.quickLoad = 1;
    ASSERT_EQ(proc(ZV_CMD_START, &quickRecord, nullptr, &quick), ZV_OK);
    // setGlobal and writeNames act on the handle member, so the quick engine takes its place for a
    // while. The second swap puts the first engine back, so that TearDown stops it and the quick
    // one is stopped here.
    std::swap(quick, handle);
    const std::string quickPath = (root.path() / "quick.txt").string();
    EXPECT_EQ(setGlobal(ZV_GSET_KEEP_NAMES, 1), ZV_OK);
    EXPECT_EQ(writeNames(quickPath), ZV_OK);
    // The write succeeds and leaves an empty file, so having no names is not treated as a failure.
    EXPECT_EQ(readFile(quickPath), "");
    std::swap(quick, handle);
    EXPECT_EQ(proc(ZV_CMD_STOP, nullptr, nullptr, &quick), ZV_OK);
}

TEST_F(ZvcoreModule, InstancesLiveBetweenCreateAndDestroyAndHoldStopBack)
{
    writeStandardSet();
    ASSERT_EQ(start(), ZV_OK);
    // Kept as a reference so that the destroy below clears the fixture's slot. With a copy,
    // TearDown would try to destroy the same instance again.
    ZV_INSTANCE& instance = createInstance();
    ASSERT_NE(instance, nullptr);

    // A copy takes the refused call, so the fixture's slot stays intact even if the module writes
    // to it.
    ZV_INSTANCE taken = instance;
    EXPECT_EQ(proc(ZV_CMD_CREATE_INSTANCE, nullptr, &taken, handle), ZV_E_INVALID_PARAMETER) << "slot in use";
    EXPECT_EQ(proc(ZV_CMD_STOP, nullptr, nullptr, &handle), ZV_E_INTERNAL) << "instance alive";
    EXPECT_NE(handle, nullptr);

    // An instance belongs to the engine that created it.
    ZV_HANDLE other = nullptr;
    ZV_START_RECORD otherRecord = record;
    ASSERT_EQ(proc(ZV_CMD_START, &otherRecord, nullptr, &other), ZV_OK);
    ZV_INSTANCE foreign = instance;
    EXPECT_EQ(proc(ZV_CMD_DESTROY_INSTANCE, nullptr, &foreign, other), ZV_E_INVALID_PARAMETER);
    // The first engine's instance is still alive here, yet this engine stops, so live instances
    // are counted per engine.
    EXPECT_EQ(proc(ZV_CMD_STOP, nullptr, nullptr, &other), ZV_OK);

    EXPECT_EQ(proc(ZV_CMD_DESTROY_INSTANCE, nullptr, &instance, handle), ZV_OK);
    EXPECT_EQ(instance, nullptr);
    ZV_INSTANCE none = nullptr;
    EXPECT_EQ(proc(ZV_CMD_DESTROY_INSTANCE, nullptr, &none, handle), ZV_E_INVALID_PARAMETER);
}

TEST_F(ZvcoreModule, InstanceSettingsAreCheckedAgainstTheirRanges)
{
    writeStandardSet();
    ASSERT_EQ(start(), ZV_OK);
    ZV_INSTANCE instance = createInstance();

    struct Case {
        uint32_t id;
        // Wide enough for INT64_MAX, 0xffffffff and negative numbers in one table; the loop
        // narrows it to the type a setting reads.
        int64_t value;
        int result;
    };
    // Several settings are tried on both sides of a limit, for example heuristic level 3 against 4
    // and recursion depth 1000 against 0. Id 18 is not a known setting, and its result differs
    // from that for a bad value.
    const std::vector<Case> cases{
        {ZV_SET_HEURISTIC_LEVEL, 3, ZV_OK},           {ZV_SET_HEURISTIC_LEVEL, 4, ZV_E_INVALID_PARAMETER},
        {ZV_SET_HEURISTICS, 1, ZV_OK},                {ZV_SET_ARCHIVE_SCAN, 2, ZV_E_INVALID_PARAMETER},
        {ZV_SET_ARCHIVE_MAX_RECURSION, 1000, ZV_OK},  {ZV_SET_ARCHIVE_MAX_RECURSION, 0, ZV_E_INVALID_PARAMETER},
        {ZV_SET_ARCHIVE_MAX_SIZE, INT64_MAX, ZV_OK},  {ZV_SET_ARCHIVE_MAX_SIZE, -1, ZV_E_INVALID_PARAMETER},
        {ZV_SET_MEMORY_UNPACK_MAX_SIZE, 2097152, ZV_OK}, {ZV_SET_DEBUG_FLAGS, 0xffffffff, ZV_OK},
        {ZV_SET_SENSITIVITY, -3, ZV_OK},              {ZV_SET_SENSITIVITY, 4, ZV_E_INVALID_PARAMETER},
        {ZV_SET_EXTENDED_EVENTS, 1, ZV_OK},           {ZV_SET_DETECTION_KEYS, 1, ZV_OK},
        {18, 1, ZV_E_NOT_SUPPORTED},
    };
    for (const auto& test : cases) {
        // Each setting reads its documented width.
        int32_t i32 = static_cast<int32_t>(test.value);
        uint32_t u32 = static_cast<uint32_t>(test.value);
        int64_t i64 = test.value;
        ZV_INSTANCE_SETTING setting{test.id, &i32};
        // The module reads through an untyped pointer, so the variable must have the size it
        // expects. Passed as an int32_t, INT64_MAX would shrink to -1, and the module would read
        // past the end of the variable.
        if (test.id == ZV_SET_ARCHIVE_MAX_SIZE) {
            setting.value = &i64;
        } else if (test.id == ZV_SET_MEMORY_UNPACK_MAX_SIZE || test.id == ZV_SET_DEBUG_FLAGS) {
            setting.value = &u32;
        }
        EXPECT_EQ(proc(ZV_CMD_SET_INSTANCE, &setting, instance, handle), test.result) << test.id << "=" << test.value;
    }
    int context = 0;
    ZV_INSTANCE_SETTING contextSetting{ZV_SET_EVENT_CONTEXT, &context};
    EXPECT_EQ(proc(ZV_CMD_SET_INSTANCE, &contextSetting, instance, handle), ZV_OK);
    ZV_INSTANCE_SETTING noValue{ZV_SET_HEURISTIC_LEVEL, nullptr};
    EXPECT_EQ(proc(ZV_CMD_SET_INSTANCE, &noValue, instance, handle), ZV_E_INVALID_PARAMETER);
    EXPECT_EQ(proc(ZV_CMD_SET_INSTANCE, &contextSetting, nullptr, handle), ZV_E_INVALID_PARAMETER);
}

TEST_F(ZvcoreModule, FileOperationsStartGlobalAndFollowTheInstanceSetting)
{
    writeStandardSet();
    ASSERT_EQ(start(), ZV_OK);
    ZV_INSTANCE instance = createInstance();

    ZV_FOPS_RECORD global{};
    EXPECT_EQ(proc(ZV_CMD_GET_GLOBAL_FOPS, &global, nullptr, handle), ZV_E_INVALID_PARAMETER) << "instance value";
    // This command wants the engine handle in the instance argument as well; the call above shows
    // that null is refused there.
    ASSERT_EQ(proc(ZV_CMD_GET_GLOBAL_FOPS, &global, handle, handle), ZV_OK);
    ASSERT_NE(global.table, nullptr);
    ZV_FOPS_RECORD current{};
    ASSERT_EQ(proc(ZV_CMD_GET_INSTANCE_FOPS, &current, instance, handle), ZV_OK);
    // A new instance starts with the global table itself, so the pointers are equal and not just
    // the contents.
    EXPECT_EQ(current.table, global.table);

    // The default table reads files.
    writeFile(root.path() / "data.bin", "hello");
    void* file = global.table->open((root.path() / "data.bin").c_str(), global.userData);
    ASSERT_NE(file, nullptr);
    // Zero-filled and longer than the data, so the four bytes read below are followed by a
    // terminator for EXPECT_STREQ.
    char buffer[8] = {};
    EXPECT_EQ(global.table->size(file, nullptr), 5);
    EXPECT_EQ(global.table->seek(file, 1, SEEK_SET, nullptr), 0);
    // Eight bytes are asked for, but after the seek to offset 1 only four of the five are left, so
    // the read comes back short instead of failing.
    EXPECT_EQ(global.table->read(file, buffer, sizeof buffer, nullptr), 4);
    EXPECT_STREQ(buffer, "ello");
    EXPECT_EQ(global.table->close(file, nullptr), 0);
    EXPECT_EQ(global.table->open((root.path() / "none").c_str(), nullptr), nullptr);

    // The same functions at a different address. The pointer check below can then tell the
    // replacement from the global table.
    ZV_FILE_OPS custom = *global.table;
    int userData = 0;
    ZV_FOPS_RECORD replacement{&custom, &userData};
    ZV_INSTANCE_SETTING setting{ZV_SET_FILE_OPS, &replacement};
    ASSERT_EQ(proc(ZV_CMD_SET_INSTANCE, &setting, instance, handle), ZV_OK);
    ASSERT_EQ(proc(ZV_CMD_GET_INSTANCE_FOPS, &current, instance, handle), ZV_OK);
    EXPECT_EQ(current.table, &custom);
    EXPECT_EQ(current.userData, &userData);
    ZV_FOPS_RECORD noTable{nullptr, &userData};
    setting.value = &noTable;
    EXPECT_EQ(proc(ZV_CMD_SET_INSTANCE, &setting, instance, handle), ZV_E_INVALID_PARAMETER);
}

TEST_F(ZvcoreModule, InformationCommandsFillWhatTheirReleaseCommandsHandBack)
{
    writeStandardSet();
    ASSERT_EQ(start(), ZV_OK);

    ZV_ENGINE_INFO engineInfo{};
    ASSERT_EQ(proc(ZV_CMD_ENGINE_INFO, &engineInfo, nullptr, handle), ZV_OK);
    EXPECT_NE(engineInfo.description, nullptr);
    EXPECT_GE(engineInfo.date.year, 2026);
    // The record still holds its description, so a second fill is refused until the release
    // command has cleared it.
    EXPECT_EQ(proc(ZV_CMD_ENGINE_INFO, &engineInfo, nullptr, handle), ZV_E_INVALID_PARAMETER) << "still held";
    ASSERT_EQ(proc(ZV_CMD_ENGINE_INFO_RELEASE, &engineInfo, nullptr, handle), ZV_OK);
    EXPECT_EQ(engineInfo.description, nullptr);

    std::string unpacker = (engineDir / ZV_UNPACKER_FILE_NAME).string();
    ZV_UNPACKER_INFO unpackerInfo{};
    unpackerInfo.path = unpacker.c_str();
    EXPECT_EQ(proc(ZV_CMD_UNPACKER_INFO, &unpackerInfo, nullptr, handle), ZV_E_FILE_OPEN);
    // An empty file is enough for the command to succeed, so the non-zero version below cannot
    // come from the file's content.
    writeFile(unpacker, "");
    ASSERT_EQ(proc(ZV_CMD_UNPACKER_INFO, &unpackerInfo, nullptr, handle), ZV_OK);
    EXPECT_NE(unpackerInfo.version[0], 0u);
    ASSERT_EQ(proc(ZV_CMD_UNPACKER_INFO_RELEASE, &unpackerInfo, nullptr, handle), ZV_OK);
    EXPECT_EQ(unpackerInfo.description, nullptr);

    ZV_CONTAINER* containers = nullptr;
    ASSERT_EQ(proc(ZV_CMD_CONTAINERS_GET, &containers, nullptr, handle), ZV_OK);
    std::vector<std::string> names;
    for (auto* node = containers; node != nullptr; node = node->next) {
        names.emplace_back(node->name);
    }
    EXPECT_EQ(names, std::vector<std::string>{"ustar"});
    ASSERT_EQ(proc(ZV_CMD_CONTAINERS_RELEASE, &containers, nullptr, handle), ZV_OK);
    EXPECT_EQ(containers, nullptr);

    ZV_EXTENSION_LIST extensions{};
    ASSERT_EQ(proc(ZV_CMD_EXTENSIONS_GET, &extensions, nullptr, handle), ZV_OK);
    std::vector<std::string> parsed;
    // Each entry is a length byte followed by that many characters with no terminator. "EXE" takes
    // four bytes, a 3 and the letters, so the offset moves on by 1 + 3.
    for (uint32_t at = 0; at < extensions.size; at += 1u + extensions.buffer[at]) {
        // Checks that the entry ends inside the buffer before its characters are read.
        ASSERT_LE(at + 1u + extensions.buffer[at], extensions.size);
        parsed.emplace_back(reinterpret_cast<const char*>(extensions.buffer) + at + 1, extensions.buffer[at]);
    }
    EXPECT_EQ(parsed.size(), extensions.count);
    EXPECT_NE(std::find(parsed.begin(), parsed.end(), "EXE"), parsed.end());
    ASSERT_EQ(proc(ZV_CMD_EXTENSIONS_RELEASE, &extensions, nullptr, handle), ZV_OK);
    EXPECT_EQ(extensions.buffer, nullptr);

    ZV_BLACK_LIST blackList{};
    ASSERT_EQ(proc(ZV_CMD_BLACK_LIST_GET, &blackList, nullptr, handle), ZV_OK);
    ASSERT_NE(blackList.entries, nullptr);
    // The array has one slot more than count, and that slot holds the null that ends it.
    EXPECT_EQ(blackList.entries[blackList.count], nullptr);
    ASSERT_EQ(proc(ZV_CMD_BLACK_LIST_RELEASE, &blackList, nullptr, handle), ZV_OK);
    EXPECT_EQ(blackList.entries, nullptr);

    int notNull = 0;
    EXPECT_EQ(proc(ZV_CMD_ENGINE_INFO, &engineInfo, &notNull, handle), ZV_E_INVALID_PARAMETER) << "instance value";
    EXPECT_EQ(proc(ZV_CMD_ENGINE_INFO, &engineInfo, nullptr, nullptr), ZV_E_INVALID_PARAMETER) << "no handle";
}

TEST_F(ZvcoreModule, FileTypeComesFromTheContent)
{
    writeStandardSet();
    ASSERT_EQ(start(), ZV_OK);
    ZV_INSTANCE instance = createInstance();

    // A blank 1024-byte tar with a file name at offset 0 and the six-byte magic at 257. The length
    // is given because the magic ends in a NUL. Each replacement is as long as what it replaces,
    // so the offsets hold.
    std::string tar(1024, '\0');
    tar.replace(0, 8, "file.txt");
    tar.replace(257, 6, std::string("ustar\0", 6));
    struct Case {
        const char* name;
        std::string content;
        uint32_t typeCode;
        const char* format;
    };
    // The test string counts as "eicar" alone or with one CR LF after it, while appended text or
    // 100 blanks make it plain data. short.tar ends at byte 261, four bytes into the magic, so it
    // is not taken for an archive despite its name.
    const std::vector<Case> cases{
        {"archive.tar", tar, ZV_TYPE_USTAR, "ustar"},
        {"eicar.com", kEicar, ZV_TYPE_PLAIN, "eicar"},
        {"eicar-crlf.com", kEicar + "\r\n", ZV_TYPE_PLAIN, "eicar"},
        {"eicar-appended.com", kEicar + "more", ZV_TYPE_PLAIN, "data"},
        {"eicar-padded.com", kEicar + std::string(100, ' '), ZV_TYPE_PLAIN, "data"},
        {"short.tar", tar.substr(0, 261), ZV_TYPE_PLAIN, "data"},
        {"empty", "", ZV_TYPE_PLAIN, "data"},
    };
    for (const auto& test : cases) {
        writeFile(root.path() / test.name, test.content);
        std::string path = (root.path() / test.name).string();
        ZV_FILE_TYPE type{};
        type.path = path.c_str();
        ASSERT_EQ(proc(ZV_CMD_FILE_TYPE, &type, instance, handle), ZV_OK) << test.name;
        EXPECT_EQ(type.typeCode, test.typeCode) << test.name;
        EXPECT_STREQ(type.formatName, test.format) << test.name;
    }
    std::string missing = (root.path() / "missing").string();
    ZV_FILE_TYPE type{};
    type.path = missing.c_str();
    EXPECT_EQ(proc(ZV_CMD_FILE_TYPE, &type, instance, handle), ZV_E_FILE_OPEN);
    std::string directory = root.path().string();
    type.path = directory.c_str();
    // A directory exists but has no content to read, so its result differs from that for a missing
    // path.
    EXPECT_EQ(proc(ZV_CMD_FILE_TYPE, &type, instance, handle), ZV_E_FILE_READ);
    EXPECT_EQ(proc(ZV_CMD_FILE_TYPE, &type, nullptr, handle), ZV_E_INVALID_PARAMETER);
}

TEST_F(ZvcoreModule, ModuleListsNameTheCodeAndTheVdfFiles)
{
    writeStandardSet();
    ASSERT_EQ(start(true), ZV_OK);
    std::string engineText = engineDir.string(), vdfText = vdfDir.string();
    // Builds a new record for each request, since the get command refuses lists that are already
    // filled. The kinds are chosen by the caller, one for each list.
    auto emptyRecord = [&] {
        ZV_MODULE_LISTS lists{};
        lists.engineDirectory = engineText.c_str();
        lists.vdfDirectory = vdfText.c_str();
        lists.setFileName = ZV_SET_FILE_NAME;
        lists.lists[0].kind = ZV_MODULES_DATA;
        lists.lists[1].kind = ZV_MODULES_CODE;
        lists.lists[2].kind = ZV_MODULES_VDF;
        return lists;
    };
    auto namesOf = [](const ZV_MODULE_LIST& list) {
        std::vector<std::string> names;
        for (uint32_t i = 0; i < list.count; ++i) {
            names.emplace_back(list.names[i]);
        }
        // An empty list is checked too, so even with a count of 0 the names array must exist and
        // hold the closing null.
        EXPECT_EQ(list.names[list.count], nullptr);
        return names;
    };

    ZV_MODULE_LISTS lists = emptyRecord();
    // The module list commands take the address of the handle, as start and stop do, and not the
    // handle itself.
    ASSERT_EQ(proc(ZV_CMD_MODULES_GET, &lists, nullptr, &handle), ZV_OK);
    EXPECT_TRUE(namesOf(lists.lists[0]).empty());
    // The engine directory is empty in this test, so these names are reported without the files
    // being there.
    EXPECT_EQ(namesOf(lists.lists[1]), (std::vector<std::string>{ZV_CORE_FILE_NAME, ZV_UNPACKER_FILE_NAME}));
    EXPECT_EQ(namesOf(lists.lists[2]), (std::vector<std::string>{"main.vdf", "update.vdf"}));
    EXPECT_EQ(proc(ZV_CMD_MODULES_GET, &lists, nullptr, &handle), ZV_E_INVALID_PARAMETER) << "lists not empty";
    ASSERT_EQ(proc(ZV_CMD_MODULES_RELEASE, &lists, nullptr, &handle), ZV_OK);
    EXPECT_EQ(lists.lists[1].names, nullptr);
    EXPECT_EQ(lists.lists[1].count, 0u);

    ZV_MODULE_LISTS twice = emptyRecord();
    // Two lists now ask for the same kind, which the command refuses.
    twice.lists[2].kind = ZV_MODULES_CODE;
    EXPECT_EQ(proc(ZV_CMD_MODULES_GET, &twice, nullptr, &handle), ZV_E_INVALID_PARAMETER);
}

TEST_F(ZvcoreModule, InstancesOfOneEngineWorkOnSeveralThreads)
{
    writeStandardSet();
    writeFile(root.path() / "eicar.com", kEicar);
    ASSERT_EQ(start(), ZV_OK);
    const std::string path = (root.path() / "eicar.com").string();
    std::vector<std::thread> threads;
    // One counter per thread, so the threads share no counter and need no lock. They are compared
    // after the join.
    std::array<int, 4> failures{};
    for (size_t t = 0; t < failures.size(); ++t) {
        // t is captured by value because the loop changes it while the threads run; the rest
        // outlives them and is taken by reference.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                // Local to the round and not made through createInstance(), whose vector must not
                // grow from several threads at once.
                ZV_INSTANCE instance = nullptr;
                // Runs through 0 to 3, so each value is within the accepted range.
                int32_t level = round % 4;
                ZV_INSTANCE_SETTING setting{ZV_SET_HEURISTIC_LEVEL, &level};
                ZV_FILE_TYPE type{};
                type.path = path.c_str();
                ZV_GLOBAL_SETTING callback{};
                callback.id = ZV_GSET_EVENT_CALLBACK;
                failures[t] += proc(ZV_CMD_CREATE_INSTANCE, nullptr, &instance, handle) != ZV_OK;
                failures[t] += proc(ZV_CMD_SET_INSTANCE, &setting, instance, handle) != ZV_OK;
                failures[t] += proc(ZV_CMD_FILE_TYPE, &type, instance, handle) != ZV_OK;
                // Changes an engine-wide setting while other threads use the same engine, so the
                // test covers shared state as well as separate instances.
                failures[t] += proc(ZV_CMD_SET_GLOBAL, &callback, nullptr, handle) != ZV_OK;
                failures[t] += proc(ZV_CMD_DESTROY_INSTANCE, nullptr, &instance, handle) != ZV_OK;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, (std::array<int, 4>{}));
    // Every instance was counted out again, so the engine stops.
    EXPECT_EQ(proc(ZV_CMD_STOP, nullptr, nullptr, &handle), ZV_OK);
}

TEST_F(ZvcoreModule, ScanNeedsAnObjectAndUnknownCommandsAreRefused)
{
    writeStandardSet();
    ASSERT_EQ(start(), ZV_OK);
    ZV_INSTANCE instance = createInstance();
    ZV_SCAN_REQUEST request{};
    // The kind says a file is to be scanned, but no file is named, so the request is refused as a
    // bad parameter.
    request.kind = ZV_SCAN_FILE;
    EXPECT_EQ(proc(ZV_CMD_SCAN, &request, instance, handle), ZV_E_INVALID_PARAMETER);
    EXPECT_EQ(proc(2, nullptr, nullptr, handle), ZV_E_NOT_SUPPORTED) << "unknown command";
}

TEST_F(ZvcoreModule, FailureInjectionIsReadAtEveryCall)
{
    writeStandardSet();
    struct Case {
        const char* setting;
        int command;
        int result;
    };
    // The variable is a comma-separated list of command numbers, each with an optional result
    // after a colon. "1" fails command 1 with result 1, and "29,1:61" passes over the entry for 29
    // and returns 61. Entries such as "x", "1:abc" and "1:0" cause no failure, and "30" leaves
    // another command alone.
    const std::vector<Case> cases{
        {"1", ZV_CMD_START, 1},
        {"1:13", ZV_CMD_START, 13},
        {"29,1:61", ZV_CMD_START, 61},
        {"x,1:abc,1:0,27:5", ZV_CMD_START, ZV_OK},
        {"x,1:abc,27:5", ZV_CMD_ENGINE_INFO, 5},
        {"3:6", ZV_CMD_VDF_INFO, 6},
        {"30", ZV_CMD_VDF_INFO, ZV_OK},
    };
    for (const auto& test : cases) {
        setenv("ZVCORE_FAIL", test.setting, 1);
        if (test.command == ZV_CMD_START) {
            EXPECT_EQ(start(), test.result) << test.setting;
            // Also shows that a result of ZV_OK comes from a real start, because the handle must
            // then be set.
            EXPECT_EQ(handle != nullptr, test.result == ZV_OK) << test.setting;
        } else {
            // The engine starts with the variable cleared and it is set again afterwards. The
            // command can then fail only if the module reads the variable at the call and not once
            // at start.
            unsetenv("ZVCORE_FAIL");
            ASSERT_EQ(start(), ZV_OK);
            setenv("ZVCORE_FAIL", test.setting, 1);
            ZV_ENGINE_INFO engineInfo{};
            ZV_VDF_INFO vdfInfo{};
            vdfInfo.path = record.vdfPaths[0].path;
            void* argument = test.command == ZV_CMD_VDF_INFO ? static_cast<void*>(&vdfInfo) : &engineInfo;
            EXPECT_EQ(proc(test.command, argument, nullptr, handle), test.result) << test.setting;
            EXPECT_EQ(engineInfo.description, nullptr) << "a failed command allocates nothing";
        }
        // Cleared before the stop, so the setting of one case cannot affect the cleanup or the
        // next case.
        unsetenv("ZVCORE_FAIL");
        if (handle != nullptr) {
            ASSERT_EQ(proc(ZV_CMD_STOP, nullptr, nullptr, &handle), ZV_OK);
        }
    }
}

TEST_F(ZvcoreModule, ExportsOnlyTheEntry)
{
    // The module path is a string literal that the preprocessor joins into the command. The single
    // quotes let it contain blanks.
    FILE* pipe = popen("nm -D --defined-only '" ZVCORE_MODULE_PATH "'", "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> symbols;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string address, kind, name;
        // A defined symbol prints as address, kind and name. Undefined ones have no address and
        // would shift the fields, but --defined-only leaves them out.
        fields >> address >> kind >> name;
        symbols.push_back(name);
    }
    // Checks the exit status of the command, so a missing or failing nm is reported as such and
    // not just as a wrong symbol list.
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_EQ(symbols, std::vector<std::string>{"zv_proc"});
    // The module list command reports ZV_CORE_FILE_NAME for the core, so the built file must carry
    // that name.
    EXPECT_EQ(fs::path(ZVCORE_MODULE_PATH).filename(), ZV_CORE_FILE_NAME);
}

} // namespace
