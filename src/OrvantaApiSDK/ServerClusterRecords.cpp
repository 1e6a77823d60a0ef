/*
 * Turns cluster, routing-path and request-parameter records into keyed JSON and back, and works
 * out for a list of clusters whether a country offers more than one location. Decoding fills a
 * Fields value and moves it into a shared cluster; a transit cluster is coded by re-entering the
 * same coder. The flag resolution counts first and builds afterwards, because a flag depends on
 * the whole list. It leaves its input as it was and returns new clusters. Destroying a cluster
 * walks its transit chain in a loop.
 */
#include "OrvantaApiSDK/ServerClusterRecords.hpp"

#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace OrvantaApiSDK {

std::string OTAPIUnrestrictedClusterDetails::description() const
{
    return "OTAPIUnrestrictedClusterDetails(id: \"" + id_.uuidString() + "\", entryIPValue: \"" + entry_.value + "\")";
}

// For a chain A, B, C with no other owners, destroying A takes B out, then C out of B, frees B
// with an empty link, and goes on with C.
OTAPICluster::~OTAPICluster()
{
    // Unlink before release, so releasing a link never releases the next one from inside it.
    std::shared_ptr<OTAPICluster> next = std::move(f_.transitCluster);
    // A count above one means someone else still uses this link, so the walk stops and leaves its
    // transit in place. That owner continues the walk when it lets go.
    while (next && next.use_count() == 1) {
        std::shared_ptr<OTAPICluster> after = std::move(next->f_.transitCluster);
        next.reset();
        next = std::move(after);
    }
}

// Works in two passes over the input, whose handles must not be null since they are dereferenced
// unchecked. An empty list gives an empty result.
std::vector<std::shared_ptr<OTAPICluster>>
OTAPICluster::resolveCountryHasSingleLocationFlag(const std::vector<std::shared_ptr<OTAPICluster>>& clusters)
{
    // Sets of location names, so several servers in one place count once.
    struct Entry {
        std::unordered_set<std::string> all;
        std::unordered_set<std::string> restricted;
    };
    // Keyed by type and country; the length prefix keeps ("ab", "c") apart from ("a", "bc").
    auto keyOf = [](const OTAPICluster& cluster) {
        // Type "ab" with country "c" gives "2:abc", while type "a" with country "bc" gives
        // "1:abc".
        return std::to_string(cluster.type().size()) + ":" + cluster.type() + cluster.countryCode();
    };
    std::unordered_map<std::string, Entry> table;
    auto count = [&](const OTAPICluster& cluster) {
        auto& entry = table[keyOf(cluster)];
        entry.all.insert(cluster.location());
        // An absent list and an empty one are treated alike: without an entry point the location
        // does not count for restricted mode.
        if (cluster.info() && !cluster.info()->empty()) {
            entry.restricted.insert(cluster.location());
        }
    };
    for (const auto& cluster : clusters) {
        count(*cluster);
    }
    // Counts one level of transit. A transit of a transit adds nothing to the table.
    for (const auto& cluster : clusters) {
        if (cluster->transitCluster()) {
            count(*cluster->transitCluster());
        }
    }
    auto flagged = [&](const OTAPICluster& cluster, std::shared_ptr<OTAPICluster> transit) {
        // at() finds the key because flagged() is called just for the clusters and direct transits
        // counted above.
        const auto& entry = table.at(keyOf(cluster));
        // Works on a copy, since the original may be shared with other owners.
        Fields fields = cluster.fields();
        fields.transitCluster = std::move(transit);
        // Berlin, Berlin and Frankfurt under one key make a set of two, so the flag is true;
        // Berlin alone makes it false.
        fields.countryHasManyLocations = !(entry.all.size() < 2);
        // No restricted location at all also gives false, the same as exactly one.
        fields.countryHasManyLocationsInRestrictedMode = !(entry.restricted.size() < 2);
        return std::make_shared<OTAPICluster>(std::move(fields));
    };
    std::vector<std::shared_ptr<OTAPICluster>> results;
    results.reserve(clusters.size());
    for (const auto& cluster : clusters) {
        std::shared_ptr<OTAPICluster> transit;
        if (const auto& original = cluster->transitCluster()) {
            // The direct transit is rebuilt with flags of its own, once per cluster that refers to
            // it, so clusters that shared a transit get separate copies. Whatever follows it in
            // the chain is handed over as the same object.
            transit = flagged(*original, original->transitCluster());
        }
        results.push_back(flagged(*cluster, std::move(transit)));
    }
    return results;
}

} // namespace OrvantaApiSDK

