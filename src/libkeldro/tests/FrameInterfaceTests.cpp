// The exported frame: version, unsupported features, free helpers, string and hex helpers, and
// what the library file exports.
#include "keldro.h"

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// Checks the library's exported C functions that need no engine: version query, always-refused
// features, free helpers, text and hex conversions, and finally the built library file itself. The
// fixture only sets the character locale, so its tests share no state and may run in any order.
// Conversion tests follow one pattern: call with an in/out length or an out pointer, compare the
// answer code, then check what was or was not written. The last two tests run command-line tools
// on the library file and compare their text output with the version script and the expected build
// information.
class KeldroFrame : public ::testing::Test {
protected:
    // A process starts in the "C" locale, while the conversion tests expect UTF-8 bytes to turn
    // into single wide characters. setlocale returns null when the system lacks C.UTF-8.
    static void SetUpTestSuite() { ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr); }
};

TEST_F(KeldroFrame, VersionNeedsOnlyARecord)
{
    EXPECT_EQ(KELDRO_get_version(nullptr), KELDRO_E_INVALID_PARAMETER);
    EXPECT_EQ(KELDRO_get_version_unix(nullptr), KELDRO_E_INVALID_PARAMETER);
    // Both exports must have the same signature, or the braced list would not compile; the same
    // holds for the list of refused calls in the next test.
    for (auto* get : {&KELDRO_get_version, &KELDRO_get_version_unix}) {
        KELDRO_VERSION version{};
        ASSERT_EQ(get(&version), KELDRO_S_OK);
        EXPECT_EQ(version.major, 4u);
        EXPECT_EQ(version.minor, 15u);
        EXPECT_EQ(version.build, 28u);
        EXPECT_EQ(version.revision, 547u);
    }
}

TEST_F(KeldroFrame, UnsupportedFeaturesAnswerNotSupported)
{
    for (auto* call : {&KELDRO_get_dynamic_detect, &KELDRO_get_dynamic_detect_unix, &KELDRO_OA_initialize,
                       &KELDRO_OA_uninitialize, &KELDRO_OA_create_instances, &KELDRO_OA_start_scan,
                       &KELDRO_OA_stop_scan}) {
        EXPECT_EQ(call(), KELDRO_E_NOT_SUPPORTED);
    }
}

TEST_F(KeldroFrame, FreeHelpersClearThePlaceAndIgnoreNull)
{
    // The helpers take the address of the caller's pointer. Two kinds of null are covered: no
    // address at all, and an address that holds null.
    KELDRO_free(nullptr);
    KELDRO_TCHAR_free(nullptr);
    KELDRO_char_free(nullptr);
    void* empty = nullptr;
    KELDRO_free(&empty);
    EXPECT_EQ(empty, nullptr);

    unsigned char* bytes = nullptr;
    ASSERT_EQ(asc2bin("00ff", 4, &bytes), KELDRO_S_OK);
    // An unsigned char** does not convert to void**, so the pointer goes through a void* variable.
    // Only that variable is cleared; bytes keeps its old value and must not be used again.
    void* buffer = bytes;
    KELDRO_free_unix(&buffer);
    EXPECT_EQ(buffer, nullptr);

    STCHAR* wide = nullptr;
    ASSERT_EQ(CharToSTCHAR(&wide, "abc"), KELDRO_S_OK);
    KELDRO_TCHAR_free(&wide);
    EXPECT_EQ(wide, nullptr);

    char* narrow = nullptr;
    ASSERT_EQ(STCHARToChar(&narrow, L"abc"), KELDRO_S_OK);
    KELDRO_char_free(&narrow);
    EXPECT_EQ(narrow, nullptr);
}

