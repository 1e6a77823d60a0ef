/*
 * Pins down how A/B test assignments, their configurations and their key vocabularies are read,
 * written, compared and hashed. The decoding tests swap the shared diagnostic log for an in-memory
 * recorder, so they can check both the decoded value and whether an error line was logged. The
 * vocabulary tests tie enumerator order to raw texts and check validated assignments and audience
 * filters. The record tests cover single configuration structs, including the hashes built from
 * their fields. Most cases are tables of JSON texts, with the failing input streamed into the
 * assertion message.
 */
#include "OVModels/Engagement/ABTestConfig.hpp"
#include "OVModels/Engagement/ABTestType.hpp"
#include "OVModels/Engagement/OVABTest.hpp"

#include "OVLog/DiagLog.hpp"
#include "Support/Coding/Coding.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ab_test_tests {

using namespace OVModels;
using Support::Coding::decode;
using Support::Coding::DecodingError;

// Records error lines instead of writing them.
class RecordingErrors final : public OVLog::DiagLog {
public:
    // The overrides below would otherwise hide any base overloads of the same name; the
    // using-declaration after this keeps them callable.
    RecordingErrors() : DiagLog(OVLog::DiagLogEnvironment{}) {}
    using DiagLog::logError;
    // Keeps the message alone; the value and the source are dropped.
    void logError(std::string message, std::optional<OVLog::DiagValue>, OVLog::DiagSource) override { record(message); }
    // The suffix marks that an error object came along, so a test can tell this from a bare
    // message.
    void logError(std::string message, const std::optional<OVLog::DiagError>& error, OVLog::DiagSource) override
    {
        record(message + (error ? " [error]" : ""));
    }
    // Returns a copy made under the lock, so the caller can count and index it while logging goes
    // on.
    std::vector<std::string> lines()
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    // Both overrides end here, which keeps each append under the mutex. The mutex is not
    // recursive, so this must not be called with it held.
    void record(std::string line)
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Each test gets a fresh fixture object and with it an empty recorder.
class ABTestDecoding : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The old log has to be fetched before the recorder is installed, or there would be
        // nothing to restore.
        previous = OVLog::DiagLog::shared();
        OVLog::DiagLog::setShared(log);
    }
    // The shared log is process-wide, so leaving the recorder in place would affect tests that run
    // later.
    void TearDown() override { OVLog::DiagLog::setShared(previous); }
    std::shared_ptr<RecordingErrors> log = std::make_shared<RecordingErrors>();
    std::shared_ptr<OVLog::DiagLog> previous;
};

// A small plan document with a single period that the decoder accepts; the rows below use it bare,
// in lists, and next to a broken element.
const std::string subscription =
    R"({"test_id":"t1","screen":"periods","periods":[{"id":"p","type":"one","benefits":[],"preselect":true}],"benefit_comparison":[]})";