namespace Support::Coding {

using namespace OrvantaApiSDK;

void Coding<GetServerClustersAllParams>::encode(Encoder& encoder, const GetServerClustersAllParams& value)
{
    auto c = encoder.container();
    c.encodeIfPresent("countryCode", value.countryCode);
}

void Coding<GetZephrelLocationParams>::encode(Encoder& encoder, const GetZephrelLocationParams& value)
{
    auto c = encoder.container();
    // Absent values leave their key out, so they never reach the query; "closest" is written even
    // when empty.
    c.encodeIfPresent("country", value.country);
    c.encodeIfPresent("city", value.city);
    c.encode("closest", value.closest);
}

OrvantaApiSDK::OTAPIZephrel::Flow Coding<OTAPIZephrel::Flow>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    // Braced initialisers run left to right, so "to" is read before "via" and the order must match
    // the members of Flow.
    return {c.decode<std::string>("to"), c.decode<std::string>("via")};
}

void Coding<OTAPIZephrel::Flow>::encode(Encoder& encoder, const OTAPIZephrel::Flow& value)
{
    auto c = encoder.container();
    c.encode("to", value.to);
    c.encode("via", value.via);
}

OrvantaApiSDK::OTAPIZephrel Coding<OTAPIZephrel>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    return {c.decode<std::string>("from"), c.decode<std::vector<OTAPIZephrel::Flow>>("rallent")};
}

void Coding<OTAPIZephrel>::encode(Encoder& encoder, const OTAPIZephrel& value)
{
    auto c = encoder.container();
    c.encode("from", value.from);
    c.encode("rallent", value.rallent);
}

OrvantaApiSDK::OTAPIUnrestrictedClusterDetails Coding<OTAPIUnrestrictedClusterDetails>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    auto id = c.decode<Support::UUID>("id");
    // The address sits one level down, as {"id": ..., "entry": {"value": ...}}; the encoder below
    // must build the same nesting.
    const auto entry = c.nestedContainer("entry");
    return OTAPIUnrestrictedClusterDetails(id, {entry.decode<std::string>("value")});
}

void Coding<OTAPIUnrestrictedClusterDetails>::encode(Encoder& encoder, const OTAPIUnrestrictedClusterDetails& value)
{
    auto c = encoder.container();
    c.encode("id", value.id());
    auto entry = c.nestedContainer("entry");
    entry.encode("value", value.entryIPValue());
}

std::shared_ptr<OTAPICluster> Coding<std::shared_ptr<OTAPICluster>>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    OTAPICluster::Fields f;
    f.id = c.decode<Support::UUID>("id");
    f.type = c.decode<std::string>("type");
    f.regionCode = c.decodeIfPresent<std::string>("regionCode");
    f.region = c.decodeIfPresent<std::string>("region");
    f.countryCode = c.decode<std::string>("countryCode");
    f.country = c.decode<std::string>("country");
    f.location = c.decode<std::string>("location");
    f.connectionName = c.decode<std::string>("connectionName");
    f.pubKey = c.decodeIfPresent<std::string>("pubKey");
    f.load = c.decode<std::int64_t>("load");
    f.tags = c.decode<std::vector<std::string>>("tags");
    // Decoding re-enters this function for the nested cluster. Without the key the handle stays
    // null, which marks the end of the chain.
    if (auto transit = c.decodeIfPresent<std::shared_ptr<OTAPICluster>>("transitCluster")) {
        f.transitCluster = std::move(*transit);
    }
    f.info = c.decodeIfPresent<std::vector<OTAPIUnrestrictedClusterDetails>>("info");
    f.countryHasManyLocations = c.decodeIfPresent<bool>("_countryHasManyLocations");
    f.countryHasManyLocationsInRestrictedMode = c.decodeIfPresent<bool>("_countryHasManyLocationsInRestrictedMode");
    return std::make_shared<OTAPICluster>(std::move(f));
}

void Coding<std::shared_ptr<OTAPICluster>>::encode(Encoder& encoder, const std::shared_ptr<OTAPICluster>& value)
{
    if (!value) {
        throw encoder.invalidValue("A cluster handle is null.");
    }
    const auto& f = value->fields();
    auto c = encoder.container();
    c.encode("id", f.id);
    c.encode("type", f.type);
    c.encodeIfPresent("regionCode", f.regionCode);
    c.encodeIfPresent("region", f.region);
    c.encode("countryCode", f.countryCode);
    c.encode("country", f.country);
    c.encode("location", f.location);
    c.encode("connectionName", f.connectionName);
    c.encodeIfPresent("pubKey", f.pubKey);
    c.encode("load", f.load);
    c.encode("tags", f.tags);
    // A null transit has to be skipped here, because encoding it would run into the null check at
    // the top and throw.
    if (f.transitCluster) {
        c.encode("transitCluster", f.transitCluster);
    }
    c.encodeIfPresent("info", f.info);
    c.encodeIfPresent("_countryHasManyLocations", f.countryHasManyLocations);
    c.encodeIfPresent("_countryHasManyLocationsInRestrictedMode", f.countryHasManyLocationsInRestrictedMode);
}

} // namespace Support::Coding
