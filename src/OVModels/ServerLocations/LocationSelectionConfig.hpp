#pragma once
// One favourite location: the location's identifier (a region's location code for a region)
// and the kind of cell it was chosen from; and the favourites list's operations.

#include "OVModels/ServerLocations/LocationCellType.hpp"
#include "OVModels/ServerLocations/OVCluster.hpp"

#include "Support/Coding/Coding.hpp"
#include "Support/UUID.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace OVModels {

struct LocationSelectionConfig {
    // The location's UUID in upper-case text form, or a region's location code; kept as
    // written (decoding does not check it).
    std::string id;
    LocationCellType type;

    LocationSelectionConfig(std::string id, LocationCellType type);
    // Keeps the identifier's canonical (upper-case) text.
    LocationSelectionConfig(const Support::UUID& id, LocationCellType type);
    // A region by its location code; any other location by its id, under its cell kind or
    // generic where its type has none (transit, exit, obfuscated; zephrel is generic too).
    static LocationSelectionConfig from(const OVCluster& cluster);

    friend bool operator==(const LocationSelectionConfig&, const LocationSelectionConfig&) = default;
};

// An element matches a region location when it is a region entry of the region's location code,
// and any other location when its id is the location's id, whatever its kind. Texts compare
// exactly.
bool contains(const std::vector<LocationSelectionConfig>& favourites, const OVCluster& cluster);
std::optional<std::size_t> firstIndex(const std::vector<LocationSelectionConfig>& favourites, const OVCluster& cluster);
// Keeps the order of the rest. Unlike the two above, a region removes every element whose id is
// its location code, of whatever kind.
void removeAll(std::vector<LocationSelectionConfig>& favourites, const OVCluster& cluster);

} // namespace OVModels

// {"id": text, "type": the cell type's JSON form}.
template <>
struct Support::Coding::Coding<OVModels::LocationSelectionConfig> {
    static OVModels::LocationSelectionConfig decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::LocationSelectionConfig& config);
};
