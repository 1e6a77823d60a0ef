// Scan internals: target parsing, escaped names, report texts, the progress rate limit, the
// char-form adapter's conversion failure and the scan time-out with a replaced clock.
#include "src/libkeldro/tests/ScanFixture.hpp"

extern "C" {
#include "callbacks.h"
#include "dispatch.h"
#include "zvcore_interface.h"
#include "ktimer.h"
#include "target.h"
}

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstring>
#include <memory>

namespace {

// One row of the parse table. cloudMode and memory go straight into keldro_target_parse, while
// result and kind are what it must return and store. The kind is compared in the failing rows too,
// so a refused target must still be classified by its prefix.
struct ParseCase {
    const char* text;
    int cloudMode;
    bool memory;
    unsigned int result;
    keldro_target_kind kind;
};

TEST(ScanTargetParse, ClassifiesAndValidatesEveryForm)
{
    const std::string hash(64, 'A');
    const std::string twoHashes = "clqhash://" + hash + "," + std::string(64, '0');
    // Each broken list breaks one rule: an empty piece between two commas, 63 digits instead of
    // 64, or a 'g' as the 64th character. Their rows use cloud mode 2, where the answer is 1 and
    // not the code for a disabled lookup, so the fault in the text is what gets reported.
    const std::string emptyPiece = "clqhash://" + hash + ",," + hash;
    const std::string shortHash = "clqhash://" + std::string(63, 'a');
    const std::string badDigit = "clqhash://" + std::string(63, 'a') + "g";
    const ParseCase cases[] = {
        {"/tmp/file", 0, false, 0, KELDRO_TARGET_FILE},
        {"relative/file", 0, false, 0, KELDRO_TARGET_FILE},
        {"MEM://0x10,1,n", 0, false, 0, KELDRO_TARGET_FILE}, // prefixes are case-sensitive
        {"mem://0x1000,16,name", 0, false, KELDRO_E_NOT_SUPPORTED, KELDRO_TARGET_MEMORY},
        {"mem://0x1000,16,name", 0, true, 0, KELDRO_TARGET_MEMORY},
        {"mem://1000,16,a,b", 0, true, 0, KELDRO_TARGET_MEMORY},
        {"mem://0x1000 ,16 ,name", 0, true, 0, KELDRO_TARGET_MEMORY},
        {"mem://", 0, true, 1, KELDRO_TARGET_MEMORY},
        {"mem://0x1000,-16,name", 0, true, 1, KELDRO_TARGET_MEMORY},
        {"mem://0x1000,16x,name", 0, true, 1, KELDRO_TARGET_MEMORY},
        {"mem://0x1000,,name", 0, true, 1, KELDRO_TARGET_MEMORY},
        {"mem://0xffffffffffffffffff,1,name", 0, true, 1, KELDRO_TARGET_MEMORY},
        {"mem://0x7ffffffffffffff0,16,name", 0, true, KELDRO_E_NON_ADDRESSABLE, KELDRO_TARGET_MEMORY},
        {"shmem://seg,file", 0, false, 0, KELDRO_TARGET_SHARED_MEMORY},
        {"shmem://s", 0, false, 1, KELDRO_TARGET_SHARED_MEMORY},
        {"hex_enc://2F746D70", 0, false, 0, KELDRO_TARGET_HEX},
        {"hex_enc://2f746d70", 0, false, 0, KELDRO_TARGET_HEX},
        {"hex_enc://2F74 6D70", 0, false, KELDRO_E_CONVERSION_FAILED, KELDRO_TARGET_HEX},
        {"clqhash://" "", 1, false, 1, KELDRO_TARGET_CLOUD_HASHES},
        {twoHashes.c_str(), 0, false, KELDRO_E_CLQ_DISABLED, KELDRO_TARGET_CLOUD_HASHES},
        {twoHashes.c_str(), 3, false, KELDRO_E_CLQ_DISABLED, KELDRO_TARGET_CLOUD_HASHES},
        {twoHashes.c_str(), 1, false, 0, KELDRO_TARGET_CLOUD_HASHES},
        {emptyPiece.c_str(), 2, false, 1, KELDRO_TARGET_CLOUD_HASHES},
        {shortHash.c_str(), 2, false, 1, KELDRO_TARGET_CLOUD_HASHES},
        {badDigit.c_str(), 2, false, 1, KELDRO_TARGET_CLOUD_HASHES},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        // The target starts uninitialised, so the parser has to fill it in before it returns, in
        // the refused rows as well: the kind is read and the target is freed whatever the result
        // was.
        keldro_target target;
        EXPECT_EQ(keldro_target_parse(c.text, c.cloudMode, c.memory, &target), c.result);
        EXPECT_EQ(target.kind, c.kind);
        keldro_target_free(&target);
    }
}

// Reuses one target for four forms. Each block frees it before the next parse fills the same
// structure again.
TEST(ScanTargetParse, KeepsThePartsOfEachForm)
{
    keldro_target target;
    // Only the first two commas separate fields. What follows the second one is the name,
    // including its slash and its own comma.
    ASSERT_EQ(keldro_target_parse("mem://0x1000,16,dir/name,x", 0, true, &target), 0u);
    EXPECT_EQ(target.address, 0x1000u);
    EXPECT_EQ(target.length, 16u);
    EXPECT_STREQ(target.name, "dir/name,x");
    keldro_target_free(&target);

    ASSERT_EQ(keldro_target_parse("shmem://segment,file.bin", 0, false, &target), 0u);
    EXPECT_STREQ(target.segment, "segment");
    EXPECT_STREQ(target.name, "file.bin");
    keldro_target_free(&target);

    // Each pair of digits is one byte: 2F, 74, 6D and 70 are '/', 't', 'm' and 'p', so the name
    // holds the decoded path and not the digits.
    ASSERT_EQ(keldro_target_parse("hex_enc://2F746D70", 0, false, &target), 0u);
    EXPECT_STREQ(target.name, "/tmp");
    keldro_target_free(&target);

    // The second hash is 63 zeros and an 'f'. Its last pair of digits is therefore "0f", which
    // must land in byte 31, the last of the 32 bytes that 64 digits describe.
    std::string list = "clqhash://" + std::string(64, 'A') + ",";
    list += std::string(63, '0') + "f";
    ASSERT_EQ(keldro_target_parse(list.c_str(), 1, false, &target), 0u);
    ASSERT_EQ(target.hash_count, 2u);
    // The text of a hash keeps its letter case as given, beside the binary value in hashes.
    EXPECT_EQ(std::string(target.hash_texts[0]), std::string(64, 'A'));
    EXPECT_EQ(target.hashes[0][0], 0xAA);
    EXPECT_EQ(target.hashes[1][31], 0x0F);
    EXPECT_EQ(target.hashes[1][32], 0); // 16 zero bytes follow each value
    EXPECT_STREQ(target.display, list.c_str() + 10);
    keldro_target_free(&target);
}

// Bytes that form valid UTF-8 stay as they are, and a byte that does not convert becomes \x and
// two hexadecimal digits. The backslash is escaped as well, as \x5c, so a name that really
// contains the four characters \xff cannot look like the escape for the byte FF.
TEST(ScanNames, EscapesOnlyWhatDoesNotConvert)
{
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    // setlocale returns a pointer into storage that a later call may overwrite, so the name is
    // copied before the locale is changed.
    std::string saved = previous != nullptr ? previous : "C";
    // The expected texts hold for UTF-8, where C3 A9 is one character. The locale belongs to the
    // whole process, which is why the saved one is set again at the end.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    struct Case {
        std::string in, out;
    };
    // "a\xff" and "b" are separate literals because a hexadecimal escape takes in all digits that
    // follow, and 'b' is one. In "cut\xc3" the lead byte of a two-byte sequence stands at the end
    // without its second byte, so it is escaped on its own.
    for (const Case& c : {Case{"plain", "plain"}, Case{"caf\xc3\xa9", "caf\xc3\xa9"}, Case{"a\xff" "b", "a\\xffb"},
                          Case{"back\\slash", "back\\x5cslash"}, Case{"cut\xc3", "cut\\xc3"}, Case{"", ""}}) {
        SCOPED_TRACE(c.in);
        // The text is released with free, so the pointer needs free as its deleter; the default
        // delete would not match the allocation.
        std::unique_ptr<char, decltype(&free)> escaped(keldro_escape_name(c.in.c_str()), free);
        ASSERT_NE(escaped, nullptr);
        EXPECT_EQ(std::string(escaped.get()), c.out);
        STCHAR* wide = nullptr;
        // The report form must succeed for the same names, also for those with bytes that do not
        // convert, and must give a text even for the empty name.
        EXPECT_EQ(keldro_report_name(c.in.c_str(), &wide), 0u);
        EXPECT_NE(wide, nullptr);
        free(wide);
    }
    std::setlocale(LC_CTYPE, saved.c_str());
}

