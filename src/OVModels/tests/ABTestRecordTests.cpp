/*
 * Checks how one A/B test assignment is decoded from JSON, compared, encoded again and kept in
 * settings. A table of JSON texts drives decoding, and each record that decodes is also sent
 * through an encode and decode round trip. The settings part writes a list through a declared key,
 * looks at the raw bytes stored under that key's name, then plants bytes that cannot decode and
 * reads through the same key again.
 */
#include "OVModels/Engagement/OVABTest.hpp"
#include "OVModels/Settings/DeclaredKeys.hpp"
#include "OVModels/tests/SettingsTestSupport.hpp"

#include "Support/Coding/Coding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ab_test_record_tests {

using OVModels::OVABTest;

TEST(ABTestRecord, DecodingTable)
{
    struct Row {
        std::string json;
        std::optional<std::string> config; // nothing: no configuration; "!": the record fails
    };
    // The rows show two grades of bad input. A missing, null or wrongly typed test or variant
    // fails the record, but a configuration that does not suit its test is dropped and the record
    // stays: mtu_config_macos with only open_vpn_mtu decodes with no configuration.
    const std::vector<Row> rows{
        {R"({"test":"test_12","variant":"a"})", std::nullopt},
        {R"({"test":"test_12","variant":"e","config":{"x":1}})", std::nullopt},
        {R"({"test":"unknown","variant":"d"})", std::nullopt},
        {R"({"test":"feature_connection_rating","variant":"b","config":{"duration":5,"frequency":2}})", R"({"duration":5,"frequency":2})"},
        {R"({"test":"feature_connection_rating","variant":"b","config":{"x":1}})", std::nullopt},
        {R"({"test":"feature_connection_rating","variant":"b","config":null})", std::nullopt},
        {R"({"test":"mtu_config_macos","variant":"a","config":{"wireguard_mtu":1380,"open_vpn_mtu":1400}})", R"({"wireguard_mtu":1380,"open_vpn_mtu":1400})"},
        {R"({"test":"mtu_config_macos","variant":"a","config":{"open_vpn_mtu":1400}})", std::nullopt},
        {R"({"test":"test_subscription_plan_config_ios_region","variant":"a","config":[]})", "[]"},
        {R"({"test":"test_subscription_plan_config_ios","variant":"a","config":[1]})", std::nullopt},
        {R"({"variant":"a"})", "!"},
        {R"({"test":"test_12"})", "!"},
        {R"({"test":12,"variant":"a"})", "!"},
        {R"({"test":"test_12","variant":null})", "!"},
        {R"(["test_12","a"])", "!"},
    };
    for (const auto& row : rows) {
        // An empty optional never equals "!", so rows without a configuration go on to the checks
        // below.
        if (row.config == "!") {
            EXPECT_THROW(Support::Coding::decode<OVABTest>(row.json), Support::Coding::DecodingError) << row.json;
            continue;
        }
        const auto test = Support::Coding::decode<OVABTest>(row.json);
        ASSERT_EQ(test.config().has_value(), row.config.has_value()) << row.json;
        if (row.config) {
            // Compared as parsed JSON, so key order and spacing in the table do not matter.
            EXPECT_EQ(Support::Coding::encodeValue(*test.config()), nlohmann::json::parse(*row.config)) << row.json;
        }
        // Encoding and decoding again gives the same assignment.
        EXPECT_TRUE(sameAssignment(Support::Coding::decode<OVABTest>(Support::Coding::encode(test)), test)) << row.json;
    }
    // One bad element fails the whole list.
    EXPECT_THROW(Support::Coding::decode<std::vector<OVABTest>>(R"([{"test":"a","variant":"a"},{"test":"b"}])"),
                 Support::Coding::DecodingError);
}

TEST(ABTestRecord, EqualityByTestAloneAndSameAssignmentByAllFields)
{
    const OVABTest a("test_12", "a");
    const OVABTest b("test_12", "b");
    EXPECT_EQ(a, b);
    EXPECT_FALSE(sameAssignment(a, b));
    // The two differ only in the second MTU number, 1400 against 1401, so the configuration's
    // values count and not just its kind.
    EXPECT_FALSE(sameAssignment(OVABTest("mtu_config_macos", "a", OVModels::ABTestConfig::mtu({1380, 1400})),
                                OVABTest("mtu_config_macos", "a", OVModels::ABTestConfig::mtu({1380, 1401}))));
    // Without a configuration the key is left out, not written as null.
    EXPECT_EQ(Support::Coding::encodeValue(a), nlohmann::json::parse(R"({"test":"test_12","variant":"a"})"));
}

class ABTestSettingTest : public SettingsTestSupport::SettingsFixture {};

TEST_F(ABTestSettingTest, KeptAsOneJSONArrayInData)
{
    const auto key = OVModels::DeclaredKeys::api_abTests();
    EXPECT_TRUE(key.read(*suite).empty());
    key.write({OVABTest("test_12", "a"), OVABTest("feature_cancel_sub_test", "b", OVModels::ABTestConfig::cancelSubscription({std::vector<std::string>{"DE"}}))}, *suite);
    // Read past the declared key, so the stored form itself is fixed: one data value with the
    // whole list.
    const auto stored = suite->data("api_abTests");
    ASSERT_TRUE(stored);
    EXPECT_EQ(nlohmann::json::parse(stored->begin(), stored->end()),
              nlohmann::json::parse(R"([{"test":"test_12","variant":"a"},{"test":"feature_cancel_sub_test","variant":"b","config":{"countries":["DE"]}}])"));
    const auto read = key.read(*suite);
    // Stops here on a wrong size, since the next check indexes element 1.
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].config(), OVModels::ABTestConfig::cancelSubscription({std::vector<std::string>{"DE"}}));
    // A list that does not decode reads as the default.
    suite->set("api_abTests", Platform::PropertyListValue(SettingsTestSupport::bytes(R"([{"test":1}])")));
    EXPECT_TRUE(key.read(*suite).empty());
}

} // namespace ab_test_record_tests
