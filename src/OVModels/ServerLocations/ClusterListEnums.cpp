/*
 * Converts the enumerations to their raw values and back, and gives the list filter its order,
 * texts and fetch set. Filters use one text table searched in both directions; the integer
 * enumerations are cast one way and range-checked the other way by a shared helper. The switches
 * name every filter and have no default, so a compiler that warns about unhandled enumerators
 * points at each of them when a filter is added. The table and the limits passed to the helper
 * have to be extended by hand.
 */
#include "OVModels/ServerLocations/ClusterListEnums.hpp"

#include "Localizations/L10n.hpp"

#include <array>
#include <limits>
#include <utility>

namespace OVModels {

namespace {

// The texts do not follow from the case names (staticIP is static_ip, yet multiHop keeps its
// capital), so they are spelled out. Stored settings hold these texts, and changing one makes the
// old values unreadable. The size is fixed: a row too many fails to compile, a row too few leaves
// a zero-initialised pair at the end.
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
    // Checked before the cast, which would otherwise produce a value that names no case. With a
    // last value of 3, 3 passes while 4 and -1 give nothing.
    if (rawValue < 0 || rawValue > last) {
        return std::nullopt;
    }
    return static_cast<E>(rawValue);
}

} // namespace

// A value that has no row gives an empty string, not an error.
std::string rawValue(OVClusterListFilter filter)
{
    for (const auto& [value, raw] : filterRawValues) {
        if (value == filter) {
            return std::string(raw);
        }
    }
    return {};
}

// The comparison is exact and case-sensitive: static_ip is found, staticIP is not.
std::optional<OVClusterListFilter> ovClusterListFilterFromRawValue(std::string_view rawValue)
{
    for (const auto& [value, raw] : filterRawValues) {
        if (raw == rawValue) {
            return value;
        }
    }
    return std::nullopt;
}

std::int64_t rank(OVClusterListFilter filter) noexcept
{
    switch (filter) {
    case OVClusterListFilter::locations:
        return -1;
    case OVClusterListFilter::physical:
        return 0;
    case OVClusterListFilter::virtual_:
        return 1;
    case OVClusterListFilter::p2p:
        return 2;
    case OVClusterListFilter::staticIP:
        return 3;
    case OVClusterListFilter::multiHop:
        return 4;
    case OVClusterListFilter::menuPopUp:
        return 5;
    case OVClusterListFilter::spotlight:
        return 6;
    case OVClusterListFilter::obfuscated:
        return 7;
    case OVClusterListFilter::all:
        break;
    }
    // The largest number keeps this filter last whatever ranks are added below it.
    return std::numeric_limits<std::int64_t>::max();
}

// Two filters can return the same text, so a title does not identify its filter.
std::string localizedTitle(OVClusterListFilter filter)
{
    namespace T = L10n::ClustersList;
    switch (filter) {
    case OVClusterListFilter::physical:
    case OVClusterListFilter::obfuscated:
        return T::clusterListFilterPhysicalTitle();
    case OVClusterListFilter::virtual_:
        return T::clusterListFilterVirtualTitle();
    case OVClusterListFilter::staticIP:
        return T::clusterListFilterStaticTitle();
    case OVClusterListFilter::p2p:
        return "P2P";
    case OVClusterListFilter::multiHop:
        return "MultiHop";
    case OVClusterListFilter::locations:
        return T::clusterListFilterLocationsTitle();
    case OVClusterListFilter::all:
        return T::clusterListFilterAllTitle();
    case OVClusterListFilter::menuPopUp:
        return T::clusterListFilterMenuPopUpTitle();
    case OVClusterListFilter::spotlight:
        break;
    }
    return T::clusterListFilterSpotlightTitle();
}

// Does not consult isDescriptionVisible: physical gets a description here although that function
// answers false for it, so a caller has to ask both.
std::optional<std::string> localizedDescription(OVClusterListFilter filter)
{
    namespace T = L10n::ClustersList;
    switch (filter) {
    case OVClusterListFilter::physical:
    case OVClusterListFilter::obfuscated:
        return T::clusterListFilterPhysicalDescription();
    case OVClusterListFilter::virtual_:
        return T::clusterListFilterVirtualDescription();
    case OVClusterListFilter::staticIP:
        return T::clusterListFilterStaticDescription();
    case OVClusterListFilter::p2p:
        return T::clusterListFilterP2pDescription();
    case OVClusterListFilter::multiHop:
        return T::clusterListFilterMultihopDescription();
    case OVClusterListFilter::locations:
        return T::clusterListFilterLocationsDescription();
    case OVClusterListFilter::all:
        return T::clusterListFilterAllDescription();
    case OVClusterListFilter::menuPopUp:
        return T::clusterListFilterMenuPopUpDescription();
    case OVClusterListFilter::spotlight:
        break;
    }
    return T::clusterListFilterSpotlightDescription();
}