// Compares whole texts, so spacing and punctuation are part of what is checked. Texts that the
// library allocates are held with free as the deleter.
TEST(ScanReportTexts, DetailsLineProgressAndAlertUrl)
{
    char line[256];
    // Each word brings its own leading space, which gives two spaces before "!strict". In the
    // second call the two flags are swapped, no word is printed and "; ;" remains. The masks keep
    // their width of four or eight digits even when the value is zero.
    EXPECT_STREQ(keldro_scan_details_text(line, sizeof line, 4711, 0, 1, 0x9, 0x4, 0x6),
                 "4711;  !strict removable; 0x0009 e_mem e_file e_temp; 0x00000004 w_susp; 0x00000006 i_tmpl i_macro;");
    EXPECT_STREQ(keldro_scan_details_text(line, sizeof line, 1, 1, 0, 0x10, 0x1, 0),
                 "1; ; 0x0010 e_temp; 0x00000001 w_damage; 0x00000000;");

    // Without a detail text the parentheses are left out altogether.
    std::unique_ptr<char, decltype(&free)> plain(keldro_progress_text(1700000000, nullptr), free);
    EXPECT_STREQ(plain.get(), "1700000000 scan in progress");
    std::unique_ptr<char, decltype(&free)> waiting(keldro_progress_text(5, "waiting for cloud response, ttl 3 sec"),
                                                   free);
    EXPECT_STREQ(waiting.get(), "5 scan in progress (waiting for cloud response, ttl 3 sec)");

    // Only the name is encoded; the '/' and '?' of the base stay. In the name a space becomes '+',
    // and '/', '.' and '~' become '%' with two hexadecimal digits, while letters and digits are
    // kept.
    std::unique_ptr<char, decltype(&free)> url(keldro_alert_url("https://x/?q=", "TR/Agent 1.b~"), free);
    EXPECT_STREQ(url.get(), "https://x/?q=TR%2FAgent+1%2Eb%7E");
}

