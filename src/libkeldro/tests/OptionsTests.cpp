// Instance and global options through the exported interface, on an instance of the stand-in
// engine module.
#include "keldro.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Guards gLog. The callback is a plain function and does not use its context pointer, so captured
// messages live in this global. Every access takes the lock, in case the library logs from another
// thread.
std::mutex gLogLock;
std::vector<std::string> gLog;

// Drops the level and the context pointer and copies the text into a std::string, so the message
// need not outlive the call.
void captureLog(int, const char* message, void*)
{
    std::lock_guard lock(gLogLock);
    gLog.emplace_back(message);
}

// The local day daysAgo days before today, as "YYYY-MM-DD" and as YYYYMMDD.
std::string localDate(int daysAgo, bool compact = false)
{
    std::time_t now = std::time(nullptr);
    std::tm day{};
    localtime_r(&now, &day);
    // The day may become zero or negative here; mktime below normalises it. On 1 March with
    // daysAgo 1, day 0 becomes the last day of February.
    day.tm_mday -= daysAgo;
    // Noon keeps a one-hour daylight-saving shift between the two days from moving the result onto
    // a neighbouring date.
    day.tm_hour = 12;
    std::mktime(&day);
    char text[16];
    std::strftime(text, sizeof text, compact ? "%Y%m%d" : "%Y-%m-%d", &day);
    return text;
}

// Option ids as the exported interface takes them. Ids without a constant here appear in the tests
// as bare numbers.
constexpr int kArchiveScan = 3, kArchiveMaxSize = 4, kArchiveMaxRec = 5, kArchiveMaxRatio = 6,
              kArchiveMaxCount = 7, kMailboxScan = 8, kHeurMacro = 9, kHeurLevel = 10, kScanTemp = 11,
              kScanTimeout = 12, kDetectAppl = 19, kScanMode = 30, kMimeScan = 31, kScanProgress = 33,
              kDetectAdware = 34, kClqScanTimeout = 39, kAutostart = 42, kDetectPua = 43, kFpc = 45,
              kFpcTimeout = 46, kClqExtensionsFull = 51, kMatchOrder = 123, kAlertUrl = 402,
              kMemoryUnpacking = 406, kDebugFlags = 407, kClqMode = 408, kSensitivity = 419,
              kMemoryScan = 422, kDetectAllTypes = 1001, kScanTimeouts = 1002;

