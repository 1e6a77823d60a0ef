#include "Localizations/StringsFile.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <random>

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
    ASSERT_TRUE(table);
    EXPECT_EQ(*table, GetParam().expected);
}

std::string utf16(const std::u16string& text, bool bigEndian)
{
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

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

class StringsFileMalformedTest : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(StringsFileMalformedTest, IsRejected) { EXPECT_FALSE(parseStringsTable(GetParam().second)); }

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
    EXPECT_FALSE(Localizations::loadStringsTable(std::filesystem::temp_directory_path()));
}

} // namespace
