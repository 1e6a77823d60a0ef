/*
 * Tests the text helpers and count formatters with tables of inputs and expected results. The
 * recurring question is the unit of length: cutting and padding count user-perceived characters,
 * NSRange counts UTF-16 units, and StringRange counts bytes. The samples therefore include
 * combining accents, flags and joined emoji, written as raw bytes where their exact encoding
 * matters. Other rows cover malformed UTF-8, locale-dependent case folding, IP address forms and
 * the per-thread caching of formatters.
 */
#include "OVModels/Utilities/CountFormatter.hpp"
#include "OVModels/Utilities/StringExtensions.hpp"
#include "OVModels/Utilities/TextOperations.hpp"
#include "OVModels/Utilities/VPNStartOptionKeys.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <thread>

using namespace OVModels;
using namespace std::string_literals;

namespace {

// "é" as e + combining acute, one character of two code points.
const std::string decomposedE = "e\xCC\x81";
// A flag is a pair of regional indicators, so each of these is two code points and eight bytes but
// one character.
const std::string germanFlag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
const std::string frenchFlag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
const std::string grinning = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units

} // namespace

TEST(StringsTests, Blankness)
{
    struct Case {
        std::string text;
        bool blank;
    };
    // Line breaks do not count as blank, unlike spaces, tabs and the wider Unicode spaces. An
    // invalid byte is content too, so "\xFF" is not blank.
    const Case cases[] = {
        {"", true},
        {"  \t ", true},
        {"\n", false},
        {"\r\n", false},
        {"\xC2\xA0\xE2\x80\x83\xE3\x80\x80", true},  // no-break, em and ideographic spaces
        {" a ", false},
        {"\xFF", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isBlank(c.text), c.blank) << ::testing::PrintToString(c.text);
        EXPECT_EQ(isNotBlank(c.text), !c.blank) << ::testing::PrintToString(c.text);
    }
}

TEST(StringsTests, ComponentsWithMaxLengthCutsWholeCharacters)
{
    // Three emoji of four bytes each, held together by two three-byte zero-width joiners: 18 bytes
    // that must never be split.
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    struct Case {
        std::string text;
        std::int64_t maxLength;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"abcdefg", 3, {"abc", "def", "g"}},
        {"abcdefg", 7, {"abcdefg"}},
        {"abcdefg", 100, {"abcdefg"}},
        {"abcdef", 2, {"ab", "cd", "ef"}},
        {"", 3, {}},
        {"abc", 0, {}},
        {"abc", -1, {}},
        {decomposedE + decomposedE + decomposedE, 2, {decomposedE + decomposedE, decomposedE}},
        {germanFlag + frenchFlag + "x", 1, {germanFlag, frenchFlag, "x"}},
        {family + "ab", 2, {family + "a", "b"}},
        {"a\r\nb", 1, {"a", "\r\n", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text) + " / " + std::to_string(c.maxLength));
        const auto pieces = componentsWithMaxLength(c.text, c.maxLength);
        EXPECT_EQ(pieces, c.pieces);
        // Joining the pieces must restore the text without loss. A limit of 0 or less yields no
        // pieces even for "abc", so the check cannot hold there.
        if (c.maxLength > 0) {
            std::string joined;
            for (const auto& piece : pieces) {
                joined += piece;
            }
            EXPECT_EQ(joined, c.text);
        }
    }
}

