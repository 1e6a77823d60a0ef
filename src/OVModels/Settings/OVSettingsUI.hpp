#pragma once
// Settings of the user interface ("ui_" and "ui_debug_" keys).
// The group holds only its suite; every read goes to the suite.

#include "Platform/UserDefaults/UserDefaults.hpp"

#include <memory>
#include <utility>

namespace OVModels {

class OVSettingsUI {
public:
    explicit OVSettingsUI(std::shared_ptr<Platform::UserDefaults> userDefaults) : userDefaults(std::move(userDefaults)) {}

    // The group suite.
    std::shared_ptr<Platform::UserDefaults> userDefaults;
};

} // namespace OVModels