// The engine function takes single code numbers, and the other two are tested with single bits.
// Neighbouring engine codes can fall into different classes, such as 3 in class 3 and 4 in class
// 0, or 59, 60 and 61 in classes 3, 2 and 3, so a class cannot be derived from a range.
TEST(ScanReportTexts, ErrorClasses)
{
    struct Case {
        int code, klass;
    };
    for (const Case& c : {Case{0, 3}, Case{3, 3}, Case{4, 0}, Case{6, 3}, Case{12, 1}, Case{22, 0}, Case{25, 3},
                          Case{28, 2}, Case{44, 2}, Case{45, 0}, Case{53, 3}, Case{56, 1}, Case{59, 3}, Case{60, 2},
                          Case{61, 3}}) {
        EXPECT_EQ(keldro_error_class_engine(c.code), c.klass) << c.code;
    }
    EXPECT_EQ(keldro_error_class_actions(0x8), 1);
    EXPECT_EQ(keldro_error_class_actions(0x10), 2);
    EXPECT_EQ(keldro_error_class_actions(0x80), 3);
    EXPECT_EQ(keldro_error_class_notifications(0x20), 1);
    EXPECT_EQ(keldro_error_class_notifications(0x40), 2);
    EXPECT_EQ(keldro_error_class_notifications(0x100), 3);
}

// Shared by the counting callbacks below, which are plain functions and cannot capture a test's
// variables. It keeps its value between tests, so each test that counts sets it to 0 first.
std::atomic<int> gDelivered{0};
std::atomic<int64_t> gSeconds{0};

int countDelivery(KELDRO_CALLBACK_DATA*)
{
    ++gDelivered;
    return 0;
}

// Only reads the value. Time stands still until the test stores another second, so repeated
// reports within one step see the same moment.
int64_t fakeSeconds()
{
    return gSeconds.load();
}

using ScanDelivery = ScanTest::ScanFixture;

