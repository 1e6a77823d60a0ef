#pragma once
// Settings of software updates ("updates_" keys and a few of the update framework's). The
// framework's own keys live in the standard suite the facade was given.
// The group holds only its suites; every read goes to a suite.

#include "Platform/UserDefaults/UserDefaults.hpp"

#include <memory>
#include <utility>

namespace OVModels {

class OVSettingsUpdates {
public:
    OVSettingsUpdates(std::shared_ptr<Platform::UserDefaults> groupUserDefaults,
                      std::shared_ptr<Platform::UserDefaults> standardUserDefaults)
        : groupUserDefaults(std::move(groupUserDefaults)), standardUserDefaults(std::move(standardUserDefaults))
    {
    }

    // The group suite.
    std::shared_ptr<Platform::UserDefaults> groupUserDefaults;
    // The standard suite given to the facade.
    std::shared_ptr<Platform::UserDefaults> standardUserDefaults;
};

} // namespace OVModels
