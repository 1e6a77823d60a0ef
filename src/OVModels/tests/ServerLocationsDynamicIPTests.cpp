// Dynamic IP: the range's raw values and JSON, picker segments, units both ways, and the region
// and country catalogue.

#include "OVModels/ServerLocations/DynamicIPRange.hpp"

#include "OVModels/Settings/OVSettingsVPN.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "ServerLocationsTestSupport.hpp"
#include "tests/support/TempRoot.hpp"
#include "Support/Coding/Coding.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace OVModels;
using Range = DynamicIPRange;
using Kind = IDACSdnUnit::Kind;
using UnitType = DynamicIPRangeUnitMapper::UnitType;

// The table lists the ranges in picker order, so its row order is part of what is checked: city
// must map to segment 0 and worldwide to segment 3. Moving a row breaks the index checks even when
// its raw value is right.
TEST(DynamicIPRangeTests, RawValuesSegmentsAndJSON)
{
    const std::vector<std::pair<Range, const char*>> cases = {
        {Range::city, "city"}, {Range::country, "country"}, {Range::region, "region"}, {Range::worldwide, "worldwide"}};
    std::int64_t index = 0;
    for (const auto& [range, raw] : cases) {
        EXPECT_EQ(rawValue(range), raw);
        EXPECT_EQ(dynamicIPRangeFromRawValue(raw), range);
        EXPECT_EQ(DynamicIPRangeSegmentMapping::index(range), index);
        EXPECT_EQ(DynamicIPRangeSegmentMapping::range(index), range);
        // The JSON form is the raw text in quotes and nothing more, so stored JSON depends on the
        // same spellings as rawValue.
        EXPECT_EQ(Support::Coding::encode(range), std::string("\"") + raw + "\"");
        EXPECT_EQ(Support::Coding::decode<Range>(std::string("\"") + raw + "\""), range);
        ++index;
    }
    // Lookup is exact: a different case, an empty text, an unknown word and a trailing space each
    // give an empty result.
    for (const char* text : {"City", "", "global", "worldwide "}) {
        EXPECT_FALSE(dynamicIPRangeFromRawValue(text)) << text;
    }
    // Decoding reports unknown text by throwing, where the raw-value lookup returns an empty
    // optional. The number 0 is refused as well, although 0 is a valid segment index.
    EXPECT_THROW((void)Support::Coding::decode<Range>(R"("City")"), Support::Coding::DecodingError);
    EXPECT_THROW((void)Support::Coding::decode<Range>("0"), Support::Coding::DecodingError);
    // Valid segments are 0 to 3, so -1 and 4 sit just outside each end. The smallest 64-bit value
    // shows that an extreme index is refused too.
    for (const std::int64_t outside : {std::int64_t{-1}, std::int64_t{4}, std::numeric_limits<std::int64_t>::min()}) {
        EXPECT_FALSE(DynamicIPRangeSegmentMapping::range(outside)) << outside;
    }
}

