/*
 * Builds the observable properties for three of the data-collection settings, each from its static
 * key function and the suite held by Reactive, so an observed value and the plain accessor share
 * one key and default.
 */
#include "OVModels/Settings/OVSettingsDataCollection.hpp"

#include "OVModels/Settings/ObservableSetting.hpp"

namespace OVModels {

Support::Reactive::Property<bool> OVSettingsDataCollection::Reactive::isCrashReportsAllowed() const
{
    return observableSetting(isCrashReportsAllowedKey(), userDefaults_);
}

Support::Reactive::Property<bool> OVSettingsDataCollection::Reactive::isAnalyticsCollectionAllowed() const
{
    return observableSetting(isAnalyticsCollectionAllowedKey(), userDefaults_);
}

Support::Reactive::Property<bool> OVSettingsDataCollection::Reactive::isDataUsageCovenantShown() const
{
    return observableSetting(isDataUsageCovenantShownKey(), userDefaults_);
}

} // namespace OVModels
