#pragma once
// What the user picked in the location list: a country, one location, one of the two optimal
// entries or a whole region (a location value whose location code is the region's code). The
// list model names this ClusterListModel::ClusterSelection.

#include "OVModels/ServerLocations/ClusterListSortOption.hpp"
#include "OVModels/ServerLocations/ClusterSelectionStorable.hpp"
#include "OVModels/ServerLocations/OVCluster.hpp"

#include "Support/UUID.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <variant>

namespace OVModels {

class ClusterSelection {
public:
    using OptimalType = ClusterSelectionOptimalType;
    using Storable = ClusterSelectionStorable;
    enum class Case { country, cluster, optimal, region };

    struct Country {
        OVClusterCountry country;
        bool isRecent = false;
        friend bool operator==(const Country&, const Country&) = default;
    };
    struct Cluster {
        OVCluster cluster;
        bool isRecent = false;
        friend bool operator==(const Cluster&, const Cluster&) = default;
    };
    struct Region {
        OVCluster cluster;
        friend bool operator==(const Region&, const Region&) = default;
    };

    static ClusterSelection country(OVClusterCountry country, bool isRecent) { return ClusterSelection(Country{std::move(country), isRecent}); }
    static ClusterSelection cluster(OVCluster cluster, bool isRecent) { return ClusterSelection(Cluster{std::move(cluster), isRecent}); }
    static ClusterSelection optimal(OptimalType type) { return ClusterSelection(type); }
    static ClusterSelection region(OVCluster cluster) { return ClusterSelection(Region{std::move(cluster)}); }

    Case kind() const noexcept { return static_cast<Case>(value_.index()); }
    // The payload of the case; null for the others.
    const Country* asCountry() const noexcept { return std::get_if<Country>(&value_); }
    const Cluster* asCluster() const noexcept { return std::get_if<Cluster>(&value_); }
    const OptimalType* asOptimal() const noexcept { return std::get_if<OptimalType>(&value_); }
    const Region* asRegion() const noexcept { return std::get_if<Region>(&value_); }

    // The codes and identifier only; recent flags dropped. A region keeps its location's code.
    Storable storable() const;
    // The location value of a cluster selection only (not of a region).
    std::optional<Support::UUID> selectedClusterId() const;
    std::optional<OVCluster> selectedCluster() const;
    bool isOptimal() const noexcept { return kind() == Case::optimal; }

    // Optimal entries (optimalLocation first), then regions (by their location's sort text in the
    // text direction, then code), then countries and locations interleaved: a country orders as
    // the first generic location of its own country (countries by sort text, then code, the
    // recent one first), so it precedes every location of another type, and locations go by
    // their own ordering. A strict weak order over any selections.
    static bool isOrderedBefore(const ClusterSelection& lhs, const ClusterSelection& rhs, const ClusterListSortOption& sortOption);
    static std::function<bool(const ClusterSelection&, const ClusterSelection&)> isOrderedBefore(const ClusterListSortOption& sortOption);

    // Case and payload, the recent flags included.
    friend bool operator==(const ClusterSelection&, const ClusterSelection&) = default;

private:
    using Value = std::variant<Country, Cluster, OptimalType, Region>;
    explicit ClusterSelection(Value value) : value_(std::move(value)) {}

    Value value_;
};

// Countries hash as they compare: code and single-location flag.
std::size_t hashValue(const OVClusterCountry& country) noexcept;
// Mixes `value` into `seed`.
inline void combineHash(std::size_t& seed, std::size_t value) noexcept
{
    seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

} // namespace OVModels

template <>
struct std::hash<OVModels::ClusterSelection> {
    std::size_t operator()(const OVModels::ClusterSelection& selection) const noexcept;
};
