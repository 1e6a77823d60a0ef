#include "OVModels/Settings/OVSettingsAPI.hpp"

#include "OVModels/Settings/ObservableSetting.hpp"

namespace OVModels {

Support::Reactive::Property<bool> OVSettingsAPI::Reactive::isUmbrixEnabled() const
{
    return observableSetting(DeclaredKeys::api_isUmbrixEnabled(), userDefaults_);
}

Support::Reactive::Property<std::vector<OVPersistedRequest>> OVSettingsAPI::Reactive::persistedRequests() const
{
    return observableSetting(DeclaredKeys::api_persistedRequests(), userDefaults_);
}

Support::Reactive::Property<std::optional<Platform::Date>> OVSettingsAPI::Reactive::lastAntivirusUpdateDate() const
{
    return observableSetting(DeclaredKeys::api_lastAntivirusUpdateDate(), userDefaults_);
}

} // namespace OVModels
