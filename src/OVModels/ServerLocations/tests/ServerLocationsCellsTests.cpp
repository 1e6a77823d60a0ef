// The location list's cells: kinds to and from location types, header, optimal and tab texts,
// the cell configuration's queries and equality, and the favourites list's operations.

#include "OVModels/ServerLocations/LocationCellConfig.hpp"
#include "OVModels/ServerLocations/LocationCellTexts.hpp"
#include "OVModels/ServerLocations/LocationSelectionConfig.hpp"

#include "OVModels/tests/ServerLocationsTestSupport.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace ServerLocationsCellsTests {

using namespace OVModels;
using Kind = LocationCellType;
using H = LocationCellHeaderType;

// The defaulted arguments let a test vary one property at a time. The location code matters mostly
// for region locations, where it takes the place of the identifier as the favourites key.
OVCluster location(OVClusterType type, const Support::UUID& id, const std::string& countryCode = "DE",
                   std::int64_t load = 10, bool singleLocation = true, const std::string& locationCode = "de-ber")
{
    OVCluster::Fields fields;
    fields.id = id;
    fields.hostname = "de-ber-st001.example.net";
    fields.location.code = locationCode;
    fields.location.country.code = countryCode;
    fields.location.country.countryHasSingleLocation = singleLocation;
    return OVCluster(std::move(fields), type, OVClusterLoad(load));
}

// Used in failure messages. It names the case without its payload, so two header kinds of
// different types print the same text.
std::string kindName(const Kind& kind) { return std::string(Kind::name(kind.kind())); }

TEST(CellKindTests, FromAndToLocationTypesAreNotInverse)
{
    const std::pair<OVClusterType, std::optional<Kind>> fromType[] = {
        {OVClusterType::generic, Kind::generic()},
        {OVClusterType::static_, Kind::staticIp()},
        {OVClusterType::double_, Kind::multihop()},
        {OVClusterType::transit, std::nullopt},
        {OVClusterType::exit, std::nullopt},
        {OVClusterType::obfuscated, std::nullopt},
        {OVClusterType::dedicatedIp, Kind::dedicatedIp()},
        {OVClusterType::region, Kind::region()},
        {OVClusterType::zephrel, Kind::generic()},
    };
    for (const auto& [type, kind] : fromType) {
        EXPECT_EQ(Kind::fromClusterType(type), kind) << rawValue(type);
    }

    // The opposite direction has a kind for zephrel that does map to the zephrel type, though the
    // first table never produces that kind. Kinds that stand for layout or for a choice, such as
    // header, optimal or search, have no location type.
    const std::pair<Kind, std::optional<OVClusterType>> toType[] = {
        {Kind::header(H::custom), std::nullopt},
        {Kind::optimal(LocationCellOptimalType::nearest), std::nullopt},
        {Kind::generic(), OVClusterType::generic},
        {Kind::staticIp(), OVClusterType::static_},
        {Kind::multihop(), OVClusterType::double_},
        {Kind::empty(), std::nullopt},
        {Kind::infoContainer(), std::nullopt},
        {Kind::dedicatedIp(), OVClusterType::dedicatedIp},
        {Kind::recentlyUsed(), std::nullopt},
        {Kind::recommendedForYou(), std::nullopt},
        {Kind::region(), OVClusterType::region},
        {Kind::search(), std::nullopt},
        {Kind::zephrel(), OVClusterType::zephrel},
    };
    for (const auto& [kind, type] : toType) {
        EXPECT_EQ(kind.clusterType(), type) << kindName(kind);
        // Checks isHeader against the case for each kind in the table, so it must be true for the
        // header row and false for the other twelve.
        EXPECT_EQ(kind.isHeader(), kind.kind() == Kind::Case::header) << kindName(kind);
    }
}

