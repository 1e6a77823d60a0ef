// The location list builder: the sections of each filter with and without a search text,
// favourites read from a real settings suite (regions, lower-case identifiers, duplicates, one
// favourite naming many locations), excluded location types, duplicate locations, the main
// section over random mixes, and the recently used locations.

#include "OVModels/ServerLocations/ClusterListBuilder.hpp"
#include "OVModels/ServerLocations/OVClusterOrdering.hpp"
#include "OVModels/ServerLocations/tests/ServerLocationsListTestSupport.hpp"
#include "OVModels/Settings/DeclaredUIKeys.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace BuilderTests {

using namespace LocationListTestSupport;
using OVModels::ClusterListModel;
using OVModels::LocationCellType;
using OVModels::LocationSelectionConfig;
using OVModels::OVClusterListFilter;
using Builder = ClusterListModel::Builder;
using SectionType = ClusterListModel::Section::SectionType;
using Item = ClusterListModel::Section::Item;
using OptimalType = ClusterListModel::ClusterSelection::OptimalType;

// The tests loop over this hand-written list, so a filter added to the enum goes untested until it
// is added here. Its expected sections come from listsOptimalEntries and showsListHeader below,
// which answer false for a filter they don't name.
const std::vector<OVClusterListFilter> everyFilter = {
    OVClusterListFilter::physical, OVClusterListFilter::virtual_, OVClusterListFilter::obfuscated, OVClusterListFilter::staticIP,
    OVClusterListFilter::p2p,      OVClusterListFilter::multiHop, OVClusterListFilter::locations,  OVClusterListFilter::all,
    OVClusterListFilter::menuPopUp, OVClusterListFilter::spotlight,
};

// The expected rule for the optimal entries, kept apart from the builder so that the tests don't
// check it against itself. It holds for a model built without a search text; with one, no filter
// gets these entries.
bool listsOptimalEntries(OVClusterListFilter filter)
{
    return filter == OVClusterListFilter::physical || filter == OVClusterListFilter::obfuscated
           || filter == OVClusterListFilter::locations || filter == OVClusterListFilter::spotlight;
}

// Independent of listsOptimalEntries: locations is in both sets, while all and menuPopUp are in
// neither and go straight from the favourites to the main section. Unlike the optimal entries,
// this header stays when there is a search text.
bool showsListHeader(OVClusterListFilter filter)
{
    return filter == OVClusterListFilter::virtual_ || filter == OVClusterListFilter::staticIP || filter == OVClusterListFilter::p2p
           || filter == OVClusterListFilter::multiHop || filter == OVClusterListFilter::locations;
}

// Keeps the order it is given and drops no duplicates, so the order in which a test writes its
// locations is the order it asserts.
std::vector<Item> clusterEntries(const std::vector<OVCluster>& clusters, bool isRecent = false)
{
    std::vector<Item> entries;
    for (const auto& value : clusters) {
        entries.push_back(Item::cluster(value, isRecent));
    }
    return entries;
}

