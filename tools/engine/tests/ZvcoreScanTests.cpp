// The stand-in engine's scan command, driven through zv_proc with a recording event callback over
// the signature set in fixtures/signatures.vdf.
#include "zvcore_interface.h"

#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The doubled backslash is a single byte in memory, so the string is 68 bytes long; tests use
// kEicar.size() to place it flush against the end of a file.
const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
const std::string kTrojan = "ZVTEST-TROJAN-AGENT-4711";
const std::string kHeuristic = "ZVTEST-HEURISTIC-DROPPER-GEN";
// Content that would keep the engine busy for seconds; only the stop test uses it, and there the
// scan is cut off long before it ends.
const std::string kSlow = "ZVTEST-SLOW-OBJECT";

// Yields null when the module can't be loaded or the symbol isn't in it, and SetUp then fails the
// test. The static is initialised once, even with several threads calling, and the module is not
// closed here, so the pointer stays usable for the whole test run.
ZV_PROC scanProc()
{
    static ZV_PROC proc = [] {
        void* module = dlopen(ZVCORE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        return module ? reinterpret_cast<ZV_PROC>(dlsym(module, ZV_PROC_SYMBOL)) : ZV_PROC{};
    }();
    return proc;
}

// Opening truncates an existing file, which lets the loops below reuse one name such as
// "object.bin" for case after case. Binary mode keeps the bytes exactly as given.
void writeFile(const fs::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// Deterministic bytes that hold no signature.
std::string noise(size_t size, unsigned seed = 7)
{
    // The standard fixes the output sequence of mt19937 for a given seed, so a test sees the same
    // bytes on each run and a failure can be repeated.
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) {
        byte = static_cast<char>(generator() & 0xff);
    }
    return bytes;
}

// Overwrites rather than inserts: with offset + inserted.size() within the buffer, the length
// stays the same and later offsets don't move. An offset beyond the end throws std::out_of_range.
// The buffer is taken by value, so the caller's copy is untouched.
std::string withAt(std::string bytes, size_t offset, const std::string& inserted)
{
    return bytes.replace(offset, inserted.size(), inserted);
}

// Fills width - 1 bytes with zero-padded octal digits, lowest digit last, and leaves the field's
// final byte as it was. For example, 0644 with width 8 becomes "0000644" followed by the NUL
// already in the header. A value too large for the field loses its high digits.
void putOctal(std::string& block, size_t offset, size_t width, unsigned long long value)
{
    std::string digits(width - 1, '0');
    for (size_t i = width - 1; i-- > 0 && value != 0; value >>= 3) {
        digits[i] = static_cast<char>('0' + (value & 7));
    }
    block.replace(offset, width - 1, digits);
}

// Builds one ustar entry: a 512-byte header, the content, and zeros up to the next 512-byte
// boundary. The name must fit in 100 bytes, since the mode field is written at offset 100 right
// after it.
std::string tarMember(const std::string& name, const std::string& content, char type = '0')
{
    std::string header(512, '\0');
    header.replace(0, name.size(), name);
    putOctal(header, 100, 8, 0644);
    putOctal(header, 108, 8, 0);
    putOctal(header, 116, 8, 0);
    putOctal(header, 124, 12, content.size());
    putOctal(header, 136, 12, 1700000000);
    header[156] = type;
    // The explicit length keeps the NUL. A five-byte string put in place of six bytes would shrink
    // the header by one and shift every field behind it.
    header.replace(257, 6, std::string("ustar\0", 6));
    header.replace(263, 2, "00");
    // The checksum is defined over the header with its own field read as eight spaces, so they
    // have to be in place before the sum is taken.
    header.replace(148, 8, "        ");
    unsigned sum = 0;
    // Summing as unsigned char keeps bytes above 127 positive where plain char is signed.
    for (unsigned char c : header) {
        sum += c;
    }
    // Width 7 writes six digits at 148 to 153; the two spaces left at 154 and 155 end the field.
    // This must be the last change to the header, because any later one would make the sum wrong.
    putOctal(header, 148, 7, sum);
    // The outer modulo turns a full block of padding into none: 5 bytes of content get 507 zeros,
    // while 0 or 512 bytes get none.
    std::string padding((512 - content.size() % 512) % 512, '\0');
    return header + content + padding;
}

std::string tarArchive(const std::vector<std::string>& members)
{
    std::string archive;
    for (const auto& member : members) {
        archive += member;
    }
    // Two zero blocks of 512 bytes mark the end of a tar archive. The limits test cuts exactly
    // these 1024 bytes off again.
    return archive + std::string(1024, '\0');
}

// A flat copy of what one callback delivered. Fields that the event's kind doesn't carry keep
// their zero or empty defaults, and the strings are copies, so tests can look at them after the
// engine's records are gone.
struct Event {
    int number = 0;
    uint32_t level = 0, kind = 0, containerKind = 0, format = 0, attributes = 0;
    std::string name, detection, path;
    uint32_t detectionKind = 0;
    int16_t flags = 0;
    int32_t suspicion = 0, error = 0;
    uint32_t actions = 0, resultFlags = 0;
};

// Answers the engine as the tests tell it and keeps what it was told.
struct Recorder {
    std::vector<Event> events;
    // Answer to each announced object: 1 lets the engine scan it, 0 makes it skip the object.
    std::function<int(const Event&)> beginAnswer = [](const Event&) { return 1; };
    int stopAtPeriodic = 0; // answer stop to that periodic check (1-based), 0 never
    // Clearing events does not reset this count, so a test that scans again with a stop position
    // has to set it back to 0 itself.
    int periodicCount = 0;
    int resultAnswer = 0;
    int cloudAnswer = 0;
    bool refuseTempFile = false;
    // Must name an existing directory before a nested archive is scanned. Recorders used in
    // parallel need one each, because the file names made in the callback are only distinct within
    // one recorder.
    fs::path tempDir;
    std::vector<std::string> tempFilesSeen; // existed while their archive was scanned

    // Static so that it fits the engine's plain function pointer; the recorder arrives through
    // context, which is set per instance with ZV_SET_EVENT_CONTEXT. The meaning of the returned
    // number depends on the event. Events are stored before they are answered, so the one that
    // stops a scan is still counted.
    static int callback(int number, void* record, void* context)
    {
        auto& self = *static_cast<Recorder*>(context);
        Event event;
        event.number = number;
        switch (number) {
        case ZV_EVENT_TEMP_FILE_NAME: {
            auto* temp = static_cast<ZV_TEMP_FILE_EVENT*>(record);
            // Refusing leaves the record unfilled and stores no event, so there is nothing to
            // release later.
            if (self.refuseTempFile) {
                return 2;
            }
            // The number of events so far makes the name distinct: each name handed out is itself
            // stored as an event, so the next request in the same scan sees a larger count.
            std::string name = "AV-test-" + std::to_string(self.events.size());
            // The three strings are separate malloc allocations that travel in the record until
            // the release event, where they are freed one by one.
            temp->directory = strdup(self.tempDir.c_str());
            temp->fileName = strdup(name.c_str());
            temp->path = strdup((self.tempDir / name).c_str());
            event.path = temp->path;
            break;
        }
        case ZV_EVENT_TEMP_FILE_RELEASE: {
            auto* temp = static_cast<ZV_TEMP_FILE_EVENT*>(record);
            // Copied before the strings are freed, so that tests can compare the released path
            // with the one handed out.
            event.path = temp->path ? temp->path : "";
            // free accepts null, so a partly filled record is fine here. The record is cleared
            // afterwards so that no freed pointer remains in it.
            free(temp->directory);
            free(temp->path);
            free(temp->fileName);
            *temp = ZV_TEMP_FILE_EVENT{};
            break;
        }
        case ZV_EVENT_OBJECT_BEGIN: {
            const auto* begin = static_cast<const ZV_OBJECT_BEGIN_EVENT*>(record);
            event.level = begin->level;
            event.kind = begin->objectKind;
            event.containerKind = begin->containerKind;
            event.format = begin->format;
            event.attributes = begin->attributes;
            if (begin->nameInfo != nullptr && begin->nameInfo->name != nullptr) {
                event.name = begin->nameInfo->name;
            }
            // At each new object, looks whether files named earlier exist on disk at that moment.
            // This is how a test can tell that a temporary file was really there during the scan,
            // although it is gone by the time the scan returns. One path can be listed several
            // times.
            for (const auto& seen : self.events) {
                if (seen.number == ZV_EVENT_TEMP_FILE_NAME && fs::exists(seen.path)) {
                    self.tempFilesSeen.push_back(seen.path);
                }
            }
            self.events.push_back(event);
            return self.beginAnswer(event);
        }
        case ZV_EVENT_PERIODIC_CHECK:
            event.level = static_cast<const ZV_PERIODIC_EVENT*>(record)->level;
            self.events.push_back(event);
            // The count is raised before the comparison, so the first check is number 1 and a stop
            // position of 0 matches none.
            return ++self.periodicCount == self.stopAtPeriodic ? ZV_ANSWER_STOP : 0;
        case ZV_EVENT_OBJECT_RESULT: {
            const auto* result = static_cast<const ZV_OBJECT_RESULT_EVENT*>(record);
            event.level = result->level;
            // A null name means that nothing was detected; it is kept as an empty string, which
            // detections() filters out.
            event.detection = result->detection.name ? result->detection.name : "";
            event.detectionKind = result->detection.kind;
            event.flags = result->detection.flags;
            event.suspicion = result->detection.suspicion;
            event.error = result->error;
            event.actions = result->actions;
            event.resultFlags = result->flags;
            self.events.push_back(event);
            return self.resultAnswer;
        }
        case ZV_EVENT_CLOUD_DECISION:
            self.events.push_back(event);
            return self.cloudAnswer;
        case ZV_EVENT_CLOUD_FILE_CHECK:
            // Leaves the switch to be stored by the shared push below, with answer 0.
            event.path = static_cast<const ZV_CLOUD_CHECK_EVENT*>(record)->path;
            break;
        default:
            break;
        }
        self.events.push_back(event);
        return 0;
    }

    // Returns copies in the order of arrival, so a result list stays valid when events is cleared
    // for the next scan.
    std::vector<Event> of(int number) const
    {
        std::vector<Event> found;
        for (const auto& event : events) {
            if (event.number == number) {
                found.push_back(event);
            }
        }
        return found;
    }
    // "level:name" of each object announced (containers marked "+").
    std::vector<std::string> begun() const
    {
        std::vector<std::string> found;
        for (const auto& event : of(ZV_EVENT_OBJECT_BEGIN)) {
            // An archive shows up twice in this list, first as an object and then as an opened
            // container: "1:inner.tar" is followed by "1+inner.tar".
            found.push_back(std::to_string(event.level) + (event.kind == ZV_OBJECT_CONTAINER ? "+" : ":") + event.name);
        }
        return found;
    }
    // "level:detection" of each result that carries one.
    std::vector<std::string> detections() const
    {
        std::vector<std::string> found;
        for (const auto& event : of(ZV_EVENT_OBJECT_RESULT)) {
            if (!event.detection.empty()) {
                found.push_back(std::to_string(event.level) + ":" + event.detection);
            }
        }
        return found;
    }
};

// Gives each test its own directory tree, a freshly started engine and one instance whose events
// land in recorder. Tests that need other signature sets start further engines from the same
// directories.
class ZvcoreScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        proc = scanProc();
        ASSERT_NE(proc, nullptr);
        // A failure request inherited from the environment would otherwise hit the commands that
        // follow.
        unsetenv("ZVCORE_FAIL");
        fs::create_directories(root.path() / "engine");
        fs::create_directories(root.path() / "vdf");
        fs::create_directories(recorder.tempDir = root.path() / "temp");
        // The set is copied so that tests can remove it or put other sets beside it without
        // touching the fixtures.
        fs::copy_file(fs::path(ZVCORE_FIXTURES_DIR) / "signatures.vdf", root.path() / "vdf" / "signatures.vdf");
        engineDir = (root.path() / "engine").string();
        vdfDir = (root.path() / "vdf").string();
        ZV_START_RECORD record{};
        record.engineDirectory = engineDir.c_str();
        record.vdfDirectory = vdfDir.c_str();
        record.setFileName = ZV_SET_FILE_NAME;
        // Start takes the address of the handle and fills it in, and stop takes the address again;
        // the commands in between are given the handle itself.
        ASSERT_EQ(proc(ZV_CMD_START, &record, nullptr, &handle), ZV_OK);
        ZV_GLOBAL_SETTING callback{};
        callback.id = ZV_GSET_EVENT_CALLBACK;
        callback.value.callback = &Recorder::callback;
        ASSERT_EQ(proc(ZV_CMD_SET_GLOBAL, &callback, nullptr, handle), ZV_OK);
        ASSERT_EQ(proc(ZV_CMD_CREATE_INSTANCE, nullptr, &instance, handle), ZV_OK);
        // The value passed is the recorder's own address, which the callback gets back as context.
        // TearDown destroys the instance while the recorder member is still alive.
        ZV_INSTANCE_SETTING context{ZV_SET_EVENT_CONTEXT, &recorder};
        ASSERT_EQ(proc(ZV_CMD_SET_INSTANCE, &context, instance, handle), ZV_OK);
    }
    void TearDown() override
    {
        // Clears what a test may have set, so that neither the teardown commands nor the next test
        // run into an injected failure.
        unsetenv("ZVCORE_FAIL");
        // TearDown also runs after a failed assertion in SetUp, so either handle can still be null
        // here. The instance goes first, because destroying it needs the engine handle.
        if (instance != nullptr) {
            EXPECT_EQ(proc(ZV_CMD_DESTROY_INSTANCE, nullptr, &instance, handle), ZV_OK);
        }
        if (handle != nullptr) {
            EXPECT_EQ(proc(ZV_CMD_STOP, nullptr, nullptr, &handle), ZV_OK);
        }
    }

    // Integer settings are passed by address; value is a parameter of this function, so it lives
    // for the length of the call.
    int set(uint32_t id, int32_t value)
    {
        ZV_INSTANCE_SETTING setting{id, &value};
        return proc(ZV_CMD_SET_INSTANCE, &setting, instance, handle);
    }
    // Separate from set() because this setting is passed as a 64-bit integer, and a pointer to an
    // int32_t would have the wrong width.
    int setMaxSize(int64_t value)
    {
        ZV_INSTANCE_SETTING setting{ZV_SET_ARCHIVE_MAX_SIZE, &value};
        return proc(ZV_CMD_SET_INSTANCE, &setting, instance, handle);
    }
    fs::path file(const std::string& name, const std::string& content)
    {
        writeFile(root.path() / name, content);
        return root.path() / name;
    }
    // The request holds only pointers, so text and object must stay alive until proc returns. The
    // path serves as both names of the object, which is why events carry the full path for a
    // top-level file.
    int scanFile(const fs::path& path)
    {
        std::string text = path.string();
        ZV_FILE_OBJECT object{text.c_str(), text.c_str(), {}};
        ZV_SCAN_REQUEST request{ZV_SCAN_FILE, &object, nullptr};
        return proc(ZV_CMD_SCAN, &request, instance, handle);
    }
    // The buffer is passed as an integer address with a 32-bit length and is not copied here, so
    // content has to live until the scan returns. An empty string gives a valid address with
    // length 0, which the engine accepts as a clean object.
    int scanMemory(const std::string& content, const char* name = "memory-object")
    {
        ZV_MEMORY_OBJECT object{name, name, reinterpret_cast<uintptr_t>(content.data()),
                                static_cast<uint32_t>(content.size())};
        ZV_SCAN_REQUEST request{ZV_SCAN_MEMORY, &object, nullptr};
        return proc(ZV_CMD_SCAN, &request, instance, handle);
    }

    TestSupport::TempRoot root;
    ZV_PROC proc = nullptr;
    std::string engineDir, vdfDir;
    ZV_HANDLE handle = nullptr;
    ZV_INSTANCE instance = nullptr;
    Recorder recorder;
};

