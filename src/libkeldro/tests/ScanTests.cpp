// Scans through the exported interface against the stand-in engine: callback registration, target
// forms, reports of files and archives, stops, the char-form adapters and the simple scan.
#include "src/libkeldro/tests/ScanFixture.hpp"

#include <atomic>
#include <algorithm>
#include <clocale>
#include <cstring>
#include <mutex>
#include <cstdint>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <thread>

using namespace ScanTest;

namespace {

int answerZero(KELDRO_CALLBACK_DATA*)
{
    return 0;
}

// Registration and scans from inside a running callback must be refused.
std::atomic<unsigned int> gNestedResult{0};
std::atomic<unsigned int> gNestedScan{0};
// Here the user data is the address of an instance pointer, not a Recorder, so the test has to
// replace what SetUp installed. Results are stored and checked after the scan, and the answer 0
// lets the outer scan run to its normal end.
int registerInside(KELDRO_CALLBACK_DATA* data)
{
    auto* instance = *static_cast<KELDRO_INSTANCE**>(data->user_data);
    gNestedResult = KELDRO_register_callback(instance, KELDRO_CALLBACK_ARCHIVE_OPEN, answerZero);
    gNestedScan = KELDRO_scan_unix(instance, "/");
    return 0;
}

} // namespace

using ScanCallbacks = ScanFixture;

// Covers which callback ids are accepted, how double registration and removal are answered, and
// how the answers change while a callback runs and after shutdown.
TEST_F(ScanCallbacks, RegistrationAnswersByIdAndState)
{
    // Expected results of two registrations in a row and then one removal. Case{0, 0, 1, 0} is a
    // valid id: accepted, refused as a duplicate, removed. An unknown id such as 11 is refused in
    // all three steps.
    struct Case {
        int id;
        unsigned int first, second, removal;
    };
    // Valid ids register once; a second registration is refused until removed. Others are refused.
    for (const Case& c : {Case{0, 0, 1, 0}, Case{3, 0, 1, 0}, Case{4, 0, 1, 0}, Case{8, 0, 1, 0}, Case{9, 0, 1, 0},
                          Case{10, 0, 1, 0}, Case{101, 0, 1, 0}, Case{102, 0, 1, 0}, Case{1, 1, 1, 1}, Case{2, 1, 1, 1},
                          Case{11, 1, 1, 1}, Case{-1, 1, 1, 1}, Case{103, 1, 1, 1}}) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(KELDRO_register_callback(instance, c.id, answerZero), c.first);
        EXPECT_EQ(KELDRO_register_callback(instance, c.id, answerZero), c.second);
        EXPECT_EQ(KELDRO_unregister_callback(instance, c.id, answerZero), c.removal);
        // Nothing is registered any more at this point, whichever kind of id it was, so a further
        // removal is refused for all of them. It also leaves each id free for the checks below.
        EXPECT_EQ(KELDRO_unregister_callback(instance, c.id, answerZero), 1u);
    }
    EXPECT_EQ(KELDRO_register_callback(nullptr, 0, answerZero), 1u);
    EXPECT_EQ(KELDRO_register_callback(instance, 0, nullptr), 1u);
    EXPECT_EQ(KELDRO_register_callback_unix(instance, 0, nullptr), 1u);
    EXPECT_EQ(KELDRO_unregister_callback(instance, 0, nullptr), 1u);

    // Busy while one of the instance's callbacks runs.
    KELDRO_INSTANCE* self = instance;
    // Takes the place of the recorder as user data, in the form registerInside expects. The local
    // variable has to stay alive until the scan returns.
    ASSERT_EQ(KELDRO_set_user_data(instance, &self), 0u);
    ASSERT_EQ(KELDRO_register_callback(instance, KELDRO_CALLBACK_PRESCAN, registerInside), 0u);
    EXPECT_EQ(KELDRO_scan_unix(instance, file("clean.txt", "hello").c_str()), 0u);
    EXPECT_EQ(gNestedResult.load(), KELDRO_E_BUSY);
    EXPECT_EQ(gNestedScan.load(), KELDRO_E_BUSY);
    // The same registration that was refused from inside the callback now succeeds. This shows
    // that the refusal came from the running callback and that the nested attempt left nothing
    // registered.
    EXPECT_EQ(KELDRO_register_callback(instance, KELDRO_CALLBACK_ARCHIVE_OPEN, answerZero), 0u);

    ASSERT_EQ(KELDRO_release_instance(&instance), 0u);
    ASSERT_EQ(KELDRO_uninitialize(), 0u);
    // A null instance gave 1 while the library was running; after shutdown the same call gives a
    // different code, so the library state is checked before the arguments.
    EXPECT_EQ(KELDRO_register_callback(nullptr, 0, answerZero), KELDRO_E_NOT_INITIALIZED);
}

