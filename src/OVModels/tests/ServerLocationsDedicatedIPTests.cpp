// The backend's dedicated-IP records: required and optional members, and no token in any
// printable form or decoding error.

#include "OVModels/ServerLocations/DedicatedIPRecords.hpp"

#include "Support/Coding/Coding.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using namespace OVModels;
using Support::Coding::DecodingError;
using Support::Coding::decode;
using nlohmann::json;

// Does not occur in the other fields of these records, so finding it in an output means that the
// token or a password was printed.
const std::string sentinel = "SENTINEL-SECRET-7f3a9c";
const std::string uuid = "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3";

// A complete cluster document from which a test can remove a member. Each inner pair that starts
// with a text makes nlohmann::json build an object; tags needs the explicit json::array(), because
// bare braces would not give an empty list.
json cluster()
{
    return {{"id", uuid}, {"type", "generic"}, {"countryCode", "US"}, {"country", "United States"}, {"location", "Miami"},
            {"connectionName", "us-mia"}, {"load", 1}, {"tags", json::array()}, {"dedicatedServer", {{"ip", "10.0.0.9"}, {"id", "s"}}}};
}

TEST(DedicatedIPRecordsTests, RequiredAndOptionalMembers)
{
    const auto state = decode<OVAPIDedicatedIPState>(R"({"showExtend":true,"claimed":false,"validTill":1000.5})");
    EXPECT_TRUE(state.showExtend);
    EXPECT_FALSE(state.userId.has_value());
    EXPECT_EQ(state.validTill, Platform::Date{1000.5});
    // The userId is read when it is present; the document above shows that it may be missing.
    EXPECT_EQ(decode<OVAPIDedicatedIPState>(R"({"showExtend":true,"claimed":true,"userId":")" + uuid + R"(","validTill":0})").userId,
              Support::UUID::fromString(uuid));
    // In turn: claimed missing, claimed as the number 1 instead of a boolean, a userId that is no
    // UUID, and validTill missing. The third shows that an optional member still has to be valid
    // when it is there.
    for (const char* bad : {R"({"showExtend":true,"validTill":0})", R"({"showExtend":true,"claimed":1,"validTill":0})",
                            R"({"showExtend":true,"claimed":true,"userId":"x","validTill":0})", R"({"showExtend":true,"claimed":true})"}) {
        EXPECT_THROW(decode<OVAPIDedicatedIPState>(bad), DecodingError) << bad;
    }

    // This record has no required member, so an empty object decodes and leaves each field unset.
    const auto empty = decode<OVAPIDedicatedIpPublicKey>("{}");
    EXPECT_FALSE(empty.expiresAt || empty.pubKey || empty.token);
    EXPECT_EQ(decode<OVAPIDedicatedIpPublicKey>(R"({"pubKey":"k","expiresAt":5})").pubKey, "k");

    const json token = {{"token", sentinel}, {"cluster", cluster()}, {"validTill", 20}};
    const auto record = decode<OVAPIDedicatedIPToken>(token.dump());
    EXPECT_EQ(record.token, sentinel);
    EXPECT_EQ(record.cluster->dedicatedServer->ip, "10.0.0.9");
    EXPECT_FALSE(record.userId.has_value());
    auto broken = token;
    // Removes one required member deep inside a copy. The error in the nested cluster has to fail
    // the whole token record, not just leave its cluster empty.
    broken["cluster"].erase("location");
    EXPECT_THROW(decode<OVAPIDedicatedIPToken>(broken.dump()), DecodingError);

    EXPECT_NE(DedicatedIPErrors::invalidToken, DedicatedIPErrors::noInternetConnection);
}