TEST_F(ZvcoreScan, FindsEachSignatureInFilesAndMemoryWhereverItLies)
{
    // The set's heuristic signature is reported only from level 2 upwards, so the heuristic case
    // needs this.
    ASSERT_EQ(set(ZV_SET_HEURISTIC_LEVEL, 2), ZV_OK);
    struct Case {
        const char* what;
        std::string content;
        const char* detection; // "" clean
        uint32_t kind;
        int16_t flags;
        int32_t suspicion;
    };
    // Offsets are chosen around 64 KiB steps: 65536 - 10 puts ten bytes of the signature before
    // the boundary and the rest after it, while 131072 starts exactly on one. With two signatures
    // in one object the lower offset wins, 50 before 8000, and only that one is reported.
    const std::vector<Case> cases{
        {"the EICAR file", kEicar, "Eicar-Test-Signature", 1, 0, 0},
        {"trojan at the start", withAt(noise(3000), 0, kTrojan), "TR/Agent.4711@R", 1, 0, 0},
        {"adware at the end", noise(5000) + "ZVTEST-ADWARE-POPPER-B", "ADWARE/Popper.B", 1, 0, 0},
        {"application across the first 64 KiB", withAt(noise(200000), 65536 - 10, "ZVTEST-APPLICATION-REMOTETOOL-C"),
         "APPL/RemoteTool.C", 1, 0, 0},
        {"trojan just after 128 KiB", withAt(noise(200000), 131072, kTrojan), "TR/Agent.4711@R", 1, 0, 0},
        {"heuristic", withAt(noise(9000), 4000, kHeuristic), "HEUR/Dropper.Gen", 2, 1, 2},
        {"macro virus", withAt(noise(700), 100, "ZVTEST-MACRO-VIRUS-MELISSA-A"), "W97M/Melissa.A", 1, 1, 0},
        {"the earlier of two", withAt(withAt(noise(9000), 8000, kEicar), 50, kTrojan), "TR/Agent.4711@R", 1, 0, 0},
        {"a signature cut short", noise(100) + kTrojan.substr(0, kTrojan.size() - 1), "", 0, 0, 0},
        {"clean", noise(150000), "", 0, 0, 0},
        {"empty", "", "", 0, 0, 0},
    };
    for (const auto& test : cases) {
        // Both ways of handing over the same bytes have to give the same single result.
        for (bool memory : {false, true}) {
            recorder.events.clear();
            ASSERT_EQ(memory ? scanMemory(test.content) : scanFile(file("object.bin", test.content)), ZV_OK) << test.what;
            auto results = recorder.of(ZV_EVENT_OBJECT_RESULT);
            ASSERT_EQ(results.size(), 1u) << test.what;
            EXPECT_EQ(results[0].detection, test.detection) << test.what << (memory ? " in memory" : " in a file");
            EXPECT_EQ(results[0].detectionKind, test.kind) << test.what;
            EXPECT_EQ(results[0].flags, test.flags) << test.what;
            EXPECT_EQ(results[0].suspicion, test.suspicion) << test.what;
            EXPECT_EQ(results[0].error, 0) << test.what;
            EXPECT_EQ(results[0].resultFlags, ZV_RESULT_FINISHED) << test.what;
        }
    }
}

