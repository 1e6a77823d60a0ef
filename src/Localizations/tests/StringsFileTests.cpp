/*
 * Tests the reading of .strings tables from bytes, from files and through the shared cache. Valid
 * and malformed inputs are tables of named cases, followed by random bytes that only have to be
 * survived. The cache tests write small files into a temporary folder and set their modification
 * times by hand, because the age, time, size and inode of a file decide whether a kept table is
 * served again. A last test loads one table from several threads at once.
 */
#include "Localizations/StringsFile.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using Localizations::parseStringsTable;
using Localizations::StringsTable;

struct ValidCase {
    std::string name;
    std::string bytes;
    StringsTable expected;
};

void PrintTo(const ValidCase& c, std::ostream* os) { *os << c.name; }

class StringsFileValidTest : public ::testing::TestWithParam<ValidCase> {};

TEST_P(StringsFileValidTest, Parses)
{
    const auto table = parseStringsTable(GetParam().bytes);
    // Stops the test here when there is no table, since the next line dereferences it.
    ASSERT_TRUE(table);
    EXPECT_EQ(*table, GetParam().expected);
}

// Encodes text as UTF-16 with a leading byte order mark. Units are split by shifting, so the bytes
// do not depend on the host's byte order: U+00E4 gives E4 00 in little-endian form and 00 E4 in
// big-endian form. A character beyond U+FFFF already arrives as two surrogate units, and each is
// written on its own.
std::string utf16(const std::u16string& text, bool bigEndian)
{
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// The lambda at the end names each test after its case, so names must be unique and made of
// letters, digits and underscores. Among the escapes, \UD83D\UDE00 is a surrogate pair that joins
// into U+1F600, the four bytes F0 9F 98 80; \101 is octal for 65, "A"; and an unknown escape such
// as \q yields the letter itself. A key without a value stands for itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringsFileValidTest,
    ::testing::Values(
        ValidCase{"empty", "", {}},
        ValidCase{"commentsOnly", "/* a */ // b\n  \n", {}},
        ValidCase{"plain", "\"a\" = \"A\";\n\"b\"=\"B\" ;", {{"a", "A"}, {"b", "B"}}},
        ValidCase{"comments", "/* note */\n\"a\" = /* inner */ \"A\"; // tail\n\"b\" = \"B\";", {{"a", "A"}, {"b", "B"}}},
        ValidCase{"escapes", R"("k" = "q\" b\\ n\n t\t r\r";)", {{"k", "q\" b\\ n\n t\t r\r"}}},
        ValidCase{"unicodeEscapes", R"("k" = "caf\U00E9 \u00FC \UD83D\UDE00";)", {{"k", "caf\xC3\xA9 \xC3\xBC \xF0\x9F\x98\x80"}}},
        ValidCase{"octalAndOther", R"("k" = "\101\'\q";)", {{"k", "A'q"}}},
        ValidCase{"multiLine", "\"k\" = \"one\ntwo\";", {{"k", "one\ntwo"}}},
        ValidCase{"placeholders", R"x("k" = "%1$@ of %2$@ (100%%)";)x", {{"k", "%1$@ of %2$@ (100%%)"}}},
        ValidCase{"unquoted", "key_1 = value.2;", {{"key_1", "value.2"}}},
        ValidCase{"keyAlone", "\"same\";", {{"same", "same"}}},
        ValidCase{"laterDuplicateWins", "\"a\" = \"1\"; \"a\" = \"2\";", {{"a", "2"}}},
        ValidCase{"utf8Bom", "\xEF\xBB\xBF\"a\" = \"\xC3\xA4\";", {{"a", "\xC3\xA4"}}},
        ValidCase{"utf16LittleEndian", utf16(u"\"a\" = \"\u00E4\U0001F600\";", false), {{"a", "\xC3\xA4\xF0\x9F\x98\x80"}}},
        ValidCase{"utf16BigEndian", utf16(u"\"a\" = \"b\";", true), {{"a", "b"}}}),
    [](const auto& info) { return info.param.name; });

