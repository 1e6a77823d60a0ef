// The list's orderings are strict weak orders over random mixes (selections, entries without
// region section headers, section types, location keys) under every sort option, so std::sort
// may use them; keys made together for a sort answer as the location ordering does; and the
// mixes that cycled before countries ordered as their first generic location now sort.

#include "OVModels/ServerLocations/ClusterListModel.hpp"
#include "OVModels/ServerLocations/OVClusterOrdering.hpp"
#include "OVModels/ServerLocations/tests/ServerLocationsListTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace OrderCheckerTests {

using namespace LocationListTestSupport;
using OVModels::ClusterListModel;
using OVModels::OVClusterListFilter;
using Selection = ClusterListModel::ClusterSelection;
using SectionType = ClusterListModel::Section::SectionType;
using Item = ClusterListModel::Section::Item;
using OptimalType = Selection::OptimalType;

// The random mixes draw their types from this table, so a type left out of it does not appear in
// them. RandomLocations keeps a separate table of its own.
const std::vector<OVClusterType> everyType = {OVClusterType::generic, OVClusterType::static_,  OVClusterType::double_,
                                              OVClusterType::transit, OVClusterType::exit,     OVClusterType::obfuscated,
                                              OVClusterType::dedicatedIp, OVClusterType::region, OVClusterType::zephrel};
// Header entries and list sections take their filter from here, so a filter missing from the table
// goes untested in the mixes.
const std::vector<OVClusterListFilter> everyFilter = {
    OVClusterListFilter::physical, OVClusterListFilter::virtual_, OVClusterListFilter::obfuscated, OVClusterListFilter::staticIP,
    OVClusterListFilter::p2p,      OVClusterListFilter::multiHop, OVClusterListFilter::locations,  OVClusterListFilter::all,
    OVClusterListFilter::menuPopUp, OVClusterListFilter::spotlight,
};

// Few values of everything, so that ties are common: two regions and two countries share a sort
// text, a country code appears with both single-location flags, names and loads repeat.
class RandomMix {
public:
    // The seed fixes the draws made through random_, but cluster() takes ids from another source,
    // so ids differ from run to run.
    explicit RandomMix(unsigned seed) : random_(seed) {}

    // The size must be at least 1, since the upper bound is size - 1 on an unsigned type.
    std::size_t pick(std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(random_); }
    bool coin() { return pick(2) == 0; }

    OVClusterRegion anyRegion()
    {
        static const std::vector<OVClusterRegion> regions = {region("EU", "europe"), region("EV", "europe"), region("AS", "asia")};
        return regions[pick(regions.size())];
    }

    OVClusterCountry anyCountry()
    {
        static const std::vector<std::pair<std::string, std::string>> countries = {
            {"DE", "germany"}, {"AT", "austria"}, {"XA", "same"}, {"XB", "same"}, {"JP", "japan"}};
        const auto& [code, sort] = countries[pick(countries.size())];
        // A country keeps its region; the single-location flag varies.
        const auto inRegion = code == "JP" ? region("AS", "asia") : (code == "XB" ? region("EV", "europe") : region("EU", "europe"));
        return country(code, sort, inRegion, coin());
    }

    OVCluster anyCluster(bool withExits = true)
    {
        static const std::vector<std::string> names = {"berlin", "wien", "same", ""};
        ClusterShape shape;
        shape.type = everyType[pick(everyType.size())];
        shape.country = anyCountry();
        shape.locationCode = shape.country.code;
        // "same" is also the sort text of two countries, and the empty text covers a location with
        // nothing to sort by.
        shape.locationSort = names[pick(names.size())];
        shape.load = static_cast<std::int64_t>(pick(3)) * 10;
        if (withExits && shape.type == OVClusterType::double_ && coin()) {
            // The exit is drawn with false, so it has no exit of its own and the chain is at most
            // one step long.
            shape.exit = std::make_shared<const OVCluster>(anyCluster(false));
        }
        return cluster(shape);
    }

