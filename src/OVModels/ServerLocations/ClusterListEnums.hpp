#pragma once
// Small enumerations of the location list and the widgets that the settings store keeps by raw
// value: the list filter, the list kind, and the widgets' connection and toggle states.

#include "OVModels/Coding/RawValueCoding.hpp"
#include "OVModels/Settings/RawRepresentable.hpp"

#include "Support/Coding/Coding.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OVModels {

enum class OVClusterListFilter {
    physical,
    virtual_,
    obfuscated,
    staticIP,
    p2p,
    multiHop,
    locations,
    all,
    menuPopUp,
    spotlight,
};

// "physical", "virtual", "obfuscated", "static_ip", "p2p", "multiHop", "locations", "all",
// "menu_popup", "spotlight".
std::string rawValue(OVClusterListFilter filter);
std::optional<OVClusterListFilter> ovClusterListFilterFromRawValue(std::string_view rawValue);

// The place among the lists: locations, physical, virtual, p2p, staticIP, multiHop, menuPopUp,
// spotlight, obfuscated, all (the largest 64-bit number).
std::int64_t rank(OVClusterListFilter filter) noexcept;
// By rank, not by declaration.
inline bool operator<(OVClusterListFilter a, OVClusterListFilter b) noexcept { return rank(a) < rank(b); }
inline bool operator>(OVClusterListFilter a, OVClusterListFilter b) noexcept { return b < a; }
inline bool operator<=(OVClusterListFilter a, OVClusterListFilter b) noexcept { return !(b < a); }
inline bool operator>=(OVClusterListFilter a, OVClusterListFilter b) noexcept { return !(a < b); }

// obfuscated shares physical's texts; p2p and multiHop have fixed titles.
std::string localizedTitle(OVClusterListFilter filter);
std::optional<std::string> localizedDescription(OVClusterListFilter filter);
std::optional<std::string> localizedQuestion(OVClusterListFilter filter);
// virtual and p2p.
bool isDescriptionVisible(OVClusterListFilter filter) noexcept;
constexpr bool isRecentSectionAvailable(OVClusterListFilter) noexcept { return false; }
// The filters whose lists are fetched for this one: the plain location lists share locations,
// staticIP, multiHop; obfuscated, all, menuPopUp and spotlight name only themselves.
std::vector<OVClusterListFilter> clusterListFiltersToFecth(OVClusterListFilter filter);
// The offered filters only: physical, virtual, p2p, multiHop, staticIP.
const std::vector<OVClusterListFilter>& ovClusterListFilterAllCases();

enum class LocationListType : std::int64_t { locations = 0, staticIp = 1, multihops = 2, dedicatedIP = 3 };

std::int64_t rawValue(LocationListType type);
// Nothing outside 0 to 3.
std::optional<LocationListType> locationListTypeFromRawValue(std::int64_t rawValue);

enum class WidgetConnectionStatus : std::int64_t {
    connected = 0,
    connecting = 1,
    disconnecting = 2,
    disconnected = 3,
    pausedConnection = 4,
};

std::int64_t rawValue(WidgetConnectionStatus status);
// Nothing outside 0 to 4.
std::optional<WidgetConnectionStatus> widgetConnectionStatusFromRawValue(std::int64_t rawValue);

enum class WidgetToggleTriggeredStatus : std::int64_t { turnedOn = 0, turnedOff = 1 };

std::int64_t rawValue(WidgetToggleTriggeredStatus status);
// Nothing outside 0 and 1.
std::optional<WidgetToggleTriggeredStatus> widgetToggleTriggeredStatusFromRawValue(std::int64_t rawValue);

template <>
struct RawRepresentation<OVClusterListFilter> {
    using RawValue = std::string;
    static RawValue rawValue(const OVClusterListFilter& filter) { return OVModels::rawValue(filter); }
    static std::optional<OVClusterListFilter> fromRawValue(const RawValue& raw)
    {
        return ovClusterListFilterFromRawValue(raw);
    }
};

template <>
struct RawRepresentation<LocationListType> {
    using RawValue = std::int64_t;
    static RawValue rawValue(const LocationListType& type) { return OVModels::rawValue(type); }
    static std::optional<LocationListType> fromRawValue(const RawValue& raw) { return locationListTypeFromRawValue(raw); }
};

template <>
struct RawRepresentation<WidgetConnectionStatus> {
    using RawValue = std::int64_t;
    static RawValue rawValue(const WidgetConnectionStatus& status) { return OVModels::rawValue(status); }
    static std::optional<WidgetConnectionStatus> fromRawValue(const RawValue& raw)
    {
        return widgetConnectionStatusFromRawValue(raw);
    }
};

template <>
struct RawRepresentation<WidgetToggleTriggeredStatus> {
    using RawValue = std::int64_t;
    static RawValue rawValue(const WidgetToggleTriggeredStatus& status) { return OVModels::rawValue(status); }
    static std::optional<WidgetToggleTriggeredStatus> fromRawValue(const RawValue& raw)
    {
        return widgetToggleTriggeredStatusFromRawValue(raw);
    }
};

} // namespace OVModels

// The filter travels inside other records' JSON as its raw text.
template <>
struct Support::Coding::Coding<OVModels::OVClusterListFilter> : OVModels::RawValueCoding<OVModels::OVClusterListFilter> {};
