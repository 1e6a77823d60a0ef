// The location selection: its stored form in every JSON form it writes and still reads, the
// live form's properties, equality and ordering, and the optimal entries.

#include "OVModels/ServerLocations/ClusterSelection.hpp"
#include "OVModels/ServerLocations/tests/ServerLocationsListTestSupport.hpp"
#include "OVModels/tests/ServerLocationsTestSupport.hpp"

#include "OVModels/Settings/OVSettingsVPN.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Support/Coding/Coding.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace SelectionTests {

using namespace LocationListTestSupport;
using OVModels::ClusterSelection;
using Storable = ClusterSelection::Storable;
using OptimalType = ClusterSelection::OptimalType;

// Encoding writes ids in upper case, and the expected JSON texts below repeat this one letter for
// letter, so its case matters. The optional is dereferenced unchecked while globals are
// initialised, so the literal must stay a well-formed UUID.
const auto someId = *Support::UUID::fromString("0F4C7E62-95A3-4D1B-8C2E-5B7A9D3E1F20");

TEST(ClusterSelectionStorableTests, EachCaseIsWrittenAsOneKeyAndReadBack)
{
    // Each text is compared byte for byte, which pins the key names and the spelling of the
    // values. Changing one of them would leave selections already stored under the old text
    // unmatched.
    const std::vector<std::pair<Storable, std::string>> cases = {
        {Storable::country("DE"), R"({"country":"DE"})"},
        {Storable::cluster(someId), R"({"cluster":"0F4C7E62-95A3-4D1B-8C2E-5B7A9D3E1F20"})"},
        {Storable::optimal(OptimalType::optimalLocation), R"({"optimal":"optimalLocation"})"},
        {Storable::optimal(OptimalType::neigbourCountry), R"({"optimal":"neigbourCountry"})"},
        {Storable::region("EU"), R"({"region":"EU"})"},
    };
    // Writing and reading are each held against the same literal text. A bare round trip would
    // also pass if both directions shared one mistake, such as a renamed key.
    for (const auto& [value, json] : cases) {
        SCOPED_TRACE(json);
        EXPECT_EQ(Support::Coding::encode(value), json);
        EXPECT_EQ(Support::Coding::decode<Storable>(json), value);
    }
}

