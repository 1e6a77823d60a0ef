#pragma once
// Settings of the user interface ("ui_" and "ui_debug_" keys).
// The group holds only its suite; every read goes to the suite.

#include "OVModels/Settings/RawRepresentable.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace OVModels {

class OVSettingsUI {
public:
    // The tabs of the settings window; the raw values are stored, so they never change.
    enum class SettingsTab : std::int64_t {
        general = 0,
        networks = 1,
        features = 2,
        account = 3,
        updates = 4,
        advanced = 5,
    };

    explicit OVSettingsUI(std::shared_ptr<Platform::UserDefaults> userDefaults) : userDefaults(std::move(userDefaults)) {}

    // The group suite.
    std::shared_ptr<Platform::UserDefaults> userDefaults;
};

inline std::int64_t rawValue(OVSettingsUI::SettingsTab tab) { return static_cast<std::int64_t>(tab); }

// Nothing outside 0 to 5.
inline std::optional<OVSettingsUI::SettingsTab> settingsTabFromRawValue(std::int64_t rawValue)
{
    if (rawValue < 0 || rawValue > 5) {
        return std::nullopt;
    }
    return static_cast<OVSettingsUI::SettingsTab>(rawValue);
}

template <>
struct RawRepresentation<OVSettingsUI::SettingsTab> {
    using RawValue = std::int64_t;
    static RawValue rawValue(const OVSettingsUI::SettingsTab& tab) { return OVModels::rawValue(tab); }
    static std::optional<OVSettingsUI::SettingsTab> fromRawValue(const RawValue& raw)
    {
        return settingsTabFromRawValue(raw);
    }
};

} // namespace OVModels
