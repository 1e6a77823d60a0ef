/*
 * Covers the subscription A/B test configuration: choosing a screen, collecting product ids,
 * writing the JSON back, reading the offer end date and the built-in fallback. Apart from the
 * fallback test, the tests decode one of two small samples, often with a key changed. Structural
 * errors, such as a missing list or an unknown screen, fail the decode. Problems in a benefit
 * entry or in the text of the end date are tolerated: the entry is kept as an error, and the date
 * comes out empty.
 */
#include "OVModels/Engagement/SubscriptionABTestConfig.hpp"

#include "Support/Coding/Coding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace subscription_config_tests {

using OVModels::SubscriptionABTestConfig;
using Support::Coding::decode;
using Support::Coding::DecodingError;
using Ids = std::set<std::string>;

// Leaves out the optional keys, so tests can add them one at a time. Two periods share the id "a"
// and the third has none, which matters for the product id test.
nlohmann::json periodsConfig()
{
    return nlohmann::json::parse(R"({"test_id":"t","screen":"periods","benefit_comparison":[],
        "periods":[{"id":"a","type":"one","benefits":[],"preselect":true},
                   {"id":"a","type":"starter","benefits":[],"preselect":false},
                   {"type":"one","benefits":[],"preselect":false}]})");
}

// The plan id "y" appears in both bundles, and just the last plan has an external purchase.
nlohmann::json bundlesConfig()
{
    return nlohmann::json::parse(R"({"test_id":"t","screen":"bundles","benefit_comparison":[],
        "bundles":[{"type":"one","show_bundle_name":true,"benefits":["vpn_security"],"plans":[{"id":"x","preselect":true},{"id":"y","preselect":false}]},
                   {"type":"starter","show_bundle_name":false,"benefits":[],"plans":[{"id":"y","preselect":false},{"id":"z","preselect":false,
                    "externalPurchase":{"slug":"s","duration":12}}]}]})");
}

TEST(SubscriptionConfig, ProductIdentifiersFromTheMainAndExistingLists)
{
    const auto periods = decode<SubscriptionABTestConfig>(periodsConfig().dump());
    // Three periods give a single id: the repeated "a" collapses in the set, and the period
    // without an id adds nothing.
    EXPECT_EQ(periods.productIds(), Ids{"a"});
    EXPECT_FALSE(periods.existingProductIds());
    EXPECT_EQ(periods.type().screen(), SubscriptionABTestConfig::Screen::periods);

    auto bundles = bundlesConfig();
    const auto decoded = decode<SubscriptionABTestConfig>(bundles.dump());
    // Ids are gathered across the plans of both bundles: x and y from the first, y and z from the
    // second, so y counts once.
    EXPECT_EQ(decoded.productIds(), (Ids{"x", "y", "z"}));
    EXPECT_FALSE(decoded.existingProductIds());
    ASSERT_TRUE(decoded.type().bundles());
    EXPECT_EQ(decoded.type().bundles()->bundles[1].plans[1].externalPurchase->duration, 12);
    // An empty existing list gives an empty set, while an absent key gives no set at all. Callers
    // can tell the two apart.
    bundles["bundles_existing"] = nlohmann::json::array();
    EXPECT_EQ(decode<SubscriptionABTestConfig>(bundles.dump()).existingProductIds(), Ids{});
    bundles["bundles_existing"] = bundlesConfig()["bundles"];
    EXPECT_EQ(decode<SubscriptionABTestConfig>(bundles.dump()).existingProductIds(), (Ids{"x", "y", "z"}));
}

