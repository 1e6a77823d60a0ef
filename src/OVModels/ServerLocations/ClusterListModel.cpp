/*
 * Gives section types and entries their order, equality and hash, and flattens sections into a
 * single list of entries. Sections are ordered by type alone: first by a fixed group number, then
 * by filter or region. Entries are ordered in layers: headers, optimal entries, section headers
 * against places, and finally ClusterOrdering for countries and locations. The hashes at the end
 * must follow the equality operators, leaving out whatever these ignore. The ClusterListModel
 * constructor does not sort; it takes sections in the order given.
 */
#include "OVModels/ServerLocations/ClusterListModel.hpp"

#include "OVModels/ServerLocations/OVClusterOrdering.hpp"

#include "Localizations/L10n.hpp"

#include <stdexcept>

namespace OVModels {

// ---- Section types ------------------------------------------------------------------------------

ClusterListSectionType ClusterListSectionType::list(OVClusterListFilter filter)
{
    ClusterListSectionType type(Case::list);
    type.filter_ = filter;
    return type;
}

ClusterListSectionType ClusterListSectionType::region(OVClusterRegion region)
{
    ClusterListSectionType type(Case::region);
    type.region_ = std::move(region);
    return type;
}

std::optional<OVClusterListFilter> ClusterListSectionType::filter() const noexcept
{
    // The member has a meaning for a list only, so the other kinds answer with nothing.
    return case_ == Case::list ? std::optional(filter_) : std::nullopt;
}

bool ClusterListSectionType::isSectionHeaderAvailable() const noexcept
{
    switch (case_) {
    case Case::header:
    case Case::optimal:
        return false;
    case Case::favourites:
    case Case::recents:
    case Case::region:
        return true;
    case Case::list:
        break;
    }
    switch (filter_) {
    case OVClusterListFilter::virtual_:
    case OVClusterListFilter::staticIP:
    case OVClusterListFilter::p2p:
    case OVClusterListFilter::multiHop:
    case OVClusterListFilter::locations:
        return true;
    default:
        return false;
    }
}

// Independent of isSectionHeaderAvailable: a physical list has a title although its header is left
// out of the flattened list.
std::optional<std::string> ClusterListSectionType::localizedTitle() const
{
    switch (case_) {
    case Case::header:
    case Case::optimal:
        return std::nullopt;
    case Case::favourites:
        return L10n::ClustersList::sectionHeaderFavourites();
    case Case::recents:
        return L10n::ClustersList::sectionHeaderRecentlyUsed();
    case Case::list:
        return OVModels::localizedTitle(filter_);
    case Case::region:
        break;
    }
    return region_.localizedName;
}

namespace {
namespace ListModelDetail {

// Each kind has a number of its own, so equal groups mean equal kinds; isOrderedBefore relies on
// that.
int sectionGroup(ClusterListSectionType::Case kind) noexcept
{
    using Case = ClusterListSectionType::Case;
    switch (kind) {
    case Case::header:
        return 0;
    case Case::optimal:
        return 1;
    case Case::recents:
        return 2;
    case Case::favourites:
        return 3;
    case Case::region:
        return 4;
    case Case::list:
        break;
    }
    return 5;
}

// Compares sort strings, not codes or localized names. Region sections and the section-to-place
// comparisons both use it, so they follow the same region order.
bool regionBefore(const OVClusterRegion& lhs, const OVClusterRegion& rhs, const ClusterListSortOption& sortOption)
{
    return ClusterOrdering::isBeforeInTextDirection(ClusterOrdering::compareSortTexts(lhs.sortString, rhs.sortString), sortOption);
}

} // namespace ListModelDetail
} // namespace


bool ClusterListSectionType::isOrderedBefore(const ClusterListSectionType& lhs, const ClusterListSectionType& rhs,
                                             const ClusterListSortOption& sortOption)
{
    const int lhsGroup = ListModelDetail::sectionGroup(lhs.case_);
    const int rhsGroup = ListModelDetail::sectionGroup(rhs.case_);
    if (lhsGroup != rhsGroup) {
        return lhsGroup < rhsGroup;
    }
    // The groups are equal here and so are the kinds; testing lhs is enough to read both regions,
    // or both filters below.
    if (lhs.case_ == Case::region) {
        return ListModelDetail::regionBefore(lhs.region_, rhs.region_, sortOption);
    }
    if (lhs.case_ == Case::list) {
        return lhs.filter_ < rhs.filter_;
    }
    // Two sections of one of the remaining kinds are equivalent. Answering true would put each
    // before the other and break the strict ordering that std::sort requires.
    return false;
}

std::function<bool(const ClusterListSectionType&, const ClusterListSectionType&)> ClusterListSectionType::isOrderedBefore(
    const ClusterListSortOption& sortOption)
{
    // The option is captured by value, so the returned function can outlive the argument.
    return [sortOption](const ClusterListSectionType& lhs, const ClusterListSectionType& rhs) {
        return isOrderedBefore(lhs, rhs, sortOption);
    };
}

bool operator==(const ClusterListSectionType& a, const ClusterListSectionType& b) noexcept
{
    if (a.case_ != b.case_) {
        return false;
    }
    if (a.case_ == ClusterListSectionType::Case::list) {
        return a.filter_ == b.filter_;
    }
    if (a.case_ == ClusterListSectionType::Case::region) {
        // The code alone identifies a region; equal sections may still differ in name or sort
        // string. The hash follows the same rule.
        return a.region_.code == b.region_.code;
    }
    return true;
}

// ---- Entries ------------------------------------------------------------------------------------

std::optional<OVClusterListFilter> ClusterListItem::headerFilter() const noexcept
{
    // The variant is read by position, 0 for a header and 1 for an optimal entry, so reordering
    // its alternatives would break these accessors.
    if (const auto* filter = std::get_if<0>(&value_)) {
        return *filter;
    }
    return std::nullopt;
}

std::optional<ClusterListItem::OptimalType> ClusterListItem::optimalType() const noexcept
{
    if (const auto* type = std::get_if<1>(&value_)) {
        return *type;
    }
    return std::nullopt;
}

// The pointer refers into the entry and lasts no longer than it does. Headers, optimal entries,
// sections and countries give null.
const OVCluster* ClusterListItem::clusterValue() const noexcept
{
    if (const auto* entry = asCluster()) {
        return &entry->cluster;
    }
    if (const auto* entry = asLocation()) {
        return &entry->cluster;
    }
    return nullptr;
}

// Headers and sections cannot be selected. Each dereference below is covered by the kind tested
// just before it.
std::optional<ClusterSelection> ClusterListItem::selection() const
{
    switch (kind()) {
    case Case::header:
    case Case::section:
        return std::nullopt;
    case Case::optimal:
        return ClusterSelection::optimal(*optimalType());
    case Case::country:
        return ClusterSelection::country(asCountry()->country, asCountry()->isRecent);
    case Case::cluster:
        return ClusterSelection::cluster(asCluster()->cluster, asCluster()->isRecent);
    case Case::location:
        break;
    }
    // A location entry is selected through its cluster, without the recent mark.
    return ClusterSelection::cluster(asLocation()->cluster, false);
}

namespace {
namespace ListModelDetail {

// The country of a country, cluster or location entry.
const OVClusterCountry& entryCountry(const ClusterListItem& item) noexcept
{
    if (const auto* entry = item.asCountry()) {
        return entry->country;
    }
    // Needs a cluster or location entry, since clusterValue() is null for the other kinds.
    // ClusterListItem::isOrderedBefore deals with headers, optimal entries and pairs of sections
    // before it gets here.
    return item.clusterValue()->place().country;
}

// A section header against a country, cluster or location entry (and the reverse): a region
// section by the region rules, any other before every such entry.
bool sectionBeforePlace(const ClusterListSectionType& type, const ClusterListItem& place, const ClusterListSortOption& sortOption)
{
    const auto* region = type.region();
    if (!region) {
        return true;
    }
    const auto& placeRegion = entryCountry(place).region;
    // A region's header stands above its own places whatever the sort option says, so the codes
    // are compared before the sort strings.
    if (region->code == placeRegion.code) {
        return true;
    }
    return regionBefore(*region, placeRegion, sortOption);
}

// Gives the exact opposite of sectionBeforePlace for the same pair, so one of the two is always
// before the other. For a section and a place of one region that function says true and this one
// false. A change to either needs the matching change in the other.
bool placeBeforeSection(const ClusterListItem& place, const ClusterListSectionType& type, const ClusterListSortOption& sortOption)
{
    const auto* region = type.region();
    if (!region) {
        return false;
    }
    const auto& placeRegion = entryCountry(place).region;
    if (region->code == placeRegion.code) {
        return false;
    }
    return !regionBefore(*region, placeRegion, sortOption);
}

} // namespace ListModelDetail
} // namespace

// Settles one layer at a time; each step returns, so the later ones can rely on the kinds already
// ruled out.
bool ClusterListItem::isOrderedBefore(const ClusterListItem& lhs, const ClusterListItem& rhs, const ClusterListSortOption& sortOption)
{
    const Case a = lhs.kind();
    const Case b = rhs.kind();
    if (a == Case::header || b == Case::header) {
        if (a != Case::header) {
            return false;
        }
        // Here lhs is a header: it precedes anything that is not one, and two headers compare by
        // the rank of their filters.
        return b != Case::header || *lhs.headerFilter() < *rhs.headerFilter();
    }
    if (a == Case::optimal || b == Case::optimal) {
        if (a != Case::optimal) {
            return false;
        }
        return b != Case::optimal || *lhs.optimalType() < *rhs.optimalType();
    }
    if (a == Case::section && b == Case::section) {
        return SectionType::isOrderedBefore(*lhs.sectionType(), *rhs.sectionType(), sortOption);
    }
    if (a == Case::section) {
        return ListModelDetail::sectionBeforePlace(*lhs.sectionType(), rhs, sortOption);
    }
    if (b == Case::section) {
        return ListModelDetail::placeBeforeSection(lhs, *rhs.sectionType(), sortOption);
    }
    // What remains is a country, cluster or location. The view borrows pointers for the length of
    // the comparison. A recent mark is passed for countries only, so that of a cluster entry does
    // not affect its position.
    const auto place = [](const ClusterListItem& item) {
        if (const auto* country = item.asCountry()) {
            return ClusterOrdering::CountryOrCluster{&country->country, country->isRecent, nullptr};
        }
        return ClusterOrdering::CountryOrCluster{nullptr, false, item.clusterValue()};
    };
    return ClusterOrdering::isOrderedBefore(place(lhs), place(rhs), sortOption);
}

std::function<bool(const ClusterListItem&, const ClusterListItem&)> ClusterListItem::isOrderedBefore(
    const ClusterListSortOption& sortOption)
{
    return [sortOption](const ClusterListItem& lhs, const ClusterListItem& rhs) { return isOrderedBefore(lhs, rhs, sortOption); };
}

namespace {
namespace ListModelDetail {

// Null means that the kind of entry carries no date at all, an empty optional that none is
// recorded. sortByDate treats both alike but has to test the pointer first.
const std::optional<Platform::Date>* lastConnectionDate(const ClusterListItem& item) noexcept
{
    if (const auto* entry = item.asCountry()) {
        return &entry->country.lastConnectionDate;
    }
    if (const auto* cluster = item.clusterValue()) {
        return &cluster->lastConnectionDate();
    }
    return nullptr;
}

} // namespace ListModelDetail
} // namespace

// Older dates come first, and ClusterListBuilder::recents reads the result backwards. If either
// date is absent, neither counts and the usual entry order decides.
bool ClusterListItem::sortByDate(const ClusterListItem& lhs, const ClusterListItem& rhs, const ClusterListSortOption& sortOption)
{
    const auto* lhsDate = ListModelDetail::lastConnectionDate(lhs);
    const auto* rhsDate = ListModelDetail::lastConnectionDate(rhs);
    if (!lhsDate || !rhsDate || !lhsDate->has_value() || !rhsDate->has_value()) {
        return isOrderedBefore(lhs, rhs, sortOption);
    }
    return **lhsDate < **rhsDate;
}

bool operator==(const ClusterListItem& a, const ClusterListItem& b) noexcept
{
    if (a.kind() != b.kind()) {
        return false;
    }
    switch (a.kind()) {
    case ClusterListItem::Case::header:
        return a.headerFilter() == b.headerFilter();
    case ClusterListItem::Case::optimal:
        return a.optimalType() == b.optimalType();
    case ClusterListItem::Case::section:
        return *a.sectionType() == *b.sectionType();
    case ClusterListItem::Case::country:
        // The recent mark is part of the identity: the same country as a recent and as an ordinary
        // entry counts as two. Cluster entries follow the same rule.
        return a.asCountry()->country == b.asCountry()->country && a.asCountry()->isRecent == b.asCountry()->isRecent;
    case ClusterListItem::Case::cluster:
        return a.asCluster()->cluster == b.asCluster()->cluster && a.asCluster()->isRecent == b.asCluster()->isRecent;
    case ClusterListItem::Case::location:
        break;
    }
    // The cluster does not count: two location entries with the same location are equal even if
    // their clusters differ.
    return a.asLocation()->location == b.asLocation()->location;
}

// ---- Collections --------------------------------------------------------------------------------

const ClusterListItem& ClusterListItems::operator[](std::ptrdiff_t position) const noexcept
{
    // Reading outside the list gives this fixed entry, where the editing methods below throw. It
    // looks like a real optimalLocation entry, so a caller that must tell them apart has to check
    // the position itself.
    static const Item outside = Item::optimal(ClusterSelectionOptimalType::optimalLocation);
    if (position < 0 || position >= count()) {
        return outside;
    }
    return items[static_cast<std::size_t>(position)];
}

void ClusterListItems::insert(Item item, std::ptrdiff_t position)
{
    // A position equal to the count is allowed and appends; remove rejects it, as no entry stands
    // there.
    if (position < 0 || position > count()) {
        throw std::out_of_range("Location list position out of range");
    }
    items.insert(items.begin() + position, std::move(item));
}

ClusterListItem ClusterListItems::remove(std::ptrdiff_t position)
{
    if (position < 0 || position >= count()) {
        throw std::out_of_range("Location list position out of range");
    }
    // Taken out before the erase, which moves the following entries down over this slot.
    Item removed = std::move(items[static_cast<std::size_t>(position)]);
    items.erase(items.begin() + position);
    return removed;
}

// The range is half-open: with A, B, C, D, first 1, last 3 and the replacement X, the result is A,
// X, D. Equal bounds remove nothing and only insert.
void ClusterListItems::replaceSubrange(std::ptrdiff_t first, std::ptrdiff_t last, std::vector<Item> replacement)
{
    if (first < 0 || first > last || last > count()) {
        throw std::out_of_range("Location list range out of range");
    }
    // The erase invalidates iterators from the removed range onwards; the one it returns marks
    // where the replacement goes.
    const auto at = items.erase(items.begin() + first, items.begin() + last);
    items.insert(at, std::make_move_iterator(replacement.begin()), std::make_move_iterator(replacement.end()));
}

bool ClusterListSection::isOrderedBefore(const ClusterListSection& lhs, const ClusterListSection& rhs,
                                         const ClusterListSortOption& sortOption)
{
    return SectionType::isOrderedBefore(lhs.type, rhs.type, sortOption);
}

std::function<bool(const ClusterListSection&, const ClusterListSection&)> ClusterListSection::isOrderedBefore(
    const ClusterListSortOption& sortOption)
{
    return [sortOption](const ClusterListSection& lhs, const ClusterListSection& rhs) { return isOrderedBefore(lhs, rhs, sortOption); };
}

// Copies the sections so that the caller's stay intact, then lets the moving constructor empty the
// copy.
ClusterListModel::ClusterListModel(const std::vector<Section>& sections) : ClusterListModel(std::vector<Section>(sections)) {}

ClusterListModel::ClusterListModel(std::vector<Section>&& sections)
{
    std::size_t count = 0;
    for (const auto& section : sections) {
        // One more per section for a header it may have, an upper bound that avoids reallocation.
        // An optimal section of 2, favourites of 3 and a locations list of 10 reserve 18 places
        // and fill 17, as optimal has no header.
        count += section.items.size() + 1;
    }
    items.reserve(count);
    for (auto& section : sections) {
        // The header does not depend on there being entries, which is why the builder drops empty
        // sections beforehand.
        if (section.type.isSectionHeaderAvailable()) {
            items.push_back(Item::section(section.type));
        }
        // The entries are moved out, so the sections passed in are spent afterwards.
        items.insert(items.end(), std::make_move_iterator(section.items.begin()), std::make_move_iterator(section.items.end()));
    }
}

} // namespace OVModels

