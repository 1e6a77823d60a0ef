// Cloud code translation, the failure blackout on a driven clock, and the signed override file.
extern "C" {
#include "cloud.h"
#include "ktimer.h"
}

#include <gtest/gtest.h>

#include <apr_general.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

TEST(CloudTranslate, EveryCodeHasItsResult)
{
    // first is the higher code and last the lower one, because the loop counts down: {-11, -12,
    // 93} checks -11 and then -12. A row written the other way round would run no checks and still
    // pass.
    struct Case {
        int first;
        int last;
        unsigned int result;
    };
    // Codes outside the run from 0 to -40, here -1000, 1 and 42, are expected to give 86, the same
    // result as -1.
    const Case cases[] = {
        {0, 0, 0},      {-1, -1, 86},   {-2, -2, 18},   {-3, -3, 7},    {-4, -4, 87},   {-5, -5, 96},
        {-6, -6, 97},   {-7, -7, 68},   {-8, -8, 18},   {-9, -9, 88},   {-10, -10, 0},  {-11, -12, 93},
        {-13, -13, 31}, {-14, -14, 94}, {-15, -17, 93}, {-18, -22, 86}, {-23, -23, 0},  {-24, -24, 86},
        {-25, -25, 33}, {-26, -26, 34}, {-27, -28, 86}, {-29, -29, 87}, {-30, -30, 18}, {-31, -32, 87},
        {-33, -33, 89}, {-34, -34, 93}, {-35, -35, 18}, {-36, -38, 86}, {-39, -39, 101}, {-40, -40, 86},
        {-1000, -1000, 86}, {1, 1, 86}, {42, 42, 86},
    };
    for (const Case& test : cases) {
        for (int code = test.first; code >= test.last; --code) {
            EXPECT_EQ(keldro_cloud_translate(code), test.result) << "cloud code " << code;
        }
    }
}

// Microseconds. It is a global because fakeClock takes no arguments and so has no other way to
// reach the time that a test sets.
int64_t g_now_us = 0;
int64_t fakeClock() { return g_now_us; }

// Runs each test with a fresh pool and guard on a clock that moves only through advance(), so
// periods of minutes are checked exactly and without waiting.
class CloudBlackout : public ::testing::Test {
protected:
    void SetUp() override
    {
        apr_initialize();
        ASSERT_EQ(apr_pool_create(&pool, nullptr), APR_SUCCESS);
        g_now_us = 1'000'000'000;
        // The fake clock goes in before the guard is created, so the guard never sees a real time
        // that would not fit the driven ones.
        ktimer_set_clock(fakeClock);
        ASSERT_EQ(keldro_blackout_create(nullptr, pool, &guard), 0);
    }
    void TearDown() override
    {
        // The guard goes before the pool it was created with.
        keldro_blackout_destroy(guard);
        ktimer_set_clock(nullptr);
        apr_pool_destroy(pool);
    }
    static void advance(int64_t seconds) { g_now_us += seconds * 1'000'000; }

    // Whether the cloud may be asked now (a let-through reconnect counts as usable).
    bool usable(bool* reconnect = nullptr, int64_t* left = nullptr) const
    {
        // keldro_blackout_check returns true when the cloud must not be asked, hence the negation.
        // The call is not a mere query: once the period has run out, the first call takes the
        // single attempt and the next one is refused.
        return !keldro_blackout_check(guard, reconnect, left);
    }

    apr_pool_t* pool = nullptr;
    keldro_blackout* guard = nullptr;
};

TEST_F(CloudBlackout, CreateAndSettersRefuseBadValues)
{
    // The out pointer is also an input: a value that is not null counts as an existing guard and
    // gives 70022, so callers must set it to null first.
    keldro_blackout* again = guard;
    EXPECT_EQ(keldro_blackout_create(nullptr, pool, &again), 70022) << "already exists";
    keldro_blackout* none = nullptr;
    EXPECT_EQ(keldro_blackout_create(nullptr, nullptr, &none), 22) << "no pool";
    struct Case {
        bool retries;
        int32_t value;
        int status;
    };
    // The rows sit on the edges of the ranges: retries run from 0 to 32767 and seconds from 1 to
    // 86400. Zero is therefore valid for retries but refused for seconds.
    const Case cases[] = {{true, 0, 0},       {true, 32767, 0}, {true, 32768, 22}, {true, -1, 22},
                          {false, 1, 0},      {false, 86400, 0}, {false, 0, 22},   {false, 86401, 22},
                          {false, -5, 22}};
    for (const Case& test : cases) {
        SCOPED_TRACE(std::to_string(test.value));
        int status = test.retries ? keldro_blackout_set_retries(guard, test.value)
                                  : keldro_blackout_set_seconds(guard, test.value);
        EXPECT_EQ(status, test.status);
        if (status == 0) {
            EXPECT_EQ(test.retries ? keldro_blackout_retries(guard) : keldro_blackout_seconds(guard), test.value);
        }
    }
}