TEST(CellKindTests, OptimalTextsAndRawValueBounds)
{
    EXPECT_EQ(stringValue(LocationCellOptimalType::fastest), "fastest");
    EXPECT_EQ(stringValue(LocationCellOptimalType::nearest), "nearest");
    EXPECT_EQ(locationCellOptimalTypeFromString("fastest"), LocationCellOptimalType::fastest);
    EXPECT_EQ(locationCellOptimalTypeFromString("nearest"), LocationCellOptimalType::nearest);
    // Parsing is exact: other letter cases and a trailing space are refused. "optimalLocation"
    // belongs to the selection's enum, not to the cell's, and must not be accepted either.
    for (const char* text : {"Fastest", "NEAREST", "", "nearest ", "optimalLocation", "0"}) {
        EXPECT_FALSE(locationCellOptimalTypeFromString(text)) << text;
    }
    // Header raw values end at 11 and list types at 3. The checks sit on both sides of each upper
    // bound, so a value appended to either enum has to move them.
    EXPECT_FALSE(locationCellHeaderTypeFromRawValue(12));
    EXPECT_FALSE(locationCellHeaderTypeFromRawValue(-1));
    EXPECT_EQ(locationCellHeaderTypeFromRawValue(11), H::recommendedForYou);
    EXPECT_FALSE(locationListTypeFromRawValue(4));
    EXPECT_EQ(locationListTypeFromRawValue(3), LocationListType::dedicatedIP);
}

// Adds nothing to its base; it gives these tests a suite name of their own and the base's
// environment, which the language switch below uses.
class CellTextsTest : public ShippedTablesTest {
};

TEST_F(CellTextsTest, HeadersOptimalCellsAndTabs)
{
    struct Case {
        H header;
        const char* title;
        const char* infoTitle; // null: absent
        const char* infoMessage;
        bool infoButtonHidden;
    };
    // The info title and message go together: locations, static IP and multi-hop have both, the
    // others neither. Whether the button is hidden is a separate rule that can't be derived from
    // the texts, as the empty and recommendedForYou headers have no text and still report false.
    const Case cases[] = {
        {H::recents, "Recently used", nullptr, nullptr, true},
        {H::favourites, "Favorites", nullptr, nullptr, true},
        {H::custom, "Custom Locations", nullptr, nullptr, true},
        {H::locations, "Locations", "What is a virtual location?",
         "Servers elsewhere that give you an IP address of the country shown.", false},
        {H::staticIp, "Static IP", "Need the same IP every time?", "Keep the same IP address every time you connect.", false},
        {H::multihop, "Multi-hop", "Need extra privacy?", "Route your traffic through two countries for extra privacy.", false},
        {H::dedicatedIp, "Dedicated IP", nullptr, nullptr, true},
        {H::optimal, "Quick connect", nullptr, nullptr, true},
        {H::preferred, "Current preferred location", nullptr, nullptr, true},
        {H::empty, "", nullptr, nullptr, false},
        {H::recommended, "Recommended", nullptr, nullptr, true},
        {H::recommendedForYou, "Recommended for you", nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.header));
        EXPECT_EQ(headerTitle(c.header), c.title);
        // A null in the table means that the function must return no value, which is different
        // from returning an empty text.
        EXPECT_EQ(headerInfoTitle(c.header), c.infoTitle ? std::optional<std::string>(c.infoTitle) : std::nullopt);
        EXPECT_EQ(headerInfoMessage(c.header), c.infoMessage ? std::optional<std::string>(c.infoMessage) : std::nullopt);
        EXPECT_EQ(isInfoButtonHidden(c.header), c.infoButtonHidden);
    }

    EXPECT_EQ(optimalTitle(LocationCellOptimalType::fastest), "Fastest location");
    EXPECT_EQ(optimalTitle(LocationCellOptimalType::nearest), "Best city");

    const std::pair<LocationListType, const char*> tabs[] = {
        {LocationListType::locations, "Locations"},
        {LocationListType::staticIp, "Static IP"},
        {LocationListType::multihops, "Multi-hop"},
        {LocationListType::dedicatedIP, "Dedicated IP"},
    };
    for (const auto& [tab, title] : tabs) {
        EXPECT_EQ(segmentTitle(tab), title);
    }

    // The language is set first and the tables are reloaded after it. From here on the lookups are
    // German, so the English checks have to stay above this line.
    environment->setPreferredLanguages({"de"});
    L10n::reloadLocalizations();
    EXPECT_EQ(headerTitle(H::recents), "Zuletzt verwendet");
    EXPECT_EQ(headerTitle(H::favourites), "Favoriten");
    // This title is the same in both languages, unlike the others checked here.
    EXPECT_EQ(headerTitle(H::custom), "Custom Locations");
    EXPECT_EQ(headerTitle(H::optimal), "Schnellverbindung");
    EXPECT_EQ(headerTitle(H::preferred), "Aktueller bevorzugter Standort");
    EXPECT_EQ(headerTitle(H::recommendedForYou), "Für Sie empfohlen");
    EXPECT_EQ(optimalTitle(LocationCellOptimalType::fastest), "Schnellster Standort");
    EXPECT_EQ(segmentTitle(LocationListType::multihops), "Multi-Hop");
    EXPECT_EQ(segmentTitle(LocationListType::dedicatedIP), "Dedizierte IP");
}