std::optional<std::string> localizedQuestion(OVClusterListFilter filter)
{
    namespace T = L10n::ClustersList;
    switch (filter) {
    case OVClusterListFilter::physical:
    case OVClusterListFilter::obfuscated:
        return T::clusterListFilterPhysicalQuestion();
    case OVClusterListFilter::virtual_:
        return T::clusterListFilterVirtualQuestion();
    case OVClusterListFilter::staticIP:
        return T::clusterListFilterStaticQuestion();
    case OVClusterListFilter::p2p:
        return T::clusterListFilterP2pQuestion();
    case OVClusterListFilter::multiHop:
        return T::clusterListFilterMultihopQuestion();
    case OVClusterListFilter::locations:
        return T::clusterListFilterLocationsQuestion();
    case OVClusterListFilter::all:
        return T::clusterListFilterAllQuestion();
    case OVClusterListFilter::menuPopUp:
        return T::clusterListFilterMenuPopUpQuestion();
    case OVClusterListFilter::spotlight:
        break;
    }
    return T::clusterListFilterSpotlightQuestion();
}

bool isDescriptionVisible(OVClusterListFilter filter) noexcept
{
    return filter == OVClusterListFilter::virtual_ || filter == OVClusterListFilter::p2p;
}

// The result need not contain the filter itself: p2p and virtual_ both give locations, staticIP
// and multiHop, so moving between them asks for the same lists.
std::vector<OVClusterListFilter> clusterListFiltersToFecth(OVClusterListFilter filter)
{
    switch (filter) {
    case OVClusterListFilter::obfuscated:
    case OVClusterListFilter::all:
    case OVClusterListFilter::menuPopUp:
    case OVClusterListFilter::spotlight:
        return {filter};
    case OVClusterListFilter::physical:
    case OVClusterListFilter::virtual_:
    case OVClusterListFilter::staticIP:
    case OVClusterListFilter::p2p:
    case OVClusterListFilter::multiHop:
    case OVClusterListFilter::locations:
        break;
    }
    return {OVClusterListFilter::locations, OVClusterListFilter::staticIP, OVClusterListFilter::multiHop};
}

// Built on the first call and kept for the rest of the run, so the reference stays valid. The
// order is not that of rank, which puts staticIP before multiHop, and five filters are left out,
// so this list does not serve to visit every raw value.
const std::vector<OVClusterListFilter>& ovClusterListFilterAllCases()
{
    static const std::vector<OVClusterListFilter> cases{OVClusterListFilter::physical, OVClusterListFilter::virtual_,
        OVClusterListFilter::p2p, OVClusterListFilter::multiHop, OVClusterListFilter::staticIP};
    return cases;
}

// The cast yields the number written beside the enumerator in the header. Those numbers are what
// gets stored, so existing ones must keep their meaning.
std::int64_t rawValue(LocationListType type) { return static_cast<std::int64_t>(type); }

std::optional<LocationListType> locationListTypeFromRawValue(std::int64_t rawValue)
{
    // The limit is the number of dedicatedIP and has to follow the highest case.
    return fromDenseRawValue<LocationListType>(rawValue, 3);
}

std::int64_t rawValue(WidgetConnectionStatus status) { return static_cast<std::int64_t>(status); }

std::optional<WidgetConnectionStatus> widgetConnectionStatusFromRawValue(std::int64_t rawValue)
{
    // pausedConnection is the highest case, so 4 is accepted and 5 gives nothing.
    return fromDenseRawValue<WidgetConnectionStatus>(rawValue, 4);
}

std::int64_t rawValue(WidgetToggleTriggeredStatus status) { return static_cast<std::int64_t>(status); }

std::optional<WidgetToggleTriggeredStatus> widgetToggleTriggeredStatusFromRawValue(std::int64_t rawValue)
{
    // The limit is the number of turnedOff; 2 gives nothing.
    return fromDenseRawValue<WidgetToggleTriggeredStatus>(rawValue, 1);
}

} // namespace OVModels