TEST(DynamicIPRangeTests, UnitsBothWays)
{
    struct Row {
        Range range;
        Kind rotator;
        Kind randomizer;
    };
    // The unit kinds do not all carry the range's name: city pairs with the location kinds and
    // worldwide with the global kinds.
    const Row rows[] = {
        {Range::city, Kind::locationRotator, Kind::locationRandomizer},
        {Range::country, Kind::countryRotator, Kind::countryRandomizer},
        {Range::region, Kind::regionRotator, Kind::regionRandomizer},
        {Range::worldwide, Kind::globalRotator, Kind::globalRandomizer},
    };
    for (const auto& row : rows) {
        const auto rotator = DynamicIPRangeUnitMapper::unit(row.range, UnitType::rotator);
        const auto randomizer = DynamicIPRangeUnitMapper::unit(row.range, UnitType::randomizer);
        EXPECT_EQ(rotator.kind(), row.rotator);
        EXPECT_EQ(randomizer.kind(), row.randomizer);
        EXPECT_EQ(DynamicIPRangeUnitMapper::rotatorRange(rotator), row.range);
        // The one-argument lookups keep the two families apart, so a randomizer gives no rotator
        // range even though it stands for a range of its own.
        EXPECT_FALSE(DynamicIPRangeUnitMapper::rotatorRange(randomizer));
        EXPECT_EQ(DynamicIPRangeUnitMapper::randomizerRange(randomizer), row.range);
        EXPECT_FALSE(DynamicIPRangeUnitMapper::randomizerRange(rotator));
    }

    // The two-argument lookups settle on a range in three steps: the unit's own range if its kind
    // fits, then the given fallback, then city. A country randomizer asked for its rotator range
    // does not fit, so region wins when given and city when not.
    const auto countryRandomizer = std::optional(IDACSdnUnit(Kind::countryRandomizer));
    EXPECT_EQ(DynamicIPRangeUnitMapper::rotatorRange(countryRandomizer, Range::region), Range::region);
    EXPECT_EQ(DynamicIPRangeUnitMapper::rotatorRange(countryRandomizer, std::nullopt), Range::city);
    // Here the kind fits, so the unit's own country beats the region fallback.
    EXPECT_EQ(DynamicIPRangeUnitMapper::randomizerRange(countryRandomizer, Range::region), Range::country);
    EXPECT_EQ(DynamicIPRangeUnitMapper::rotatorRange(std::nullopt, std::nullopt), Range::city);
    EXPECT_EQ(DynamicIPRangeUnitMapper::randomizerRange(std::nullopt, Range::worldwide), Range::worldwide);

    // A dynamic-multihop unit, even one carrying a fixed unit's text, is neither kind.
    for (const auto& multihop : {IDACSdnUnit::dynamicMultihop("de-fra"), IDACSdnUnit::dynamicMultihop("countryRotator")}) {
        // With the text "countryRotator", a lookup that went by text would return country on the
        // next line. The empty result shows that the kind decides.
        const std::optional<IDACSdnUnit> unit = multihop;
        EXPECT_FALSE(DynamicIPRangeUnitMapper::rotatorRange(unit));
        EXPECT_FALSE(DynamicIPRangeUnitMapper::randomizerRange(unit));
        EXPECT_EQ(DynamicIPRangeUnitMapper::rotatorRange(unit, Range::country), Range::country);
        EXPECT_EQ(DynamicIPRangeUnitMapper::randomizerRange(unit, std::nullopt), Range::city);
    }
}

TEST(DynamicIPCatalogueTests, RegionsPartitionTheCountries)
{
    const auto& regions = dynamicIPRegionAllCases();
    ASSERT_EQ(regions.size(), 9u);
    // Joining the region lists in region order must reproduce the full country list, order
    // included. A country that is missing, listed twice or placed under a region out of turn makes
    // the comparison fail.
    std::vector<DynamicIPCountry> concatenated;
    for (const auto region : regions) {
        EXPECT_EQ(dynamicIPRegionFromRawValue(rawValue(region)), region);
        const auto& list = countries(region);
        concatenated.insert(concatenated.end(), list.begin(), list.end());
    }
    EXPECT_EQ(concatenated, dynamicIPCountryAllCases());
    ASSERT_EQ(concatenated.size(), 100u);
    // A set drops repeats, so reaching 100 entries at the end proves that no two countries share a
    // code.
    std::set<std::string> codes;
    for (const auto country : concatenated) {
        const auto code = countryCode(country);
        EXPECT_EQ(code.size(), 2u);
        // The casts are needed because std::isupper has undefined behaviour for negative char
        // values.
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(code[0])) && std::isupper(static_cast<unsigned char>(code[1]))) << code;
        EXPECT_EQ(dynamicIPCountryFromRawValue(code), country);
        codes.insert(code);
    }
    EXPECT_EQ(codes.size(), 100u);

    // Finds a country by code, then scans each region's list for it. An unknown code or an
    // unlisted country gives an empty text, which shows up as a plain mismatch. Both returns must
    // have the same type, as the lambda's return type is deduced.
    const auto regionOf = [&](const char* code) {
        const auto country = dynamicIPCountryFromRawValue(code);
        for (const auto region : regions) {
            const auto& list = countries(region);
            if (country && std::find(list.begin(), list.end(), *country) != list.end()) {
                return rawValue(region);
            }
        }
        return std::string();
    };
    // Several memberships are not what a map might suggest, such as SA under africa, CR under
    // south_america and AT under south_europe. They are pinned here, so regrouping a country means
    // changing this table too.
    const std::vector<std::pair<const char*, const char*>> memberships = {{"TR", "asia"}, {"CY", "asia"}, {"IL", "asia"},
        {"SA", "africa"}, {"CR", "south_america"}, {"AT", "south_europe"}, {"CH", "north_europe"}, {"LI", "north_europe"},
        {"US", "north_america"}, {"NZ", "oceania"}, {"DE", "west_europe"}, {"UA", "east_europe"}};
    for (const auto& [code, region] : memberships) {
        EXPECT_EQ(regionOf(code), region) << code;
    }
    EXPECT_EQ(dynamicIPCountryFromRawValue("GB"), DynamicIPCountry::unitedKingdom);
    // Codes are case sensitive and have no aliases: GB is accepted above, while UK is not.
    for (const char* text : {"us", "Gb", "UK", "", "USA"}) {
        EXPECT_FALSE(dynamicIPCountryFromRawValue(text)) << text;
    }
    // The raw text is north_america, so neither another case nor the enumerator's own spelling
    // finds the region.
    for (const char* text : {"North_America", "northAmerica", "europe", ""}) {
        EXPECT_FALSE(dynamicIPRegionFromRawValue(text)) << text;
    }
    EXPECT_EQ(countries(DynamicIPRegion::oceania), (std::vector<DynamicIPCountry>{DynamicIPCountry::australia, DynamicIPCountry::newZealand}));
}