TEST(SubscriptionConfig, DecodingTable)
{
    struct Row {
        std::string key;
        // Holds JSON source, so the text null means an explicit null in the object and not a
        // removed key.
        std::optional<std::string> value; // none: key removed
        bool decodes;
    };
    // Each row changes one key of the periods sample. Screen names must match exactly, so
    // "black_friday" passes and "blackfriday" does not. The "bundles" screen is a valid name but
    // fails here, because the sample has no bundles list. Null is accepted for
    // billing_information, coupon and periods_existing, but not for test_id. The benefit
    // comparison must be present, yet its entries may be unreadable, whereas an incomplete entry
    // in periods_existing fails the decode.
    const std::vector<Row> rows{
        {"screen", R"("Periods")", false},
        {"screen", R"("blackfriday")", false},
        {"screen", R"("black_friday")", true},
        {"screen", R"("winter_deal")", true},
        {"screen", R"("fallback")", true},
        {"screen", R"("single_plan_with_plan_selection_v2")", true},
        {"screen", R"("bundles")", false},
        {"screen", std::nullopt, false},
        {"test_id", std::nullopt, false},
        {"test_id", "null", false},
        {"billing_information", R"("year")", false},
        {"billing_information", R"("week")", true},
        {"billing_information", "null", true},
        {"billing_information_existing", R"("Day")", false},
        {"is_discounted", R"("false")", false},
        {"region", "5", false},
        {"coupon", "null", true},
        {"offer_end_date", "7", false},
        {"periods", std::nullopt, false},
        {"periods", "{}", false},
        {"benefit_comparison", std::nullopt, false},
        {"benefit_comparison", R"([{"benefit_id":"nope","types":["one"]},{"benefit_id":"secure_vpn","types":["two"]},5])", true},
        {"periods_existing", "null", true},
        {"periods_existing", "[{}]", false},
    };
    for (const auto& row : rows) {
        auto object = periodsConfig();
        if (row.value) {
            object[row.key] = nlohmann::json::parse(*row.value);
        } else {
            object.erase(row.key);
        }
        if (row.decodes) {
            EXPECT_NO_THROW(decode<SubscriptionABTestConfig>(object.dump())) << object.dump();
        } else {
            EXPECT_THROW(decode<SubscriptionABTestConfig>(object.dump()), DecodingError) << object.dump();
        }
    }

    auto badScreen = periodsConfig();
    badScreen["screen"] = "Periods";
    try {
        decode<SubscriptionABTestConfig>(badScreen.dump());
        FAIL();
    } catch (const DecodingError& error) {
        // An unknown screen is reported with this general text, and the path names the two list
        // keys instead of the screen key.
        EXPECT_EQ(error.debugDescription(), "Failed to decode subscription config type");
        EXPECT_EQ(error.codingPath().description(), Support::Coding::CodingPath({"bundles", "periods"}).description());
    }

    // Without the key, or with null, the configuration counts as discounted; an explicit false is
    // needed to turn that off.
    auto discounted = periodsConfig();
    EXPECT_TRUE(decode<SubscriptionABTestConfig>(discounted.dump()).isDiscounted());
    discounted["is_discounted"] = false;
    EXPECT_FALSE(decode<SubscriptionABTestConfig>(discounted.dump()).isDiscounted());
    discounted["is_discounted"] = nullptr;
    EXPECT_TRUE(decode<SubscriptionABTestConfig>(discounted.dump()).isDiscounted());
    // A single period has the opposite default: with no flag of its own it is not discounted.
    EXPECT_FALSE(decode<SubscriptionABTestConfig>(periodsConfig().dump()).type().periods()->periods[0].isDiscounted);
}

TEST(SubscriptionConfig, TolerantBenefitLists)
{
    auto object = periodsConfig();
    object["periods"][0]["benefits"] = nlohmann::json::parse(R"(["vpn_security","not_a_benefit",null])");
    const auto config = decode<SubscriptionABTestConfig>(object.dump());
    const auto& benefits = config.type().periods()->periods[0].benefits;
    // Unreadable entries keep their place in the list instead of being dropped, so three inputs
    // give three results and the indexes still match the JSON.
    ASSERT_EQ(benefits.size(), 3u);
    EXPECT_EQ(benefits[0].value(), SubscriptionABTestConfig::BenefitKey::vpnSecurity);
    ASSERT_TRUE(benefits[1].error());
    // The error quotes the text that was not recognised, so a mistyped benefit can be found from
    // the message.
    EXPECT_EQ(benefits[1].error()->debugDescription(), "No benefit associated with not_a_benefit found");
    EXPECT_TRUE(benefits[2].error());

    // The plan type gets no such tolerance. In a period, "two" fails the whole configuration,
    // although the same text inside a benefit comparison entry is accepted by the table above.
    object["periods"][0]["type"] = "two";
    EXPECT_THROW(decode<SubscriptionABTestConfig>(object.dump()), DecodingError);
}

