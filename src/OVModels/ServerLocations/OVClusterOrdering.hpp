#pragma once
// How the location list orders and searches locations. Every ordering is a strict weak order
// (the list sorts with it): location types rank generic, zephrel, obfuscated, static, double,
// transit, exit, dedicatedIp, region; countries whose sort texts are equal go by code. Where
// countries meet locations, a country orders as the first generic location of its own country.

#include "OVModels/ServerLocations/ClusterListModel.hpp"
#include "OVModels/ServerLocations/OVCluster.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace OVModels {

using SearchStrings = std::unordered_set<std::string>;
using SortOption = ClusterListModel::SortOption;

namespace ClusterOrdering {

bool isOrderedBefore(const OVCluster& lhs, const OVCluster& rhs, const SortOption& sortOption);
std::function<bool(const OVCluster&, const OVCluster&)> isOrderedBefore(const SortOption& sortOption);
// Two locations of the same type.
bool compareClusters(const OVCluster& lhs, const OVCluster& rhs, const SortOption& sortOption);

// What the location ordering reads of one location value, taken once: a sort over many values
// compares these without following each value's shared block, and compares countries by rank.
struct ClusterSortKey {
    const OVCluster* cluster = nullptr;
    // The country's place (sort text, then code) among the countries of the keys made together.
    std::uint32_t countryRank = 0;
    std::uint8_t typeRank = 0;
    bool isDouble = false;
    // The location's first eight sort-text bytes as a big-endian number, zero-padded: unequal
    // numbers order as the texts do.
    std::uint64_t locationPrefix = 0;
    std::string_view locationSort;
    std::int64_t load = 0;
    const OVCluster* exit = nullptr;
};
// One key per value, in the same order; countries ranked among these values.
std::vector<ClusterSortKey> sortKeys(const std::vector<const OVCluster*>& clusters);

// The text direction: descending only for (alphabetically, descending).
bool isAscendingText(const SortOption& sortOption) noexcept;

// The location ordering under one sort option (isOrderedBefore), of two values or of two keys
// made together; both read through one rule.
class LocationOrder {
public:
    explicit LocationOrder(const SortOption& sortOption) noexcept
        : alphabetical_(sortOption.field == ClusterListModel::SortField::alphabetically),
          loadAscending_(sortOption.direction == ClusterListModel::SortDirection::ascending),
          textAscending_(isAscendingText(sortOption)),
          direction_(sortOption.direction)
    {
    }
    bool operator()(const ClusterSortKey& lhs, const ClusterSortKey& rhs) const;
    bool operator()(const OVCluster& lhs, const OVCluster& rhs) const;
    // Type and exits left aside (compareClusters).
    bool placeBefore(const OVCluster& lhs, const OVCluster& rhs) const;

private:
    template <class View>
    bool beforeIn(const View& lhs, const View& rhs) const;
    template <class View>
    bool placeBeforeIn(const View& lhs, const View& rhs) const;

    bool alphabetical_;
    bool loadAscending_;
    bool textAscending_;
    ClusterListModel::SortDirection direction_;
};

bool isOrderedBefore(const OVClusterLocation& lhs, const OVClusterLocation& rhs, const SortOption& sortOption);
bool isOrderedBefore(const OVClusterCountry& lhs, const OVClusterCountry& rhs, const SortOption& sortOption);
bool isOrderedBefore(const OVClusterRegion& lhs, const OVClusterRegion& rhs, const SortOption& sortOption);
std::function<bool(const OVClusterLocation&, const OVClusterLocation&)> locationOrder(const SortOption& sortOption);
std::function<bool(const OVClusterCountry&, const OVClusterCountry&)> countryOrder(const SortOption& sortOption);
std::function<bool(const OVClusterRegion&, const OVClusterRegion&)> regionOrder(const SortOption& sortOption);

// Countries among locations (the list's entries and selections). A country's place is its sort
// text, then its code, in the text direction; two countries of one place put the recent one
// first. Against a location, the country stands before its own country's generic locations and
// before every location of another type.
bool isOrderedBefore(const OVClusterCountry& lhs, bool lhsIsRecent, const OVClusterCountry& rhs, bool rhsIsRecent,
                     const SortOption& sortOption);
bool isOrderedBefore(const OVClusterCountry& country, const OVCluster& cluster, const SortOption& sortOption);
bool isOrderedBefore(const OVCluster& cluster, const OVClusterCountry& country, const SortOption& sortOption);

// A country (with its recent flag) or a location value, for the orderings that mix them.
struct CountryOrCluster {
    const OVClusterCountry* country = nullptr;
    bool isRecent = false;
    const OVCluster* cluster = nullptr;
};
bool isOrderedBefore(const CountryOrCluster& lhs, const CountryOrCluster& rhs, const SortOption& sortOption);

// Sort texts (NFC) by scalar values: negative, 0 or positive.
int compareSortTexts(const std::string& a, const std::string& b) noexcept;
// Whether a three-way comparison's left side comes first in the option's text direction.
bool isBeforeInTextDirection(int comparison, const SortOption& sortOption) noexcept;

// A stable sort of a copy by load number: smaller first ascending, larger first descending.
std::vector<OVCluster> sortByLoad(std::vector<OVCluster> clusters, ClusterListModel::SortDirection direction);

} // namespace ClusterOrdering

// The initials (parts split at tabs and space separators, first grapheme of each) and the words
// (split also at line breaks), folded under the preferred locale; only terms longer than one grapheme.
SearchStrings searchStrings(std::string_view text);
SearchStrings searchStrings(const OVClusterRegion& region);
SearchStrings searchStrings(const OVClusterCountry& country);
SearchStrings searchStrings(const OVClusterLocation& location);

// The resource "ISO3166_alpha1_to_alpha2.json" of the main application's resources, read on first
// use; empty for the process when it is missing, larger than 1 MiB or not an object of texts.
const std::map<std::string, std::string>& countryCodeTable();
// The same reading of one file (empty on any fault).
std::map<std::string, std::string> loadCountryCodeTable(const std::filesystem::path& file);

} // namespace OVModels