using Scans = ScanFixture;

// An infection is not an error: the scan still returns 0, and the finding arrives only through the
// callbacks, as status 1 followed by the closing status 4. The prescan announcement comes once for
// the single object.
TEST_F(Scans, EicarFileIsReportedInfectedThenFinishedAndTheScanSucceeds)
{
    registerAll();
    std::string path = file("eicar.com", kEicar);
    ASSERT_EQ(KELDRO_scan_unix(instance, path.c_str()), 0u);
    EXPECT_EQ(recorder.codes(KELDRO_CALLBACK_FILE_STATUS), (std::vector<int>{1, 4}));
    auto status = recorder.byId(KELDRO_CALLBACK_FILE_STATUS);
    EXPECT_EQ(status[0].name, path);
    EXPECT_EQ(status[0].malware, "Eicar-Test-Signature");
    EXPECT_EQ(status[0].category, "virus");
    EXPECT_EQ(status[0].fileType, static_cast<uint32_t>(KELDRO_FILE_TYPE_PLAIN));
    EXPECT_EQ(recorder.byId(KELDRO_CALLBACK_PRESCAN).size(), 1u);
    EXPECT_TRUE(recorder.errorCodes().empty());
}

TEST_F(Scans, CleanFileGivesOnlyTheFinalReport)
{
    registerAll();
    ASSERT_EQ(KELDRO_scan_unix(instance, file("clean.txt", "nothing here").c_str()), 0u);
    EXPECT_EQ(recorder.codes(KELDRO_CALLBACK_FILE_STATUS), (std::vector<int>{4}));
}

// The signature file does hold a pattern for this content, APPL/RemoteTool.C. With the options
// left at their defaults the match is not reported, and only the closing status arrives.
TEST_F(Scans, DetectionOfAnUnselectedCategoryIsDropped)
{
    registerAll();
    ASSERT_EQ(KELDRO_scan_unix(instance, file("tool.bin", kApplication).c_str()), 0u);
    EXPECT_EQ(recorder.codes(KELDRO_CALLBACK_FILE_STATUS), (std::vector<int>{4}));
}

TEST_F(Scans, ArchiveMembersAreNamedAfterTheirArchive)
{
    registerAll();
    set(3, "1"); // ARCHIVE_SCAN
    // An archive within an archive: the trojan sits two levels deep, so its reported name carries
    // two separators, outer.tar to inner.tar to deep.bin.
    std::string inner = tarArchive({tarMember("deep.bin", kTrojan)});
    std::string path = file("outer.tar", tarArchive({tarMember("readme.txt", "hello"), tarMember("eicar.com", kEicar),
                                                     tarMember("inner.tar", inner)}));
    ASSERT_EQ(KELDRO_scan_unix(instance, path.c_str()), 0u);
    std::vector<std::string> infected;
    // Other statuses also arrive during an archive scan, so only infected ones are collected. The
    // list is compared as a whole, which fixes the order of the findings as well as their names.
    for (const auto& report : recorder.byId(KELDRO_CALLBACK_FILE_STATUS)) {
        if (report.status == KELDRO_STATUS_INFECTED) {
            infected.push_back(report.name + " = " + report.malware);
            EXPECT_EQ(report.fileType, static_cast<uint32_t>(KELDRO_FILE_TYPE_IN_CONTAINER));
        }
    }
    EXPECT_EQ(infected, (std::vector<std::string>{path + " --> eicar.com = Eicar-Test-Signature",
                                                  path + " --> inner.tar --> deep.bin = TR/Agent.4711"}));
    // One opening for the outer archive and one for inner.tar; the plain members add none.
    EXPECT_EQ(recorder.byId(KELDRO_CALLBACK_ARCHIVE_OPEN).size(), 2u);
    EXPECT_EQ(recorder.codes(KELDRO_CALLBACK_FILE_STATUS).back(), KELDRO_STATUS_FINISHED);
}