// Two settings act together: the switch has to be on and the level has to reach the signature's
// own. With the switch on, level 1 finds nothing while 2 and 3 do; with it off, even level 3 finds
// nothing.
TEST_F(ZvcoreScan, HeuristicSignatureNeedsItsLevelWithHeuristicsOn)
{
    const auto path = file("dropper.bin", withAt(noise(2000), 10, kHeuristic));
    struct Case {
        int32_t heuristics, level;
        bool found;
    };
    for (const Case& test : {Case{1, 1, false}, Case{1, 2, true}, Case{1, 3, true}, Case{0, 3, false}}) {
        ASSERT_EQ(set(ZV_SET_HEURISTICS, test.heuristics), ZV_OK);
        ASSERT_EQ(set(ZV_SET_HEURISTIC_LEVEL, test.level), ZV_OK);
        recorder.events.clear();
        ASSERT_EQ(scanFile(path), ZV_OK);
        EXPECT_EQ(recorder.detections().size(), test.found ? 1u : 0u) << test.heuristics << "/" << test.level;
    }
}

TEST_F(ZvcoreScan, AFileIsAnnouncedCheckedAtLeastEvery64KiBAndFinished)
{
    const auto path = file("big.bin", noise(300000));
    ASSERT_EQ(scanFile(path), ZV_OK);
    const auto& events = recorder.events;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().number, ZV_EVENT_OBJECT_BEGIN);
    EXPECT_EQ(events.front().name, path.string());
    EXPECT_EQ(events.front().kind, uint32_t{ZV_OBJECT_FILE});
    EXPECT_EQ(events.front().level, 0u);
    EXPECT_EQ(events.front().attributes, uint32_t{ZV_ATTR_ENTRY});
    EXPECT_EQ(events.back().number, ZV_EVENT_OBJECT_RESULT);
    // 300000 / 65536 is 4 in integer division, and the 37856 bytes left over need a fifth check,
    // so 5 is the minimum. More frequent checks are allowed.
    EXPECT_GE(recorder.of(ZV_EVENT_PERIODIC_CHECK).size(), 300000u / 65536u + 1);
    EXPECT_EQ(recorder.of(ZV_EVENT_CLOUD_DECISION).size(), 1u);
    EXPECT_TRUE(recorder.of(ZV_EVENT_TEMP_FILE_NAME).empty()) << "a plain file needs no temporary file";

    recorder.events.clear();
    ASSERT_EQ(scanMemory("small", "mem-name"), ZV_OK);
    ASSERT_FALSE(recorder.events.empty());
    EXPECT_EQ(recorder.events.front().kind, uint32_t{ZV_OBJECT_MEMORY});
    EXPECT_EQ(recorder.events.front().name, "mem-name");
    EXPECT_EQ(recorder.of(ZV_EVENT_PERIODIC_CHECK).size(), 1u) << "even a tiny object is checked once";
}