TEST(ClusterSelectionStorableTests, OlderFormsAndKeyOrderDecode)
{
    // The id of someId in lower case. A decoded cluster holds the parsed id rather than its text,
    // so both spellings must compare equal.
    const std::string lowerId = "0f4c7e62-95a3-4d1b-8c2e-5b7a9d3e1f20";
    // An expected nullopt means that decoding throws, not that it yields an empty value. Length is
    // counted in characters as a reader sees them: the accented "és" is four bytes and three code
    // points but passes as two characters, while the flag is two code points and fails as one.
    const std::vector<std::pair<std::string, std::optional<Storable>>> cases = {
        // The keyed form keeps a code as written; the bare form upper-cases it.
        {R"({"country":"de"})", Storable::country("de")},
        {R"("de")", Storable::country("DE")},
        {"\"e\xCC\x81s\"", Storable::country("E\xCC\x81S")}, // two characters, three code points
        {"\"\xC3\xA7h\"", Storable::country("\xC3\x87H")},
        {R"("deu")", std::nullopt},
        {R"("d")", std::nullopt},
        {R"("")", std::nullopt},
        {"\"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\"", std::nullopt}, // one flag is one character
        // Optimal names, exactly as they were spelled.
        {R"("optimalLocation")", Storable::optimal(OptimalType::optimalLocation)},
        {R"("neigbourCountry")", Storable::optimal(OptimalType::neigbourCountry)},
        {R"("neighbourCountry")", std::nullopt},
        {R"("OptimalLocation")", std::nullopt},
        // Bare identifiers in either case.
        {"\"" + lowerId + "\"", Storable::cluster(someId)},
        {R"("0F4C7E62-95A3-4D1B-8C2E-5B7A9D3E1F20")", Storable::cluster(someId)},
        {R"({"cluster":")" + lowerId + "\"}", Storable::cluster(someId)},
        // A keyed value that does not decode is skipped; an object is never a bare text.
        {R"({"cluster":"not-a-uuid"})", std::nullopt},
        {R"({"cluster":"de"})", std::nullopt},
        {R"({"optimal":"bogus","region":"EU"})", Storable::region("EU")},
        {R"({"country":5,"cluster":"0F4C7E62-95A3-4D1B-8C2E-5B7A9D3E1F20"})", Storable::cluster(someId)},
        {R"({"country":null,"region":"EU"})", Storable::region("EU")},
        // Keys are tried as country, optimal, cluster, region.
        {R"({"optimal":"optimalLocation","country":"DE"})", Storable::country("DE")},
        {R"({"region":"EU","cluster":"0F4C7E62-95A3-4D1B-8C2E-5B7A9D3E1F20","optimal":"neigbourCountry"})",
         Storable::optimal(OptimalType::neigbourCountry)},
        {R"({"region":"EU","cluster":"0F4C7E62-95A3-4D1B-8C2E-5B7A9D3E1F20"})", Storable::cluster(someId)},
        {R"({"region":"","unknown":1})", Storable::region("")},
        {R"({})", std::nullopt},
        {R"({"countries":"DE"})", std::nullopt},
        {R"(5)", std::nullopt},
        {R"(null)", std::nullopt},
        {R"(["DE"])", std::nullopt},
        {R"(true)", std::nullopt},
    };
    for (const auto& [json, expected] : cases) {
        SCOPED_TRACE(json);
        // The optional only steers the test: with a value the decoded result is compared, and
        // without one the flow drops to the block that demands an error.
        if (expected) {
            EXPECT_EQ(Support::Coding::decode<Storable>(json), *expected);
            continue;
        }
        // The error is caught by hand instead of with EXPECT_THROW because its kind, text and path
        // are checked too. An exception of another type is not caught here and fails the test.
        try {
            (void)Support::Coding::decode<Storable>(json);
            // Reached only if decoding returned normally. It records the failure without ending
            // the test, so the remaining rows still run.
            ADD_FAILURE() << "decoded";
        } catch (const Support::Coding::DecodingError& error) {
            // The error is the same for every rejected shape, be it a number, an array, a bare
            // text or an object without a usable key.
            EXPECT_EQ(error.kind(), Support::Coding::DecodingError::Kind::dataCorrupted);
            EXPECT_EQ(error.debugDescription(), "Can't decode value");
            // The path names all four keys at once instead of the one that failed. Its order, with
            // cluster ahead of optimal, is not the order in which the keys are tried.
            EXPECT_EQ(error.codingPath(), (Support::Coding::CodingPath{"country", "cluster", "optimal", "region"}));
        }
    }
}

TEST(ClusterSelectionStorableTests, ListsAndOptionalsKeepTheForm)
{
    // Neither entry is sorted or merged: the region stays ahead of the country, and each element
    // keeps its one-key object inside the array.
    const std::vector<Storable> list = {Storable::region("AS"), Storable::country("JP")};
    const auto json = Support::Coding::encode(list);
    EXPECT_EQ(json, R"([{"region":"AS"},{"country":"JP"}])");
    EXPECT_EQ(Support::Coding::decode<std::vector<Storable>>(json), list);
    // Forms may be mixed within one list, since each element is decoded by itself: the bare "jp"
    // is upper-cased to JP while its neighbour is read by key.
    EXPECT_EQ(Support::Coding::decode<std::vector<Storable>>(R"(["jp",{"optimal":"optimalLocation"}])"),
              (std::vector<Storable>{Storable::country("JP"), Storable::optimal(OptimalType::optimalLocation)}));
    // Only the optional accepts null. The same text decoded as a plain selection throws, as the
    // table in the previous test shows.
    EXPECT_EQ(Support::Coding::decode<std::optional<Storable>>("null"), std::nullopt);
}