// The tar format stores members uncompressed, so the test signature's bytes are present in the
// file as they are. With option 3 not set, the scan still gives neither an infection nor an
// archive opening.
TEST_F(Scans, ArchiveIsNotOpenedWithArchiveScanOff)
{
    registerAll();
    std::string path = file("one.tar", tarArchive({tarMember("eicar.com", kEicar)}));
    ASSERT_EQ(KELDRO_scan_unix(instance, path.c_str()), 0u);
    EXPECT_EQ(recorder.codes(KELDRO_CALLBACK_FILE_STATUS), (std::vector<int>{4}));
    EXPECT_TRUE(recorder.byId(KELDRO_CALLBACK_ARCHIVE_OPEN).empty());
}

// The log callback is a plain function without access to the test, so its messages go to these
// globals. Nothing clears the list; the test searches for a line with its own temporary path in
// it, which tells it from other messages.
std::mutex gLogLock;
std::vector<std::string> gLog;

void captureLog(int, const char* message, void*)
{
    std::lock_guard guard(gLogLock);
    gLog.push_back(message);
}

// A non-zero answer to prescan makes the library pass over the object without failing the scan. As
// the file would otherwise be reported infected, the absence of that status shows that the skip
// worked, and the log line shows the reason given.
TEST_F(Scans, PrescanAnswerSkipsTheObject)
{
    registerAll();
    recorder.answer = 1;
    recorder.answerFor = KELDRO_CALLBACK_PRESCAN;
    ASSERT_EQ(KELDRO_set_log_callback_unix(captureLog, KELDRO_LOG_DEBUG, nullptr), 0u);
    std::string path = file("eicar.com", kEicar);
    unsigned int result = KELDRO_scan_unix(instance, path.c_str());
    // Removed before the result is asserted: a failing ASSERT returns at once and would leave the
    // callback installed for later tests, since it is set for the whole library and not for one
    // instance.
    KELDRO_set_log_callback_unix(nullptr, 0, nullptr);
    ASSERT_EQ(result, 0u);
    for (int status : recorder.codes(KELDRO_CALLBACK_FILE_STATUS)) {
        EXPECT_NE(status, KELDRO_STATUS_INFECTED);
    }
    std::lock_guard guard(gLogLock);
    const std::string line =
        "File '" + path + "' will not be scanned as requested in the pre scan actions (filters, exclusions)";
    EXPECT_NE(std::find(gLog.begin(), gLog.end(), line), gLog.end());
}

TEST_F(Scans, BlackNameRuleSkipsTheObjectWithCode40)
{
    registerAll();
    set(123, "black,white"); // MATCH_ORDER
    set(131, "/^eicar\\./");  // MATCH_BLACK
    // The rule is anchored at the start of the name, while the target path begins with the
    // temporary directory. A match therefore means that the rule is tried on the file name without
    // its directories.
    std::string path = file("eicar.com", kEicar);
    ASSERT_EQ(KELDRO_scan_unix(instance, path.c_str()), 0u);
    // The skip is announced as an error report, yet the scan itself returns 0 and the object still
    // gets its closing status.
    EXPECT_EQ(recorder.errorCodes(), (std::vector<int>{KELDRO_E_MATCHED}));
    EXPECT_EQ(recorder.codes(KELDRO_CALLBACK_FILE_STATUS), (std::vector<int>{KELDRO_STATUS_FINISHED}));
    {
        // The lock is held just for the clearing. Recorder::callback takes the same mutex, so
        // keeping it through the next scan would block the callback for good.
        std::lock_guard guard(recorder.lock);
        recorder.reports.clear();
    }
    // Same content under a name that the rule doesn't match: it is scanned and found infected, so
    // the first skip came from the name alone.
    ASSERT_EQ(KELDRO_scan_unix(instance, file("other.com", kEicar).c_str()), 0u);
    EXPECT_EQ(recorder.codes(KELDRO_CALLBACK_FILE_STATUS), (std::vector<int>{1, 4}));
}

