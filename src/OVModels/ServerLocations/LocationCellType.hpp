#pragma once
// What one cell of the location list shows. Favourites and the quick-connect choice keep it,
// so its JSON form is a persisted format.

#include "OVModels/Coding/RawValueCoding.hpp"
#include "OVModels/ServerLocations/ClusterSelectionStorable.hpp"
#include "OVModels/ServerLocations/OVCluster.hpp"
#include "OVModels/Settings/RawRepresentable.hpp"

#include "Support/Coding/Coding.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace OVModels {

enum class LocationCellHeaderType : std::int64_t {
    recents = 0,
    favourites = 1,
    custom = 2,
    locations = 3,
    staticIp = 4,
    multihop = 5,
    dedicatedIp = 6,
    optimal = 7,
    preferred = 8,
    empty = 9,
    recommended = 10,
    recommendedForYou = 11,
};

enum class LocationCellOptimalType : std::int64_t { fastest = 0, nearest = 1 };

std::int64_t rawValue(LocationCellHeaderType type);
// Nothing outside 0 to 11.
std::optional<LocationCellHeaderType> locationCellHeaderTypeFromRawValue(std::int64_t rawValue);
std::int64_t rawValue(LocationCellOptimalType type);
// Nothing outside 0 and 1.
std::optional<LocationCellOptimalType> locationCellOptimalTypeFromRawValue(std::int64_t rawValue);
// "fastest", "nearest".
std::string_view stringValue(LocationCellOptimalType type) noexcept;
// Exactly "fastest" or "nearest" (case-sensitive); nothing for any other text.
std::optional<LocationCellOptimalType> locationCellOptimalTypeFromString(std::string_view text) noexcept;
// The list's optimal entry: fastest is optimalLocation, nearest neigbourCountry.
ClusterSelectionOptimalType clusterListModelSelection(LocationCellOptimalType type) noexcept;

class LocationCellType {
public:
    enum class Case {
        header,
        optimal,
        generic,
        staticIp,
        multihop,
        dedicatedIp,
        recentlyUsed,
        recommendedForYou,
        region,
        zephrel,
        empty,
        infoContainer,
        search,
    };

    static LocationCellType header(LocationCellHeaderType type) { return LocationCellType(Case::header, rawValue(type)); }
    static LocationCellType optimal(LocationCellOptimalType type) { return LocationCellType(Case::optimal, rawValue(type)); }
    static LocationCellType generic() { return LocationCellType(Case::generic); }
    static LocationCellType staticIp() { return LocationCellType(Case::staticIp); }
    static LocationCellType multihop() { return LocationCellType(Case::multihop); }
    static LocationCellType dedicatedIp() { return LocationCellType(Case::dedicatedIp); }
    static LocationCellType recentlyUsed() { return LocationCellType(Case::recentlyUsed); }
    static LocationCellType recommendedForYou() { return LocationCellType(Case::recommendedForYou); }
    static LocationCellType region() { return LocationCellType(Case::region); }
    static LocationCellType zephrel() { return LocationCellType(Case::zephrel); }
    static LocationCellType empty() { return LocationCellType(Case::empty); }
    static LocationCellType infoContainer() { return LocationCellType(Case::infoContainer); }
    static LocationCellType search() { return LocationCellType(Case::search); }

    // A case without payload; std::invalid_argument for header and optimal, which need one.
    explicit LocationCellType(Case payloadFreeCase);

    Case kind() const noexcept { return case_; }
    bool isHeader() const noexcept { return case_ == Case::header; }
    // The payload of a header or optimal cell; nothing for the other cases.
    std::optional<LocationCellHeaderType> headerType() const noexcept;
    std::optional<LocationCellOptimalType> optimalType() const noexcept;

    // The cell kind of a location type: static is staticIp, double multihop, zephrel generic;
    // transit, exit and obfuscated have none.
    static std::optional<LocationCellType> fromClusterType(OVClusterType type) noexcept;
    // The location type of a location cell: zephrel is zephrel here, so the two directions are
    // not inverse; nothing for header, optimal, empty, infoContainer, recentlyUsed,
    // recommendedForYou and search.
    std::optional<OVClusterType> clusterType() const noexcept;

    // The case's name as the JSON form writes it ("header", "recentlyUsed", ...).
    static std::string_view name(Case value) noexcept;

    friend bool operator==(const LocationCellType&, const LocationCellType&) = default;

private:
    LocationCellType(Case value, std::int64_t payload) : case_(value), payload_(payload) {}

    Case case_;
    // The raw value of the header or optimal payload; 0 for every other case.
    std::int64_t payload_ = 0;
};

template <>
struct RawRepresentation<LocationCellHeaderType> {
    using RawValue = std::int64_t;
    static RawValue rawValue(const LocationCellHeaderType& type) { return OVModels::rawValue(type); }
    static std::optional<LocationCellHeaderType> fromRawValue(const RawValue& raw)
    {
        return locationCellHeaderTypeFromRawValue(raw);
    }
};

template <>
struct RawRepresentation<LocationCellOptimalType> {
    using RawValue = std::int64_t;
    static RawValue rawValue(const LocationCellOptimalType& type) { return OVModels::rawValue(type); }
    static std::optional<LocationCellOptimalType> fromRawValue(const RawValue& raw)
    {
        return locationCellOptimalTypeFromRawValue(raw);
    }
};

} // namespace OVModels

template <>
struct std::hash<OVModels::LocationCellType> {
    std::size_t operator()(const OVModels::LocationCellType& value) const noexcept;
};

template <>
struct Support::Coding::Coding<OVModels::LocationCellHeaderType>
    : OVModels::RawValueCoding<OVModels::LocationCellHeaderType> {};

template <>
struct Support::Coding::Coding<OVModels::LocationCellOptimalType>
    : OVModels::RawValueCoding<OVModels::LocationCellOptimalType> {};

// One member named after the case: {"header": 3}, {"optimal": 0}, {"generic": true}. empty,
// infoContainer and search have no JSON form: encoding them is an EncodingError
// ("Unabled to encode value"). Decoding takes the first known member name in sorted order and
// ignores the value of a payload-free case; an object with no known member is dataCorrupted
// ("Unabled to decode enum.").
template <>
struct Support::Coding::Coding<OVModels::LocationCellType> {
    static OVModels::LocationCellType decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::LocationCellType& value);
};
