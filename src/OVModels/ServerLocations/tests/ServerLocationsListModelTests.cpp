// The location list model: section types, sections and entries (equality, hashing, titles,
// selections), the flattening of sections, reads outside the entries, the collection operations
// and the specified answers of the orderings.

#include "OVModels/ServerLocations/ClusterListModel.hpp"
#include "OVModels/ServerLocations/tests/ServerLocationsListTestSupport.hpp"
#include "OVModels/tests/ServerLocationsTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace ListModelTests {

using namespace LocationListTestSupport;
using OVModels::ClusterListModel;
using OVModels::OVClusterListFilter;
using Section = ClusterListModel::Section;
using SectionType = Section::SectionType;
using Item = Section::Item;
using OptimalType = ClusterListModel::ClusterSelection::OptimalType;
using Selection = ClusterListModel::ClusterSelection;

// Builds small lists from helper-made regions, countries and clusters, then checks how sections
// flatten into entries and how those entries are compared, edited and ordered. Most tests walk a
// table of cases and name the failing row through a trace. This filter list feeds both the title
// table and the set count, and it is written by hand, so a new filter is covered only once it is
// added here. The pair tests ask for the order in both directions, because a strict ordering may
// never say yes to both and must say no to both for equals.
const std::vector<OVClusterListFilter> everyFilter = {
    OVClusterListFilter::physical, OVClusterListFilter::virtual_, OVClusterListFilter::obfuscated, OVClusterListFilter::staticIP,
    OVClusterListFilter::p2p,      OVClusterListFilter::multiHop, OVClusterListFilter::locations,  OVClusterListFilter::all,
    OVClusterListFilter::menuPopUp, OVClusterListFilter::spotlight,
};

using ListSectionTypeTexts = ShippedTablesTest;

// Builds the expected table in two steps, fixed rows for the types without a filter and one
// generated row per filter for the list types.
TEST_F(ListSectionTypeTexts, HeaderAvailabilityAndTitles)
{
    const auto europe = region("EU", "europe");
    struct Case {
        SectionType type;
        bool headerAvailable;
        std::optional<std::string> title;
    };
    // Header and optimal sections have neither a header nor a title. A region takes its title from
    // its own localized name.
    std::vector<Case> cases = {
        {SectionType::header(), false, std::nullopt},
        {SectionType::favourites(), true, L10n::ClustersList::sectionHeaderFavourites()},
        {SectionType::optimal(), false, std::nullopt},
        {SectionType::recents(), true, L10n::ClustersList::sectionHeaderRecentlyUsed()},
        {SectionType::region(europe), true, europe.localizedName},
    };
    // Only five of the ten filters show a section header. The title is expected for the other five
    // too, so a hidden header does not mean an empty title.
    for (const auto filter : everyFilter) {
        const bool shown = filter == OVClusterListFilter::virtual_ || filter == OVClusterListFilter::staticIP
                           || filter == OVClusterListFilter::p2p || filter == OVClusterListFilter::multiHop
                           || filter == OVClusterListFilter::locations;
        cases.push_back({SectionType::list(filter), shown, OVModels::localizedTitle(filter)});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type.kind()));
        // Types other than lists carry no filter, so the optional is tested before it is read and
        // a dash stands in the trace.
        SCOPED_TRACE(c.type.filter() ? OVModels::rawValue(*c.type.filter()) : std::string("-"));
        EXPECT_EQ(c.type.isSectionHeaderAvailable(), c.headerAvailable);
        EXPECT_EQ(c.type.localizedTitle(), c.title);
    }
    // The table takes its expected titles from the same lookup as the code, so a lookup that
    // merely returned its key would pass there. This line catches that case.
    EXPECT_NE(SectionType::favourites().localizedTitle(), std::optional<std::string>("section_header_favourites"));
}