TEST_F(Scans, ArchiveMaxCountStopsTheScanWithCode30)
{
    registerAll();
    set(3, "1");
    set(7, "2"); // ARCHIVE_MAX_COUNT
    std::vector<std::string> members;
    for (int i = 0; i < 5; ++i) {
        members.push_back(tarMember("m" + std::to_string(i) + ".txt", "clean"));
    }
    // The infected member is placed far behind the limit of 2, at position six. If the limit
    // failed to stop the scan, it would show up as an infected status below.
    members.push_back(tarMember("last.com", kEicar));
    std::string path = file("many.tar", tarArchive(members));
    // Reaching the limit is seen in two places, the result of the scan and an error report. The
    // error list is searched for the code, not compared as a whole, so further reports don't fail
    // the test.
    EXPECT_EQ(KELDRO_scan_unix(instance, path.c_str()), static_cast<unsigned int>(KELDRO_E_HIT_MAX_COUNT));
    auto codes = recorder.errorCodes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), KELDRO_E_HIT_MAX_COUNT), codes.end());
    std::vector<std::string> begun;
    for (const auto& report : recorder.byId(KELDRO_CALLBACK_PRESCAN)) {
        begun.push_back(report.name);
    }
    // The periodic check after the second member stops the scan before a third one begins.
    EXPECT_EQ(begun, (std::vector<std::string>{path, path + " --> m0.txt", path + " --> m1.txt"}));
    for (int status : recorder.codes(KELDRO_CALLBACK_FILE_STATUS)) {
        EXPECT_NE(status, KELDRO_STATUS_INFECTED);
    }
}

TEST_F(Scans, AbortFromAnotherThreadStopsTheScanWith31)
{
    registerAll();
    std::string path = file("slow.bin", kSlow);
    std::atomic<bool> done{false};
    unsigned int result = 0;
    std::thread scanner([&] {
        result = KELDRO_scan_unix(instance, path.c_str());
        done = true;
    });
    // The signal is sent once the scan is inside the engine (its object was announced).
    while (recorder.byId(KELDRO_CALLBACK_PRESCAN).empty()) {
        std::this_thread::yield();
    }
    // An unsupported signal is refused and must not disturb the running scan; only the second call
    // ends it.
    EXPECT_EQ(KELDRO_send_signal(instance, 2), static_cast<unsigned int>(KELDRO_E_NOT_SUPPORTED));
    EXPECT_EQ(KELDRO_send_signal(instance, KELDRO_SIGNAL_ABORT), 0u);
    // The result is an ordinary variable written by the scan thread, so it may only be read after
    // the join.
    scanner.join();
    EXPECT_EQ(result, static_cast<unsigned int>(KELDRO_E_ABORTED));
    auto codes = recorder.errorCodes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), KELDRO_E_ABORTED), codes.end());

    // The request is consumed: the next scan runs normally.
    EXPECT_EQ(KELDRO_scan_unix(instance, file("clean.txt", "x").c_str()), 0u);
}

// A signal sent while no scan is running is accepted and kept for the next one. The infected file
// would otherwise give 0, so the result can only come from the waiting request.
TEST_F(Scans, AbortRequestedBeforeTheScanIsDetectedAtTheFirstCheck)
{
    registerAll();
    ASSERT_EQ(KELDRO_send_signal(instance, KELDRO_SIGNAL_ABORT), 0u);
    EXPECT_EQ(KELDRO_scan_unix(instance, file("eicar.com", kEicar).c_str()),
              static_cast<unsigned int>(KELDRO_E_ABORTED));
}

// For a clean file the closing report is the only file status, so the answer 1 arrives when the
// object is already done. It still turns the result of the scan into an abort.
TEST_F(Scans, CallbackAnsweringNonZeroToTheFinalReportGives31)
{
    registerAll();
    recorder.answer = 1;
    recorder.answerFor = KELDRO_CALLBACK_FILE_STATUS;
    EXPECT_EQ(KELDRO_scan_unix(instance, file("clean.txt", "x").c_str()), static_cast<unsigned int>(KELDRO_E_ABORTED));
}

