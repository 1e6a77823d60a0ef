/*
 * Maps the dynamic-IP ranges, regions and countries to their raw texts, display names and SDN
 * units, all from constant tables. Lookups by enum value index a table directly, while lookups by
 * text or unit search it row by row and give nothing when no row matches. The tables must
 * therefore follow the enumerators' numeric order. The country table carries a second duty: each
 * region is a contiguous slice of it, so its order also decides which countries a region holds.
 */
#include "OVModels/ServerLocations/DynamicIPRange.hpp"

#include "Localizations/L10n.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace OVModels {

namespace {

using Kind = IDACSdnUnit::Kind;
using UnitType = DynamicIPRangeUnitMapper::UnitType;

// A row's position must equal its enumerator's value: rawValue() finds the text by position, and
// the segment mapping turns a segment index into a range the same way.
constexpr std::array<std::pair<DynamicIPRange, std::string_view>, 4> rangeRawValues{{
    {DynamicIPRange::city, "city"},
    {DynamicIPRange::country, "country"},
    {DynamicIPRange::region, "region"},
    {DynamicIPRange::worldwide, "worldwide"},
}};

// Range, rotator unit, randomizer unit.
struct UnitRow {
    DynamicIPRange range;
    Kind rotator;
    Kind randomizer;
};
// unit() reads this by the range's numeric value, while rangeOfUnit() searches one of the two unit
// columns. Each unit should appear once per column, since the search stops at the first hit.
constexpr std::array<UnitRow, 4> unitRows{{
    {DynamicIPRange::city, Kind::locationRotator, Kind::locationRandomizer},
    {DynamicIPRange::country, Kind::countryRotator, Kind::countryRandomizer},
    {DynamicIPRange::region, Kind::regionRotator, Kind::regionRandomizer},
    {DynamicIPRange::worldwide, Kind::globalRotator, Kind::globalRandomizer},
}};

// Grouped by region, in the order of regionRows. A country added in the middle needs its
// enumerator at the same position, a larger array size, a higher count for its region and a higher
// first for every later region. Too few rows would still compile and leave entries with an empty
// code at the end.
constexpr std::array<std::pair<DynamicIPCountry, std::string_view>, 100> countryCodes{{
    {DynamicIPCountry::unitedStates, "US"},
    {DynamicIPCountry::canada, "CA"},
    {DynamicIPCountry::mexico, "MX"},
    {DynamicIPCountry::puertoRico, "PR"},
    {DynamicIPCountry::panama, "PA"},
    {DynamicIPCountry::bahamas, "BS"},
    {DynamicIPCountry::belize, "BZ"},
    {DynamicIPCountry::greenland, "GL"},
    {DynamicIPCountry::argentina, "AR"},
    {DynamicIPCountry::bolivia, "BO"},
    {DynamicIPCountry::brazil, "BR"},
    {DynamicIPCountry::chile, "CL"},
    {DynamicIPCountry::colombia, "CO"},
    {DynamicIPCountry::costaRica, "CR"},
    {DynamicIPCountry::ecuador, "EC"},
    {DynamicIPCountry::paraguay, "PY"},
    {DynamicIPCountry::peru, "PE"},
    {DynamicIPCountry::uruguay, "UY"},
    {DynamicIPCountry::venezuela, "VE"},
    {DynamicIPCountry::unitedKingdom, "GB"},
    {DynamicIPCountry::denmark, "DK"},
    {DynamicIPCountry::estonia, "EE"},
    {DynamicIPCountry::finland, "FI"},
    {DynamicIPCountry::iceland, "IS"},
    {DynamicIPCountry::ireland, "IE"},
    {DynamicIPCountry::isleOfMan, "IM"},
    {DynamicIPCountry::latvia, "LV"},
    {DynamicIPCountry::liechtenstein, "LI"},
    {DynamicIPCountry::lithuania, "LT"},
    {DynamicIPCountry::norway, "NO"},
    {DynamicIPCountry::sweden, "SE"},
    {DynamicIPCountry::switzerland, "CH"},
    {DynamicIPCountry::belgium, "BE"},
    {DynamicIPCountry::france, "FR"},
    {DynamicIPCountry::germany, "DE"},
    {DynamicIPCountry::luxembourg, "LU"},
    {DynamicIPCountry::monaco, "MC"},
    {DynamicIPCountry::netherlands, "NL"},
    {DynamicIPCountry::bulgaria, "BG"},
    {DynamicIPCountry::czechRepublic, "CZ"},
    {DynamicIPCountry::hungary, "HU"},
    {DynamicIPCountry::moldova, "MD"},
    {DynamicIPCountry::poland, "PL"},
    {DynamicIPCountry::romania, "RO"},
    {DynamicIPCountry::slovakia, "SK"},
    {DynamicIPCountry::ukraine, "UA"},
    {DynamicIPCountry::albania, "AL"},
    {DynamicIPCountry::andorra, "AD"},
    {DynamicIPCountry::austria, "AT"},
    {DynamicIPCountry::bosniaAndHerzegovina, "BA"},
    {DynamicIPCountry::croatia, "HR"},
    {DynamicIPCountry::greece, "GR"},
    {DynamicIPCountry::italy, "IT"},
    {DynamicIPCountry::malta, "MT"},
    {DynamicIPCountry::montenegro, "ME"},
    {DynamicIPCountry::northMacedonia, "MK"},
    {DynamicIPCountry::portugal, "PT"},
    {DynamicIPCountry::serbia, "RS"},
    {DynamicIPCountry::slovenia, "SI"},
    {DynamicIPCountry::spain, "ES"},
    {DynamicIPCountry::armenia, "AM"},
    {DynamicIPCountry::azerbaijan, "AZ"},
    {DynamicIPCountry::bangladesh, "BD"},
    {DynamicIPCountry::bhutan, "BT"},
    {DynamicIPCountry::brunei, "BN"},
    {DynamicIPCountry::cambodia, "KH"},
    {DynamicIPCountry::cyprus, "CY"},
    {DynamicIPCountry::georgia, "GE"},
    {DynamicIPCountry::hongKong, "HK"},
    {DynamicIPCountry::india, "IN"},
    {DynamicIPCountry::indonesia, "ID"},
    {DynamicIPCountry::israel, "IL"},
    {DynamicIPCountry::japan, "JP"},
    {DynamicIPCountry::kazakhstan, "KZ"},
    {DynamicIPCountry::laos, "LA"},
    {DynamicIPCountry::macau, "MO"},
    {DynamicIPCountry::malaysia, "MY"},
    {DynamicIPCountry::mongolia, "MN"},
    {DynamicIPCountry::myanmar, "MM"},
    {DynamicIPCountry::nepal, "NP"},
    {DynamicIPCountry::pakistan, "PK"},
    {DynamicIPCountry::philippines, "PH"},
    {DynamicIPCountry::singapore, "SG"},
    {DynamicIPCountry::southKorea, "KR"},
    {DynamicIPCountry::sriLanka, "LK"},
    {DynamicIPCountry::taiwan, "TW"},
    {DynamicIPCountry::thailand, "TH"},
    {DynamicIPCountry::turkey, "TR"},
    {DynamicIPCountry::unitedArabEmirates, "AE"},
    {DynamicIPCountry::uzbekistan, "UZ"},
    {DynamicIPCountry::vietnam, "VN"},
    {DynamicIPCountry::algeria, "DZ"},
    {DynamicIPCountry::egypt, "EG"},
    {DynamicIPCountry::ghana, "GH"},
    {DynamicIPCountry::morocco, "MA"},
    {DynamicIPCountry::nigeria, "NG"},
    {DynamicIPCountry::saudiArabia, "SA"},
    {DynamicIPCountry::southAfrica, "ZA"},
    {DynamicIPCountry::australia, "AU"},
    {DynamicIPCountry::newZealand, "NZ"},
}};

struct RegionRow {
    DynamicIPRegion region;
    std::string_view raw;
    // Held as a function, not as text, so the localized name is looked up at each displayName()
    // call.
    std::string (*displayName)();
    std::size_t first; // the region's countries are countryCodes[first, first + count)
    std::size_t count;
};
// The slices follow on without gaps: each first is the previous first plus its count, as in 0 + 8
// = 8, then 8 + 11 = 19. The last, 98 + 2, ends at 100, the size of countryCodes. The rows must
// also stand in enumerator order, because rowOf() indexes them.
const std::array<RegionRow, 9> regionRows{{
    {DynamicIPRegion::northAmerica, "north_america", &L10n::DynamicIP::regionNorthAmerica, 0, 8},
    {DynamicIPRegion::southAmerica, "south_america", &L10n::DynamicIP::regionSouthAmerica, 8, 11},
    {DynamicIPRegion::northEurope, "north_europe", &L10n::DynamicIP::regionNorthEurope, 19, 13},
    {DynamicIPRegion::westEurope, "west_europe", &L10n::DynamicIP::regionWestEurope, 32, 6},
    {DynamicIPRegion::eastEurope, "east_europe", &L10n::DynamicIP::regionEastEurope, 38, 8},
    {DynamicIPRegion::southEurope, "south_europe", &L10n::DynamicIP::regionSouthEurope, 46, 14},
    {DynamicIPRegion::asia, "asia", &L10n::DynamicIP::regionAsia, 60, 31},
    {DynamicIPRegion::africa, "africa", &L10n::DynamicIP::regionAfrica, 91, 7},
    {DynamicIPRegion::oceania, "oceania", &L10n::DynamicIP::regionOceania, 98, 2},
}};

// Does no range check, so the argument must be a declared region; one made by casting a foreign
// number could read past the table.
const RegionRow& rowOf(DynamicIPRegion region)
{
    return regionRows[static_cast<std::size_t>(region)];
}

std::optional<DynamicIPRange> rangeOfUnit(const std::optional<IDACSdnUnit>& unit, UnitType type) noexcept
{
    if (!unit) {
        return std::nullopt;
    }
    for (const auto& row : unitRows) {
        // Compares only the column asked for: a countryRandomizer unit looked up as a rotator
        // matches no row and gives nothing, which is how callers tell the two modes apart.
        if (unit->kind() == (type == UnitType::rotator ? row.rotator : row.randomizer)) {
            return row.range;
        }
    }
    return std::nullopt;
}

} // namespace