TEST_F(ZvcoreScan, CloudCheckFollowsACandidateFileAndVerdictMarksFollowTheirSetting)
{
    const auto path = file("plain.bin", noise(100));
    ASSERT_EQ(scanFile(path), ZV_OK);
    EXPECT_TRUE(recorder.of(ZV_EVENT_CLOUD_FILE_CHECK).empty()) << "not a candidate";
    EXPECT_TRUE(recorder.of(ZV_EVENT_VERDICT_MARK).empty());

    // Answering the cloud decision with 1 makes the file a candidate, which brings the file check;
    // the verdict mark depends on the setting below. The first scan had neither and showed neither
    // event.
    recorder.cloudAnswer = 1;
    ASSERT_EQ(set(ZV_SET_VERDICT_REQUESTS, 1), ZV_OK);
    recorder.events.clear();
    ASSERT_EQ(scanFile(path), ZV_OK);
    auto checks = recorder.of(ZV_EVENT_CLOUD_FILE_CHECK);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].path, path.string());
    EXPECT_EQ(recorder.of(ZV_EVENT_VERDICT_MARK).size(), 1u);
    EXPECT_EQ(recorder.events.back().number, ZV_EVENT_OBJECT_RESULT) << "the result comes after the cloud's turn";

    recorder.events.clear();
    // The cloud answer is still 1 here, so the missing check is due to the object being memory.
    ASSERT_EQ(scanMemory(noise(100)), ZV_OK);
    EXPECT_TRUE(recorder.of(ZV_EVENT_CLOUD_FILE_CHECK).empty()) << "memory has no file to check";
}

TEST_F(ZvcoreScan, UstarMembersAndANestedArchiveAreScannedOneLevelDeeperEach)
{
    const std::string inner = tarArchive({tarMember("deep/trojan.bin", noise(3000) + kTrojan),
                                          tarMember("deep/clean.txt", "nothing")});
    // The "dir/" entry has type '5' and no content. It does not appear among the announced objects
    // below, so directories are passed over without any event.
    const auto path = file("outer.tar", tarArchive({tarMember("readme.txt", "hello"), tarMember("dir/", "", '5'),
                                                    tarMember("eicar.com", kEicar), tarMember("inner.tar", inner)}));
    ASSERT_EQ(scanFile(path), ZV_OK);

    const std::string top = path.string();
    // Eight announcements for six objects: the outer and the inner archive are each announced once
    // as an object and once more when they are opened as a container.
    EXPECT_EQ(recorder.begun(), (std::vector<std::string>{"0:" + top, "0+" + top, "1:readme.txt", "1:eicar.com",
                                                          "1:inner.tar", "1+inner.tar", "2:deep/trojan.bin",
                                                          "2:deep/clean.txt"}));
    EXPECT_EQ(recorder.detections(), (std::vector<std::string>{"1:Eicar-Test-Signature", "2:TR/Agent.4711@R"}));
    for (const auto& event : recorder.of(ZV_EVENT_OBJECT_BEGIN)) {
        if (event.kind == ZV_OBJECT_CONTAINER) {
            EXPECT_EQ(event.containerKind, uint32_t{ZV_CONTAINER_ARCHIVE});
            EXPECT_EQ(event.format, uint32_t{ZV_TYPE_USTAR});
            EXPECT_EQ(event.attributes, 0u);
        } else {
            EXPECT_EQ(event.attributes, uint32_t{ZV_ATTR_ENTRY}) << event.name;
        }
    }
    // Every object gets one finished result; the archives' own come after their members'.
    auto results = recorder.of(ZV_EVENT_OBJECT_RESULT);
    // The order is readme.txt, eicar.com, the two members at level 2, then inner.tar and finally
    // the outer file. Opening a container adds no result of its own, so there are six and not
    // eight.
    ASSERT_EQ(results.size(), 6u);
    EXPECT_EQ(results[4].level, 1u);
    EXPECT_EQ(results[5].level, 0u);

    // The nested archive was read from a temporary file that is gone again and whose name was
    // handed back.
    auto names = recorder.of(ZV_EVENT_TEMP_FILE_NAME);
    auto releases = recorder.of(ZV_EVENT_TEMP_FILE_RELEASE);
    // Only the nested archive asks for a temporary file. The outer one is read from its own path,
    // and members that are no archives need none.
    ASSERT_EQ(names.size(), 1u);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].path, names[0].path);
    EXPECT_FALSE(recorder.tempFilesSeen.empty());
    EXPECT_FALSE(fs::exists(names[0].path));

    // The same archive in memory is unpacked alike.
    recorder.events.clear();
    // The levels are the same as for a file: the memory object is 0, inner.tar is 1 and its member
    // is 2.
    ASSERT_EQ(scanMemory(tarArchive({tarMember("inner.tar", inner)})), ZV_OK);
    EXPECT_EQ(recorder.detections(), (std::vector<std::string>{"2:TR/Agent.4711@R"}));
}

