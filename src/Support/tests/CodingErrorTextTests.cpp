// Error texts of malformed documents keep the parser's position and reason but never the text
// it stopped at: a secret in a broken document must not reach a log line through the error.
// Checked where parser messages are passed on: the coding layer, IPC frames and settings files.

#include "Support/Coding/Coding.hpp"

#include "Platform/Foundation/KeyedArchiver.hpp"
#include "Platform/UserDefaults/SuiteFile.hpp"
#include "Platform/XPC/Wire.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace Support::Coding;

const std::string secret = "secret-abc";

struct MalformedCase {
    const char* name;
    std::string text;
    // A part of the reason the text must keep; empty when the reason is ours, not the parser's.
    std::string reason;
};

void PrintTo(const MalformedCase& c, std::ostream* out)
{
    *out << c.name;
}

// Each document holds the secret where the parser stops, or just before.
const std::vector<MalformedCase> malformedDocuments = {
    {"MissingQuoteBeforeNextKey", R"({"token":")" + secret + R"(, "r":1})", "syntax error"},
    {"UnterminatedString", R"({"password":")" + secret, "missing closing quote"},
    {"ControlCharacterInString", "{\"password\":\"" + secret + "\x01\"}", "control character"},
    {"InvalidEscape", R"({"password":")" + secret + R"(\q"})", "after backslash"},
    {"BareWord", R"({"password":)" + secret + "}", "invalid literal"},
    {"LoneSurrogate", R"({"password":"\ud800)" + secret + R"("})", "surrogate"},
    {"TrailingText", R"({"password":"x"})" + secret, "end of input"},
    // The quoted text may itself look like the end of the parser's message.
    {"DecoyExpectedInsideTheQuote", R"({"password":")" + secret + "'; expected '}'", "missing closing quote"},
    {"SecretAsARepeatedKey", R"({")" + secret + R"(":1,")" + secret + R"(":2})", ""},
};

void expectNoInput(const std::string& text, const MalformedCase& c)
{
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_EQ(text.find("secr"), std::string::npos) << text;
    EXPECT_EQ(text.find("last read"), std::string::npos) << text;
    if (!c.reason.empty()) {
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_NE(text.find("line 1, column "), std::string::npos) << text;
    }
}

class MalformedDocument : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedDocument, CodingErrorKeepsPositionAndReasonButNotTheText)
{
    const auto& c = GetParam();
    try {
        (void)decode<std::map<std::string, std::string>>(c.text);
        FAIL() << "decoded";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingErrorKind::dataCorrupted);
        EXPECT_EQ(error.debugDescription(), "The given data was not valid JSON.");
        EXPECT_FALSE(error.underlyingError().empty());
        expectNoInput(error.what(), c);
        expectNoInput(error.underlyingError(), c);
    }
}

TEST_P(MalformedDocument, IPCFrameRefusalKeepsPositionAndReasonButNotTheText)
{
    const auto& c = GetParam();
    const std::string frame = R"({"kind":"call","id":7,"method":"login","arguments":)" + c.text + "}";
    const auto decoded = Platform::XPC::Wire::decode(frame);
    ASSERT_TRUE(std::holds_alternative<Platform::XPC::Wire::Refusal>(decoded));
    const auto& reason = std::get<Platform::XPC::Wire::Refusal>(decoded).reason;
    EXPECT_EQ(reason.find(secret), std::string::npos) << reason;
    EXPECT_EQ(reason.find("last read"), std::string::npos) << reason;
}

TEST_P(MalformedDocument, SettingsReadsKeepPositionAndReasonButNotTheText)
{
    const auto& c = GetParam();
    const std::string suite = R"({"version":1,"values":{"session":{"string":)" + c.text + "}}}";
    try {
        (void)Platform::UserDefaultsDetail::decodeSuiteDocument(suite);
        FAIL() << "decoded";
    } catch (const Platform::PropertyListDecodingError& error) {
        EXPECT_EQ(std::string(error.what()).find(secret), std::string::npos) << error.what();
        EXPECT_EQ(std::string(error.what()).find("last read"), std::string::npos) << error.what();
    }
    // A settings value stored as an archive.
    const std::vector<std::uint8_t> archive(c.text.begin(), c.text.end());
    try {
        (void)Platform::KeyedUnarchiver(archive);
        FAIL() << "unarchived";
    } catch (const Platform::KeyedArchiveError& error) {
        EXPECT_EQ(std::string(error.what()).find(secret), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedDocument, ::testing::ValuesIn(malformedDocuments),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParserMessageWithoutInput, KeepsOnlyTheParsersOwnWords)
{
    struct Case {
        std::string message;
        std::string expected;
    };
    const std::string head = "[json.exception.parse_error.101] parse error at line 2, column 7: syntax error while "
                             "parsing object - invalid literal";
    const std::vector<Case> cases = {
        {head + "; last read: 'hunter2'; expected '}'", head + "; expected '}'"},
        {head + "; last read: 'hunter2'", head},
        {head + "; last read: 'a'; expected '}''; expected string literal", head + "; expected string literal"},
        {head + "; last read: 'a'; expected '}''", head},
        {head + "; last read: 'a'; expected hunter2", head},
        {"syntax error while parsing value - unexpected ','; expected ']'",
         "syntax error while parsing value - unexpected ','; expected ']'"},
        {"too many nested arrays or objects (more than 3)", "too many nested arrays or objects (more than 3)"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parserMessageWithoutInput(c.message), c.expected) << c.message;
    }
    // Whoever builds a decoding error from a parser's message gets the same treatment.
    const auto error = DecodingError::dataCorrupted(CodingPath(), "bad", head + "; last read: 'hunter2'");
    EXPECT_EQ(error.underlyingError(), head);
    EXPECT_EQ(std::string(error.what()).find("hunter2"), std::string::npos);
}

} // namespace
