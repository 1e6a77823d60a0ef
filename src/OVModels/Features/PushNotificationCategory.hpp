#pragma once
// The categories of the local notifications the application posts. The raw texts are the
// category identifiers the notifications are registered with.

#include "OVModels/Coding/RawTextTable.hpp"
#include "OVModels/Coding/RawValueCoding.hpp"
#include "OVModels/Settings/RawRepresentable.hpp"

#include "Support/Coding/Coding.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace OVModels {

enum class PushNotificationCategory {
    unsecureNetwork,
    disconnectedBecauseOfTrustedNetwork,
    autoConnectConnected,
    avScanCompletedWithThreats,
    avScanCompletedSafe,
    avOffline,
    avScanMissed,
    avScanCancelled,
    realTimeResumed,
    realTimeUpgraded,
};

namespace PushNotificationCategoryDetail {
inline constexpr std::array<std::pair<PushNotificationCategory, std::string_view>, 10> rawValues{{
    {PushNotificationCategory::unsecureNetwork, "ov-unsecure-network"},
    {PushNotificationCategory::disconnectedBecauseOfTrustedNetwork, "ov-disconnected-because-of-trusted-network"},
    {PushNotificationCategory::autoConnectConnected, "ov-auto-connect-connected"},
    {PushNotificationCategory::avScanCompletedWithThreats, "ov-av-scan-completed-threats"},
    {PushNotificationCategory::avScanCompletedSafe, "ov-av-scan-completed-safe"},
    {PushNotificationCategory::avOffline, "ov-av-offline"},
    {PushNotificationCategory::avScanMissed, "ov-av-scan-missed"},
    {PushNotificationCategory::avScanCancelled, "ov-av-scan-cancelled"},
    {PushNotificationCategory::realTimeResumed, "ov-real-time-resumed"},
    {PushNotificationCategory::realTimeUpgraded, "ov-real-time-upgraded"},
}};
} // namespace PushNotificationCategoryDetail

inline std::string rawValue(PushNotificationCategory category)
{
    return RawTextTable::text(PushNotificationCategoryDetail::rawValues, category);
}

inline std::optional<PushNotificationCategory> pushNotificationCategoryFromRawValue(std::string_view rawValue)
{
    return RawTextTable::value(PushNotificationCategoryDetail::rawValues, rawValue);
}

// The localized title and subtitle, looked up on every call; the two connection categories that
// only confirm an action have no title (the empty text).
std::string title(PushNotificationCategory category);
std::string subtitle(PushNotificationCategory category);
// Seconds between two notifications of the category: 10 for an unsecure network, else 0.
inline std::optional<std::int64_t> throttleSeconds(PushNotificationCategory category)
{
    return category == PushNotificationCategory::unsecureNetwork ? 10 : 0;
}

template <>
struct RawRepresentation<PushNotificationCategory> {
    using RawValue = std::string;
    static RawValue rawValue(const PushNotificationCategory& category) { return OVModels::rawValue(category); }
    static std::optional<PushNotificationCategory> fromRawValue(const RawValue& raw)
    {
        return pushNotificationCategoryFromRawValue(raw);
    }
};

} // namespace OVModels

template <>
struct Support::Coding::Coding<OVModels::PushNotificationCategory>
    : OVModels::RawValueCoding<OVModels::PushNotificationCategory> {};
