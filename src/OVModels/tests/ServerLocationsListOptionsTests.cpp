// The location list's filter (ranks, texts, fetched lists, offered cases) and its sort option's
// named values and copies.

#include "OVModels/ServerLocations/ClusterListEnums.hpp"
#include "OVModels/ServerLocations/ClusterListModel.hpp"

#include "ServerLocationsTestSupport.hpp"
#include "Support/Coding/Coding.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

using OVModels::OVClusterListFilter;
using F = OVClusterListFilter;
using SortOption = OVModels::ClusterListModel::SortOption;
using Field = OVModels::ClusterListModel::SortField;
using Direction = OVModels::ClusterListModel::SortDirection;

// The tests loop over this list to cover the filters, so a new filter has to be added here or
// those loops will miss it. The order differs from the rank order on purpose of the sorting test,
// which needs unsorted input.
const std::vector<F> everyFilter = {F::physical, F::virtual_, F::obfuscated, F::staticIP, F::p2p, F::multiHop,
    F::locations, F::all, F::menuPopUp, F::spotlight};

TEST(ListFilterTests, RawValuesAreExact)
{
    // The raw texts follow no single style: static_ip and menu_popup use underscores, while
    // multiHop uses a capital. The enumerator spellings are refused below.
    EXPECT_EQ(OVModels::ovClusterListFilterFromRawValue("static_ip"), F::staticIP);
    EXPECT_EQ(OVModels::ovClusterListFilterFromRawValue("menu_popup"), F::menuPopUp);
    EXPECT_EQ(OVModels::ovClusterListFilterFromRawValue("multiHop"), F::multiHop);
    for (const char* text : {"staticIP", "menuPopUp", "multihop", "Physical", "", "virtual_"}) {
        EXPECT_FALSE(OVModels::ovClusterListFilterFromRawValue(text)) << text;
    }
    for (const auto filter : everyFilter) {
        EXPECT_EQ(OVModels::ovClusterListFilterFromRawValue(OVModels::rawValue(filter)), filter);
    }
}