TEST_F(Scans, MissingFileIsReportedForTheTarget)
{
    registerAll();
    // Only the path is built; the helper that would create the file is not used.
    std::string path = (root / "missing").string();
    EXPECT_EQ(KELDRO_scan_unix(instance, path.c_str()), static_cast<unsigned int>(KELDRO_E_FILE_OPEN));
    auto errors = recorder.byId(KELDRO_CALLBACK_ERROR_REPORT);
    // Exactly one report, naming the target as it was passed in.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].name, path);
    EXPECT_EQ(errors[0].code, KELDRO_E_FILE_OPEN);
}

// The content matches the signature line with error=14, which makes the engine fail on this file.
// For a scan of a single file that failure becomes the scan's own result.
TEST_F(Scans, FailureOfTheScannedFileIsItsResult)
{
    registerAll();
    std::string path = file("unreadable.bin", kReadError);
    EXPECT_EQ(KELDRO_scan_unix(instance, path.c_str()), static_cast<unsigned int>(KELDRO_E_FILE_READ));
    auto errors = recorder.byId(KELDRO_CALLBACK_ERROR_REPORT);
    // A count of one shows that the failure is not reported a second time for the target. The
    // closing status still follows, unlike the target errors in EveryTargetFormAndItsErrors, which
    // give no file status.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].name, path);
    EXPECT_EQ(errors[0].code, KELDRO_E_FILE_READ);
    EXPECT_EQ(recorder.codes(KELDRO_CALLBACK_FILE_STATUS), (std::vector<int>{KELDRO_STATUS_FINISHED}));
}

// The failure lasts beyond the scan that caused it. The second target is clean, yet it gets the
// same code, and the missing prescan report shows that it was refused before its object was even
// begun.
TEST_F(Scans, EngineThatLostItsNamesRefusesLaterScans)
{
    registerAll();
    EXPECT_EQ(KELDRO_scan_unix(instance, file("names.bin", kNamesLost).c_str()),
              static_cast<unsigned int>(KELDRO_E_VDF_READ));
    {
        std::lock_guard guard(recorder.lock);
        recorder.reports.clear();
    }
    std::string clean = file("clean.txt", "x");
    EXPECT_EQ(KELDRO_scan_unix(instance, clean.c_str()), static_cast<unsigned int>(KELDRO_E_VDF_READ));
    EXPECT_EQ(recorder.errorCodes(), (std::vector<int>{KELDRO_E_VDF_READ}));
    EXPECT_TRUE(recorder.byId(KELDRO_CALLBACK_PRESCAN).empty());
}

TEST_F(Scans, ScanDetailsTextLineFollowsItsOptions)
{
    registerAll();
    // Not one of the kinds covered by registerAll. The wide registration is needed because
    // Recorder reads this text as wide in any case.
    ASSERT_EQ(KELDRO_register_callback(instance, KELDRO_CALLBACK_SCAN_DETAILS_TEXT, Recorder::callback), 0u);
    std::string clean = file("clean.txt", "x");
    std::string infected = file("eicar.com", kEicar);
    struct Case {
        const char* details;
        const char* always;
        std::string target;
        size_t lines;
    };
    // Option 119 gives a line for infected objects only, option 401 also for clean ones, even with
    // 119 off. The reports are cleared for each case, so the counts don't add up across the loop.
    for (const Case& c : {Case{"0", "0", infected, 0}, Case{"1", "0", infected, 1}, Case{"1", "0", clean, 0},
                          Case{"0", "1", clean, 1}}) {
        SCOPED_TRACE(std::string(c.details) + c.always + c.target);
        set(119, c.details); // KELDRO_SCAN_DETAILS
        set(401, c.always);  // KELDRO_SCAN_DETAILS_ALWAYS
        {
            std::lock_guard guard(recorder.lock);
            recorder.reports.clear();
        }
        ASSERT_EQ(KELDRO_scan_unix(instance, c.target.c_str()), 0u);
        auto lines = recorder.byId(KELDRO_CALLBACK_SCAN_DETAILS_TEXT);
        ASSERT_EQ(lines.size(), c.lines);
        if (!lines.empty()) {
            EXPECT_EQ(lines[0].name, c.target);
            // Recorder keeps the details line in the malware field. Only a fixed part of the line
            // is compared, and the whole line is printed on failure.
            EXPECT_NE(lines[0].malware.find(" !strict; 0x0000; 0x00000000; 0x00000000;"), std::string::npos)
                << lines[0].malware;
        }
    }
}

