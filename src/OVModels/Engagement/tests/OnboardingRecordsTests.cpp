/*
 * Decodes onboarding products, tasks, task configurations and questionnaires from JSON and builds
 * the model records from them. The product tests start from one valid sample, change a key or two
 * and decode the result, so a failure points at the changed key. Unrecognised texts become an
 * unknown value, whereas a configuration of the wrong shape or a missing required key fails the
 * entire decode with DecodingError. The later tests follow a decoded product into its
 * configuration and completed task records.
 */
#include "OVModels/Engagement/OnboardingRecords.hpp"

#include "Support/Coding/Coding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace onboarding_records_tests {

using namespace OVModels;
using Support::Coding::decode;
using Support::Coding::DecodingError;

// Returns a new object on each call, so a test may edit it freely. Tests address the tasks by
// index: 0 has no config, 1 has the antivirus shape and 2 has the VPN shape, so keep that order.
nlohmann::json product()
{
    return nlohmann::json::parse(R"({"id":"p1","product":"Vireon ID","closable":true,"completed":false,"showable":true,
        "useCase":"streaming","knowledgeLevel":"novice","iteration":3,"tasks":[
        {"id":"t1","task":"virIDVerifyEmail","completed":true,"mainTask":false},
        {"id":"t2","task":"avScan","completed":false,"mainTask":true,
         "config":{"webProtection":true,"scheduledScan":false,"realTimeProtection":true}},
        {"id":"t3","task":"vpnIntro","completed":false,"mainTask":false,"config":{"connectionTimeout":30}}]})");
}