std::string rawValue(DynamicIPRange range) { return std::string(rangeRawValues[static_cast<std::size_t>(range)].second); }

std::optional<DynamicIPRange> dynamicIPRangeFromRawValue(std::string_view rawValue)
{
    for (const auto& [range, raw] : rangeRawValues) {
        if (raw == rawValue) {
            return range;
        }
    }
    return std::nullopt;
}

namespace DynamicIPRangeSegmentMapping {

std::optional<DynamicIPRange> range(std::int64_t index) noexcept
{
    // The size is cast to signed so that the comparison is not made in unsigned arithmetic, where
    // a negative index would turn into a huge number. Indexes 0 to 3 pass; -1 and 4 give nothing.
    if (index < 0 || index >= static_cast<std::int64_t>(rangeRawValues.size())) {
        return std::nullopt;
    }
    return rangeRawValues[static_cast<std::size_t>(index)].first;
}

// The inverse of range() above, as long as rangeRawValues keeps enumerator order.
std::int64_t index(DynamicIPRange range) noexcept { return static_cast<std::int64_t>(range); }

} // namespace DynamicIPRangeSegmentMapping

namespace DynamicIPRangeUnitMapper {

IDACSdnUnit unit(DynamicIPRange range, UnitType type)
{
    // Every range has a row, so unlike the reverse lookups this one has no empty result.
    const auto& row = unitRows[static_cast<std::size_t>(range)];
    return IDACSdnUnit(type == UnitType::rotator ? row.rotator : row.randomizer);
}

std::optional<DynamicIPRange> rotatorRange(const std::optional<IDACSdnUnit>& unit) noexcept
{
    return rangeOfUnit(unit, UnitType::rotator);
}

std::optional<DynamicIPRange> randomizerRange(const std::optional<IDACSdnUnit>& unit) noexcept
{
    return rangeOfUnit(unit, UnitType::randomizer);
}

// Unlike the overload above, this one always gives a range: the unit's own, else the last selected
// one, else city. With a countryRandomizer unit and region selected last, the result is region,
// since that unit is no rotator.
DynamicIPRange rotatorRange(const std::optional<IDACSdnUnit>& unit, std::optional<DynamicIPRange> lastSelectedRange) noexcept
{
    return rangeOfUnit(unit, UnitType::rotator).value_or(lastSelectedRange.value_or(DynamicIPRange::city));
}

// The same chain for the randomizer column; here a countryRandomizer unit gives country whatever
// was selected last.
DynamicIPRange randomizerRange(const std::optional<IDACSdnUnit>& unit, std::optional<DynamicIPRange> lastSelectedRange) noexcept
{
    return rangeOfUnit(unit, UnitType::randomizer).value_or(lastSelectedRange.value_or(DynamicIPRange::city));
}

} // namespace DynamicIPRangeUnitMapper