// Gives each test its own temporary engine directory and an empty log. SetUp does not initialise
// the library: a test calls start() itself, so it can first make calls that must precede
// initialisation, or choose another API version. TearDown undoes both, even after a failed
// assertion has left the test early.
class Options : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The narrow functions convert text by the process locale.
        // SetUnixRefusesTextsTheLocaleCannotConvert depends on this being UTF-8.
        ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/keldro-options-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        engineDir = root / "engine";
        fs::create_directories(engineDir);
        fs::create_symlink(ZVCORE_MODULE_PATH, engineDir / "zvcore.dylib");
        // Creates an empty file, closed again at the end of the statement.
        // ReadOnlyValuesComeFromTheEngine expects its path from id 125.
        std::ofstream(engineDir / "zvpack.dylib");
        // ReadOnlyValuesComeFromTheEngine reads this header back: the version through id 2002 and
        // yesterday's date, in compact form, through id 2017. Change both places together.
        std::ofstream(engineDir / "main.vdf") << "ZVDF 8.1.2.3 " << localDate(1) << " 1\nEicar-Test\t5835\n";
        clearLog();
        ASSERT_EQ(KELDRO_set_log_callback_unix(captureLog, KELDRO_LOG_DEBUG, nullptr), 0u);
    }

    void TearDown() override
    {
        // The environment belongs to the whole process. A test that stops between setenv and
        // unsetenv would otherwise make the engine refuse settings in the tests after it.
        unsetenv("ZVCORE_FAIL");
        // Still null when the test never called start(). The instance goes before the library that
        // created it.
        if (instance != nullptr) {
            KELDRO_release_instance(&instance);
        }
        // The result is ignored because some tests never initialise the library and one has
        // already uninitialised it.
        KELDRO_uninitialize();
        // Removed only after uninitialising, so messages logged during shutdown still have a
        // receiver.
        KELDRO_set_log_callback_unix(nullptr, 0, nullptr);
        // The error_code overload keeps a failed clean-up from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Initialises the library for API version 5.minor and creates the fixture's instance. It
    // returns void because the ASSERT macros need that.
    void start(uint32_t minor = 5)
    {
        // init holds only a raw pointer into this string, so the string has to stay alive until
        // the initialise call returns.
        std::string text = engineDir.string();
        KELDRO_GLOBAL_INIT_UNIX init{5, minor, 7, text.c_str(), nullptr};
        ASSERT_EQ(KELDRO_initialize_unix(&init), 0u);
        KELDRO_INSTANCE_INIT_UNIX record{};
        ASSERT_EQ(KELDRO_create_instance_unix(&record, &instance), 0u);
    }

    unsigned int set(int id, const std::string& value) { return KELDRO_set_unix(instance, id, value.c_str()); }

    // The option's text, or "<code>" when reading fails.
    std::string get(int id)
    {
        // length goes in as the capacity of the buffer, counting the terminator.
        char buffer[1024];
        size_t length = sizeof buffer;
        unsigned int code = KELDRO_get_unix(instance, id, buffer, &length);
        // The angle brackets let one string comparison check both value and status: "<21>" is a
        // refusal with code 21, while "" is a successful read of an empty value.
        return code == 0 ? std::string(buffer) : "<" + std::to_string(code) + ">";
    }

    // Searches for a substring in everything captured since the last clearLog(). A check that
    // something was not logged therefore needs a clearLog() before the calls it is about.
    static bool logged(const std::string& text)
    {
        std::lock_guard lock(gLogLock);
        for (const auto& line : gLog) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    static void clearLog()
    {
        std::lock_guard lock(gLogLock);
        gLog.clear();
    }

    fs::path root;
    fs::path engineDir;
    KELDRO_INSTANCE* instance = nullptr;
};

TEST_F(Options, NewInstanceReadsTheDefaults)
{
    start();
    struct Case {
        int id;
        const char* value;
    };
    const Case cases[] = {
        {kArchiveScan, "0"},       {kArchiveMaxSize, "1073741824"}, {kArchiveMaxRec, "200"},
        {kArchiveMaxRatio, "150"}, {kArchiveMaxCount, "0"},         {kMailboxScan, "0"},
        {kHeurMacro, "1"},         {kHeurLevel, "0"},               {kScanTimeout, "0"},
        {kScanMode, "SMART"},      {kMimeScan, "1"},                {kScanProgress, "0"},
        {kFpc, "0"},               {kFpcTimeout, "20"},             {kMemoryUnpacking, "2097152"},
        {kDebugFlags, "0"},        {kClqMode, "disabled"},          {kSensitivity, "0"},
        {kMemoryScan, "0"},        {kDetectAppl, "0"},              {kDetectAdware, "1"},
        {kAutostart, "0"},         {kMatchOrder, "none"},
    };
    for (const Case& test : cases) {
        // All cases share the same EXPECT line, so the id in the trace is what tells which one
        // failed.
        SCOPED_TRACE(test.id);
        EXPECT_EQ(get(test.id), test.value);
    }
    EXPECT_FALSE(get(kAlertUrl).empty());
    // A failed read also fails here, since "<code>" is not a directory.
    EXPECT_TRUE(fs::is_directory(get(kScanTemp)));
}

// Each value is set on a fresh default state; a refused value leaves the option as it was.
TEST_F(Options, ValuesAreParsedByTypeAndValidator)
{
    start();
    std::string file = (root / "plain.txt").string();
    // The temporary stream writes and closes the file within this statement, so it exists before
    // the cases use it as a path that is not a directory.
    std::ofstream(file) << "x";
    struct Case {
        int id;
        std::string value;
        unsigned int result;
        std::string readBack; // empty: the value read before the call
    };
    // The suffixes multiply by 1024, 1024² and 1024³, and the product must fit a signed 64-bit
    // number. 9007199254740991K is 2^63 - 1024 and fits; one K more is 2^63 and is refused with
    // 45. kDebugFlags stops at 32 bits: 4G is 4294967296, one above its maximum. For
    // kMemoryUnpacking 5G is accepted but held at 4294967295, where wrapping would give
    // 1073741824.
    const std::vector<Case> cases = {
        // sizes: suffixes in either case and the largest number each suffix accepts
        {kArchiveMaxSize, "1K", 0, "1024"},
        {kArchiveMaxSize, "2m", 0, "2097152"},
        {kArchiveMaxSize, "3g", 0, "3221225472"},
        {kArchiveMaxSize, "9007199254740991K", 0, "9223372036854774784"},
        {kArchiveMaxSize, "9007199254740992K", 45, ""},
        {kArchiveMaxSize, "8796093022207M", 0, "9223372036853727232"},
        {kArchiveMaxSize, "8796093022208M", 45, ""},
        {kArchiveMaxSize, "8589934591G", 0, "9223372035781033984"},
        {kArchiveMaxSize, "8589934592G", 45, ""},
        {kArchiveMaxSize, "9223372036854775807", 0, "9223372036854775807"},
        {kArchiveMaxSize, "9223372036854775808", 45, ""},
        {kArchiveMaxSize, "0", 0, "9223372036854775807"},
        {kArchiveMaxSize, "1Q", 45, ""},
        {kArchiveMaxSize, "1KK", 45, ""},
        {kArchiveMaxSize, "K", 45, ""},
        {kArchiveMaxSize, "-1", 45, ""},
        {kArchiveMaxSize, " 1", 45, ""},
        {kDebugFlags, "4294967295", 0, "4294967295"},
        {kDebugFlags, "4G", 45, ""},
        // 0 standing for the maximum
        {kArchiveMaxRec, "0", 0, "1000"},
        {kArchiveMaxRec, "1001", 45, ""},
        {kArchiveMaxRatio, "0", 0, "2147483647"},
        {kArchiveMaxRatio, "2147483648", 45, ""},
        {kArchiveMaxCount, "0", 0, "0"},
        // ranges
        {kHeurLevel, "3", 0, "3"},
        {kHeurLevel, "4", 45, ""},
        {kHeurLevel, "-1", 45, ""},
        {kHeurLevel, "2x", 45, ""},
        {kSensitivity, "-3", 0, "-3"},
        {kSensitivity, "4", 45, ""},
        {kScanTimeout, "86400", 0, "86400"},
        {kScanTimeout, "86401", 45, ""},
        {kScanProgress, "5", 0, "5"},
        // booleans: any decimal number, strict ones only 0 or 1
        {kMailboxScan, "7", 0, "1"},
        {kMailboxScan, "yes", 45, ""},
        {kMemoryScan, "1", 0, "1"},
        {kMemoryScan, "2", 45, ""},
        // words, exact and case-sensitive
        {kScanMode, "ALL", 0, "ALL"},
        {kScanMode, "EXTLIST", 0, "EXTLIST"},
        {kScanMode, "smart", 45, ""},
        // paths: absolute, usable directory, at most 1024 characters
        {kScanTemp, root.string(), 0, root.string()},
        {kScanTemp, "relative/dir", 45, ""},
        {kScanTemp, file, 45, ""},
        {kScanTemp, (root / "missing").string(), 45, ""},
        {kScanTemp, "/" + std::string(1100, 'a'), 45, ""},
        // texts
        {kAlertUrl, "https://example.test/?q=", 0, "https://example.test/?q="},
        {kAlertUrl, "", 45, ""},
        {kArchiveScan, "", 45, ""},
        // the engine takes 32 bits: larger sizes are its largest value, not a wrapped one
        {kMemoryUnpacking, "5G", 0, "4294967295"},
    };
    for (const Case& test : cases) {
        // Cuts the value to 40 characters so that the path of 1101 characters does not flood the
        // failure message.
        SCOPED_TRACE(std::to_string(test.id) + " = '" + test.value.substr(0, 40) + "'");
        // The cases run one after another on the same instance, so this is whatever the preceding
        // cases left. After 9007199254740991K is stored, the refused 9007199254740992K must still
        // read 9223372036854774784.
        std::string before = get(test.id);
        EXPECT_EQ(set(test.id, test.value), test.result);
        EXPECT_EQ(get(test.id), test.readBack.empty() ? before : test.readBack);
    }
}

TEST_F(Options, UnknownAndUnsettableIdsAnswer21)
{
    start();
    // Being refused here does not make an id unknown everywhere: 2001 can be read, and 4002 and
    // 415 are handled by the global setter.
    for (int id : {120, 121, 9999, 4002, 3001, 415, 36, 2001}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(set(id, "1"), KELDRO_E_OPTION_NOT_SUPPORTED);
    }
    for (int id : {120, 9999, 4002, 2003}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(get(id), "<21>");
    }
}

TEST_F(Options, CloudOptionsAnswer96WithoutTheCloudLookup)
{
    start();
    for (auto [id, value] : std::vector<std::pair<int, std::string>>{{kClqScanTimeout, "30"},
                                                                      {kClqExtensionsFull, ""},
                                                                      {kClqExtensionsFull, ".exe"},
                                                                      {kScanTimeouts, "300 30 20"},
                                                                      {44, "1"},
                                                                      {412, "1"},
                                                                      {kClqMode, "check-only"},
                                                                      {kClqMode, "full"}}) {
        SCOPED_TRACE(std::to_string(id) + " = " + value);
        EXPECT_EQ(set(id, value), KELDRO_E_CLQ_NOT_INITIALIZED);
    }
    // Reading can fail where setting does not: 411 answers 96 here, yet
    // CallsAreLoggedByNameExceptInternalIds sets it successfully.
    for (int id : {kClqScanTimeout, kScanTimeouts, 44, 411, 412, 420}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(get(id), "<96>");
    }
    // "auto" falls back to "disabled"; the cloud part's values read empty.
    EXPECT_EQ(set(kClqMode, "auto"), 0u);
    EXPECT_EQ(get(kClqMode), "disabled");
    // An empty result proves success, because a failed read would come back as "<96>".
    EXPECT_EQ(get(413), "");
    EXPECT_EQ(get(414), "");
}

TEST_F(Options, FalsePositiveControlOptionsChangeNothingWithoutIt)
{
    // Without the client that the library otherwise starts with itself.
    ASSERT_EQ(KELDRO_FPC_disable_preinit(), 0u);
    // Has to follow the call above, since the client would be started during initialisation.
    start();
    // The setter reports success, yet the reads below still give the defaults 0 and 20. A return
    // of 0 is therefore no proof that the value was stored.
    EXPECT_EQ(set(kFpc, "1"), 0u);
    EXPECT_EQ(set(kFpcTimeout, "5"), 0u);
    EXPECT_EQ(get(kFpc), "0");
    EXPECT_EQ(get(kFpcTimeout), "20");
}

TEST_F(Options, OldApiVersionsRenumberTheIds)
{
    struct Case {
        uint32_t minor;
        std::string option42;   // read of id 42
        unsigned int setFpc;    // set of id 45
        std::string option41;   // read of id 41
    };
    // For minor 0 and 1, ids 42 and 41 read the texts that ids 2001 and 2000 give in
    // ReadOnlyValuesComeFromTheEngine. For 2 and 5, id 42 is kAutostart and 41 answers 96.
    for (const Case& test : {Case{0, "8.3.64.2", 21, "4.15.28"}, Case{1, "8.3.64.2", 21, "4.15.28"},
                             Case{2, "0", 0, "<96>"}, Case{5, "0", 0, "<96>"}}) {
        SCOPED_TRACE(test.minor);
        start(test.minor);
        EXPECT_EQ(get(42), test.option42);
        EXPECT_EQ(set(45, "1"), test.setFpc);
        EXPECT_EQ(get(41), test.option41);
        // 37 is DETECT_ALLTYPES only for the old versions; 122 is always 33.
        EXPECT_EQ(set(37, "1"), test.minor <= 1 ? 0u : 21u);
        EXPECT_EQ(get(kDetectAllTypes), test.minor <= 1 ? "1" : "0");
        // Set through 122 and read back through kScanProgress, which shows that both ids reach the
        // same option.
        EXPECT_EQ(set(122, "7"), 0u);
        EXPECT_EQ(get(kScanProgress), "7");
        // Each round needs a fresh initialisation with another version, so the instance and then
        // the library are taken down here and not left to TearDown.
        ASSERT_EQ(KELDRO_release_instance(&instance), 0u);
        ASSERT_EQ(KELDRO_uninitialize(), 0u);
    }
}

TEST_F(Options, CategoriesAndRulesGoThroughTheirOwners)
{
    start();
    EXPECT_EQ(set(kDetectAppl, "1"), 0u);
    EXPECT_EQ(get(kDetectAppl), "1");
    EXPECT_EQ(set(kDetectAdware, "0"), 0u);
    EXPECT_EQ(get(kDetectAdware), "0");
    EXPECT_EQ(set(kDetectAllTypes, "1"), 0u);
    // kDetectPua was never set in this test; switching on all types has switched it on.
    EXPECT_EQ(get(kDetectPua), "1");
    EXPECT_EQ(get(kDetectAllTypes), "1");
    std::string selectable = get(2006);
    EXPECT_NE(selectable.find("ADSPY"), std::string::npos);
    // With start position 0, rfind can match only at the beginning, so this checks that the text
    // starts with "JOKE:".
    EXPECT_EQ(get(2013).rfind("JOKE:", 0), 0u);

    // The short form "w" is expanded: white is named first and black is added after it.
    EXPECT_EQ(set(kMatchOrder, "w"), 0u);
    EXPECT_EQ(get(kMatchOrder), "white,black");
    EXPECT_EQ(set(kMatchOrder, "sideways"), KELDRO_E_OPTION_VALUE_INVALID);
    // Id 131 stores a pattern and 132 tests a name against it, so the order matters. The answer is
    // the return code: "EVIL.exe" matches because of the i flag, "good.exe" gives 0.
    EXPECT_EQ(set(131, "/evil/i"), 0u);
    EXPECT_EQ(set(132, "EVIL.exe"), KELDRO_E_MATCHED);
    EXPECT_EQ(set(132, "good.exe"), 0u);
}

TEST_F(Options, ReadOnlyValuesComeFromTheEngine)
{
    start();
    // Canonical because the temporary directory may lie behind a symbolic link, and the expected
    // paths are the resolved ones, with a trailing slash.
    std::string engine = fs::canonical(engineDir).string() + "/";
    std::tm day{};
    // tm counts years from 1900 and months from 0, so month 9 is October. This is the day that id
    // 102 returns as text; id 103 must be its local midnight in seconds.
    day.tm_year = 2026 - 1900;
    day.tm_mon = 9;
    day.tm_mday = 27;
    // Lets mktime work out whether daylight saving applies on that day.
    day.tm_isdst = -1;
    struct Case {
        int id;
        std::string value;
    };
    const Case cases[] = {
        {2000, "4.15.28"},
        {2001, "8.3.64.2"},
        {2002, "8.1.2.3"},
        {2005, "1"},
        {2017, localDate(1, true)},
        {2018, ""},
        {102, "20261027"},
        {103, std::to_string(static_cast<long>(std::mktime(&day)))},
        {104, engine},
        {113, engine},
        {114, engine},
        {125, engine + "zvpack.dylib"},
        {126, "8.3.12.4"},
        {128, "20260930"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.id);
        EXPECT_EQ(get(test.id), test.value);
    }
    // A failed read starts with "<", which makes stol throw, so the test fails in that case too.
    EXPECT_GT(std::stol(get(129)), 0);
    EXPECT_EQ(set(2001, "1"), KELDRO_E_OPTION_NOT_SUPPORTED);
}

TEST_F(Options, GetReportsTheNeededLength)
{
    start();
    ASSERT_EQ(set(kScanTimeout, "300"), 0u);

    char narrow[8] = "zzzzzzz";
    // "300" takes four characters with its terminator, so 3 is one too few.
    size_t length = 3;
    EXPECT_EQ(KELDRO_get_unix(instance, kScanTimeout, narrow, &length), KELDRO_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 4u);
    // A refused read must leave the caller's buffer untouched.
    EXPECT_EQ(narrow[0], 'z');
    length = 0;
    // A null buffer asks only for the length. That succeeds even though the capacity passed in is
    // 0.
    EXPECT_EQ(KELDRO_get_unix(instance, kScanTimeout, nullptr, &length), 0u);
    EXPECT_EQ(length, 4u);
    length = 4;
    EXPECT_EQ(KELDRO_get_unix(instance, kScanTimeout, narrow, &length), 0u);
    EXPECT_STREQ(narrow, "300");

    // The wide form counts STCHAR units.
    ASSERT_EQ(set(kScanTemp, root.string()), 0u);
    STCHAR wide[1024];
    // One STCHAR is wider than a byte, so a count in bytes would show up as a wrong length below.
    length = 2;
    EXPECT_EQ(KELDRO_get(instance, kScanTemp, wide, &length), KELDRO_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, root.string().size() + 1);
    EXPECT_EQ(KELDRO_get(instance, kScanTemp, nullptr, &length), 0u);
    // Passes on the length that the query above stored, so exactly the reported size has to be
    // enough.
    EXPECT_EQ(KELDRO_get(instance, kScanTemp, wide, &length), 0u);
    const std::string path = root.string();
    // Widening character by character is enough because the path is plain ASCII.
    std::wstring expected(path.begin(), path.end());
    EXPECT_EQ(std::wstring(wide), expected);

    EXPECT_EQ(KELDRO_get_unix(instance, kScanTimeout, narrow, nullptr), KELDRO_E_INVALID_PARAMETER);
    // The library is initialised here, so a null instance is an invalid parameter. Before
    // initialisation the same call answers KELDRO_E_NOT_INITIALIZED, as the next test shows.
    EXPECT_EQ(KELDRO_get_unix(nullptr, kScanTimeout, narrow, &length), KELDRO_E_INVALID_PARAMETER);
    EXPECT_EQ(KELDRO_set_unix(nullptr, kScanTimeout, "1"), KELDRO_E_INVALID_PARAMETER);
    EXPECT_EQ(KELDRO_set_unix(instance, kScanTimeout, nullptr), KELDRO_E_INVALID_PARAMETER);
}

TEST_F(Options, NothingWorksBeforeInitialisation)
{
    size_t length = 8;
    char buffer[8];
    // start() is left out on purpose: the initialisation check has to win over the check for a
    // null instance.
    EXPECT_EQ(KELDRO_set_unix(nullptr, kScanTimeout, "1"), KELDRO_E_NOT_INITIALIZED);
    EXPECT_EQ(KELDRO_get_unix(nullptr, kScanTimeout, buffer, &length), KELDRO_E_NOT_INITIALIZED);
    EXPECT_EQ(KELDRO_global_set_unix(4002, ""), KELDRO_E_NOT_INITIALIZED);
    // The callback was registered in SetUp, so logging already works before the library is
    // initialised.
    EXPECT_TRUE(logged("KELDRO_set failed with error code '3': KELDRO not initialized"));
}

TEST_F(Options, EngineRefusalKeepsTheOldValue)
{
    start();
    ASSERT_EQ(set(kHeurLevel, "1"), 0u);
    // Set only after start(), because creating an instance also hands settings to the engine and
    // would fail.
    setenv("ZVCORE_FAIL", "9", 1);
    EXPECT_EQ(set(kHeurLevel, "2"), KELDRO_E_INVALID_PARAMETER);
    EXPECT_EQ(set(kScanMode, "ALL"), KELDRO_E_INVALID_PARAMETER);
    EXPECT_EQ(set(kArchiveMaxSize, "1K"), KELDRO_E_INVALID_PARAMETER);
    EXPECT_EQ(set(kMemoryUnpacking, "1K"), KELDRO_E_INVALID_PARAMETER);
    // Stored-only options do not ask the engine.
    EXPECT_EQ(set(kMailboxScan, "1"), 0u);
    unsetenv("ZVCORE_FAIL");
    // The refused values must not show up: the stored value may change only once the engine has
    // accepted the new one.
    EXPECT_EQ(get(kHeurLevel), "1");
    EXPECT_EQ(get(kScanMode), "SMART");
    EXPECT_EQ(get(kArchiveMaxSize), "1073741824");
    EXPECT_EQ(get(kMemoryUnpacking), "2097152");
    // The refusal leaves no lasting mark; the same value is accepted once the engine cooperates.
    EXPECT_EQ(set(kHeurLevel, "2"), 0u);
    EXPECT_EQ(get(kHeurLevel), "2");
}

TEST_F(Options, InstanceCreationStopsAtTheFirstRefusedSetting)
{
    start();
    // A successful creation logs the type detection line, so the one from start() has to go before
    // its absence is checked.
    clearLog();
    setenv("ZVCORE_FAIL", "9", 1);
    KELDRO_INSTANCE_INIT_UNIX record{};
    // A separate pointer, so that the fixture's instance stays available for TearDown.
    KELDRO_INSTANCE* refused = nullptr;
    EXPECT_EQ(KELDRO_create_instance_unix(&record, &refused), KELDRO_E_INVALID_PARAMETER);
    EXPECT_EQ(refused, nullptr);
    EXPECT_TRUE(logged("Failed to configure engine instance with error code '1': Invalid parameter"));
    // Type detection comes after the engine settings, so the line must be missing when one of
    // those is refused.
    EXPECT_FALSE(logged("Initializing malware type detection"));
    unsetenv("ZVCORE_FAIL");
    clearLog();
    KELDRO_INSTANCE* second = nullptr;
    ASSERT_EQ(KELDRO_create_instance_unix(&record, &second), 0u);
    EXPECT_TRUE(logged("Initializing malware type detection"));
    // TearDown knows only the fixture's own instance, so this one is released here.
    EXPECT_EQ(KELDRO_release_instance(&second), 0u);
}

TEST_F(Options, CallsAreLoggedByNameExceptInternalIds)
{
    start();
    clearLog();
    EXPECT_EQ(set(kHeurLevel, "2"), 0u);
    EXPECT_TRUE(logged("KELDRO_set for option 'HEUR_LEVEL' with value '2' was called"));
    EXPECT_TRUE(logged("KELDRO_set for option 'HEUR_LEVEL' with value '2' was successful"));
    EXPECT_EQ(set(kHeurLevel, "9"), 45u);
    EXPECT_TRUE(logged("KELDRO_set for option 'HEUR_LEVEL', value '9', failed with error code '45': Invalid option value"));
    EXPECT_EQ(get(kScanMode), "SMART");
    EXPECT_TRUE(logged("KELDRO_with_encoding_get for option 'SCAN_MODE' was successful: value 'SMART'"));
    EXPECT_EQ(set(9999, "1"), 21u);
    EXPECT_TRUE(logged("KELDRO_set for option 'unsupported', value '1', failed with error code '21'"));

    // The messages checked above contain "for option" and would make the last check fail.
    clearLog();
    // Success, refusal and reading are each tried, since all three are logged for ordinary
    // options.
    EXPECT_EQ(set(kMemoryScan, "1"), 0u);
    EXPECT_EQ(set(kMemoryScan, "7"), 45u);
    EXPECT_EQ(get(kMemoryScan), "1");
    EXPECT_EQ(set(411, "1"), 0u);
    EXPECT_FALSE(logged("for option"));
}

TEST_F(Options, SetUnixRefusesTextsTheLocaleCannotConvert)
{
    start();
    // The byte 0xff never occurs in valid UTF-8. The space after it also ends the hex escape,
    // which would otherwise take in the b of "byte".
    EXPECT_EQ(KELDRO_set_unix(instance, kAlertUrl, "bad \xff byte"), KELDRO_E_CONVERSION_FAILED);
    EXPECT_TRUE(logged("KELDRO_set_unix failed with error code '41': Conversion failed"));
    EXPECT_NE(get(kAlertUrl), "bad \xff byte");
}

TEST_F(Options, GlobalOptions)
{
    // Without the client that the library otherwise starts with itself.
    ASSERT_EQ(KELDRO_FPC_disable_preinit(), 0u);
    // Started without the client, which is why valid values for 4000, 4001, 4003 and 4004 answer
    // 3, not initialised, in the table below.
    start();
    std::string file = (root / "ca.crt").string();
    std::ofstream(file) << "x";
    struct Case {
        int id;
        std::string value;
        unsigned int result;
    };
    // The value is checked before the state: for 4000, "10" gets as far as code 3, while "0" and
    // "86401" already fail with 1. Likewise 415 answers 96 for "1" but 1 for "2". 4004 needs an
    // existing file, so a directory or a missing path gives 1. An unknown id such as 9999 gives 1
    // here, not the 21 of the instance setter.
    const std::vector<Case> cases = {
        {3001, "x", 19},  {3000, "x", 19},         {417, "auto", 19},   {418, "1", 19},
        {kArchiveScan, "1", 19},                    {9999, "1", 1},
        {4000, "10", 3},  {4000, "0", 1},          {4000, "86401", 1},  {4001, "32767", 3},
        {4001, "32768", 1},                         {4003, "https://fpc.test", 3},
        {4004, file, 3},  {4004, root.string(), 1}, {4004, (root / "none").string(), 1},
        {415, "1", 96},   {415, "2", 1},
        {4002, "http://proxy.test:8080", 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::to_string(test.id) + " = " + test.value);
        EXPECT_EQ(KELDRO_global_set_unix(test.id, test.value.c_str()), test.result);
    }
    EXPECT_EQ(KELDRO_global_set_unix(4002, nullptr), KELDRO_E_INVALID_PARAMETER);
}

TEST_F(Options, GlobalBatchOptionTakesAnIntegerUpToApi52)
{
    // Minor 2 is the last version in which the value pointer for 415 leads to a 32-bit integer and
    // not to text.
    start(2);
    int32_t on = 1;
    int32_t bad = 2;
    // The value 1 is valid and gets as far as the missing cloud lookup, while 2 below is refused
    // as a value. Both the narrow and the wide function read the integer through the cast pointer,
    // so its type has to stay int32_t.
    EXPECT_EQ(KELDRO_global_set_unix(415, reinterpret_cast<const char*>(&on)), KELDRO_E_CLQ_NOT_INITIALIZED);
    EXPECT_EQ(KELDRO_global_set(415, reinterpret_cast<const STCHAR*>(&bad)), KELDRO_E_INVALID_PARAMETER);
}

} // namespace