TEST_F(ABTestDecoding, ConfigurationTableRowByRow)
{
    struct Row {
        std::string test;
        std::optional<std::string> config; // none: key absent
        // None means the assignment still decodes but carries no configuration; no row expects an
        // exception.
        std::optional<ABTestConfig::Kind> kind;
        bool logged = false;
        // Looked at for plan-list rows alone.
        std::size_t plans = 0;
    };
    using K = ABTestConfig::Kind;
    const std::string bundlesKey = "test_subscription_plan_bundles_config_ios";
    const std::string regionKey = "test_subscription_plan_config_ios_region";
    // The rows separate an absent key, an explicit null, a wrong type and a missing field. "{}" is
    // enough for language removal, whose list is optional, while 1 is not taken for a boolean. For
    // the two subscription keys a bare object counts as a list of one, an empty list is a valid
    // configuration with 0 plans, and one bad element rejects the whole list. Failures under those
    // two keys log one line, even for an absent configuration; the other keys fail silently.
    const std::vector<Row> rows{
        {"feature_language_removal", R"({"languages":["de"]})", K::languageRemoval},
        {"feature_language_removal", "{}", K::languageRemoval},
        {"feature_language_removal", std::nullopt, std::nullopt},
        {"feature_language_removal", "null", std::nullopt},
        {"feature_language_removal", R"({"languages":"de"})", std::nullopt},
        {"feature_language_removal", "[]", std::nullopt},
        {"feature_connection_rating", R"({"duration":5,"frequency":2})", K::connectionRating},
        {"feature_connection_rating", R"({"duration":5})", std::nullopt},
        {"feature_connection_rating", "null", std::nullopt},
        {"feature_cancel_sub_test", R"({"countries":["US"]})", K::cancelSubscription},
        {"feature_cancel_sub_test", "5", std::nullopt},
        {"feature_app_rating_macos_with_delay", R"({"skipGatePrompt":true,"gatePromptStarCount":4,"skipCoreDelay":false})", K::appRating},
        {"feature_app_rating_macos_with_delay", R"({"skipGatePrompt":1,"gatePromptStarCount":4,"skipCoreDelay":false})", std::nullopt},
        {"mtu_config_macos", R"({"wireguard_mtu":1380,"open_vpn_mtu":1400})", K::mtu},
        {"mtu_config_macos", R"({"wireguard_mtu":1380})", std::nullopt},
        {"mtu_config_macos", R"({"wireguard":1380,"openVpn":1400})", std::nullopt},
        {"mtu_config_macos", std::nullopt, std::nullopt},
        {"mtu_config_macos", "null", std::nullopt},
        {bundlesKey, "[" + subscription + "," + subscription + "]", K::subscriptionPlan, false, 2},
        {bundlesKey, subscription, K::subscriptionPlan, false, 1},
        {regionKey, "[]", K::subscriptionPlan, false, 0},
        {regionKey, std::nullopt, std::nullopt, true},
        {regionKey, "null", std::nullopt, true},
        {bundlesKey, R"({"test_id":"t"})", std::nullopt, true},
        {bundlesKey, "[" + subscription + ",{}]", std::nullopt, true},
        {bundlesKey, "7", std::nullopt, true},
        {"test_subscription_plan_config_ios", "[" + subscription + "]", std::nullopt},
        {"test_12", R"({"anything":[1,2]})", std::nullopt},
        {"feature_new_thing", R"({"languages":["de"]})", std::nullopt},
    };
    for (const auto& row : rows) {
        nlohmann::json object{{"test", row.test}, {"variant", "a"}};
        if (row.config) {
            // Parsing the text turns "null" into a JSON null under the key, which keeps that case
            // apart from the key being absent.
            object["config"] = nlohmann::json::parse(*row.config);
        }
        // The recorder keeps its lines across rows, so each row is judged by the increase from
        // this count.
        const auto before = log->lines().size();
        const auto test = decode<OVABTest>(object.dump());
        const std::string label = object.dump();
        // Fatal on mismatch, because the checks below dereference the configuration.
        ASSERT_EQ(test.config().has_value(), row.kind.has_value()) << label;
        if (row.kind) {
            EXPECT_EQ(test.config()->kind(), *row.kind) << label;
            // The payload alone is written (a plan list always as a list), and reads back to the
            // same assignment.
            if (*row.kind != K::subscriptionPlan) {
                // Compares JSON values rather than text, so key order and spacing play no part.
                EXPECT_EQ(Support::Coding::encodeValue(test)["config"], object["config"]) << label;
            } else {
                // The input may have been a bare object, so comparing with it would fail for the
                // one-plan row.
                EXPECT_TRUE(Support::Coding::encodeValue(test)["config"].is_array()) << label;
            }
            // Equality of OVABTest ignores the variant, as a later test shows, so the stricter
            // comparison is needed here.
            EXPECT_TRUE(sameAssignment(decode<OVABTest>(Support::Coding::encode(test)), test)) << label;
        }
        if (row.kind == K::subscriptionPlan) {
            EXPECT_EQ(test.config()->get<std::vector<SubscriptionABTestConfig>>()->size(), row.plans) << label;
        }
        // Taken after the round trip, so the count also proves that reading the written form back
        // logs nothing.
        const auto lines = log->lines();
        // Fatal as well: a logged row must have added a line before the last one is read.
        ASSERT_EQ(lines.size() - before, row.logged ? 1u : 0u) << label;
        if (row.logged) {
            EXPECT_EQ(lines.back(), "failed to decode subscription AB test config [error]");
        }
    }
}

