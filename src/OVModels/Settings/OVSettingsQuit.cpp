/*
 * Builds the two observable quit settings from the same static keys the plain accessors use, so
 * both views share key name and default.
 */
#include "OVModels/Settings/OVSettingsQuit.hpp"

#include "OVModels/Settings/ObservableSetting.hpp"

namespace OVModels {

Support::Reactive::Property<bool> OVSettingsQuit::Reactive::stayConnectedOnUserSwitch() const
{
    return observableSetting(stayConnectedOnUserSwitchKey(), userDefaults_);
}

Support::Reactive::Property<OVSettingsQuit::ConnectionAfterQuit> OVSettingsQuit::Reactive::connectionAfterQuit() const
{
    return observableSetting(connectionAfterQuitKey(), userDefaults_);
}

} // namespace OVModels