TEST_F(KeldroFrame, CharAndWideConversions)
{
    STCHAR* wide = nullptr;
    // The literal is split before the "e" because a hex escape takes every hex digit that follows:
    // "\x9fe" would be one oversized character instead of byte 9f and a letter.
    ASSERT_EQ(CharToSTCHAR(&wide, "Gr\xc3\xbc\xc3\x9f" "e /tmp"), KELDRO_S_OK);
    EXPECT_STREQ(wide, L"Grüße /tmp");
    char* narrow = nullptr;
    ASSERT_EQ(STCHARToChar(&narrow, wide), KELDRO_S_OK);
    EXPECT_STREQ(narrow, "Gr\xc3\xbc\xc3\x9f" "e /tmp");
    KELDRO_TCHAR_free(&wide);
    KELDRO_char_free(&narrow);

    wide = reinterpret_cast<STCHAR*>(&narrow); // a stale value the helper must clear
    // The byte ff cannot occur in UTF-8, so the conversion has to fail, and the out pointer must
    // then be null rather than stale.
    EXPECT_EQ(CharToSTCHAR(&wide, "bad \xff byte"), KELDRO_E_CONVERSION_FAILED);
    EXPECT_EQ(wide, nullptr);
    EXPECT_EQ(CharToSTCHAR(&wide, nullptr), KELDRO_E_INVALID_PARAMETER);
    EXPECT_EQ(wide, nullptr);
    EXPECT_EQ(CharToSTCHAR(nullptr, "x"), KELDRO_E_INVALID_PARAMETER);

    // D800 is half of a surrogate pair and no character on its own, so it has no UTF-8 form.
    const STCHAR surrogate[] = {L'a', static_cast<STCHAR>(0xD800), 0};
    EXPECT_EQ(STCHARToChar(&narrow, surrogate), KELDRO_E_CONVERSION_FAILED);
    EXPECT_EQ(narrow, nullptr);
    EXPECT_EQ(STCHARToChar(&narrow, nullptr), KELDRO_E_INVALID_PARAMETER);
    EXPECT_EQ(STCHARToChar(nullptr, L"x"), KELDRO_E_INVALID_PARAMETER);
}

TEST_F(KeldroFrame, LibraryStringRoundTrip)
{
    // A zeroed string is a valid empty one and converts to L"", not to a null pointer.
    KELDRO_STRING string{};
    STCHAR* wide = nullptr;
    ASSERT_EQ(StringToSTCHAR(&wide, &string), KELDRO_S_OK);
    EXPECT_STREQ(wide, L"");
    KELDRO_TCHAR_free(&wide);

    ASSERT_EQ(STCHARToString(&string, L"Ünïcode path/ä"), KELDRO_S_OK);
    ASSERT_EQ(StringToSTCHAR(&wide, &string), KELDRO_S_OK);
    EXPECT_STREQ(wide, L"Ünïcode path/ä");
    KELDRO_TCHAR_free(&wide);

    const STCHAR surrogate[] = {static_cast<STCHAR>(0xDFFF), 0};
    EXPECT_EQ(STCHARToString(&string, surrogate), KELDRO_E_CONVERSION_FAILED);
    ASSERT_EQ(StringToSTCHAR(&wide, &string), KELDRO_S_OK) << "a failed assignment keeps the old text";
    EXPECT_STREQ(wide, L"Ünïcode path/ä");
    KELDRO_TCHAR_free(&wide);

    EXPECT_EQ(STCHARToString(&string, nullptr), KELDRO_E_INVALID_PARAMETER);
    EXPECT_EQ(STCHARToString(nullptr, L"x"), KELDRO_E_INVALID_PARAMETER);
    EXPECT_EQ(StringToSTCHAR(nullptr, &string), KELDRO_E_INVALID_PARAMETER);
    EXPECT_EQ(StringToSTCHAR(&wide, nullptr), KELDRO_E_INVALID_PARAMETER);

    // Assigning the empty text releases the string's storage.
    ASSERT_EQ(STCHARToString(&string, L""), KELDRO_S_OK);
    // This also leaves the test with no string storage to release.
    EXPECT_EQ(string.rep, nullptr);
}

