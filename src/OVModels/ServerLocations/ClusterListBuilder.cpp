#include "OVModels/ServerLocations/ClusterListBuilder.hpp"

#include "OVModels/Settings/DeclaredUIKeys.hpp"
#include "OVModels/Settings/OVSettings.hpp"

#include <algorithm>
#include <cassert>
#include <string>
#include <unordered_set>

namespace OVModels {

namespace {
namespace BuilderDetail {

using Item = ClusterListItem;
using Section = ClusterListSection;
using SectionType = ClusterListSectionType;

bool isListed(OVClusterType type) noexcept
{
    return type != OVClusterType::transit && type != OVClusterType::exit && type != OVClusterType::region;
}

// Entries are grouped by region, and each region's country keeps an entry once: a location is a
// duplicate when an equal one (which has the same country) of the same region came before.
struct RegionalEntry {
    const OVCluster* cluster;
};
struct RegionalEntryHash {
    std::size_t operator()(const RegionalEntry& entry) const noexcept
    {
        std::size_t seed = std::hash<OVCluster>{}(*entry.cluster);
        combineHash(seed, std::hash<std::string>{}(entry.cluster->place().country.region.code));
        return seed;
    }
};
struct RegionalEntryEqual {
    bool operator()(const RegionalEntry& a, const RegionalEntry& b) const noexcept
    {
        return *a.cluster == *b.cluster && a.cluster->place().country.region.code == b.cluster->place().country.region.code;
    }
};

void sortEntries(std::vector<Item>& entries, const ClusterListSortOption& sortOption)
{
    // Region section headers have no common order with countries and locations (ClusterListModel.hpp).
    assert(std::none_of(entries.begin(), entries.end(), [](const Item& item) {
        return item.sectionType() && item.sectionType()->kind() == SectionType::Case::region;
    }));
    std::sort(entries.begin(), entries.end(),
              [&sortOption](const Item& lhs, const Item& rhs) { return Item::isOrderedBefore(lhs, rhs, sortOption); });
}

std::vector<Item> mainEntries(const std::vector<OVCluster>& clusters, const ClusterListSortOption& sortOption)
{
    std::unordered_set<RegionalEntry, RegionalEntryHash, RegionalEntryEqual> seen;
    seen.reserve(clusters.size());
    std::vector<Item> entries;
    entries.reserve(clusters.size());
    for (const auto& cluster : clusters) {
        if (isListed(cluster.type()) && seen.insert(RegionalEntry{&cluster}).second) {
            entries.push_back(Item::cluster(cluster, false));
        }
    }
    sortEntries(entries, sortOption);
    return entries;
}

struct ClusterPointerHash {
    std::size_t operator()(const OVCluster* cluster) const noexcept { return std::hash<OVCluster>{}(*cluster); }
};
struct ClusterPointerEqual {
    bool operator()(const OVCluster* a, const OVCluster* b) const noexcept { return *a == *b; }
};

std::vector<Item> favouriteEntries(const std::vector<OVCluster>& clusters, const std::vector<LocationSelectionConfig>& favourites,
                                   const ClusterListSortOption& sortOption)
{
    if (favourites.empty()) {
        return {};
    }
    std::unordered_set<std::string> regionCodes;
    // Only identifiers stored in the canonical upper-case text match.
    std::unordered_set<Support::UUID> ids;
    for (const auto& favourite : favourites) {
        if (favourite.type.kind() == LocationCellType::Case::region) {
            regionCodes.insert(favourite.id);
        }
        if (const auto id = Support::UUID::fromString(favourite.id); id && id->uuidString() == favourite.id) {
            ids.insert(*id);
        }
    }
    std::unordered_set<const OVCluster*, ClusterPointerHash, ClusterPointerEqual> seen;
    std::vector<Item> entries;
    for (const auto& cluster : clusters) {
        const bool isFavourite = cluster.type() == OVClusterType::region ? regionCodes.count(cluster.place().code) != 0
                                                                         : ids.count(cluster.id()) != 0;
        if (isFavourite && seen.insert(&cluster).second) {
            entries.push_back(Item::cluster(cluster, false));
        }
    }
    sortEntries(entries, sortOption);
    return entries;
}

bool listsOptimalEntries(OVClusterListFilter filter) noexcept
{
    return filter == OVClusterListFilter::physical || filter == OVClusterListFilter::obfuscated
           || filter == OVClusterListFilter::locations || filter == OVClusterListFilter::spotlight;
}

} // namespace BuilderDetail
} // namespace

ClusterListModel ClusterListBuilder::model(const std::vector<OVCluster>& clusters, OVClusterListFilter filter,
                                           std::string_view searchTerm, const ClusterListSortOption& sortOption,
                                           const std::vector<LocationSelectionConfig>& favourites)
{
    std::vector<ClusterListSection> sections;
    sections.emplace_back(ClusterListSectionType::list(filter), BuilderDetail::mainEntries(clusters, sortOption));
    if (searchTerm.empty()) {
        sections.emplace_back(ClusterListSectionType::favourites(), BuilderDetail::favouriteEntries(clusters, favourites, sortOption));
        std::vector<ClusterListItem> optimal;
        if (BuilderDetail::listsOptimalEntries(filter)) {
            optimal = {ClusterListItem::optimal(ClusterSelectionOptimalType::optimalLocation),
                       ClusterListItem::optimal(ClusterSelectionOptimalType::neigbourCountry)};
        }
        sections.emplace_back(ClusterListSectionType::optimal(), std::move(optimal));
    }
    std::erase_if(sections, [](const ClusterListSection& section) { return section.isEmpty(); });
    std::sort(sections.begin(), sections.end(), [&sortOption](const ClusterListSection& lhs, const ClusterListSection& rhs) {
        return ClusterListSection::isOrderedBefore(lhs, rhs, sortOption);
    });
    return ClusterListModel(sections);
}

ClusterListModel ClusterListBuilder::model(const std::vector<OVCluster>& clusters, OVClusterListFilter filter,
                                           std::string_view searchTerm, const ClusterListSortOption& sortOption,
                                           Platform::UserDefaults& favouritesSuite)
{
    // Favourites only matter with an empty search text; reading them has no effect.
    const auto favourites = searchTerm.empty() ? DeclaredUIKeys::ui_favouriteClusters().read(favouritesSuite)
                                               : std::vector<LocationSelectionConfig>{};
    return model(clusters, filter, searchTerm, sortOption, favourites);
}

ClusterListModel ClusterListBuilder::model(const std::vector<OVCluster>& clusters, OVClusterListFilter filter,
                                           std::string_view searchTerm, const ClusterListSortOption& sortOption)
{
    return model(clusters, filter, searchTerm, sortOption, *OVSettings::standard().userDefaults);
}

std::vector<ClusterListItem> ClusterListBuilder::recents(const std::vector<OVCluster>& clusters, const ClusterListSortOption& sortOption)
{
    std::unordered_set<OVCluster> seen;
    std::vector<ClusterListItem> entries;
    for (const auto& cluster : clusters) {
        if (!BuilderDetail::isListed(cluster.type()) || !cluster.lastConnectionDate()) {
            continue;
        }
        auto unloaded = cluster.settingLoad(0);
        if (seen.insert(unloaded).second) {
            entries.push_back(ClusterListItem::cluster(std::move(unloaded), true));
        }
    }
    std::sort(entries.begin(), entries.end(), [&sortOption](const ClusterListItem& lhs, const ClusterListItem& rhs) {
        return ClusterListItem::sortByDate(lhs, rhs, sortOption);
    });
    const auto kept = std::min<std::size_t>(entries.size(), 3);
    return std::vector<ClusterListItem>(std::make_move_iterator(entries.rbegin()), std::make_move_iterator(entries.rbegin() + static_cast<std::ptrdiff_t>(kept)));
}

ClusterListModel ClusterListModel::default_(OVClusterListFilter filter, const SortOption& sortOption)
{
    return ClusterListBuilder::model({}, filter, "", sortOption, std::vector<LocationSelectionConfig>{});
}

} // namespace OVModels
