// Scalars: no conversion between booleans, integers, reals and text; integer ranges per width.

#include "Support/Coding/Coding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace Support::Coding;
using Kind = DecodingErrorKind;

// One row of a table: JSON text and what decoding it as a T must give.
template <class T>
struct Case {
    std::string json;
    // Holds either the decoded value or the kind of error expected. Which alternative is set
    // decides the branch taken in checkCases.
    std::variant<T, Kind> expected;
};

// Runs every row even after a failure. Callers name T explicitly, since it cannot be deduced from
// a braced list.
template <class T>
void checkCases(const std::vector<Case<T>>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        if (const T* value = std::get_if<T>(&c.expected)) {
            try {
                EXPECT_EQ(decode<T>(c.json), *value);
            } catch (const DecodingError& error) {
                // An unexpected error is caught here and reported with its text, so the remaining
                // rows still run.
                ADD_FAILURE() << error.what();
            }
        } else {
            try {
                // Reaching the next line means that decoding succeeded where an error was due, and
                // the value is printed to show what it was taken for.
                const T decoded = decode<T>(c.json);
                ADD_FAILURE() << "decoded as " << ::testing::PrintToString(decoded);
            } catch (const DecodingError& error) {
                EXPECT_EQ(error.kind(), std::get<Kind>(c.expected)) << error.what();
                // The scalar is the whole document, so no key or index may appear in the path.
                EXPECT_TRUE(error.codingPath().empty());
            }
        }
    }
}

TEST(CodingScalarTests, BooleansAreOnlyTrueAndFalse)
{
    // Null has its own kind, valueNotFound, while any other wrong JSON type is a typeMismatch. The
    // numbers 1 and 0 do not stand in for true and false.
    checkCases<bool>({
        {"true", true},
        {"false", false},
        {"1", Kind::typeMismatch},
        {"0", Kind::typeMismatch},
        {"1.0", Kind::typeMismatch},
        {"\"true\"", Kind::typeMismatch},
        {"null", Kind::valueNotFound},
        {"[]", Kind::typeMismatch},
    });
}

TEST(CodingScalarTests, Int32TakesIntegersAndExactlyIntegralRealsInRange)
{
    // A number that does not fit is dataCorrupted, because its JSON type is right and its value is
    // not. Another JSON type is a typeMismatch. The minimum is written as -2147483647 - 1 because
    // 2147483648 by itself is too large for a 32-bit int.
    checkCases<std::int32_t>({
        {"0", 0},
        {"-0", 0},
        {"42", 42},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"3.0", 3},
        {"-3.0", -3},
        {"1e2", 100},
        {"-0.0", 0},
        {"2147483647.0", 2147483647},
        {"2147483648", Kind::dataCorrupted},
        {"-2147483649", Kind::dataCorrupted},
        {"2147483648.0", Kind::dataCorrupted},
        {"12.5", Kind::dataCorrupted},
        {"0.1", Kind::dataCorrupted},
        {"1e-1", Kind::dataCorrupted},
        {"true", Kind::typeMismatch},
        {"false", Kind::typeMismatch},
        {"\"1\"", Kind::typeMismatch},
        {"[1]", Kind::typeMismatch},
        {"{}", Kind::typeMismatch},
        {"null", Kind::valueNotFound},
    });
}

