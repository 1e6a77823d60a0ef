/*
 * Tests the UTF-8 helpers for decoding, validating, repairing, encoding, counting and cutting
 * text. Tables of hand-picked byte sequences fix the results at the limits of each sequence
 * length, and a random test compares the same functions with ICU. Ill-formed input is expected to
 * give U+FFFD and a length to skip, not an exception. The counting and cutting functions also take
 * a rule that decides how stray bytes are grouped.
 */
#include "Platform/Text/Utf8.hpp"

#include <gtest/gtest.h>

#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <random>

using namespace Platform;

namespace {

// U+FFFD, the replacement character, in its three UTF-8 bytes. It is a std::string so that the
// tables can join several with +.
const std::string fffd = "\xEF\xBF\xBD";

// ICU's reading of the same bytes: whether they are well-formed, and the text it repairs them to.
bool icuAccepts(const std::string& text)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // With no output buffer ICU only measures the text. It then reports a buffer overflow even for
    // good input, so the check below looks for the invalid character code and not for failure in
    // general.
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    return status != U_INVALID_CHAR_FOUND;
}

std::string icuRepaired(const std::string& text)
{
    std::string out;
    icu::UnicodeString::fromUTF8(text).toUTF8String(out);
    return out;
}

} // namespace

TEST(Utf8, DecodesTheScalarAtAnOffset)
{
    struct Case {
        const char* name;
        std::string text;
        std::size_t at;
        Utf8::Scalar expected;
    };
    // For invalid input the length says how many bytes to skip. E2 82 could still have become a
    // character, so it counts as 2, while ED A0 stops after 1 because A0 may not follow ED. A
    // length of 0 means the offset is at or past the end.
    const Case cases[] = {
        {"ascii", "a", 0, {U'a', 1, true}},
        {"zero byte", std::string(1, '\0'), 0, {0, 1, true}},
        {"smallest two-byte", "\xC2\x80", 0, {0x80, 2, true}},
        {"largest two-byte", "\xDF\xBF", 0, {0x7FF, 2, true}},
        {"smallest three-byte", "\xE0\xA0\x80", 0, {0x800, 3, true}},
        {"last before surrogates", "\xED\x9F\xBF", 0, {0xD7FF, 3, true}},
        {"first after surrogates", "\xEE\x80\x80", 0, {0xE000, 3, true}},
        {"largest three-byte", "\xEF\xBF\xBF", 0, {0xFFFF, 3, true}},
        {"smallest four-byte", "\xF0\x90\x80\x80", 0, {0x10000, 4, true}},
        {"largest scalar", "\xF4\x8F\xBF\xBF", 0, {0x10FFFF, 4, true}},
        {"at an offset", "a\xE2\x82\xAC" "b", 1, {0x20AC, 3, true}},
        {"lone continuation", "\x80", 0, {0xFFFD, 1, false}},
        {"inside a sequence", "\xE2\x82\xAC", 1, {0xFFFD, 1, false}},
        {"overlong two-byte", "\xC0\xAF", 0, {0xFFFD, 1, false}},
        {"overlong C1", "\xC1\xBF", 0, {0xFFFD, 1, false}},
        {"overlong three-byte", "\xE0\x9F\xBF", 0, {0xFFFD, 1, false}},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", 0, {0xFFFD, 1, false}},
        {"high surrogate", "\xED\xA0\x80", 0, {0xFFFD, 1, false}},
        {"low surrogate", "\xED\xBF\xBF", 0, {0xFFFD, 1, false}},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 0, {0xFFFD, 1, false}},
        {"lead F5", "\xF5\x80\x80\x80", 0, {0xFFFD, 1, false}},
        {"lead FF", "\xFF", 0, {0xFFFD, 1, false}},
        {"cut after two of three", "\xE2\x82", 0, {0xFFFD, 2, false}},
        {"cut after three of four", "\xF0\x9F\x98", 0, {0xFFFD, 3, false}},
        {"broken by ascii", "\xF0\x9F(", 0, {0xFFFD, 2, false}},
        {"third byte not continuation", "\xE2\x82\xC3\xA4", 0, {0xFFFD, 2, false}},
        {"past the end", "a", 1, {0xFFFD, 0, false}},
        {"far past the end", "", 7, {0xFFFD, 0, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto scalar = Utf8::decode(c.text, c.at);
        EXPECT_EQ(scalar.value, c.expected.value);
        EXPECT_EQ(scalar.length, c.expected.length);
        EXPECT_EQ(scalar.valid, c.expected.valid);
        // Besides having nothing to validate, a zero length can come with an offset beyond the
        // text, such as 7 in "", where substr would throw.
        if (scalar.length > 0) {
            EXPECT_EQ(Utf8::isValid(c.text.substr(c.at, scalar.length)), c.expected.valid);
        }
    }
}

TEST(Utf8, ReplacesEachMaximalSubpartWithOneReplacementCharacter)
{
    // Bytes that begin a possible character share one replacement, others get one each. So E2 82
    // gives one, but F4 90 80 80 gives four, since 90 may not follow F4 and the rest are strays.
    // Literals are split after some escapes because a following letter such as b would be read as
    // another hex digit.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\xC3\xA4\xF0\x9F\x98\x80", "\xC3\xA4\xF0\x9F\x98\x80"},
        // The example of the Unicode standard's recommended practice.
        {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d", "a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d"},
        {"\xC0\xAF", fffd + fffd},
        {"\xED\xA0\x80", fffd + fffd + fffd},
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"x\xE2\x82", "x" + fffd},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Utf8::repaired(text), expected) << text;
    }
}