using ScanTargets = ScanFixture;

TEST_F(ScanTargets, EveryTargetFormAndItsErrors)
{
    registerAll();
    // Static, so the bytes stay at one address that can be passed as text. The pattern is followed
    // by other words, so a match inside the buffer is enough.
    static const char buffer[] = "ZVTEST-TROJAN-AGENT-4711 in memory";
    char address[64];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(buffer));
    // The form is address, size and display name. The size leaves out the closing zero byte: 34 of
    // the array's 35 bytes.
    std::string memory = std::string("mem://") + address + "," + std::to_string(sizeof buffer - 1) + ",buffer.bin";
    std::string eicarPath = file("eicar.com", kEicar);

    struct Case {
        std::string target;
        bool memoryScan;
        unsigned int result;
        std::string reportedName; // of the target-error report, or of the infected object
        int status;               // file status expected for the object (0: none)
    };
    // Result 1 stands for targets whose form is wrong, such as an empty or missing part;
    // well-formed ones that can't be used get a specific code. In the hex rows, 746d70 is "tmp"
    // and so not absolute, 2F746D7 has an odd number of digits, 2F7Z holds a non-digit, and 2F00
    // would put a zero byte into the path. The size 4294967296 is one more than 32 bits can hold.
    const std::vector<Case> cases = {
        {memory, false, KELDRO_E_NOT_SUPPORTED, memory, 0},
        {memory, true, 0, "buffer.bin", KELDRO_STATUS_INFECTED},
        {"mem://" + std::string(address) + ",16,", true, 1, "", 0},
        {"mem://,16,name", true, 1, "", 0},
        {"mem://0x1000,0,name", true, 1, "", 0},
        {"mem://0x1000,16", true, 1, "", 0},
        {"mem://zz,16,name", true, 1, "", 0},
        {"mem://0x7fffffffffffffff,16,name", true, KELDRO_E_NON_ADDRESSABLE, "", 0},
        {"mem://0x1000,4294967296,name", true, KELDRO_E_NON_ADDRESSABLE, "", 0},
        {"shmem://,name", true, 1, "", 0},
        {"shmem://segment,", true, 1, "", 0},
        {"shmem://", true, 1, "", 0},
        {"shmem://keldro-no-such-segment,name", true, KELDRO_E_FILE_READ, "", 0},
        {"hex_enc://" + hexOf(eicarPath), false, 0, hexOf(eicarPath), KELDRO_STATUS_INFECTED},
        {"hex_enc://746d70", false, KELDRO_E_NOT_ABSOLUTE_PATH, "746d70", 0},
        {"hex_enc://2F746D7", false, KELDRO_E_CONVERSION_FAILED, "2F746D7", 0},
        {"hex_enc://2F7Z", false, KELDRO_E_CONVERSION_FAILED, "2F7Z", 0},
        {"hex_enc://2F00", false, KELDRO_E_CONVERSION_FAILED, "2F00", 0},
        {"hex_enc://", false, 1, "", 0},
        {"clqhash://" + std::string(64, 'a'), false, KELDRO_E_CLQ_DISABLED, "", 0},
        {eicarPath, false, 0, eicarPath, KELDRO_STATUS_INFECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        set(422, c.memoryScan ? "1" : "0");
        {
            std::lock_guard guard(recorder.lock);
            recorder.reports.clear();
        }
        EXPECT_EQ(KELDRO_scan_unix(instance, c.target.c_str()), c.result);
        // A refused target gives exactly one error report and no file status at all; an accepted
        // one is judged by its first file status.
        if (c.result != 0) {
            auto errors = recorder.byId(KELDRO_CALLBACK_ERROR_REPORT);
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].code, static_cast<int>(c.result));
            EXPECT_EQ(errors[0].name, c.reportedName.empty()
                                          ? (c.target.rfind("hex_enc://", 0) == 0 ? c.target.substr(10) : c.target)
                                          : c.reportedName);
            EXPECT_TRUE(recorder.byId(KELDRO_CALLBACK_FILE_STATUS).empty());
        } else {
            auto status = recorder.byId(KELDRO_CALLBACK_FILE_STATUS);
            ASSERT_FALSE(status.empty());
            EXPECT_EQ(status[0].status, c.status);
            EXPECT_EQ(status[0].name, c.reportedName);
        }
    }
}