TEST(CodingScalarTests, EachWidthHasItsOwnRange)
{
    using I8 = std::int8_t;
    using U8 = std::uint8_t;
    using I16 = std::int16_t;
    using U16 = std::uint16_t;
    // Each table tries values at the edge of the range and one past it: 127 and -128 pass, 128 and
    // -129 do not.
    checkCases<I8>({{"127", I8{127}}, {"-128", I8{-128}}, {"128", Kind::dataCorrupted}, {"-129", Kind::dataCorrupted}});
    // -0.0 equals zero and fits an unsigned type despite its sign, whereas -1 must not wrap round
    // to 255.
    checkCases<U8>({{"255", U8{255}}, {"0", U8{0}}, {"-0.0", U8{0}}, {"256", Kind::dataCorrupted}, {"-1", Kind::dataCorrupted}});
    checkCases<I16>({{"-32768", I16{-32768}}, {"32768", Kind::dataCorrupted}});
    checkCases<U16>({{"65535", U16{65535}}, {"65536", Kind::dataCorrupted}});
    checkCases<std::uint32_t>({{"4294967295", 4294967295u}, {"4294967296", Kind::dataCorrupted}, {"-1", Kind::dataCorrupted}});
    // Integer text keeps all 64 bits, but text with a fraction passes through a double. The
    // largest integer taken from a real is therefore 2^53 - 1, or 9007199254740991.
    checkCases<std::int64_t>({
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", Kind::dataCorrupted},
        // The parser reads this as the real -2^63, which must not pass for INT64_MIN.
        {"-9223372036854775809", Kind::dataCorrupted},
        {"9007199254740991.0", 9007199254740991},
        // 2^53 + 1 reads as the real 2^53, so no real from 2^53 on is taken for an integer.
        {"9007199254740993.0", Kind::dataCorrupted},
        {"9007199254740992.0", Kind::dataCorrupted},
        {"1e300", Kind::dataCorrupted},
    });
    // 18446744073709551616 is 2^64, one past the maximum. Converting -9223372036854775808 to
    // unsigned would quietly give 2^63, so the sign has to be checked before any conversion.
    checkCases<std::uint64_t>({
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551616", Kind::dataCorrupted},
        {"-1", Kind::dataCorrupted},
        {"-9223372036854775808", Kind::dataCorrupted},
    });
}

TEST(CodingScalarTests, RealsTakeAnyNumberButNothingElse)
{
    // Integers are accepted and may be rounded: 2^64 - 1 has no exact double and becomes 2^64. The
    // value 5e-324 is the smallest positive double and must not turn into zero.
    checkCases<double>({
        {"12.5", 12.5},
        {"3", 3.0},
        {"-7", -7.0},
        {"18446744073709551615", 18446744073709551615.0},
        {"1e308", 1e308},
        {"5e-324", 5e-324},
        {"true", Kind::typeMismatch},
        {"\"1.5\"", Kind::typeMismatch},
        {"null", Kind::valueNotFound},
    });
    // Rounding is allowed but overflow is not. 16777217 is 2^24 + 1 and rounds to 2^24;
    // 3.4028235e38 lies just above the largest float and rounds down to it. 3.4028235677973366e38
    // lies halfway to the next power of two, would round to infinity, and is refused.
    checkCases<float>({
        {"0.5", 0.5f},
        {"0.1", 0.1f},
        {"16777217", 16777216.0f},
        {"3.4028234663852886e38", std::numeric_limits<float>::max()},
        {"3.4028235e38", std::numeric_limits<float>::max()},
        {"3.4028235677973366e38", Kind::dataCorrupted},
        {"1e39", Kind::dataCorrupted},
        {"-1e39", Kind::dataCorrupted},
        {"false", Kind::typeMismatch},
    });
}

TEST(CodingScalarTests, TextIsOnlyAString)
{
    checkCases<std::string>({
        {"\"\"", ""},
        {"\"caf\\u00e9 \\ud83d\\ude00\"", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"\"a\\u0000b\"", std::string("a\0b", 3)},
        {"1", Kind::typeMismatch},
        {"true", Kind::typeMismatch},
        {"null", Kind::valueNotFound},
    });
}

TEST(CodingScalarTests, MessagesNameTheTypeAndWhatWasFound)
{
    struct Row {
        std::string json;
        std::string description;
    };
    // All rows decode as the same type, so the text differs just by what was found. A number that
    // does not fit is quoted in the message, while a string is merely called a string.
    const std::vector<Row> rows = {
        {"12.5", "Parsed JSON number <12.5> does not fit in Int32."},
        {"true", "Expected to decode Int32 but found a boolean instead."},
        {"\"x\"", "Expected to decode Int32 but found a string instead."},
        {"null", "Expected Int32 value but found null instead."},
        {"[]", "Expected to decode Int32 but found an array instead."},
        {"{}", "Expected to decode Int32 but found an object instead."},
    };
    for (const auto& row : rows) {
        try {
            (void)decode<std::int32_t>(row.json);
            ADD_FAILURE() << row.json;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.debugDescription(), row.description);
        }
    }
}