// Random bytes drawn mostly from the edges of the valid ranges, where decoders go wrong.
TEST(Utf8, AgreesWithIcuOnRandomBytes)
{
    const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                   0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFF};
    // The fixed seed yields the same texts on every run, so a failure can be repeated.
    std::mt19937 random(5);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // Lengths run from 0 to 8, which includes the empty text and leaves room for two four-byte
        // characters.
        const auto length = random() % 9;
        for (unsigned i = 0; i < length; ++i) {
            text.push_back(static_cast<char>(random() % 4 == 0 ? random() % 256 : edges[random() % std::size(edges)]));
        }
        ASSERT_EQ(Utf8::isValid(text), icuAccepts(text)) << ::testing::PrintToString(text);
        ASSERT_EQ(Utf8::repaired(text), icuRepaired(text)) << ::testing::PrintToString(text);
        // This counts UTF-16 units, not characters: a four-byte character takes two units, and
        // each replacement for ill-formed bytes takes one.
        ASSERT_EQ(Utf8::utf16Length(text), static_cast<std::size_t>(icu::UnicodeString::fromUTF8(text).length()));
    }
}

TEST(Utf8, EncodesScalarsAndRefusesThoseWithoutAnEncoding)
{
    const std::pair<char32_t, std::string> cases[] = {
        {0, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0xD800, fffd},
        {0xDFFF, fffd},
        {0x110000, fffd},
        {0xFFFFFFFF, fffd},
    };
    for (const auto& [scalar, expected] : cases) {
        // The existing "<" shows that append adds to the string and does not overwrite it.
        std::string out = "<";
        Utf8::append(out, scalar);
        EXPECT_EQ(out, "<" + expected) << std::hex << static_cast<std::uint32_t>(scalar);
        // For refused scalars the expected bytes are U+FFFD itself, a valid character of 3 bytes,
        // so this check holds for them too.
        const auto back = Utf8::decode(expected, 0);
        EXPECT_EQ(back.length, expected.size());
        EXPECT_TRUE(back.valid);
    }
}

TEST(Utf8, CountsAndCutsScalarsByEitherRule)
{
    using Rule = Utf8::IllFormed;
    struct Case {
        std::string text;
        Rule rule;
        std::size_t count;
        std::string firstTwo;
    };
    // With leadBytes a scalar starts at each byte that is not a continuation byte, and
    // continuation bytes join the one before. C0 80 a b is thus 3 scalars, but 4 by maximal
    // subparts, where C0 and 80 stand alone.
    const Case cases[] = {
        {"", Rule::maximalSubpart, 0, ""},
        {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", Rule::maximalSubpart, 3, "\xC3\xA4\xE2\x82\xAC"},
        {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", Rule::leadBytes, 3, "\xC3\xA4\xE2\x82\xAC"},
        {"a\xE2\x82" "bc", Rule::maximalSubpart, 4, "a\xE2\x82"},
        {"a\xE2\x82" "bc", Rule::leadBytes, 4, "a\xE2\x82"},
        {"\xC0\x80" "ab", Rule::maximalSubpart, 4, "\xC0\x80"},
        {"\xC0\x80" "ab", Rule::leadBytes, 3, "\xC0\x80" "a"},
        {"\x80\x80" "abc", Rule::maximalSubpart, 5, "\x80\x80"},
        {"\x80\x80" "abc", Rule::leadBytes, 3, "\x80\x80" "ab"},
        {"a\x80\x80" "b", Rule::leadBytes, 2, "a\x80\x80" "b"},
        {"\xFF\xFE", Rule::leadBytes, 2, "\xFF\xFE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text) + (c.rule == Rule::leadBytes ? " lead bytes" : " subparts"));
        EXPECT_EQ(Utf8::scalarCount(c.text, c.rule), c.count);
        EXPECT_EQ(Utf8::prefix(c.text, 2, c.rule), c.firstTwo);
        // Asking for exactly as many scalars as there are, or for more, must return the whole
        // text, including any trailing ill-formed bytes.
        EXPECT_EQ(Utf8::prefix(c.text, c.count, c.rule), c.text);
        EXPECT_EQ(Utf8::prefix(c.text, c.count + 1, c.rule), c.text);
    }
    // Stray continuation bytes at the start belong to the first scalar, so even none keeps them.
    EXPECT_EQ(Utf8::prefix("\x80\x80" "abc", 0, Rule::leadBytes), "\x80\x80");
    // By the other rule each stray byte is a scalar of its own, so a limit of none drops them
    // both.
    EXPECT_EQ(Utf8::prefix("\x80\x80" "abc", 0, Rule::maximalSubpart), "");
}
