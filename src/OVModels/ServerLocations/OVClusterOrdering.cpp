/*
 * Turns location values into comparison results and into sets of search terms. Ordering is built
 * from three-way text comparisons; orderedIn then applies a direction to the result. LocationOrder
 * holds the rule for whole locations once, as templates that read either the values themselves or
 * the keys that sortKeys makes in advance for a large sort, so both routes give the same order.
 * Keys borrow pointers and text views from the values, which must stay alive and unchanged while
 * the keys are in use. Search terms go through one shared fold, and a country's terms also draw on
 * a code table loaded once per process.
 */
#include "OVModels/ServerLocations/OVClusterOrdering.hpp"

#include "BundleUtils/BundleIdentity.hpp"
#include "OVModels/Locale/LocalePreferences.hpp"
#include "OVModels/Utilities/StringExtensions.hpp"

#include <nlohmann/json.hpp>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <unordered_map>

namespace OVModels {

namespace {

using Direction = ClusterListModel::SortDirection;
using Field = ClusterListModel::SortField;

// Sort texts are NFC, so their UTF-8 bytes order as their scalar values.
int compareSortText(const std::string& a, const std::string& b) noexcept
{
    // The bytes compare as unsigned values, so non-ASCII text sorts after ASCII. The result is
    // reduced to -1, 0 or 1 because compare promises only a sign.
    const int result = a.compare(b);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

bool isAscendingOption(const SortOption& option) noexcept
{
    // Under the load field the direction belongs to the load numbers alone, so texts stay
    // ascending there even when the option says descending.
    return option.field == Field::byLoad || option.direction == Direction::ascending;
}

// Before in the given direction, from a three-way comparison.
bool orderedIn(int comparison, bool ascending) noexcept
{
    // Equal items give false in both directions. Writing descending as the negation of ascending
    // would put equal items before each other and break the strict order that sorting needs.
    return ascending ? comparison < 0 : comparison > 0;
}

int compareCountries(const OVClusterCountry& a, const OVClusterCountry& b) noexcept
{
    // The code decides only between equal sort texts, so the result is 0 exactly when both texts
    // match. sortKeys relies on this when it treats such countries as one.
    if (const int bySort = compareSortText(a.sortString, b.sortString); bySort != 0) {
        return bySort;
    }
    return compareSortText(a.code, b.code);
}

// Country (sort text, then code), then the location's sort text.
int compareLocations(const OVClusterLocation& a, const OVClusterLocation& b) noexcept
{
    if (const int byCountry = compareCountries(a.country, b.country); byCountry != 0) {
        return byCountry;
    }
    return compareSortText(a.sortString, b.sortString);
}

// The rank is the first thing the location ordering compares, so changing a number here moves a
// whole group of locations in the list.
int clusterTypeRank(OVClusterType type) noexcept
{
    switch (type) {
    case OVClusterType::generic:
        return 0;
    case OVClusterType::zephrel:
        return 1;
    case OVClusterType::obfuscated:
        return 2;
    case OVClusterType::static_:
        return 3;
    case OVClusterType::double_:
        return 4;
    case OVClusterType::transit:
        return 5;
    case OVClusterType::exit:
        return 6;
    case OVClusterType::dedicatedIp:
        return 7;
    case OVClusterType::region:
        return 8;
    }
    // Reached only by a value that is none of the enumerators above; it sorts after all of them.
    return 9;
}

namespace OrderingKeyDetail {

int compareRanks(std::uint32_t a, std::uint32_t b) noexcept
{
    // Compared rather than subtracted, because the unsigned difference 0 - 1 would wrap to a large
    // positive number.
    return a < b ? -1 : (a > b ? 1 : 0);
}

std::uint64_t bigEndianPrefix(std::string_view text) noexcept
{
    std::uint64_t prefix = 0;
    const std::size_t n = std::min<std::size_t>(text.size(), 8);
    for (std::size_t i = 0; i < n; ++i) {
        // The first byte lands in the top eight bits and the eighth in the lowest, so comparing
        // the numbers compares the bytes from left to right: "ab" gives 0x6162000000000000. Going
        // through unsigned char keeps a byte of 0x80 or more from being sign-extended over the
        // others.
        prefix |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (56 - 8 * i);
    }
    return prefix;
}

// As compareSortText of the two location sort texts.
int compareLocationSorts(const ClusterOrdering::ClusterSortKey& a, const ClusterOrdering::ClusterSortKey& b) noexcept
{
    // Most of the work can end here without touching the text. The zero padding sorts a shorter
    // text before its own extension, as a text comparison would.
    if (a.locationPrefix != b.locationPrefix) {
        return a.locationPrefix < b.locationPrefix ? -1 : 1;
    }
    // Equal prefixes prove nothing about texts longer than eight bytes, so the full texts have to
    // decide.
    const int result = a.locationSort.compare(b.locationSort);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// The country rank is left for the caller, who knows the other countries.
ClusterOrdering::ClusterSortKey sortKeyOf(const OVCluster& cluster) noexcept
{
    const auto& place = cluster.place();
    ClusterOrdering::ClusterSortKey key;
    // The key owns nothing: the value pointer, the sort text view and the exit pointer all refer
    // to data held by the location value.
    key.cluster = &cluster;
    key.typeRank = static_cast<std::uint8_t>(clusterTypeRank(cluster.type()));
    key.isDouble = cluster.type() == OVClusterType::double_;
    key.locationSort = place.sortString;
    key.locationPrefix = bigEndianPrefix(place.sortString);
    key.load = cluster.load().load;
    key.exit = cluster.exit().get();
    return key;
}

// The two things the location ordering reads alike: a value itself (each part read when the
// comparison gets to it), or its key made for a sort.
struct ValueView {
    const OVCluster& value;

    int typeRank() const noexcept { return clusterTypeRank(value.type()); }
    bool isDouble() const noexcept { return value.type() == OVClusterType::double_; }
    const OVCluster* exit() const noexcept { return value.exit().get(); }
    std::int64_t load() const noexcept { return value.load().load; }
    int compareCountry(const ValueView& other) const noexcept
    {
        return compareCountries(value.place().country, other.value.place().country);
    }
    int compareLocation(const ValueView& other) const noexcept
    {
        return compareSortText(value.place().sortString, other.value.place().sortString);
    }
};

// Country ranks are positions within one sortKeys call, so two views compare correctly only when
// their keys came from the same call.
struct KeyView {
    const ClusterOrdering::ClusterSortKey& key;

    int typeRank() const noexcept { return key.typeRank; }
    bool isDouble() const noexcept { return key.isDouble; }
    const OVCluster* exit() const noexcept { return key.exit; }
    std::int64_t load() const noexcept { return key.load; }
    int compareCountry(const KeyView& other) const noexcept { return compareRanks(key.countryRank, other.key.countryRank); }
    int compareLocation(const KeyView& other) const noexcept { return compareLocationSorts(key, other.key); }
};

// Identifies a country by the same two texts that compareCountries reads. The views borrow from
// the location values and serve only as lookup keys inside sortKeys.
struct CountryTexts {
    std::string_view sortString;
    std::string_view code;
    friend bool operator==(const CountryTexts&, const CountryTexts&) = default;
};
struct CountryTextsHash {
    std::size_t operator()(const CountryTexts& texts) const noexcept
    {
        const std::size_t seed = std::hash<std::string_view>{}(texts.sortString);
        // The second hash is mixed with shifted copies of the first, so a country whose sort text
        // equals its code does not simply cancel to zero.
        return seed ^ (std::hash<std::string_view>{}(texts.code) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
    }
};

} // namespace OrderingKeyDetail

// Counts what a reader sees as characters: a letter followed by a combining accent is one.
std::size_t searchGraphemeCount(const icu::UnicodeString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !iterator) {
        // Without a break iterator, code points stand in for graphemes, so a letter with a
        // separate combining accent then counts as two.
        return static_cast<std::size_t>(text.countChar32());
    }
    iterator->setText(text);
    std::size_t count = 0;
    // Each boundary after the start closes one grapheme. Empty text has no further boundary and
    // gives 0.
    for (auto at = iterator->next(); at != icu::BreakIterator::DONE; at = iterator->next()) {
        ++count;
    }
    return count;
}

icu::UnicodeString searchFirstGrapheme(const icu::UnicodeString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !iterator) {
        // Moves by one code point, not one UTF-16 unit, so a surrogate pair is not cut in half.
        return text.tempSubString(0, text.moveIndex32(0, 1));
    }
    iterator->setText(text);
    const auto end = iterator->next();
    // The result is a read-only alias of the text's buffer, so it must be used before that text
    // changes or goes away; searchStrings appends it at once.
    return text.tempSubString(0, end == icu::BreakIterator::DONE ? text.length() : end);
}

bool isSearchBlank(UChar32 c) noexcept
{
    // The space separator category also takes in the no-break space, but not line breaks, which
    // have their own test.
    return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR;
}

bool isSearchLineBreak(UChar32 c) noexcept
{
    // Covers line feed, vertical tab, form feed and carriage return, then next line, line
    // separator and paragraph separator.
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Adjacent separators produce empty parts: "a", two spaces and "b" give "a", "" and "b". Callers
// have to cope with these.
std::vector<icu::UnicodeString> splitSearchText(const icu::UnicodeString& text, bool alsoLineBreaks)
{
    std::vector<icu::UnicodeString> parts;
    icu::UnicodeString current;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        // Steps over one or two UTF-16 units, in line with the whole code point read above.
        i = text.moveIndex32(i, 1);
        if (isSearchBlank(c) || (alsoLineBreaks && isSearchLineBreak(c))) {
            parts.push_back(current);
            current.remove();
        } else {
            current.append(c);
        }
    }
    // The last part has no separator after it. It is added even when empty, so the result holds at
    // least one part.
    parts.push_back(current);
    return parts;
}

std::string foldForSearch(const std::string& text)
{
    // The result depends on the locale preferred at the time of the call, so sets of terms built
    // under different preferences may not match.
    return normalized(text, Locale::preferred());
}

void addSearchTerm(SearchStrings& terms, const icu::UnicodeString& text)
{
    std::string utf8;
    text.toUTF8String(utf8);
    auto folded = foldForSearch(utf8);
    // The length is measured after folding, since that is the form being stored. This test also
    // drops the empty parts left by splitting.
    if (searchGraphemeCount(icu::UnicodeString::fromUTF8(folded)) > 1) {
        terms.insert(std::move(folded));
    }
}

void mergeTerms(SearchStrings& into, SearchStrings&& from)
{
    // Moves the set nodes across without copying their strings. Terms already present stay behind
    // in the source, which the caller gives up.
    into.merge(from);
}

} // namespace

namespace ClusterOrdering {

bool isAscendingText(const SortOption& sortOption) noexcept
{
    return isAscendingOption(sortOption);
}

int compareSortTexts(const std::string& a, const std::string& b) noexcept
{
    return compareSortText(a, b);
}

bool isBeforeInTextDirection(int comparison, const SortOption& sortOption) noexcept
{
    return orderedIn(comparison, isAscendingOption(sortOption));
}

bool isOrderedBefore(const OVClusterCountry& lhs, bool lhsIsRecent, const OVClusterCountry& rhs, bool rhsIsRecent,
                     const SortOption& sortOption)
{
    if (const int comparison = compareCountries(lhs, rhs); comparison != 0) {
        return orderedIn(comparison, isAscendingOption(sortOption));
    }
    // Reached only when both places are equal. Recency ignores the direction, and two countries
    // with the same flag count as equal.
    return lhsIsRecent && !rhsIsRecent;
}

// Every generic location's ordering puts its country (sort text, code, text direction) first, so
// a country there is a generic location that no other of its country precedes.
bool isOrderedBefore(const OVClusterCountry& country, const OVCluster& cluster, const SortOption& sortOption)
{
    if (cluster.type() != OVClusterType::generic) {
        // Paired with the opposite overload, which returns false here: for one country and one
        // location, exactly one of the two calls is true.
        return true;
    }
    // Asks whether the location's country does not come strictly first. An equal country therefore
    // gives true, which places the country ahead of its own generic locations in both directions.
    return !orderedIn(compareCountries(cluster.place().country, country), isAscendingOption(sortOption));
}

bool isOrderedBefore(const OVCluster& cluster, const OVClusterCountry& country, const SortOption& sortOption)
{
    if (cluster.type() != OVClusterType::generic) {
        return false;
    }
    return orderedIn(compareCountries(cluster.place().country, country), isAscendingOption(sortOption));
}

// Each side must have a country or a location set, since the location pointer is followed without
// a test whenever the country is null. If both are set, the country is used.
bool isOrderedBefore(const CountryOrCluster& lhs, const CountryOrCluster& rhs, const SortOption& sortOption)
{
    if (lhs.country && rhs.country) {
        return isOrderedBefore(*lhs.country, lhs.isRecent, *rhs.country, rhs.isRecent, sortOption);
    }
    if (lhs.country) {
        return isOrderedBefore(*lhs.country, *rhs.cluster, sortOption);
    }
    if (rhs.country) {
        return isOrderedBefore(*lhs.cluster, *rhs.country, sortOption);
    }
    return isOrderedBefore(*lhs.cluster, *rhs.cluster, sortOption);
}

bool isOrderedBefore(const OVClusterRegion& lhs, const OVClusterRegion& rhs, const SortOption& sortOption)
{
    return orderedIn(compareSortText(lhs.sortString, rhs.sortString), isAscendingOption(sortOption));
}

bool isOrderedBefore(const OVClusterCountry& lhs, const OVClusterCountry& rhs, const SortOption& sortOption)
{
    return orderedIn(compareCountries(lhs, rhs), isAscendingOption(sortOption));
}

bool isOrderedBefore(const OVClusterLocation& lhs, const OVClusterLocation& rhs, const SortOption& sortOption)
{
    // The direction applies to the combined result, so descending reverses the countries as well
    // as the locations within each country.
    return orderedIn(compareLocations(lhs, rhs), isAscendingOption(sortOption));
}

std::function<bool(const OVClusterLocation&, const OVClusterLocation&)> locationOrder(const SortOption& sortOption)
{
    // The option is captured by value, so the returned function can outlive the argument it was
    // made from.
    return [sortOption](const OVClusterLocation& lhs, const OVClusterLocation& rhs) { return isOrderedBefore(lhs, rhs, sortOption); };
}

std::function<bool(const OVClusterCountry&, const OVClusterCountry&)> countryOrder(const SortOption& sortOption)
{
    return [sortOption](const OVClusterCountry& lhs, const OVClusterCountry& rhs) { return isOrderedBefore(lhs, rhs, sortOption); };
}

std::function<bool(const OVClusterRegion&, const OVClusterRegion&)> regionOrder(const SortOption& sortOption)
{
    return [sortOption](const OVClusterRegion& lhs, const OVClusterRegion& rhs) { return isOrderedBefore(lhs, rhs, sortOption); };
}

// The pointers must not be null. For countries C, A, C the first pass gives indexes 0, 1, 0;
// sorting gives the order 1, 0; inverting that gives C rank 1 and A rank 0, so the keys end with
// 1, 0, 1.
std::vector<ClusterSortKey> sortKeys(const std::vector<const OVCluster*>& clusters)
{
    // Each distinct country (sort text and code) once, then ranked by the country ordering.
    std::unordered_map<OrderingKeyDetail::CountryTexts, std::uint32_t, OrderingKeyDetail::CountryTextsHash> countryIndex;
    std::vector<const OVClusterCountry*> countries;
    std::vector<ClusterSortKey> keys;
    keys.reserve(clusters.size());
    for (const auto* cluster : clusters) {
        const auto& country = cluster->place().country;
        const auto [at, added] = countryIndex.try_emplace(OrderingKeyDetail::CountryTexts{country.sortString, country.code},
                                                          static_cast<std::uint32_t>(countries.size()));
        if (added) {
            countries.push_back(&country);
        }
        keys.push_back(OrderingKeyDetail::sortKeyOf(*cluster));
        // Holds the country's index in order of first appearance for now; the last loop replaces
        // it with the real rank.
        keys.back().countryRank = at->second;
    }
    std::vector<std::uint32_t> byPlace(countries.size());
    for (std::uint32_t i = 0; i < byPlace.size(); ++i) {
        byPlace[i] = i;
    }
    // Sorts indexes rather than the countries, so the earlier indexes in the keys stay valid.
    // Distinct entries never compare equal, so an unstable sort still gives one definite result.
    std::sort(byPlace.begin(), byPlace.end(),
              [&countries](std::uint32_t a, std::uint32_t b) { return compareCountries(*countries[a], *countries[b]) < 0; });
    std::vector<std::uint32_t> rank(countries.size());
    for (std::uint32_t place = 0; place < byPlace.size(); ++place) {
        // Inverts the sorted list: byPlace maps a place to a country index, while the keys need
        // the place of a given index.
        rank[byPlace[place]] = place;
    }
    for (auto& key : keys) {
        key.countryRank = rank[key.countryRank];
    }
    return keys;
}

// Alphabetically: country, then location, in the text direction. By load: countries always
// ascending, the load in the option's direction, then the location ascending.
template <class View>
bool LocationOrder::placeBeforeIn(const View& lhs, const View& rhs) const
{
    const int byCountry = lhs.compareCountry(rhs);
    if (alphabetical_) {
        // One direction covers both steps, so a descending list runs backwards through the
        // countries and through the locations inside them.
        return orderedIn(byCountry != 0 ? byCountry : lhs.compareLocation(rhs), textAscending_);
    }
    if (byCountry != 0) {
        return byCountry < 0;
    }
    // Load orders locations only within one country. With loads 10 and 40 in the same country,
    // ascending puts 10 first and descending puts 40 first.
    if (lhs.load() != rhs.load()) {
        return loadAscending_ ? lhs.load() < rhs.load() : lhs.load() > rhs.load();
    }
    return lhs.compareLocation(rhs) < 0;
}

// Type rank first. Two multihop locations: country in the text direction, then no exit first,
// then the exits alphabetically in the option's direction.
template <class View>
bool LocationOrder::beforeIn(const View& lhs, const View& rhs) const
{
    const int lhsRank = lhs.typeRank();
    const int rhsRank = rhs.typeRank();
    if (lhsRank != rhsRank) {
        // The rank ignores the sort option, so the groups of types keep their sequence when the
        // direction is reversed.
        return lhsRank < rhsRank;
    }
    if (!lhs.isDouble()) {
        return placeBeforeIn(lhs, rhs);
    }
    // The load of two multihop locations is not read, even when sorting by load; within one
    // country their exits decide.
    if (const int byCountry = lhs.compareCountry(rhs); byCountry != 0) {
        return orderedIn(byCountry, textAscending_);
    }
    const auto* lhsExit = lhs.exit();
    const auto* rhsExit = rhs.exit();
    if (!lhsExit || !rhsExit) {
        // Two locations that both lack an exit give false either way round and so count as equal.
        return !lhsExit && rhsExit;
    }
    // Uses the option's raw direction, not the text direction. Under load descending, the
    // countries above still ascend while the exits run in descending order. Exits are compared as
    // values even when the outer comparison uses keys, and their own type rank comes first.
    return LocationOrder(SortOption{Field::alphabetically, direction_})(*lhsExit, *rhsExit);
}

bool LocationOrder::operator()(const ClusterSortKey& lhs, const ClusterSortKey& rhs) const
{
    // Both keys must come from one sortKeys call, because country ranks from separate calls are
    // unrelated.
    return beforeIn(OrderingKeyDetail::KeyView{lhs}, OrderingKeyDetail::KeyView{rhs});
}

bool LocationOrder::operator()(const OVCluster& lhs, const OVCluster& rhs) const
{
    return beforeIn(OrderingKeyDetail::ValueView{lhs}, OrderingKeyDetail::ValueView{rhs});
}

bool LocationOrder::placeBefore(const OVCluster& lhs, const OVCluster& rhs) const
{
    return placeBeforeIn(OrderingKeyDetail::ValueView{lhs}, OrderingKeyDetail::ValueView{rhs});
}

bool compareClusters(const OVCluster& lhs, const OVCluster& rhs, const SortOption& sortOption)
{
    return LocationOrder(sortOption).placeBefore(lhs, rhs);
}

bool isOrderedBefore(const OVCluster& lhs, const OVCluster& rhs, const SortOption& sortOption)
{
    return LocationOrder(sortOption)(lhs, rhs);
}

std::function<bool(const OVCluster&, const OVCluster&)> isOrderedBefore(const SortOption& sortOption)
{
    // Reads the values afresh at every comparison; a sort over many locations can use sortKeys
    // with LocationOrder for the same order.
    return [sortOption](const OVCluster& lhs, const OVCluster& rhs) { return isOrderedBefore(lhs, rhs, sortOption); };
}

std::vector<OVCluster> sortByLoad(std::vector<OVCluster> clusters, ClusterListModel::SortDirection direction)
{
    std::stable_sort(clusters.begin(), clusters.end(), [direction](const OVCluster& a, const OVCluster& b) {
        // Both branches are strict, so equal loads keep their incoming order in either direction.
        // Loads 3, 1, 3 sorted descending leave the first 3 ahead of the second.
        return direction == Direction::ascending ? a.load().load < b.load().load : a.load().load > b.load().load;
    });
    return clusters;
}

} // namespace ClusterOrdering

SearchStrings searchStrings(std::string_view text)
{
    const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    SearchStrings terms;
    icu::UnicodeString initials;
    // Line breaks do not split here, so text across two lines with no blanks adds a single
    // initial. "New York" gives the initials "NY" plus the words "New" and "York", each then
    // folded.
    for (const auto& part : splitSearchText(unicode, false)) {
        if (!part.isEmpty()) {
            initials.append(searchFirstGrapheme(part));
        }
    }
    // Text with one word yields one initial, which addSearchTerm drops for being a single
    // grapheme.
    addSearchTerm(terms, initials);
    for (const auto& word : splitSearchText(unicode, true)) {
        addSearchTerm(terms, word);
    }
    return terms;
}

SearchStrings searchStrings(const OVClusterRegion& region)
{
    auto terms = searchStrings(region.name);
    mergeTerms(terms, searchStrings(region.localizedName));
    mergeTerms(terms, searchStrings(region.code));
    return terms;
}

SearchStrings searchStrings(const OVClusterCountry& country)
{
    SearchStrings terms;
    // Lets a search for "uk" find the country whose code is GB, in either letter case.
    if (country.code.size() == 2 && (country.code[0] == 'g' || country.code[0] == 'G')
        && (country.code[1] == 'b' || country.code[1] == 'B')) {
        terms = searchStrings("uk");
    }
    mergeTerms(terms, searchStrings(country.name));
    mergeTerms(terms, searchStrings(country.code));
    mergeTerms(terms, searchStrings(country.localizedName));
    const auto& table = countryCodeTable();
    const auto entry = table.find(country.code);
    // The lookup needs the exact code, letter case included. When there is no entry the code is
    // used again, which adds nothing new because the set drops duplicates.
    mergeTerms(terms, searchStrings(entry != table.end() ? entry->second : country.code));
    return terms;
}

SearchStrings searchStrings(const OVClusterLocation& location)
{
    auto terms = searchStrings(location.name);
    mergeTerms(terms, searchStrings(location.localizedName));
    // Includes the country's terms, so searching for a country also matches the locations in it.
    mergeTerms(terms, searchStrings(location.country));
    return terms;
}

SearchStrings OVCluster::searchStrings() const
{
    // The qualified name is needed because this member function hides the free functions of the
    // same name.
    auto terms = OVModels::searchStrings(place());
    for (const auto& tag : tags()) {
        if (tag.kind() == OVClusterTag::Kind::virtual_ || tag.kind() == OVClusterTag::Kind::p2p) {
            // The title goes in whole, without splitting into words or initials and without the
            // minimum length test.
            terms.insert(foldForSearch(tag.localizedTitle()));
        }
    }
    return terms;
}

std::map<std::string, std::string> loadCountryCodeTable(const std::filesystem::path& file)
{
    constexpr std::uintmax_t maxSize = 1024 * 1024;
    std::error_code error;
    // The error_code form reports a failed lookup as false instead of throwing.
    if (!std::filesystem::is_regular_file(file, error)) {
        return {};
    }
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        return {};
    }
    // Room for one byte over the limit lets a file that is too large show itself: 1048576 bytes
    // are accepted, while reading 1048577 means rejection.
    std::string text(maxSize + 1, '\0');
    stream.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Reading a shorter file sets the stream's failure state at its end, so the count of bytes
    // read is used rather than that state.
    const auto length = static_cast<std::size_t>(stream.gcount());
    if (length > maxSize) {
        return {};
    }
    text.resize(length);
    // With exceptions turned off, malformed text comes back as a discarded value, which is tested
    // next.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return {};
    }
    std::map<std::string, std::string> table;
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string()) {
            // One value that is not a string rejects the entire table, so callers never see a
            // partly loaded one.
            return {};
        }
        table.emplace(key, value.get<std::string>());
    }
    return table;
}

const std::map<std::string, std::string>& countryCodeTable()
{
    // Initialised once, even with several threads calling at the same time. Later calls return the
    // same table without reading the file again.
    static const std::map<std::string, std::string> table = []() -> std::map<std::string, std::string> {
        try {
            // The resources bundle is the resource folder itself.
            return loadCountryCodeTable(BundleUtils::resources()->bundlePath() / "ISO3166_alpha1_to_alpha2.json");
        } catch (const std::exception&) {
            // Catching inside the initialiser lets it finish with an empty table. An exception
            // leaving it would make the next call try again.
            return {};
        }
    }();
    return table;
}

} // namespace OVModels