TEST(DedicatedIPRecordsTests, VPNCredentialsMembersTable)
{
    struct Row {
        std::string document;
        bool decodes;
    };
    // Both members must be present and be texts. An empty text counts as present, null and a
    // number do not, unknown members are ignored and the member order does not matter.
    const std::vector<Row> rows{
        {R"({"userName":"dip-user","password":"pw"})", true},
        {R"({"password":"pw","userName":"dip-user","extra":1})", true},
        {R"({"userName":"","password":""})", true},
        {R"({"password":"pw"})", false},
        {R"({"userName":"dip-user"})", false},
        {R"({"userName":null,"password":"pw"})", false},
        {R"({"userName":"dip-user","password":7})", false},
        {R"(["dip-user","pw"])", false},
    };
    for (const auto& row : rows) {
        if (row.decodes) {
            const auto credentials = decode<OVAPIDedicatedIPVPNCredentials>(row.document);
            // The expected values come from the same document through the plain JSON parser, so a
            // row needs to state just whether it decodes.
            const auto expected = json::parse(row.document);
            EXPECT_EQ(credentials.userName, expected["userName"].get<std::string>()) << row.document;
            EXPECT_EQ(credentials.password, expected["password"].get<std::string>()) << row.document;
        } else {
            EXPECT_THROW(decode<OVAPIDedicatedIPVPNCredentials>(row.document), DecodingError) << row.document;
        }
    }
}

TEST(DedicatedIPRecordsTests, NoTokenInPrintableFormsOrErrors)
{
    const json token = {{"token", sentinel}, {"cluster", cluster()}, {"validTill", 20}};
    const auto record = decode<OVAPIDedicatedIPToken>(token.dump());
    // The secret text is put into pubKey as well, so the description may show neither member.
    const auto key = decode<OVAPIDedicatedIpPublicKey>(json{{"token", sentinel}, {"pubKey", sentinel}}.dump());
    const DedicatedIPTokenModel model{sentinel, "10.0.0.9", "US", true};
    const auto credentials = decode<OVAPIDedicatedIPVPNCredentials>(json{{"userName", "u"}, {"password", sentinel}}.dump());
    // Includes what GoogleTest would print for the model's description, since failed assertions
    // write such text into test logs.
    for (const auto& text : {record.description(), key.description(), model.description(), ::testing::PrintToString(model.description()),
                             credentials.description()}) {
        EXPECT_EQ(text.find(sentinel), std::string::npos) << text;
    }
    // Shows that the description still has useful content; an empty one would pass the search
    // above without proving anything.
    EXPECT_NE(model.description().find("10.0.0.9"), std::string::npos);

    // Malformed documents around the token: the error never quotes it.
    const std::vector<std::string> malformed = {
        R"({"token":")" + sentinel + R"(","cluster":{},"validTill":1})",
        R"({"token":")" + sentinel + R"(,"cluster")",
        R"({"token":[")" + sentinel + R"("],"validTill":1})",
        R"({"token":")" + sentinel + R"(","cluster":)" + cluster().dump() + R"(,"validTill":")" + sentinel + R"("})",
    };
    // The four documents fail in different ways: an empty cluster, broken JSON syntax right after
    // the token, a token inside a list, and a validTill that holds the secret itself. The second
    // matters because nlohmann::json quotes the last text it read in its own syntax errors, so
    // passing such a message on unchanged could reveal input.
    for (const auto& text : malformed) {
        // Decodes the document as the wrong record type. Here just the error text is examined.
        try {
            (void)decode<OVAPIDedicatedIPVPNCredentials>(text);
        } catch (const std::exception& error) {
            EXPECT_EQ(std::string(error.what()).find(sentinel), std::string::npos) << error.what();
        }
        try {
            (void)decode<OVAPIDedicatedIPToken>(text);
            // Each of the four documents must be refused as a token record, so getting past the
            // decode is a failure.
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(std::string(error.what()).find(sentinel), std::string::npos) << error.what();
        } catch (const std::exception& error) {
            // Handles exceptions of other types, which must keep the token out of their text as
            // well. It has to come after the more specific handler, since the first matching one
            // is taken.
            EXPECT_EQ(std::string(error.what()).find(sentinel), std::string::npos) << error.what();
        }
    }
}

} // namespace
