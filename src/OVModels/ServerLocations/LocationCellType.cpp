/*
 * Implements the cell type as a case plus one integer payload, with its conversions to raw values,
 * text, location types and JSON. A single name table serves both JSON directions: encoding looks
 * up the name of a case, decoding looks up the case of a name. Cases that live only on screen are
 * filtered by one predicate in both directions, so what encoding refuses is not recognised on
 * decoding either.
 */
#include "OVModels/ServerLocations/LocationCellType.hpp"

#include <array>
#include <stdexcept>
#include <string>
#include <utility>

namespace OVModels {

std::int64_t rawValue(LocationCellHeaderType type) { return static_cast<std::int64_t>(type); }

// The cast alone would accept any integer, so the bounds have to follow the enum: a new header
// type needs the 11 raised, or its stored value would be rejected.
std::optional<LocationCellHeaderType> locationCellHeaderTypeFromRawValue(std::int64_t rawValue)
{
    if (rawValue < 0 || rawValue > 11) {
        return std::nullopt;
    }
    return static_cast<LocationCellHeaderType>(rawValue);
}

std::int64_t rawValue(LocationCellOptimalType type) { return static_cast<std::int64_t>(type); }

std::optional<LocationCellOptimalType> locationCellOptimalTypeFromRawValue(std::int64_t rawValue)
{
    if (rawValue < 0 || rawValue > 1) {
        return std::nullopt;
    }
    return static_cast<LocationCellOptimalType>(rawValue);
}

std::string_view stringValue(LocationCellOptimalType type) noexcept
{
    return type == LocationCellOptimalType::fastest ? "fastest" : "nearest";
}

std::optional<LocationCellOptimalType> locationCellOptimalTypeFromString(std::string_view text) noexcept
{
    if (text == "fastest") {
        return LocationCellOptimalType::fastest;
    }
    if (text == "nearest") {
        return LocationCellOptimalType::nearest;
    }
    return std::nullopt;
}

ClusterSelectionOptimalType clusterListModelSelection(LocationCellOptimalType type) noexcept
{
    return type == LocationCellOptimalType::fastest ? ClusterSelectionOptimalType::optimalLocation
                                                    : ClusterSelectionOptimalType::neigbourCountry;
}

namespace {

using Case = LocationCellType::Case;

// These names are the member names in stored JSON, so changing one makes existing data with the
// old name undecodable. The explicit size has to match the number of entries: a larger size would
// leave value-initialised pairs, which read as header with an empty name.
constexpr std::array<std::pair<Case, std::string_view>, 13> caseNames{{
    {Case::header, "header"},
    {Case::optimal, "optimal"},
    {Case::generic, "generic"},
    {Case::staticIp, "staticIp"},
    {Case::multihop, "multihop"},
    {Case::dedicatedIp, "dedicatedIp"},
    {Case::recentlyUsed, "recentlyUsed"},
    {Case::recommendedForYou, "recommendedForYou"},
    {Case::region, "region"},
    {Case::zephrel, "zephrel"},
    {Case::empty, "empty"},
    {Case::infoContainer, "infoContainer"},
    {Case::search, "search"},
}};

// Cells that exist only on screen and are never stored.
bool hasJSONForm(Case value) { return value != Case::empty && value != Case::infoContainer && value != Case::search; }

// The case a member name stands for, among those with a JSON form.
std::optional<Case> codedCase(std::string_view name)
{
    for (const auto& [value, caseName] : caseNames) {
        if (caseName == name && hasJSONForm(value)) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace

// Header and optimal are refused because payload_ would stay 0, which reads back as recents or
// fastest. They are built through their factories, which use the private two-argument constructor.
LocationCellType::LocationCellType(Case payloadFreeCase) : case_(payloadFreeCase)
{
    if (payloadFreeCase == Case::header || payloadFreeCase == Case::optimal) {
        throw std::invalid_argument("LocationCellType: the " + std::string(name(payloadFreeCase))
                                    + " case needs a payload");
    }
}

// The case is checked before the cast because both payload kinds share one integer: 1 means
// favourites in a header but nearest in an optimal cell.
std::optional<LocationCellHeaderType> LocationCellType::headerType() const noexcept
{
    if (case_ != Case::header) {
        return std::nullopt;
    }
    return static_cast<LocationCellHeaderType>(payload_);
}

std::optional<LocationCellOptimalType> LocationCellType::optimalType() const noexcept
{
    if (case_ != Case::optimal) {
        return std::nullopt;
    }
    return static_cast<LocationCellOptimalType>(payload_);
}

// Noexcept holds because the factories used here pass only payload-free cases, for which the
// constructor does not throw. A zephrel location becomes a generic cell, and clusterType then
// gives generic, so a round trip loses the distinction.
std::optional<LocationCellType> LocationCellType::fromClusterType(OVClusterType type) noexcept
{
    switch (type) {
    case OVClusterType::generic:
    case OVClusterType::zephrel:
        return generic();
    case OVClusterType::static_:
        return staticIp();
    case OVClusterType::double_:
        return multihop();
    case OVClusterType::dedicatedIp:
        return dedicatedIp();
    case OVClusterType::region:
        return region();
    case OVClusterType::transit:
    case OVClusterType::exit:
    case OVClusterType::obfuscated:
        break;
    }
    return std::nullopt;
}

std::optional<OVClusterType> LocationCellType::clusterType() const noexcept
{
    switch (case_) {
    case Case::generic:
        return OVClusterType::generic;
    case Case::staticIp:
        return OVClusterType::static_;
    case Case::multihop:
        return OVClusterType::double_;
    case Case::dedicatedIp:
        return OVClusterType::dedicatedIp;
    case Case::region:
        return OVClusterType::region;
    case Case::zephrel:
        return OVClusterType::zephrel;
    default:
        break;
    }
    return std::nullopt;
}

// Returns an empty view for a value absent from the table. The views point to string literals, so
// they stay valid for the whole run.
std::string_view LocationCellType::name(Case value) noexcept
{
    for (const auto& [entry, caseName] : caseNames) {
        if (entry == value) {
            return caseName;
        }
    }
    return {};
}

} // namespace OVModels

// Multiplying the case by 16 leaves room for payloads 0 to 15, and the highest is 11, so different
// values never share a number: header with locations gives 0 * 16 + 3 = 3, optimal with nearest
// gives 1 * 16 + 1 = 17. Equal values have equal case and payload, hence equal hashes.
std::size_t std::hash<OVModels::LocationCellType>::operator()(const OVModels::LocationCellType& value) const noexcept
{
    const auto payload = value.headerType()   ? OVModels::rawValue(*value.headerType())
                         : value.optimalType() ? OVModels::rawValue(*value.optimalType())
                                               : 0;
    return std::hash<std::int64_t>()(static_cast<std::int64_t>(value.kind()) * 16 + payload);
}

namespace Support::Coding {

OVModels::LocationCellType Coding<OVModels::LocationCellType>::decode(const Decoder& decoder)
{
    using OVModels::LocationCellType;
    const auto container = decoder.container();
    // The form has one member; of several, the first known name in sorted order counts, so the
    // choice does not depend on the writer's member order.
    for (const auto& key : container.allKeys()) {
        const auto value = OVModels::codedCase(key);
        if (!value) {
            // Unknown names are skipped, as are those of the screen-only cases, so an object
            // holding just "search" ends in the error below.
            continue;
        }
        switch (*value) {
        case LocationCellType::Case::header:
            // The first recognised name decides: an error thrown while decoding its payload leaves
            // the function, and later members are not tried.
            return LocationCellType::header(container.decode<OVModels::LocationCellHeaderType>(key));
        case LocationCellType::Case::optimal:
            return LocationCellType::optimal(container.decode<OVModels::LocationCellOptimalType>(key));
        default:
            return LocationCellType(*value);
        }
    }
    throw decoder.dataCorrupted("Unabled to decode enum.");
}

void Coding<OVModels::LocationCellType>::encode(Encoder& encoder, const OVModels::LocationCellType& value)
{
    using OVModels::LocationCellType;
    // Checked before the container is requested, so a refused value writes no member.
    if (!OVModels::hasJSONForm(value.kind())) {
        throw encoder.invalidValue("Unabled to encode value");
    }
    auto container = encoder.container();
    const auto key = LocationCellType::name(value.kind());
    if (const auto header = value.headerType()) {
        container.encode(key, *header);
    } else if (const auto optimal = value.optimalType()) {
        container.encode(key, *optimal);
    } else {
        // The value is only a placeholder that gives the member something to hold; decoding looks
        // at the name alone.
        container.encode(key, true);
    }
}

} // namespace Support::Coding
