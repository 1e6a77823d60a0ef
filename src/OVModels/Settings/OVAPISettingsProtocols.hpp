#pragma once
// What the API layer needs of the settings: the user's country, and the host adaptor's
// switch, host index and saved host data. OVSettings::API serves both.

#include "Platform/UserDefaults/PropertyListValue.hpp"
#include "Support/Reactive/Property.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace OVModels {

class OVAPISettingsProtocol {
public:
    virtual ~OVAPISettingsProtocol() = default;
    virtual std::optional<std::string> userCountryCode() const = 0;
};

class OVAPIHostAdapterSettings {
public:
    virtual ~OVAPIHostAdapterSettings() = default;
    virtual bool isUmbrixEnabled() const = 0;
    virtual std::int64_t currentHostIndex() const = 0;
    virtual void setCurrentHostIndex(const std::int64_t& value) const = 0;
    virtual std::optional<Platform::PropertyListData> unrestrictedHostData() const = 0;
    virtual void setUnrestrictedHostData(const std::optional<Platform::PropertyListData>& value) const = 0;
    // isUmbrixEnabled as an observable property (repeats dropped).
    virtual Support::Reactive::Property<bool> isUmbrixEnabledProperty() const = 0;
};

} // namespace OVModels