// Equality and hash have to agree, since section types are used as keys in a hashed set.
TEST(ListSectionTypeTests, EqualityAndHashing)
{
    auto europe = region("EU", "europe");
    auto renamed = europe;
    renamed.name = "Old World";
    renamed.localizedName = "Alte Welt";
    renamed.sortString = "alte welt";
    const std::hash<SectionType> hash;
    // Name, localized name and sort text all differ here and the regions still match. What counts
    // is the code: "EU" and "AS" with the same text are unequal two lines below.
    EXPECT_EQ(SectionType::region(europe), SectionType::region(renamed));
    EXPECT_EQ(hash(SectionType::region(europe)), hash(SectionType::region(renamed)));
    EXPECT_NE(SectionType::region(europe), SectionType::region(region("AS", "europe")));
    EXPECT_EQ(SectionType::list(OVClusterListFilter::p2p), SectionType::list(OVClusterListFilter::p2p));
    EXPECT_NE(SectionType::list(OVClusterListFilter::p2p), SectionType::list(OVClusterListFilter::virtual_));
    EXPECT_NE(SectionType::favourites(), SectionType::recents());

    std::unordered_set<SectionType> types = {SectionType::header(), SectionType::favourites(), SectionType::optimal(),
                                             SectionType::recents(), SectionType::region(europe), SectionType::region(renamed)};
    for (const auto filter : everyFilter) {
        types.insert(SectionType::list(filter));
    }
    // The set is offered six fixed values, but the two regions with code "EU" collapse into one,
    // which leaves 5. The ten filters each stay distinct, so the total is 15.
    EXPECT_EQ(types.size(), 5u + everyFilter.size());

    // Sections compare and hash as their types, whatever their items.
    const Section withItems(SectionType::favourites(), {Item::optimal(OptimalType::optimalLocation)});
    const Section withoutItems(SectionType::favourites(), {});
    // One section has an entry and the other none. Comparing sections therefore says nothing about
    // their contents; a test that cares about those has to compare the items.
    EXPECT_EQ(withItems, withoutItems);
    EXPECT_EQ(std::hash<Section>{}(withItems), std::hash<Section>{}(withoutItems));
    EXPECT_NE(withItems, Section(SectionType::recents(), {}));
}

// Compares pairs of entries, then checks what each kind hands over when it is picked.
TEST(ListItemTests, EqualityHashingAndSelections)
{
    const auto germany = country("DE", "germany");
    const auto berlin = cluster(OVClusterType::generic, germany, "berlin");
    const auto munich = cluster(OVClusterType::generic, germany, "munich");
    auto place = berlin.place();
    auto renamedPlace = place;
    // Only the display name of the copy changes. Paired with another cluster in the table, it
    // shows that neither the name nor the cluster behind a location entry takes part in its
    // equality.
    renamedPlace.localizedName = "Berlin-Mitte";

    struct Case {
        const char* what;
        Item a;
        Item b;
        bool equal;
    };
    // The flag of a country or cluster entry counts, and so does a country's single-location flag.
    // Names and loads do not: Berlin with its load set to 99 is still the same entry. A location
    // entry and a cluster entry stay unequal even when they hold the same cluster.
    const std::vector<Case> cases = {
        {"headers of one filter", Item::header(OVClusterListFilter::p2p), Item::header(OVClusterListFilter::p2p), true},
        {"headers of two filters", Item::header(OVClusterListFilter::p2p), Item::header(OVClusterListFilter::all), false},
        {"optimal types", Item::optimal(OptimalType::optimalLocation), Item::optimal(OptimalType::neigbourCountry), false},
        {"sections of equal types", Item::section(SectionType::region(region("EU", "a"))), Item::section(SectionType::region(region("EU", "b"))), true},
        {"countries, flags differ", Item::country(germany, true), Item::country(germany, false), false},
        {"countries, names differ", Item::country(germany, true), Item::country(country("DE", "deutschland"), true), true},
        {"countries, single-location flags differ", Item::country(germany, true),
         Item::country(country("DE", "germany", region("EU", "europe"), true), true), false},
        {"clusters, flags differ", Item::cluster(berlin, false), Item::cluster(berlin, true), false},
        {"clusters, loads differ", Item::cluster(berlin, false), Item::cluster(berlin.settingLoad(99), false), false},
        {"locations of other values", Item::location(place, berlin), Item::location(renamedPlace, munich), true},
        {"a location and its cluster", Item::location(place, berlin), Item::cluster(berlin, false), false},
        {"header and optimal", Item::header(OVClusterListFilter::physical), Item::optimal(OptimalType::optimalLocation), false},
    };
    const std::hash<Item> hash;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.a == c.b, c.equal);
        // Hashes are compared only for equal pairs, because unequal values are allowed to collide.
        if (c.equal) {
            EXPECT_EQ(hash(c.a), hash(c.b));
        }
    }

    // What picking an entry selects.
    EXPECT_EQ(Item::header(OVClusterListFilter::p2p).selection(), std::nullopt);
    // Headers and sections only structure the list, so they select nothing.
    EXPECT_EQ(Item::section(SectionType::favourites()).selection(), std::nullopt);
    EXPECT_EQ(Item::optimal(OptimalType::neigbourCountry).selection(), Selection::optimal(OptimalType::neigbourCountry));
    // The flag of a country or cluster entry is carried over into the selection unchanged.
    EXPECT_EQ(Item::country(germany, true).selection(), Selection::country(germany, true));
    EXPECT_EQ(Item::cluster(berlin, true).selection(), Selection::cluster(berlin, true));
    // A location entry has no flag of its own, so it selects its cluster with the flag false. It
    // selects the cluster passed in, not the place.
    EXPECT_EQ(Item::location(place, berlin).selection(), Selection::cluster(berlin, false));
}

