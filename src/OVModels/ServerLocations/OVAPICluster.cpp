/*
 * Works out per-country flags for a list of backend records and converts the records to and from
 * their coded form. The flag step never edits its input: it copies each record, sets the flags on
 * the copy and wraps it as a new shared constant record. The coding of a record calls itself for
 * the transit record, and the reference coding wraps the record coding, so the suggested lists end
 * up in the same code.
 */
#include "OVModels/ServerLocations/OVAPICluster.hpp"

#include <map>
#include <set>
#include <stdexcept>
#include <utility>

namespace OVModels {

std::string OVAPIUnrestrictedClusterDetails::description() const
{
    return "OVAPIUnrestrictedClusterDetails(id: \"" + id.uuidString() + "\", entryIPValue: \"" + entry + "\")";
}

const std::vector<OVAPIUnrestrictedClusterDetails>& OVAPICluster::unrestrictedDetails() const noexcept
{
    // Gives the function something lasting to refer to when info is absent. Callers cannot tell
    // absent from empty here; otherwise the reference points into the record and lives no longer
    // than it does.
    static const std::vector<OVAPIUnrestrictedClusterDetails> none;
    return info ? *info : none;
}

std::vector<OVAPIClusterRef> OVAPICluster::resolveCountryHasSingleLocationFlag(const std::vector<OVAPIClusterRef>& clusters)
{
    // Sets count a location name once, however many records of the group repeat it.
    struct Names {
        std::set<std::string> all;
        std::set<std::string> unrestricted;
    };
    std::map<std::pair<std::string, std::string>, Names> groups;
    // Files a record under its own type and country code, so a transit record counts in the group
    // of its own type, not that of the record holding it.
    const auto collect = [&groups](const OVAPICluster& cluster) {
        auto& names = groups[{cluster.type, cluster.countryCode}];
        names.all.insert(cluster.location);
        if (!cluster.unrestrictedDetails().empty()) {
            names.unrestricted.insert(cluster.location);
        }
    };
    // All names are gathered before any flag is set, because a record's flags can depend on
    // records later in the list.
    for (const auto& cluster : clusters) {
        // Checking here means the second loop can dereference each record freely, and a null
        // record fails the call before any result is built.
        if (!cluster) {
            throw std::invalid_argument("resolveCountryHasSingleLocationFlag: a null record");
        }
        collect(*cluster);
        // One level deep: a transit record of a transit record is not counted, and keeps the flags
        // it came with.
        if (cluster->transitCluster) {
            collect(*cluster->transitCluster);
        }
    }
    const auto resolved = [&groups](const OVAPICluster& cluster) {
        auto copy = cluster;
        // at() finds the group because the first loop collected every record that reaches this
        // point, under the same key.
        const auto& names = groups.at({cluster.type, cluster.countryCode});
        // Take three records of one type and country named Berlin, Berlin and Munich, where just
        // one Berlin has unrestricted details. There are two names in all, so this flag is true;
        // there is one unrestricted name, so the next is false. Flags that came with the record
        // are overwritten.
        copy._countryHasManyLocations = names.all.size() >= 2;
        copy._countryHasManyLocationsInRestrictedMode = names.unrestricted.size() >= 2;
        return copy;
    };
    std::vector<OVAPIClusterRef> result;
    result.reserve(clusters.size());
    for (const auto& cluster : clusters) {
        auto copy = resolved(*cluster);
        if (cluster->transitCluster) {
            // The plain copy still points to the input's transit record with its old flags, so it
            // is replaced by a resolved one. Two records that shared a transit record get separate
            // copies.
            copy.transitCluster = std::make_shared<const OVAPICluster>(resolved(*cluster->transitCluster));
        }
        result.push_back(std::make_shared<const OVAPICluster>(std::move(copy)));
    }
    return result;
}

} // namespace OVModels

namespace Support::Coding {

using namespace OVModels;

OVAPIDedicatedServer Coding<OVAPIDedicatedServer>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    OVAPIDedicatedServer value;
    value.ip = container.decode<std::string>("ip");
    value.id = container.decode<std::string>("id");
    return value;
}

void Coding<OVAPIDedicatedServer>::encode(Encoder& encoder, const OVAPIDedicatedServer& value)
{
    auto container = encoder.container();
    container.encode("ip", value.ip);
    container.encode("id", value.id);
}

OVAPIUnrestrictedClusterDetails Coding<OVAPIUnrestrictedClusterDetails>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    OVAPIUnrestrictedClusterDetails value;
    value.id = container.decode<Support::UUID>("id");
    // The address is one level down, under "value" inside "entry"; encode has to write the same
    // nesting.
    value.entry = container.nestedContainer("entry").decode<std::string>("value");
    return value;
}

