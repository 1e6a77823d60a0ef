/*
 * Gives each onboarding value a typed key with a default and an accessor set that reads and writes
 * it through the group suite. Flags start as false, the task set starts empty and the two
 * antivirus states start as dontChange and unknown, so a first run needs no setup step. Nothing
 * here links the keys: a flow that changes several of them writes each one in turn.
 */
#pragma once
// Settings of onboarding (keys without a group prefix): completed tasks, the questionnaire,
// search, and the antivirus state during onboarding. Every read goes to the group suite.

#include "OVModels/Engagement/OnboardingCompletedTask.hpp"
#include "OVModels/Features/AntivirusStateRecords.hpp"
#include "OVModels/Settings/SettingAccessor.hpp"
#include "OVModels/Settings/TypedKey.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"

#include <memory>
#include <set>
#include <utility>

namespace OVModels {

class OVSettingsOnboarding {
public:
    using CompletedTasks = std::set<OnboardingCompletedTask>;

    explicit OVSettingsOnboarding(std::shared_ptr<Platform::UserDefaults> userDefaults) : userDefaults(std::move(userDefaults)) {}

    // The group suite.
    std::shared_ptr<Platform::UserDefaults> userDefaults;

    // The whole set is one stored value. Adding a task means reading the set, inserting and
    // writing it all back; inserting a task that is already there leaves the set unchanged.
    static TypedKey<CompletedTasks> onboardingTasksCompletedKey() { return {"onboardingTasksCompleted", {}}; }
    static TypedKey<bool> wasQuestionnaireShownKey() { return {"wasQuestionnaireShown", false}; }
    static TypedKey<bool> wasSearchUsedKey() { return {"wasSearchUsed", false}; }
    static TypedKey<RealtimeProtectionStatusAfterInitialization> realtimeProtectionStatusAfterAntivirusInitializationKey()
    {
        return {"realtimeProtectionStatusAfterAntivirusInitialization", RealtimeProtectionStatusAfterInitialization::dontChange};
    }
    static TypedKey<AntivirusInitializationState> antivirusInitializationStateKey()
    {
        // A reader gets unknown before any state has been stored, so it must be handled as a real
        // case and not as an error.
        return {"antivirusInitializationState", AntivirusInitializationState::unknown};
    }
    static TypedKey<bool> debug_forceResetFlowKey() { return {"debug_forceResetFlow", false}; }

    OVMODELS_SETTING(CompletedTasks, onboardingTasksCompleted, OnboardingTasksCompleted, onboardingTasksCompletedKey())
    OVMODELS_SETTING(bool, wasQuestionnaireShown, WasQuestionnaireShown, wasQuestionnaireShownKey())
    OVMODELS_SETTING(bool, wasSearchUsed, WasSearchUsed, wasSearchUsedKey())
    OVMODELS_SETTING(RealtimeProtectionStatusAfterInitialization, realtimeProtectionStatusAfterAntivirusInitialization,
                     RealtimeProtectionStatusAfterAntivirusInitialization, realtimeProtectionStatusAfterAntivirusInitializationKey())
    OVMODELS_SETTING(AntivirusInitializationState, antivirusInitializationState, AntivirusInitializationState,
                     antivirusInitializationStateKey())
    OVMODELS_SETTING(bool, debug_forceResetFlow, Debug_forceResetFlow, debug_forceResetFlowKey())
};

} // namespace OVModels