// The first string of the pair is the case name, the second the bytes to parse.
class StringsFileMalformedTest : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(StringsFileMalformedTest, IsRejected) { EXPECT_FALSE(parseStringsTable(GetParam().second)); }

// The UTF-16 cases pass an explicit length; without it the std::string constructor would stop at
// the 00 byte in "utf16LoneSurrogate". That case holds the single unit D800, a high surrogate with
// no partner, and "oddUtf16" ends in the middle of a unit. C0 AF is a two-byte spelling of "/",
// which UTF-8 forbids, and \377 is 255, beyond the ASCII range that octal escapes may name.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringsFileMalformedTest,
    ::testing::Values(std::pair<std::string, std::string>{"missingSemicolon", "\"a\" = \"A\""},
                      std::pair<std::string, std::string>{"unterminatedText", "\"a\" = \"A;"},
                      std::pair<std::string, std::string>{"unterminatedComment", "/* \"a\" = \"A\";"},
                      std::pair<std::string, std::string>{"missingValue", "\"a\" = ;"},
                      std::pair<std::string, std::string>{"missingKey", "= \"A\";"},
                      std::pair<std::string, std::string>{"danglingEscape", "\"a\" = \"A\\"},
                      std::pair<std::string, std::string>{"loneHighSurrogate", R"("a" = "\UD83D x";)"},
                      std::pair<std::string, std::string>{"loneLowSurrogate", R"("a" = "\UDE00";)"},
                      std::pair<std::string, std::string>{"emptyUnicodeEscape", R"("a" = "\Uzz";)"},
                      std::pair<std::string, std::string>{"octalAboveAscii", R"("a" = "\377";)"},
                      std::pair<std::string, std::string>{"invalidUtf8", "\"a\" = \"\xC3\x28\";"},
                      std::pair<std::string, std::string>{"overlongUtf8", "\"a\" = \"\xC0\xAF\";"},
                      std::pair<std::string, std::string>{"oddUtf16", std::string("\xFF\xFE\x22", 3)},
                      std::pair<std::string, std::string>{"utf16LoneSurrogate", std::string("\xFF\xFE\x00\xD8", 4)},
                      std::pair<std::string, std::string>{"garbage", "{ \"a\" : 1 }"},
                      std::pair<std::string, std::string>{"twoValues", "\"a\" = \"A\" \"B\";"}),
    [](const auto& info) { return info.param.first; });

TEST(StringsFileTest, ArbitraryBytesNeverCrash)
{
    std::mt19937 random(7);
    // Quotes, comment marks, backslashes, hexadecimal digits and bytes of byte order marks are
    // frequent here, so that short random texts reach the parser's branches. The fixed seed gives
    // the same 5000 inputs, of 0 to 39 bytes, on every run.
    const std::string alphabet = "\"=;/*\\Uu0D8A \n%@ab\xC3\xFF\xFE";
    for (int round = 0; round < 5000; ++round) {
        std::string bytes;
        const auto length = random() % 40;
        for (unsigned i = 0; i < length; ++i) {
            bytes.push_back(alphabet[random() % alphabet.size()]);
        }
        (void)parseStringsTable(bytes);
    }
}

TEST(StringsFileTest, MissingOrUnreadableFileIsNoTable)
{
    EXPECT_FALSE(Localizations::loadStringsTable("/nonexistent/Menu.strings"));
    // This path exists but is a folder, so the failure comes from reading it and not from a
    // missing name.
    EXPECT_FALSE(Localizations::loadStringsTable(std::filesystem::temp_directory_path()));
}

} // namespace

