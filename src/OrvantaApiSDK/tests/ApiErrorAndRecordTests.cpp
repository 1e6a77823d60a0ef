// OTApiError and the records of external sign-in, server clusters and session statistics.

#include "OrvantaApiSDK/ExternalAuthenticationRecords.hpp"
#include "OrvantaApiSDK/ExternalAuthenticationType.hpp"
#include "OrvantaApiSDK/OTApiError.hpp"
#include "OrvantaApiSDK/OTVPNSessionStats.hpp"
#include "OrvantaApiSDK/Params.hpp"
#include "OrvantaApiSDK/ServerClusterRecords.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace OrvantaApiSDK;
using Support::Coding::DecodingError;
using Support::Coding::decode;
using Support::Coding::encode;
using Support::Coding::parseJSON;

namespace {

// Encodes and parses again, so a test can look at single keys without depending on their order in
// the text.
nlohmann::json encoded(const auto& value)
{
    return parseJSON(encode(value));
}

// Gives the names alone, as a set, so a comparison fails on a missing key as well as on an extra
// one.
std::set<std::string> keysOf(const nlohmann::json& object)
{
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.insert(key);
    }
    return keys;
}

} // namespace

TEST(OTApiErrorTest, ClassificationLooksOnlyAtItsOwnField)
{
    // An empty object is a valid error: the fields are optional, and no classification may answer
    // true by default.
    const auto empty = decode<OTApiError>("{}");
    EXPECT_FALSE(empty.error || empty.statusCode || empty.description || empty.data || empty.dataString);
    EXPECT_FALSE(empty.isUnauthorized() || empty.isTwoFactorAuthenticationError() || empty.isNoInternet());

    // The two fields contradict each other on purpose, to show that neither check looks at the
    // other's field.
    const auto unauthorized = decode<OTApiError>(R"({"error":"no_internet","statusCode":401})");
    EXPECT_TRUE(unauthorized.isUnauthorized());
    EXPECT_TRUE(unauthorized.isNoInternet()) << "401 with the no-connection code answers both";
    EXPECT_FALSE(unauthorized.description || unauthorized.data || unauthorized.dataString);

    EXPECT_TRUE(decode<OTApiError>(R"({"error":"x","statusCode":423})").isTwoFactorAuthenticationError());
    EXPECT_FALSE(unauthorized.isTwoFactorAuthenticationError());
    EXPECT_TRUE(OTApiError::noInternet().isNoInternet());
    // The code is compared exactly, so different capitals are a different code.
    EXPECT_FALSE(OTApiError("No_Internet", std::nullopt, std::nullopt).isNoInternet());
}

TEST(OTApiErrorTest, FactoriesEncodeOnlyWhatTheySet)
{
    // Comparing whole texts also pins the order of the keys, which is alphabetical: "description"
    // stands before "error" whatever order the factory sets them in.
    EXPECT_EQ(encode(OTApiError::cancelled()), R"({"error":"cancelled"})");
    EXPECT_EQ(encode(OTApiError::internalServerError()), R"({"description":"Server Error","error":"internal_server_error"})");
    EXPECT_EQ(encode(OTApiError::unknown()), R"({"error":"unknown"})");
    EXPECT_EQ(encode(OTApiError::noInternet()), R"({"description":"No internet connection","error":"no_internet"})");
    // Two results of one factory are separate values, so a status set on the first must not show
    // up in the second.
    auto one = OTApiError::unknown();
    auto two = OTApiError::unknown();
    one.statusCode = 500;
    EXPECT_FALSE(two.statusCode);
}

TEST(OTApiErrorTest, RoundTripAndStrictTypes)
{
    OTApiError full("code", "text", 418, bytesOf("\x01\x02"), "free");
    const auto back = decode<OTApiError>(encode(full));
    EXPECT_EQ(back.error, "code");
    EXPECT_EQ(back.statusCode, 418);
    EXPECT_EQ(back.description, "text");
    EXPECT_EQ(back.data, bytesOf("\x01\x02"));
    EXPECT_EQ(back.dataString, "free");
    // The bytes travel as Base64: 01 02 splits into the six-bit groups 0, 16 and 8, which are "A",
    // "Q" and "I", plus one padding sign.
    EXPECT_EQ(encoded(full)["data"], "AQI=");

    // Null counts as absent for optional fields, whereas the values below have the wrong type or
    // shape and must throw.
    EXPECT_FALSE(decode<OTApiError>(R"({"error":null,"statusCode":null})").error);
    // A number given as text, a text given as a number, broken Base64, and two documents that are
    // not objects.
    for (const char* bad : {R"({"statusCode":"401"})", R"({"error":5})", R"({"data":"not base64!"})", "[]", "\"x\""}) {
        EXPECT_THROW(decode<OTApiError>(bad), DecodingError) << bad;
    }
}

TEST(OTApiErrorTest, PrintableFormShowsCodeAndStatusOnly)
{
    // The body and the free text both carry the word "secret", so one search shows whether either
    // leaks into a printed form.
    OTApiError error("bad_token", "desc", 401, bytesOf("secret-body"), "secret-text");
    std::ostringstream out;
    out << error;
    EXPECT_EQ(out.str(), "OTApiError(error: bad_token, statusCode: 401)");
    EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos);
}

