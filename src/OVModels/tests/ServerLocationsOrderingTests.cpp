// Orders of locations (strict weak orders over mixed random values, the specified pairs, the
// stable load sort), search terms, and the country-code table's reading.

#include "OVModels/Locale/LocalePreferences.hpp"
#include "OVModels/ServerLocations/OVClusterOrdering.hpp"
#include "OVModels/Utilities/StringExtensions.hpp"
#include "OVModels/tests/ServerLocationsTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace OVModels;
using Field = ClusterListModel::SortField;
using Direction = ClusterListModel::SortDirection;

// The two sort fields crossed with the two directions. The order-law test and the check on doubles
// loop over this list, so a field or direction added to the model is covered there once it is
// added here too.
const std::vector<SortOption> allOptions = {
    {Field::alphabetically, Direction::ascending},
    {Field::alphabetically, Direction::descending},
    {Field::byLoad, Direction::ascending},
    {Field::byLoad, Direction::descending},
};

// Builds a location from just the parts the orders are tested on. The code serves for both the
// place and its country, while the two sort texts are given apart, so a test can make country and
// location point in opposite directions. A fresh id is drawn on each call: two values made from
// equal arguments still differ by id.
OVCluster value(OVClusterType type, const std::string& code, const std::string& countrySort, const std::string& locationSort,
                std::int64_t load, std::shared_ptr<const OVCluster> exit = nullptr)
{
    OVCluster::Fields fields;
    fields.id = Support::UUID::random();
    fields.location.code = code;
    fields.location.sortString = locationSort;
    fields.location.country.code = code;
    fields.location.country.sortString = countrySort;
    fields.exitCluster = std::move(exit);
    return OVCluster(std::move(fields), type, load);
}

// Every type, few countries (two codes share one sort text), few names and loads, doubles with
// and without exits (exits of their own mixed types).
std::vector<OVCluster> randomValues(std::mt19937& random, std::size_t count)
{
    const std::vector<OVClusterType> types = {OVClusterType::generic, OVClusterType::static_, OVClusterType::double_,
                                              OVClusterType::transit, OVClusterType::exit, OVClusterType::obfuscated,
                                              OVClusterType::dedicatedIp, OVClusterType::region, OVClusterType::zephrel};
    // XA and XB share one sort text on purpose, so that comparisons reach the step where the
    // country code breaks the tie.
    const std::vector<std::pair<std::string, std::string>> countries = {{"DE", "germany"}, {"AT", "austria"}, {"XA", "same"}, {"XB", "same"}};
    // The empty name and the repeated word "same" make ties and empty sort texts likely in a small
    // sample.
    const std::vector<std::string> names = {"berlin", "wien", "same", ""};
    // Gives an index from 0 to size - 1. The size must be at least 1, because 0 - 1 wraps round to
    // the largest size_t.
    const auto pick = [&random](std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(random); };
    const auto make = [&](OVClusterType type, std::shared_ptr<const OVCluster> exit) {
        const auto& [code, sort] = countries[pick(countries.size())];
        // Loads come out as 0, 10 or 20, few enough that many values tie. The two picks among
        // these arguments may run in either order, and the distribution's method is left to the
        // standard library, so one seed can give different values on another toolchain.
        return value(type, code, sort, names[pick(names.size())], static_cast<std::int64_t>(pick(3)) * 10, std::move(exit));
    };
    std::vector<OVCluster> values;
    while (values.size() < count) {
        const auto type = types[pick(types.size())];
        std::shared_ptr<const OVCluster> exit;
        // About half of the doubles get an exit. The exit is itself made with a null exit, so the
        // chain is never more than one step deep, whatever type the exit has.
        if (type == OVClusterType::double_ && pick(2) == 0) {
            exit = std::make_shared<const OVCluster>(make(types[pick(types.size())], nullptr));
        }
        values.push_back(make(type, std::move(exit)));
    }
    return values;
}

