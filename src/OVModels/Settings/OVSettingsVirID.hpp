#pragma once
// Settings of the alternative identity (keys without a group prefix). The facade's full
// clean-up leaves them in place. Every read goes to the group suite; every write goes through.

#include "OVModels/Settings/SettingAccessor.hpp"
#include "OVModels/Settings/TypedKey.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace OVModels {

class OVSettingsVirID {
public:
    explicit OVSettingsVirID(std::shared_ptr<Platform::UserDefaults> userDefaults) : userDefaults(std::move(userDefaults)) {}

    // The group suite.
    std::shared_ptr<Platform::UserDefaults> userDefaults;

    using Events = std::vector<std::string>;
    static TypedKey<bool> isPhoneFeatureEnabledKey() { return {"isPhoneFeatureEnabled", true}; }
    static TypedKey<bool> isNeedToRemoveVirIDTokensFromCoreKey() { return {"isNeedToRemoveVirIDTokensFromCore", false}; }
    // A JSON list of texts in data, also when empty.
    static TypedKey<Events> newMessageAnalyticEventsToSendKey() { return {"newMessageAnalyticEventsToSend", {}}; }

    OVMODELS_SETTING(bool, isPhoneFeatureEnabled, IsPhoneFeatureEnabled, isPhoneFeatureEnabledKey())
    OVMODELS_SETTING(bool, isNeedToRemoveVirIDTokensFromCore, IsNeedToRemoveVirIDTokensFromCore,
                     isNeedToRemoveVirIDTokensFromCoreKey())
    OVMODELS_SETTING(Events, newMessageAnalyticEventsToSend, NewMessageAnalyticEventsToSend,
                     newMessageAnalyticEventsToSendKey())
};

} // namespace OVModels