TEST_F(CloudBlackout, FifthFailureMarksDownAndOneAttemptPerPeriodGetsThrough)
{
    ASSERT_EQ(keldro_blackout_set_retries(guard, 5), 0);
    ASSERT_EQ(keldro_blackout_set_seconds(guard, 300), 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(keldro_blackout_register(guard, false));
        EXPECT_TRUE(usable());
    }
    EXPECT_TRUE(keldro_blackout_register(guard, false)) << "the fifth failure marks the cloud down";
    // Starts at a value the check should never give, so the 300 below must have been written by
    // the call.
    int64_t left = -1;
    EXPECT_FALSE(usable(nullptr, &left));
    EXPECT_EQ(left, 300);
    // 299 of the 300 seconds have passed, so one is left; the next advance reaches exactly 300,
    // and that is already enough for an attempt.
    advance(299);
    EXPECT_FALSE(usable(nullptr, &left)) << "the sixth lookup within 300 seconds is not attempted";
    EXPECT_EQ(left, 1);

    advance(1);
    bool reconnect = false;
    EXPECT_TRUE(usable(&reconnect)) << "one attempt after the period";
    EXPECT_TRUE(reconnect);
    // reconnect is still true from the call before, so the false expected below shows that a
    // refusal writes the flag too.
    EXPECT_FALSE(usable(&reconnect)) << "only one attempt per period";
    EXPECT_FALSE(reconnect);
    EXPECT_FALSE(keldro_blackout_register(guard, false)) << "a failed attempt does not mark again";
    EXPECT_FALSE(usable(nullptr, &left));
    // The clock has not moved since the attempt was let through, so the full 300 seconds are left
    // again.
    EXPECT_EQ(left, 300) << "the failed attempt's new period runs";

    advance(300);
    EXPECT_TRUE(usable(&reconnect));
    EXPECT_TRUE(reconnect);
    // The return value tells only whether this call marked the cloud down, so a success gives
    // false as well; its effect shows in the next check, which passes without the reconnect flag.
    EXPECT_FALSE(keldro_blackout_register(guard, true));
    EXPECT_TRUE(usable(&reconnect)) << "success makes lookups normal again";
    EXPECT_FALSE(reconnect);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(keldro_blackout_register(guard, false)) << "the count starts over after success";
    }
    EXPECT_TRUE(keldro_blackout_register(guard, false));
}

TEST_F(CloudBlackout, SuccessResetsTheCountAndZeroRetriesNeverMarkDown)
{
    ASSERT_EQ(keldro_blackout_set_retries(guard, 2), 0);
    EXPECT_FALSE(keldro_blackout_register(guard, false));
    EXPECT_FALSE(keldro_blackout_register(guard, true));
    // With a limit of 2, the failures before and after the success would have reached it together;
    // as the success cleared the count, this one is only the first.
    EXPECT_FALSE(keldro_blackout_register(guard, false)) << "only consecutive failures count";
    EXPECT_TRUE(keldro_blackout_register(guard, false));

    keldro_blackout* never = nullptr;
    ASSERT_EQ(keldro_blackout_create(nullptr, pool, &never), 0);
    ASSERT_EQ(keldro_blackout_set_retries(never, 0), 0);
    for (int i = 0; i < 100; ++i) {
        EXPECT_FALSE(keldro_blackout_register(never, false));
    }
    // Both out pointers may be null when the caller wants only the answer.
    EXPECT_FALSE(keldro_blackout_check(never, nullptr, nullptr));
    // TearDown knows only the fixture's own guard, so this one is released here, while the pool
    // still exists.
    keldro_blackout_destroy(never);
}