TEST(CodingScalarTests, ScalarsEncodeAsTheirJSONKind)
{
    EXPECT_EQ(encode(true), "true");
    // The 8-bit integers are character types in C++, so they could easily be written as characters
    // instead of numbers.
    EXPECT_EQ(encode(std::int8_t{-5}), "-5");
    EXPECT_EQ(encode(std::uint8_t{200}), "200");
    EXPECT_EQ(encode(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(encode(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(encode(12.5), "12.5");
    // The ".0" keeps the value a real when the text is parsed again; a bare 3 would come back as
    // an integer.
    EXPECT_EQ(encode(3.0), "3.0");
    EXPECT_EQ(encode(-0.0), "-0.0");
    // Shortest text of the float itself, not of its widened double.
    EXPECT_EQ(encode(0.1f), "0.1");
    EXPECT_EQ(encode(std::string("a\"b\n")), "\"a\\\"b\\n\"");
}

TEST(CodingScalarTests, RealsRoundTripExactly)
{
    // These are values that lose bits when too few digits are written: std::nextafter(1.0, 2.0)
    // differs from 1 in its last bit alone. The list also holds the smallest positive double, the
    // smallest normal one and both ends of the range.
    const std::vector<double> values = {0.1,
                                        1.0 / 3.0,
                                        -2.5e-8,
                                        5e-324,
                                        2.2250738585072014e-308,
                                        std::numeric_limits<double>::max(),
                                        -std::numeric_limits<double>::max(),
                                        9007199254740993.0,
                                        123456789.12345679,
                                        std::nextafter(1.0, 2.0),
                                        std::nextafter(746755200.0, 0.0)};
    for (double value : values) {
        SCOPED_TRACE(value);
        // Exact comparison is intended, since a tolerance would hide a lost last digit.
        EXPECT_EQ(decode<double>(encode(value)), value);
    }
    // Floats are written with fewer digits than doubles, so reading them back as float must
    // restore the same bits by itself.
    const std::vector<float> floats = {0.1f, 1.0f / 3.0f, std::numeric_limits<float>::denorm_min(),
                                       std::numeric_limits<float>::max(), 16777215.0f, std::nextafter(1.0f, 2.0f)};
    for (float value : floats) {
        SCOPED_TRACE(value);
        EXPECT_EQ(decode<float>(encode(value)), value);
    }
}

TEST(CodingScalarTests, NonFiniteRealsAndBadTextCannotBeEncoded)
{
    struct Row {
        // Wraps the call because the rows encode different types, and delays it until the try
        // block below can catch the error.
        std::function<std::string()> encodeIt;
        std::string description;
    };
    // The message names the type that was passed, Double or Float, and puts the sign in front. In
    // the text rows, C3 is followed by a byte that cannot continue it, and ED A0 80 spells a lone
    // surrogate, which UTF-8 forbids.
    const std::vector<Row> rows = {
        {[] { return encode(std::numeric_limits<double>::quiet_NaN()); }, "Unable to encode Double.nan directly in JSON."},
        {[] { return encode(std::numeric_limits<double>::infinity()); },
         "Unable to encode Double.infinity directly in JSON."},
        {[] { return encode(-std::numeric_limits<float>::infinity()); },
         "Unable to encode -Float.infinity directly in JSON."},
        {[] { return encode(std::string("\xC3\x28")); }, "String is not valid UTF-8."},
        {[] { return encode(std::string("\xED\xA0\x80")); }, "String is not valid UTF-8."},
    };
    for (const auto& row : rows) {
        try {
            // The operand is evaluated before the failure is recorded. When encodeIt throws as
            // expected, control goes to the handler and no failure is noted.
            ADD_FAILURE() << row.encodeIt();
        } catch (const EncodingError& error) {
            EXPECT_EQ(error.debugDescription(), row.description);
        }
    }
}

} // namespace