TEST(LocationCellConfigTests, ConstructionAndQueries)
{
    const auto id = Support::UUID::random();
    const auto plain = location(OVClusterType::generic, id);

    // The two configurations get identical arguments and still have different ids, so an id
    // identifies the object built, not its content.
    const LocationCellConfig first(Kind::generic(), plain, true, true, 4, false);
    const LocationCellConfig second(Kind::generic(), plain, true, true, 4, false);
    EXPECT_NE(first.id(), second.id());
    EXPECT_FALSE(first.recommendedForYouFirstItem());
    EXPECT_FALSE(first.recommendedForYouSecondItem());
    EXPECT_EQ(first.numberOfCities(), 4);
    EXPECT_FALSE(first.showNumberOfCities());

    // The constructor for a pair of items takes no location, flags or count. The checks below pin
    // what those then are: no location, not a favourite, not expanded and 0 cities, while
    // showNumberOfCities is true.
    const LocationCellConfig recommended(Kind::recommendedForYou(), RecommendedForYouCellItemConfig(Kind::generic(), plain),
                                         RecommendedForYouCellItemConfig(Kind::optimal(LocationCellOptimalType::fastest), std::nullopt));
    EXPECT_FALSE(recommended.cluster());
    EXPECT_FALSE(recommended.isFavourite());
    EXPECT_FALSE(recommended.isExpanded());
    EXPECT_EQ(recommended.numberOfCities(), 0);
    EXPECT_TRUE(recommended.showNumberOfCities());
    // Both must hold before the items are dereferenced below; a failed ASSERT ends the test
    // instead of reading an empty optional.
    ASSERT_TRUE(recommended.recommendedForYouFirstItem());
    ASSERT_TRUE(recommended.recommendedForYouSecondItem());
    EXPECT_EQ(recommended.recommendedForYouFirstItem()->cluster, plain);
    EXPECT_EQ(recommended.recommendedForYouSecondItem()->type, Kind::optimal(LocationCellOptimalType::fastest));

    // Works on a copy, so plain stays without a protocol of its own. Having a protocol set is what
    // makes a location custom, whatever the text says.
    auto custom = plain;
    custom.setVpnProtocol("");
    // Same id and country as plain; only the flag that the country has a single location is turned
    // off.
    const auto manyInCountry = location(OVClusterType::generic, id, "DE", 10, false);
    struct Case {
        const char* name;
        Kind kind;
        std::optional<OVCluster> cluster;
        bool isCustom;
        bool isZephreled;
        bool isRegionMultiLocation;
    };
    // Each query is switched on by one row. isZephreled follows the location's type, as the cell
    // kind in that row is generic. isRegionMultiLocation needs both a country of several locations
    // and a cell that isn't a region: the same location gives true in a generic cell and false in
    // a region cell.
    const Case cases[] = {
        {"no location", Kind::generic(), std::nullopt, false, false, false},
        {"plain", Kind::generic(), plain, false, false, false},
        {"custom, empty protocol", Kind::generic(), custom, true, false, false},
        {"zephrel", Kind::generic(), location(OVClusterType::zephrel, id), false, true, false},
        {"country of several", Kind::generic(), manyInCountry, false, false, true},
        {"country of several, region cell", Kind::region(), manyInCountry, false, false, false},
        {"no location, region-less kind", Kind::staticIp(), std::nullopt, false, false, false},
    };
    for (const auto& c : cases) {
        const LocationCellConfig config(c.kind, c.cluster, false, false, 0, true);
        EXPECT_EQ(config.isCustom(), c.isCustom) << c.name;
        EXPECT_EQ(config.isZephreled(), c.isZephreled) << c.name;
        EXPECT_EQ(config.isRegionMultiLocation(), c.isRegionMultiLocation) << c.name;
    }
}