// Sorting with a comparator that breaks these laws is undefined behaviour, so they are checked
// directly. The comparator is run once for each ordered pair and its answers are kept in a table;
// the laws are then checked over each triple of that table. With 60 values that is 3,600
// comparisons and 216,000 triples for one option.
TEST(LocationOrderingTests, EveryOptionIsAStrictWeakOrderOverMixedValues)
{
    // A fixed seed repeats the same picks from run to run on one toolchain. The ids do not come
    // from this generator and still change.
    std::mt19937 random(20261217);
    const auto values = randomValues(random, 60);
    for (const auto& option : allOptions) {
        SCOPED_TRACE(rawValue(option.field) + " " + rawValue(option.direction));
        // This overload takes just the option and returns a comparator, the form a sort call
        // needs.
        const auto less = ClusterOrdering::isOrderedBefore(option);
        const auto n = values.size();
        std::vector<std::vector<bool>> before(n, std::vector<bool>(n));
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                before[i][j] = less(values[i], values[j]);
            }
            // The diagonal of the table: a value must not come before itself. An assertion that
            // ends the test is used here and below, because one broken law could otherwise print
            // thousands of failures.
            ASSERT_FALSE(before[i][i]) << "irreflexive " << i;
        }
        for (std::size_t a = 0; a < n; ++a) {
            for (std::size_t b = 0; b < n; ++b) {
                for (std::size_t c = 0; c < n; ++c) {
                    if (before[a][b] && before[b][c]) {
                        ASSERT_TRUE(before[a][c]) << "transitive " << a << " " << b << " " << c;
                    }
                    // Two values are equivalent when neither comes before the other, and that
                    // relation has to be transitive as well. A comparator that ties a with b and b
                    // with c but puts a before c would pass the transitivity check above, since no
                    // chain of "before" exists, and is caught here.
                    const bool abEquivalent = !before[a][b] && !before[b][a];
                    const bool bcEquivalent = !before[b][c] && !before[c][b];
                    if (abEquivalent && bcEquivalent) {
                        ASSERT_TRUE(!before[a][c] && !before[c][a]) << "incomparability " << a << " " << b << " " << c;
                    }
                }
            }
        }
    }
}

TEST(LocationOrderingTests, TypesLoadsAndDirectionsOrderPairs)
{
    using T = OVClusterType;
    const SortOption option{Field::byLoad, Direction::ascending};
    // Country, location and load are the same for each type, so the type alone can decide the
    // pairs below.
    const auto of = [](T type) { return value(type, "DE", "germany", "berlin", 10); };
    const auto less = [&option](const OVCluster& a, const OVCluster& b) { return ClusterOrdering::isOrderedBefore(a, b, option); };
    // These pairs are not a full ranking. Transit against exit, for example, is not listed, so
    // this test leaves their order open.
    const std::vector<std::pair<T, T>> ordered = {
        {T::generic, T::zephrel}, {T::zephrel, T::obfuscated}, {T::obfuscated, T::static_}, {T::static_, T::double_},
        {T::static_, T::transit}, {T::static_, T::exit}, {T::double_, T::transit}, {T::double_, T::exit},
        {T::generic, T::region}, {T::zephrel, T::dedicatedIp},
    };
    for (const auto& [first, second] : ordered) {
        // Both directions are asked, because a comparator that answered true either way would pass
        // the first check alone.
        EXPECT_TRUE(less(of(first), of(second))) << rawValue(first) << " before " << rawValue(second);
        EXPECT_FALSE(less(of(second), of(first))) << rawValue(second) << " not before " << rawValue(first);
    }

    // By load, descending: countries still ascending; inside one the higher load first; equal
    // loads by ascending location.
    const SortOption loadDown{Field::byLoad, Direction::descending};
    // In each pair the later keys point the other way, which shows which key is compared first.
    // Here AT has the lower load, 1 against 90, and the later location, z against a, yet it leads
    // because its country does. In the next line load 90 beats load 1 although its location is z.
    EXPECT_TRUE(ClusterOrdering::compareClusters(value(T::generic, "AT", "austria", "z", 1), value(T::generic, "DE", "germany", "a", 90), loadDown));
    EXPECT_TRUE(ClusterOrdering::compareClusters(value(T::generic, "DE", "germany", "z", 90), value(T::generic, "DE", "germany", "a", 1), loadDown));
    EXPECT_TRUE(ClusterOrdering::compareClusters(value(T::generic, "DE", "germany", "a", 5), value(T::generic, "DE", "germany", "b", 5), loadDown));

    // Alphabetically, descending: countries and locations descending.
    const SortOption alphaDown{Field::alphabetically, Direction::descending};
    // Descending locations alone would put z before a, so DE leading with location a shows that
    // the country is compared first in this mode too.
    EXPECT_TRUE(ClusterOrdering::compareClusters(value(T::generic, "DE", "germany", "a", 1), value(T::generic, "AT", "austria", "z", 1), alphaDown));
    EXPECT_TRUE(ClusterOrdering::compareClusters(value(T::generic, "DE", "germany", "b", 1), value(T::generic, "DE", "germany", "a", 1), alphaDown));
    // The members are filled by position: the code comes first and the sort text sixth. Reordering
    // the struct's members would change what these literals mean.
    OVClusterCountry austria{"AT", "", false, {}, "", "austria", {}, false, 0};
    OVClusterCountry germany{"DE", "", false, {}, "", "germany", {}, false, 0};
    EXPECT_TRUE(ClusterOrdering::isOrderedBefore(germany, austria, alphaDown));
    // The descending direction of a load sort does not reach the countries: austria stays before
    // germany.
    EXPECT_TRUE(ClusterOrdering::isOrderedBefore(austria, germany, loadDown));
    EXPECT_TRUE(ClusterOrdering::countryOrder(loadDown)(austria, germany));
    EXPECT_TRUE(ClusterOrdering::regionOrder(alphaDown)(OVClusterRegion{"B", "", "", "b"}, OVClusterRegion{"A", "", "", "a"}));
    // Equal countries are unordered in a descending sort too. Turning the order round by negating
    // the ascending answer would return true here and break irreflexivity.
    EXPECT_FALSE(ClusterOrdering::isOrderedBefore(germany, germany, alphaDown));
    // Equal country sort texts go by code.
    OVClusterCountry sameA{"XA", "", false, {}, "", "same", {}, false, 0};
    OVClusterCountry sameB{"XB", "", false, {}, "", "same", {}, false, 0};
    EXPECT_TRUE(ClusterOrdering::isOrderedBefore(sameA, sameB, loadDown));

    // Two doubles of one country: without an exit first; two without are not ordered.
    const auto exit = std::make_shared<const OVCluster>(value(T::exit, "FR", "france", "paris", 1));
    const auto plain = value(T::double_, "DE", "germany", "berlin", 1);
    const auto withExit = value(T::double_, "DE", "germany", "berlin", 1, exit);
    // An exit's presence decides the same way under each of the four options, so neither the field
    // nor the direction turns this rule round. The last check compares two doubles that differ by
    // id alone and finds no order, so the id is not a tie-breaker.
    for (const auto& any : allOptions) {
        EXPECT_TRUE(ClusterOrdering::isOrderedBefore(plain, withExit, any));
        EXPECT_FALSE(ClusterOrdering::isOrderedBefore(withExit, plain, any));
        EXPECT_FALSE(ClusterOrdering::isOrderedBefore(plain, value(T::double_, "DE", "germany", "berlin", 1), any));
    }
}