// Drives the rate limit with a clock that the test moves by hand, so no real waiting is needed and
// the edge of the interval can be hit exactly.
TEST_F(ScanDelivery, AtMostOneProgressReportPerInterval)
{
    set(33, "5"); // KELDRO_SCAN_PROGRESS
    ASSERT_EQ(KELDRO_register_callback(instance, KELDRO_CALLBACK_PROGRESS_REPORT, countDelivery), 0u);
    // The clock is replaced for the whole process, not for this instance, so the last line of the
    // test has to put the real one back.
    keldro_scan_set_clock(fakeSeconds);
    gDelivered = 0;
    // total is the count since the start of the test, not the number of reports in this step.
    struct Step {
        int64_t now;
        int total;
    };
    // The first report comes at once; then nothing until more than 5 seconds have passed.
    for (const Step& step : {Step{1000, 1}, Step{1000, 1}, Step{1003, 1}, Step{1005, 1}, Step{1006, 2}, Step{1011, 2},
                             Step{1012, 3}}) {
        // The interval runs from the last delivered report. 1005 is 5 seconds after 1000, which is
        // not more than 5, so nothing comes until 1006. From there 1011 is again exactly 5 seconds
        // later, and the next report comes at 1012.
        gSeconds = step.now;
        // Ten calls in the same second may add at most one delivery, so a missing limit would show
        // at once as a jump of ten.
        for (int i = 0; i < 10; ++i) {
            keldro_report_progress(instance, nullptr);
        }
        EXPECT_EQ(gDelivered.load(), step.total) << step.now;
    }
    set(33, "0");
    // An interval of 0 turns the reports off and does not mean "no limit": the last one was at
    // 1012, 3988 seconds earlier, and the total still stays at 3.
    gSeconds = 5000;
    keldro_report_progress(instance, nullptr);
    EXPECT_EQ(gDelivered.load(), 3);
    keldro_scan_set_clock(nullptr);
}

// Takes the converted record from the adapter. It returns 0, and keldro_deliver is expected to
// hand that 0 back.
int unixCallback(KELDRO_CALLBACK_DATA*)
{
    ++gDelivered;
    return 0;
}

// A callback registered through the unix form gets char texts, although the record passed to
// keldro_deliver holds wide ones. One name that converts and one that does not show both paths
// through the adapter.
TEST_F(ScanDelivery, AdapterTextThatDoesNotConvertSkipsTheCallAndYields31)
{
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    std::string saved = previous != nullptr ? previous : "C";
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    ASSERT_EQ(KELDRO_register_callback_unix(instance, KELDRO_CALLBACK_ERROR_REPORT, unixCallback), 0u);
    gDelivered = 0;
    STCHAR good[] = L"name";
    // The record is zeroed, so the object's name is the one text that is set and decides whether
    // the conversion succeeds.
    KELDRO_ERROR_REPORT_DATA report{};
    report.object.name = good;
    EXPECT_EQ(keldro_deliver(instance, KELDRO_CALLBACK_ERROR_REPORT, &report), 0u);
    EXPECT_EQ(gDelivered.load(), 1);
    EXPECT_EQ(report.object.name, good); // the wide text is put back
    STCHAR bad[] = {L'a', static_cast<STCHAR>(0xD800), 0}; // a lone surrogate has no UTF-8 form
    report.object.name = bad;
    EXPECT_EQ(keldro_deliver(instance, KELDRO_CALLBACK_ERROR_REPORT, &report),
              static_cast<unsigned int>(KELDRO_E_ABORTED));
    // The count is still 1, so the callback did not run: the error comes from the conversion and
    // not from the callback's answer.
    EXPECT_EQ(gDelivered.load(), 1);
    std::setlocale(LC_CTYPE, saved.c_str());
}

std::atomic<int64_t> gMicroseconds{0};

// Time moves only when somebody asks for it. If a timer of 1 second starts at the first look, at
// 0.4 s, the fourth look at 1.6 s finds it expired, with no real waiting.
int64_t fastClock()
{
    return gMicroseconds += 400000; // every look at the clock is 0.4 s later
}

using ScanTimeout = ScanTest::ScanFixture;