TEST_F(ZvcoreScan, ArchiveLimitsAndDamageFailTheObjectConcerned)
{
    const std::string inner = tarArchive({tarMember("trojan.bin", kTrojan)});
    const std::string archive = tarArchive({tarMember("small.txt", "tiny"), tarMember("inner.tar", inner)});
    std::string badChecksum = archive;
    // The first header and the padded content of small.txt take 512 bytes each, so the second
    // header begins at 1024 and this is the second letter of its name. Flipping one bit changes
    // the byte sum by one, and the stored checksum no longer matches.
    badChecksum[512 + 512 + 1] ^= 1; // the second header's name
    struct Case {
        const char* what;
        // Run inside the loop after the defaults are restored, not when the table is built;
        // settings stay on the instance, and the cases would otherwise affect each other.
        std::function<void()> configure;
        std::string content;
        std::vector<std::string> begun;
        // "level:error:actions" of each failed result
        std::vector<std::string> failures;
    };
    // Collects results with an error or with an action, so an action reported without an error
    // would show up as well.
    auto failures = [&] {
        std::vector<std::string> found;
        for (const auto& event : recorder.of(ZV_EVENT_OBJECT_RESULT)) {
            if (event.error != 0 || event.actions != 0) {
                found.push_back(std::to_string(event.level) + ":" + std::to_string(event.error) + ":" +
                                std::to_string(event.actions));
            }
        }
        return found;
    };
    // A limit fails the member at level 1 and leaves the archive itself without error, while
    // damage fails the archive at level 0 after the earlier members were scanned. The size limit
    // is inclusive: "tiny" has 4 bytes and passes a limit of 4. The cut falls 100 bytes into the
    // content of inner.tar, which is then not announced at all. Missing end blocks are no error.
    const std::vector<Case> cases{
        {"recursion 1 keeps the nested archive shut", [&] { set(ZV_SET_ARCHIVE_MAX_RECURSION, 1); }, archive,
         {"0:", "0+", "1:small.txt", "1:inner.tar"}, {"1:54:8"}},
        {"a member above the size limit", [&] { setMaxSize(4); }, archive,
         {"0:", "0+", "1:small.txt", "1:inner.tar"}, {"1:49:16"}},
        {"archives off: the archive is plain data", [&] { set(ZV_SET_ARCHIVE_SCAN, 0); }, archive, {"0:"}, {}},
        {"cut inside a member", [] {}, archive.substr(0, 512 + 512 + 512 + 100), {"0:", "0+", "1:small.txt"},
         {"0:41:0"}},
        {"a damaged second header", [] {}, badChecksum, {"0:", "0+", "1:small.txt"}, {"0:30:0"}},
        {"no end blocks", [] {}, archive.substr(0, archive.size() - 1024), {"0:", "0+", "1:small.txt", "1:inner.tar",
         "1+inner.tar", "2:trojan.bin"}, {}},
    };
    for (const auto& test : cases) {
        // Puts back the three settings that a case may have changed; a size limit of 0 lets the
        // nested archive through in the cases that don't set their own.
        ASSERT_EQ(set(ZV_SET_ARCHIVE_MAX_RECURSION, 200), ZV_OK);
        ASSERT_EQ(setMaxSize(0), ZV_OK);
        ASSERT_EQ(set(ZV_SET_ARCHIVE_SCAN, 1), ZV_OK);
        test.configure();
        recorder.events.clear();
        // The empty name makes the top-level entries read "0:" and "0+", with no path to fill in.
        ASSERT_EQ(scanMemory(test.content, ""), ZV_OK) << test.what;
        EXPECT_EQ(recorder.begun(), test.begun) << test.what;
        EXPECT_EQ(failures(), test.failures) << test.what;
    }
    // Archives off: the raw bytes are still searched.
    set(ZV_SET_ARCHIVE_SCAN, 0);
    recorder.events.clear();
    ASSERT_EQ(scanMemory(archive), ZV_OK);
    // Tar stores its members uncompressed, so the trojan's bytes lie unbroken in the archive and a
    // flat search finds them, at level 0 and not at the member's level.
    EXPECT_EQ(recorder.detections(), std::vector<std::string>{"0:TR/Agent.4711@R"});
}

// An answer of 0 removes exactly the object it was given for. Skipping a member leaves the other
// member's result and the archive's, hence 2. Refusing the container leaves only the file's own
// result, without a detection, and skipping the file leaves none.
TEST_F(ZvcoreScan, ASkippedObjectIsNeitherReadNorReported)
{
    const std::string archive = tarArchive({tarMember("eicar.com", kEicar), tarMember("trojan.bin", kTrojan)});
    const auto path = file("both.tar", archive);
    struct Case {
        const char* what;
        std::function<int(const Event&)> answer;
        std::vector<std::string> detections;
        size_t results;
    };
    const std::vector<Case> cases{
        {"skip one member", [](const Event& e) { return e.name == "eicar.com" ? 0 : 1; }, {"1:TR/Agent.4711@R"}, 2},
        {"keep the archive shut", [](const Event& e) { return e.kind == ZV_OBJECT_CONTAINER ? 0 : 1; }, {}, 1},
        {"skip the whole file", [](const Event&) { return 0; }, {}, 0},
    };
    for (const auto& test : cases) {
        recorder.events.clear();
        recorder.beginAnswer = test.answer;
        ASSERT_EQ(scanFile(path), ZV_OK) << test.what;
        EXPECT_EQ(recorder.detections(), test.detections) << test.what;
        EXPECT_EQ(recorder.of(ZV_EVENT_OBJECT_RESULT).size(), test.results) << test.what;
    }
}

TEST_F(ZvcoreScan, AStopAnswerEndsTheScanAtOnce)
{
    // A slow object is interrupted at its first periodic check instead of taking its seconds.
    const auto slow = file("slow.bin", kSlow);
    // The first check is answered with 0 and the second with stop, so exactly two are recorded
    // below.
    recorder.stopAtPeriodic = 2;
    // steady_clock is not moved by changes to the system time, so the limit measures real elapsed
    // time.
    auto started = std::chrono::steady_clock::now();
    int result = scanFile(slow);
    EXPECT_NE(result, ZV_OK) << "a stopped scan does not claim success";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(recorder.of(ZV_EVENT_PERIODIC_CHECK).size(), 2u);
    EXPECT_TRUE(recorder.of(ZV_EVENT_OBJECT_RESULT).empty()) << "nothing after the stop";

    // Stop answered to a member's result: the other members are not announced.
    recorder.events.clear();
    recorder.stopAtPeriodic = 0;
    // The count stands at 2 from the scan above, and clearing the events does not touch it.
    recorder.periodicCount = 0;
    // Given to the first result, which is a.bin's. After it neither b.bin nor the archive itself
    // gets a result, so one is all that is recorded.
    recorder.resultAnswer = ZV_RESULT_ANSWER_STOP;
    const auto archive = file("two.tar", tarArchive({tarMember("a.bin", kTrojan), tarMember("b.bin", kEicar)}));
    EXPECT_NE(scanFile(archive), ZV_OK);
    EXPECT_EQ(recorder.begun(), (std::vector<std::string>{"0:" + archive.string(), "0+" + archive.string(), "1:a.bin"}));
    EXPECT_EQ(recorder.of(ZV_EVENT_OBJECT_RESULT).size(), 1u);
}

TEST_F(ZvcoreScan, TestMagicsFailTheirObjectWithTheirEngineResult)
{
    struct Case {
        std::string magic;
        int32_t error;
        uint32_t actions;
    };
    // The error is the object's and not the scan's: the command still returns ZV_OK, and no
    // detection is reported. Only the encrypted case sets an action as well.
    const std::vector<Case> cases{
        {"ZVTEST-ENGINE-ERROR-INTERNAL", 2, 0},
        {"ZVTEST-ENGINE-ERROR-VDF-READ", 4, 0},
        {"ZVTEST-ENGINE-ERROR-FILE-READ", 14, 0},
        {"ZVTEST-ENGINE-ERROR-ENCRYPTED", 28, ZV_ACTION_ENCRYPTED},
        {"ZVTEST-ENGINE-ERROR-UNEXPECTED-EOF", 41, 0},
    };
    for (const auto& test : cases) {
        recorder.events.clear();
        ASSERT_EQ(scanFile(file("magic.bin", noise(1000) + test.magic)), ZV_OK) << test.magic;
        auto results = recorder.of(ZV_EVENT_OBJECT_RESULT);
        ASSERT_EQ(results.size(), 1u) << test.magic;
        EXPECT_EQ(results[0].error, test.error) << test.magic;
        EXPECT_EQ(results[0].actions, test.actions) << test.magic;
        EXPECT_EQ(results[0].detection, "") << test.magic;
    }
    // Inside an archive the member fails, not the archive.
    recorder.events.clear();
    ASSERT_EQ(scanMemory(tarArchive({tarMember("locked.zip", "ZVTEST-ENGINE-ERROR-ENCRYPTED")})), ZV_OK);
    auto results = recorder.of(ZV_EVENT_OBJECT_RESULT);
    // The member's result comes first with the error, and the archive's follows with none.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].level, 1u);
    EXPECT_EQ(results[0].error, 28);
    EXPECT_EQ(results[1].error, 0);
}