TEST(StringsTests, LeftPaddingCountsCharacters)
{
    struct Case {
        std::string text;
        std::int64_t length;
        std::string pad;
        std::string expected;
    };
    // The length is a minimum in characters, so longer text is returned uncut. The accented e
    // takes three bytes but counts as one, which leaves room for two zeros at length 3.
    const Case cases[] = {
        {"7", 3, "0", "007"},
        {"1234", 3, "0", "1234"},
        {"123", 3, "0", "123"},
        {"", 2, "x", "xx"},
        {decomposedE, 3, "0", "00" + decomposedE},
        {"a", 3, germanFlag, germanFlag + germanFlag + "a"},
        {"abc", -5, "0", "abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(leftPadding(c.text, c.length, c.pad), c.expected) << ::testing::PrintToString(c.text);
    }
    // The pad must be exactly one character; two characters or none are refused.
    EXPECT_THROW(leftPadding("7", 3, "00"), std::invalid_argument);
    EXPECT_THROW(leftPadding("7", 3, ""), std::invalid_argument);
}

TEST(StringsTests, NormalizedFoldsCaseDiacriticsAndWidth)
{
    struct Case {
        std::string text;
        std::optional<std::string> locale;
        std::string expected;
    };
    // The locale matters for the capital I: Turkish folds it to a dotless ı, which stays as it is,
    // while en_US gives a plain i. The last row shows an invalid byte turning into U+FFFD instead
    // of being dropped.
    const Case cases[] = {
        {"Café", std::nullopt, "cafe"},
        {"caf" + decomposedE, std::nullopt, "cafe"},
        {"Ångström naïve", std::nullopt, "angstrom naive"},
        {"\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3\xEF\xBC\x91\xEF\xBC\x92", std::nullopt, "abc12"},  // full-width
        {"\xEF\xBD\xB6\xEF\xBE\x80\xEF\xBD\xB6\xEF\xBE\x85", std::nullopt, "カタカナ"},              // half-width
        {"Straße", std::nullopt, "strasse"},
        {"한국어", std::nullopt, "한국어"},
        {"İstanbul", std::nullopt, "istanbul"},
        {"IRMAK", "tr_TR"s, "ırmak"},
        {"IRMAK", "en_US"s, "irmak"},
        {"", std::nullopt, ""},
        {"a\xFF", std::nullopt, "a\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        std::optional<Platform::Locale> locale;
        if (c.locale) {
            locale.emplace(*c.locale);
        }
        EXPECT_EQ(normalized(c.text, locale), c.expected) << c.text;
    }
}

TEST(StringsTests, CondensingWhitespaces)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    // Runs of whitespace shrink to one plain space and vanish at both ends. A line break is not
    // part of a run, so "a \n b" keeps a space on either side. The literal before "b" is split
    // because b is a hex digit and would otherwise extend the escape.
    const Case cases[] = {
        {"  hello \t world  ", "hello world"},
        {"", ""},
        {" \t ", ""},
        {"hello\nworld", "hello\nworld"},
        {"a \n b", "a \n b"},
        {"a\xC2\xA0\xC2\xA0" "b", "a b"},
        {"one", "one"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(condensingWhitespaces(c.text), c.expected) << ::testing::PrintToString(c.text);
    }
}

TEST(StringsTests, Utf16RangesAndSubstrings)
{
    EXPECT_EQ(fullNSRange(grinning), (NSRange{0, 2}));
    EXPECT_EQ(fullNSRange("abc"), (NSRange{0, 3}));
    EXPECT_EQ(fullNSRange("\xC3\xA9"), (NSRange{0, 1}));
    EXPECT_EQ(fullNSRange(""), (NSRange{0, 0}));
    // The same emoji measures 4 here and 2 above, since this range counts bytes.
    EXPECT_EQ(fullRange(grinning), (StringRange{0, 4}));

    const std::string text = "a" + grinning + "b";  // UTF-16: a, high, low, b
    struct Case {
        NSRange range;
        std::optional<std::string> expected;
    };
    // An empty range at the very end, {4, 0}, is valid, but {5, 0} is not. For {SIZE_MAX, 2} the
    // sum of location and length wraps to 1, so a bounds check on the plain sum would accept it.
    const Case cases[] = {
        {{0, 1}, "a"},
        {{1, 2}, grinning},
        {{0, 4}, text},
        {{3, 1}, "b"},
        {{4, 0}, ""},
        {{1, 1}, std::nullopt},  // ends between the halves of a surrogate pair
        {{2, 2}, std::nullopt},  // starts between them
        {{3, 2}, std::nullopt},  // beyond the end
        {{5, 0}, std::nullopt},
        {{SIZE_MAX, 2}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(substring(text, c.range), c.expected) << c.range.location << "+" << c.range.length;
    }
}

TEST(StringsTests, IpAddressRecognition)
{
    struct Case {
        std::string text;
        bool v4;
        bool v6;
    };
    const Case cases[] = {
        {"192.168.0.1", true, false},
        {"192.168.0.1:80", false, false},
        {"256.1.1.1", false, false},
        {"::1", false, true},
        {"fe80::1", false, true},
        {"[::1]", false, false},
        {"fe80::1%en0", false, false},
        {"10.0.0.0/8", false, false},
        {"::ffff:192.168.0.1", false, true},
        {"", false, false},
        {"1.2.3.4\0junk"s, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(isIPv4(c.text), c.v4);
        EXPECT_EQ(isIPv6(c.text), c.v6);
        EXPECT_EQ(isIpAddress(c.text), c.v4 || c.v6);
    }
}

TEST(StringsTests, StringFromTupleOfCChars)
{
    char name[16] = "en0";
    EXPECT_EQ(stringFromTupleOfCChars(name, 3), "en0");
    // A length of 40 is limited to the array's 16 chars, and the NULs after "en0" are kept, so the
    // text does not end at the first NUL.
    EXPECT_EQ(stringFromTupleOfCChars(name, 40), std::string("en0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
    EXPECT_EQ(stringFromTupleOfCChars(name, 0), "");
    EXPECT_EQ(stringFromTupleOfCChars(name, -3), "");

    // \xC3 announces a second byte that "(" cannot be, so it alone is replaced and "(" survives.
    // \xE2\x82 is a sequence cut short by the limit of 5 and becomes a single U+FFFD.
    const std::array<char, 6> broken{'\xC3', '(', 'x', '\xE2', '\x82', '\0'};
    EXPECT_EQ(stringFromTupleOfCChars(broken, 5), "\xEF\xBF\xBD(x\xEF\xBF\xBD") << "invalid bytes become U+FFFD";
    EXPECT_EQ(stringFromTupleOfCChars(broken, 3), "\xEF\xBF\xBD(x");
}

TEST(StringsTests, VPNStartOptionKeys)
{
    EXPECT_EQ(kNEVPNConnectionStartOptionServerAddress, "ov_server_address");
    EXPECT_EQ(kNEVPNConnectionStartOptionTransportLayer, "ov_transport_layer");
    EXPECT_EQ(kNEVPNConnectionStartOptionPort, "ov_port");
    EXPECT_EQ(kNEVPNConnectionStartOptionIsPortObfuscated, "ov_port_is_obfuscated");
}

TEST(StringsTests, CountFormattersAreCachedPerThreadAndLocale)
{
    using Getter = std::shared_ptr<const CountFormatter> (*)(const Platform::Locale&);
    for (Getter get : {Getter(&monthCountFormatter), Getter(&percentsFormatter)}) {
        // Held for the whole round, so the comparisons below are between living objects and a
        // reused address cannot pass for a cache hit.
        const auto english = get(Platform::Locale("en_US"));
        EXPECT_EQ(get(Platform::Locale("en_US")), english);
        EXPECT_NE(get(Platform::Locale("de_DE")), english);
        std::shared_ptr<const CountFormatter> elsewhere;
        // The join makes it safe to read the result here, and the shared pointer keeps the
        // formatter alive after its thread has ended.
        std::thread([&] { elsewhere = get(Platform::Locale("en_US")); }).join();
        EXPECT_NE(elsewhere, english);
    }
    EXPECT_NE(static_cast<const void*>(monthCountFormatter(Platform::Locale("en")).get()),
              static_cast<const void*>(percentsFormatter(Platform::Locale("en")).get()));
}

TEST(StringsTests, CountFormattersRoundAndGroup)
{
    const auto percents = percentsFormatter(Platform::Locale("en"));
    const auto months = monthCountFormatter(Platform::Locale("en"));
    struct Case {
        double number;
        std::string percent;
        std::string month;
    };
    // 12.5 separates the two rounding rules: half up gives 13, half-even goes to the even 12. 13.5
    // cannot, because both rules give 14.
    const Case cases[] = {
        {12.5, "13", "12"},  // half up against the default half-even
        {12.4, "12", "12"},
        {13.5, "14", "14"},
        {0.2, "0", "0"},
        {1234.0, "1,234", "1,234"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percents->string(c.number), c.percent) << c.number;
        EXPECT_EQ(months->string(c.number), c.month) << c.number;
    }
    EXPECT_EQ(percents->string(7), "7");
    // This value does not fit a double exactly and would be rounded up to a number ending in 616,
    // so integers must be formatted without that conversion.
    EXPECT_EQ(percents->string(UINT64_MAX), "18,446,744,073,709,551,615");
    EXPECT_EQ(monthCountFormatter(Platform::Locale("de_DE"))->string(1234), "1.234");
}
