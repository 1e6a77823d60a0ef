#pragma once
// Settings of the VPN connection ("vpn_" keys). Besides the group suite the group holds the
// process's standard suite, though it keeps none of its keys there.
// The group holds only its suites; every read goes to a suite.

#include "Platform/UserDefaults/UserDefaults.hpp"

#include <memory>
#include <utility>

namespace OVModels {

class OVSettingsVPN {
public:
    OVSettingsVPN(std::shared_ptr<Platform::UserDefaults> userDefaults,
                  std::shared_ptr<Platform::UserDefaults> standardUserDefaults)
        : userDefaults(std::move(userDefaults)), standardUserDefaults(std::move(standardUserDefaults))
    {
    }

    // The group suite.
    std::shared_ptr<Platform::UserDefaults> userDefaults;
    // The process's standard suite.
    std::shared_ptr<Platform::UserDefaults> standardUserDefaults;
};

} // namespace OVModels
