#pragma once
// Settings of onboarding.
// The group holds only its suite; every read goes to the suite.

#include "Platform/UserDefaults/UserDefaults.hpp"

#include <memory>
#include <utility>

namespace OVModels {

class OVSettingsOnboarding {
public:
    explicit OVSettingsOnboarding(std::shared_ptr<Platform::UserDefaults> userDefaults) : userDefaults(std::move(userDefaults)) {}

    // The group suite.
    std::shared_ptr<Platform::UserDefaults> userDefaults;
};

} // namespace OVModels
