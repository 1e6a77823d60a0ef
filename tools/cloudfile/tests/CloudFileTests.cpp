// The stand-in cloud-file library, driven through dlopen and the shared interface header only: its
// answer table, call record, late answers from its pool, uploads through the host's read table,
// cache, filters and the build that leaves one function out.
#include "clqfile_interface.h"

#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The lambda runs once, on first use, and its handle is not closed, so the pointers stay valid for
// the whole process. If the load fails they all stay null, which SetUp detects through one of
// them.
const CLQ_FUNCTIONS& library()
{
    static const CLQ_FUNCTIONS functions = [] {
        CLQ_FUNCTIONS bound{};
        void* handle = dlopen(CLQFILE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle) {
// Each list entry needs a member of the same name in CLQ_FUNCTIONS and a matching type ending in
// _fn, because the name serves as member, type prefix and symbol string.
#define BIND(name) bound.name = reinterpret_cast<name##_fn>(dlsym(handle, #name));
            CLQ_FUNCTION_LIST(BIND)
#undef BIND
        }
        return bound;
    }();
    return functions;
}

// Computes the digest with OpenSSL rather than with the library under test, so that table keys and
// expected values are independent of it.
std::array<uint8_t, 32> sha256Of(const std::string& bytes)
{
    std::array<uint8_t, 32> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

// Reads exactly 32 bytes, high half first, so 0xAF becomes "af". The digits are lower case because
// the results are compared as text with the lines in the call record.
std::string hex(const uint8_t* bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 32; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// The record keeps the name as a bare pointer, so the string must outlive it. The tests pass
// literals, or null to get an object without a name.
CLQ_HASH_RECORD hashRecord(const std::string& content, const char* name = nullptr)
{
    CLQ_HASH_RECORD record{};
    const auto digest = sha256Of(content);
    std::memcpy(record.sha256, digest.data(), 32);
    record.size = static_cast<int64_t>(content.size());
    record.name = name;
    return record;
}

// What the callbacks saw; shared with the library's pool threads.
struct Observed {
    // One call of an answer callback. The strings are copies, so an answer can be examined after
    // the callback has returned, and the thread id tells pool answers from direct ones.
    struct Answer {
        std::string name;
        int status;
        int category;
        int ttl;
        std::string malwareName;
        std::thread::id thread;
    };
    // Guards the vectors below, which the callbacks fill. The plain result values and the content
    // are set by the test before it starts a check.
    std::mutex lock;
    std::vector<Answer> answers;
    std::vector<int> errors;
    std::vector<std::pair<int64_t, int64_t>> progress;
    std::vector<int> finished;
    // The counters are atomic because callbacks change them without taking the lock.
    std::atomic<int> continueChecks{0};
    std::atomic<int> quotas{0};
    // Once true, the continue callback returns 1 and a waiting check ends with CLQ_E_ABORTED.
    std::atomic<bool> stopWaiting{false};
    // Returned unchanged by the answer and prepare callbacks. A test sets -1 or 1 here to refuse
    // the upload at that stage.
    int answerResult = 0;
    int prepareResult = 0;

    // The object the read table serves.
    std::string content;
    // Goes up on open and down on close, so zero after a check means that every open was matched.
    std::atomic<int> openHandles{0};
    // One position per Observed, not per handle, so only one reader at a time gets correct data.
    size_t position = 0;
};

Observed* observed(void* userData) { return static_cast<Observed*>(userData); }

// The entries are positional and must follow the member order of the struct. The lambdas capture
// nothing, as they have to convert to plain function pointers; their state comes through the user
// data pointer set on the context.
const CLQ_FILE_CALLBACKS kFileCallbacks = {
    [](void* data, const CLQ_FILE_INFO*, int code) {
        std::lock_guard guard(observed(data)->lock);
        observed(data)->errors.push_back(code);
        return 0;
    },
    [](void* data, const CLQ_FILE_INFO* info, int status, int category, void*, int ttl) {
        // Stays null when the library supplies no name, and is then stored as an empty string.
        const char* malware = nullptr;
        library().clq_file_info_get_malware_name(info, &malware);
        // Taken only after the call into the library, so the lock is not held while library code
        // runs.
        std::lock_guard guard(observed(data)->lock);
        observed(data)->answers.push_back(
            {info->name, status, category, ttl, malware ? malware : "", std::this_thread::get_id()});
        return observed(data)->answerResult;
    },
    [](void* data, const CLQ_FILE_INFO*) { return observed(data)->prepareResult; },
    [](void*, const CLQ_FILE_INFO*) { return 0; },
    [](void* data, const CLQ_FILE_INFO*, int64_t sent, int64_t total) {
        std::lock_guard guard(observed(data)->lock);
        observed(data)->progress.emplace_back(sent, total);
        return 0;
    },
    [](void* data, const uint8_t*, int status) {
        std::lock_guard guard(observed(data)->lock);
        observed(data)->finished.push_back(status);
        return 0;
    },
    [](void* data) {
        ++observed(data)->continueChecks;
        // A result of 1 ends the wait and 0 lets it go on.
        return observed(data)->stopWaiting.load() ? 1 : 0;
    },
    [](void* data, const CLQ_FILE_INFO*) {
        ++observed(data)->quotas;
        return 0;
    },
};

// The table for hash lists. Its answer callback gets the bare digest instead of a file info, so
// the digest in hex takes the place of the name, and the malware name is left empty.
const CLQ_HASH_CALLBACKS kHashCallbacks = {
    nullptr,
    [](void* data, const uint8_t* sha256, int status, int category, void*, int ttl) {
        std::lock_guard guard(observed(data)->lock);
        observed(data)->answers.push_back({hex(sha256), status, category, ttl, "", std::this_thread::get_id()});
        return 0;
    },
    nullptr, nullptr, nullptr, nullptr,
    [](void* data) {
        ++observed(data)->continueChecks;
        return 0;
    },
    nullptr,
};

// Serves Observed::content under any name.
const CLQ_READ_FOPS kReadFops = {
    [](const char*, void* data) -> void* {
        // The Observed itself serves as the handle. That makes it non-null and lets the path be
        // ignored.
        ++observed(data)->openHandles;
        // A second open of the same object has to start from the first byte again.
        observed(data)->position = 0;
        return data;
    },
    [](void*, void* data) {
        --observed(data)->openHandles;
        return 0;
    },
    [](void*, void* buffer, size_t size, void* data) -> int64_t {
        Observed* object = observed(data);
        // The subtraction cannot wrap, because reads and seeks keep the position within the
        // content. With 10 bytes of content and the position at 8, a request for 4 gives 2, and
        // the next one gives 0, the end of the object.
        const size_t count = std::min(size, object->content.size() - object->position);
        std::memcpy(buffer, object->content.data() + object->position, count);
        object->position += count;
        return static_cast<int64_t>(count);
    },
    [](void*, void* data) -> int64_t { return static_cast<int64_t>(observed(data)->content.size()); },
    [](void*, void* data) -> int64_t { return static_cast<int64_t>(observed(data)->position); },
    [](void*, int64_t offset, int whence, void* data) {
        // Only absolute seeks are accepted. An offset equal to the size is valid and places the
        // reader at the end.
        if (whence != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > observed(data)->content.size()) {
            return -1;
        }
        observed(data)->position = static_cast<size_t>(offset);
        return 0;
    },
};

// Every test gets its own folder, table and record, but the loaded library and its global state
// are shared by the whole process. TearDown therefore has to undo what start did, or the next
// clq_file_initialize would answer CLQ_E_ALREADY_INITIALIZED.
class CloudFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stops the test here when the library could not be bound, before anything calls through a
        // null pointer.
        ASSERT_NE(library().clq_enable_logging, nullptr) << dlerror();
        tablePath_ = root_.path() / "table.txt";
        recordPath_ = root_.path() / "record.txt";
        // Must be in place before logging is enabled, since that call reads the table. The last
        // argument replaces a value that is already set.
        setenv(CLQ_TABLE_ENV, tablePath_.c_str(), 1);
        setenv(CLQ_RECORD_ENV, recordPath_.c_str(), 1);
    }

    void TearDown() override
    {
        // The order matters: freeing a context that is still initialised answers CLQ_E_BUSY, and
        // contexts go before the library does. The members are not reset here, so a test that
        // calls TearDown itself must clear ctx_ and started_ or the same context would be released
        // twice.
        if (ctx_) {
            library().clq_file_uninitialize_context(ctx_);
            library().clq_free_context(ctx_);
        }
        if (started_) {
            library().clq_ssl_threads_uninitialize();
            library().clq_file_uninitialize();
        }
        library().clq_disable_logging();
        unsetenv(CLQ_TABLE_ENV);
        unsetenv(CLQ_RECORD_ENV);
    }

    // Writes the table and starts the library as the host does: logging first (which reads the
    // table), then initialisation.
    void start(const std::string& table, bool willing = true)
    {
        // The temporary stream closes at the end of this statement, so the whole table is on disk
        // before the next call reads it.
        std::ofstream(tablePath_) << table;
        ASSERT_EQ(library().clq_enable_logging(0, nullptr, nullptr), CLQ_OK);
        ASSERT_EQ(library().clq_file_initialize(), CLQ_OK);
        ASSERT_EQ(library().clq_ssl_threads_initialize(), CLQ_OK);
        // From here on TearDown shuts the library down.
        started_ = true;
        ctx_ = library().clq_create_context();
        ASSERT_NE(ctx_, nullptr);
        ASSERT_EQ(library().clq_file_initialize_context(ctx_), CLQ_OK);
        // The callbacks and the read table share seen_, so one object holds both what is served
        // and what was reported. It outlives the context, which TearDown releases before the
        // fixture's members are destroyed.
        ASSERT_EQ(library().clq_ctx_set_user_data(ctx_, &seen_), CLQ_OK);
        ASSERT_EQ(library().clq_file_ctx_set_read_fops(ctx_, &kReadFops, &seen_), CLQ_OK);
        ASSERT_EQ(willing ? library().clq_file_willing_to_upload(ctx_) : library().clq_file_unwilling_to_upload(ctx_),
                  CLQ_OK);
    }

    // Reads the file afresh on each call, so it shows the calls made so far. A missing file gives
    // an empty list.
    std::vector<std::string> recorded() const
    {
        std::vector<std::string> lines;
        std::ifstream in(recordPath_);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // Compares whole lines, so every argument has to match and a common prefix is not enough.
    bool wasRecorded(const std::string& line) const
    {
        const auto lines = recorded();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // Returns a copy made under the lock, which the test can then index without holding it.
    std::vector<Observed::Answer> answers()
    {
        std::lock_guard guard(seen_.lock);
        return seen_.answers;
    }

    TestSupport::TempRoot root_;
    fs::path tablePath_;
    fs::path recordPath_;
    clq_context* ctx_ = nullptr;
    bool started_ = false;
    Observed seen_;
};

TEST(CloudFileBuildTest, ExportsEveryFunctionAndTheSecondBuildLacksOnlyCheckHashes)
{
    // RTLD_LOCAL keeps the symbols of one build from resolving references in the other, although
    // both define the same names. Each handle is then asked separately.
    void* complete = dlopen(CLQFILE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    void* missing = dlopen(CLQFILE_MISSING_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(complete, nullptr) << dlerror();
    ASSERT_NE(missing, nullptr) << dlerror();
    std::vector<std::string> absentFromComplete;
    std::vector<std::string> absentFromMissing;
// Expands to two independent checks for each listed function, so one run reports every absent name
// instead of stopping at the first.
#define PROBE(name)                                 \
    if (!dlsym(complete, #name))                    \
        absentFromComplete.push_back(#name);        \
    if (!dlsym(missing, #name))                     \
        absentFromMissing.push_back(#name);
    CLQ_FUNCTION_LIST(PROBE)
#undef PROBE
    EXPECT_TRUE(absentFromComplete.empty());
    // Comparing the whole list proves both that this function is absent and that no other one is.
    EXPECT_EQ(absentFromMissing, std::vector<std::string>{"clq_file_check_hashes"});
    // Nothing but the interface leaks out.
    EXPECT_EQ(dlsym(complete, "loadTable"), nullptr);
    dlclose(missing);
    dlclose(complete);
}

// A setter leaves one line with its own name followed by its arguments. Enumerated values are
// written as numbers: the proxy kind used here appears as 5 and the full extension list as 3.
TEST_F(CloudFileTest, RecordsEverySettingItReceives)
{
    start("");
    const fs::path ca = root_.path() / "cacert.crt";
    // The certificate file has to exist, because the setter refuses a missing path.
    std::ofstream(ca) << "certificate";
    const auto& clq = library();
    EXPECT_EQ(clq.clq_set_proxy("http://proxy.example:3128", CLQ_PROXY_KIND_URL), CLQ_OK);
    EXPECT_EQ(clq.clq_set_service_address("https://cloud.example/lookup"), CLQ_OK);
    EXPECT_EQ(clq.clq_set_ssl_ca_cert(ca.c_str()), CLQ_OK);
    EXPECT_EQ(clq.clq_set_max_upload_speed(102400), CLQ_OK);
    EXPECT_EQ(clq.clq_file_set_batch_service(1), CLQ_OK);
    EXPECT_EQ(clq.clq_set_metadata_product_version("4.15.28.547"), CLQ_OK);
    EXPECT_EQ(clq.clq_set_metadata_product_id(77), CLQ_OK);
    EXPECT_EQ(clq.clq_set_max_cache_size(1024), CLQ_OK);
    EXPECT_EQ(clq.clq_ctx_set_connection_timeout(ctx_, 20000), CLQ_OK);
    EXPECT_EQ(clq.clq_file_ctx_set_ext(ctx_, "exe;dll", CLQ_EXT_LIST_FULL), CLQ_OK);

    for (const std::string& line : std::vector<std::string>{"clq_file_initialize", "clq_set_proxy http://proxy.example:3128 5",
                                   "clq_set_service_address https://cloud.example/lookup",
                                   "clq_set_ssl_ca_cert " + ca.string(), "clq_set_max_upload_speed 102400",
                                   "clq_file_set_batch_service 1", "clq_set_metadata_product_version 4.15.28.547",
                                   "clq_set_metadata_product_id 77", "clq_set_max_cache_size 1024",
                                   "clq_ctx_set_connection_timeout 20000", "clq_file_ctx_set_ext exe;dll 3"}) {
        EXPECT_TRUE(wasRecorded(line)) << line;
    }
}

TEST_F(CloudFileTest, RefusesUnusablePathsAndDoubleStarts)
{
    EXPECT_EQ(library().clq_create_context(), nullptr) << "no context before the library starts";
    start("");
    const auto& clq = library();
    const fs::path file = root_.path() / "plain";
    // An ordinary file, used to show that an existing path is still refused when it is not a
    // directory.
    std::ofstream(file) << "x";
    EXPECT_EQ(clq.clq_file_set_temporary_dir(root_.path().c_str()), CLQ_OK);
    for (const fs::path& bad : {root_.path() / "absent", file}) {
        EXPECT_EQ(clq.clq_file_set_temporary_dir(bad.c_str()), CLQ_E_GENERAL) << bad;
        EXPECT_EQ(clq.clq_file_ctx_set_temporary_dir(ctx_, bad.c_str()), CLQ_E_GENERAL) << bad;
    }
    EXPECT_EQ(clq.clq_set_ssl_ca_cert((root_.path() / "absent.crt").c_str()), CLQ_E_FILE_NOT_FOUND);
    EXPECT_EQ(clq.clq_load_cache((root_.path() / "absent.dat").c_str()), CLQ_E_CACHE_FILE);
    // Here the parent folder is missing, so the cache file cannot be created.
    EXPECT_EQ(clq.clq_save_cache((root_.path() / "absent" / "cache.dat").c_str()), CLQ_E_CACHE_FILE);
    EXPECT_EQ(clq.clq_file_initialize(), CLQ_E_ALREADY_INITIALIZED);
    EXPECT_EQ(clq.clq_file_set_upload_threadpool_limits(0, 5), CLQ_E_INVALID_ARGUMENT);
    // The refusal leaves the context usable, and TearDown later releases it in the proper order.
    EXPECT_EQ(clq.clq_free_context(ctx_), CLQ_E_BUSY) << "an initialised context is not freed";
}

TEST_F(CloudFileTest, InjectedFailuresAnswerTheirCodeAndChangeNothing)
{
    // Starts with an empty table so that the setup calls succeed. The failures are added only once
    // the context exists.
    start("");
    const auto& clq = library();
    // The same call with the same arguments succeeds now and is refused below, so the table alone
    // makes the difference.
    EXPECT_EQ(clq.clq_ctx_set_upload_data_timeout(ctx_, 86400000), CLQ_OK);
    // Every start re-reads the table with its first call.
    std::ofstream(tablePath_) << "fail clq_file_set_temporary_dir -1\n"
                                 "fail clq_set_service_address -35\n"
                                 "fail clq_ssl_threads_uninitialize -5\n"
                                 "fail clq_ctx_set_upload_data_timeout -2\n"
                                 "fail clq_create_context -3\n";
    ASSERT_EQ(clq.clq_enable_logging(0, nullptr, nullptr), CLQ_OK);
    EXPECT_EQ(clq.clq_file_set_temporary_dir(root_.path().c_str()), -1);
    EXPECT_EQ(clq.clq_set_service_address("https://cloud.example"), -35);
    EXPECT_EQ(clq.clq_ctx_set_upload_data_timeout(ctx_, 86400000), -2);
    // A function that returns a pointer can only show the injected -3 as null.
    EXPECT_EQ(clq.clq_create_context(), nullptr);
    EXPECT_EQ(clq.clq_ssl_threads_uninitialize(), -5);
    // The call is still recorded, with what it was given.
    EXPECT_TRUE(wasRecorded("clq_set_service_address https://cloud.example"));
    // Clears the injected failures before TearDown, which would otherwise get -5 from
    // clq_ssl_threads_uninitialize and leave that part of the library running for the next test.
    std::ofstream(tablePath_) << "";
    ASSERT_EQ(clq.clq_enable_logging(0, nullptr, nullptr), CLQ_OK);
}

TEST_F(CloudFileTest, AnswersFromTheTableInTheCallingThread)
{
    const std::string clean = "clean object", malware = "malware object", filtered = "filtered object";
    // The clean object has no row of its own and falls to the default line. The filtered row gives
    // no ttl, so 0 is expected and not the default's 30.
    start(hex(sha256Of(malware).data()) + " status=0 category=2 name=Trojan.Test ttl=600\n" +
          hex(sha256Of(filtered).data()) + " status=3 category=0\n" + "default status=0 category=1 ttl=30\n");
    struct Case {
        std::string content;
        int status, category, ttl;
        std::string malwareName;
    };
    for (const Case& c : {Case{clean, 0, 1, 30, ""}, Case{malware, 0, 2, 600, "Trojan.Test"},
                          Case{filtered, 3, 0, 0, ""}}) {
        // Leaves only the current case's answer in the list, so index 0 is the right one each
        // time.
        seen_.answers.clear();
        const auto record = hashRecord(c.content, "/objects/item");
        ASSERT_EQ(library().clq_file_check_hash(ctx_, &record, &kFileCallbacks), CLQ_OK);
        const auto seen = answers();
        ASSERT_EQ(seen.size(), 1u) << c.content;
        EXPECT_EQ(seen[0].name, "/objects/item");
        EXPECT_EQ(seen[0].status, c.status) << c.content;
        EXPECT_EQ(seen[0].category, c.category) << c.content;
        EXPECT_EQ(seen[0].ttl, c.ttl) << c.content;
        EXPECT_EQ(seen[0].malwareName, c.malwareName) << c.content;
        // No row here has a delay, so the callback runs inside the check itself.
        EXPECT_EQ(seen[0].thread, std::this_thread::get_id());
        // The line holds the hash, the size and the name. For the clean object the size part is
        // 12, the length of its text.
        EXPECT_TRUE(wasRecorded("clq_file_check_hash " + hex(record.sha256) + " " + std::to_string(c.content.size()) +
                                " /objects/item"));
    }
}

TEST_F(CloudFileTest, RowCodesReachTheCallerAndTheCallbacks)
{
    const std::string failing = "failing", erring = "erring", quota = "quota";
    // Each line exercises a different route: check= becomes the return value, error= goes to the
    // error callback, quota triggers the quota callback, and server-message goes to the handler
    // registered below.
    start(hex(sha256Of(failing).data()) + " check=-33\n" + hex(sha256Of(erring).data()) + " error=-18\n" +
          "quota " + hex(sha256Of(quota).data()) + "\n" + "server-message 3 maintenance tonight\n");
    std::vector<std::pair<int, std::string>> messages;
    ASSERT_EQ(library().clq_set_server_message_cb(
                  [](int level, const char* text, void* data) {
                      static_cast<std::vector<std::pair<int, std::string>>*>(data)->emplace_back(level, text);
                      return 0;
                  },
                  &messages),
              CLQ_OK);
    const auto failingRecord = hashRecord(failing);
    // The row's -33 comes back as CLQ_E_TIMEOUT.
    EXPECT_EQ(library().clq_file_check_hash(ctx_, &failingRecord, &kFileCallbacks), CLQ_E_TIMEOUT);
    EXPECT_TRUE(answers().empty()) << "a failed check answers nothing";

    const auto erringRecord = hashRecord(erring);
    // An error reported through the callback does not fail the check: it still returns CLQ_OK and
    // still gives one answer.
    EXPECT_EQ(library().clq_file_check_hash(ctx_, &erringRecord, &kFileCallbacks), CLQ_OK);
    EXPECT_EQ(seen_.errors, std::vector<int>{-18});
    EXPECT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].name, hex(erringRecord.sha256)) << "a record without a name is named by its hash";

    const auto quotaRecord = hashRecord(quota);
    EXPECT_EQ(library().clq_file_check_hash(ctx_, &quotaRecord, &kFileCallbacks), CLQ_OK);
    EXPECT_EQ(seen_.quotas.load(), 1);
    ASSERT_FALSE(messages.empty());
    // The first number on the table line is the level and the rest of the line, spaces included,
    // is the text.
    EXPECT_EQ(messages[0], std::make_pair(3, std::string("maintenance tonight")));
}

TEST_F(CloudFileTest, LateAnswerComesFromThePoolWhileTheCheckWaits)
{
    const std::string slow = "slow object";
    // A row with status=1 and a delay gives two answers: processing at first, and the final one
    // after the delay.
    start(hex(sha256Of(slow).data()) + " status=1 category=0 delay=5\n");
    const auto record = hashRecord(slow, "slow");
    ASSERT_EQ(library().clq_file_check_hash(ctx_, &record, &kFileCallbacks), CLQ_OK);
    const auto seen = answers();
    ASSERT_EQ(seen.size(), 2u) << "processing, then the final answer, both before the check returns";
    EXPECT_EQ(seen[0].status, CLQ_STATUS_PROCESSING);
    EXPECT_EQ(seen[1].status, CLQ_STATUS_FINAL);
    EXPECT_NE(seen[0].thread, std::this_thread::get_id());
    EXPECT_GT(seen_.continueChecks.load(), 0) << "the host is asked whether to go on while it waits";
}

TEST_F(CloudFileTest, StoppedWaitEndsAbortedAndNoAnswerFollows)
{
    const std::string slow = "very slow object";
    // The delay is long enough that the stop, and not the answer, ends the wait.
    start(hex(sha256Of(slow).data()) + " delay=60000\n");
    // Set before the check, so the first question whether to go on is already answered with a
    // stop.
    seen_.stopWaiting = true;
    const auto record = hashRecord(slow);
    EXPECT_EQ(library().clq_file_check_hash(ctx_, &record, &kFileCallbacks), CLQ_E_ABORTED);
    EXPECT_TRUE(answers().empty());
}

TEST_F(CloudFileTest, UploadsTheObjectThroughTheReadTable)
{
    // The content comes to 200004 bytes, and its ending differs from the rest, so a copy that lost
    // its last bytes would have another hash. It is set before start because the table row needs
    // its digest.
    seen_.content = std::string(200000, 'u') + "tail";
    start(hex(sha256Of(seen_.content).data()) + " status=2 category=0 upload=-27\n");
    const auto record = hashRecord(seen_.content, "/objects/unknown");
    ASSERT_EQ(library().clq_file_check_hash(ctx_, &record, &kFileCallbacks), CLQ_OK);
    // The first hash is the one asked about and the second stands for the bytes read, so the two
    // are equal only for a complete, ordered read.
    EXPECT_TRUE(wasRecorded("upload " + hex(record.sha256) + " " + std::to_string(seen_.content.size()) + " " +
                            hex(record.sha256)))
        << "every byte was read, in order";
    // A failed upload shows only here; the check itself has returned CLQ_OK.
    EXPECT_EQ(seen_.finished, std::vector<int>{-27}) << "the row's upload status reaches the host";
    ASSERT_GE(seen_.progress.size(), 2u);
    // Progress runs from 0 of 200004 to 200004 of 200004. The number of reports in between is left
    // open.
    EXPECT_EQ(seen_.progress.front(), std::make_pair(int64_t{0}, record.size));
    EXPECT_EQ(seen_.progress.back(), std::make_pair(record.size, record.size));
    EXPECT_EQ(seen_.openHandles.load(), 0) << "the object was closed";
}

// The host's temporary files, as real files in one folder; remembers what was written.
struct TemporaryFiles {
    fs::path folder;
    int counter = 0;
    std::vector<std::string> paths;
    std::string written;
    int released = 0;
};

// The write table is registered with its own data pointer, so its callbacks receive a
// TemporaryFiles and not an Observed.
TemporaryFiles* temporary(void* data) { return static_cast<TemporaryFiles*>(data); }

// Positional like the other tables, with null in the slots these tests do without. Mode 2 opens
// for writing and any other mode for reading.
const CLQ_WRITE_FOPS kWriteFops = {
    [](const char* path, int mode, void*) -> void* { return std::fopen(path, mode == 2 ? "wb" : "rb"); },
    [](void* file, void*) { return std::fclose(static_cast<FILE*>(file)); },
    nullptr,
    [](void* file, const void* buffer, size_t size, void* data) -> int64_t {
        // The bytes are also kept in memory, because the file itself is gone by the time the test
        // looks.
        temporary(data)->written.append(static_cast<const char*>(buffer), size);
        return static_cast<int64_t>(std::fwrite(buffer, 1, size, static_cast<FILE*>(file)));
    },
    nullptr,
    nullptr,
    [](void* data, char** path) {
        // The counter is raised first, so the names begin with CLQ-1. The path handed out is a
        // strdup allocation, which the release callback has to free.
        const auto name = temporary(data)->folder / ("CLQ-" + std::to_string(++temporary(data)->counter));
        temporary(data)->paths.push_back(name.string());
        *path = strdup(name.c_str());
        return 0;
    },
    [](void* data, char* path) {
        // The count shows that each path handed out came back. std::free matches the strdup that
        // made it.
        ++temporary(data)->released;
        std::free(path);
        return 0;
    },
};

TEST_F(CloudFileTest, UploadCopiesThroughTheWriteTableOnlyWhenTheTableAsks)
{
    seen_.content = "object to copy";
    // The temp-copy line is what asks for the copy, and a write table has to be registered on the
    // context for it.
    start(hex(sha256Of(seen_.content).data()) + " status=2 category=0\ntemp-copy\n");
    TemporaryFiles files;
    files.folder = root_.path();
    ASSERT_EQ(library().clq_file_ctx_set_write_fops(ctx_, &kWriteFops, &files), CLQ_OK);
    const auto record = hashRecord(seen_.content, "object");
    ASSERT_EQ(library().clq_file_check_hash(ctx_, &record, &kFileCallbacks), CLQ_OK);
    ASSERT_EQ(files.paths.size(), 1u);
    EXPECT_EQ(files.written, seen_.content);
    EXPECT_EQ(files.released, 1);
    EXPECT_FALSE(fs::exists(files.paths[0])) << "the copy is removed after the upload";
    EXPECT_TRUE(wasRecorded("temp-copy " + files.paths[0]));
    // The row names no upload status, so the upload finishes with 0.
    EXPECT_EQ(seen_.finished, std::vector<int>{0});
}

TEST_F(CloudFileTest, ChecksNamedObjectsByTheirContentAndSkipsFilteredExtensions)
{
    // The read table serves this content under every name, so the three checks below have the same
    // hash and differ only in extension and filter.
    seen_.content = "named object";
    start(hex(sha256Of(seen_.content).data()) + " status=0 category=4 name=Adware.Test\n");
    uint8_t digest[32] = {};
    int64_t size = 0;
    ASSERT_EQ(library().clq_file_ctx_hash(ctx_, "/objects/a.bin", digest, &size), CLQ_OK);
    EXPECT_EQ(hex(digest), hex(sha256Of(seen_.content).data()));
    EXPECT_EQ(size, static_cast<int64_t>(seen_.content.size()));

    ASSERT_EQ(library().clq_file_check_file(ctx_, "/objects/a.bin", &kFileCallbacks), CLQ_OK);
    // The upper-case entry has to match the lower-case a.doc.
    ASSERT_EQ(library().clq_set_lookup_filter("txt;DOC"), CLQ_OK);
    ASSERT_EQ(library().clq_file_check_file(ctx_, "/objects/a.doc", &kFileCallbacks), CLQ_OK);
    ASSERT_EQ(library().clq_clear_lookup_filter(), CLQ_OK);
    ASSERT_EQ(library().clq_file_check_file(ctx_, "/objects/b.doc", &kFileCallbacks), CLQ_OK);
    const auto seen = answers();
    // A filtered object is still answered, so all three checks add one entry.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].malwareName, "Adware.Test");
    EXPECT_EQ(seen[1].status, CLQ_STATUS_FILTERED) << "extension on the lookup filter, in any case";
    EXPECT_EQ(seen[2].category, 4);
}

TEST_F(CloudFileTest, OutOfMemoryHandlerGetsTheTablesCode)
{
    // Written by hand rather than through start, because the handler must be set after the table
    // is read and before the library is initialised.
    std::ofstream(tablePath_) << "oom -3\n";
    // The handler takes no user data and cannot capture, so the value has to be static. It is
    // reset below so that a repeated run does not see an old code.
    static std::atomic<int> received{0};
    received = 0;
    ASSERT_EQ(library().clq_enable_logging(0, nullptr, nullptr), CLQ_OK);
    ASSERT_EQ(library().clq_set_out_of_memory_handler([](int code) { received = code; }), CLQ_OK);
    ASSERT_EQ(library().clq_file_initialize(), CLQ_OK);
    // Tells TearDown to uninitialise the library; ctx_ stays null because no context was made.
    started_ = true;
    EXPECT_EQ(received.load(), -3);
    // Removes the handler so that later tests do not reach it.
    EXPECT_EQ(library().clq_set_out_of_memory_handler(nullptr), CLQ_OK);
}

// A status=2 row leads to an upload when the host agrees. Each case withholds agreement at one
// point: on the context, in the answer callback or in the prepare callback.
TEST_F(CloudFileTest, NoUploadWithoutConsent)
{
    struct Case {
        const char* what;
        bool willing;
        int answerResult;
        int prepareResult;
    };
    for (const Case& c : {Case{"unwilling context", false, 0, 0}, Case{"answer refused", true, -1, 0},
                          Case{"preparation refused", true, 0, 1}}) {
        SCOPED_TRACE(c.what);
        seen_.content = "unknown object";
        start(hex(sha256Of(seen_.content).data()) + " status=2 category=0\n", c.willing);
        seen_.answerResult = c.answerResult;
        seen_.prepareResult = c.prepareResult;
        const auto record = hashRecord(seen_.content);
        ASSERT_EQ(library().clq_file_check_hash(ctx_, &record, &kFileCallbacks), CLQ_OK);
        // Refusing the upload does not suppress the answer.
        EXPECT_EQ(answers().size(), 1u);
        EXPECT_TRUE(seen_.finished.empty());
        for (const auto& line : recorded()) {
            // Searching backwards from position 0 matches only at the start of the line, so this
            // tests for a prefix. Lines of recorded functions with upload in their names do not
            // count.
            EXPECT_NE(line.rfind("upload ", 0), 0u) << line;
        }
        // Restarts the library for the next case. The members are cleared by hand, and SetUp comes
        // last so that both the next start and the framework's own TearDown find the fixture as
        // they expect it.
        TearDown();
        ctx_ = nullptr;
        started_ = false;
        seen_.answers.clear();
        SetUp();
    }
}

TEST_F(CloudFileTest, HashListAnswersEveryHash)
{
    const std::string first = "first", second = "second";
    // The first hash gives one answer and the delayed one gives two, processing and final, which
    // makes the three expected below.
    start(hex(sha256Of(first).data()) + " status=0 category=3\n" + hex(sha256Of(second).data()) +
          " status=1 category=0 delay=5\n");
    const CLQ_HASH_RECORD records[] = {hashRecord(first), hashRecord(second)};
    ASSERT_EQ(library().clq_file_check_hashes(ctx_, records, 2, &kHashCallbacks), CLQ_OK);
    const auto seen = answers();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].name, hex(records[0].sha256));
    EXPECT_EQ(seen[0].category, 3);
    EXPECT_EQ(seen[1].name, hex(records[1].sha256));
    EXPECT_EQ(seen[1].status, CLQ_STATUS_PROCESSING);
    EXPECT_EQ(seen[2].status, CLQ_STATUS_FINAL);
    // An empty list is refused rather than treated as done.
    EXPECT_EQ(library().clq_file_check_hashes(ctx_, records, 0, &kHashCallbacks), CLQ_E_INVALID_ARGUMENT);
}

TEST_F(CloudFileTest, FiltersAreReportedAndRunOnNames)
{
    start("filter PE filter\nfilter Script filter\n"
          "filter-rule .exe -36 0\nfilter-rule .js -38 1\nfilter-rule .tmp -37 1\n");
    size_t count = 0;
    // With a null buffer the call only reports how many entries are needed.
    ASSERT_EQ(library().clq_file_ctx_get_filters(ctx_, nullptr, &count), CLQ_OK);
    ASSERT_EQ(count, 2u);
    // Room for one filter when there are two, so the call must fail instead of filling part of the
    // array.
    size_t tooFew = 1;
    CLQ_FILTER filters[2];
    EXPECT_EQ(library().clq_file_ctx_get_filters(ctx_, filters, &tooFew), CLQ_E_BUFFER_TOO_SMALL);
    ASSERT_EQ(library().clq_file_ctx_get_filters(ctx_, filters, &count), CLQ_OK);
    EXPECT_STREQ(filters[0].name, "PE filter");
    EXPECT_STREQ(filters[1].name, "Script filter");
    EXPECT_EQ(library().clq_file_ctx_set_filters(ctx_, nullptr, 0), CLQ_OK);

    struct Case {
        const char* name;
        int code, index;
    };
    // A rule's code and filter index come back when the name has its extension: .js gives -38 and
    // index 1. The .txt name matches no rule and gives -36 with index -1, so the index is what
    // separates it from the .exe case.
    for (const Case& c : {Case{"/a/setup.exe", -36, 0}, Case{"/a/app.js", -38, 1}, Case{"/a/x.tmp", -37, 1},
                          Case{"/a/readme.txt", -36, -1}}) {
        // Starts at a value no case expects, so a call that left it untouched would be noticed.
        int index = 42;
        EXPECT_EQ(library().clq_file_ctx_call_filters(ctx_, c.name, filters, count, &index), c.code) << c.name;
        EXPECT_EQ(index, c.index) << c.name;
    }
}

TEST_F(CloudFileTest, HostVerdictsInTheCacheAnswerFirstAndSurviveSaveAndLoad)
{
    const std::string object = "known by the host";
    // The row disagrees with the verdict added below, so category 1001 can only have come from the
    // cache.
    start(hex(sha256Of(object).data()) + " status=2 category=0\n");
    const auto record = hashRecord(object);
    ASSERT_EQ(library().clq_add_cache(&record, "Host.Verdict", 0, 1001, 90), CLQ_OK);
    ASSERT_EQ(library().clq_file_check_hash(ctx_, &record, &kFileCallbacks), CLQ_OK);
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].category, 1001);
    EXPECT_EQ(answers()[0].malwareName, "Host.Verdict");
    EXPECT_EQ(answers()[0].ttl, 90);

    const fs::path cache = root_.path() / "cache.dat";
    ASSERT_EQ(library().clq_save_cache(cache.c_str()), CLQ_OK);
    // A restart forgets the cache until it is loaded again.
    TearDown();
    // TearDown has released the context, so the pointer must be cleared before the framework calls
    // TearDown again.
    ctx_ = nullptr;
    started_ = false;
    seen_.answers.clear();
    SetUp();
    // The table now gives a verdict with a different name, so each answer shows which source it
    // came from.
    start(hex(sha256Of(object).data()) + " status=0 category=2 name=Table.Verdict\n");
    // No cache has been loaded since the restart, so the table answers.
    ASSERT_EQ(library().clq_file_check_hash(ctx_, &record, &kFileCallbacks), CLQ_OK);
    EXPECT_EQ(answers().back().malwareName, "Table.Verdict");
    ASSERT_EQ(library().clq_load_cache(cache.c_str()), CLQ_OK);
    // The loaded verdict wins even though the table has just answered for the same hash.
    ASSERT_EQ(library().clq_file_check_hash(ctx_, &record, &kFileCallbacks), CLQ_OK);
    EXPECT_EQ(answers().back().malwareName, "Host.Verdict");

    // A context with its file cache switched off asks the table.
    ASSERT_EQ(library().clq_file_cache_disable(ctx_), CLQ_OK);
    ASSERT_EQ(library().clq_file_check_hash(ctx_, &record, &kFileCallbacks), CLQ_OK);
    EXPECT_EQ(answers().back().malwareName, "Table.Verdict");

    std::ofstream(root_.path() / "broken.dat") << "not a cache line\n";
    // A file that exists but cannot be parsed gives the same code as a missing one.
    EXPECT_EQ(library().clq_load_cache((root_.path() / "broken.dat").c_str()), CLQ_E_CACHE_FILE);
}

TEST_F(CloudFileTest, ContextSettingsReadBackWhatWasSet)
{
    start("version 9 8 7 6\n");
    const auto& clq = library();
    int value = 0;
    EXPECT_EQ(clq.clq_file_ctx_set_pe_mode(ctx_, CLQ_TYPE_MODE_CHECK_ONLY), CLQ_OK);
    EXPECT_EQ(clq.clq_file_ctx_get_pe_mode(ctx_, &value), CLQ_OK);
    EXPECT_EQ(value, CLQ_TYPE_MODE_CHECK_ONLY);
    // 4 is outside the accepted modes. The getter must then still report the mode from before the
    // call.
    EXPECT_EQ(clq.clq_file_ctx_set_elf_mode(ctx_, 4), CLQ_E_INVALID_ARGUMENT);
    EXPECT_EQ(clq.clq_file_ctx_get_elf_mode(ctx_, &value), CLQ_OK);
    EXPECT_EQ(value, CLQ_TYPE_MODE_FULL) << "a refused value changes nothing";
    EXPECT_EQ(clq.clq_file_ctx_set_ext_policy(ctx_, 7), CLQ_E_INVALID_ARGUMENT);
    EXPECT_EQ(clq.clq_file_ctx_set_ext_policy(ctx_, CLQ_EXT_POLICY_ALL), CLQ_OK);
    EXPECT_EQ(clq.clq_file_ctx_get_ext_policy(ctx_, &value), CLQ_OK);
    EXPECT_EQ(value, CLQ_EXT_POLICY_ALL);

    ASSERT_EQ(clq.clq_file_ctx_set_ext(ctx_, "exe;dll", CLQ_EXT_LIST_CHECK_ONLY), CLQ_OK);
    size_t size = 0;
    ASSERT_EQ(clq.clq_file_ctx_get_ext(ctx_, CLQ_EXT_LIST_CHECK_ONLY, nullptr, &size), CLQ_OK);
    // Seven characters for "exe;dll" and one for the terminator.
    EXPECT_EQ(size, 8u);
    // Filled with a visible character, so the string comparison below holds only if the library
    // writes the terminator itself.
    std::string buffer(size, '?');
    // 7 would hold the text without its terminator, and that is refused too.
    size_t small = size - 1;
    EXPECT_EQ(clq.clq_file_ctx_get_ext(ctx_, CLQ_EXT_LIST_CHECK_ONLY, buffer.data(), &small), CLQ_E_BUFFER_TOO_SMALL);
    ASSERT_EQ(clq.clq_file_ctx_get_ext(ctx_, CLQ_EXT_LIST_CHECK_ONLY, buffer.data(), &size), CLQ_OK);
    EXPECT_STREQ(buffer.c_str(), "exe;dll");

    uint32_t version[4] = {};
    ASSERT_EQ(clq.clq_get_library_version(version), CLQ_OK);
    // The numbers come from the table's version line, in the same order.
    EXPECT_EQ(std::vector<uint32_t>(version, version + 4), (std::vector<uint32_t>{9, 8, 7, 6}));
    void* userData = nullptr;
    ASSERT_EQ(clq.clq_ctx_get_user_data(ctx_, &userData), CLQ_OK);
    EXPECT_EQ(userData, &seen_);
    EXPECT_STREQ(clq.clq_strerror(-24), "Cache file error");
    EXPECT_STREQ(clq.clq_strerror(-400), "Unknown error");
    EXPECT_STREQ(clq.clq_category_name(2), "malware");
}

TEST_F(CloudFileTest, LogsThroughTheHostsCallbackAboveItsLevel)
{
    std::ofstream(tablePath_) << "";
    // The callback captures nothing and gets a null user pointer, so its state is static. The lock
    // is there because log lines may arrive on other threads.
    static std::mutex lock;
    static std::vector<int> levels;
    levels.clear();
    ASSERT_EQ(library().clq_enable_logging(CLQ_LOG_INFO,
                                           [](int level, const char*, void*) {
                                               std::lock_guard guard(lock);
                                               levels.push_back(level);
                                           },
                                           nullptr),
              CLQ_OK);
    ASSERT_EQ(library().clq_file_initialize(), CLQ_OK);
    started_ = true;
    // Held to the end of the test body and released before TearDown runs, so a line logged during
    // shutdown does not wait on it forever.
    std::lock_guard guard(lock);
    ASSERT_FALSE(levels.empty());
    for (int level : levels) {
        // The chosen level itself is included; only lower ones are excluded.
        EXPECT_GE(level, CLQ_LOG_INFO);
    }
}

TEST_F(CloudFileTest, ContextsOfSeveralThreadsLookUpAtTheSameTime)
{
    const std::string slow = "shared slow object";
    start(hex(sha256Of(slow).data()) + " status=0 category=2 name=Slow.Test delay=3\n");
    constexpr int kThreads = 4;
    // Built at its final size, because an Observed holds a mutex and atomics and cannot be moved.
    // The addresses given to the contexts therefore stay valid.
    std::vector<Observed> seen(kThreads);
    std::vector<std::thread> threads;
    // The workers only count failures, and the main thread checks the total after joining them.
    std::atomic<int> failures{0};
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value, because the loop changes it while the threads run.
        threads.emplace_back([&, i] {
            // Each thread has its own context and its own Observed, so an answer delivered to the
            // wrong context would show up as a wrong count.
            clq_context* ctx = library().clq_create_context();
            if (!ctx || library().clq_file_initialize_context(ctx) != CLQ_OK ||
                library().clq_ctx_set_user_data(ctx, &seen[i]) != CLQ_OK) {
                ++failures;
                return;
            }
            const auto record = hashRecord(slow);
            for (int round = 0; round < 3; ++round) {
                if (library().clq_file_check_hash(ctx, &record, &kFileCallbacks) != CLQ_OK) {
                    ++failures;
                }
            }
            library().clq_file_uninitialize_context(ctx);
            library().clq_free_context(ctx);
        });
    }
    for (auto& thread : threads) {
        // All workers must be finished before their results are read and before TearDown stops the
        // library they use.
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    for (auto& one : seen) {
        std::lock_guard guard(one.lock);
        // Three rounds with one answer each: a delayed row with status=0 sends no processing
        // answer first, unlike one with status=1.
        ASSERT_EQ(one.answers.size(), 3u);
        EXPECT_EQ(one.answers[2].malwareName, "Slow.Test");
    }
}

} // namespace
