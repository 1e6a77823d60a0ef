#pragma once
// The location list: a flat sequence of entries (header, optimal entries, section headers,
// countries, locations) made from sections, with the orderings of section types, sections and
// entries under a sort option.
//
// Region sections are ordered among entries by region while entries ignore regions, so a list
// spanning two regions would cycle (entry of region A < section of region B < list section <
// entry of region A). Entries are therefore never sorted together with region sections: sections
// are sorted apart from their items, and the builder asserts it.

#include "OVModels/ServerLocations/ClusterListEnums.hpp"
#include "OVModels/ServerLocations/ClusterListSortOption.hpp"
#include "OVModels/ServerLocations/ClusterSelection.hpp"
#include "OVModels/ServerLocations/OVCluster.hpp"

#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace OVModels {

// ClusterListModel::Section::SectionType.
class ClusterListSectionType {
public:
    enum class Case { header, favourites, optimal, recents, list, region };

    static ClusterListSectionType header() { return ClusterListSectionType(Case::header); }
    static ClusterListSectionType favourites() { return ClusterListSectionType(Case::favourites); }
    static ClusterListSectionType optimal() { return ClusterListSectionType(Case::optimal); }
    static ClusterListSectionType recents() { return ClusterListSectionType(Case::recents); }
    static ClusterListSectionType list(OVClusterListFilter filter);
    static ClusterListSectionType region(OVClusterRegion region);

    Case kind() const noexcept { return case_; }
    // The payload of list; nothing for the other cases.
    std::optional<OVClusterListFilter> filter() const noexcept;
    // The payload of region; null for the other cases.
    const OVClusterRegion* region() const noexcept { return case_ == Case::region ? &region_ : nullptr; }

    // favourites, recents, region and the list of virtual, staticIP, p2p, multiHop and locations.
    bool isSectionHeaderAvailable() const noexcept;
    // favourites and recents: their section texts; list: the filter's title; region: its
    // localized name; nothing for header and optimal.
    std::optional<std::string> localizedTitle() const;

    // Groups header, optimal, recents, favourites, region, list; regions by sort text in the
    // text direction, lists by filter rank; the other groups hold no order within.
    static bool isOrderedBefore(const ClusterListSectionType& lhs, const ClusterListSectionType& rhs,
                                const ClusterListSortOption& sortOption);
    static std::function<bool(const ClusterListSectionType&, const ClusterListSectionType&)> isOrderedBefore(
        const ClusterListSortOption& sortOption);

    // The case; a list's filter; a region's code only.
    friend bool operator==(const ClusterListSectionType& a, const ClusterListSectionType& b) noexcept;

private:
    explicit ClusterListSectionType(Case value) : case_(value) {}

    Case case_;
    OVClusterListFilter filter_ = OVClusterListFilter::all;
    OVClusterRegion region_;
};

// ClusterListModel::Section::Item: one entry of the list.
class ClusterListItem {
public:
    using SectionType = ClusterListSectionType;
    using OptimalType = ClusterSelectionOptimalType;
    enum class Case { header, optimal, section, country, cluster, location };

    struct Country {
        OVClusterCountry country;
        bool isRecent = false;
    };
    struct Cluster {
        OVCluster cluster;
        bool isRecent = false;
    };
    struct Location {
        OVClusterLocation location;
        // The location value the location belongs to.
        OVCluster cluster;
    };

    static ClusterListItem header(OVClusterListFilter filter) { return ClusterListItem(Value(std::in_place_index<0>, filter)); }
    static ClusterListItem optimal(OptimalType type) { return ClusterListItem(Value(std::in_place_index<1>, type)); }
    static ClusterListItem section(SectionType type) { return ClusterListItem(Value(std::in_place_index<2>, std::move(type))); }
    static ClusterListItem country(OVClusterCountry country, bool isRecent)
    {
        return ClusterListItem(Value(std::in_place_index<3>, Country{std::move(country), isRecent}));
    }
    static ClusterListItem cluster(OVCluster cluster, bool isRecent)
    {
        return ClusterListItem(Value(std::in_place_index<4>, Cluster{std::move(cluster), isRecent}));
    }
    static ClusterListItem location(OVClusterLocation location, OVCluster cluster)
    {
        return ClusterListItem(Value(std::in_place_index<5>, Location{std::move(location), std::move(cluster)}));
    }

    Case kind() const noexcept { return static_cast<Case>(value_.index()); }
    // The payload of the case; nothing or null for the others.
    std::optional<OVClusterListFilter> headerFilter() const noexcept;
    std::optional<OptimalType> optimalType() const noexcept;
    const SectionType* sectionType() const noexcept { return std::get_if<2>(&value_); }
    const Country* asCountry() const noexcept { return std::get_if<3>(&value_); }
    const Cluster* asCluster() const noexcept { return std::get_if<4>(&value_); }
    const Location* asLocation() const noexcept { return std::get_if<5>(&value_); }

    // The location value of a cluster entry, or the one a location entry belongs to; null otherwise.
    const OVCluster* clusterValue() const noexcept;
    // What picking the entry selects: optimal, country and cluster keep their payload; a
    // location selects its location value, not recent. Nothing for header and section entries.
    std::optional<ClusterSelection> selection() const;

