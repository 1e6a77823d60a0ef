#include "OVModels/ServerLocations/ClusterListEnums.hpp"

#include <array>
#include <utility>

namespace OVModels {

namespace {

constexpr std::array<std::pair<OVClusterListFilter, std::string_view>, 10> filterRawValues{{
    {OVClusterListFilter::physical, "physical"},
    {OVClusterListFilter::virtual_, "virtual"},
    {OVClusterListFilter::obfuscated, "obfuscated"},
    {OVClusterListFilter::staticIP, "static_ip"},
    {OVClusterListFilter::p2p, "p2p"},
    {OVClusterListFilter::multiHop, "multiHop"},
    {OVClusterListFilter::locations, "locations"},
    {OVClusterListFilter::all, "all"},
    {OVClusterListFilter::menuPopUp, "menu_popup"},
    {OVClusterListFilter::spotlight, "spotlight"},
}};

// The enumerations below number their cases from 0 without gaps.
template <typename E>
std::optional<E> fromDenseRawValue(std::int64_t rawValue, std::int64_t last)
{
    if (rawValue < 0 || rawValue > last) {
        return std::nullopt;
    }
    return static_cast<E>(rawValue);
}

} // namespace

std::string rawValue(OVClusterListFilter filter)
{
    for (const auto& [value, raw] : filterRawValues) {
        if (value == filter) {
            return std::string(raw);
        }
    }
    return {};
}

std::optional<OVClusterListFilter> ovClusterListFilterFromRawValue(std::string_view rawValue)
{
    for (const auto& [value, raw] : filterRawValues) {
        if (raw == rawValue) {
            return value;
        }
    }
    return std::nullopt;
}

std::int64_t rawValue(LocationListType type) { return static_cast<std::int64_t>(type); }

std::optional<LocationListType> locationListTypeFromRawValue(std::int64_t rawValue)
{
    return fromDenseRawValue<LocationListType>(rawValue, 3);
}

std::int64_t rawValue(WidgetConnectionStatus status) { return static_cast<std::int64_t>(status); }

std::optional<WidgetConnectionStatus> widgetConnectionStatusFromRawValue(std::int64_t rawValue)
{
    return fromDenseRawValue<WidgetConnectionStatus>(rawValue, 4);
}

std::int64_t rawValue(WidgetToggleTriggeredStatus status) { return static_cast<std::int64_t>(status); }

std::optional<WidgetToggleTriggeredStatus> widgetToggleTriggeredStatusFromRawValue(std::int64_t rawValue)
{
    return fromDenseRawValue<WidgetToggleTriggeredStatus>(rawValue, 1);
}

} // namespace OVModels