    OVCluster anyRegionCluster()
    {
        // Drawn once and used for both arguments, so the code and the sort text belong to the same
        // region.
        const auto of = anyRegion();
        return regionCluster(of.code, of.sortString);
    }

    Selection anySelection()
    {
        // The four kinds are equally likely. Where a case draws both a value and a flag, the order
        // of the two draws is up to the compiler, so one seed may give different mixes on
        // different toolchains.
        switch (pick(4)) {
        case 0:
            return Selection::country(anyCountry(), coin());
        case 1:
            return Selection::cluster(anyCluster(), coin());
        case 2:
            return Selection::optimal(coin() ? OptimalType::optimalLocation : OptimalType::neigbourCountry);
        default:
            return Selection::region(anyRegionCluster());
        }
    }

    SectionType anySectionType(bool withRegions)
    {
        // With regions the draw is 0 to 5 and 5 reaches the default case; without them it stops at
        // 4, so the region section cannot come up.
        switch (pick(withRegions ? 6 : 5)) {
        case 0:
            return SectionType::header();
        case 1:
            return SectionType::favourites();
        case 2:
            return SectionType::optimal();
        case 3:
            return SectionType::recents();
        case 4:
            return SectionType::list(everyFilter[pick(everyFilter.size())]);
        default:
            return SectionType::region(anyRegion());
        }
    }

    Item anyEntry()
    {
        switch (pick(6)) {
        case 0:
            return Item::header(everyFilter[pick(everyFilter.size())]);
        case 1:
            return Item::optimal(coin() ? OptimalType::optimalLocation : OptimalType::neigbourCountry);
        case 2:
            // Passing false keeps region section headers out of the entries, which is the limit
            // the entry test states in its name.
            return Item::section(anySectionType(false));
        case 3:
            return Item::country(anyCountry(), coin());
        case 4:
            return Item::cluster(anyCluster(), coin());
        default: {
            // Kept in a local because the place and the value passed on must come from the same
            // location; two draws would pair unrelated ones.
            const auto value = anyCluster();
            return Item::location(value.place(), value);
        }
        }
    }

private:
    std::mt19937 random_;
};

// Value cannot be deduced from the arguments, so callers name it. The callers' lambdas capture
// their generator by reference, so successive calls advance it instead of repeating the first
// draw.
template <class Value, class Make>
std::vector<Value> mix(Make make, std::size_t count)
{
    std::vector<Value> values;
    while (values.size() < count) {
        values.push_back(make());
    }
    return values;
}

