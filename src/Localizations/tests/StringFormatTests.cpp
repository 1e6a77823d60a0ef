/*
 * Checks the format functions against tables of expected texts and against a second
 * implementation. Fixed cases run through formatString as parameterised tests, one format with its
 * arguments and expected text per case. The named-placeholder reduction is checked on hand-picked
 * texts and then on random ones, where ICU's regular expression engine supplies the expected text.
 * The last test parses one format and applies it to several argument lists in turn.
 */
#include "Localizations/StringFormat.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <random>

namespace {

using L10n::FormatArgument;
using Localizations::formatString;
using Localizations::reduceNamedPlaceholders;

struct FormatCase {
    std::string format;
    std::vector<FormatArgument> arguments;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so a failing case is reported by its format
// text instead of a dump of the object's bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.format; }

class StringFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(StringFormatTest, Formats) { EXPECT_EQ(formatString(GetParam().format, GetParam().arguments), GetParam().expected); }

const std::string ana = "Ana";
constexpr std::int64_t seven = 7;

// An argument that is not there prints as nothing: "%@ %@ %d" with only "Ana" leaves "Ana" and the
// two spaces. Widths are capped, so %999999999d yields 4096 characters, 4095 spaces and the "7".
// Precision cuts text, "%.2@" making "An" of "Ana", and a placeholder that cannot be read stays as
// written.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringFormatTest,
    ::testing::Values(
        FormatCase{"Hi %@!", {ana}, "Hi Ana!"}, FormatCase{"%d/%i/%ld/%lld", {seven, seven, seven, seven}, "7/7/7/7"},
        FormatCase{"%d", {std::int64_t{-9223372036854775807LL - 1}}, "-9223372036854775808"},
        FormatCase{"100%%", {ana}, "100%"}, FormatCase{"%2$@ before %1$@", {ana, std::string("Bo")}, "Bo before Ana"},
        FormatCase{"%1$@ and %1$@", {ana}, "Ana and Ana"}, FormatCase{"%@ %@ %d", {ana}, "Ana  "},
        FormatCase{"%3$@", {ana}, ""}, FormatCase{"%@", {}, ""}, FormatCase{"%@", {seven}, "7"},
        FormatCase{"%d", {ana}, "Ana"}, FormatCase{"%5d|%-5d|%05d", {seven, seven, seven}, "    7|7    |00007"},
        FormatCase{"%x %X %o %u", {std::int64_t{255}, std::int64_t{255}, std::int64_t{8}, seven}, "ff FF 10 7"},
        FormatCase{"%.2f", {seven}, "7.00"}, FormatCase{"%.2@|%6@", {ana, ana}, "An|   Ana"},
        FormatCase{"%y stays, %0$@ stays", {ana}, "%y stays, %0$@ stays"}, FormatCase{"ends with %", {ana}, "ends with %"},
        FormatCase{"ends with %5l", {ana}, "ends with %5l"}, FormatCase{"%999999999d", {seven}, std::string(4095, ' ') + "7"},
        FormatCase{"\xC3\xA4%@\xC3\xA4", {std::string("\xE2\x82\xAC")}, "\xC3\xA4\xE2\x82\xAC\xC3\xA4"}));

TEST(NamedPlaceholderTest, ReducesToPlainPlaceholders)
{
    EXPECT_EQ(reduceNamedPlaceholders("On %@{date} at %@{time}"), "On %@ at %@");
    // At least one character must stand between the braces, so the first "}" counts as content and
    // the match runs on to the second one. "%@{} %@{}" becomes a single "%@" and the last "}" is
    // left over.
    EXPECT_EQ(reduceNamedPlaceholders("%@{} %@{}}"), "%@}");
    // The name may not span a line break, just as "." in the expression does not match one.
    EXPECT_EQ(reduceNamedPlaceholders("%@{a\nb}"), "%@{a\nb}");
    EXPECT_EQ(reduceNamedPlaceholders("%@{unclosed"), "%@{unclosed");
}

// The reduction is the regular expression %@\{.+?\} of ICU; compare on random texts.
TEST(NamedPlaceholderTest, AgreesWithTheRegularExpression)
{
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexPattern> pattern(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8("%@\\{.+?\\}"), 0, status));
    ASSERT_TRUE(U_SUCCESS(status));
    std::mt19937 random(11);
    // Each piece is a whole UTF-8 sequence, so every joined text converts to UTF-16 without
    // replacement characters. The line breaks, U+2028 among them, exercise what "." refuses to
    // match.
    const std::vector<std::string> pieces = {"%", "@", "{", "}", "a", "\n", "\r", "\xE2\x80\xA8", "\xC3\xA4", " "};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const auto length = random() % 14;
        for (unsigned i = 0; i < length; ++i) {
            text += pieces[random() % pieces.size()];
        }
        // ICU calls do nothing when handed a status that already holds a failure, so each round
        // starts from a clear one.
        status = U_ZERO_ERROR;
        const std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(icu::UnicodeString::fromUTF8(text), status));
        ASSERT_TRUE(U_SUCCESS(status));
        std::string expected;
        matcher->replaceAll(icu::UnicodeString::fromUTF8("%@"), status).toUTF8String(expected);
        ASSERT_EQ(reduceNamedPlaceholders(text), expected) << text;
    }
}

// A format read once and kept gives each argument list its own text, however often it is used.
TEST(ParsedFormatTest, KeptFormatServesEveryArgumentList)
{
    const auto parsed = Localizations::parseFormat("%2$@ before %1$@ (%3$lld) 100%%");
    struct Use {
        std::vector<FormatArgument> arguments;
        std::string expected;
    };
    const Use uses[] = {
        {{ana, std::string("Bo"), seven}, "Bo before Ana (7) 100%"},
        {{seven, ana, ana}, "Ana before 7 (Ana) 100%"},
        {{ana}, " before Ana () 100%"},
        {{}, " before  () 100%"},
        {{ana, std::string("Bo"), seven}, "Bo before Ana (7) 100%"},
    };
    for (const auto& use : uses) {
        EXPECT_EQ(parsed.format(use.arguments), use.expected);
    }
}

} // namespace