TEST_F(ZvcoreScan, ANestedArchiveWithoutATemporaryFileFailsAlone)
{
    recorder.refuseTempFile = true;
    const std::string inner = tarArchive({tarMember("trojan.bin", kTrojan)});
    ASSERT_EQ(scanMemory(tarArchive({tarMember("inner.tar", inner), tarMember("eicar.com", kEicar)})), ZV_OK);
    // The trojan inside inner.tar is not reported since that archive could not be opened, but the
    // scan goes on to the next member.
    EXPECT_EQ(recorder.detections(), std::vector<std::string>{"1:Eicar-Test-Signature"});
    auto results = recorder.of(ZV_EVENT_OBJECT_RESULT);
    // The results are inner.tar with the error, eicar.com, and the enclosing memory object.
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].error, ZV_E_FILE_CREATE);
    EXPECT_TRUE(recorder.of(ZV_EVENT_TEMP_FILE_RELEASE).empty()) << "nothing was handed out";
}

// File operations over stdio that count their calls. The functions are static so that their
// addresses fit the table, and they reach the counters through the user pointer registered with
// it.
struct CountingOps {
    static void* open(const char* path, void* user)
    {
        ++static_cast<CountingOps*>(user)->opens;
        return std::fopen(path, "rb");
    }
    static int64_t read(void* file, void* buffer, size_t size, void* user)
    {
        ++static_cast<CountingOps*>(user)->reads;
        // fread gives a short count, down to 0, at the end of the file as well as on an error, so
        // this result is not negative.
        return static_cast<int64_t>(std::fread(buffer, 1, size, static_cast<FILE*>(file)));
    }
    static int seek(void* file, int64_t offset, int whence, void*)
    {
        return fseeko(static_cast<FILE*>(file), offset, whence);
    }
    static int64_t size(void* file, void*)
    {
        auto* stream = static_cast<FILE*>(file);
        // Measures by moving to the end and leaves the stream there, so the reader has to seek
        // before its next read.
        fseeko(stream, 0, SEEK_END);
        return ftello(stream);
    }
    static int close(void* file, void* user)
    {
        ++static_cast<CountingOps*>(user)->closes;
        return std::fclose(static_cast<FILE*>(file));
    }
    int opens = 0, reads = 0, closes = 0;
};

TEST_F(ZvcoreScan, FilesAreReadThroughTheInstanceFileOperationsOnceSet)
{
    const auto path = file("archive.tar", tarArchive({tarMember("eicar.com", kEicar)}));
    CountingOps counts;
    ZV_FILE_OPS table{&CountingOps::open, &CountingOps::read, &CountingOps::seek, &CountingOps::size,
                      &CountingOps::close};
    // Ties the function table to the counters; the second pointer is what each operation gets as
    // user.
    ZV_FOPS_RECORD record{&table, &counts};
    ZV_INSTANCE_SETTING setting{ZV_SET_FILE_OPS, &record};
    ASSERT_EQ(proc(ZV_CMD_SET_INSTANCE, &setting, instance, handle), ZV_OK);

    ASSERT_EQ(scanFile(path), ZV_OK);
    EXPECT_EQ(recorder.detections(), std::vector<std::string>{"1:Eicar-Test-Signature"});
    // The archive and its member are read through a single handle, and that handle is closed
    // again.
    EXPECT_EQ(counts.opens, 1);
    EXPECT_GT(counts.reads, 0);
    EXPECT_EQ(counts.closes, 1);

    recorder.events.clear();
    // The operations are still set, so the failure comes from open returning null, and the engine
    // reports it the same way as for its own files.
    EXPECT_EQ(scanFile(root.path() / "missing"), ZV_E_FILE_OPEN);
    EXPECT_TRUE(recorder.events.empty()) << "no object was started";
}

// Reads through a descriptor of its own, as the extension's operations do, holes reported as such.
struct DescriptorOps {
    // One open file with its own read position, because pread neither uses nor moves the
    // descriptor's. It is allocated in open and deleted in close.
    struct File {
        int fd;
        int64_t offset;
    };
    static void* open(const char* path, void*)
    {
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        return fd < 0 ? nullptr : new File{fd, 0};
    }
    static int64_t read(void* file, void* buffer, size_t size, void* user)
    {
        auto* handle = static_cast<File*>(file);
        // A failed read gives -1 and the end of the file gives 0; both are handed on unchanged and
        // leave the position and the byte count alone.
        const ssize_t got = ::pread(handle->fd, buffer, size, handle->offset);
        if (got > 0) {
            handle->offset += got;
            static_cast<DescriptorOps*>(user)->bytesRead += got;
        }
        return got;
    }
    static int seek(void* file, int64_t offset, int whence, void*)
    {
        auto* handle = static_cast<File*>(file);
        const int64_t base = whence == SEEK_CUR ? handle->offset : 0;
        // Handled before the general check because it has its own rule: the position moves to the
        // first data at or after offset. lseek fails when only a hole remains up to the end, and
        // that becomes -1. The comma expression stores the new position and yields 0 for success.
        if (whence == SEEK_DATA) {
            const off_t data = ::lseek(handle->fd, offset, SEEK_DATA);
            return data < 0 ? -1 : (handle->offset = data, 0);
        }
        // Any other whence, SEEK_END included, is refused, as is a target before the start of the
        // file; the old position is kept then.
        if ((whence != SEEK_SET && whence != SEEK_CUR) || base + offset < 0) {
            return -1;
        }
        handle->offset = base + offset;
        return 0;
    }
    static int64_t size(void* file, void*)
    {
        // The struct keyword is needed because a function has the same name.
        struct stat info {};
        return ::fstat(static_cast<File*>(file)->fd, &info) == 0 ? info.st_size : -1;
    }
    static int close(void* file, void*)
    {
        auto* handle = static_cast<File*>(file);
        ::close(handle->fd);
        delete handle;
        return 0;
    }
    int64_t bytesRead = 0;
};

