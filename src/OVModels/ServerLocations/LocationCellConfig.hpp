#pragma once
// The configuration of one cell of the location list, and the two items of a
// recommended-for-you cell.

#include "OVModels/ServerLocations/ClusterSelection.hpp"
#include "OVModels/ServerLocations/LocationCellType.hpp"
#include "OVModels/ServerLocations/OVCluster.hpp"

#include "Support/UUID.hpp"

#include <cstdint>
#include <optional>

namespace OVModels {

// What tapping a cell selects: its location (not as a recent one); without a location, the
// optimal entry of an optimal cell; nothing otherwise.
std::optional<ClusterSelection> cellClusterSelection(const LocationCellType& type, const std::optional<OVCluster>& cluster);

// No equality: items are compared only through their cell.
struct RecommendedForYouCellItemConfig {
    LocationCellType type;
    std::optional<OVCluster> cluster;

    RecommendedForYouCellItemConfig(LocationCellType type, std::optional<OVCluster> cluster)
        : type(std::move(type)), cluster(std::move(cluster))
    {
    }

    std::optional<ClusterSelection> clusterSelection() const { return cellClusterSelection(type, cluster); }
};

class LocationCellConfig {
public:
    // A new random id; no recommended items.
    LocationCellConfig(LocationCellType type, std::optional<OVCluster> cluster, bool isFavourite, bool isExpanded,
                       std::int64_t numberOfCities, bool showNumberOfCities);
    // A recommended-for-you cell: no location, not favourite or expanded, no cities counted but
    // the count shown.
    LocationCellConfig(LocationCellType type, RecommendedForYouCellItemConfig firstItem,
                       RecommendedForYouCellItemConfig secondItem);

    const Support::UUID& id() const noexcept { return id_; }
    const LocationCellType& type() const noexcept { return type_; }
    const std::optional<OVCluster>& cluster() const noexcept { return cluster_; }
    bool isFavourite() const noexcept { return isFavourite_; }
    bool isExpanded() const noexcept { return isExpanded_; }
    std::int64_t numberOfCities() const noexcept { return numberOfCities_; }
    bool showNumberOfCities() const noexcept { return showNumberOfCities_; }
    const std::optional<RecommendedForYouCellItemConfig>& recommendedForYouFirstItem() const noexcept
    {
        return recommendedForYouFirstItem_;
    }
    const std::optional<RecommendedForYouCellItemConfig>& recommendedForYouSecondItem() const noexcept
    {
        return recommendedForYouSecondItem_;
    }

    std::optional<ClusterSelection> clusterSelection() const { return cellClusterSelection(type_, cluster_); }

    // Each false without a location.
    bool isCustom() const noexcept;
    bool isZephreled() const noexcept;
    // A location of a country with several locations, in a cell that is not a region's.
    bool isRegionMultiLocation() const noexcept;

    // Kind, then location by the location value's own equality (id, country code, the country's
    // single-location flag, load, type); the id, flags, counts and items take no part.
    friend bool operator==(const LocationCellConfig& a, const LocationCellConfig& b) noexcept;

private:
    Support::UUID id_;
    LocationCellType type_;
    std::optional<OVCluster> cluster_;
    bool isFavourite_ = false;
    bool isExpanded_ = false;
    std::int64_t numberOfCities_ = 0;
    bool showNumberOfCities_ = true;
    std::optional<RecommendedForYouCellItemConfig> recommendedForYouFirstItem_;
    std::optional<RecommendedForYouCellItemConfig> recommendedForYouSecondItem_;
};

} // namespace OVModels
