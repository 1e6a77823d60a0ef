/*
 * Makes the API group's observable properties from the declared keys and the shared suite pointer.
 */
#include "OVModels/Settings/OVSettingsAPI.hpp"

#include "OVModels/Settings/ObservableSetting.hpp"

#include <algorithm>

namespace OVModels {

Support::Reactive::Property<bool> OVSettingsAPI::Reactive::isUmbrixEnabled() const
{
    return observableSetting(DeclaredKeys::api_isUmbrixEnabled(), userDefaults_);
}

Support::Reactive::Property<std::vector<OVPersistedRequest>> OVSettingsAPI::Reactive::persistedRequests() const
{
    return observableSetting(DeclaredKeys::api_persistedRequests(), userDefaults_);
}

Support::Reactive::Property<std::vector<OVABTest>> OVSettingsAPI::Reactive::abTests() const
{
    // Starts from the variant that keeps repeats, so that sameAssignment() decides what is
    // dropped. The four-iterator std::equal also compares lengths: a list growing from two
    // assignments to three is a change, and so is swapping two differing assignments, as the
    // comparison goes by position.
    return observableSettingKeepingRepeats(DeclaredKeys::api_abTests(), userDefaults_)
        .skipRepeats([](const std::vector<OVABTest>& a, const std::vector<OVABTest>& b) {
            return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                              [](const OVABTest& x, const OVABTest& y) { return sameAssignment(x, y); });
        });
}

Support::Reactive::Property<std::optional<Platform::Date>> OVSettingsAPI::Reactive::lastAntivirusUpdateDate() const
{
    return observableSetting(DeclaredKeys::api_lastAntivirusUpdateDate(), userDefaults_);
}

} // namespace OVModels
