#pragma once
// The sections of the application's settings list.

#include "OVModels/Settings/RawRepresentable.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace OVModels {

enum class SettingListType : std::int64_t { settings = 0, account = 1, help = 2 };

// Nothing for anything but 0, 1 and 2.
std::optional<SettingListType> settingListTypeFromRawValue(std::int64_t rawValue);
// The section's localized title.
std::string segmentTitle(SettingListType type);

template <>
struct RawRepresentation<SettingListType> {
    using RawValue = std::int64_t;
    static RawValue rawValue(const SettingListType& type) { return static_cast<RawValue>(type); }
    static std::optional<SettingListType> fromRawValue(const RawValue& raw) { return settingListTypeFromRawValue(raw); }
};

} // namespace OVModels