TEST(ListOrderCheckerTests, SelectionsAreStrictlyWeaklyOrderedUnderEveryOption)
{
    for (const unsigned seed : {1u, 2u, 3u}) {
        RandomMix random(seed);
        // The values are drawn once per seed and then checked under all four options, so a failure
        // under one option can be compared with the others on the same mix.
        const auto values = mix<Selection>([&random] { return random.anySelection(); }, 70);
        for (const auto& option : allSortOptions()) {
            SCOPED_TRACE(describe(option) + ", seed " + std::to_string(seed));
            expectStrictWeakOrder(values, Selection::isOrderedBefore(option));
            // A failed ASSERT in the checker returns from the checker alone. Without this test the
            // loops would go on and pile up failures after the first one.
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

TEST(ListOrderCheckerTests, EntriesWithoutRegionSectionsAreStrictlyWeaklyOrderedUnderEveryOption)
{
    for (const unsigned seed : {4u, 5u, 6u}) {
        RandomMix random(seed);
        // Headers, optimal entries, sections, countries, clusters and locations are mixed in one
        // list, so the order is also checked between kinds and not just within one.
        const auto values = mix<Item>([&random] { return random.anyEntry(); }, 80);
        for (const auto& option : allSortOptions()) {
            SCOPED_TRACE(describe(option) + ", seed " + std::to_string(seed));
            expectStrictWeakOrder(values, Item::isOrderedBefore(option));
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

TEST(ListOrderCheckerTests, SectionTypesAreStrictlyWeaklyOrderedUnderEveryOption)
{
    RandomMix random(7);
    // Here region sections are allowed, so EU and EV, which share a sort text, can meet in the
    // same list.
    const auto values = mix<SectionType>([&random] { return random.anySectionType(true); }, 40);
    for (const auto& option : allSortOptions()) {
        SCOPED_TRACE(describe(option));
        expectStrictWeakOrder(values, SectionType::isOrderedBefore(option));
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST(ListOrderCheckerTests, KeysMadeTogetherOrderAsEachPairOfLocationsDoes)
{
    namespace Ordering = OVModels::ClusterOrdering;
    for (const unsigned seed : {8u, 9u, 10u}) {
        const auto clusters = RandomLocations(seed).make(60);
        // The keys point back to these locations, so clusters has to stay alive and unchanged for
        // as long as the keys are used.
        std::vector<const OVCluster*> pointers;
        for (const auto& value : clusters) {
            pointers.push_back(&value);
        }
        const auto keys = Ordering::sortKeys(pointers);
        // A fatal check, because the loops below index clusters by positions in keys.
        ASSERT_EQ(keys.size(), clusters.size());
        for (const auto& option : allSortOptions()) {
            SCOPED_TRACE(describe(option) + ", seed " + std::to_string(seed));
            const Ordering::LocationOrder order(option);
            for (std::size_t i = 0; i < keys.size(); ++i) {
                // Keys come back in input order, each pointing to its own location. The pairwise
                // comparison below relies on this, as it uses one index for both lists.
                ASSERT_EQ(keys[i].cluster, &clusters[i]);
                for (std::size_t j = 0; j < keys.size(); ++j) {
                    // The pairwise function is the yardstick: 60 keys give 3,600 ordered pairs per
                    // option, including each key against itself.
                    ASSERT_EQ(order(keys[i], keys[j]), Ordering::isOrderedBefore(clusters[i], clusters[j], option)) << i << " " << j;
                }
            }
            expectStrictWeakOrder(keys, order);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

TEST(ListOrderCheckerTests, ACountryAmongOtherCountriesLocationsNoLongerCycles)
{
    // Ordered by country, a country JP came before a generic JP location; that came before a
    // static AT location by type; and that came before the country JP by country.
    const auto japan = country("JP", "japan", region("AS", "asia"));
    const auto austria = country("AT", "austria");
    // Both locations are made once and reused in the lists and the expected results, because
    // another cluster() call would draw another id.
    const auto tokyo = cluster(OVClusterType::generic, japan, "tokyo");
    const auto vienna = cluster(OVClusterType::static_, austria, "vienna");
    for (const auto& option : allSortOptions()) {
        SCOPED_TRACE(describe(option));
        // The list starts in the reverse of the expected order, so a sort that moved nothing would
        // fail.
        const std::vector<Selection> selections = {Selection::cluster(vienna, false), Selection::cluster(tokyo, false),
                                                   Selection::country(japan, false)};
        expectStrictWeakOrder(selections, Selection::isOrderedBefore(option));
        auto sorted = selections;
        std::sort(sorted.begin(), sorted.end(), Selection::isOrderedBefore(option));
        // The same result is expected under all four options: the country, its generic location,
        // then the static location, even though austria sorts before japan by name.
        EXPECT_EQ(sorted, (std::vector<Selection>{Selection::country(japan, false), Selection::cluster(tokyo, false),
                                                  Selection::cluster(vienna, false)}));

        // The same three places as list entries, this time with tokyo as a location entry and the
        // country flag set. They start reversed again, hence the expected indices 2, 1, 0.
        const std::vector<Item> entries = {Item::cluster(vienna, false), Item::location(tokyo.place(), tokyo), Item::country(japan, true)};
        expectStrictWeakOrder(entries, Item::isOrderedBefore(option));
        auto sortedEntries = entries;
        std::sort(sortedEntries.begin(), sortedEntries.end(), Item::isOrderedBefore(option));
        EXPECT_EQ(sortedEntries, (std::vector<Item>{entries[2], entries[1], entries[0]}));
    }
}

} // namespace OrderCheckerTests