TEST(LocationCellConfigTests, WhatATapSelects)
{
    const auto plain = location(OVClusterType::generic, Support::UUID::random());
    const auto fastest = Kind::optimal(LocationCellOptimalType::fastest);
    const auto nearest = Kind::optimal(LocationCellOptimalType::nearest);
    // The cell's enum and the selection's enum use different names for the same two choices. This
    // mapping connects them, and the table below relies on it for optimal cells.
    EXPECT_EQ(clusterListModelSelection(LocationCellOptimalType::fastest), ClusterSelectionOptimalType::optimalLocation);
    EXPECT_EQ(clusterListModelSelection(LocationCellOptimalType::nearest), ClusterSelectionOptimalType::neigbourCountry);
    struct Case {
        const char* name;
        Kind kind;
        std::optional<OVCluster> cluster;
        std::optional<ClusterSelection> selection;
    };
    // A location wins over the kind: even an optimal cell that has one selects that location.
    // Without a location, only the optimal kinds still select something. A header of type optimal
    // is a header, not an optimal cell, so it selects nothing.
    const Case cases[] = {
        {"location", Kind::generic(), plain, ClusterSelection::cluster(plain, false)},
        {"region cell's location", Kind::region(), plain, ClusterSelection::cluster(plain, false)},
        {"optimal cell with a location", nearest, plain, ClusterSelection::cluster(plain, false)},
        {"nearest without a location", nearest, std::nullopt, ClusterSelection::optimal(ClusterSelectionOptimalType::neigbourCountry)},
        {"fastest without a location", fastest, std::nullopt, ClusterSelection::optimal(ClusterSelectionOptimalType::optimalLocation)},
        {"header without a location", Kind::header(H::optimal), std::nullopt, std::nullopt},
        {"generic without a location", Kind::generic(), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The whole cell and a recommended-for-you item are held to the same table, so a change to
        // the rule of one has to be made in the other too.
        EXPECT_EQ(LocationCellConfig(c.kind, c.cluster, true, false, 0, true).clusterSelection(), c.selection) << c.name;
        EXPECT_EQ(RecommendedForYouCellItemConfig(c.kind, c.cluster).clusterSelection(), c.selection) << c.name;
    }
    // A recommended-for-you cell has no location of its own: it selects nothing itself.
    const LocationCellConfig recommended(Kind::recommendedForYou(), RecommendedForYouCellItemConfig(Kind::generic(), plain),
                                         RecommendedForYouCellItemConfig(nearest, std::nullopt));
    // The selection must come from the two items. By the table above, the first would give the
    // plain location and the second the neigbourCountry choice.
    EXPECT_FALSE(recommended.clusterSelection());
}

TEST(LocationCellConfigTests, EqualityIsKindThenLocation)
{
    const auto id = Support::UUID::random();
    const auto base = location(OVClusterType::generic, id);
    // Every row differs from this configuration in one respect, apart from the first, which
    // changes the flags and count together to show that they don't matter.
    const LocationCellConfig reference(Kind::generic(), base, false, false, 1, true);
    // Copies are changed here, so base, and with it the reference, keeps its type and protocol.
    auto retyped = base;
    retyped.setType(OVClusterType::static_);
    auto otherProtocol = base;
    otherProtocol.setVpnProtocol("WireGuard®");
    struct Case {
        const char* name;
        LocationCellConfig other;
        bool equal;
    };
    // What counts in the location is its id, type, load and country, including the country's
    // single-location flag. A load going from 10 to 11 already makes two cells unequal, while a
    // changed protocol does not. Code that relies on equality to notice changes therefore won't
    // see a new protocol or favourite flag.
    const Case cases[] = {
        {"flags, counts and id differ", LocationCellConfig(Kind::generic(), base, true, true, 9, false), true},
        {"other fields of the location differ", LocationCellConfig(Kind::generic(), otherProtocol, false, false, 1, true), true},
        {"load changed", LocationCellConfig(Kind::generic(), base.settingLoad(11), false, false, 1, true), false},
        {"type changed", LocationCellConfig(Kind::generic(), retyped, false, false, 1, true), false},
        {"other id", LocationCellConfig(Kind::generic(), location(OVClusterType::generic, Support::UUID::random()), false, false, 1, true), false},
        {"other country", LocationCellConfig(Kind::generic(), location(OVClusterType::generic, id, "NL"), false, false, 1, true), false},
        {"country's flag", LocationCellConfig(Kind::generic(), location(OVClusterType::generic, id, "DE", 10, false), false, false, 1, true), false},
        {"other kind", LocationCellConfig(Kind::staticIp(), base, false, false, 1, true), false},
        {"no location", LocationCellConfig(Kind::generic(), std::nullopt, false, false, 1, true), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reference == c.other, c.equal) << c.name;
        // Compared in both directions, so that a rule looking at just one side, for instance when
        // one cell has no location, is noticed.
        EXPECT_EQ(c.other == reference, c.equal) << c.name;
    }
    // Without locations the kinds decide, payloads included.
    const auto header = [](H type) { return LocationCellConfig(Kind::header(type), std::nullopt, false, false, 0, true); };
    EXPECT_TRUE(header(H::custom) == header(H::custom));
    // Same case, different payload: comparing the kinds by their case alone would wrongly make
    // these two headers equal.
    EXPECT_FALSE(header(H::custom) == header(H::favourites));
}

TEST(FavouritesTests, SelectionConfigOfALocation)
{
    const auto id = Support::UUID::random();
    const std::pair<OVClusterType, Kind> cases[] = {
        {OVClusterType::generic, Kind::generic()},
        {OVClusterType::static_, Kind::staticIp()},
        {OVClusterType::double_, Kind::multihop()},
        {OVClusterType::transit, Kind::generic()},
        {OVClusterType::exit, Kind::generic()},
        {OVClusterType::obfuscated, Kind::generic()},
        {OVClusterType::dedicatedIp, Kind::dedicatedIp()},
        {OVClusterType::zephrel, Kind::generic()},
    };
    for (const auto& [type, kind] : cases) {
        EXPECT_EQ(LocationSelectionConfig::from(location(type, id)), LocationSelectionConfig(id.uuidString(), kind)) << rawValue(type);
    }
    // A region is stored under its location code, here "EU", and the random id of the location
    // plays no part.
    EXPECT_EQ(LocationSelectionConfig::from(location(OVClusterType::region, id, "DE", 10, true, "EU")),
              LocationSelectionConfig("EU", Kind::region()));
    // The stored id is the upper-case text.
    EXPECT_EQ(LocationSelectionConfig::from(location(OVClusterType::generic, id)).id, id.uuidString());
    // Favourites are compared as text, so the letter case of the stored id decides whether it is
    // found again. An id made up of digits alone passes as well.
    EXPECT_EQ(id.uuidString().find_first_of("abcdef"), std::string::npos);
}

TEST(FavouritesTests, ContainsFirstIndexAndRemoveAll)
{
    const auto a = Support::UUID::random();
    const auto b = Support::UUID::random();
    const auto locationA = location(OVClusterType::generic, a);
    const auto locationB = location(OVClusterType::static_, b);
    // Has both a random id of its own and the code "EU", so the rows can tell which of the two
    // serves as the key.
    const auto region = location(OVClusterType::region, Support::UUID::random(), "DE", 10, true, "EU");
    auto lowerA = a.uuidString();
    for (auto& character : lowerA) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values other than EOF.
        character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    }

    using List = std::vector<LocationSelectionConfig>;
    // The index is what firstIndex should return, counted from 0, with no value for no match. The
    // expected result of contains is derived from it, and the list after removal is stated
    // separately because removal follows a wider rule.
    struct Case {
        const char* name;
        List list;
        OVCluster cluster;
        std::optional<std::size_t> index;
        List afterRemoval;
    };
    // The same id under two kinds, which shows that the kind is ignored for ordinary locations.
    const LocationSelectionConfig aAsStatic(a, Kind::staticIp());
    const LocationSelectionConfig aGeneric(a, Kind::generic());
    const LocationSelectionConfig bStatic(b, Kind::staticIp());
    const LocationSelectionConfig regionEntry("EU", Kind::region());
    // The region's code under a kind that isn't region; lookup and removal treat this entry
    // differently.
    const LocationSelectionConfig regionCodeAsGeneric("EU", Kind::generic());
    // For a region, lookup needs both the code and the region kind, while removal goes by the code
    // alone. With the generic and the region entry for "EU" in one list, lookup skips index 0 and
    // returns 1, but removal takes both and leaves the list empty. So removal can change a list
    // even when contains says false.
    const Case cases[] = {
        {"empty list", {}, locationA, std::nullopt, {}},
        {"kind not looked at", {bStatic, aAsStatic}, locationA, 1, {bStatic}},
        {"every match removed, order kept", {aGeneric, bStatic, aAsStatic, regionEntry}, locationA, 0, {bStatic, regionEntry}},
        {"lower-case id is another text", {LocationSelectionConfig(lowerA, Kind::generic()), bStatic}, locationA, std::nullopt,
         {LocationSelectionConfig(lowerA, Kind::generic()), bStatic}},
        {"region entry", {bStatic, regionEntry}, region, 1, {bStatic}},
        {"region code under another kind: not contained, yet removed", {regionCodeAsGeneric, bStatic}, region, std::nullopt, {bStatic}},
        {"both region entries", {regionCodeAsGeneric, regionEntry}, region, 1, {}},
        {"region location's own id is not its key", {LocationSelectionConfig(region.id(), Kind::region())}, region, std::nullopt,
         {LocationSelectionConfig(region.id(), Kind::region())}},
        {"a location never matches by its location code", {LocationSelectionConfig("de-ber", Kind::generic())}, locationB,
         std::nullopt, {LocationSelectionConfig("de-ber", Kind::generic())}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(firstIndex(c.list, c.cluster), c.index) << c.name;
        EXPECT_EQ(contains(c.list, c.cluster), c.index.has_value()) << c.name;
        // removeAll edits the list in place, and the table is constant, so it works on a copy.
        // Comparing whole lists also checks that the remaining entries keep their order.
        auto list = c.list;
        removeAll(list, c.cluster);
        EXPECT_EQ(list, c.afterRemoval) << c.name;
    }
}

} // namespace ServerLocationsCellsTests