// Flattening walks the sections in the order given and puts a section entry before the items only
// where the type shows a header. It does not sort.
TEST(ListModelTests, SectionsFlattenWithTheHeadersTheirTypesShow)
{
    const auto germany = country("DE", "germany");
    const auto berlin = Item::cluster(cluster(OVClusterType::generic, germany, "berlin"), false);
    const auto munich = Item::cluster(cluster(OVClusterType::generic, germany, "munich"), false);
    const auto fastest = Item::optimal(OptimalType::optimalLocation);
    struct Case {
        const char* what;
        std::vector<Section> sections;
        std::vector<Item> expected;
    };
    // Favourites holding Munich followed by an optimal section holding the fastest location gives
    // three entries: the favourites header, Munich, the fastest location. An empty recents section
    // still gives its header, while an empty header section gives nothing.
    const std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"physical list: no header", {Section(SectionType::list(OVClusterListFilter::physical), {berlin, munich})}, {berlin, munich}},
        {"virtual list: its header first",
         {Section(SectionType::list(OVClusterListFilter::virtual_), {berlin})},
         {Item::section(SectionType::list(OVClusterListFilter::virtual_)), berlin}},
        {"favourites always, optimal never, in the given order",
         {Section(SectionType::favourites(), {munich}), Section(SectionType::optimal(), {fastest})},
         {Item::section(SectionType::favourites()), munich, fastest}},
        {"an empty section keeps its header",
         {Section(SectionType::recents(), {}), Section(SectionType::header(), {})},
         {Item::section(SectionType::recents())}},
        {"a region's header", {Section(SectionType::region(region("EU", "europe")), {berlin})},
         {Item::section(SectionType::region(region("EU", "europe"))), berlin}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ClusterListModel(c.sections).items, c.expected);
        // Moved out of the sections, the entries are the same.
        auto sections = c.sections;
        // The move needs a copy that is not const. Moving straight from the table row would bind
        // to a const value and quietly run the copying path again.
        EXPECT_EQ(ClusterListModel(std::move(sections)).items, c.expected);
    }
}

TEST(ListModelTests, ReadsOutsideTheEntriesGiveTheFastestLocation)
{
    const auto fastest = Item::optimal(OptimalType::optimalLocation);
    const auto a = Item::header(OVClusterListFilter::p2p);
    const auto b = Item::optimal(OptimalType::neigbourCountry);
    const auto c = Item::section(SectionType::favourites());
    // None of the three entries is the fastest location, so that answer can only come from the
    // fallback.
    const ClusterListModel model(std::vector<Item>{a, b, c});
    const Section section(SectionType::recents(), {a, b, c});
    const ClusterListModel empty;
    // With three entries, 3 is the first position past the end and -1 the last one before the
    // start. The two extreme values show that the range check itself copes with the limits of the
    // signed type.
    const std::vector<std::pair<std::ptrdiff_t, Item>> reads = {
        {0, a}, {1, b}, {2, c}, {3, fastest}, {-1, fastest}, {4, fastest}, {PTRDIFF_MAX, fastest}, {PTRDIFF_MIN, fastest},
    };
    for (const auto& [position, expected] : reads) {
        SCOPED_TRACE(position);
        EXPECT_EQ(model[position], expected);
        EXPECT_EQ(section[position], expected);
        // The empty model has no valid position, so even 0 gives the fallback.
        EXPECT_EQ(empty[position], fastest);
    }
    EXPECT_EQ(model.count(), 3);
    EXPECT_EQ(section.count(), 3);
    EXPECT_TRUE(empty.isEmpty());
}