    // Header entries by filter rank, then optimal entries (optimalLocation first), then section
    // headers by their type's order, then countries and locations: a country orders as the first
    // generic location of its own country (countries by sort text, then code, the recent one
    // first), locations by their location values' own ordering. A strict weak order over any
    // entries but region section headers among countries and locations, which follow the
    // region rules (see the top of this file).
    static bool isOrderedBefore(const ClusterListItem& lhs, const ClusterListItem& rhs, const ClusterListSortOption& sortOption);
    static std::function<bool(const ClusterListItem&, const ClusterListItem&)> isOrderedBefore(
        const ClusterListSortOption& sortOption);
    // Two countries or locations that both have a last connection date: the earlier first. Any
    // other pair: the entry ordering.
    static bool sortByDate(const ClusterListItem& lhs, const ClusterListItem& rhs, const ClusterListSortOption& sortOption);

    // The case and its payload with the recent flag; a location entry's location value is not compared.
    friend bool operator==(const ClusterListItem& a, const ClusterListItem& b) noexcept;

private:
    using Value = std::variant<OVClusterListFilter, OptimalType, SectionType, Country, Cluster, Location>;
    explicit ClusterListItem(Value value) : value_(std::move(value)) {}

    Value value_;
};

// Entries at positions 0 to count − 1, shared by a section and the model. Reading any other
// position gives the entry optimal(optimalLocation); the changing operations refuse a position
// outside the entries with std::out_of_range and change nothing then.
class ClusterListItems {
public:
    using Item = ClusterListItem;
    using iterator = std::vector<Item>::iterator;
    using const_iterator = std::vector<Item>::const_iterator;

    ClusterListItems() = default;
    explicit ClusterListItems(std::vector<Item> entries) : items(std::move(entries)) {}
    ClusterListItems(std::size_t count, const Item& repeated) : items(count, repeated) {}
    template <std::input_iterator It>
    ClusterListItems(It first, It last) : items(first, last)
    {
    }

    std::vector<Item> items;

    std::ptrdiff_t count() const noexcept { return static_cast<std::ptrdiff_t>(items.size()); }
    bool isEmpty() const noexcept { return items.empty(); }
    const Item& operator[](std::ptrdiff_t position) const noexcept;
    iterator begin() noexcept { return items.begin(); }
    iterator end() noexcept { return items.end(); }
    const_iterator begin() const noexcept { return items.begin(); }
    const_iterator end() const noexcept { return items.end(); }

    void append(Item item) { items.push_back(std::move(item)); }
    // At 0 to count.
    void insert(Item item, std::ptrdiff_t position);
    Item remove(std::ptrdiff_t position);
    // Positions first to last (not included), 0 <= first <= last <= count.
    void replaceSubrange(std::ptrdiff_t first, std::ptrdiff_t last, std::vector<Item> replacement);
};

// ClusterListModel::Section.
class ClusterListSection : public ClusterListItems {
public:
    using SectionType = ClusterListSectionType;
    using Item = ClusterListItem;

    ClusterListSection(SectionType sectionType, std::vector<Item> entries)
        : ClusterListItems(std::move(entries)), type(std::move(sectionType))
    {
    }

    SectionType type;

    // By type; the items are ignored.
    static bool isOrderedBefore(const ClusterListSection& lhs, const ClusterListSection& rhs, const ClusterListSortOption& sortOption);
    static std::function<bool(const ClusterListSection&, const ClusterListSection&)> isOrderedBefore(
        const ClusterListSortOption& sortOption);

    // By type only.
    friend bool operator==(const ClusterListSection& a, const ClusterListSection& b) noexcept { return a.type == b.type; }
};

class ClusterListBuilder;

class ClusterListModel : public ClusterListItems {
public:
    using SortField = ClusterListSortField;
    using SortDirection = ClusterListSortDirection;
    using SortOption = ClusterListSortOption;
    using ClusterSelection = OVModels::ClusterSelection;
    using Section = ClusterListSection;
    using Builder = ClusterListBuilder;

    using ClusterListItems::ClusterListItems;
    ClusterListModel() = default;
    // Each section's header entry when its type shows one, then its items, in the given order.
    explicit ClusterListModel(const std::vector<Section>& sections);
    // The same, the entries moved out of the sections.
    explicit ClusterListModel(std::vector<Section>&& sections);

    // The model of a filter before any location is known: the filter's optimal entries, or none
    // (ClusterListBuilder.cpp).
    static ClusterListModel default_(OVClusterListFilter filter, const SortOption& sortOption);

    friend bool operator==(const ClusterListModel& a, const ClusterListModel& b) noexcept { return a.items == b.items; }
};

} // namespace OVModels

template <>
struct std::hash<OVModels::ClusterListSectionType> {
    std::size_t operator()(const OVModels::ClusterListSectionType& type) const noexcept;
};

template <>
struct std::hash<OVModels::ClusterListItem> {
    std::size_t operator()(const OVModels::ClusterListItem& item) const noexcept;
};

template <>
struct std::hash<OVModels::ClusterListSection> {
    std::size_t operator()(const OVModels::ClusterListSection& section) const noexcept
    {
        return std::hash<OVModels::ClusterListSectionType>{}(section.type);
    }
};