TEST(LocationOrderingTests, LoadSortIsStable)
{
    // The two locations with load 30 stand on either side of the one with load 10, so their
    // relative order after sorting shows whether input order was kept.
    const auto a = value(OVClusterType::generic, "DE", "germany", "a", 30);
    const auto b = value(OVClusterType::generic, "DE", "germany", "b", 10);
    const auto c = value(OVClusterType::generic, "DE", "germany", "c", 30);
    const auto up = ClusterOrdering::sortByLoad({a, b, c}, Direction::ascending);
    ASSERT_EQ(up.size(), 3u);
    EXPECT_EQ(up[0].id(), b.id());
    EXPECT_EQ(up[1].id(), a.id());
    EXPECT_EQ(up[2].id(), c.id());
    // Equal loads keep input order in this direction too, giving a, c, b. Reversing the ascending
    // result b, a, c would give c, a, b instead.
    const auto down = ClusterOrdering::sortByLoad({a, b, c}, Direction::descending);
    EXPECT_EQ(down[0].id(), a.id());
    EXPECT_EQ(down[1].id(), c.id());
    EXPECT_EQ(down[2].id(), b.id());
}

using SearchTermsTests = ShippedTablesTest;

TEST_F(SearchTermsTests, InitialsAndWordsFolded)
{
    // Each expected set is compared whole, so a surplus term fails as well as a missing one. A
    // text of several words adds its initials, as New York adds ny, and a doubled space adds no
    // empty term. A lone letter is not a term: Rome gives no r, and the x of the accented sample
    // appears only inside ex. A line break parts words but not initials, so the sample with U+2028
    // gives lc and not lac. A tab parts nothing and drops out. Some literals are split in two
    // because a hex escape would otherwise swallow a following A or c.
    const std::vector<std::pair<std::string, SearchStrings>> cases = {
        {"New York", {"new", "york", "ny"}},
        {"New  York", {"new", "york", "ny"}},
        {"Rome", {"rome"}},
        {"S\xC3\xA3o Paulo", {"sao", "paulo", "sp"}},
        {"New\nYork", {"new", "york"}},                               // a line break splits words only
        {"Los\xE2\x80\xA8" "Angeles City", {"los", "angeles", "city", "lc"}}, // U+2028 likewise
        {"Ha\xC2\xA0Noi", {"ha", "noi", "hn"}},                        // U+00A0 is a space separator
        {"A\tB", {"ab"}},
        {"", {}},
        {"e\xCC\x81" "cole x", {"ecole", "ex"}},                       // a grapheme is one character
        {"\xEF\xBC\xB4\xEF\xBD\x8F\xEF\xBD\x8B\xEF\xBD\x99\xEF\xBD\x8F", {"tokyo"}}, // full-width letters
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(searchStrings(text), expected);
    }
}