// The time-out has to appear twice: as the result of the scan and as an error report to the
// callback.
TEST_F(ScanTimeout, ExpiredScanTimerStopsTheScanWith32)
{
    registerAll();
    set(12, "1"); // SCAN_TIMEOUT
    // Installed before the scan, so that the start of the timer and the later checks read the same
    // clock, and taken out right after it, because it is global.
    ktimer_set_clock(fastClock);
    unsigned int result = KELDRO_scan_unix(instance, file("slow.bin", ScanTest::kSlow).c_str());
    ktimer_set_clock(nullptr);
    EXPECT_EQ(result, static_cast<unsigned int>(KELDRO_E_TIMEOUT));
    auto codes = recorder.errorCodes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), KELDRO_E_TIMEOUT), codes.end());
}

// The dispatcher driven directly with the engine's event records, for what the stand-in engine
// never sends.
class ScanDispatch : public ScanTest::ScanFixture {
protected:
    // The base set-up has to run first, because registerAll and the reset work on the instance of
    // the fixture. No scan is started in these tests, so the slots that hold the state of each
    // object are reset here by hand.
    void SetUp() override
    {
        ScanFixture::SetUp();
        registerAll();
        ASSERT_EQ(keldro_slots_reset(instance), 0u);
    }

    // Sends an object-begin event and returns the dispatcher's answer, which is 1 for an accepted
    // object and 0 for a skipped one. A null name leaves out the whole name record, while an empty
    // name sends a record with an empty text; the two are treated differently.
    int begin(uint32_t level, const char* name, uint32_t kind = ZV_OBJECT_FILE, uint32_t containerKind = 0,
              uint32_t attributes = ZV_ATTR_ENTRY)
    {
        // Level 0 carries a path and deeper levels a member name. The event record below points to
        // this local, which therefore has to live until the dispatcher returns.
        ZV_OBJECT_NAME info{level == 0 ? ZV_NAME_PATH : ZV_NAME_MEMBER, name, nullptr};
        ZV_OBJECT_BEGIN_EVENT record{name != nullptr ? &info : nullptr, kind, level, containerKind, 7, attributes};
        return keldro_dispatch_event(instance, ZV_EVENT_OBJECT_BEGIN, &record);
    }

    // Sends an object-result event. The record is zeroed first, so a call that names only a level
    // reports no detection, no notification and no error.
    int result(uint32_t level, const char* detection = nullptr, uint32_t notifications = 0, uint32_t flags = 0,
               uint32_t removable = 0, int32_t error = 0)
    {
        ZV_OBJECT_RESULT_EVENT record{};
        record.level = level;
        record.detection.name = detection;
        record.detection.kind = detection != nullptr ? 1 : 0;
        record.detection.removable = removable;
        record.notifications = notifications;
        record.flags = flags;
        record.error = error;
        return keldro_dispatch_event(instance, ZV_EVENT_OBJECT_RESULT, &record);
    }
};

TEST_F(ScanDispatch, NotificationBitsAreReportedOncePerObject)
{
    set(15, "1"); // KELDRO_NOTIFY_OFFICE; macro notices (0x4) stay off
    ASSERT_EQ(begin(0, "/doc.docm"), 1);
    // Bit 0x1 is reported, and 0x4 is dropped because its notice is off. The next call adds only
    // 0x2, since 0x1 was already reported for this object. The third call reports nothing but
    // finishes the object, so the fourth reports 0x1 again: three reports in all.
    EXPECT_EQ(result(0, nullptr, 0x1 | 0x4), 0);
    EXPECT_EQ(result(0, nullptr, 0x1 | 0x2), 0);
    EXPECT_EQ(result(0, nullptr, 0x1, ZV_RESULT_FINISHED), 0);
    EXPECT_EQ(result(0, nullptr, 0x1), 0); // a finished object starts over
    auto errors = recorder.byId(KELDRO_CALLBACK_ERROR_REPORT);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(recorder.errorCodes(), (std::vector<int>{0x1, 0x2, 0x1}));
    for (const auto& error : errors) {
        EXPECT_EQ(error.source, KELDRO_ERROR_SOURCE_NOTIFICATION);
        EXPECT_EQ(error.name, "/doc.docm");
    }
}

