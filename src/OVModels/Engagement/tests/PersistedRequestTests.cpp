/*
 * Tests when a persisted request may hold credential headers, to which hosts it may be sent, and
 * what it reveals when printed. The header rule applies on both ways into the type, the
 * constructor and the decoder, so the first table runs each row through both. The settings test
 * then shows the effect of that rule on a stored list read through OVSettingsAPI. The last test
 * covers the coding round trip and equality.
 */
#include "OVModels/Engagement/OVPersistedRequest.hpp"
#include "OVModels/Settings/OVSettingsAPI.hpp"
#include "OVModels/tests/SettingsTestSupport.hpp"

#include "OrvantaApiSDK/OTApiHostData.hpp"
#include "Support/Coding/Coding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace persisted_request_tests {

using OVModels::OVPersistedRequest;
using OVModels::PersistedRequestType;
using SettingsTestSupport::bytes;

// Distinct marker texts for the header value and the body, so a search of any output shows whether
// one of them got through.
constexpr const char* tokenSentinel = "SENTINEL-bearer-7f3a";
constexpr const char* bodySentinel = "SENTINEL-body-91c2";

// Each request built here carries the body marker, which the printing test relies on.
OVPersistedRequest make(std::string url, OVPersistedRequest::Headers headers = {})
{
    return OVPersistedRequest(std::move(url), PersistedRequestType::connectionRating, bytes(bodySentinel), std::move(headers),
                              "POST");
}

// The text is joined without escaping, so neither argument may contain a quote or a backslash.
// There is no body key, so decoding must accept a request without one.
std::string json(const std::string& url, const std::string& headerName)
{
    return R"({"requestUrl":")" + url + R"(","type":0,"headers":{")" + headerName + R"(":"Bearer )" + tokenSentinel +
           R"("},"method":"POST"})";
}

TEST(PersistedRequestCredentials, CredentialHeadersNeedHTTPSWithoutUserInfo)
{
    struct Row {
        std::string url;
        std::string header;
        bool allowed;
    };
    const std::vector<Row> rows{
        {"https://api.example.com/v1/rating", "Authorization", true},
        {"HTTPS://api.example.com/v1/rating", "authorization", true},
        {"https://api.example.com:8443/v1", "Cookie", true},
        {"https://api.example.com/v1/rating", "X-Request-Id", true},
        {"http://api.example.com/v1/rating", "X-Request-Id", true},
        {"http://api.example.com/v1/rating", "Authorization", false},
        {"http://api.example.com/v1/rating", "AUTHORIZATION", false},
        {"http://api.example.com/v1/rating", "proxy-authorization", false},
        {"http://api.example.com/v1/rating", "cOOKIE", false},
        {"https://user@api.example.com/v1/rating", "Authorization", false},
        {"https://user:pw@api.example.com/v1/rating", "Cookie", false},
        {"https://api.example.com@evil.example/v1", "Authorization", false},
        {"ftp://api.example.com/v1/rating", "Authorization", false},
        {"https:api.example.com/v1/rating", "Authorization", false},
        {"https:///v1/rating", "Authorization", false},
        {"mailto:someone@example.com", "Cookie", false},
    };
    for (const auto& row : rows) {
        // Each header gets the same Bearer value, also X-Request-Id, which is still allowed over
        // HTTP. The name of the header decides, not its content.
        const OVPersistedRequest::Headers headers{{row.header, std::string("Bearer ") + tokenSentinel}};
        if (row.allowed) {
            EXPECT_NO_THROW(make(row.url, headers)) << row.url << " " << row.header;
            EXPECT_NO_THROW(Support::Coding::decode<OVPersistedRequest>(json(row.url, row.header))) << row.url;
        } else {
            // The same rule surfaces as two exception types: invalid_argument from the constructor
            // and DecodingError from the decoder.
            EXPECT_THROW(make(row.url, headers), std::invalid_argument) << row.url << " " << row.header;
            try {
                Support::Coding::decode<OVPersistedRequest>(json(row.url, row.header));
                ADD_FAILURE() << "decoded " << row.url << " " << row.header;
            } catch (const Support::Coding::DecodingError& error) {
                // Error texts tend to end up in logs, so the message must not repeat the header
                // value it refused.
                EXPECT_EQ(std::string(error.what()).find(tokenSentinel), std::string::npos);
            }
        }
    }
}

