#pragma once
// What happens to the connection when the application quits ("quit_" keys).
// The group holds only its suite; every read goes to the suite.

#include "Platform/UserDefaults/UserDefaults.hpp"

#include <memory>
#include <utility>

namespace OVModels {

class OVSettingsQuit {
public:
    explicit OVSettingsQuit(std::shared_ptr<Platform::UserDefaults> userDefaults) : userDefaults(std::move(userDefaults)) {}

    // The group suite.
    std::shared_ptr<Platform::UserDefaults> userDefaults;
};

} // namespace OVModels