TEST_F(ScanDispatch, ContentItemsOfKindOneAreReported)
{
    ASSERT_EQ(KELDRO_register_callback(instance, KELDRO_CALLBACK_CONTENT_REPORT, ScanTest::Recorder::callback), 0u);
    ASSERT_EQ(begin(0, "/page.html"), 1);
    // The items form a linked list, built from the back because the first one points to the
    // second. Only the first has kind 1, so one report is expected.
    ZV_CONTENT_ITEM second{nullptr, 2, 9, "ignored"};
    ZV_CONTENT_ITEM first{&second, 1, 7, "http://example.invalid/"};
    ZV_CONTENT_EVENT record{0, &first};
    EXPECT_EQ(keldro_dispatch_event(instance, ZV_EVENT_CONTENT_ITEMS, &record), 0);
    auto items = recorder.byId(KELDRO_CALLBACK_CONTENT_REPORT);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].malware, "http://example.invalid/");
    EXPECT_EQ(items[0].code, 7);
    EXPECT_EQ(items[0].name, "/page.html");

    // An answer of 1 from the content callback has to come back as the dispatcher's result, where
    // the same event gave 0 before.
    recorder.answer = 1;
    recorder.answerFor = KELDRO_CALLBACK_CONTENT_REPORT;
    EXPECT_EQ(keldro_dispatch_event(instance, ZV_EVENT_CONTENT_ITEMS, &record), 1);
}

// The container is announced under the same name and level as the file that holds it, marked as
// transparent. A detection in its member at level 1 must then carry the container's name and level
// 0.
TEST_F(ScanDispatch, MembersOfATransparentContainerAreReportedAsTheContainer)
{
    ASSERT_EQ(begin(0, "/setup.exe"), 1);
    ASSERT_EQ(begin(0, "/setup.exe", ZV_OBJECT_CONTAINER, ZV_CONTAINER_ARCHIVE, ZV_ATTR_TRANSPARENT), 1);
    ASSERT_EQ(begin(1, "payload.bin"), 1);
    // The answer is -1 because no repair was asked for. The "@R" at the end of the detection does
    // not appear in the reported malware name, while the category is reported separately.
    EXPECT_EQ(result(1, "TR/Agent.4711@R"), -1);
    EXPECT_EQ(result(1, nullptr, 0, ZV_RESULT_FINISHED), 0);
    auto status = recorder.byId(KELDRO_CALLBACK_FILE_STATUS);
    ASSERT_EQ(status.size(), 1u); // no separate end report for a member shown as its container
    EXPECT_EQ(status[0].status, KELDRO_STATUS_INFECTED);
    EXPECT_EQ(status[0].name, "/setup.exe");
    EXPECT_EQ(status[0].level, 0);
    EXPECT_EQ(status[0].malware, "TR/Agent.4711");
    EXPECT_EQ(status[0].category, "trojan");
}

// No name record means that the object is skipped with 0. An empty name is accepted, and "object"
// stands in for it in the report.
TEST_F(ScanDispatch, ObjectsWithoutNamesAreSkippedOrCalledObject)
{
    EXPECT_EQ(begin(0, nullptr), 0);
    EXPECT_EQ(begin(0, ""), 1);
    EXPECT_EQ(result(0, "TR/Agent.4711@R"), -1);
    auto status = recorder.byId(KELDRO_CALLBACK_FILE_STATUS);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].name, "object");
}

// With REPAIR on and removable set to 1, the detection that gives -1 elsewhere gives 1. The second
// result, which names no detection, must not add another status report, so the list holds a single
// entry.
TEST_F(ScanDispatch, RemovableDetectionIsRepairedWhenAsked)
{
    set(13, "1"); // REPAIR
    ASSERT_EQ(begin(0, "/infected.bin"), 1);
    EXPECT_EQ(result(0, "TR/Agent.4711@R", 0, 0, 1), 1); // repair the object
    EXPECT_EQ(result(0), 0);                            // repaired: nothing more to report
    EXPECT_EQ(recorder.codes(KELDRO_CALLBACK_FILE_STATUS), (std::vector<int>{KELDRO_STATUS_INFECTED}));
}

// The same error arrives twice for one object and is reported once, translated from 41 to 81. Both
// answers are 0, so the error does not stop the scan.
TEST_F(ScanDispatch, EngineErrorIsReportedOncePerObject)
{
    ASSERT_EQ(begin(0, "/archive.tar", ZV_OBJECT_FILE, ZV_CONTAINER_ARCHIVE), 1);
    EXPECT_EQ(result(0, nullptr, 0, 0, 0, 41), 0);
    EXPECT_EQ(result(0, nullptr, 0, 0, 0, 41), 0);
    EXPECT_EQ(recorder.errorCodes(), (std::vector<int>{81})); // engine 41 is "unexpected end of file"
}

