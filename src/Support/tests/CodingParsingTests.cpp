// Parsing JSON text: strict syntax, top-level scalars, the nesting limit and duplicate keys.

#include "Support/Coding/Coding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Support::Coding;

// Wraps the innermost text in depth arrays: nested(2) is [[1]]. The innermost text adds to the
// depth if it holds containers itself.
std::string nested(std::size_t depth, const std::string& innermost = "1")
{
    return std::string(depth, '[') + innermost + std::string(depth, ']');
}

// Requires the same outward error for every refusal, with the parser's reason kept as the
// underlying error. The path must be empty because parsing fails before any value is decoded.
void expectNotJSON(const std::string& text, std::size_t maxDepth = defaultMaxDepth)
{
    // One caller passes two million brackets, so the trace shows just the first 80 characters.
    SCOPED_TRACE(text.size() > 80 ? text.substr(0, 80) + "..." : text);
    try {
        (void)parseJSON(text, maxDepth);
        ADD_FAILURE() << "parsed";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingErrorKind::dataCorrupted);
        EXPECT_EQ(error.debugDescription(), "The given data was not valid JSON.");
        EXPECT_FALSE(error.underlyingError().empty());
        EXPECT_TRUE(error.codingPath().empty());
    }
}

TEST(CodingParsingTests, MalformedTextIsRefused)
{
    // Some entries are well formed at first sight: 1e400 exceeds the range of a double, and C0 AF
    // is an overlong spelling of a slash. The last entry gives its length, 7, because the string
    // would otherwise end at the zero byte.
    const std::vector<std::string> texts = {
        "",
        "   ",
        "{",
        "[1,]",
        R"({"a":1,})",
        "01",
        "1 2",
        "[1]x",
        "nul",
        "'a'",
        "{a:1}",
        "// comment\n1",
        "/* comment */ 1",
        R"("\x")",
        "\"\xFF\"",
        "\"\xC0\xAF\"",
        R"("\ud800")",
        "\"tab\there\"",
        "1e400",
        "-1e400",
        "NaN",
        "Infinity",
        "+1",
        ".5",
        "1.",
        std::string("[1,\0 2]", 7),
    };
    for (const auto& text : texts) {
        expectNotJSON(text);
    }
}

TEST(CodingParsingTests, AnyValueMayStandAtTheTop)
{
    EXPECT_EQ(parseJSON("1"), nlohmann::json(1));
    EXPECT_EQ(parseJSON(" \"s\" \n"), nlohmann::json("s"));
    EXPECT_TRUE(parseJSON("null").is_null());
    EXPECT_EQ(parseJSON("true"), nlohmann::json(true));
    EXPECT_EQ(decode<int>(" 7 "), 7);
    // A byte order mark is accepted in front of the text but refused after the value. The literal
    // is split so that the 7 is not read as part of the hex escape.
    EXPECT_EQ(decode<int>("\xEF\xBB\xBF" "7"), 7);
    expectNotJSON("7\xEF\xBB\xBF");
    EXPECT_EQ(parseJSON(R"({"a":[1,{"b":null}],"c":"d"})"), nlohmann::json::parse(R"({"a":[1,{"b":null}],"c":"d"})"));
}

TEST(CodingParsingTests, NumbersKeepTheirKind)
{
    const auto value = parseJSON("[1, -1, 1.0, 18446744073709551615, -0, -0.0]");
    // A number without a sign is kept as unsigned, which lets 18446744073709551615, or 2^64 - 1,
    // survive exactly.
    EXPECT_TRUE(value[0].is_number_unsigned());
    EXPECT_TRUE(value[1].is_number_integer());
    EXPECT_TRUE(value[2].is_number_float());
    EXPECT_EQ(value[3].get<std::uint64_t>(), 18446744073709551615u);
    // -0 has no fraction and stays an integer, where the sign is lost, whereas -0.0 is a real and
    // keeps its sign bit.
    EXPECT_TRUE(value[4].is_number_integer());
    EXPECT_TRUE(std::signbit(value[5].get<double>()));
}

TEST(CodingParsingTests, NestingIsLimitedAtTheConfiguredDepth)
{
    EXPECT_NO_THROW((void)parseJSON(nested(defaultMaxDepth)));
    expectNotJSON(nested(defaultMaxDepth + 1));

    // Objects and arrays count alike and the outermost one counts too, so this text has depth 2.
    EXPECT_NO_THROW((void)parseJSON(R"({"a":[1]})", 2));
    expectNotJSON(R"({"a":[[1]]})", 2);
    expectNotJSON(R"([{"a":{}}])", 2);
    // A scalar has depth 0, so a limit of 0 admits scalars and refuses even an empty array.
    EXPECT_NO_THROW((void)parseJSON("1", 0));
    expectNotJSON("[]", 0);

    // Refused when the parser reaches the limit, long before the end of the text; the
    // decoder's own limit follows the same options.
    expectNotJSON(std::string(2'000'000, '['));
    DecodingOptions options;
    options.maxDepth = 3;
    EXPECT_NO_THROW((void)decode<nlohmann::json>(nested(3), options));
    EXPECT_THROW((void)decode<nlohmann::json>(nested(4), options), DecodingError);
}

TEST(CodingParsingTests, TheLimitNamesItselfInTheUnderlyingError)
{
    try {
        (void)parseJSON(nested(5), 4);
        FAIL();
    } catch (const DecodingError& error) {
        // Makes sure the refusal is about nesting and not some other syntax error, and that the
        // reason also shows in what().
        EXPECT_NE(error.underlyingError().find("nested"), std::string::npos) << error.underlyingError();
        EXPECT_NE(std::string(error.what()).find(error.underlyingError()), std::string::npos);
    }
}

TEST(CodingParsingTests, AKeyTwiceInOneObjectIsRefused)
{
    expectNotJSON(R"({"a":1,"a":2})");
    expectNotJSON(R"({"x":{"a":1,"b":2,"a":1}})");
    expectNotJSON(R"({"\u0061":1,"a":2})");
    // The same key in different objects is fine.
    EXPECT_NO_THROW((void)parseJSON(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})"));
}

} // namespace
