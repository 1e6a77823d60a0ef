/*
 * Maps the enums behind section headers, optimal cells and tabs to display text, mostly through
 * localized string lookups. Each function is a stateless switch or test on its argument, so calls
 * need no order. Title and message of a header's info are chosen by two separate switches that
 * have to list the same header types.
 */
#include "OVModels/ServerLocations/LocationCellTexts.hpp"

#include "Localizations/L10n.hpp"

#include <cstdint>

namespace OVModels {

std::string headerTitle(LocationCellHeaderType type)
{
    namespace T = L10n::ClustersList;
    using H = LocationCellHeaderType;
    switch (type) {
    case H::recents:
        return T::sectionHeaderRecentlyUsed();
    case H::favourites:
        return T::sectionHeaderFavourites();
    case H::custom:
        return "Custom Locations";
    case H::locations:
        return T::navigationBarTitle();
    case H::staticIp:
        return T::clusterListFilterStaticTitle();
    case H::multihop:
        return T::multihopNavigationBarTitle();
    case H::dedicatedIp:
        return L10n::DedicatedIP::dedicatedIPTitle();
    case H::optimal:
        return L10n::Connection::quickConnectCollectionHeader();
    case H::preferred:
        return L10n::Connection::quickConnectOptionsCurrentPreferredHeader();
    case H::empty:
        return {};
    case H::recommended:
        return T::clusterListRecommended();
    // The last case leaves the switch for the return below it, so every path returns a value.
    // Without a default label, a compiler can warn when a new enumerator is not handled.
    case H::recommendedForYou:
        break;
    }
    return T::clusterListRecommendedForYou();
}

std::optional<std::string> headerInfoTitle(LocationCellHeaderType type)
{
    namespace T = L10n::ClustersList;
    switch (type) {
    case LocationCellHeaderType::locations:
        return T::clusterListFilterVirtualQuestion();
    case LocationCellHeaderType::staticIp:
        return T::clusterListFilterStaticQuestion();
    case LocationCellHeaderType::multihop:
        return T::clusterListFilterMultihopQuestion();
    default:
        return std::nullopt;
    }
}

// Covers the same three types as headerInfoTitle; a type added to one needs adding to the other,
// or a title would come without its message.
std::optional<std::string> headerInfoMessage(LocationCellHeaderType type)
{
    namespace T = L10n::ClustersList;
    switch (type) {
    case LocationCellHeaderType::locations:
        return T::clusterListFilterVirtualDescription();
    case LocationCellHeaderType::staticIp:
        return T::clusterListFilterStaticDescription();
    case LocationCellHeaderType::multihop:
        return T::clusterListFilterMultihopDescription();
    default:
        return std::nullopt;
    }
}

// Shifts the type's raw value down to bit 0 of the mask. 0x5C7 has bits 0, 1, 2, 6, 7, 8 and 10
// set: locations (3) gives 0x5C7 >> 3 = 0xB8, whose low bit is 0, so the button shows; dedicatedIp
// (6) gives 0x17, low bit 1, so it is hidden. Renumbering the enum means recomputing the mask.
bool isInfoButtonHidden(LocationCellHeaderType type) noexcept
{
    // One bit per raw value; recommendedForYou (11) lies above the mask.
    constexpr std::uint64_t hiddenMask = 0x5C7;
    const auto raw = rawValue(type);
    // The range test comes first, because shifting by a negative count or by 64 or more is
    // undefined.
    return raw >= 0 && raw <= 10 && ((hiddenMask >> raw) & 1U) != 0;
}

std::string optimalTitle(LocationCellOptimalType type)
{
    return type == LocationCellOptimalType::fastest ? L10n::ClustersList::optimalLocationFastestLocation()
                                                    : L10n::ClustersList::optimalLocationCity();
}

std::string segmentTitle(LocationListType type)
{
    switch (type) {
    case LocationListType::locations:
        return L10n::ClustersList::clusterListFilterLocationsTitle();
    case LocationListType::staticIp:
        return L10n::ClustersList::clusterListFilterStaticTitle();
    case LocationListType::multihops:
        return L10n::ClustersList::multihopNavigationBarTitle();
    case LocationListType::dedicatedIP:
        break;
    }
    return L10n::DedicatedIP::dedicatedIPTitle();
}

} // namespace OVModels