// The configuration is a list when written, yet decoding that same text gives an assignment
// without one.
TEST_F(ABTestDecoding, PromptConfigurationsAreWrittenButNeverReadBack)
{
    const OVABTest rating("feature_connection_rating", "a", ABTestConfig::ratingPrompt({RatingPromptABTestConfig::fallback}));
    const auto written = Support::Coding::encodeValue(rating);
    EXPECT_TRUE(written["config"].is_array());
    EXPECT_FALSE(decode<OVABTest>(written.dump()).config());
    // A missing or mistyped test or variant throws, unlike a bad configuration, which just leaves
    // the assignment without one.
    for (const auto* bad : {R"({"variant":"a"})", R"({"test":"t","variant":1})", R"({"test":null,"variant":"a"})", "[]"}) {
        EXPECT_THROW(decode<OVABTest>(bad), DecodingError) << bad;
    }
}

TEST(ABTestVocabulary, SeventyKeysFourVariantsThirtyFiveBenefits)
{
    const auto& types = allABTestTypes();
    // Fatal, since the fixed indices further down, up to 67, rely on the size.
    ASSERT_EQ(types.size(), 70u);
    EXPECT_EQ(types.front(), ABTestType::aaTest);
    EXPECT_EQ(types.back(), ABTestType::mtuConfig);
    std::set<std::string> keys;
    for (std::size_t i = 0; i < types.size(); ++i) {
        // Each enumerator's number must equal its place in the list, so inserting or moving one in
        // just one of the two places fails here.
        EXPECT_EQ(static_cast<std::size_t>(types[i]), i);
        keys.insert(rawValue(types[i]));
        // Together with the set of distinct texts, this shows that text and enumerator map one to
        // one in both directions.
        EXPECT_EQ(abTestTypeFromRawValue(rawValue(types[i])), types[i]);
    }
    EXPECT_EQ(keys.size(), 70u);
    // Spot checks of the unsorted order.
    EXPECT_EQ(rawValue(types[11]), "test_28");
    EXPECT_EQ(rawValue(types[59]), "unknown");
    EXPECT_EQ(rawValue(types[67]), "test_51");
    EXPECT_EQ(abTestTypeFromRawValue("feature_local_net_apple_v3"), ABTestType::localNetApple);
    // Lookup is case-sensitive: the lower-case "v3" above is a key, the upper-case form is not.
    EXPECT_EQ(abTestTypeFromRawValue("feature_local_net_apple_V3"), std::nullopt);

    ASSERT_EQ(allABTestVariants.size(), 4u);
    // Joining the texts checks spelling and order in one comparison.
    std::string letters;
    for (const auto variant : allABTestVariants) {
        letters += rawValue(variant);
    }
    EXPECT_EQ(letters, "abcd");
    // Upper case, the letter after the last variant, empty text and two valid letters together are
    // all refused.
    for (const auto* bad : {"A", "e", "", "ab"}) {
        EXPECT_EQ(abTestVariantFromRawValue(bad), std::nullopt) << bad;
    }

    const auto& benefits = SubscriptionABTestConfig::allBenefitKeys();
    std::set<std::string> raws;
    for (std::size_t i = 0; i < benefits.size(); ++i) {
        // The same order and round-trip checks as for the test types, now for the plan benefits.
        EXPECT_EQ(static_cast<std::size_t>(benefits[i]), i);
        raws.insert(rawValue(benefits[i]));
        EXPECT_EQ(benefitKeyFromRawValue(rawValue(benefits[i])), benefits[i]);
    }
    EXPECT_EQ(raws.size(), 35u);
    // These raw texts cannot be derived from the enumerator names, so a rename must leave them
    // alone.
    EXPECT_EQ(rawValue(SubscriptionABTestConfig::BenefitKey::emailGenerator), "email_masked_generator");
    EXPECT_EQ(rawValue(SubscriptionABTestConfig::BenefitKey::antivirusForPlatforms), "av_mw");
    EXPECT_EQ(rawValue(benefits.back()), "benefits_vq_starter");
}

