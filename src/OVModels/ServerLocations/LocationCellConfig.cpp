/*
 * Turns a list cell's type and optional location into the selection a tap makes, and answers the
 * questions asked about one cell. Whole cells and the two items of a recommended-for-you cell
 * share the same selection function, so both follow one precedence.
 */
#include "OVModels/ServerLocations/LocationCellConfig.hpp"

#include <utility>

namespace OVModels {

std::optional<ClusterSelection> cellClusterSelection(const LocationCellType& type, const std::optional<OVCluster>& cluster)
{
    // The location wins even in an optimal cell; the type is consulted only when there is none.
    if (cluster) {
        return ClusterSelection::cluster(*cluster, false);
    }
    if (const auto optimal = type.optimalType()) {
        return ClusterSelection::optimal(clusterListModelSelection(*optimal));
    }
    return std::nullopt;
}

LocationCellConfig::LocationCellConfig(LocationCellType type, std::optional<OVCluster> cluster, bool isFavourite,
                                       bool isExpanded, std::int64_t numberOfCities, bool showNumberOfCities)
    : id_(Support::UUID::random()), type_(std::move(type)), cluster_(std::move(cluster)), isFavourite_(isFavourite),
      isExpanded_(isExpanded), numberOfCities_(numberOfCities), showNumberOfCities_(showNumberOfCities)
{
}

// Flags and counts keep their in-class initialisers and cluster_ stays empty, so each item makes
// its own selection.
LocationCellConfig::LocationCellConfig(LocationCellType type, RecommendedForYouCellItemConfig firstItem,
                                       RecommendedForYouCellItemConfig secondItem)
    : id_(Support::UUID::random()), type_(std::move(type)), recommendedForYouFirstItem_(std::move(firstItem)),
      recommendedForYouSecondItem_(std::move(secondItem))
{
}

bool LocationCellConfig::isCustom() const noexcept { return cluster_ && cluster_->isCustom(); }

bool LocationCellConfig::isZephreled() const noexcept { return cluster_ && cluster_->isZephrel(); }

bool LocationCellConfig::isRegionMultiLocation() const noexcept
{
    return cluster_ && type_.kind() != LocationCellType::Case::region
           && !cluster_->place().country.countryHasSingleLocation;
}

// The payload counts as part of the type, so headers for recents and favourites differ. Two cells
// differing only in isExpanded compare equal.
bool operator==(const LocationCellConfig& a, const LocationCellConfig& b) noexcept
{
    if (!(a.type_ == b.type_)) {
        return false;
    }
    // With either location missing, the cells are equal only if both are; this also guards the
    // dereferences below.
    if (!a.cluster_ || !b.cluster_) {
        return a.cluster_.has_value() == b.cluster_.has_value();
    }
    return *a.cluster_ == *b.cluster_;
}

} // namespace OVModels
