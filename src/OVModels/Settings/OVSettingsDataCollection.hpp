#pragma once
// Settings of analytics and crash-report collection ("dataCollection_" keys).
// The group holds only its suite; every read goes to the suite.

#include "Platform/UserDefaults/UserDefaults.hpp"

#include <memory>
#include <utility>

namespace OVModels {

class OVSettingsDataCollection {
public:
    explicit OVSettingsDataCollection(std::shared_ptr<Platform::UserDefaults> userDefaults) : userDefaults(std::move(userDefaults)) {}

    // The group suite.
    std::shared_ptr<Platform::UserDefaults> userDefaults;
};

} // namespace OVModels