TEST(ClusterSelectionStorableTests, TheVPNSettingsKeepTheCurrentSelectionAsJSON)
{
    // Declared first so that it is destroyed last, after the settings and the suite handle.
    TestSupport::TempRoot root;
    auto suite = Platform::UserDefaults::suite("cluster-selection-setting");
    // One suite fills both constructor parameters, so the raw reads and writes through it below
    // meet the setting whichever of the two holds it.
    const OVModels::OVSettingsVPN settings(suite, suite);
    // The name is spelled out because it is the address of data already stored. The raw accesses
    // below use the same literal, and a renamed key would no longer find an earlier selection.
    EXPECT_EQ(OVModels::OVSettingsVPN::currentClusterSelectionKey().keyName(), "vpn_clusterSelectionStorable");
    EXPECT_EQ(settings.currentClusterSelection(), std::nullopt);
    settings.setCurrentClusterSelection(Storable::cluster(someId));
    EXPECT_EQ(settings.currentClusterSelection(), Storable::cluster(someId));
    // Reading past the settings shows the stored shape: a data value holding the JSON bytes, not a
    // string or a dictionary.
    const auto stored = suite->data("vpn_clusterSelectionStorable");
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::string(stored->begin(), stored->end()), R"({"cluster":"0F4C7E62-95A3-4D1B-8C2E-5B7A9D3E1F20"})");
    // What older versions stored still reads; what cannot be read reads as absent.
    const std::string bare = R"("at")";
    suite->set("vpn_clusterSelectionStorable", Platform::PropertyListValue(Platform::PropertyListData(bare.begin(), bare.end())));
    EXPECT_EQ(settings.currentClusterSelection(), Storable::country("AT"));
    // This is well-formed JSON, but three letters are neither a country, an optimal name nor an
    // id. Decoding it directly throws; the setting turns that into nullopt, so a caller can't tell
    // it from a selection that was never made.
    const std::string unreadable = R"("deu")";
    suite->set("vpn_clusterSelectionStorable", Platform::PropertyListValue(Platform::PropertyListData(unreadable.begin(), unreadable.end())));
    EXPECT_EQ(settings.currentClusterSelection(), std::nullopt);
    // The unreadable data is still stored at this point, and the getter already answers nullopt.
    // Only the raw lookup that follows can prove that setting nullopt removes the entry instead of
    // writing a JSON null.
    settings.setCurrentClusterSelection(std::nullopt);
    EXPECT_FALSE(suite->object("vpn_clusterSelectionStorable"));
}

TEST(ClusterSelectionOptimalTypeTests, RawValuesCasesOrderAndJSON)
{
    // The list is given in the same order that the comparison below defines, so showing the cases
    // as listed and sorting them agree.
    EXPECT_EQ(OVModels::clusterSelectionOptimalTypeAllCases(),
              (std::vector<OptimalType>{OptimalType::optimalLocation, OptimalType::neigbourCountry}));
    EXPECT_TRUE(OptimalType::optimalLocation < OptimalType::neigbourCountry);
    EXPECT_FALSE(OptimalType::neigbourCountry < OptimalType::optimalLocation);
    // A value must not precede itself, or the comparison would be no strict weak ordering and
    // unfit for std::sort and ordered containers.
    EXPECT_FALSE(OptimalType::optimalLocation < OptimalType::optimalLocation);
    // Walking the full list means a case added to it is checked for its way back from the raw
    // value too. The JSON is just the raw value in quotes, which holds while no raw value needs
    // escaping.
    for (const auto type : OVModels::clusterSelectionOptimalTypeAllCases()) {
        EXPECT_EQ(OVModels::clusterSelectionOptimalTypeFromRawValue(OVModels::rawValue(type)), type);
        EXPECT_EQ(Support::Coding::encode(type), "\"" + OVModels::rawValue(type) + "\"");
    }
    // Raw values are storage names, so they are matched by exact spelling and case: a more usual
    // spelling or a lower-case L is refused, not mapped to the nearest case.
    EXPECT_EQ(OVModels::rawValue(OptimalType::neigbourCountry), "neigbourCountry");
    EXPECT_EQ(OVModels::clusterSelectionOptimalTypeFromRawValue("neighbourCountry"), std::nullopt);
    EXPECT_EQ(OVModels::clusterSelectionOptimalTypeFromRawValue("optimallocation"), std::nullopt);
    EXPECT_THROW((void)Support::Coding::decode<OptimalType>(R"("fastest")"), Support::Coding::DecodingError);
    // Hashes in general may collide. This asks only that these two particular values don't.
    EXPECT_NE(std::hash<OptimalType>{}(OptimalType::optimalLocation), std::hash<OptimalType>{}(OptimalType::neigbourCountry));
}

