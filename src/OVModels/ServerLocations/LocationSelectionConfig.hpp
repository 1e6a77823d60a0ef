#pragma once
// One favourite location: the location's identifier and the kind of cell it was chosen from.

#include "OVModels/ServerLocations/LocationCellType.hpp"

#include "Support/Coding/Coding.hpp"
#include "Support/UUID.hpp"

#include <string>

namespace OVModels {

struct LocationSelectionConfig {
    // The location's UUID in text form, kept as written (decoding does not check it).
    std::string id;
    LocationCellType type;

    LocationSelectionConfig(std::string id, LocationCellType type);
    // Keeps the identifier's canonical (upper-case) text.
    LocationSelectionConfig(const Support::UUID& id, LocationCellType type);

    friend bool operator==(const LocationSelectionConfig&, const LocationSelectionConfig&) = default;
};

} // namespace OVModels

// {"id": text, "type": the cell type's JSON form}.
template <>
struct Support::Coding::Coding<OVModels::LocationSelectionConfig> {
    static OVModels::LocationSelectionConfig decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::LocationSelectionConfig& config);
};
