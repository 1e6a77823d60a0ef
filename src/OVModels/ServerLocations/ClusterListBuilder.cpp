/*
 * Selects, deduplicates and sorts locations into sections, then hands these to ClusterListModel to
 * be flattened. The three model overloads narrow down to the one that takes a favourites vector;
 * the other two only settle where the favourites come from. Main and favourite entries share one
 * path: pointers into the caller's vector pass through a SeenClusters set, and sortedEntries
 * copies what is left. recents goes its own way, with a standard set of changed copies and an
 * order by date. The pointers borrow from the input, which must stay unchanged during a call.
 */
#include "OVModels/ServerLocations/ClusterListBuilder.hpp"

#include "OVModels/ServerLocations/OVClusterOrdering.hpp"
#include "OVModels/Settings/DeclaredUIKeys.hpp"
#include "OVModels/Settings/OVSettings.hpp"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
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

// A cheap hash of an identifier's two halves, for the sets below (equal values have equal ids).
std::size_t idHash(const Support::UUID& id) noexcept
{
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::memcpy(&high, id.bytes().data(), sizeof high);
    std::memcpy(&low, id.bytes().data() + sizeof high, sizeof low);
    std::uint64_t h = (high ^ (low * 0x9e3779b97f4a7c15ULL)) * 0xbf58476d1ce4e5b9ULL;
    // The multiplications carry information towards the high bits, while SeenClusters picks a slot
    // from the low ones; the shift folds the high bits back down.
    return static_cast<std::size_t>(h ^ (h >> 31));
}

struct IdHash {
    std::size_t operator()(const Support::UUID& id) const noexcept { return idHash(id); }
};

// Location values seen so far, each kept once: an open-addressing hash set sized up front for
// the expected number of insertions (never more), so no insertion allocates.
template <class Equal>
class SeenClusters {
public:
    SeenClusters(std::size_t expected, Equal equal) : equal_(equal)
    {
        // A power of two, so that insert can wrap with a mask, and at least about one and a half
        // times the expected count: 11 gives 16 slots, 20 needs 30 and gives 32.
        std::size_t size = 16;
        while (size < expected + expected / 2) {
            size *= 2;
        }
        slots_.assign(size, nullptr);
    }

    // Whether the value is the first of its kind.
    bool insert(const OVCluster& cluster)
    {
        const std::size_t mask = slots_.size() - 1;
        // Linear probing from the hashed slot, wrapping at the end. The loop has no bound of its
        // own: it ends because free slots remain, which holds while insertions stay within the
        // expected count. The set stores a borrowed pointer, so the value must outlive it.
        for (std::size_t at = idHash(cluster.id()) & mask;; at = (at + 1) & mask) {
            if (!slots_[at]) {
                slots_[at] = &cluster;
                return true;
            }
            if (equal_(*slots_[at], cluster)) {
                return false;
            }
        }
    }

private:
    std::vector<const OVCluster*> slots_;
    Equal equal_;
};

// Entries are grouped by region, and each region's country keeps an entry once: a location is a
// duplicate when an equal one (which has the same country) of the same region came before.
bool isSameRegionalEntry(const OVCluster& a, const OVCluster& b) noexcept
{
    return a == b && a.place().country.region.code == b.place().country.region.code;
}

// The values as cluster entries, sorted by the entry ordering, which for cluster entries alone
// is the location ordering: sorted as keys, each value copied into its entry once.
std::vector<Item> sortedEntries(const std::vector<const OVCluster*>& clusters, const ClusterListSortOption& sortOption)
{
    auto keys = ClusterOrdering::sortKeys(clusters);
    std::sort(keys.begin(), keys.end(), ClusterOrdering::LocationOrder(sortOption));
    std::vector<Item> entries;
    entries.reserve(keys.size());
    for (const auto& key : keys) {
        entries.push_back(Item::cluster(*key.cluster, false));
    }
    // Region section headers have no common order with countries and locations (ClusterListModel.hpp).
    assert(std::none_of(entries.begin(), entries.end(), [](const Item& item) {
        return item.sectionType() && item.sectionType()->kind() == SectionType::Case::region;
    }));
    return entries;
}

std::vector<Item> mainEntries(const std::vector<OVCluster>& clusters, const ClusterListSortOption& sortOption)
{
    SeenClusters seen(clusters.size(), isSameRegionalEntry);
    std::vector<const OVCluster*> listed;
    listed.reserve(clusters.size());
    for (const auto& cluster : clusters) {
        // The type is tested first, so an unlisted location never enters the set and cannot make a
        // later listed one look like a duplicate.
        if (isListed(cluster.type()) && seen.insert(cluster)) {
            listed.push_back(&cluster);
        }
    }
    return sortedEntries(listed, sortOption);
}