TEST_F(SearchTermsTests, CountriesLocationsAndTags)
{
    // The code is tried in both letter cases. The initials of the two names also spell gb and uk,
    // and kingdom is a word of the localized name.
    for (const char* code : {"GB", "gb"}) {
        OVClusterCountry country;
        country.code = code;
        country.name = "Great Britain";
        country.localizedName = "United Kingdom";
        const auto terms = searchStrings(country);
        EXPECT_TRUE(terms.count("uk")) << code;
        EXPECT_TRUE(terms.count("gb")) << code;
        EXPECT_TRUE(terms.count("kingdom")) << code;
    }
    OVClusterLocation location;
    location.code = "US";
    location.name = "New York";
    location.localizedName = "Big Apple";
    location.country.code = "US";
    location.country.localizedName = "United States";
    location.country.region = {"NA", "North America", "North America", "north america"};
    const auto terms = searchStrings(location);
    // The terms of a location join those of its name, its localized name, its code and its
    // country: ny and ba are the initials of its two names, while united and states come from the
    // country.
    for (const char* term : {"new", "york", "ny", "big", "apple", "ba", "us", "united", "states"}) {
        EXPECT_TRUE(terms.count(term)) << term;
    }
    EXPECT_FALSE(terms.count("north")); // the region takes no part
    EXPECT_TRUE(searchStrings(location.country.region).count("na"));

    OVCluster::Fields fields;
    fields.location = location;
    // One tag of each outcome: p2p adds a search term, while physical and a tag with a free text
    // add none.
    fields.tags = {OVClusterTag::p2p(), OVClusterTag::physical(), OVClusterTag("custom")};
    const auto tagged = OVCluster(fields, OVClusterType::generic, 0).searchStrings();
    EXPECT_TRUE(tagged.count("p2p"));
    EXPECT_FALSE(tagged.count("physical"));
    EXPECT_FALSE(tagged.count("custom"));
}

// Gives each test a folder of its own under the system's temporary folder and removes it with its
// contents afterwards. The process id in the name keeps test processes running side by side apart.
class CountryTableTest : public ::testing::Test {
protected:
    // The folder path is ready here although it is declared last, because members are initialised
    // before the constructor's body runs.
    CountryTableTest() { std::filesystem::create_directories(folder); }
    ~CountryTableTest() override { std::filesystem::remove_all(folder); }
    // Writes the text to one fixed file name, so each call replaces the table of the call before.
    // The stream is a temporary that is flushed and closed at the end of its statement, before the
    // path is returned to a reader. Binary mode keeps the bytes as given.
    std::filesystem::path write(const std::string& text)
    {
        const auto file = folder / "table.json";
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("ov-test-countries-" + std::to_string(::getpid()));
};

TEST_F(CountryTableTest, ReadsOnlyAnObjectOfTextsWithinTheLimit)
{
    EXPECT_EQ(loadCountryCodeTable(write(R"({"US":"USA","DE":"DEU"})")),
              (std::map<std::string, std::string>{{"US", "USA"}, {"DE", "DEU"}}));
    // Each text fails as a whole and leaves nothing half read: the cut-off object holds a good US
    // entry, yet the table must be empty. The last text is a well-formed object of texts whose
    // value alone fills 1 MiB; with its 9 bytes of framing it is 1,048,585 bytes long.
    const std::vector<std::string> bad = {
        "", "[]", R"({"US":1})", R"({"US":"USA",)", R"({"US":null})", "\"US\"", R"({"US":{"a":"b"}})",
        "{\"US\":\"" + std::string(1024 * 1024, 'x') + "\"}",
    };
    for (const auto& text : bad) {
        // The trace is cut to 20 characters so that the oversized text cannot flood the log.
        SCOPED_TRACE(text.substr(0, 20));
        EXPECT_TRUE(loadCountryCodeTable(write(text)).empty());
    }
    // A path with no file, and a folder where a file is expected, also give an empty table and no
    // exception.
    EXPECT_TRUE(loadCountryCodeTable(folder / "missing.json").empty());
    EXPECT_TRUE(loadCountryCodeTable(folder).empty());
}

} // namespace