TEST(ListFilterTests, OrderIsByRank)
{
    auto sorted = everyFilter;
    // std::sort compares with operator<, which must follow rank() and not the order in which the
    // enumerators are declared.
    std::sort(sorted.begin(), sorted.end());
    const std::vector<F> expected = {F::locations, F::physical, F::virtual_, F::p2p, F::staticIP, F::multiHop,
        F::menuPopUp, F::spotlight, F::obfuscated, F::all};
    EXPECT_EQ(sorted, expected);
    // The largest 64-bit value guarantees that no filter can rank after "all", and -1 puts
    // "locations" first.
    EXPECT_EQ(OVModels::rank(F::all), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(OVModels::rank(F::locations), -1);
    EXPECT_TRUE(F::obfuscated > F::spotlight);
    EXPECT_TRUE(F::p2p <= F::p2p);
    EXPECT_TRUE(F::p2p >= F::virtual_);
    EXPECT_FALSE(F::p2p < F::p2p);
    // Ordered sets follow the ranks too.
    const std::set<F> set(everyFilter.begin(), everyFilter.end());
    // A set treats values of equal rank as duplicates and drops one, so getting the full list back
    // also shows that the ranks are distinct.
    EXPECT_EQ(std::vector<F>(set.begin(), set.end()), expected);
}

TEST(ListFilterTests, OfferedCasesAndFetchedLists)
{
    // The offered order is separate from the ranks: multiHop comes before staticIP here, but after
    // it when sorted.
    EXPECT_EQ(OVModels::ovClusterListFilterAllCases(), (std::vector<F>{F::physical, F::virtual_, F::p2p, F::multiHop, F::staticIP}));
    const std::vector<F> plain = {F::locations, F::staticIP, F::multiHop};
    for (const auto filter : {F::physical, F::virtual_, F::staticIP, F::p2p, F::multiHop, F::locations}) {
        // These six filters all load the same three lists. Physical, virtual and P2P have no list
        // of their own in the result.
        EXPECT_EQ(OVModels::clusterListFiltersToFecth(filter), plain) << OVModels::rawValue(filter);
    }
    // The remaining four are fetched under their own name, as a list of one.
    for (const auto filter : {F::obfuscated, F::all, F::menuPopUp, F::spotlight}) {
        EXPECT_EQ(OVModels::clusterListFiltersToFecth(filter), std::vector<F>{filter}) << OVModels::rawValue(filter);
    }
    for (const auto filter : everyFilter) {
        EXPECT_FALSE(OVModels::isRecentSectionAvailable(filter));
        EXPECT_EQ(OVModels::isDescriptionVisible(filter), filter == F::virtual_ || filter == F::p2p);
    }
}

class ListFilterTextsTest : public ShippedTablesTest {
};

TEST_F(ListFilterTextsTest, TitlesDescriptionsAndQuestions)
{
    struct Case {
        F filter;
        const char* title;
        const char* description;
    };
    const Case cases[] = {
        {F::physical, "Physical locations", "Servers that are physically in the country shown."},
        {F::obfuscated, "Physical locations", "Servers that are physically in the country shown."},
        {F::virtual_, "Virtual locations", "Servers elsewhere that give you an IP address of the country shown."},
        {F::staticIP, "Static IP", "Keep the same IP address every time you connect."},
        {F::p2p, "P2P", "Servers optimized for torrenting and file sharing."},
        {F::multiHop, "MultiHop", "Route your traffic through two countries for extra privacy."},
        {F::locations, "Locations", "Countries and cities around the world."},
        {F::all, "All locations", "Every location we offer."},
        {F::menuPopUp, "Filter locations", "Show only the kind of location you need."},
        {F::spotlight, "Spotlight", "Locations we recommend right now."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OVModels::localizedTitle(c.filter), c.title);
        EXPECT_EQ(OVModels::localizedDescription(c.filter), c.description);
        const auto question = OVModels::localizedQuestion(c.filter);
        // Must be an ASSERT, because the lines below dereference the question.
        ASSERT_TRUE(question);
        EXPECT_FALSE(question->empty());
        // A question containing this prefix would be a table key shown in place of its text.
        EXPECT_EQ(question->find("cluster_list"), std::string::npos) << *question;
    }
    EXPECT_EQ(OVModels::localizedQuestion(F::obfuscated), OVModels::localizedQuestion(F::physical));

    environment->setPreferredLanguages({"de"});
    L10n::reloadLocalizations();
    EXPECT_EQ(OVModels::localizedTitle(F::physical), "Physische Standorte");
    EXPECT_EQ(OVModels::localizedTitle(F::p2p), "P2P");
    EXPECT_EQ(OVModels::localizedQuestion(F::all), "Unsicher, was Sie wählen sollen?");
}

// The tables are compared in both directions, but not equally: an English key must exist in German
// only if it is a filter key, while each German key must exist in English.
TEST(ListFilterTextsShipped, EveryFilterKeyIsInEnglishAndGerman)
{
    const auto german = shippedKeys("de", "ClustersList");
    const auto english = shippedKeys("en", "ClustersList");
    std::size_t filterKeys = 0;
    for (const auto& key : english) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (key.rfind("cluster_list_filter_", 0) == 0) {
            ++filterKeys;
            EXPECT_TRUE(german.count(key)) << key;
        }
    }
    // The fixed count keeps the loop from passing on an empty table. Adding or removing a filter
    // text means changing this number.
    EXPECT_EQ(filterKeys, 25u);
    for (const auto& key : german) {
        EXPECT_TRUE(english.count(key)) << key;
    }
}

TEST(SortOptionTests, NamedValuesAndCopies)
{
    // The value named default_ is not what a default-constructed option holds: default_ sorts
    // alphabetically, while SortOption{} sorts by load.
    EXPECT_EQ(SortOption::default_, (SortOption{Field::alphabetically, Direction::ascending}));
    EXPECT_EQ(SortOption::byLoadAscending, (SortOption{Field::byLoad, Direction::ascending}));
    // The settings default.
    EXPECT_EQ(SortOption{}, SortOption::byLoadAscending);
    // The keys are written in alphabetical order, so direction comes before field although the
    // braces list field first.
    EXPECT_EQ(Support::Coding::encode(SortOption::default_), R"({"direction":"ascending","field":"alphabetically"})");

    // Each setting call returns a changed copy and keeps the other half: changing the field
    // retains descending. The last comparison confirms that the original is untouched.
    const SortOption option{Field::byLoad, Direction::descending};
    EXPECT_EQ(option.settingSortField(Field::alphabetically), (SortOption{Field::alphabetically, Direction::descending}));
    EXPECT_EQ(option.settingDirection(Direction::ascending), (SortOption{Field::byLoad, Direction::ascending}));
    EXPECT_EQ(option, (SortOption{Field::byLoad, Direction::descending}));
    // Both keys are required. A missing direction raises an error and is not filled in with
    // ascending.
    EXPECT_THROW((void)Support::Coding::decode<SortOption>(R"({"field":"byLoad"})"), Support::Coding::DecodingError);
}

} // namespace