// Each step works on the result of the one before, so the order of the calls matters to the
// expected lists.
TEST(ListModelTests, CollectionOperationsActOnTheEntries)
{
    const auto a = Item::header(OVClusterListFilter::p2p);
    const auto b = Item::optimal(OptimalType::neigbourCountry);
    const auto c = Item::section(SectionType::favourites());
    const auto d = Item::header(OVClusterListFilter::all);

    // The first argument is a repeat count and the second the entry to repeat.
    ClusterListModel model(2, a);
    EXPECT_EQ(model.items, (std::vector<Item>{a, a}));
    model.append(b);
    model.insert(c, 0);
    // Inserting at the count is allowed and works like an append.
    model.insert(d, model.count());
    EXPECT_EQ(model.items, (std::vector<Item>{c, a, a, b, d}));
    EXPECT_EQ(model.remove(1), a);
    // Ranges are half open. After the removal the list is c, a, b, d; positions 1 and 2 give way
    // to three entries, so the list grows from four to five.
    model.replaceSubrange(1, 3, {d, d, d});
    EXPECT_EQ(model.items, (std::vector<Item>{c, d, d, d, d}));
    // An empty range replaces nothing and so inserts at its start, which makes six entries. The
    // next call, with no new entries, removes position 5 and brings the list back to five.
    model.replaceSubrange(0, 0, {b});
    model.replaceSubrange(5, 6, {});
    EXPECT_EQ(model.items, (std::vector<Item>{b, c, d, d, d}));
    EXPECT_EQ(std::vector<Item>(model.begin(), model.end()), model.items);
    const std::vector<Item> source = {d, c};
    EXPECT_EQ(ClusterListModel(source.begin(), source.end()), ClusterListModel(source));
    // The same entries in another order make a different model.
    EXPECT_NE(ClusterListModel(source), ClusterListModel(std::vector<Item>{c, d}));

    // A position outside the entries changes nothing.
    const auto before = model;
    // The list has five entries here, so 5 would be a valid place to insert and 6 is the first
    // that is not. For a removal, 5 is already outside.
    EXPECT_THROW(model.insert(a, -1), std::out_of_range);
    EXPECT_THROW(model.insert(a, 6), std::out_of_range);
    EXPECT_THROW((void)model.remove(5), std::out_of_range);
    EXPECT_THROW((void)model.remove(-1), std::out_of_range);
    // A range is refused when its start lies after its end, when its end passes the count, as 6
    // does with five entries, or when its start is negative.
    EXPECT_THROW(model.replaceSubrange(3, 2, {a}), std::out_of_range);
    EXPECT_THROW(model.replaceSubrange(4, 6, {a}), std::out_of_range);
    EXPECT_THROW(model.replaceSubrange(-1, 1, {a}), std::out_of_range);
    // Compared after the whole run of failed calls: a refused edit must throw before it touches
    // the entries.
    EXPECT_EQ(model, before);

    // A section offers the same editing calls on its own items.
    Section section(SectionType::recents(), {});
    section.append(a);
    section.insert(b, 0);
    EXPECT_EQ(section.items, (std::vector<Item>{b, a}));
}

TEST(ListOrderingTests, SectionTypesGoByGroupWhateverTheOption)
{
    // Written in the expected order, so the position in this list serves as the rank in the loops
    // below.
    const std::vector<SectionType> inOrder = {SectionType::header(), SectionType::optimal(), SectionType::recents(),
                                              SectionType::favourites(), SectionType::region(region("EU", "europe")),
                                              SectionType::list(OVClusterListFilter::locations)};
    for (const auto& option : allSortOptions()) {
        SCOPED_TRACE(describe(option));
        for (std::size_t i = 0; i < inOrder.size(); ++i) {
            for (std::size_t j = 0; j < inOrder.size(); ++j) {
                // Comparing with i < j covers three rules at once: earlier groups come first,
                // later ones do not, and a type never comes before itself.
                EXPECT_EQ(SectionType::isOrderedBefore(inOrder[i], inOrder[j], option), i < j) << i << " " << j;
                const Section lhs(inOrder[i], {});
                // Only this side has an entry, which shows that the items of a section have no say
                // in its place.
                const Section rhs(inOrder[j], {Item::header(OVClusterListFilter::all)});
                EXPECT_EQ(Section::isOrderedBefore(option)(lhs, rhs), i < j) << i << " " << j;
            }
        }
        const auto locations = SectionType::list(OVClusterListFilter::locations);
        const auto physical = SectionType::list(OVClusterListFilter::physical);
        // Two list types are ranked by their filters, locations before physical, and this too
        // holds under each sort option. The call here uses the form that first takes the option
        // and returns a comparison, as a sort algorithm needs.
        EXPECT_TRUE(SectionType::isOrderedBefore(option)(locations, physical));
        EXPECT_FALSE(SectionType::isOrderedBefore(option)(physical, locations));
        EXPECT_FALSE(SectionType::isOrderedBefore(SectionType::favourites(), SectionType::favourites(), option));
    }
    const auto asia = SectionType::region(region("AS", "asia"));
    const auto europe = SectionType::region(region("EU", "europe"));
    // Descending turns regions round only when sorting alphabetically. By load, Asia still comes
    // before Europe.
    EXPECT_TRUE(SectionType::isOrderedBefore(asia, europe, {Field::byLoad, Direction::descending}));
    EXPECT_TRUE(SectionType::isOrderedBefore(europe, asia, {Field::alphabetically, Direction::descending}));
    // The codes differ but the sort texts are the same, and the code is not used to break the tie.
    EXPECT_FALSE(SectionType::isOrderedBefore(europe, SectionType::region(region("EV", "europe")), {}));
}