std::string rawValue(DynamicIPRegion region) { return std::string(rowOf(region).raw); }

// Needs the exact stored text: "north_america" matches, the localized display name does not.
std::optional<DynamicIPRegion> dynamicIPRegionFromRawValue(std::string_view rawValue)
{
    for (const auto& row : regionRows) {
        if (row.raw == rawValue) {
            return row.region;
        }
    }
    return std::nullopt;
}

const std::vector<DynamicIPRegion>& dynamicIPRegionAllCases()
{
    // Filled from regionRows on the first call, so a region added there shows up here without
    // another edit.
    static const std::vector<DynamicIPRegion> cases = [] {
        std::vector<DynamicIPRegion> all;
        for (const auto& row : regionRows) {
            all.push_back(row.region);
        }
        return all;
    }();
    return cases;
}

const std::vector<DynamicIPCountry>& countries(DynamicIPRegion region)
{
    // The first call builds the lists of all nine regions at once; later calls only index them,
    // and the returned references stay valid for the rest of the program.
    static const std::array<std::vector<DynamicIPCountry>, 9> lists = [] {
        std::array<std::vector<DynamicIPCountry>, 9> all;
        for (std::size_t r = 0; r < regionRows.size(); ++r) {
            for (std::size_t c = 0; c < regionRows[r].count; ++c) {
                // For southAmerica, with first 8 and count 11, c runs from 0 to 10 and picks
                // entries 8 to 18, argentina to venezuela.
                all[r].push_back(countryCodes[regionRows[r].first + c].first);
            }
        }
        return all;
    }();
    return lists[static_cast<std::size_t>(region)];
}