class DynamicIPTextsTest : public ShippedTablesTest {
};

TEST_F(DynamicIPTextsTest, NamesAndLinks)
{
    // A link identifier is "region:" followed by the raw value, which keeps it the same in each
    // language while the display name changes.
    EXPECT_EQ(linkIdentifier(DynamicIPRegion::southEurope), "region:south_europe");
    EXPECT_EQ(displayName(DynamicIPRegion::northAmerica), "North America");
    EXPECT_EQ(clickableItem(DynamicIPRegion::westEurope), (DynamicIPClickableItem{"Western Europe", "region:west_europe"}));
    EXPECT_EQ(localizedName(DynamicIPCountry::unitedStates), "United States");
    for (const auto region : dynamicIPRegionAllCases()) {
        // A one-word name passes as well, since a search that finds no space returns npos and not
        // 0.
        EXPECT_NE(displayName(region).find_first_of(' '), 0u);
        EXPECT_EQ(displayName(region).find("region"), std::string::npos) << displayName(region);
    }

    // The language is set before the reload, and the names are then asked for again, so the German
    // texts must come from the reloaded tables.
    environment->setPreferredLanguages({"de"});
    L10n::reloadLocalizations();
    EXPECT_EQ(displayName(DynamicIPRegion::northAmerica), "Nordamerika");
    EXPECT_EQ(localizedName(DynamicIPCountry::germany), "Deutschland");
}

} // namespace

namespace {

TEST(DynamicIPRangeSettingTests, LastSelectedRangeIsKeptAsItsRawText)
{
    // Locals are destroyed in reverse order, so the root outlives the suite and the settings
    // created after it.
    TestSupport::TempRoot root;
    auto suite = Platform::UserDefaults::suite("dynamic-ip-range-setting");
    const OVModels::OVSettingsVPN settings(suite, suite);
    EXPECT_FALSE(settings.lastSelectedRotationRange());
    settings.setLastSelectedRotationRange(OVModels::DynamicIPRange::region);
    EXPECT_EQ(settings.lastSelectedRotationRange(), OVModels::DynamicIPRange::region);
    // The key name is pinned because a renamed key would no longer find a range saved under the
    // old one.
    EXPECT_EQ(OVModels::OVSettingsVPN::lastSelectedRotationRangeKey().keyName(), "vpn_lastSelectedRotationRange");
    // Storing an empty optional clears the choice, and reading then gives the same empty result as
    // before the first write.
    settings.setLastSelectedRotationRange(std::nullopt);
    EXPECT_FALSE(settings.lastSelectedRotationRange());
}

} // namespace