// Each row gives the answer for the pair as written and for the pair swapped. Two falses mean that
// neither entry comes first.
TEST(ListOrderingTests, EntryKindsAndDirectionsOrderPairs)
{
    const auto europe = region("EU", "europe");
    const auto asia = region("AS", "asia");
    const auto americas = region("AM", "americas");
    const auto austria = country("AT", "austria", europe);
    const auto germany = country("DE", "germany", europe);
    const auto japan = country("JP", "japan", asia);
    // The same country as above except for the single-location flag, used to show that the flag
    // does not disturb the grouping.
    const auto singleGermany = country("DE", "germany", europe, true);
    const auto berlin = cluster(OVClusterType::generic, germany, "berlin");
    const auto vienna = cluster(OVClusterType::generic, austria, "vienna");
    // Same country and same sort text as the other Vienna, so only the static type explains why it
    // comes after Japan.
    const auto viennaStatic = cluster(OVClusterType::static_, austria, "vienna");
    const auto tokyo = cluster(OVClusterType::generic, japan, "tokyo");
    const SortOption up{Field::alphabetically, Direction::ascending};
    const SortOption down{Field::alphabetically, Direction::descending};

    struct Pair {
        const char* what;
        Item lhs;
        Item rhs;
        SortOption option;
        bool before;
        bool after;
    };
    // A region's section leads its own entries even when descending. Otherwise region texts
    // decide: Tokyo in Asia comes before the Europe section when ascending and after it when
    // descending. For countries the recent flag matters only within one country, so Austria
    // without it still precedes Germany with it. A location entry is ordered by its cluster:
    // Tokyo's place with Vienna behind it sorts under Austria and so comes before Berlin.
    const std::vector<Pair> pairs = {
        {"headers by rank", Item::header(OVClusterListFilter::locations), Item::header(OVClusterListFilter::physical), up, true, false},
        {"a header before everything", Item::header(OVClusterListFilter::all), Item::optimal(OptimalType::optimalLocation), up, true, false},
        {"a header before a country", Item::header(OVClusterListFilter::all), Item::country(austria, true), down, true, false},
        {"optimal entries", Item::optimal(OptimalType::optimalLocation), Item::optimal(OptimalType::neigbourCountry), up, true, false},
        {"optimal before a section", Item::optimal(OptimalType::neigbourCountry), Item::section(SectionType::header()), up, true, false},
        {"optimal before a location", Item::optimal(OptimalType::neigbourCountry), Item::location(tokyo.place(), tokyo), up, true, false},
        {"sections by type", Item::section(SectionType::favourites()), Item::section(SectionType::list(OVClusterListFilter::p2p)), up,
         true, false},
        {"a list section before any place", Item::section(SectionType::list(OVClusterListFilter::all)), Item::country(austria, false), up,
         true, false},
        {"a region's section before its country", Item::section(SectionType::region(europe)), Item::country(germany, false), down, true,
         false},
        {"a region's section before a later region's entry", Item::section(SectionType::region(asia)), Item::cluster(berlin, false), up,
         true, false},
        {"an earlier region's entry before a region's section", Item::cluster(tokyo, false), Item::section(SectionType::region(europe)),
         up, true, false},
        {"region sections descending", Item::section(SectionType::region(europe)), Item::cluster(tokyo, false), down, true, false},
        {"an entry of an equal region text before the section", Item::country(japan, false),
         Item::section(SectionType::region(region("AZ", "asia"))), up, true, false},
        {"recent country first", Item::country(germany, true), Item::country(germany, false), up, true, false},
        {"recent country first whatever the single-location flag", Item::country(germany, true), Item::country(singleGermany, false), up,
         true, false},
        {"countries by sort text", Item::country(austria, false), Item::country(germany, true), up, true, false},
        {"countries descending", Item::country(austria, false), Item::country(germany, true), down, false, true},
        {"a country before its own clusters", Item::country(germany, false), Item::cluster(berlin, true), down, true, false},
        {"a country before its own locations", Item::country(singleGermany, false), Item::location(berlin.place(), berlin), up, true,
         false},
        {"a country after an earlier country's cluster", Item::country(germany, false), Item::cluster(vienna, false), up, false, true},
        {"a country before a later country's cluster", Item::country(austria, false), Item::cluster(berlin, false), up, true, false},
        {"a country before any static cluster", Item::country(japan, false), Item::cluster(viennaStatic, false), up, true, false},
        {"clusters by their own order, recent flags aside", Item::cluster(vienna, false), Item::cluster(berlin, true), up, true, false},
        {"a location by its value", Item::location(tokyo.place(), vienna), Item::cluster(berlin, false), up, true, false},
        {"equal clusters", Item::cluster(berlin, true), Item::cluster(berlin, false), up, false, false},
        {"another continent is no matter", Item::country(country("BR", "brazil", americas), false), Item::country(austria, false), up,
         false, true},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(std::string(p.what) + ", " + describe(p.option));
        EXPECT_EQ(Item::isOrderedBefore(p.lhs, p.rhs, p.option), p.before);
        // The swapped question goes through the form that returns a comparison, so both forms are
        // tested against the same row.
        EXPECT_EQ(Item::isOrderedBefore(p.option)(p.rhs, p.lhs), p.after);
    }
}

