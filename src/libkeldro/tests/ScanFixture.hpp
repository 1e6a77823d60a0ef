// A running library with the stand-in engine and a small signature file, one instance, and a
// recorder of every report the scans deliver (texts copied during the callback).
#pragma once

#include "keldro.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace ScanTest {

namespace fs = std::filesystem;

// Each test content below is plain text that one line of the signature file written in SetUp
// matches. A changed constant follows into that file by itself, but ScanTests.cpp also spells out
// the trojan text in its own static buffer, which has to be kept equal by hand.
inline const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
inline const std::string kTrojan = "ZVTEST-TROJAN-AGENT-4711";
inline const std::string kApplication = "ZVTEST-APPLICATION-REMOTETOOL-C";
inline const std::string kSlow = "ZVTEST-SLOW-OBJECT";
inline const std::string kReadError = "ZVTEST-ENGINE-ERROR-FILE-READ";
inline const std::string kNamesLost = "ZVTEST-ENGINE-ERROR-VDF-READ";

// Two lowercase digits per byte, high half first, so "tmp" becomes "746d70". The unsigned loop
// variable matters: a byte such as 0xff held in a signed char would index the table with a
// negative number.
inline std::string hexOf(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline void writeFile(const fs::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// Fills width - 1 digits and leaves the last byte of the field untouched, which is the zero
// terminator in a fresh header. Digits are produced from the right, three bits at a time, over a
// string of zeros: a size of 5 in a field of width 12 gives "00000000005". Digits that don't fit
// are dropped, so the value has to fit the field.
inline void putOctal(std::string& block, size_t offset, size_t width, unsigned long long value)
{
    std::string digits(width - 1, '0');
    for (size_t i = width - 1; i-- > 0 && value != 0; value >>= 3) {
        digits[i] = static_cast<char>('0' + (value & 7));
    }
    block.replace(offset, width - 1, digits);
}

// Builds one ustar header block plus the padded content. The replace calls swap equal lengths, so
// the header stays 512 bytes and the fixed offsets stay valid; the name therefore has to fit the
// 100 bytes before the mode field.
inline std::string tarMember(const std::string& name, const std::string& content)
{
    std::string header(512, '\0');
    header.replace(0, name.size(), name);
    putOctal(header, 100, 8, 0644);
    putOctal(header, 108, 8, 0);
    putOctal(header, 116, 8, 0);
    putOctal(header, 124, 12, content.size());
    putOctal(header, 136, 12, 1700000000);
    header[156] = '0';
    // The explicit length keeps the zero byte that ends the magic; built from the bare literal,
    // the string would stop after five characters and the replace would shorten the header.
    header.replace(257, 6, std::string("ustar\0", 6));
    header.replace(263, 2, "00");
    // The checksum is defined over the header with its own field read as eight spaces, so this has
    // to come after all other fields are set and before the sum.
    header.replace(148, 8, "        ");
    unsigned sum = 0;
    for (unsigned char c : header) {
        sum += c;
    }
    // Width 7 writes six digits and leaves the last two bytes of the field as the spaces they were
    // counted as.
    putOctal(header, 148, 7, sum);
    // Pads to the next 512-byte boundary: 5 bytes of content get 507 zeros. The outer remainder
    // makes content that already ends on a boundary get none instead of a whole extra block.
    return header + content + std::string((512 - content.size() % 512) % 512, '\0');
}

// Two zero blocks mark the end of the archive. The result can itself be the content of another
// tarMember, which is how the tests nest archives.
inline std::string tarArchive(const std::vector<std::string>& members)
{
    std::string archive;
    for (const auto& member : members) {
        archive += member;
    }
    return archive + std::string(1024, '\0');
}

// Lossy on purpose of comparison: characters from 0x80 up become '?', so only ASCII texts can be
// compared exactly. A null pointer yields a visible marker and not a crash.
inline std::string narrow(const STCHAR* text)
{
    if (text == nullptr) {
        return "<null>";
    }
    std::string out;
    for (; *text != 0; ++text) {
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    }
    return out;
}

// One flat record serves all callback kinds; fields that a kind doesn't fill keep these defaults.
// Some are shared: malware also holds the text of content items and scan details, and code also
// holds a content tag.
struct Report {
    int id = 0;
    int status = 0; // file status
    std::string name;
    std::string malware;
    std::string category;
    int source = 0; // error report
    int code = 0;
    uint32_t fileType = 0;
    int level = 0;
};

// Collects reports; wide or char texts depending on how the callbacks were registered.
struct Recorder {
    // Guards reports, since a scan may run on another thread while the test polls. The settings
    // below are read without it, so set them before the scan starts.
    std::mutex lock;
    std::vector<Report> reports;
    bool charTexts = false;
    int answer = 0;       // what every callback answers
    int answerFor = -1;   // ... only for this id (-1: all)

    std::string text(const STCHAR* value) const
    {
        if (!charTexts) {
            return narrow(value);
        }
        // Callbacks registered in char form receive the same structures, whose text pointers are
        // declared wide but point to char data, hence the cast.
        auto* bytes = reinterpret_cast<const char*>(value);
        return bytes != nullptr ? std::string(bytes) : "<null>";
    }

    // Returns copies, so callers can index and iterate without the lock. Don't call it, or codes
    // and errorCodes which go through it, while holding the lock: the mutex isn't recursive.
    std::vector<Report> byId(int id)
    {
        std::lock_guard guard(lock);
        std::vector<Report> out;
        for (const auto& r : reports) {
            if (r.id == id) {
                out.push_back(r);
            }
        }
        return out;
    }

    std::vector<int> errorCodes() { return codes(KELDRO_CALLBACK_ERROR_REPORT); }

    std::vector<int> codes(int id)
    {
        std::vector<int> out;
        for (const auto& r : byId(id)) {
            out.push_back(id == KELDRO_CALLBACK_FILE_STATUS ? r.status : r.code);
        }
        return out;
    }

    // Static so that it fits a plain function pointer; the recorder is found through the
    // instance's user data, which must point to a Recorder whenever this is registered.
    static int callback(KELDRO_CALLBACK_DATA* data)
    {
        auto* self = static_cast<Recorder*>(data->user_data);
        Report report;
        report.id = data->callback_id;
        switch (data->callback_id) {
        case KELDRO_CALLBACK_FILE_STATUS: {
            auto* r = static_cast<KELDRO_FILE_STATUS_DATA*>(data->callback_data);
            report.status = r->status;
            report.name = self->text(r->object.name);
            report.fileType = r->object.file_type;
            report.level = r->object.level;
            // An absent name becomes an empty string here, whereas text would give "<null>".
            report.malware = r->malware_name != nullptr ? self->text(r->malware_name) : "";
            report.category = r->malware_category != nullptr ? self->text(r->malware_category) : "";
            break;
        }
        case KELDRO_CALLBACK_ERROR_REPORT: {
            auto* r = static_cast<KELDRO_ERROR_REPORT_DATA*>(data->callback_data);
            report.name = self->text(r->object.name);
            report.source = r->error_source;
            report.code = r->code;
            report.fileType = r->object.file_type;
            break;
        }
        case KELDRO_CALLBACK_PRESCAN: {
            auto* r = static_cast<KELDRO_PRESCAN_DATA*>(data->callback_data);
            report.name = self->text(r->object.name);
            break;
        }
        case KELDRO_CALLBACK_ARCHIVE_OPEN: {
            auto* r = static_cast<KELDRO_ARCHIVE_OPEN_DATA*>(data->callback_data);
            report.name = self->text(r->object.name);
            break;
        }
        case KELDRO_CALLBACK_PROGRESS_REPORT: {
            auto* r = static_cast<KELDRO_PROGRESS_DATA*>(data->callback_data);
            report.name = self->text(r->text);
            break;
        }
        case KELDRO_CALLBACK_CONTENT_REPORT: {
            auto* r = static_cast<KELDRO_CONTENT_DATA*>(data->callback_data);
            report.name = self->text(r->object.name);
            report.malware = self->text(r->item->text);
            report.code = r->item->tag;
            break;
        }
        case KELDRO_CALLBACK_SCAN_DETAILS_TEXT: {
            auto* r = static_cast<KELDRO_SCAN_DETAILS_TEXT_DATA*>(data->callback_data);
            report.name = self->text(r->object.name);
            // Read as wide text whatever charTexts says, so this kind suits only registration
            // through KELDRO_register_callback.
            report.malware = narrow(r->text);
            break;
        }
        default:
            break;
        }
        std::lock_guard guard(self->lock);
        self->reports.push_back(report);
        // With answer 1 and answerFor set to the prescan id, prescan gets 1 and the other kinds
        // get 0. Zero is itself a valid callback id, which is why "all" is a negative number.
        return self->answerFor < 0 || self->answerFor == data->callback_id ? self->answer : 0;
    }
};

class ScanFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/keldro-scan-XXXXXX";
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        fs::path engine = root / "engine";
        fs::create_directories(engine);
        fs::create_symlink(ZVCORE_MODULE_PATH, engine / "zvcore.dylib");
        writeFile(engine / "zvpack.dylib", "");
        writeFile(engine / "main.vdf", "ZVDF 8.2.1.0 " + today() + " 6\n" +
                                           "Eicar-Test-Signature\thex:" + hexOf(kEicar) + "\n" +
                                           "TR/Agent.4711@R\t" + kTrojan + "\n" +
                                           "APPL/RemoteTool.C\t" + kApplication + "\n" +
                                           "ZvTest.Slow\t" + kSlow + "\tslow=600000\n" +
                                           "ZvTest.ReadError\t" + kReadError + "\terror=14\n" +
                                           "ZvTest.NamesLost\t" + kNamesLost + "\terror=4\n");
        std::string dir = engine.string();
        KELDRO_GLOBAL_INIT_UNIX init{5, 5, 7, dir.c_str(), nullptr};
        ASSERT_EQ(KELDRO_initialize_unix(&init), 0u);
        KELDRO_INSTANCE_INIT_UNIX instanceInit{};
        ASSERT_EQ(KELDRO_create_instance_unix(&instanceInit, &instance), 0u);
        ASSERT_EQ(KELDRO_set_user_data(instance, &recorder), 0u);
    }

    // Runs even when SetUp stopped at a failed assertion, hence the null check. The instance goes
    // before the library. Results are not checked, because a test may have shut the library down
    // itself.
    void TearDown() override
    {
        if (instance != nullptr) {
            KELDRO_release_instance(&instance);
        }
        KELDRO_uninitialize();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    static std::string today()
    {
        std::time_t now = std::time(nullptr);
        std::tm day{};
        localtime_r(&now, &day);
        char text[16];
        std::strftime(text, sizeof text, "%Y-%m-%d", &day);
        return text;
    }

    // Sets the recorder's text form together with the matching registration function; a mismatch
    // would misread every text. Call it once per instance, as a second registration of an id is
    // refused. Other callback kinds need their own registration.
    void registerAll(bool charForm = false)
    {
        recorder.charTexts = charForm;
        for (int id : {KELDRO_CALLBACK_FILE_STATUS, KELDRO_CALLBACK_ERROR_REPORT, KELDRO_CALLBACK_PRESCAN,
                       KELDRO_CALLBACK_ARCHIVE_OPEN}) {
            ASSERT_EQ(charForm ? KELDRO_register_callback_unix(instance, id, Recorder::callback)
                               : KELDRO_register_callback(instance, id, Recorder::callback),
                      0u);
        }
    }

    std::string file(const std::string& name, const std::string& content)
    {
        fs::path path = root / name;
        writeFile(path, content);
        return path.string();
    }

    // A failed assertion here leaves only this helper; the test is marked failed but carries on.
    void set(int option, const char* value) { ASSERT_EQ(KELDRO_set_unix(instance, option, value), 0u) << option; }

    fs::path root;
    KELDRO_INSTANCE* instance = nullptr;
    Recorder recorder;
};

} // namespace ScanTest
