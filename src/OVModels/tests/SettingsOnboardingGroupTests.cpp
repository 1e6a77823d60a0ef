/*
 * Exercises the onboarding group of the settings against the fixture's suite and decodes the same
 * stored types directly. One test follows values through setter, raw suite data and getter, so
 * both the typed result and the stored JSON are pinned down. The other two feed hand-written JSON
 * to Support::Coding::decode to show where reading is strict, where it is lenient, and that a
 * getter replaces a decoding failure by its default.
 */
#include "OVModels/Settings/OVSettings.hpp"
#include "OVModels/tests/SettingsTestSupport.hpp"

#include "Support/Coding/Coding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace settings_onboarding_group_tests {

using OVModels::AntivirusInitializationState;
using OVModels::OnboardingCompletedTask;
using OVModels::OVSettings;
using OVModels::RealtimeProtectionStatusAfterInitialization;

class SettingsOnboardingGroupTest : public SettingsTestSupport::SettingsFixture {
protected:
    // Passes the same suite for both constructor arguments, so whichever of them a group uses, its
    // values turn up in `suite`.
    OVSettings settings() const { return OVSettings(suite, suite); }
};

TEST_F(SettingsOnboardingGroupTest, FreshSuiteAndStoredForms)
{
    // The group is copied out of a temporary OVSettings and has to keep working after that object
    // is gone.
    const auto onboarding = settings().onboarding;
    EXPECT_TRUE(onboarding.onboardingTasksCompleted().empty());
    EXPECT_FALSE(onboarding.wasQuestionnaireShown());
    EXPECT_FALSE(onboarding.wasSearchUsed());
    EXPECT_FALSE(onboarding.debug_forceResetFlow());
    EXPECT_EQ(onboarding.realtimeProtectionStatusAfterAntivirusInitialization(), RealtimeProtectionStatusAfterInitialization::dontChange);
    EXPECT_EQ(onboarding.antivirusInitializationState(), AntivirusInitializationState::unknown);
    // The getters above returned defaults; none of them may have stored one.
    EXPECT_TRUE(suite->dictionaryRepresentation().empty());

    onboarding.setAntivirusInitializationState(AntivirusInitializationState::failureToInitialize);
    // A case is stored as an object whose single key is the case name, here with an empty object
    // as its value, and not as plain text.
    EXPECT_EQ(suite->data("antivirusInitializationState"), SettingsTestSupport::bytes(R"({"failureToInitialize":{}})"));
    EXPECT_EQ(onboarding.antivirusInitializationState(), AntivirusInitializationState::failureToInitialize);
    onboarding.setRealtimeProtectionStatusAfterAntivirusInitialization(RealtimeProtectionStatusAfterInitialization::enable);
    EXPECT_EQ(suite->data("realtimeProtectionStatusAfterAntivirusInitialization"), SettingsTestSupport::bytes(R"({"enable":{}})"));

    const OnboardingCompletedTask task{"p1", OVModels::OnboardingProductType::virId, "t1", OVModels::OnboardingProductTaskType::avScan, true};
    onboarding.changeOnboardingTasksCompleted([&](auto& tasks) { tasks.insert(task); });
    const auto stored = suite->data("onboardingTasksCompleted");
    // Inserting an equal task again must leave the stored bytes as they were.
    onboarding.changeOnboardingTasksCompleted([&](auto& tasks) { tasks.insert(task); });
    EXPECT_EQ(suite->data("onboardingTasksCompleted"), stored);
    ASSERT_TRUE(stored);
    // Parsed values are compared, so key order does not matter. The virId type is stored under its
    // raw value "Vireon ID", not its case name.
    EXPECT_EQ(nlohmann::json::parse(stored->begin(), stored->end()),
              nlohmann::json::parse(R"([{"productId":"p1","productType":"Vireon ID","taskId":"t1","taskType":"avScan","isMainTask":true}])"));
    EXPECT_EQ(onboarding.onboardingTasksCompleted().size(), 1u);
}

TEST_F(SettingsOnboardingGroupTest, KeyedCaseReadingTable)
{
    struct Row {
        std::string json;
        std::optional<AntivirusInitializationState> expected; // nothing: the read fails
    };
    // Exactly one known case name must be present, and its value must be an object. "other" names
    // no case and is ignored, whereas "unknown" is itself a case, so together with "initialized"
    // it makes two keys and fails.
    const std::vector<Row> rows{
        {R"({"initialized":{}})", AntivirusInitializationState::initialized},
        {R"({"initialized":{"extra":1}})", AntivirusInitializationState::initialized},
        {R"({"initialized":{},"other":2})", AntivirusInitializationState::initialized},
        {R"({"failureToInitialize":{}})", AntivirusInitializationState::failureToInitialize},
        {R"({})", std::nullopt},
        {R"({"Initialized":{}})", std::nullopt},
        {R"({"initialized":{},"unknown":{}})", std::nullopt},
        {R"({"initialized":true})", std::nullopt},
        {R"({"initialized":null})", std::nullopt},
        {R"("initialized")", std::nullopt},
    };
    for (const auto& row : rows) {
        if (row.expected) {
            EXPECT_EQ(Support::Coding::decode<AntivirusInitializationState>(row.json), *row.expected) << row.json;
        } else {
            EXPECT_THROW(Support::Coding::decode<AntivirusInitializationState>(row.json), Support::Coding::DecodingError) << row.json;
        }
    }
    try {
        Support::Coding::decode<RealtimeProtectionStatusAfterInitialization>(R"({"enable":{},"disable":{}})");
        // Reached only if the decode above accepts two case names at once.
        ADD_FAILURE();
    } catch (const Support::Coding::DecodingError& error) {
        EXPECT_NE(std::string(error.what()).find("Invalid number of keys found, expected one."), std::string::npos) << error.what();
    }
    // Data that does not decode reads as the default.
    suite->set("antivirusInitializationState", Platform::PropertyListValue(SettingsTestSupport::bytes(R"({"x":{}})")));
    EXPECT_EQ(settings().onboarding.antivirusInitializationState(), AntivirusInitializationState::unknown);
}

TEST_F(SettingsOnboardingGroupTest, CompletedTaskKindsReadUnknownForAnythingElse)
{
    // "vpn" is the case name but not the raw value, so it reads as unknown, as does the number 7.
    // Neither makes the whole task fail.
    const auto task = Support::Coding::decode<OnboardingCompletedTask>(
        R"({"productId":"p","productType":"vpn","taskId":"t","taskType":7,"isMainTask":false,"extra":1})");
    EXPECT_EQ(task.productType, OVModels::OnboardingProductType::unknown);
    EXPECT_EQ(task.taskType, OVModels::OnboardingProductTaskType::unknown);
    // Leniency covers the two kind fields only: a task without isMainTask is refused.
    EXPECT_THROW(Support::Coding::decode<OnboardingCompletedTask>(R"({"productId":"p","productType":"VPN","taskId":"t","taskType":"avScan"})"),
                 Support::Coding::DecodingError);
    for (const auto type : {OVModels::OnboardingProductType::vpn, OVModels::OnboardingProductType::virId}) {
        EXPECT_EQ(OVModels::onboardingProductTypeFromRawValue(OVModels::rawValue(type)), type);
    }
}

} // namespace settings_onboarding_group_tests