TEST_F(ScanTargets, SharedMemorySegmentIsScanned)
{
    registerAll();
    // A decimal segment name is a System V key.
    key_t key = static_cast<key_t>(0x4b450000 + (getpid() & 0xffff));
    // IPC_EXCL makes the call fail if the key is already taken, so a foreign segment is never
    // written to or removed. The process id in the low 16 bits keeps parallel runs apart; process
    // 4660 gets key 1262817844.
    int id = shmget(key, 4096, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0);
    void* base = shmat(id, nullptr, 0);
    // shmat signals failure with the address -1 and not with a null pointer.
    ASSERT_NE(base, reinterpret_cast<void*>(-1));
    std::memcpy(base, kTrojan.data(), kTrojan.size());
    std::string target = "shmem://" + std::to_string(key) + ",segment.bin";
    EXPECT_EQ(KELDRO_scan_unix(instance, target.c_str()), 0u);
    // The scan above is checked with EXPECT, so a failure there still reaches these two calls.
    // Without them the segment would outlive the test process.
    shmdt(base);
    shmctl(id, IPC_RMID, nullptr);
    auto status = recorder.byId(KELDRO_CALLBACK_FILE_STATUS);
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status[0].status, KELDRO_STATUS_INFECTED);
    EXPECT_EQ(status[0].name, "segment.bin");
}

TEST_F(ScanTargets, WideFormRefusesNullArguments)
{
    EXPECT_EQ(KELDRO_scan(nullptr, L"/tmp"), 1u);
    EXPECT_EQ(KELDRO_scan(instance, nullptr), 1u);
    EXPECT_EQ(KELDRO_scan_unix(instance, nullptr), 1u);
    registerAll();
    std::string path = file("eicar.com", kEicar);
    // Widens byte by byte, which is right only for ASCII; the temporary directory and the file
    // name keep to that.
    std::wstring wide(path.begin(), path.end());
    EXPECT_EQ(KELDRO_scan(instance, wide.c_str()), 0u);
    EXPECT_EQ(recorder.codes(KELDRO_CALLBACK_FILE_STATUS), (std::vector<int>{1, 4}));
}

using ScanAdapters = ScanFixture;

// Comparing whole strings proves the conversion. Wide text read as char would stop at the first
// zero byte, on a little-endian machine after the leading "/".
TEST_F(ScanAdapters, CharFormCallbacksGetCharTexts)
{
    registerAll(true);
    std::string path = file("eicar.com", kEicar);
    ASSERT_EQ(KELDRO_scan_unix(instance, path.c_str()), 0u);
    auto status = recorder.byId(KELDRO_CALLBACK_FILE_STATUS);
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0].name, path);
    EXPECT_EQ(status[0].malware, "Eicar-Test-Signature");
    EXPECT_EQ(status[0].category, "virus");
}