std::string displayName(DynamicIPRegion region) { return rowOf(region).displayName(); }

// Built from the raw text, not the display name, so it is the same in every language: northAmerica
// gives "region:north_america".
std::string linkIdentifier(DynamicIPRegion region) { return "region:" + rawValue(region); }

// Pairs the text shown, which changes with the language, with the identifier, which does not.
DynamicIPClickableItem clickableItem(DynamicIPRegion region) { return {displayName(region), linkIdentifier(region)}; }

// Reads by position, so a row out of enumerator order would give another country's code.
std::string rawValue(DynamicIPCountry country) { return std::string(countryCodes[static_cast<std::size_t>(country)].second); }

std::string countryCode(DynamicIPCountry country) { return rawValue(country); }

// Compares exactly, so "US" is found and "us" is not; callers with other casing must convert it
// first.
std::optional<DynamicIPCountry> dynamicIPCountryFromRawValue(std::string_view rawValue)
{
    for (const auto& [country, code] : countryCodes) {
        if (code == rawValue) {
            return country;
        }
    }
    return std::nullopt;
}

const std::vector<DynamicIPCountry>& dynamicIPCountryAllCases()
{
    // Keeps the table's order, which is by region and not alphabetical; a list meant for display
    // needs its own sorting.
    static const std::vector<DynamicIPCountry> cases = [] {
        std::vector<DynamicIPCountry> all;
        for (const auto& entry : countryCodes) {
            all.push_back(entry.first);
        }
        return all;
    }();
    return cases;
}

// The two-letter code is itself the key in the countries table, so a new country also needs an
// entry there under that code.
std::string localizedName(DynamicIPCountry country) { return L10n::tr(L10n::Countries::_table, rawValue(country)); }

} // namespace OVModels