TEST(SubscriptionConfig, WritingAndReadingBack)
{
    const auto config = decode<SubscriptionABTestConfig>(bundlesConfig().dump());
    const auto written = Support::Coding::encodeValue(config);
    // The object is const, so operator[] requires the key to exist. These keys are therefore
    // written with an explicit null, unlike region and coupon, which are left out when empty.
    EXPECT_TRUE(written["billing_information"].is_null());
    EXPECT_TRUE(written["billing_information_existing"].is_null());
    EXPECT_TRUE(written["offer_end_date"].is_null());
    EXPECT_FALSE(written.contains("region"));
    EXPECT_FALSE(written.contains("coupon"));
    // The sample does not contain this key, so the default becomes explicit on the first write.
    EXPECT_EQ(written["is_discounted"], true);
    EXPECT_EQ(written["screen"], "bundles");
    const auto back = decode<SubscriptionABTestConfig>(written.dump());
    EXPECT_EQ(back.productIds(), config.productIds());
    // Comparing the written JSON checks the full content, which == on the configurations would
    // not, as it looks at the test id alone.
    EXPECT_EQ(Support::Coding::encodeValue(back), written);

    auto full = periodsConfig();
    full["region"] = "EU";
    full["coupon"] = "C";
    full["billing_information"] = "day";
    full["offer_end_date"] = "2024-11-29T23:59:59Z";
    full["is_discounted"] = false;
    full["periods_existing"] = nlohmann::json::array();
    full["benefit_comparison"] = nlohmann::json::parse(R"([{"benefit_id":"secure_vpn","types":["starter","one"]}])");
    const auto fullConfig = decode<SubscriptionABTestConfig>(full.dump());
    // An empty existing list must survive the round trip as an empty set and not turn into an
    // absent one.
    EXPECT_EQ(decode<SubscriptionABTestConfig>(Support::Coding::encode(fullConfig)).existingProductIds(), Ids{});
    const auto rewritten = Support::Coding::encodeValue(fullConfig);
    EXPECT_EQ(rewritten["region"], "EU");
    // JSON arrays compare in order, so the plan types have to come back as "starter" and then
    // "one".
    EXPECT_EQ(rewritten["benefit_comparison"], full["benefit_comparison"]);

    // Equal by test id alone.
    auto other = bundlesConfig();
    other["test_id"] = "t";
    // One side has bundles and the other has periods, so nothing but the shared test id can make
    // them equal.
    EXPECT_EQ(decode<SubscriptionABTestConfig>(other.dump()), decode<SubscriptionABTestConfig>(periodsConfig().dump()));

    const auto multiple = decode<SubscriptionABTestConfig::MultiplePlans>(
        R"({"plans":[{"id":"p","normal_cta_copy":"n","intro_cta_copy":"i","trial_cta_copy":"t"}],"dynamic_bullets":[{"title":"a","subtitle":"b"}]})");
    EXPECT_EQ(multiple.plans[0].trialCtaCopy, "t");
    // An empty plans list is not the problem here: the decode fails because dynamic_bullets is
    // absent.
    EXPECT_THROW(decode<SubscriptionABTestConfig::MultiplePlans>(R"({"plans":[]})"), DecodingError);
}