TEST_F(ScanAdapters, NameThatDoesNotConvertIsScannedAndReportedEscaped)
{
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    // Copied because a later setlocale call may overwrite the string behind the returned pointer.
    std::string saved = previous != nullptr ? previous : "C";
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    registerAll(true);
    // The byte 0xff never occurs in valid UTF-8, so this name can't be converted under the locale
    // set above. The real backslash in the name is there to test how the escaping treats its own
    // escape character.
    std::string path = file(std::string("bad\xff\\name.com"), kEicar);
    unsigned int result = KELDRO_scan_unix(instance, path.c_str());
    // Restored before anything is asserted, as a failing ASSERT would return with the changed
    // locale still active for the whole process.
    std::setlocale(LC_CTYPE, saved.c_str());
    ASSERT_EQ(result, 0u);
    auto status = recorder.byId(KELDRO_CALLBACK_FILE_STATUS);
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0].status, KELDRO_STATUS_INFECTED);
    // Both the invalid byte and the genuine backslash appear as \x and two hex digits. Escaping
    // the backslash too keeps the text unambiguous: a name that really contains "\xff" as
    // characters looks different.
    EXPECT_EQ(status[0].name, (root / "bad\\xff\\x5cname.com").string());
}

using SimpleScan = ScanFixture;

// Uses the simple scan without registering any callbacks first. Unlike KELDRO_scan, which returns
// 0 for an infected file, it returns a code of its own for that case.
TEST_F(SimpleScan, SummarisesCleanAndInfectedFiles)
{
    KELDRO_SIMPLE_SCAN_RESULT result{};
    std::string clean = file("clean.txt", "x");
    std::wstring wideClean(clean.begin(), clean.end());
    EXPECT_EQ(KELDRO_simple_scan(instance, wideClean.c_str(), &result), 0u);
    // A clean file is counted as an object but gets no item, so an empty list together with 0
    // means nothing was found.
    EXPECT_EQ(result.item_count, 0u);
    EXPECT_EQ(result.objects, 1);

    std::string infected = file("eicar.com", kEicar);
    std::wstring wideInfected(infected.begin(), infected.end());
    EXPECT_EQ(KELDRO_simple_scan(instance, wideInfected.c_str(), &result),
              static_cast<unsigned int>(KELDRO_S_INFECTED));
    ASSERT_EQ(result.item_count, 1u);
    EXPECT_EQ(result.infected, 1);
    EXPECT_EQ(result.items[0].status, 1u);
    EXPECT_EQ(narrow(result.items[0].object_name), infected);
    EXPECT_EQ(narrow(result.items[0].malware_name), "Eicar-Test-Signature");

    // The char form fills a structure of its own, whose texts can be compared directly without
    // narrow.
    KELDRO_SIMPLE_SCAN_RESULT_UNIX charResult{};
    EXPECT_EQ(KELDRO_simple_scan_unix(instance, infected.c_str(), &charResult),
              static_cast<unsigned int>(KELDRO_S_INFECTED));
    ASSERT_EQ(charResult.item_count, 1u);
    EXPECT_STREQ(charResult.items[0].object_name, infected.c_str());
    EXPECT_STREQ(charResult.items[0].malware_category, "virus");

    // The caller's own callbacks and user data are back afterwards.
    registerAll();
    // That registerAll succeeded shows that no registration of the simple scan was left behind,
    // since a taken id would have been refused. The recorder getting its reports shows that the
    // user data points to it again. It was not registered during the simple scans, so the two
    // statuses come from this scan alone.
    ASSERT_EQ(KELDRO_scan_unix(instance, infected.c_str()), 0u);
    EXPECT_EQ(recorder.codes(KELDRO_CALLBACK_FILE_STATUS), (std::vector<int>{1, 4}));
}

TEST_F(SimpleScan, TargetErrorGivesTheScanResultAndAnErrorItem)
{
    KELDRO_SIMPLE_SCAN_RESULT result{};
    // The digits decode to the relative path "tmp". The refusal is returned as the result and also
    // appears as one item with status 3, so a caller that looks only at the items sees it as well.
    EXPECT_EQ(KELDRO_simple_scan(instance, L"hex_enc://746d70", &result),
              static_cast<unsigned int>(KELDRO_E_NOT_ABSOLUTE_PATH));
    ASSERT_EQ(result.item_count, 1u);
    EXPECT_EQ(result.items[0].status, 3u);
    EXPECT_EQ(result.items[0].error_code, static_cast<uint32_t>(KELDRO_E_NOT_ABSOLUTE_PATH));
    // A null target is answered with 1, as in the ordinary scan functions.
    EXPECT_EQ(KELDRO_simple_scan(instance, nullptr, &result), 1u);
}