using ClusterSelectionTitlesTests = ShippedTablesTest;

TEST_F(ClusterSelectionTitlesTests, OptimalTitlesComeFromTheListTable)
{
    EXPECT_EQ(OVModels::localizedTitle(OptimalType::optimalLocation), L10n::ClustersList::optimalLocationFastestLocation());
    EXPECT_EQ(OVModels::localizedTitle(OptimalType::neigbourCountry), L10n::ClustersList::optimalLocationCity());
    // If the table lookup failed and gave back its key, both sides of the equalities above would
    // be that key and still match. Comparing with the keys themselves rules this out.
    EXPECT_NE(OVModels::localizedTitle(OptimalType::optimalLocation), "optimal_location_fastest_location");
    EXPECT_NE(OVModels::localizedTitle(OptimalType::neigbourCountry), "optimal_location_city");
}

TEST(ClusterSelectionTests, PropertiesOfEachCase)
{
    const auto germany = country("DE", "germany");
    const auto berlin = cluster(OVClusterType::generic, germany, "berlin");
    const auto europe = regionCluster("EU", "europe");
    // Here `selected` is set for the location row alone. A country or region selection names no
    // single location, so those rows expect nullopt, and the expected id is derived from the same
    // member.
    struct Case {
        std::string name;
        ClusterSelection selection;
        Storable storable;
        std::optional<OVCluster> selected;
        bool isOptimal;
    };
    const std::vector<Case> cases = {
        {"country", ClusterSelection::country(germany, true), Storable::country("DE"), std::nullopt, false},
        {"cluster", ClusterSelection::cluster(berlin, true), Storable::cluster(berlin.id()), berlin, false},
        {"optimal", ClusterSelection::optimal(OptimalType::neigbourCountry), Storable::optimal(OptimalType::neigbourCountry),
         std::nullopt, true},
        {"region", ClusterSelection::region(europe), Storable::region("EU"), std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.selection.storable(), c.storable);
        EXPECT_EQ(c.selection.selectedCluster(), c.selected);
        EXPECT_EQ(c.selection.selectedClusterId(), c.selected ? std::optional(c.selected->id()) : std::nullopt);
        EXPECT_EQ(c.selection.isOptimal(), c.isOptimal);
    }
    // Recent flags are dropped from the stored form and kept by equality and hashing.
    EXPECT_EQ(ClusterSelection::cluster(berlin, false).storable(), ClusterSelection::cluster(berlin, true).storable());
    EXPECT_NE(ClusterSelection::cluster(berlin, false), ClusterSelection::cluster(berlin, true));
    EXPECT_NE(ClusterSelection::country(germany, false), ClusterSelection::country(germany, true));
    // The copy differs from the original in its displayed name only. Equality must ignore that,
    // otherwise a selection would stop matching itself once the names are shown in another
    // language.
    auto renamed = germany;
    renamed.localizedName = "Deutschland";
    EXPECT_EQ(ClusterSelection::country(renamed, true), ClusterSelection::country(germany, true));
    // Five entries go in and four stay: the two German countries are equal and merge into one, the
    // two Berlin entries differ in their recent flag and remain two, and the region adds one. The
    // merge also needs equal values to hash alike.
    const std::unordered_set<ClusterSelection> set = {ClusterSelection::country(germany, true), ClusterSelection::country(renamed, true),
                                                      ClusterSelection::cluster(berlin, true), ClusterSelection::cluster(berlin, false),
                                                      ClusterSelection::region(europe)};
    EXPECT_EQ(set.size(), 4u);
}

