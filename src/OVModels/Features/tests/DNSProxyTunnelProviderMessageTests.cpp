// The DNS-proxy provider's message: its exact JSON both ways, its refusals, and credentials kept
// out of printable forms and decoding errors.

#include "OVModels/Features/DNSProxyTunnelProviderMessage.hpp"

#include "Support/Coding/JSON.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using OVModels::DNSProxyTunnelProviderMessage;
using OVModels::WebContentBlockerAccountRefRequest;
using Support::Coding::DecodingError;

TEST(DNSProxyTunnelProviderMessageTest, WrittenAndReadBackExactly)
{
    // Zero and negative values show that the number is passed through without a range check. The
    // two limits show that it stays a 64-bit integer throughout: a detour through double, with its
    // 53 bits of precision, would turn 9223372036854775807 into a different number.
    const std::vector<std::pair<std::int64_t, std::string>> categories = {
        {5, R"({"updateWebContentBlockerCategories":{"_0":5}})"},
        {0, R"({"updateWebContentBlockerCategories":{"_0":0}})"},
        {-3, R"({"updateWebContentBlockerCategories":{"_0":-3}})"},
        {std::numeric_limits<std::int64_t>::min(), R"({"updateWebContentBlockerCategories":{"_0":-9223372036854775808}})"},
        {std::numeric_limits<std::int64_t>::max(), R"({"updateWebContentBlockerCategories":{"_0":9223372036854775807}})"},
    };
    for (const auto& [bits, json] : categories) {
        const auto message = DNSProxyTunnelProviderMessage::updateWebContentBlockerCategories(bits);
        EXPECT_EQ(Support::Coding::encode(message), json);
        const auto read = Support::Coding::decode<DNSProxyTunnelProviderMessage>(json);
        EXPECT_EQ(read.kind(), DNSProxyTunnelProviderMessage::Case::updateWebContentBlockerCategories);
        EXPECT_EQ(read.categories(), bits);
        // The accessor of the case not held answers with a null pointer, and categories() likewise
        // with nullopt further down, so callers can test the accessor instead of the kind.
        EXPECT_EQ(read.credentials(), nullptr);
        EXPECT_EQ(Support::Coding::encode(read), json);
    }

    const auto save = DNSProxyTunnelProviderMessage::saveCredentials({"someone", "s3cret"});
    // Compared as text, so the order counts: "password" is written before "username", although the
    // initializer gives the username first.
    const std::string json = R"({"saveCredentials":{"_0":{"password":"s3cret","username":"someone"}}})";
    EXPECT_EQ(Support::Coding::encode(save), json);
    const auto read = Support::Coding::decode<DNSProxyTunnelProviderMessage>(json);
    // Fatal on failure, because the next lines dereference the pointer.
    ASSERT_NE(read.credentials(), nullptr);
    EXPECT_EQ(read.credentials()->username, "someone");
    EXPECT_EQ(read.credentials()->password, "s3cret");
    EXPECT_EQ(read.categories(), std::nullopt);
    // Extra members of the payload object are ignored.
    EXPECT_EQ(Support::Coding::decode<DNSProxyTunnelProviderMessage>(
                  R"({"saveCredentials":{"_0":{"password":"p","username":"u","x":1},"_1":2}})")
                  .credentials()
                  ->password,
              "p");
}

TEST(DNSProxyTunnelProviderMessageTest, RefusedMessagesAndSecretsKeptOut)
{
    // The integer must be a whole number in range: 9223372036854775808 is one above the maximum.
    // Two cases in one object are refused even though each payload is valid on its own. Several
    // credential texts carry "secret" or 12345 in the offending value or beside it, so that the
    // catch block can look for leaks.
    const std::vector<std::string> refused = {
        R"({"updateWebContentBlockerCategories":{}})",
        R"({"updateWebContentBlockerCategories":{"_0":"5"}})",
        R"({"updateWebContentBlockerCategories":{"_0":5.5}})",
        R"({"updateWebContentBlockerCategories":{"_0":null}})",
        R"({"updateWebContentBlockerCategories":{"_0":9223372036854775808}})",
        R"({"updateWebContentBlockerCategories":{"_1":5}})",
        R"({"saveCredentials":{"_0":{"username":"u","password":"p"}},"updateWebContentBlockerCategories":{"_0":1}})",
        R"({"saveCredentials":{"_0":{"username":"u-secret"}}})",
        R"({"saveCredentials":{"_0":{"password":"p-secret"}}})",
        R"({"saveCredentials":{"_0":{"username":"u-secret","password":12345}}})",
        R"({"saveCredentials":{"_0":{"username":["u-secret"],"password":"p-secret"}}})",
        R"({"saveCredentials":{"_0":"u-secret:p-secret"}})",
        R"({"saveCredentials":{}})",
        R"({"SaveCredentials":{"_0":{"username":"u","password":"p"}}})",
    };
    for (const auto& json : refused) {
        try {
            (void)Support::Coding::decode<DNSProxyTunnelProviderMessage>(json);
            // Reached only when decoding succeeded; the text is printed so the accepted one can be
            // found.
            ADD_FAILURE() << json;
        } catch (const DecodingError& error) {
            const std::string message = error.what();
            // One search covers both "u-secret" and "p-secret". Key names such as
            // "saveCredentials" do not contain the word, so an error may still name them.
            EXPECT_EQ(message.find("secret"), std::string::npos) << message;
            // The numeric password lacks that marker and needs its own search.
            EXPECT_EQ(message.find("12345"), std::string::npos) << message;
        }
    }

    std::ostringstream printed;
    // GoogleTest prints values through PrintTo when an assertion fails, so whatever it writes can
    // end up in test logs.
    PrintTo(DNSProxyTunnelProviderMessage::saveCredentials({"user-secret", "pass-secret"}), &printed);
    EXPECT_EQ(printed.str().find("secret"), std::string::npos) << printed.str();
    std::ostringstream bits;
    PrintTo(DNSProxyTunnelProviderMessage::updateWebContentBlockerCategories(6), &bits);
    // The category bits are no secret and are printed in full.
    EXPECT_EQ(bits.str(), "updateWebContentBlockerCategories(6)");
}

} // namespace