// An empty part adds nothing, which lets a test pass a section that may be absent as an empty
// vector instead of branching.
std::vector<Item> concat(std::initializer_list<std::vector<Item>> parts)
{
    std::vector<Item> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The order is part of the expectation, since vectors compare element by element: optimalLocation
// comes before neigbourCountry.
const std::vector<Item> optimalEntries = {Item::optimal(OptimalType::optimalLocation), Item::optimal(OptimalType::neigbourCountry)};

// A real suite under a temporary root, holding the favourites.
class BuilderSuiteTest : public ::testing::Test {
protected:
    // Writes through the declared key to the suite that the tests hand to the builder. Each call
    // replaces the earlier list; the case table of the matching test relies on this when it stores
    // one list after another.
    void storeFavourites(const std::vector<LocationSelectionConfig>& favourites)
    {
        OVModels::DeclaredUIKeys::ui_favouriteClusters().write(favourites, *suite);
    }
    // Must stay above suite: members are initialised in declaration order and destroyed in
    // reverse, so the temporary root exists before the suite is opened and outlives the fixture's
    // hold on it.
    TestSupport::TempRoot root;
    std::shared_ptr<Platform::UserDefaults> suite = Platform::UserDefaults::suite("location-builder");
};

// Austria and Germany in Europe, Japan in Asia; each with generic locations, Austria also a
// static one; a transit, an exit and a region location that the main section never lists.
struct World {
    // The countries have to be declared before the locations, whose initialisers read them.
    OVClusterCountry austria = country("AT", "austria", region("EU", "europe"));
    OVClusterCountry germany = country("DE", "germany", region("EU", "europe"));
    OVClusterCountry japan = country("JP", "japan", region("AS", "asia"));
    // The loads are picked to disagree with the names. Within Germany, berlin (70) comes before
    // munich (20) by name but after it by ascending load, and tokyo has the lowest generic load
    // although its country sorts last.
    OVCluster vienna = cluster(OVClusterType::generic, austria, "vienna", 40);
    // Shares its country and city with vienna and has a lower load than every generic location
    // here. It still has to come last in the main section, which shows that the type is weighed
    // before country and load.
    OVCluster viennaStatic = cluster(OVClusterType::static_, austria, "vienna", 5);
    OVCluster berlin = cluster(OVClusterType::generic, germany, "berlin", 70);
    OVCluster munich = cluster(OVClusterType::generic, germany, "munich", 20);
    OVCluster tokyo = cluster(OVClusterType::generic, japan, "tokyo", 10);
    OVCluster transit = cluster(OVClusterType::transit, germany, "frankfurt", 1);
    OVCluster exit = cluster(OVClusterType::exit, japan, "osaka", 1);
    OVCluster asia = regionCluster("AS", "asia");

    // Deliberately unsorted, with the excluded types scattered between the others, so a builder
    // that merely kept the input order would fail.
    std::vector<OVCluster> all() const { return {tokyo, transit, berlin, viennaStatic, asia, munich, exit, vienna}; }
};

TEST_F(BuilderSuiteTest, NoLocationsGiveTheOptimalEntriesOfTheFilterOrNothing)
{
    // A random identifier names no location, so a stored favourite alone must not bring up a
    // favourites section.
    storeFavourites({LocationSelectionConfig(Support::UUID::random(), LocationCellType::generic())});
    for (const auto filter : everyFilter) {
        for (const auto& option : allSortOptions()) {
            SCOPED_TRACE(OVModels::rawValue(filter) + ", " + describe(option));
            const auto model = Builder::model({}, filter, "", option, *suite);
            // The list header is missing too, even for filters where showsListHeader is true:
            // without locations there is no main section to head.
            EXPECT_EQ(model.items, listsOptimalEntries(filter) ? optimalEntries : std::vector<Item>{});
            // The default model takes no suite, yet has to equal what the builder gives for an
            // empty location list.
            EXPECT_EQ(ClusterListModel::default_(filter, option), model);
            EXPECT_TRUE(Builder::model({}, filter, "berlin", option, *suite).isEmpty());
        }
    }
}

TEST_F(BuilderSuiteTest, SectionsOfEachFilterWithAndWithoutASearchText)
{
    const World world;
    // Stored as munich, AS, exit but expected below as munich, exit, asia: favourites are sorted
    // like other entries, not shown in stored order. The exit location is stored under a static IP
    // kind and still matches, because the kind counts just for regions.
    storeFavourites({LocationSelectionConfig(world.munich.id(), LocationCellType::generic()),
                     LocationSelectionConfig("AS", LocationCellType::region()),
                     LocationSelectionConfig(world.exit.id(), LocationCellType::staticIp())});
    const SortOption option{Field::alphabetically, Direction::ascending};
    // Countries alphabetically, generic before static; the excluded types left out.
    const auto main = clusterEntries({world.vienna, world.berlin, world.munich, world.tokyo, world.viennaStatic});
    // The region and the exit location are favourites too.
    const auto favourites = clusterEntries({world.munich, world.exit, world.asia});
    for (const auto filter : everyFilter) {
        SCOPED_TRACE(OVModels::rawValue(filter));
        const auto listHeader = showsListHeader(filter) ? std::vector<Item>{Item::section(SectionType::list(filter))} : std::vector<Item>{};
        // Munich is expected twice, once among the favourites and once in the main section: being
        // a favourite doesn't take a location out of the main list.
        const auto expected = concat({listsOptimalEntries(filter) ? optimalEntries : std::vector<Item>{},
                                      {Item::section(SectionType::favourites())}, favourites, listHeader, main});
        EXPECT_EQ(Builder::model(world.all(), filter, "", option, *suite).items, expected);
        // A search text drops the optimal and favourites sections, never a location.
        EXPECT_EQ(Builder::model(world.all(), filter, "x", option, *suite).items, concat({listHeader, main}));
        // A lone space already counts as a search text; the builder doesn't trim it.
        EXPECT_EQ(Builder::model(world.all(), filter, " ", option, *suite).items, concat({listHeader, main}));
    }
}

// No favourites are stored, and the filter all has neither optimal entries nor a list header, so
// the items are exactly the main section.
TEST_F(BuilderSuiteTest, MainSectionFollowsTheSortOption)
{
    const World world;
    const auto build = [&](const SortOption& option) { return Builder::model(world.all(), OVClusterListFilter::all, "", option, *suite).items; };
    // Descending reverses countries and cities, Japan to Austria and munich before berlin, but not
    // the types: the static location stays at the end.
    EXPECT_EQ(build({Field::alphabetically, Direction::descending}),
              clusterEntries({world.tokyo, world.munich, world.berlin, world.vienna, world.viennaStatic}));
    // Load orders locations within a country, not across countries: tokyo with 10 stays behind
    // Germany's 20 and 70, since the countries remain alphabetical.
    EXPECT_EQ(build({Field::byLoad, Direction::ascending}),
              clusterEntries({world.vienna, world.munich, world.berlin, world.tokyo, world.viennaStatic}));
    // Only the German pair changes places against the ascending order, 70 before 20; the other
    // groups hold a single location.
    EXPECT_EQ(build({Field::byLoad, Direction::descending}),
              clusterEntries({world.vienna, world.berlin, world.munich, world.tokyo, world.viennaStatic}));
}

TEST_F(BuilderSuiteTest, FavouritesMatchOnlyCanonicalIdentifiersAndRegionCodes)
{
    const World world;
    // The same identifier in another letter case. Favourites are matched as text, so this spelling
    // must find nothing although it denotes the same UUID.
    std::string lowerBerlin = world.berlin.id().uuidString();
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which a plain char may hold.
    std::transform(lowerBerlin.begin(), lowerBerlin.end(), lowerBerlin.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    struct Case {
        const char* what;
        std::vector<LocationSelectionConfig> favourites;
        std::vector<OVCluster> expected;
    };
    // Two rules are covered. An ordinary location matches on its exact upper-case identifier,
    // whatever the stored kind. A region location matches on its region code, and only under the
    // region kind, so "AS" as generic finds nothing and "JP", a country code, finds no region.
    const std::vector<Case> cases = {
        {"none stored", {}, {}},
        {"a lower-case identifier", {LocationSelectionConfig(lowerBerlin, LocationCellType::generic())}, {}},
        {"an identifier with braces", {LocationSelectionConfig("{" + world.berlin.id().uuidString() + "}", LocationCellType::generic())}, {}},
        {"any cell kind matches a location", {LocationSelectionConfig(world.berlin.id(), LocationCellType::dedicatedIp())}, {world.berlin}},
        {"a region needs a region favourite", {LocationSelectionConfig("AS", LocationCellType::generic())}, {}},
        {"a region favourite by code", {LocationSelectionConfig("AS", LocationCellType::region())}, {world.asia}},
        {"a lower-case region code", {LocationSelectionConfig("as", LocationCellType::region())}, {}},
        {"a region favourite names no country", {LocationSelectionConfig("JP", LocationCellType::region())}, {}},
        {"stored twice, listed once",
         {LocationSelectionConfig(world.tokyo.id(), LocationCellType::generic()), LocationSelectionConfig(world.tokyo.id(), LocationCellType::staticIp())},
         {world.tokyo}},
        {"a transit location is a favourite too", {LocationSelectionConfig(world.transit.id(), LocationCellType::multihop())}, {world.transit}},
    };
    const SortOption option{};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        storeFavourites(c.favourites);
        // The p2p filter has a list header but no optimal entries, so the favourites section
        // starts at index 0 and the header marks where it ends.
        const auto model = Builder::model(world.all(), OVClusterListFilter::p2p, "", option, *suite);
        const auto expected = c.expected.empty() ? std::vector<Item>{}
                                                 : concat({{Item::section(SectionType::favourites())}, clusterEntries(c.expected)});
        // Has to stop the test on failure, because the next check forms an iterator
        // expected.size() places into the items.
        ASSERT_GE(model.items.size(), expected.size());
        EXPECT_EQ(std::vector<Item>(model.items.begin(), model.items.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
        // The prefix check alone would miss a surplus favourite. Requiring the list header right
        // behind it rules that out; with no favourites expected, the header must be at index 0.
        EXPECT_EQ(model[static_cast<std::ptrdiff_t>(expected.size())], Item::section(SectionType::list(OVClusterListFilter::p2p)));
    }
    // A value that is no favourites list counts as none.
    suite->set("ui_favouriteClusters", Platform::PropertyListValue(std::string("garbage")));
    // The header at index 0 shows that the unreadable value gave no favourites section and that
    // the rest of the list was still built.
    EXPECT_EQ(Builder::model(world.all(), OVClusterListFilter::p2p, "", option, *suite)[0],
              Item::section(SectionType::list(OVClusterListFilter::p2p)));
}

TEST(BuilderTests, DuplicatesAreListedOnceAndTheFirstIsKept)
{
    const auto germany = country("DE", "germany");
    const auto berlin = cluster(OVClusterType::generic, germany, "berlin");
    // A copy of the fields, so berlin itself keeps its name. The renamed value has the same
    // identity, type and load and therefore counts as a duplicate.
    auto renamedFields = berlin.fields();
    renamedFields.location.localizedName = "Berlin (renamed)";
    const OVCluster renamed(renamedFields, berlin.type(), berlin.load());
    // Differs from berlin in load alone, which is enough to make it a separate entry.
    const auto reloaded = berlin.settingLoad(99);
    // The same location in another region's country (data that disagrees with itself) is not
    // the same entry of a region.
    auto elsewhereFields = berlin.fields();
    elsewhereFields.location.country.region = region("AS", "asia");
    const OVCluster elsewhere(elsewhereFields, berlin.type(), berlin.load());

    // Five values go in and three come out: berlin, reloaded and elsewhere. The search text keeps
    // out the optimal entries that the physical filter would otherwise add to the count.
    const auto model = Builder::model({berlin, renamed, berlin, reloaded, elsewhere}, OVClusterListFilter::physical, "q", {},
                                      std::vector<LocationSelectionConfig>{});
    ASSERT_EQ(model.count(), 3);
    // Counts the kept entries that carry the original name. All three must, which proves that the
    // renamed duplicate did not replace the berlin listed before it.
    std::size_t firstKept = 0;
    for (const auto& item : model) {
        ASSERT_EQ(item.kind(), Item::Case::cluster);
        firstKept += item.asCluster()->cluster.place().localizedName == "berlin" ? 1 : 0;
        EXPECT_NE(item.asCluster()->cluster.place().localizedName, "Berlin (renamed)");
    }
    EXPECT_EQ(firstKept, 3u);
}

TEST(BuilderTests, TheMainSectionListsEachLocationOnceInEntryOrder)
{
    // The test's own statement of which types the main section leaves out; a change to the
    // builder's exclusions has to be repeated here.
    const auto isListed = [](OVClusterType type) {
        return type != OVClusterType::transit && type != OVClusterType::exit && type != OVClusterType::region;
    };
    // Fixed seeds make the mixes repeatable, and the trace below names the seed of a failing run.
    for (const unsigned seed : {1u, 2u, 3u}) {
        const auto clusters = RandomLocations(seed).make(150);
        // The first of each equal value of a region, by a plain scan.
        std::vector<const OVCluster*> expected;
        for (const auto& value : clusters) {
            // Equality of locations doesn't cover the region, so the region code is compared as
            // well; without it, equal locations in two regions would collapse into one here but
            // not in the model.
            const bool seen = std::any_of(expected.begin(), expected.end(), [&value](const OVCluster* kept) {
                return *kept == value && kept->place().country.region.code == value.place().country.region.code;
            });
            if (isListed(value.type()) && !seen) {
                // The pointers stay valid because clusters is constant and outlives expected.
                expected.push_back(&value);
            }
        }
        for (const auto& option : allSortOptions()) {
            SCOPED_TRACE(describe(option) + ", seed " + std::to_string(seed));
            const auto model = Builder::model(clusters, OVClusterListFilter::all, "q", option, std::vector<LocationSelectionConfig>{});
            // Equal sizes, together with one match for each expected value below, mean that the
            // model holds nothing else.
            ASSERT_EQ(model.items.size(), expected.size());
            // Checks sortedness rather than one exact sequence, so entries that the ordering
            // treats as equal may stand either way round.
            EXPECT_TRUE(std::is_sorted(model.begin(), model.end(), Item::isOrderedBefore(option)));
            // Each kept value once: the very one seen first (its own fields), not a recent entry.
            for (const auto* value : expected) {
                EXPECT_EQ(std::count_if(model.begin(), model.end(),
                                        [value](const Item& item) {
                                            // Comparing the addresses of the fields tells the
                                            // first value from a later equal one. This relies on
                                            // copies of a location sharing their fields with the
                                            // original.
                                            return item.asCluster() && !item.asCluster()->isRecent && item.asCluster()->cluster == *value
                                                   && &item.asCluster()->cluster.fields() == &value->fields();
                                        }),
                          1);
            }
        }
    }
}

TEST_F(BuilderSuiteTest, AFavouriteNamingManyLocationsListsEachOnce)
{
    const auto germany = country("DE", "germany");
    const auto id = Support::UUID::random();
    std::vector<OVCluster> clusters;
    std::vector<OVCluster> expected;
    // Forty locations share one identifier and differ in load, 0 to 39. Each goes in twice, so 80
    // inputs must give 40 favourites.
    for (int i = 0; i < 40; ++i) {
        ClusterShape shape;
        shape.id = id;
        shape.country = germany;
        shape.load = i;
        const auto value = cluster(shape);
        clusters.insert(clusters.end(), {value, value});
        expected.push_back(value);
    }
    for (int i = 0; i < 30; ++i) {
        // Starting at 100 keeps the numbers three digits long, so their text order is also their
        // numeric order.
        const auto value = regionCluster("AS", "asia " + std::to_string(100 + i));
        clusters.push_back(value);
        expected.push_back(value);
    }
    // Two stored favourites have to bring up 70 entries, 40 by identifier and 30 by region code.
    storeFavourites({LocationSelectionConfig(id, LocationCellType::generic()), LocationSelectionConfig("AS", LocationCellType::region())});
    const SortOption option{Field::byLoad, Direction::descending};
    std::sort(expected.begin(), expected.end(), OVModels::ClusterOrdering::isOrderedBefore(option));

    const auto model = Builder::model(clusters, OVClusterListFilter::p2p, "", option, *suite);
    const auto favourites = concat({{Item::section(SectionType::favourites())}, clusterEntries(expected)});
    // Strictly greater, because the list header follows the favourites. It also keeps the iterator
    // arithmetic below within the items.
    ASSERT_GT(model.items.size(), favourites.size());
    EXPECT_EQ(std::vector<Item>(model.items.begin(), model.items.begin() + static_cast<std::ptrdiff_t>(favourites.size())), favourites);
}

TEST(BuilderTests, RecentsAreTheThreeLatestUnloadedAndNewestFirst)
{
    const auto germany = country("DE", "germany");
    const auto at = [](double seconds) { return Platform::Date::fromUnixSeconds(seconds); };
    // A location given no seconds keeps the shape's own connection date, which the test uses for
    // one that was never connected to.
    const auto dated = [&](const std::string& name, OVClusterType type, std::optional<double> seconds, std::int64_t load) {
        ClusterShape shape;
        shape.type = type;
        shape.country = germany;
        shape.locationSort = name;
        shape.load = load;
        if (seconds) {
            shape.lastConnectionDate = at(*seconds);
        }
        return cluster(shape);
    };
    // The dates are 100, 500, 300, 200 and 400, so the newest three are b, e and c, in an order
    // that matches neither names, loads nor input.
    const auto a = dated("a", OVClusterType::generic, 100, 50);
    const auto b = dated("b", OVClusterType::static_, 500, 60);
    const auto c = dated("c", OVClusterType::double_, 300, 70);
    const auto d = dated("d", OVClusterType::dedicatedIp, 200, 80);
    const auto e = dated("e", OVClusterType::zephrel, 400, 90);
    const auto never = dated("never", OVClusterType::generic, std::nullopt, 1);
    // These three have the newest dates of all, 900 to 902. If their types were dropped only after
    // the cut to three, they would use up every place and the result would be empty.
    const auto latestTransit = dated("transit", OVClusterType::transit, 900, 1);
    const auto latestExit = dated("exit", OVClusterType::exit, 901, 1);
    const auto latestRegion = dated("region", OVClusterType::region, 902, 1);

    // b appears twice with different loads and must be listed once. Counted twice, it would take
    // two of the three places and push out c.
    const auto recents = Builder::recents({a, latestTransit, b, c, never, d, latestExit, e, latestRegion, b.settingLoad(3)}, {});
    EXPECT_EQ(recents, clusterEntries({b.settingLoad(0), e.settingLoad(0), c.settingLoad(0)}, true));
    for (const auto& item : recents) {
        EXPECT_EQ(item.asCluster()->cluster.load().load, 0);
        EXPECT_TRUE(item.asCluster()->isRecent);
    }
    // Fewer than three candidates are listed as they are, newest first: 200 before 100.
    EXPECT_EQ(Builder::recents({d, a}, {}), clusterEntries({d.settingLoad(0), a.settingLoad(0)}, true));
    EXPECT_TRUE(Builder::recents({never, latestTransit}, {}).empty());
    EXPECT_TRUE(Builder::recents({}, {}).empty());
}

} // namespace BuilderTests