TEST(SubscriptionConfig, OfferEndDates)
{
    struct Row {
        std::optional<std::string> text;
        std::optional<double> unixSeconds;
    };
    // An offset ahead of UTC means an earlier instant, so +02:00 subtracts 7200 seconds, and
    // -05:30 adds 5.5 times 3600, which is 19800. The accepted form needs capital T and Z, whole
    // seconds and a zone. Fractions, a bare date, a time without a zone and the impossible 30
    // February all give no date.
    const std::vector<Row> rows{
        {"2024-11-29T23:59:59Z", 1732924799},
        {"2024-11-29T23:59:59+02:00", 1732924799 - 7200},
        {"2024-11-29T23:59:59-05:30", 1732924799 + 19800},
        {"2024-11-29T23:59:59.000Z", std::nullopt},
        {"2024-11-29", std::nullopt},
        {"2024-11-29T23:59:59", std::nullopt},
        {"2024-11-29t23:59:59z", std::nullopt},
        {"2024-02-30T00:00:00Z", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        auto object = periodsConfig();
        if (row.text) {
            object["offer_end_date"] = *row.text;
        }
        // An unusable text must not make the decode throw; it just leaves the calculated date
        // empty. A value that is no text, such as the 7 in the decoding table, does fail.
        const auto date = decode<SubscriptionABTestConfig>(object.dump()).calculatedOfferEndDate();
        // Presence is compared first and ends the test on a mismatch, so the expected value below
        // is read only when the row has one.
        ASSERT_EQ(date.has_value(), row.unixSeconds.has_value()) << row.text.value_or("(absent)");
        if (date) {
            EXPECT_EQ(date->unixSeconds(), *row.unixSeconds) << *row.text;
        }
    }
}

TEST(SubscriptionConfig, BuiltInFallback)
{
    const auto fallback = SubscriptionABTestConfig::fallbackConfig();
    EXPECT_EQ(fallback.testId(), "test_122");
    EXPECT_EQ(fallback.type().screen(), SubscriptionABTestConfig::Screen::fallback);
    EXPECT_EQ(fallback.billingInfo(), SubscriptionABTestConfig::BillingInfo::month);
    EXPECT_TRUE(fallback.isDiscounted());
    EXPECT_FALSE(fallback.region() || fallback.coupon() || fallback.offerEndDate() || fallback.existingProductIds());

    const auto& catalog = SubscriptionABTestConfig::catalogPlanIdentifiers();
    const Ids catalogIds(catalog.begin(), catalog.end());
    // The set has as many entries as the loop below expects periods, so the identifiers must be
    // distinct for the check to hold.
    EXPECT_EQ(catalogIds.size(), 6u);
    // The fallback has to offer exactly the catalog's plans, so adding a plan to one and not to
    // the other fails here.
    EXPECT_EQ(fallback.productIds(), catalogIds);

    const auto* periods = fallback.type().periods();
    ASSERT_TRUE(periods);
    ASSERT_EQ(periods->periods.size(), 6u);
    // The order of the catalog is part of the contract. Indexes 0 to 2 are starter plans,
    // preselected, with three benefits; indexes 3 to 5 are the other type, not preselected, with
    // four. A reordered catalog would pair identifiers with the wrong type.
    for (std::size_t i = 0; i < 6; ++i) {
        const auto& period = periods->periods[i];
        EXPECT_EQ(period.id, std::string(catalog[i]));
        EXPECT_EQ(period.type, i < 3 ? SubscriptionABTestConfig::PlanType::starter : SubscriptionABTestConfig::PlanType::one);
        EXPECT_EQ(period.preselect, i < 3);
        EXPECT_EQ(period.benefits.size(), i < 3 ? 3u : 4u);
        for (const auto& benefit : period.benefits) {
            // Each benefit is a result that may hold an error, so a built-in key that is not
            // recognised would show up here.
            EXPECT_TRUE(benefit.isSuccess());
        }
    }
    using B = SubscriptionABTestConfig::BenefitKey;
    // The expected keys are compared by index, so the order of the comparison rows matters as well
    // as their content.
    const std::vector<B> rows{B::secureVpn,         B::unlimitedDevices, B::personalDetailGenerator,
                              B::emailAliasGenerator, B::emailBreachAlerts, B::ccBreachAlerts,
                              B::idBreachAlerts,    B::personalDataSecurityReports, B::anonymousSearchTool};
    ASSERT_EQ(periods->benefitComparison.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto item = periods->benefitComparison[i].value();
        // An entry that failed to read has no value. Stopping here with its index avoids reading
        // through an empty result.
        ASSERT_TRUE(item) << i;
        EXPECT_EQ(item->benefitKey, rows[i]);
        // The first four rows list two plan types each and the remaining five list one.
        EXPECT_EQ(item->types.size(), i < 4 ? 2u : 1u) << i;
    }
}

} // namespace subscription_config_tests