void Coding<OVAPIUnrestrictedClusterDetails>::encode(Encoder& encoder, const OVAPIUnrestrictedClusterDetails& value)
{
    auto container = encoder.container();
    container.encode("id", value.id);
    auto entry = container.nestedContainer("entry");
    entry.encode("value", value.entry);
}

OVAPICluster Coding<OVAPICluster>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    OVAPICluster value;
    value.id = container.decode<Support::UUID>("id");
    value.type = container.decode<std::string>("type");
    value.regionCode = container.decodeIfPresent<std::string>("regionCode");
    value.region = container.decodeIfPresent<std::string>("region");
    value.countryCode = container.decode<std::string>("countryCode");
    value.country = container.decode<std::string>("country");
    value.location = container.decode<std::string>("location");
    value.connectionName = container.decode<std::string>("connectionName");
    value.pubKey = container.decodeIfPresent<std::string>("pubKey");
    value.load = container.decode<std::int64_t>("load");
    value.tags = container.decode<std::vector<std::string>>("tags");
    // Decoded by value, then moved into a shared constant object, so that later copies of the
    // record share it.
    if (auto server = container.decodeIfPresent<OVAPIDedicatedServer>("dedicatedServer")) {
        value.dedicatedServer = std::make_shared<const OVAPIDedicatedServer>(std::move(*server));
    }
    // Calls this same function for the inner record. Absence leaves the pointer null, which is
    // what the builders and the flag step test for.
    if (auto transit = container.decodeIfPresent<OVAPICluster>("transitCluster")) {
        value.transitCluster = std::make_shared<const OVAPICluster>(std::move(*transit));
    }
    value.info = container.decodeIfPresent<std::vector<OVAPIUnrestrictedClusterDetails>>("info");
    // Absent is kept apart from false, because the accessors treat them differently:
    // countryHasSingleLocation() is true for false but false for absent.
    value._countryHasManyLocations = container.decodeIfPresent<bool>("_countryHasManyLocations");
    value._countryHasManyLocationsInRestrictedMode = container.decodeIfPresent<bool>("_countryHasManyLocationsInRestrictedMode");
    return value;
}

void Coding<OVAPICluster>::encode(Encoder& encoder, const OVAPICluster& value)
{
    auto container = encoder.container();
    container.encode("id", value.id);
    container.encode("type", value.type);
    container.encodeIfPresent("regionCode", value.regionCode);
    container.encodeIfPresent("region", value.region);
    container.encode("countryCode", value.countryCode);
    container.encode("country", value.country);
    container.encode("location", value.location);
    container.encode("connectionName", value.connectionName);
    container.encodeIfPresent("pubKey", value.pubKey);
    container.encode("load", value.load);
    container.encode("tags", value.tags);
    // A null pointer leaves the key out, which decode reads back as null.
    if (value.dedicatedServer) {
        container.encode("dedicatedServer", *value.dedicatedServer);
    }
    if (value.transitCluster) {
        container.encode("transitCluster", *value.transitCluster);
    }
    container.encodeIfPresent("info", value.info);
    container.encodeIfPresent("_countryHasManyLocations", value._countryHasManyLocations);
    container.encodeIfPresent("_countryHasManyLocationsInRestrictedMode", value._countryHasManyLocationsInRestrictedMode);
}

OVAPIClusterRef Coding<OVAPIClusterRef>::decode(const Decoder& decoder)
{
    // Never yields a null reference: it either returns a record or the decoding throws.
    return std::make_shared<const OVAPICluster>(Coding<OVAPICluster>::decode(decoder));
}

void Coding<OVAPIClusterRef>::encode(Encoder& encoder, const OVAPIClusterRef& value)
{
    // A reference may be null where a record may not, so this stops before dereferencing it.
    if (!value) {
        throw std::invalid_argument("OVAPICluster: encoding a null record");
    }
    Coding<OVAPICluster>::encode(encoder, *value);
}

OVAPISuggestedLocations Coding<OVAPISuggestedLocations>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    OVAPISuggestedLocations value;
    // The elements are decoded as OVAPIClusterRef, so each is a shared record that can be handed
    // on without copying its contents.
    value.optimal = container.decode<std::vector<OVAPIClusterRef>>("optimal");
    value.foreign = container.decode<std::vector<OVAPIClusterRef>>("foreign");
    return value;
}

void Coding<OVAPISuggestedLocations>::encode(Encoder& encoder, const OVAPISuggestedLocations& value)
{
    auto container = encoder.container();
    container.encode("optimal", value.optimal);
    container.encode("foreign", value.foreign);
}

} // namespace Support::Coding
