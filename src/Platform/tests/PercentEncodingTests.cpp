/*
 * Runs a table of percent-encoded texts through two decoders. decoded() yields raw bytes, while
 * decodedText() also requires them to be valid UTF-8, and both give no value for a broken escape.
 */
#include "Platform/Text/PercentEncoding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace Platform::PercentEncoding;

TEST(PercentEncoding, DecodesEscapesAndRefusesBrokenOnes)
{
    struct Case {
        std::string text;
        // No value means refused; an empty string is a successful result.
        std::optional<std::string> bytes;
        std::optional<std::string> asText;
    };
    // Hex digits count in either case. In "%%41" the second percent sign stands where a digit must
    // be, so the whole text is refused.
    const Case cases[] = {
        {"", "", ""},
        {"plain/path", "plain/path", "plain/path"},
        {"a%20b%2Fc", "a b/c", "a b/c"},
        {"%c3%A9", "\xc3\xa9", "\xc3\xa9"},
        {"%00", std::string(1, '\0'), std::string(1, '\0')},
        {"%ff", "\xff", std::nullopt},        // a byte, but not text
        {"%C0%AF", "\xc0\xaf", std::nullopt}, // an overlong "/" never becomes a slash
        {"%", std::nullopt, std::nullopt},
        {"%4", std::nullopt, std::nullopt},
        {"ab%4", std::nullopt, std::nullopt},
        {"%4g", std::nullopt, std::nullopt},
        {"%%41", std::nullopt, std::nullopt},
        {"%-1", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decoded(c.text), c.bytes);
        EXPECT_EQ(decodedText(c.text), c.asText);
    }
}

} // namespace