// Favourites ignore the region that mainEntries keeps apart: equal locations under two region
// codes give two main entries but one favourite.
bool isSameCluster(const OVCluster& a, const OVCluster& b) noexcept
{
    return a == b;
}

// Gathers the favourites' codes and identifiers once, then walks the locations; a favourite that
// matches no location adds nothing.
std::vector<Item> favouriteEntries(const std::vector<OVCluster>& clusters, const std::vector<LocationSelectionConfig>& favourites,
                                   const ClusterListSortOption& sortOption)
{
    if (favourites.empty()) {
        return {};
    }
    std::unordered_set<std::string> regionCodes;
    // Only identifiers stored in the canonical upper-case text match.
    std::unordered_set<Support::UUID, IdHash> ids;
    for (const auto& favourite : favourites) {
        if (favourite.type.kind() == LocationCellType::Case::region) {
            regionCodes.insert(favourite.id);
        }
        // Writing the parsed identifier back and comparing it rejects any other spelling, even one
        // that parses.
        if (const auto id = Support::UUID::fromString(favourite.id); id && id->uuidString() == favourite.id) {
            ids.insert(*id);
        }
    }
    std::vector<const OVCluster*> matching;
    for (const auto& cluster : clusters) {
        // A region is looked up by its place code alone and anything else by its identifier alone.
        if (cluster.type() == OVClusterType::region ? regionCodes.count(cluster.place().code) != 0 : ids.count(cluster.id()) != 0) {
            matching.push_back(&cluster);
        }
    }
    // Made after the matching pass, so the set is sized by the matches and not by the whole list.
    SeenClusters seen(matching.size(), isSameCluster);
    std::vector<const OVCluster*> listed;
    for (const auto* cluster : matching) {
        if (seen.insert(*cluster)) {
            listed.push_back(cluster);
        }
    }
    return sortedEntries(listed, sortOption);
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
        // For the other filters the section stays empty and is dropped below.
        if (BuilderDetail::listsOptimalEntries(filter)) {
            optimal = {ClusterListItem::optimal(ClusterSelectionOptimalType::optimalLocation),
                       ClusterListItem::optimal(ClusterSelectionOptimalType::neigbourCountry)};
        }
        sections.emplace_back(ClusterListSectionType::optimal(), std::move(optimal));
    }
    // Has to come before the flattening: an empty favourites section would otherwise leave its
    // header with nothing beneath it.
    std::erase_if(sections, [](const ClusterListSection& section) { return section.isEmpty(); });
    // The order of insertion above does not matter: the type order puts optimal first, then
    // favourites, then the list.
    std::sort(sections.begin(), sections.end(), [&sortOption](const ClusterListSection& lhs, const ClusterListSection& rhs) {
        return ClusterListSection::isOrderedBefore(lhs, rhs, sortOption);
    });
    return ClusterListModel(std::move(sections));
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
    // Needs the standard settings to hold a suite: userDefaults is dereferenced here even when a
    // search text keeps the favourites from being read.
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
        // The load is cleared before the lookup, so the set compares the same value that the entry
        // will carry.
        auto unloaded = cluster.settingLoad(0);
        // The set keeps its own copy, which is why the value can be moved into the entry
        // afterwards.
        if (seen.insert(unloaded).second) {
            entries.push_back(ClusterListItem::cluster(std::move(unloaded), true));
        }
    }
    // Locations without a connection date were skipped above, so sortByDate goes by the dates
    // here, oldest first.
    std::sort(entries.begin(), entries.end(), [&sortOption](const ClusterListItem& lhs, const ClusterListItem& rhs) {
        return ClusterListItem::sortByDate(lhs, rhs, sortOption);
    });
    const auto kept = std::min<std::size_t>(entries.size(), 3);
    // Reading from the back gives the latest first: five entries dated 1 to 5 yield 5, 4, 3. With
    // two entries the minimum above keeps the range from running past the front.
    return std::vector<ClusterListItem>(std::make_move_iterator(entries.rbegin()), std::make_move_iterator(entries.rbegin() + static_cast<std::ptrdiff_t>(kept)));
}

// Without locations and favourites just the optimal section can survive: physical gives its two
// entries, p2p an empty model. Passing an empty favourites vector selects the overload that reads
// no settings.
ClusterListModel ClusterListModel::default_(OVClusterListFilter filter, const SortOption& sortOption)
{
    return ClusterListBuilder::model({}, filter, "", sortOption, std::vector<LocationSelectionConfig>{});
}

} // namespace OVModels
