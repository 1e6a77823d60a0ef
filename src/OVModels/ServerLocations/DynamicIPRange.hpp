#pragma once
// Dynamic IP: the range the exit address changes within, its place in the range picker and the
// unit the VPN is told to use, and the feature's fixed catalogue of nine regions and 100 countries.

#include "OVModels/Coding/RawValueCoding.hpp"
#include "OVModels/Settings/RawRepresentable.hpp"
#include "OVModels/VPN/IDACSettings.hpp"

#include "Support/Coding/Coding.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OVModels {

enum class DynamicIPRange { city, country, region, worldwide };

// "city", "country", "region", "worldwide".
std::string rawValue(DynamicIPRange range);
// Exact match only.
std::optional<DynamicIPRange> dynamicIPRangeFromRawValue(std::string_view rawValue);

namespace DynamicIPRangeSegmentMapping {
// Segments 0 to 3 in the order of the cases; nothing outside.
std::optional<DynamicIPRange> range(std::int64_t index) noexcept;
std::int64_t index(DynamicIPRange range) noexcept;
} // namespace DynamicIPRangeSegmentMapping

namespace DynamicIPRangeUnitMapper {
enum class UnitType { rotator, randomizer };

IDACSdnUnit unit(DynamicIPRange range, UnitType type);
// The range of a rotator (randomizer) unit; nothing for any other unit or none.
std::optional<DynamicIPRange> rotatorRange(const std::optional<IDACSdnUnit>& unit) noexcept;
std::optional<DynamicIPRange> randomizerRange(const std::optional<IDACSdnUnit>& unit) noexcept;
// The same, falling back to the last selected range, else city.
DynamicIPRange rotatorRange(const std::optional<IDACSdnUnit>& unit, std::optional<DynamicIPRange> lastSelectedRange) noexcept;
DynamicIPRange randomizerRange(const std::optional<IDACSdnUnit>& unit, std::optional<DynamicIPRange> lastSelectedRange) noexcept;
} // namespace DynamicIPRangeUnitMapper

// Declared in the catalogue's order, region by region.
enum class DynamicIPCountry {
    unitedStates, canada, mexico, puertoRico, panama, bahamas, belize, greenland,
    argentina, bolivia, brazil, chile, colombia, costaRica, ecuador, paraguay, peru, uruguay, venezuela,
    unitedKingdom, denmark, estonia, finland, iceland, ireland, isleOfMan, latvia, liechtenstein, lithuania, norway, sweden, switzerland,
    belgium, france, germany, luxembourg, monaco, netherlands,
    bulgaria, czechRepublic, hungary, moldova, poland, romania, slovakia, ukraine,
    albania, andorra, austria, bosniaAndHerzegovina, croatia, greece, italy, malta, montenegro, northMacedonia, portugal, serbia, slovenia, spain,
    armenia, azerbaijan, bangladesh, bhutan, brunei, cambodia, cyprus, georgia, hongKong, india, indonesia, israel, japan, kazakhstan, laos, macau, malaysia, mongolia, myanmar, nepal, pakistan, philippines, singapore, southKorea, sriLanka, taiwan, thailand, turkey, unitedArabEmirates, uzbekistan, vietnam,
    algeria, egypt, ghana, morocco, nigeria, saudiArabia, southAfrica,
    australia, newZealand,
};

enum class DynamicIPRegion { northAmerica, southAmerica, northEurope, westEurope, eastEurope, southEurope, asia, africa, oceania };

// A text the user can click and the link it opens.
struct DynamicIPClickableItem {
    std::string text;
    std::string identifier;

    friend bool operator==(const DynamicIPClickableItem&, const DynamicIPClickableItem&) = default;
};

// "north_america", "south_america", "north_europe", "west_europe", "east_europe", "south_europe",
// "asia", "africa", "oceania".
std::string rawValue(DynamicIPRegion region);
std::optional<DynamicIPRegion> dynamicIPRegionFromRawValue(std::string_view rawValue);
const std::vector<DynamicIPRegion>& dynamicIPRegionAllCases();
const std::vector<DynamicIPCountry>& countries(DynamicIPRegion region);
std::string displayName(DynamicIPRegion region);
// "region:" and the raw value.
std::string linkIdentifier(DynamicIPRegion region);
DynamicIPClickableItem clickableItem(DynamicIPRegion region);

// The upper-case two-letter code.
std::string rawValue(DynamicIPCountry country);
std::string countryCode(DynamicIPCountry country);
// Exact (upper-case) codes of the catalogue only.
std::optional<DynamicIPCountry> dynamicIPCountryFromRawValue(std::string_view rawValue);
const std::vector<DynamicIPCountry>& dynamicIPCountryAllCases();
// The country's name in the Countries table.
std::string localizedName(DynamicIPCountry country);

template <>
struct RawRepresentation<DynamicIPRange> {
    using RawValue = std::string;
    static RawValue rawValue(const DynamicIPRange& range) { return OVModels::rawValue(range); }
    static std::optional<DynamicIPRange> fromRawValue(const RawValue& raw) { return dynamicIPRangeFromRawValue(raw); }
};

} // namespace OVModels

template <>
struct Support::Coding::Coding<OVModels::DynamicIPRange> : OVModels::RawValueCoding<OVModels::DynamicIPRange> {};
