/*
 * Builds the preferred location from a cluster or a region code, and carries it and the host
 * record to and from their coded form. One id field serves both kinds of choice, holding either a
 * cluster's UUID as text or a bare region code, and clusterId() finds out which by trying to parse
 * it. Region choices made by the factories take the fixed region host name in place of the
 * cluster's own.
 */
#include "OVModels/ServerLocations/PreferredLocation.hpp"

#include <ostream>
#include <utility>

namespace OVModels {

PreferredLocation::PreferredLocation(std::string id, std::string hostname, LocationCellType type)
    : id(std::move(id)), hostname(std::move(hostname)), type(std::move(type))
{
}

PreferredLocation::PreferredLocation(const Support::UUID& clusterId, std::string hostname, LocationCellType type)
    : id(clusterId.uuidString()), hostname(std::move(hostname)), type(std::move(type))
{
}

PreferredLocation PreferredLocation::region(std::string regionCode, LocationCellType type)
{
    return PreferredLocation(std::move(regionCode), regionHostname, std::move(type));
}

PreferredLocation PreferredLocation::from(const OVCluster& cluster, const LocationCellType& type)
{
    // Either sign is enough: a region cluster asked for with another kind still becomes a region
    // choice, and the kind passed on is a fresh region(), not the caller's type.
    if (type.kind() == LocationCellType::Case::region || cluster.type() == OVClusterType::region) {
        return region(cluster.place().code, LocationCellType::region());
    }
    return PreferredLocation(cluster.id(), cluster.hostname(), type);
}

std::optional<Support::UUID> PreferredLocation::clusterId() const { return Support::UUID::fromString(id); }

// Has to stay in the namespace of its type, since GoogleTest finds it by argument-dependent
// lookup.
void PrintTo(const UnrestrictedHostResolution& value, std::ostream* stream)
{
    *stream << "UnrestrictedHostResolution(hostname: \"" << value.hostname << "\", serverIPDecryptKey: <redacted>)";
}

} // namespace OVModels

namespace Support::Coding {

OVModels::PreferredLocation Coding<OVModels::PreferredLocation>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    auto id = container.decode<std::string>("id");
    auto hostname = container.decode<std::string>("hostname");
    // The braces pick the constructor with a text id, so a region code is accepted and no UUID
    // check is made here.
    return {std::move(id), std::move(hostname), container.decode<OVModels::LocationCellType>("type")};
}

void Coding<OVModels::PreferredLocation>::encode(Encoder& encoder, const OVModels::PreferredLocation& value)
{
    auto container = encoder.container();
    container.encode("id", value.id);
    container.encode("hostname", value.hostname);
    container.encode("type", value.type);
}

OVModels::UnrestrictedHostResolution Coding<OVModels::UnrestrictedHostResolution>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    auto hostname = container.decode<std::string>("hostname");
    return {std::move(hostname), container.decode<std::string>("serverIPDecryptKey")};
}

void Coding<OVModels::UnrestrictedHostResolution>::encode(Encoder& encoder, const OVModels::UnrestrictedHostResolution& value)
{
    auto container = encoder.container();
    container.encode("hostname", value.hostname);
    // Unlike PrintTo, this writes the real key, which decode needs to restore the record.
    container.encode("serverIPDecryptKey", value.serverIPDecryptKey);
}

} // namespace Support::Coding