TEST_F(ZvcoreScan, HolesAreSkippedSoWhatAHugeSparseFileHoldsIsFoundAtOnce)
{
    // 1 TiB, nearly all of it holes: data at the start, a few blocks in the middle, EICAR at the end.
    constexpr int64_t size = int64_t{1} << 40;
    const auto path = root.path() / "sparse.bin";
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string head = noise(200000);
        ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
        // Writing at an offset beyond the current end leaves a hole in between, so only about 200
        // KiB are really stored although the file measures 1 TiB.
        ASSERT_EQ(::pwrite(fd, head.data(), 4096, size / 2), 4096);
        // Ends exactly at the last byte, which also gives the file its full length.
        ASSERT_EQ(::pwrite(fd, kEicar.data(), kEicar.size(), size - static_cast<int64_t>(kEicar.size())),
                  static_cast<ssize_t>(kEicar.size()));
        ::close(fd);
    }
    // The engine's own reading has to come first: once the operations are set on the instance,
    // they stay in use for later scans.
    for (const bool throughOperations : {false, true}) {
        SCOPED_TRACE(throughOperations ? "file operations" : "own descriptor");
        DescriptorOps counts;
        ZV_FILE_OPS table{&DescriptorOps::open, &DescriptorOps::read, &DescriptorOps::seek, &DescriptorOps::size,
                          &DescriptorOps::close};
        ZV_FOPS_RECORD record{&table, &counts};
        if (throughOperations) {
            ZV_INSTANCE_SETTING setting{ZV_SET_FILE_OPS, &record};
            ASSERT_EQ(proc(ZV_CMD_SET_INSTANCE, &setting, instance, handle), ZV_OK);
        }
        recorder.events.clear();
        // Searching the holes would take minutes: stopped long before.
        recorder.periodicCount = 0;
        // A ceiling for the failing case: a scan that walks through the holes is stopped at 200
        // checks, and a stopped scan does not return ZV_OK, so the assertion below fails quickly.
        recorder.stopAtPeriodic = 200;
        ASSERT_EQ(scanFile(path), ZV_OK);
        EXPECT_EQ(recorder.detections(), std::vector<std::string>{"0:Eicar-Test-Signature"});
        // The stored data spans only a handful of 64 KiB pieces, about four at the start and one
        // each in the middle and at the end, so 64 leaves ample room.
        EXPECT_LT(recorder.of(ZV_EVENT_PERIODIC_CHECK).size(), 64u) << "holes were searched";
        if (throughOperations) {
            // 2 MiB, against 204164 bytes actually written, which leaves room for some repeated
            // reading but not for reading holes.
            EXPECT_LT(counts.bytesRead, int64_t{2} << 20);
        }
    }
}

TEST_F(ZvcoreScan, WhatCannotBeOpenedOrIsMalformedIsRefusedBeforeAnyEvent)
{
    EXPECT_EQ(scanFile(root.path() / "missing"), ZV_E_FILE_OPEN);
    EXPECT_EQ(scanFile(root.path()), ZV_E_FILE_OPEN) << "a directory";
    ZV_SCAN_REQUEST noObject{ZV_SCAN_FILE, nullptr, nullptr};
    EXPECT_EQ(proc(ZV_CMD_SCAN, &noObject, instance, handle), ZV_E_INVALID_PARAMETER);
    ZV_FILE_OBJECT noName{nullptr, nullptr, {}};
    ZV_SCAN_REQUEST unnamed{ZV_SCAN_FILE, &noName, nullptr};
    EXPECT_EQ(proc(ZV_CMD_SCAN, &unnamed, instance, handle), ZV_E_INVALID_PARAMETER);
    // A null address with a length of 16 is refused; an empty object with a real address is
    // accepted, as the first test shows.
    ZV_MEMORY_OBJECT nowhere{"m", "m", 0, 16};
    ZV_SCAN_REQUEST nullMemory{ZV_SCAN_MEMORY, &nowhere, nullptr};
    EXPECT_EQ(proc(ZV_CMD_SCAN, &nullMemory, instance, handle), ZV_E_INVALID_PARAMETER);
    ZV_SCAN_REQUEST badKind{3, &noName, nullptr};
    EXPECT_EQ(proc(ZV_CMD_SCAN, &badKind, instance, handle), ZV_E_INVALID_PARAMETER);
    EXPECT_TRUE(recorder.events.empty());

    // Set only now, after SetUp has started the engine. The 2 behind the colon is the result that
    // the scan then returns. The file holds EICAR, so a scan that ran would leave events behind.
    setenv("ZVCORE_FAIL", "12:2", 1);
    EXPECT_EQ(scanFile(file("eicar.com", kEicar)), 2);
    EXPECT_TRUE(recorder.events.empty()) << "an injected failure scans nothing";
}