TEST_F(KeldroFrame, Bin2HexReportsTheNeededLengthAndWritesNoTerminator)
{
    const unsigned char bytes[] = {0x0a, 0xbc, 0xff};
    std::array<char, 8> out;
    // The filler shows which places were written: a refused call must leave all eight, a good one
    // only the last two.
    out.fill('#');
    // The length carries the capacity in and the digit count out. Three bytes need six digits, so
    // five is one short and comes back as 6.
    size_t length = 5;
    EXPECT_EQ(bin2hex(bytes, 3, out.data(), &length), KELDRO_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(std::string(out.data(), out.size()), "########");

    length = 6;
    ASSERT_EQ(bin2hex(bytes, 3, out.data(), &length), KELDRO_S_OK);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(std::string(out.data(), out.size()), "0abcff##");

    EXPECT_EQ(bin2hex(bytes, 0, out.data(), &length), KELDRO_E_INVALID_PARAMETER);
    EXPECT_EQ(bin2hex(nullptr, 3, out.data(), &length), KELDRO_E_INVALID_PARAMETER);
    EXPECT_EQ(bin2hex(bytes, 3, nullptr, &length), KELDRO_E_INVALID_PARAMETER);
    EXPECT_EQ(bin2hex(bytes, 3, out.data(), nullptr), KELDRO_E_INVALID_PARAMETER);
}

TEST_F(KeldroFrame, Hex2BinCases)
{
    // capacity goes in through the length argument and reportedLength is what must stand there
    // afterwards; written holds the bytes expected at the start of the buffer, even after a
    // failure.
    struct Case {
        const char* hex;
        size_t capacity;
        unsigned int result;
        size_t reportedLength;
        std::vector<unsigned char> written;
    };
    // An odd or empty text leaves the length at 4. A bad digit reports the pair it sits in,
    // counted from 1: "ab0x" fails in pair 2, so the length is 2 and the first byte, ab, is
    // already written. Too small a buffer reports the need and writes nothing.
    const Case cases[] = {
        {"0a1B", 4, KELDRO_S_OK, 2, {0x0a, 0x1b}},
        {"FFee00", 3, KELDRO_S_OK, 3, {0xff, 0xee, 0x00}},
        {"0a1", 4, KELDRO_E_INVALID_PARAMETER, 4, {}},
        {"", 4, KELDRO_E_INVALID_PARAMETER, 4, {}},
        {"0g", 4, KELDRO_E_CONVERSION_FAILED, 1, {}},
        {"ab0x", 4, KELDRO_E_CONVERSION_FAILED, 2, {0xab}},
        {"0a1b", 1, KELDRO_E_BUFFER_TOO_SMALL, 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        std::array<unsigned char, 4> out{0x55, 0x55, 0x55, 0x55};
        size_t length = c.capacity;
        EXPECT_EQ(hex2bin(c.hex, std::strlen(c.hex), out.data(), &length), c.result);
        EXPECT_EQ(length, c.reportedLength);
        for (size_t i = 0; i < out.size(); ++i) {
            // Bytes beyond the expected ones must still hold the filler 0x55, which catches writes
            // past the result.
            EXPECT_EQ(out[i], i < c.written.size() ? c.written[i] : 0x55) << i;
        }
    }
}

TEST_F(KeldroFrame, Asc2BinCases)
{
    // length is separate from the text because asc2bin reads only that many digits: "0A1bzz" with
    // 4 succeeds, as the bad tail is not looked at.
    struct Case {
        std::string hex;
        size_t length;
        unsigned int result;
        std::vector<unsigned char> bytes;
    };
    // 2048 digits, giving 1024 bytes, is the longest input accepted. 2049 is also odd, yet it
    // answers invalid parameter and not conversion failed as "0a1" does, so the limit is what
    // decides.
    const std::string longest(2048, 'a');
    const Case cases[] = {
        {"0A1b", 4, KELDRO_S_OK, {0x0a, 0x1b}},
        {"0A1bzz", 4, KELDRO_S_OK, {0x0a, 0x1b}},
        {"0a1", 3, KELDRO_E_CONVERSION_FAILED, {}},
        {"0a1x", 4, KELDRO_E_CONVERSION_FAILED, {}},
        {"0a", 0, KELDRO_E_INVALID_PARAMETER, {}},
        {longest, 2048, KELDRO_S_OK, std::vector<unsigned char>(1024, 0xaa)},
        {longest + "a", 2049, KELDRO_E_INVALID_PARAMETER, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex.substr(0, 12) + " / " + std::to_string(c.length));
        unsigned char* out = nullptr;
        ASSERT_EQ(asc2bin(c.hex.c_str(), c.length, &out), c.result);
        if (c.result != KELDRO_S_OK) {
            EXPECT_EQ(out, nullptr);
            continue;
        }
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::vector<unsigned char>(out, out + c.bytes.size()), c.bytes);
        // The result has one zero byte after the data, for example at index 2 for four digits.
        EXPECT_EQ(out[c.length / 2], 0) << "terminated";
        void* buffer = out;
        KELDRO_free(&buffer);
    }
    unsigned char* out = nullptr;
    EXPECT_EQ(asc2bin(nullptr, 2, &out), KELDRO_E_INVALID_PARAMETER);
    EXPECT_EQ(asc2bin("00", 2, nullptr), KELDRO_E_INVALID_PARAMETER);
}

TEST_F(KeldroFrame, Bin2AscCases)
{
    // bin2asc gets no length and stops at the first zero byte, so these texts must not contain
    // one; an empty text is refused, and 1023 bytes is the most it takes.
    struct Case {
        std::string text;
        unsigned int result;
        std::string digits;
    };
    const Case cases[] = {
        {"\x01\xab\x7f", KELDRO_S_OK, "01ab7f"},
        {"", KELDRO_E_INVALID_PARAMETER, ""},
        {std::string(1023, 'Z'), KELDRO_S_OK, [] {
             std::string s;
             for (int i = 0; i < 1023; ++i) {
                 s += "5a";
             }
             return s;
         }()},
        {std::string(1024, 'Z'), KELDRO_E_INVALID_PARAMETER, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        char* out = nullptr;
        ASSERT_EQ(bin2asc(reinterpret_cast<const unsigned char*>(c.text.c_str()), &out), c.result);
        if (c.result == KELDRO_S_OK) {
            EXPECT_EQ(std::string(out), c.digits);
            KELDRO_char_free(&out);
        } else {
            EXPECT_EQ(out, nullptr);
        }
    }
    char* out = nullptr;
    EXPECT_EQ(bin2asc(nullptr, &out), KELDRO_E_INVALID_PARAMETER);
    EXPECT_EQ(bin2asc(reinterpret_cast<const unsigned char*>("a"), nullptr), KELDRO_E_INVALID_PARAMETER);
}

// Runs a shell command and returns its standard output. A command that cannot start gives an empty
// text and the exit status is dropped, so callers have to notice failure from the content.
std::string commandOutput(const std::string& command)
{
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> chunk;
        size_t n;
        while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
            output.append(chunk.data(), n);
        }
        pclose(pipe);
    }
    return output;
}

