/*
 * Tests the records for applications and Wi-Fi networks: how an application is identified and
 * compared, how both kinds of record are written to and read from JSON, and where the Wi-Fi titles
 * come from. The signing id decides most of an application's behaviour, since it supplies the
 * identifier when there is one and the path stands in when there is not. Raw values and malformed
 * JSON are tried next to the valid cases, to fix where decoding must fail. Only the title test
 * needs text tables, and it writes its own.
 */
#include "OVModels/Features/SplitTunnelRecords.hpp"

#include "Localizations/tests/LocalizationsFixture.hpp"
#include "Support/Coding/JSON.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace OVModels;
using Support::Coding::DecodingError;

AppMetadata app(std::string name, std::string path, AppMetadata::SigningId id)
{
    return AppMetadata{std::move(name), std::move(path), std::move(id)};
}

TEST(AppMetadataTest, IdentifierAndEquality)
{
    const auto identified = app("A", "/Applications/A.app", AppMetadata::SigningId::identified("com.a"));
    EXPECT_EQ(identified.identifier(), "com.a");
    EXPECT_EQ(identified.signingIdValue(), "com.a");
    // Having no id and not knowing it yet are two different states, but both fall back to the path
    // as identifier and give no signing id value.
    for (const auto& id : {AppMetadata::SigningId::noId(), AppMetadata::SigningId::undefinedYet()}) {
        const auto unidentified = app("B", "/Applications/B.app", id);
        EXPECT_EQ(unidentified.identifier(), "/Applications/B.app");
        EXPECT_EQ(unidentified.signingIdValue(), std::nullopt);
    }
    struct Case {
        AppMetadata left;
        AppMetadata right;
        bool equal;
    };
    // When both sides have a signing id, the ids alone decide: two records with "com.a" are equal
    // despite other names and paths. When at least one side has none, the paths decide, so the
    // same application with and without its id is equal. The name does not count in any of these
    // cases.
    const std::vector<Case> cases = {
        {identified, app("Other", "/elsewhere", AppMetadata::SigningId::identified("com.a")), true},
        {identified, app("A", "/Applications/A.app", AppMetadata::SigningId::identified("com.b")), false},
        {identified, app("A", "/Applications/A.app", AppMetadata::SigningId::noId()), true},
        {app("x", "/p", AppMetadata::SigningId::noId()), app("y", "/q", AppMetadata::SigningId::noId()), false},
        {app("x", "/p", AppMetadata::SigningId::noId()), app("y", "/p", AppMetadata::SigningId::undefinedYet()), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.left == c.right, c.equal) << c.left.path << " " << c.right.path;
        // The comparison must give the same answer both ways round, which matters most in the case
        // where just one side has an id.
        EXPECT_EQ(c.right == c.left, c.equal);
    }
}

TEST(AppMetadataTest, JSON)
{
    const auto value = app("Mail", "/Applications/Mail.app", AppMetadata::SigningId::identified("com.apple.mail"));
    const auto text = Support::Coding::encode(value);
    // Both texts are parsed before comparing, so the order of members does not matter. The signing
    // id is an object whose single member names the state, with the id itself under "_0".
    EXPECT_EQ(nlohmann::json::parse(text),
              nlohmann::json::parse(R"({"name":"Mail","path":"/Applications/Mail.app","signingId":{"identified":{"_0":"com.apple.mail"}}})"));
    const auto back = Support::Coding::decode<AppMetadata>(text);
    // The fields are compared one by one because equality of the whole records would look at the
    // signing id and miss a wrong name or path.
    EXPECT_EQ(back.name, "Mail");
    EXPECT_EQ(back.path, value.path);
    EXPECT_EQ(back.signingId, value.signingId);
    EXPECT_THROW(Support::Coding::decode<AppMetadata>(R"({"name":"a","path":"/a"})"), DecodingError);
    // Two states at once are refused, as is a missing signing id above.
    EXPECT_THROW(Support::Coding::decode<AppMetadata>(R"({"name":"a","path":"/a","signingId":{"noId":{},"undefinedYet":{}}})"),
                 DecodingError);
    // States that carry no id are written with an empty object as their value.
    const auto list = Support::Coding::decode<std::vector<AppMetadata>>(
        R"([{"name":"a","path":"/a","signingId":{"noId":{}}},{"name":"b","path":"/b","signingId":{"undefinedYet":{}}}])");
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(list[1].signingId, AppMetadata::SigningId::undefinedYet());
}

TEST(WiFiNetworkTest, ConnectionTypesAndJSON)
{
    // The valid numbers are 0 to 2; -1 and 3 test both edges.
    const std::vector<std::pair<std::int64_t, std::optional<WiFiNetworkConnectionType>>> raws = {
        {-1, std::nullopt}, {0, WiFiNetworkConnectionType::autoConnect}, {1, WiFiNetworkConnectionType::disconnect},
        {2, WiFiNetworkConnectionType::ignore}, {3, std::nullopt}};
    for (const auto& [raw, expected] : raws) {
        EXPECT_EQ(wiFiNetworkConnectionTypeFromRawValue(raw), expected) << raw;
    }
    // The brackets around the expected value keep the macro from splitting it at the comma inside
    // the braces.
    EXPECT_EQ(Support::Coding::decode<WiFiNetwork>(R"({"name":"Home","type":2})"),
              (WiFiNetwork{"Home", WiFiNetworkConnectionType::ignore}));
    EXPECT_EQ(Support::Coding::encode(WiFiNetwork{"Cafe", WiFiNetworkConnectionType::disconnect}), R"({"name":"Cafe","type":1})");
    // An unknown number, a number given as text and a missing name must each fail the decoding,
    // with no default put in.
    for (const char* bad : {R"({"name":"Home","type":3})", R"({"name":"Home","type":"2"})", R"({"type":2})"}) {
        EXPECT_THROW(Support::Coding::decode<WiFiNetwork>(bad), DecodingError) << bad;
    }
    EXPECT_EQ(allWiFiNetworkConnectionTypes.size(), 3U);
    // These types are written as words, unlike the connection types above, which are numbers.
    EXPECT_EQ(Support::Coding::encode(TrelvaneBypassableType::app), "\"app\"");
    EXPECT_EQ(Support::Coding::encode(TrelvaneBypassableType::domain), "\"domain\"");
    EXPECT_EQ(trelvaneBypassableTypeFromRawValue("App"), std::nullopt);
}

TEST(WiFiNetworkTest, TitlesComeFromTheSettingsTable)
{
    // The titles are looked up in the tables this fixture provides, so it has to stay alive until
    // the last check.
    LocalizationsTesting::LocalizationsFixture bundle;
    // The table must be written before the first lookup. Its texts are chosen by the test, so
    // changes to the shipped wording do not affect it.
    bundle.writeTable("en", "Settings",
                      "\"wifi_networks_always_connect_type\" = \"Always\";\n"
                      "\"wifi_networks_terminate_connection_type\" = \"Disconnect\";\n"
                      "\"wifi_networks_ignore_type\" = \"Ignore\";\n");
    EXPECT_EQ(title(WiFiNetworkConnectionType::autoConnect), "Always");
    EXPECT_EQ(title(WiFiNetworkConnectionType::disconnect), "Disconnect");
    EXPECT_EQ(title(WiFiNetworkConnectionType::ignore), "Ignore");
}

} // namespace