// Covers the services that the engine asks for through events: names for temporary files and
// mutexes. The null records at the end of each part show that the refusal code depends on the
// event, 2 for a temporary file and 50 for a mutex.
TEST_F(ScanDispatch, TemporaryFileNamesAndMutexes)
{
    set(11, root.c_str()); // SCAN_TEMP
    ZV_TEMP_FILE_EVENT first{}, second{};
    ASSERT_EQ(keldro_dispatch_event(instance, ZV_EVENT_TEMP_FILE_NAME, &first), 0);
    ASSERT_EQ(keldro_dispatch_event(instance, ZV_EVENT_TEMP_FILE_NAME, &second), 0);
    std::string prefix = "AV-" + std::to_string(getpid()) + "-";
    // rfind with position 0 can match only at the start, so this is a test for the prefix. The
    // name ends in a counter that goes from 0 to 1 between the two requests.
    EXPECT_EQ(std::string(first.fileName).rfind(prefix, 0), 0u);
    EXPECT_EQ(std::string(first.fileName).substr(std::string(first.fileName).size() - 2), "-0");
    EXPECT_EQ(std::string(second.fileName).substr(std::string(second.fileName).size() - 2), "-1");
    // Both in one private folder (0700) below the temporary directory.
    const std::filesystem::path folder = first.directory;
    EXPECT_EQ(folder.parent_path(), root);
    EXPECT_EQ(folder.filename().string().rfind("keldro-", 0), 0u);
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
    EXPECT_EQ(std::string(first.path), (folder / first.fileName).string());
    EXPECT_EQ(std::string(second.directory), folder.string());
    EXPECT_EQ(keldro_dispatch_event(instance, ZV_EVENT_TEMP_FILE_RELEASE, &first), 0);
    EXPECT_EQ(first.path, nullptr);
    EXPECT_EQ(keldro_dispatch_event(instance, ZV_EVENT_TEMP_FILE_RELEASE, &second), 0);
    EXPECT_EQ(keldro_dispatch_event(instance, ZV_EVENT_TEMP_FILE_NAME, nullptr), 2);

    // The handle starts as null, is filled by the create event and is set to null again by the
    // destroy event. The loop below relies on that null.
    ZV_MUTEX_EVENT mutex{};
    EXPECT_EQ(keldro_dispatch_event(instance, ZV_EVENT_MUTEX_CREATE, &mutex), 0);
    EXPECT_NE(mutex.mutex, nullptr);
    EXPECT_EQ(keldro_dispatch_event(instance, ZV_EVENT_MUTEX_LOCK, &mutex), 0);
    EXPECT_EQ(keldro_dispatch_event(instance, ZV_EVENT_MUTEX_UNLOCK, &mutex), 0);
    EXPECT_EQ(keldro_dispatch_event(instance, ZV_EVENT_MUTEX_DESTROY, &mutex), 0);
    EXPECT_EQ(mutex.mutex, nullptr);
    for (int event : {ZV_EVENT_MUTEX_CREATE, ZV_EVENT_MUTEX_DESTROY, ZV_EVENT_MUTEX_LOCK, ZV_EVENT_MUTEX_UNLOCK}) {
        EXPECT_EQ(keldro_dispatch_event(instance, event, nullptr), 50) << event;
        // A null handle is the normal input for the create event, which would make a new mutex
        // here; for the other three events it is an error.
        if (event != ZV_EVENT_MUTEX_CREATE) {
            EXPECT_EQ(keldro_dispatch_event(instance, event, &mutex), 50) << event;
        }
    }
    // Cloud events answer as without the cloud lookup; unknown events are acknowledged.
    EXPECT_EQ(keldro_dispatch_event(instance, ZV_EVENT_VERDICT_MARK, nullptr), 0);
    EXPECT_EQ(keldro_dispatch_event(instance, ZV_EVENT_CLOUD_DECISION, nullptr), 0);
    EXPECT_EQ(keldro_dispatch_event(instance, ZV_EVENT_CLOUD_FILE_CHECK, nullptr), 0);
    EXPECT_EQ(keldro_dispatch_event(instance, 5, nullptr), 0);
    EXPECT_EQ(keldro_dispatch_event(instance, 99, nullptr), 0);
}

} // namespace