TEST(PersistedRequestCredentials, MayBeSentOnlyToTheFourHostsOverHTTPS)
{
    const OrvantaApiSDK::OTApiHostData hosts("api.orvanta.test", "default.orvanta.test", "stats.orvanta.test",
                                             "se.orvanta.test");
    struct Row {
        std::string url;
        bool allowed;
    };
    // The host must equal a configured one in full, ignoring case, so a longer name that merely
    // begins with it fails, as does one found in the path or query. Port 443 is the HTTPS default
    // and may be written out, while 8443 is refused.
    const std::vector<Row> rows{
        {"https://api.orvanta.test/v1/rating", true},
        {"https://API.Orvanta.TEST/v1/rating", true},
        {"https://default.orvanta.test/v1", true},
        {"https://stats.orvanta.test", true},
        {"https://se.orvanta.test/x?y=1#z", true},
        {"https://api.orvanta.test:443/v1", true},
        {"https://api.orvanta.test:8443/v1", false},
        {"http://api.orvanta.test/v1/rating", false},
        {"https://user@api.orvanta.test/v1", false},
        {"https://api.orvanta.test@evil.example/v1", false},
        {"https://api.orvanta.test.evil.example/v1", false},
        {"https://evil.example/api.orvanta.test", false},
        {"https://evil.example/?h=api.orvanta.test", false},
        {"https:api.orvanta.test", false},
        {"wss://api.orvanta.test/v1", false},
    };
    for (const auto& row : rows) {
        // These requests have no headers, so the constructor accepts even the HTTP and user info
        // addresses and mayBeSentTo alone gives the verdict.
        EXPECT_EQ(make(row.url).mayBeSentTo(hosts), row.allowed) << row.url;
    }

    // The current host is read when asked: a request to the old host is no longer sendable.
    OrvantaApiSDK::OTApiHostData moving("old.orvanta.test", "", "", "");
    const auto request = make("https://old.orvanta.test/v1");
    EXPECT_TRUE(request.mayBeSentTo(moving));
    moving.setHost("new.orvanta.test");
    EXPECT_FALSE(request.mayBeSentTo(moving));
    // An empty configured host matches nothing.
    EXPECT_FALSE(make("https://x/v1").mayBeSentTo(OrvantaApiSDK::OTApiHostData("", "", "", "")));
}

TEST(PersistedRequestCredentials, PrintableFormsHoldNoSecrets)
{
    // The token marker sits in the query and in both header values, and make() adds the body
    // marker, so each of these places is covered.
    const auto request = make("https://api.example.com/v1/rating?session=" + std::string(tokenSentinel),
                              {{"Authorization", std::string("Bearer ") + tokenSentinel}, {"Cookie", tokenSentinel}});
    std::ostringstream streamed;
    streamed << request;
    // googletest prints values through PrintToString when a comparison fails, so this route needs
    // the same check as operator<<.
    const std::string printed = ::testing::PrintToString(request);
    for (const auto& text : {streamed.str(), printed}) {
        EXPECT_EQ(text.find(tokenSentinel), std::string::npos) << text;
        EXPECT_EQ(text.find(bodySentinel), std::string::npos) << text;
        // Host, path and header names must still appear; without these checks an empty output
        // would pass.
        EXPECT_NE(text.find("api.example.com/v1/rating"), std::string::npos) << text;
        EXPECT_NE(text.find("Authorization"), std::string::npos) << text;
    }
}

// Gives these tests their own suite name while reusing the settings fixture and its suite member.
class PersistedRequestSettings : public SettingsTestSupport::SettingsFixture {};

TEST_F(PersistedRequestSettings, AStoredListWithACredentialOverHTTPReadsEmptyAndStaysStored)
{
    // The first entry is acceptable and the second is not, since it sends the same header over
    // HTTP.
    const std::string stored = "[" + json("https://api.example.com/v1/rating", "Authorization") + "," +
                               json("http://api.example.com/v1/rating", "Authorization") + "]";
    suite->set("api_persistedRequests", bytes(stored));
    OVModels::OVSettingsAPI api(suite);
    // One refused entry empties the whole list; the acceptable one is not returned on its own.
    // Reading must also leave the stored bytes as they were.
    EXPECT_TRUE(api.persistedRequests().empty());
    EXPECT_EQ(suite->object("api_persistedRequests"), Platform::PropertyListValue(bytes(stored)));

    const std::string good = "[" + json("https://api.example.com/v1/rating", "Authorization") + "]";
    suite->set("api_persistedRequests", bytes(good));
    // The same api object is asked again after the store changed, so the earlier empty result must
    // not stick.
    ASSERT_EQ(api.persistedRequests().size(), 1u);
    EXPECT_EQ(api.persistedRequests()[0].headers().at("Authorization"), std::string("Bearer ") + tokenSentinel);
}

TEST(PersistedRequestCoding, RoundTripsAndEquality)
{
    const auto withBody = make("https://api.example.com/v1/rating", {{"Authorization", "Bearer x"}, {"X-A", "1"}});
    EXPECT_EQ(Support::Coding::decode<OVPersistedRequest>(Support::Coding::encode(withBody)), withBody);
    const OVPersistedRequest noBody("https://a.example/1", PersistedRequestType::connectionRating, std::nullopt, {}, "GET");
    const auto text = Support::Coding::encode(noBody);
    // An absent body leaves its key out, whereas empty headers are still written as an empty
    // object.
    EXPECT_EQ(text.find("\"body\""), std::string::npos);
    EXPECT_NE(text.find("\"headers\":{}"), std::string::npos);
    EXPECT_EQ(Support::Coding::decode<OVPersistedRequest>(text), noBody);
    // A body of zero bytes is not the same as no body, and equality has to keep the two apart.
    const OVPersistedRequest emptyBody("https://a.example/1", PersistedRequestType::connectionRating, bytes(""), {}, "GET");
    EXPECT_FALSE(emptyBody == noBody);
}

} // namespace persisted_request_tests