TEST(OnboardingRecords, UnknownTextsBecomeUnknown)
{
    struct Row {
        // Holds JSON source and not a bare value, so a string needs its own quotes: "VPN" in
        // quotes is a text, while 5 is a number.
        std::optional<std::string> product; // none: key removed
        std::optional<OnboardingProductType> decoded; // none: the product fails
    };
    // Matching is case-sensitive: "VPN" is recognised and "vpn" is not. A number, null or an array
    // also gives unknown; of these rows, just the removed key fails.
    const std::vector<Row> rows{
        {R"("Vireon ID")", OnboardingProductType::virId},
        {R"("VPN")", OnboardingProductType::vpn},
        {R"("vpn")", OnboardingProductType::unknown},
        {"5", OnboardingProductType::unknown},
        {"null", OnboardingProductType::unknown},
        {"[]", OnboardingProductType::unknown},
        {std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        auto object = product();
        if (row.product) {
            object["product"] = nlohmann::json::parse(*row.product);
        } else {
            object.erase("product");
        }
        if (!row.decoded) {
            EXPECT_THROW(decode<OVAPIOnboardingProduct>(object.dump()), DecodingError);
            continue;
        }
        EXPECT_EQ(decode<OVAPIOnboardingProduct>(object.dump()).product, *row.decoded) << object["product"];
    }
    // The same tolerance applies to a task nested in the list and to the use case, so one new text
    // does not cost the whole product.
    auto later = product();
    later["tasks"][0]["task"] = "someTaskOfALaterBackend";
    later["useCase"] = "gaming";
    const auto decoded = decode<OVAPIOnboardingProduct>(later.dump());
    EXPECT_EQ(decoded.tasks[0].task, OnboardingProductTaskType::unknown);
    EXPECT_EQ(decoded.useCase, OnboardingProductUseCase::unknown);
    EXPECT_EQ(onboardingProductUseCaseFromRawValue("protectDevice"), OnboardingProductUseCase::protectDevice);
    EXPECT_EQ(rawValue(OnboardingProductUseCase::privateConnection), "privateConnection");
}

TEST(OnboardingRecords, TaskConfigurationsByShape)
{
    struct Row {
        std::optional<std::string> config; // none: key absent
        int expected;                      // 0 none, 1 antivirus, 2 vpn, -1 the product fails
    };
    // The antivirus shape needs all three flags and wins when both shapes fit, so the row with the
    // flags and a timeout gives 1. With webProtection alone beside a timeout, that shape is
    // incomplete and the VPN shape gives 2. If neither fits, as with a timeout written as text,
    // the decode fails. An explicit null counts as no config.
    const std::vector<Row> rows{
        {R"({"webProtection":true,"scheduledScan":false,"realTimeProtection":true})", 1},
        {R"({"connectionTimeout":30})", 2},
        {R"({"webProtection":true,"scheduledScan":false,"realTimeProtection":true,"connectionTimeout":30})", 1},
        {R"({"webProtection":true,"connectionTimeout":30})", 2},
        {R"({"webProtection":true})", -1},
        {R"({"connectionTimeout":"30"})", -1},
        {"[]", -1},
        {"null", 0},
        {std::nullopt, 0},
    };
    for (const auto& row : rows) {
        auto object = product();
        // Task 0 has no config in the sample, so skipping this assignment tests the absent key.
        if (row.config) {
            object["tasks"][0]["config"] = nlohmann::json::parse(*row.config);
        }
        // A bad config in a single task makes the whole product fail, although the key itself is
        // optional.
        if (row.expected < 0) {
            try {
                decode<OVAPIOnboardingProduct>(object.dump());
                // ADD_FAILURE records the problem and lets the remaining rows run, where FAIL
                // would leave the test.
                ADD_FAILURE() << *row.config;
            } catch (const DecodingError& error) {
                EXPECT_EQ(error.kind(), Support::Coding::DecodingErrorKind::typeMismatch) << *row.config;
                // The error names the config type in general terms and carries no underlying
                // error, so it does not tell which of the two shapes came closer.
                EXPECT_EQ(error.debugDescription(), "Cannot decode OVAPIOnboardingTaskConfig");
                EXPECT_TRUE(error.underlyingError().empty());
            }
            continue;
        }
        const auto& config = decode<OVAPIOnboardingProduct>(object.dump()).tasks[0].config;
        EXPECT_EQ(config ? static_cast<int>(config->index()) + 1 : 0, row.expected) << row.config.value_or("(absent)");
    }
}

TEST(OnboardingRecords, ModelRecordsFromAProduct)
{
    const auto api = decode<OVAPIOnboardingProduct>(product().dump());
    const OnboardingProductConfig config(api);
    EXPECT_EQ(config.id(), "p1");
    EXPECT_EQ(config.product(), OnboardingProductType::virId);
    EXPECT_EQ(config.useCase(), OnboardingProductUseCase::streaming);
    EXPECT_EQ(config.iteration(), 3);
    EXPECT_TRUE(config.closable() && config.showable() && !config.completed());
    ASSERT_EQ(config.tasks.size(), 3u);
    // The false is the mainTask flag of t1. Its completed flag is true in the sample, so mixing up
    // the two would fail here.
    EXPECT_EQ(config.tasks[0], (OnboardingProductTask{"t1", OnboardingProductTaskType::virIDVerifyEmail, false, std::nullopt}));
    EXPECT_EQ(config.tasks[1].config, OVAPIOnboardingTaskConfig(OVAPIAntivirusOnboardingConfig{true, false, true}));
    EXPECT_EQ(config.tasks[2].config, OVAPIOnboardingTaskConfig(OVAPIVPNOnboardingConfig{30}));
    EXPECT_TRUE(config.tasks[1].isMainTask);

    // The tasks key must be present, but an empty list is valid and gives a configuration without
    // tasks.
    auto empty = product();
    empty["tasks"] = nlohmann::json::array();
    EXPECT_TRUE(OnboardingProductConfig(decode<OVAPIOnboardingProduct>(empty.dump())).tasks.empty());

    // The product's id and type come from the configuration, the rest from the task: p1 and virId
    // join t2, avScan and the main flag.
    const auto done = completedTask(config, config.tasks[1]);
    EXPECT_EQ(done, (OnboardingCompletedTask{"p1", OnboardingProductType::virId, "t2", OnboardingProductTaskType::avScan, true}));
    auto other = done;
    other.isMainTask = false;
    // A set drops entries that its ordering finds equivalent, so a size of 2 shows that the
    // ordering takes isMainTask into account.
    EXPECT_EQ((std::set<OnboardingCompletedTask>{done, other}).size(), 2u);
    EXPECT_EQ(decode<OnboardingCompletedTask>(Support::Coding::encode(done)), done);

    // Both sides are parsed before comparing, so the order of the keys in the written text does
    // not matter.
    EXPECT_EQ(nlohmann::json::parse(Support::Coding::encode(OVAPIOnboardingCompletedTask{"p1", "t1"})),
              nlohmann::json::parse(R"({"productId":"p1","taskId":"t1"})"));
}

TEST(OnboardingRecords, Questionnaire)
{
    const auto questionnaire = decode<OVAPIOnboardingQuestionnaire>(
        R"({"id":"q","active":true,"refreshable":false,"closable":true,"slug":"s","questions":[
            {"id":"1","slug":"a","question":"Why?","answers":[{"id":"x","type":"single","slug":"s","answer":"A"}]}]})");
    // Stops the test here if the list has another size, before the element is accessed.
    ASSERT_EQ(questionnaire.questions.size(), 1u);
    const OVAPIOnboardingQuestion expected{"1", "a", "Why?", {{"x", "single", "s", "A"}}};
    EXPECT_EQ(questionnaire.questions[0], expected);
    // Only the nested answers differ from the expected question, so equality has to look inside
    // that list.
    auto shorter = expected;
    shorter.answers.clear();
    EXPECT_FALSE(shorter == expected);
    // In turn: the questions key is absent, an answer has nothing but an id, and a flag is given
    // as text. The second shows that an error deep in the list fails the whole questionnaire.
    for (const auto* bad : {
             R"({"id":"q","active":true,"refreshable":false,"closable":true,"slug":"s"})",
             R"({"id":"q","active":true,"refreshable":false,"closable":true,"slug":"s","questions":[{"id":"1","slug":"a","question":"?","answers":[{"id":"x"}]}]})",
             R"({"id":"q","active":"yes","refreshable":false,"closable":true,"slug":"s","questions":[]})",
         }) {
        EXPECT_THROW(decode<OVAPIOnboardingQuestionnaire>(bad), DecodingError) << bad;
    }
}

} // namespace onboarding_records_tests