TEST_F(ZvcoreScan, InstancesScanOnSeveralThreadsAtOnce)
{
    // Member "a" is longer than 64 KiB and "b" is an archive in itself, so each thread reads in
    // several pieces and also needs temporary files.
    const auto path = file("mixed.tar", tarArchive({tarMember("a", noise(70000) + kTrojan),
                                                    tarMember("b", tarArchive({tarMember("c", kEicar)}))}));
    std::vector<std::thread> threads;
    // Counts failed steps across the threads, each comparison adding 0 or 1. The only assertion on
    // it is made in the test's own thread after all have finished.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop changes it while threads are
        // starting. What is captured by reference outlives the threads, as they are joined before
        // the test returns.
        threads.emplace_back([&, t] {
            Recorder own;
            // All threads scan the same file, so their recorders would make up the same temporary
            // file names; separate directories keep them apart.
            own.tempDir = recorder.tempDir / std::to_string(t);
            fs::create_directories(own.tempDir);
            ZV_INSTANCE mine = nullptr;
            // Each instance gets its own recorder although the callback function is shared by the
            // whole engine, so no recorder is touched by two threads.
            ZV_INSTANCE_SETTING context{ZV_SET_EVENT_CONTEXT, &own};
            std::string text = path.string();
            ZV_FILE_OBJECT object{text.c_str(), text.c_str(), {}};
            ZV_SCAN_REQUEST request{ZV_SCAN_FILE, &object, nullptr};
            wrong += proc(ZV_CMD_CREATE_INSTANCE, nullptr, &mine, handle) != ZV_OK;
            wrong += proc(ZV_CMD_SET_INSTANCE, &context, mine, handle) != ZV_OK;
            for (int round = 0; round < 10; ++round) {
                own.events.clear();
                wrong += proc(ZV_CMD_SCAN, &request, mine, handle) != ZV_OK;
                wrong += own.detections() != std::vector<std::string>{"1:TR/Agent.4711@R", "2:Eicar-Test-Signature"};
            }
            wrong += proc(ZV_CMD_DESTROY_INSTANCE, nullptr, &mine, handle) != ZV_OK;
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ZvcoreScan, EachSearchFindsTheEarliestOccurrenceAcrossChunks)
{
    // The shortest signature picks the search: one byte for the short one, 16 for the sampled one.
    struct Case {
        const char* what;
        std::string content;
        const char* detection;
    };
    struct Set {
        const char* vdf;
        std::vector<Case> cases;
    };
    // Lower-case letters only, so nothing in the filler matches the patterns, which use capitals,
    // digits and the byte 01.
    const std::string text(70000, 'z'); // holds none of them
    // The rule tested is lowest start first, then order in the set. "ZQ" and "ZQ-LONGER" both
    // start at 10, and the one listed first wins. At 105, Long/Head starts there and Long/Tail at
    // 113, so Head wins although Tail is listed before it. Offset 65532 splits eight bytes into
    // four and four around 64 KiB, and 65530 splits sixteen into six and ten.
    const std::vector<Set> sets{
        {"ZVDF 1.0.0.0 2026-01-01 4\nShort/Q\thex:01\nShort/Pair\tZQ\nShort/Long\tZQ-LONGER\n"
         "Short/Eight\t12345678\n",
         {
             {"one byte at the end", text + "\x01", "Short/Q"},
             {"pair across 64 KiB", withAt(text, 65535, "ZQ"), "Short/Pair"},
             {"same start: the first listed", withAt(text, 10, "ZQ-LONGER"), "Short/Pair"},
             {"eight bytes across 64 KiB", withAt(text, 65532, "12345678"), "Short/Eight"},
             {"nothing", text, ""},
         }},
        {"ZVDF 1.0.0.0 2026-01-01 4\nLong/Later\tSIXTEEN-BYTES-XX-AND-MORE\nLong/Base\tSIXTEEN-BYTES-XX\n"
         "Long/Tail\tCCCCDDDDEEEEFFFF\nLong/Head\tAAAABBBBCCCCDDDD\n",
         {
             {"same start: the first listed", withAt(text, 100, "SIXTEEN-BYTES-XX-AND-MORE"), "Long/Later"},
             {"same start, the first cut short", withAt(text, 100, "SIXTEEN-BYTES-XX-AND"), "Long/Base"},
             {"overlapping: the earlier start, not the first listed",
              withAt(text, 105, "AAAABBBBCCCCDDDDEEEEFFFF"), "Long/Head"},
             {"across 64 KiB", withAt(text, 65530, "CCCCDDDDEEEEFFFF"), "Long/Tail"},
             {"at the very end", text + "SIXTEEN-BYTES-XX", "Long/Base"},
             {"nothing", text, ""},
         }},
    };
    // Leaves set.vdf as the only set in the directory, so engines started from here on see no
    // signatures from the fixtures.
    fs::remove(root.path() / "vdf" / "signatures.vdf");
    for (const auto& set : sets) {
        writeFile(root.path() / "vdf" / "set.vdf", set.vdf);
        // The set is read when an engine starts, so each one needs an engine of its own beside the
        // fixture's. The new engine has its own callback setting and instance, and both are set up
        // as in SetUp.
        ZV_HANDLE other = nullptr;
        ZV_START_RECORD record{};
        record.engineDirectory = engineDir.c_str();
        record.vdfDirectory = vdfDir.c_str();
        record.setFileName = ZV_SET_FILE_NAME;
        ASSERT_EQ(proc(ZV_CMD_START, &record, nullptr, &other), ZV_OK);
        ZV_GLOBAL_SETTING callback{};
        callback.id = ZV_GSET_EVENT_CALLBACK;
        callback.value.callback = &Recorder::callback;
        ASSERT_EQ(proc(ZV_CMD_SET_GLOBAL, &callback, nullptr, other), ZV_OK);
        ZV_INSTANCE mine = nullptr;
        ASSERT_EQ(proc(ZV_CMD_CREATE_INSTANCE, nullptr, &mine, other), ZV_OK);
        ZV_INSTANCE_SETTING context{ZV_SET_EVENT_CONTEXT, &recorder};
        ASSERT_EQ(proc(ZV_CMD_SET_INSTANCE, &context, mine, other), ZV_OK);
        for (const auto& test : set.cases) {
            const auto path = file("object.bin", test.content);
            recorder.events.clear();
            std::string name = path.string();
            ZV_FILE_OBJECT object{name.c_str(), name.c_str(), {}};
            ZV_SCAN_REQUEST request{ZV_SCAN_FILE, &object, nullptr};
            ASSERT_EQ(proc(ZV_CMD_SCAN, &request, mine, other), ZV_OK) << test.what;
            auto results = recorder.of(ZV_EVENT_OBJECT_RESULT);
            ASSERT_EQ(results.size(), 1u) << test.what;
            EXPECT_EQ(results[0].detection, test.detection) << set.vdf << test.what;
        }
        // Same order as in TearDown: the instance is destroyed while its engine is still running.
        EXPECT_EQ(proc(ZV_CMD_DESTROY_INSTANCE, nullptr, &mine, other), ZV_OK);
        EXPECT_EQ(proc(ZV_CMD_STOP, nullptr, nullptr, &other), ZV_OK);
    }
}

TEST_F(ZvcoreScan, PatternSyntaxAndOptionsAreCheckedWhenTheSetLoads)
{
    struct Case {
        const char* line;
        bool valid;
    };
    // Hexadecimal patterns need at least one byte and complete pairs of digits. Heuristic level 3
    // is accepted and 4 refused, and the error numbers 0 and 63 are both refused. An option may
    // not be repeated, unknown or given a value it doesn't take, and neither the pattern nor an
    // options field that is present may be empty.
    const std::vector<Case> cases{
        {"A\thex:00ff", true},          {"A\tplain text", true},       {"A\thex:0", false},
        {"A\thex:", false},             {"A\thex:zz", false},          {"A\tx\theur=3,flags=9,removable", true},
        {"A\tx\theur=4", false},        {"A\tx\terror=63", false},     {"A\tx\terror=0", false},
        {"A\tx\tslow=1,slow=2", false}, {"A\tx\tfast=1", false},       {"A\tx\tremovable=1", false},
        {"A\tx\t", false},              {"A\t\tflags=1", false},
    };
    for (const auto& test : cases) {
        // The same file is rewritten for each case and lies beside the fixture's set, so one
        // malformed line is enough to make the whole start fail.
        writeFile(root.path() / "vdf" / "case.vdf", std::string("ZVDF 1.0.0.0 2026-01-01 1\n") + test.line + "\n");
        ZV_HANDLE other = nullptr;
        ZV_START_RECORD record{};
        record.engineDirectory = engineDir.c_str();
        record.vdfDirectory = vdfDir.c_str();
        record.setFileName = ZV_SET_FILE_NAME;
        EXPECT_EQ(proc(ZV_CMD_START, &record, nullptr, &other), test.valid ? ZV_OK : ZV_E_VDF_READ) << test.line;
        // A refused start is expected to leave no engine behind, so only one that was handed out
        // is stopped.
        if (other != nullptr) {
            EXPECT_EQ(proc(ZV_CMD_STOP, nullptr, nullptr, &other), ZV_OK);
        }
    }

    // Hexadecimal patterns are searched as bytes; test magics are no malware names.
    ASSERT_EQ(scanMemory(noise(100) + kEicar), ZV_OK);
    EXPECT_EQ(recorder.detections(), std::vector<std::string>{"0:Eicar-Test-Signature"});
    ZV_GLOBAL_SETTING keep{};
    keep.id = ZV_GSET_KEEP_NAMES;
    keep.value.number = 1;
    ASSERT_EQ(proc(ZV_CMD_SET_GLOBAL, &keep, nullptr, handle), ZV_OK);
    // A named string, because the setting holds only a pointer to its characters and would dangle
    // with a temporary.
    const std::string names = (root.path() / "names.txt").string();
    ZV_GLOBAL_SETTING write{};
    write.id = ZV_GSET_NAMES_FILE;
    write.value.path = names.c_str();
    // The file is written by this command itself, as it is read back right below.
    ASSERT_EQ(proc(ZV_CMD_SET_GLOBAL, &write, nullptr, handle), ZV_OK);
    std::ifstream in(names);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // One name per line in byte order, taken from the whole set: five of the six were not detected
    // by this engine in the scan above.
    EXPECT_EQ(all, "ADWARE/Popper.B\nAPPL/RemoteTool.C\nEicar-Test-Signature\nHEUR/Dropper.Gen\nTR/Agent.4711@R\n"
                   "W97M/Melissa.A\n");
}

} // namespace