// Dates decide only when both entries have one. Otherwise the ordinary entry order answers.
TEST(ListOrderingTests, ByDateFallsBackToTheEntryOrder)
{
    const auto germany = country("DE", "germany");
    const auto at = [](double seconds) { return Platform::Date::fromUnixSeconds(seconds); };
    // One shape is reused and changed between calls, so a field that is not set again keeps its
    // last value. That is how the second cluster gets the date 100 of the first.
    ClusterShape shape;
    shape.country = germany;
    shape.locationSort = "a";
    shape.lastConnectionDate = at(100);
    const auto early = cluster(shape);
    shape.locationSort = "b";
    const auto sameTime = cluster(shape);
    shape.locationSort = "z";
    shape.lastConnectionDate = at(200);
    const auto late = cluster(shape);
    shape.locationSort = "c";
    // Clears the date left over from the previous cluster, which would otherwise be 200.
    shape.lastConnectionDate.reset();
    const auto never = cluster(shape);
    auto datedCountry = country("AT", "austria");
    // The country sorts first by text but has the latest date, so its row tells date order from
    // entry order: 300 against 200 puts it after the cluster.
    datedCountry.lastConnectionDate = at(300);

    const SortOption option{};
    struct Pair {
        const char* what;
        Item lhs;
        Item rhs;
        bool before;
        bool after;
    };
    // Equal dates are a tie and do not fall back: the clusters with texts "a" and "b" at 100 give
    // false both ways. With one date missing, the texts "b" and "c" decide. Headers and the
    // optimal entry have no date and keep their place in front.
    const std::vector<Pair> pairs = {
        {"earlier first", Item::cluster(late, false), Item::cluster(early, false), false, true},
        {"equal dates", Item::cluster(early, false), Item::cluster(sameTime, true), false, false},
        {"a location by its value's date", Item::location(late.place(), late), Item::location(early.place(), early), false, true},
        {"a country by its own date", Item::country(datedCountry, false), Item::cluster(late, false), false, true},
        {"one date absent: entry order", Item::cluster(never, false), Item::cluster(sameTime, false), false, true},
        {"no dates: entry order", Item::cluster(never, false), Item::country(germany, false), false, true},
        {"a header: entry order", Item::cluster(early, false), Item::header(OVClusterListFilter::p2p), false, true},
        {"optimal: entry order", Item::optimal(OptimalType::optimalLocation), Item::cluster(early, false), true, false},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.what);
        EXPECT_EQ(Item::sortByDate(p.lhs, p.rhs, option), p.before);
        // Asking the reverse as well separates a true tie from a pair that is merely in the wrong
        // order.
        EXPECT_EQ(Item::sortByDate(p.rhs, p.lhs, option), p.after);
    }
}

} // namespace ListModelTests