namespace {

namespace fs = std::filesystem;

void writeStringsFile(const fs::path& path, const std::string& text)
{
    // The stream is a temporary, closed and flushed at the end of this statement. A later flush
    // would overwrite the time that setModifiedTime sets next. Truncating an existing file keeps
    // its inode.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void setModifiedTime(const fs::path& path, std::time_t seconds)
{
    // Access and modification time get the same whole second. With the nanoseconds at zero, two
    // calls with equal seconds give exactly equal times.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Changes one property of the file at a time and checks whether the kept table is still served.
// All valid texts have the same length, so size never gives a change away.
TEST(SharedStringsTableTest, KeptPerFileVersionAndReadAgainWhenItChanges)
{
    TestSupport::TempRoot root;
    const auto file = root.path() / "Menu.strings";
    // An hour back, so the file does not count as freshly written, which would keep its table out
    // of the cache.
    const auto past = std::time(nullptr) - 3600;
    writeStringsFile(file, R"("a" = "one";)");
    setModifiedTime(file, past);
    const auto first = Localizations::loadSharedStringsTable(file);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->at("a"), "one");
    EXPECT_EQ(Localizations::loadSharedStringsTable(file), first);

    // Same inode, size and time: the same version as far as the cache can tell.
    writeStringsFile(file, R"("a" = "two";)");
    setModifiedTime(file, past);
    // The file now says "two", so a new read could not equal the first table.
    EXPECT_EQ(Localizations::loadSharedStringsTable(file), first);

    // Moving the time by one second, with the content untouched since the last write, is enough to
    // make a new version.
    setModifiedTime(file, past + 1);
    const auto second = Localizations::loadSharedStringsTable(file);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->at("a"), "two");

    // Another file renamed over it, same size and time: another inode.
    const auto other = root.path() / "Other.strings";
    writeStringsFile(other, R"("a" = "six";)");
    // The same time as the version last read, so after the rename only the inode tells the two
    // files apart.
    setModifiedTime(other, past + 1);
    fs::rename(other, file);
    const auto third = Localizations::loadSharedStringsTable(file);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->at("a"), "six");

    // A malformed version gives none, and so does a folder or a missing file.
    writeStringsFile(file, R"("a" = )");
    // A new time makes this a version not yet seen; with the old time the check would depend on
    // size alone.
    setModifiedTime(file, past + 2);
    EXPECT_FALSE(Localizations::loadSharedStringsTable(file));
    EXPECT_FALSE(Localizations::loadSharedStringsTable(root.path()));
    EXPECT_FALSE(Localizations::loadSharedStringsTable(root.path() / "missing.strings"));
}

TEST(SharedStringsTableTest, FileWrittenJustNowIsReadEachTime)
{
    // Two writes within one clock tick can leave size and time alike: a fresh file is not kept.
    TestSupport::TempRoot root;
    // The modification time is deliberately left at the moment of writing, unlike in the other
    // cache tests.
    const auto file = root.path() / "Menu.strings";
    writeStringsFile(file, R"("a" = "one";)");
    ASSERT_EQ(Localizations::loadSharedStringsTable(file)->at("a"), "one");
    writeStringsFile(file, R"("a" = "two";)");
    EXPECT_EQ(Localizations::loadSharedStringsTable(file)->at("a"), "two");
}

TEST(SharedStringsTableTest, ManyThreadsReadOneTable)
{
    TestSupport::TempRoot root;
    const auto file = root.path() / "Menu.strings";
    writeStringsFile(file, R"("a" = "one"; "b" = "two";)");
    // One minute old, so that the table may be kept and the threads meet in the cache.
    setModifiedTime(file, std::time(nullptr) - 60);
    // Shared by all threads, hence atomic. Mismatches are counted and checked once after the
    // joins, which gives one result for the 4000 loads.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                const auto table = Localizations::loadSharedStringsTable(file);
                if (!table || table->size() != 2 || table->at("b") != "two") {
                    ++wrong;
                }
            }
        });
    }
    // The threads use the file path and the counter by reference, so they must end before these go
    // out of scope; destroying a thread that is still joinable would also terminate the program.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, 0);
}

} // namespace
