#pragma once
// The quick-connect location the user prefers, and the backend's record of a host name with the
// key that decrypts its server addresses.

#include "OVModels/ServerLocations/LocationCellType.hpp"
#include "OVModels/ServerLocations/OVCluster.hpp"

#include "Support/Coding/Coding.hpp"
#include "Support/UUID.hpp"

#include <iosfwd>
#include <optional>
#include <string>

namespace OVModels {

// No equality: two choices are never compared.
struct PreferredLocation {
    static constexpr const char* regionHostname = "Region fastest location";

    std::string id;
    std::string hostname;
    LocationCellType type;

    PreferredLocation(std::string id, std::string hostname, LocationCellType type);
    PreferredLocation(const Support::UUID& clusterId, std::string hostname, LocationCellType type);
    static PreferredLocation region(std::string regionCode, LocationCellType type);
    // A region location, or a region kind, gives the region choice of the location's code.
    static PreferredLocation from(const OVCluster& cluster, const LocationCellType& type);

    // Nothing when id is no UUID text (a region code).
    std::optional<Support::UUID> clusterId() const;
};

struct UnrestrictedHostResolution {
    std::string hostname;
    // A secret: in no printable form.
    std::string serverIPDecryptKey;
};

// GoogleTest's printer: the host name only.
void PrintTo(const UnrestrictedHostResolution& value, std::ostream* stream);

} // namespace OVModels

// {"id", "hostname", "type"}, all required.
template <>
struct Support::Coding::Coding<OVModels::PreferredLocation> {
    static OVModels::PreferredLocation decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::PreferredLocation& value);
};

// {"hostname", "serverIPDecryptKey"}, both required.
template <>
struct Support::Coding::Coding<OVModels::UnrestrictedHostResolution> {
    static OVModels::UnrestrictedHostResolution decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::UnrestrictedHostResolution& value);
};
