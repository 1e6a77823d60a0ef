#pragma once
// A scan run at a time of day on chosen weekdays (main application's database only); weekdays are
// Weekday raw values (Sunday 1), scanType the scan type's id.

#include "OVModels/Database/Object.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace OVAVRealmModels {

class ScheduledScan : public OVModels::ObjectBase {
    OVAVREALM_OBJECT_CLASS(ScheduledScan)

    // The properties in stored order.
    enum class P : std::size_t { Id, Hours, Minutes, IsOn, LastScanDate, Weekdays, ScanType };

    // A free object with the defaults.
    ScheduledScan();
    // A free object with these properties assigned in this order.
    // isOn and lastScanDate are taken as plain values, so they always hold one.
    ScheduledScan(std::string id, std::int64_t hours, std::int64_t minutes, bool isOn, Platform::Date lastScanDate,
        std::vector<std::int64_t> weekdays, std::int64_t scanType);

    OVAVREALM_PROPERTY(std::string, id, Id, P::Id)
    OVAVREALM_PROPERTY(std::int64_t, hours, Hours, P::Hours)
    OVAVREALM_PROPERTY(std::int64_t, minutes, Minutes, P::Minutes)
    OVAVREALM_PROPERTY(std::optional<bool>, isOn, IsOn, P::IsOn)
    OVAVREALM_PROPERTY(std::optional<Platform::Date>, lastScanDate, LastScanDate, P::LastScanDate)
    OVAVREALM_PROPERTY(std::vector<std::int64_t>, weekdays, Weekdays, P::Weekdays)
    OVAVREALM_PROPERTY(std::int64_t, scanType, ScanType, P::ScanType)
};

} // namespace OVAVRealmModels