TEST(ClusterSelectionTests, SelectionKindsAndDirectionsOrderPairs)
{
    const auto austria = country("AT", "austria");
    const auto japan = country("JP", "japan");
    // These two share a sort text and differ only in code, so the sort text can't decide and the
    // code has to. The two regions named "europe" below do the same for regions.
    const auto sameA = country("XA", "same");
    const auto sameB = country("XB", "same");
    const auto optimal = ClusterSelection::optimal(OptimalType::optimalLocation);
    const auto neighbour = ClusterSelection::optimal(OptimalType::neigbourCountry);
    const auto japanCountry = ClusterSelection::country(japan, false);
    const auto japanRecent = ClusterSelection::country(japan, true);
    const auto austriaCountry = ClusterSelection::country(austria, false);
    const auto tokyo = ClusterSelection::cluster(cluster(OVClusterType::generic, japan, "tokyo"), false);
    const auto viennaStatic = ClusterSelection::cluster(cluster(OVClusterType::static_, austria, "vienna"), false);
    // The same country and city as the static entry above, but generic. The pair shows how the
    // type of a location alone moves it to the other side of a country.
    const auto viennaGeneric = ClusterSelection::cluster(cluster(OVClusterType::generic, austria, "vienna"), true);
    const auto asia = ClusterSelection::region(regionCluster("AS", "asia"));
    const auto europe = ClusterSelection::region(regionCluster("EU", "europe"));
    const auto europeTwin = ClusterSelection::region(regionCluster("EV", "europe"));

    // `before` is the answer for lhs against rhs and `after` the answer with the two exchanged.
    // Both false means that neither precedes the other; both true would contradict a strict
    // ordering, so no row has it.
    struct Pair {
        const char* what;
        ClusterSelection lhs;
        ClusterSelection rhs;
        SortOption option;
        bool before;
        bool after;
    };
    const SortOption up{Field::alphabetically, Direction::ascending};
    const SortOption down{Field::alphabetically, Direction::descending};
    // Load is no measure for countries and regions. With this option they fall back to ascending
    // text and ignore the descending direction, so Asia still precedes Europe.
    const SortOption loadDown{Field::byLoad, Direction::descending};
    // Direction only turns the order inside one kind, such as region against region. The rank
    // between kinds stays: optimal entries, then regions, then countries and locations. Among the
    // latter, generic Vienna precedes Japan because Austria sorts earlier, yet Japan precedes
    // static Vienna.
    const std::vector<Pair> pairs = {
        {"optimal entries", optimal, neighbour, up, true, false},
        {"optimal before a region", neighbour, asia, up, true, false},
        {"optimal before a country", optimal, japanCountry, down, true, false},
        {"region before a country", europe, austriaCountry, up, true, false},
        {"region before a location", europe, tokyo, down, true, false},
        {"regions by sort text", asia, europe, up, true, false},
        {"regions descending", asia, europe, down, false, true},
        {"regions of one sort text by code", europe, europeTwin, up, true, false},
        {"region twins descending", europe, europeTwin, down, false, true},
        {"regions under load ascend", asia, europe, loadDown, true, false},
        {"a region is not before itself", europe, europe, up, false, false},
        {"countries by sort text", austriaCountry, japanCountry, up, true, false},
        {"countries descending", austriaCountry, japanCountry, down, false, true},
        {"countries under load ascend", austriaCountry, japanCountry, loadDown, true, false},
        {"countries of one sort text by code", ClusterSelection::country(sameA, false), ClusterSelection::country(sameB, false), up,
         true, false},
        {"recent country first", japanRecent, japanCountry, up, true, false},
        {"same country and flag", japanCountry, japanCountry, up, false, false},
        {"country before its own location", japanCountry, tokyo, down, true, false},
        {"country after another country's generic location", japanCountry, viennaGeneric, up, false, true},
        {"country before a generic location of a later country", austriaCountry, tokyo, up, true, false},
        // The mended rule: a country precedes every location that is not generic.
        {"country before another country's static location", japanCountry, viennaStatic, up, true, false},
        {"country before another country's static location descending", japanCountry, viennaStatic, down, true, false},
        {"locations by their own order", viennaGeneric, tokyo, up, true, false},
        {"generic before static", tokyo, viennaStatic, up, true, false},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(std::string(p.what) + ", " + describe(p.option));
        // Both ways of asking are used: the direct call with three arguments, and the predicate
        // built from an option, as a sort would take it. Exchanging the operands in the second
        // call also tests the reverse answer.
        EXPECT_EQ(ClusterSelection::isOrderedBefore(p.lhs, p.rhs, p.option), p.before);
        EXPECT_EQ(ClusterSelection::isOrderedBefore(p.option)(p.rhs, p.lhs), p.after);
    }
}

} // namespace SelectionTests