TEST(KeldroLibraryFile, ExportsExactlyTheVersionScriptsSymbols)
{
    std::set<std::string> expected;
    std::ifstream map(KELDRO_MAP_PATH);
    ASSERT_TRUE(map) << KELDRO_MAP_PATH;
    // Takes indented lines with a single plain name and a semicolon. Section labels such as
    // "global:" and wildcards such as "*;" do not match.
    const std::regex symbol(R"(^\s+([A-Za-z_][A-Za-z0-9_]*);\s*$)");
    for (std::string line; std::getline(map, line);) {
        std::smatch match;
        if (std::regex_match(line, match, symbol)) {
            expected.insert(match[1]);
        }
    }
    // Guards against a map that was read but not understood; otherwise two empty sets could
    // compare equal.
    ASSERT_GT(expected.size(), 10u);

    std::set<std::string> exported;
    // Keeps code, data, zero-initialised, read-only and weak symbols, and drops a version suffix
    // after "@" so that names compare with those in the map.
    const std::regex defined(R"(^[0-9a-f]+ [TDBRW] ([A-Za-z_][A-Za-z0-9_]*)(@.*)?$)");
    std::string listing = commandOutput("nm -D --defined-only '" KELDRO_LIBRARY_PATH "'");
    size_t start = 0;
    for (size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
        std::smatch match;
        std::string line = listing.substr(start, end - start);
        if (std::regex_match(line, match, defined)) {
            exported.insert(match[1]);
        }
    }
    // Equality works both ways: an export missing from the library fails, and so does one the map
    // does not list.
    EXPECT_EQ(exported, expected);
}

TEST(KeldroLibraryFile, CarriesTheBuildInformationBlock)
{
    const auto information = commandOutput("readelf -p __fib '" KELDRO_LIBRARY_PATH "'");
    for (const auto* line : {"<FIB_SHARED_LIBRARY>", "FNAME=libkeldro.so", "VERSION=4.15.28.547", "PLATFORM=linux64",
                             "PROCESSOR=x86_64", "LIBDEPS=", "</FIB_SHARED_LIBRARY>"}) {
        // A failure prints the whole section dump, since an empty dump points to the tool or
        // section and not to one line.
        EXPECT_NE(information.find(line), std::string::npos) << line << "\n" << information;
    }
}

} // namespace
