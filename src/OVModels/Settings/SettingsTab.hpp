#pragma once
// The tabs of the settings window; the raw values are stored, so they never change.

#include "OVModels/Settings/RawRepresentable.hpp"

#include <cstdint>
#include <optional>

namespace OVModels {

enum class SettingsTab : std::int64_t {
    general = 0,
    networks = 1,
    features = 2,
    account = 3,
    updates = 4,
    advanced = 5,
};

inline std::int64_t rawValue(SettingsTab tab) { return static_cast<std::int64_t>(tab); }

// Nothing outside 0 to 5.
inline std::optional<SettingsTab> settingsTabFromRawValue(std::int64_t rawValue)
{
    if (rawValue < 0 || rawValue > 5) {
        return std::nullopt;
    }
    return static_cast<SettingsTab>(rawValue);
}

template <>
struct RawRepresentation<SettingsTab> {
    using RawValue = std::int64_t;
    static RawValue rawValue(const SettingsTab& tab) { return OVModels::rawValue(tab); }
    static std::optional<SettingsTab> fromRawValue(const RawValue& raw) { return settingsTabFromRawValue(raw); }
};

} // namespace OVModels