TEST(ExternalAuthenticationRecordsTest, ParameterRecordsWriteOnlyPresentKeys)
{
    const GetExternalAuthenticationStateParams challenge{"chal", std::nullopt, std::nullopt};
    EXPECT_EQ(encode(challenge), R"({"codeChallenge":"chal"})");
    const auto dictionary = asDictionary(challenge);
    ASSERT_EQ(dictionary.size(), 1u);
    EXPECT_EQ(dictionary.at("codeChallenge"), "chal");
    // Counterpart to the absent values above: nullopt drops the key, while an empty text keeps it
    // with an empty value.
    EXPECT_EQ(asDictionary(GetExternalAuthenticationStateParams{"c", "", "id"}).at("appPlatform"), "")
        << "an empty text is present";

    // The third member is a record of its own, built from {"st"}, yet the JSON must hold the bare
    // text and no nested object.
    const GetExternalAuthenticationTokensParams tokens{"verifier", "code", {"st"}, std::nullopt, std::nullopt};
    const auto json = encoded(tokens);
    EXPECT_EQ(keysOf(json), (std::set<std::string>{"codeVerifier", "code", "state"}));
    EXPECT_EQ(json["state"], "st") << "the state is written flat";
    EXPECT_EQ(keysOf(encoded(GetExternalAuthenticationTokensParams{"v", "c", {"s"}, "id", "t"})),
              (std::set<std::string>{"codeVerifier", "code", "state", "clientId", "tppv"}));
    EXPECT_EQ(encode(PostExternalAuthenticationSignupParams{"reg"}), R"({"registrationToken":"reg"})");

    // The byte 0xFF never occurs in UTF-8, so encoding fails, and asDictionary() turns that
    // failure into an empty result without throwing.
    EXPECT_TRUE(asDictionary(GetExternalAuthenticationStateParams{"\xff", std::nullopt, std::nullopt}).empty())
        << "a record that cannot be encoded gives an empty dictionary";
}

TEST(ExternalAuthenticationRecordsTest, AnswerRecordsDecodeStrictly)
{
    // Unknown keys are ignored, but the state itself is required, so null is refused here although
    // optional error fields accept it.
    EXPECT_EQ(decode<ExternalAuthenticationState>(R"({"state":"s","other":1})").state, "s");
    EXPECT_THROW(decode<ExternalAuthenticationState>(R"({"state":null})"), DecodingError);

    // The expiry is kept as plain text and not parsed, so even a value that is no date decodes.
    const auto registration =
        decode<OTAPIRegistrationData>(R"({"registrationToken":"r","userEmail":"e","expiresAt":"not a date"})");
    EXPECT_EQ(registration.expiresAt, "not a date");
    EXPECT_THROW(decode<OTAPIRegistrationData>(R"({"registrationToken":"r","userEmail":"e"})"), DecodingError);

    const auto tokens = decode<OTAPITokens>(R"({"token":"t","renewToken":"r","extra":true})");
    EXPECT_EQ(tokens, (OTAPITokens{"t", "r"}));
    EXPECT_NE(tokens, (OTAPITokens{"t", "other"}));
    // A missing key and a wrong type are both refused, so a half-filled pair of tokens never comes
    // out of the decoder.
    EXPECT_THROW(decode<OTAPITokens>(R"({"token":"t"})"), DecodingError);
    EXPECT_THROW(decode<OTAPITokens>(R"({"token":"t","renewToken":5})"), DecodingError);
    EXPECT_EQ(decode<OTAPITokens>(encode(tokens)), tokens);
    EXPECT_EQ(decode<OTAPIRegistrationData>(encode(registration)), registration);

    // The values are single letters that also occur in ordinary words, so the searches include the
    // punctuation that would surround a printed value: quotes, a following comma or a preceding
    // colon.
    std::ostringstream printed;
    printed << tokens << registration;
    EXPECT_EQ(printed.str().find("\"t\""), std::string::npos);
    EXPECT_EQ(printed.str().find("r,"), std::string::npos);
    EXPECT_EQ(printed.str().find(": t"), std::string::npos);
}

TEST(ExternalAuthenticationTypeTest, RawValues)
{
    EXPECT_EQ(externalAuthenticationType("google"), ExternalAuthenticationType::google);
    EXPECT_EQ(externalAuthenticationType("apple"), ExternalAuthenticationType::apple);
    EXPECT_EQ(externalAuthenticationType("microsoft"), ExternalAuthenticationType::microsoft);
    // Wrong capitals, an empty text, an unknown name and a trailing space: the lookup neither
    // trims nor folds case.
    for (const char* other : {"Google", "", "facebook", "apple "}) {
        EXPECT_FALSE(externalAuthenticationType(other)) << other;
    }
    EXPECT_EQ(encode(ExternalAuthenticationType::microsoft), "\"microsoft\"");
}