// Gives each test its own folder and two environment variables. The override files hold the names
// of these variables, not their values.
class CloudOverride : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/keldro-cloud-override-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        setenv("KELDRO_TEST_SERVICE", "https://127.0.0.1:9/lookup", 1);
        setenv("KELDRO_TEST_SPEED", "100", 1);
    }
    void TearDown() override
    {
        unsetenv("KELDRO_TEST_SERVICE");
        unsetenv("KELDRO_TEST_SPEED");
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Writes content and signs it with key ("" leaves it unsigned); returns the file's path.
    fs::path write(const std::string& content, const std::string& key = "production")
    {
        const fs::path plain = root / "plain";
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before it is copied or signed.
        std::ofstream(plain, std::ios::binary) << content;
        const fs::path out = root / "testutils";
        // Every call uses the same output path. Without the removal, a signer that failed could
        // leave the file of an earlier call to be read instead.
        fs::remove(out);
        if (key.empty()) {
            fs::copy_file(plain, out);
            return out;
        }
        const std::string command = std::string(ZVSIGN_PATH) + " --key " + KELDRO_TEST_KEYS_DIR + "/" + key +
                                    ".pem " + plain.string() + " " + out.string() + " 2>/dev/null";
        const int status = std::system(command.c_str());
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
        return out;
    }

    fs::path root;
};

const char kDelimiter[] = "ZVSECENVDELIMITER\n";

TEST_F(CloudOverride, SignedFileNamesTheVariablesOfItsKeys)
{
    // XX is an unknown key: it is skipped and does not make the file invalid.
    const std::string content = std::string(kDelimiter) + "XX=ignored\nSA=OTHER\nSA=KELDRO_TEST_SERVICE \t\n" +
                                "SB=KELDRO_TEST_SPEED\n" + kDelimiter;
    keldro_cloud_override table;
    ASSERT_EQ(keldro_cloud_override_read(write(content).c_str(), &table), 0);
    EXPECT_STREQ(table.sa, "KELDRO_TEST_SERVICE") << "the later value replaces, trailing blanks go";
    EXPECT_STREQ(keldro_cloud_override_value(&table, "SA"), "https://127.0.0.1:9/lookup");
    EXPECT_STREQ(keldro_cloud_override_value(&table, "SB"), "100");
    // The table was read before this, so the null below shows that the environment is consulted at
    // each value call and not when the file is read.
    unsetenv("KELDRO_TEST_SPEED");
    EXPECT_EQ(keldro_cloud_override_value(&table, "SB"), nullptr) << "an unset variable gives no value";
    EXPECT_EQ(keldro_cloud_override_value(&table, "XX"), nullptr);
}

TEST_F(CloudOverride, RefusedFilesChangeNothing)
{
    const std::string good = std::string(kDelimiter) + "SA=KELDRO_TEST_SERVICE\n" + kDelimiter;
    struct Case {
        const char* name;
        std::string content;
        std::string key;
    };
    // The first two rows use content that is valid when signed with the production key, so only
    // the signature can be the cause of refusal. The others are properly signed and break one rule
    // of the format each; in "SA=  " nothing remains once the trailing blanks are gone.
    const Case cases[] = {
        {"unsigned", good, ""},
        {"developer key in a production build", good, "developer"},
        {"delimiter without a line feed", "ZVSECENVDELIMITER", "production"},
        {"wrong first line", "ZVSECENV\nSA=KELDRO_TEST_SERVICE\n" + std::string(kDelimiter), "production"},
        {"empty value", std::string(kDelimiter) + "SA=  \n" + kDelimiter, "production"},
        {"second equals sign", std::string(kDelimiter) + "SA=A=B\n" + kDelimiter, "production"},
        {"known key without a value", std::string(kDelimiter) + "SB\n" + kDelimiter, "production"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        keldro_cloud_override table;
        // Filled with junk so that the empty strings below prove that a refused read clears the
        // table itself, whatever it held before.
        std::memset(&table, 'x', sizeof table);
        EXPECT_EQ(keldro_cloud_override_read(write(test.content, test.key).c_str(), &table), 20022);
        EXPECT_STREQ(table.sa, "");
        EXPECT_STREQ(table.sb, "");
    }
}

TEST_F(CloudOverride, MissingFileOrFolderGivesAnEmptyTable)
{
    keldro_cloud_override table;
    // A missing file is no error: the status is 0 and the table is empty, so no override applies.
    EXPECT_EQ(keldro_cloud_override_read((root / "absent").c_str(), &table), 0);
    EXPECT_STREQ(table.sa, "");
    fs::create_directory(root / "folder");
    // A path that exists but is not a readable file is refused like a bad one, unlike the missing
    // file above.
    EXPECT_EQ(keldro_cloud_override_read((root / "folder").c_str(), &table), 20022);
}

} // namespace