std::size_t std::hash<OVModels::ClusterListSectionType>::operator()(const OVModels::ClusterListSectionType& type) const noexcept
{
    using Case = OVModels::ClusterListSectionType::Case;
    // The discriminators 0 to 5 in declaration order.
    std::size_t seed = std::hash<int>{}(static_cast<int>(type.kind()));
    // Mixes in just what equality compares for the kind; sections of the other kinds have no
    // content, so their number is enough.
    if (type.kind() == Case::list) {
        OVModels::combineHash(seed, std::hash<std::string>{}(OVModels::rawValue(*type.filter())));
    } else if (type.kind() == Case::region) {
        OVModels::combineHash(seed, std::hash<std::string>{}(type.region()->code));
    }
    return seed;
}

// The kind is not mixed in, so a header and a location whose code equals the filter's raw text
// share a hash. Equality tests the kind first and keeps them apart.
std::size_t std::hash<OVModels::ClusterListItem>::operator()(const OVModels::ClusterListItem& item) const noexcept
{
    using Case = OVModels::ClusterListItem::Case;
    std::size_t seed = 0;
    switch (item.kind()) {
    case Case::header:
        return std::hash<std::string>{}(OVModels::rawValue(*item.headerFilter()));
    case Case::optimal:
        return std::hash<OVModels::ClusterSelectionOptimalType>{}(*item.optimalType());
    case Case::section:
        return std::hash<OVModels::ClusterListSectionType>{}(*item.sectionType());
    case Case::country:
        seed = OVModels::hashValue(item.asCountry()->country);
        // Included because equality compares the mark too, as it does for a cluster below.
        OVModels::combineHash(seed, std::hash<bool>{}(item.asCountry()->isRecent));
        return seed;
    case Case::cluster:
        seed = std::hash<OVModels::OVCluster>{}(item.asCluster()->cluster);
        OVModels::combineHash(seed, std::hash<bool>{}(item.asCluster()->isRecent));
        return seed;
    case Case::location:
        break;
    }
    // The cluster is left out because equality ignores it; mixing it in could give equal entries
    // different hashes.
    return std::hash<std::string>{}(item.asLocation()->location.code);
}