// A variant outside the four letters yields no ABTest, while an unrecognised test key is kept and
// its text preserved.
TEST(ABTestVocabulary, ValidatedAssignments)
{
    struct Row {
        std::string test;
        std::string variant;
        std::optional<std::string> analytics; // none: no ABTest
        // The original key when it is not in the vocabulary. The literal key "unknown" is itself
        // in it, so its rows expect none here.
        std::optional<std::string> unknownType;
    };
    const std::vector<Row> rows{
        {"test_12", "a", "test_12:a", std::nullopt},
        {"feature_new_thing", "b", "feature_new_thing:b", "feature_new_thing"},
        {"unknown", "c", "unknown:c", std::nullopt},
        {"unknown", "d", "unknown:d", std::nullopt},
        {"feature_local_net_apple_V3", "a", "feature_local_net_apple_V3:a", "feature_local_net_apple_V3"},
        {"test_12", "e", std::nullopt, std::nullopt},
        {"test_12", "A", std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        const OVABTest record(row.test, row.variant);
        const auto test = ABTest::from(record);
        // Stops on a mismatch, so the skip below passes over just the rows that expect no result.
        ASSERT_EQ(test.has_value(), row.analytics.has_value()) << row.test << row.variant;
        if (!test) {
            continue;
        }
        EXPECT_EQ(test->analyticsValue(), *row.analytics);
        EXPECT_EQ(test->unknownType(), row.unknownType);
        // The type is the same for the literal "unknown" and for an unrecognised key; the
        // preserved text is what tells them apart.
        EXPECT_EQ(test->type() == ABTestType::unknown, row.test == "unknown" || row.unknownType.has_value());
        // Either form copies into the other.
        EXPECT_TRUE(sameAssignment(OVABTest(*test), record));
    }
    // Plain equality goes by the test and disregards the variant.
    EXPECT_EQ(OVABTest("test_12", "a"), OVABTest("test_12", "b"));
}

TEST(ABTestVocabulary, AudienceFilter)
{
    // Absent lists are left out when written, not emitted as null or as empty lists.
    EXPECT_EQ(Support::Coding::encode(decode<OVAPIABTestConfig>("{}")), "{}");
    const auto both = decode<OVAPIABTestConfig>(R"({"languages":[],"countries":["DE"]})");
    // An empty list stays present and does not turn into an absent one.
    EXPECT_EQ(both.languages, std::vector<std::string>{});
    EXPECT_EQ(decode<OVAPIABTestConfig>(Support::Coding::encode(both)), both);
    // An explicit null reads without an error; the wrong element type in the next check throws.
    EXPECT_FALSE(decode<OVAPIABTestConfig>(R"({"languages":null})") == both);
    EXPECT_THROW(decode<OVAPIABTestConfig>(R"({"countries":[1]})"), DecodingError);
}

TEST(ABTestConfigRecords, RecordsTable)
{
    const auto mtu = decode<MtuABTestConfig>(R"({"wireguard_mtu":1380,"open_vpn_mtu":1400})");
    EXPECT_EQ(mtu, (MtuABTestConfig{1380, 1400}));
    EXPECT_EQ(Support::Coding::encodeValue(mtu), nlohmann::json::parse(R"({"wireguard_mtu":1380,"open_vpn_mtu":1400})"));

    const auto none = decode<LanguageRemovalABTestConfig>("{}");
    EXPECT_FALSE(none.languages);
    EXPECT_EQ(Support::Coding::encode(none), "{}");
    const auto empty = decode<LanguageRemovalABTestConfig>(R"({"languages":[]})");
    EXPECT_EQ(Support::Coding::encode(empty), R"({"languages":[]})");
    // No list and an empty list are different configurations, and the two encodings above keep
    // them apart.
    EXPECT_FALSE(empty == none);
    // Null counts as absent for an optional list.
    EXPECT_FALSE(decode<CancelSubscriptionABTestConfig>(R"({"countries":null})").countries);

    const auto review = decode<ReviewPromptABTestConfig>(
        R"({"promptType":"prompt_fullScreen","triggerEvent":"app_open","triggerEventCount":3,"repeatAfterSuccessDelay":1,"repeatAfterFailDelay":-2})");
    EXPECT_EQ(review.promptType, ReviewPromptType::promptFullScreen);
    EXPECT_EQ(decode<ReviewPromptABTestConfig>(Support::Coding::encode(review)), review);
    // Without a region the hash starts with "default". The double dash is the separator followed
    // by the minus sign of -2.
    EXPECT_EQ(review.configHash(), "default-prompt_fullScreen-app_open-3-1--2");

    // In turn: a prompt type in the wrong case, an event spelled like the enumerator instead of
    // its raw text, and a missing last delay.
    for (const auto* bad : {
             R"({"promptType":"prompt_fullscreen","triggerEvent":"app_open","triggerEventCount":3,"repeatAfterSuccessDelay":1,"repeatAfterFailDelay":2})",
             R"({"promptType":"prompt_link","triggerEvent":"appOpen","triggerEventCount":3,"repeatAfterSuccessDelay":1,"repeatAfterFailDelay":2})",
             R"({"promptType":"prompt_link","triggerEvent":"app_open","triggerEventCount":3,"repeatAfterSuccessDelay":1})",
         }) {
        EXPECT_THROW(decode<ReviewPromptABTestConfig>(bad), DecodingError) << bad;
    }
    // A number given as text is not converted.
    EXPECT_THROW(decode<RatingPromptABTestConfig>(R"({"triggerEvent":"app_open","triggerEventCount":"2","triggerEventDelay":1})"),
                 DecodingError);
    // A fractional duration is refused, not rounded to 1 or 2.
    EXPECT_THROW(decode<ConnectionRatingABTestConfig>(R"({"duration":1.5,"frequency":1})"), DecodingError);
    EXPECT_EQ(reviewPromptTypeFromRawValue("prompt_fullscreen"), std::nullopt);
    EXPECT_EQ(ratingPromptTriggerEventFromRawValue("successful_login"), RatingPromptTriggerEvent::successfulLogin);
}

TEST(ABTestConfigRecords, ConfigHashes)
{
    EXPECT_EQ(RatingPromptABTestConfig::fallback.configHash(), "default-successful_connection-2-90");
    EXPECT_EQ(ReviewPromptABTestConfig::fallback().configHash(), "default-prompt_link-successful_connection-50-60-14");
    // Comparing addresses shows that repeated calls return the same object.
    EXPECT_EQ(&ReviewPromptABTestConfig::fallback(), &ReviewPromptABTestConfig::fallback());

    // Fixes the event and the final delay of 5, so the hashes below vary by region and count
    // alone.
    const auto rating = [](std::optional<std::string> region, std::int64_t count) {
        return RatingPromptABTestConfig{std::move(region), RatingPromptTriggerEvent::appOpen, count, 5};
    };
    EXPECT_EQ(rating("EU", 2).configHash(), "EU-app_open-2-5");
    EXPECT_EQ(rating(std::nullopt, 2).configHash(), "default-app_open-2-5");
    // A region literally named "default" hashes like no region at all.
    EXPECT_EQ(rating("default", 2).configHash(), "default-app_open-2-5");
    // A region holding "-" or "%" no longer collides with another configuration.
    EXPECT_EQ(rating("EU-app_open", 2).configHash(), "EU%2Dapp_open-app_open-2-5");
    // The escape character is escaped too, so "50%" becomes "50%25".
    EXPECT_EQ(rating("50%", 2).configHash(), "50%25-app_open-2-5");
    // With "%" escaped the first region becomes "a%252Db" and the second "a%2Db"; escaping the
    // dash alone would make both "a%2Db".
    EXPECT_NE(rating("a%2Db", 2).configHash(), rating("a-b", 2).configHash());
    // The first region contains text that looks like the event and count fields, and it must still
    // hash differently from plain "x".
    EXPECT_NE(rating("x-app_open-2", -1).configHash(), rating("x", 2).configHash());
    // The same check for review prompts: one region ends in the text of the prompt type, the field
    // that follows it in the hash.
    const ReviewPromptABTestConfig a{"a-prompt_link", ReviewPromptType::promptLink, RatingPromptTriggerEvent::appOpen, 1, 2, 3};
    const ReviewPromptABTestConfig b{"a", ReviewPromptType::promptLink, RatingPromptTriggerEvent::appOpen, 1, 2, 3};
    EXPECT_NE(a.configHash(), b.configHash());
}

} // namespace ab_test_tests
