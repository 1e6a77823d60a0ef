/*
 * Reduces a selection to its storable form, orders selections for a sort option and hashes them.
 * Ordering first compares a coarse group number and only looks at payloads within one group,
 * handing countries and locations to ClusterOrdering. Hashing starts from the case and mixes in
 * the payload, so that selections comparing equal hash equally.
 */
#include "OVModels/ServerLocations/ClusterSelection.hpp"

#include "OVModels/ServerLocations/OVClusterOrdering.hpp"

#include <string>

namespace OVModels {

ClusterSelection::Storable ClusterSelection::storable() const
{
    switch (kind()) {
    case Case::country:
        return Storable::country(asCountry()->country.code);
    case Case::cluster:
        return Storable::cluster(asCluster()->cluster.id());
    case Case::optimal:
        return Storable::optimal(*asOptimal());
    case Case::region:
        break;
    }
    // Only the region case breaks out of the switch, so asRegion() is not null here. A new case
    // that also broke out would dereference null.
    return Storable::region(asRegion()->cluster.place().code);
}

std::optional<Support::UUID> ClusterSelection::selectedClusterId() const
{
    if (const auto* selected = asCluster()) {
        return selected->cluster.id();
    }
    return std::nullopt;
}

std::optional<OVCluster> ClusterSelection::selectedCluster() const
{
    if (const auto* selected = asCluster()) {
        return selected->cluster;
    }
    return std::nullopt;
}

namespace {
namespace SelectionDetail {

// Optimal entries, then regions, then countries and locations.
int group(ClusterSelection::Case kind) noexcept
{
    // The enum's own order (country, cluster, optimal, region) is not the sort order, hence this
    // mapping. Country and cluster share group 2 so that they interleave instead of forming two
    // blocks.
    switch (kind) {
    case ClusterSelection::Case::optimal:
        return 0;
    case ClusterSelection::Case::region:
        return 1;
    case ClusterSelection::Case::country:
    case ClusterSelection::Case::cluster:
        break;
    }
    return 2;
}

bool regionBefore(const OVCluster& lhs, const OVCluster& rhs, const ClusterListSortOption& sortOption)
{
    const auto& a = lhs.place();
    const auto& b = rhs.place();
    int comparison = ClusterOrdering::compareSortTexts(a.sortString, b.sortString);
    // The code breaks ties between regions with the same sort text; without it, two different
    // regions could count as equivalent and their relative order would be left to the sorting
    // algorithm.
    if (comparison == 0) {
        comparison = ClusterOrdering::compareSortTexts(a.code, b.code);
    }
    return ClusterOrdering::isBeforeInTextDirection(comparison, sortOption);
}

} // namespace SelectionDetail
} // namespace


bool ClusterSelection::isOrderedBefore(const ClusterSelection& lhs, const ClusterSelection& rhs, const ClusterListSortOption& sortOption)
{
    // Groups are compared without the sort option, so a descending sort still keeps optimal
    // entries ahead of regions, and regions ahead of the rest.
    const int lhsGroup = SelectionDetail::group(lhs.kind());
    const int rhsGroup = SelectionDetail::group(rhs.kind());
    if (lhsGroup != rhsGroup) {
        return lhsGroup < rhsGroup;
    }
    // Both sides are in the same group from here on, so when lhs holds an optimal type or a
    // region, rhs does too and its accessor is not null.
    if (const auto* a = lhs.asOptimal()) {
        return *a < *rhs.asOptimal();
    }
    if (const auto* a = lhs.asRegion()) {
        return SelectionDetail::regionBefore(a->cluster, rhs.asRegion()->cluster, sortOption);
    }
    // Only countries and locations reach this point. The adapter stores pointers into lhs and rhs,
    // not copies, so its result must not outlive them. A location's recent flag is not passed on:
    // two cluster selections differing only in that flag are unequal, yet neither orders before
    // the other.
    const auto place = [](const ClusterSelection& selection) {
        if (const auto* country = selection.asCountry()) {
            return ClusterOrdering::CountryOrCluster{&country->country, country->isRecent, nullptr};
        }
        return ClusterOrdering::CountryOrCluster{nullptr, false, &selection.asCluster()->cluster};
    };
    return ClusterOrdering::isOrderedBefore(place(lhs), place(rhs), sortOption);
}

std::function<bool(const ClusterSelection&, const ClusterSelection&)> ClusterSelection::isOrderedBefore(const ClusterListSortOption& sortOption)
{
    // The option is captured by value because the returned function may be called after the
    // caller's reference has gone.
    return [sortOption](const ClusterSelection& lhs, const ClusterSelection& rhs) { return isOrderedBefore(lhs, rhs, sortOption); };
}

std::size_t hashValue(const OVClusterCountry& country) noexcept
{
    std::size_t seed = std::hash<std::string>{}(country.code);
    combineHash(seed, std::hash<bool>{}(country.countryHasSingleLocation));
    return seed;
}

} // namespace OVModels

std::size_t std::hash<OVModels::ClusterSelection>::operator()(const OVModels::ClusterSelection& selection) const noexcept
{
    using Case = OVModels::ClusterSelection::Case;
    // Seeding with the case keeps a cluster and a region holding the same location value apart:
    // they start from 1 and 3.
    std::size_t seed = static_cast<std::size_t>(selection.kind());
    switch (selection.kind()) {
    case Case::country:
        OVModels::combineHash(seed, OVModels::hashValue(selection.asCountry()->country));
        // Equality includes the recent flag, so mixing it in helps the recent and the ordinary
        // entry of one country get different hashes.
        OVModels::combineHash(seed, std::hash<bool>{}(selection.asCountry()->isRecent));
        break;
    case Case::cluster:
        OVModels::combineHash(seed, std::hash<OVModels::OVCluster>{}(selection.asCluster()->cluster));
        OVModels::combineHash(seed, std::hash<bool>{}(selection.asCluster()->isRecent));
        break;
    case Case::optimal:
        OVModels::combineHash(seed, std::hash<OVModels::ClusterSelectionOptimalType>{}(*selection.asOptimal()));
        break;
    case Case::region:
        OVModels::combineHash(seed, std::hash<OVModels::OVCluster>{}(selection.asRegion()->cluster));
        break;
    }
    return seed;
}
