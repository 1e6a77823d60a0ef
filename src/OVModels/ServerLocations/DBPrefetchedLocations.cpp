/*
 * Builds the stored record of prefetched locations, either from the backend's suggestions or from
 * the in-memory value, and picks the fastest location of each list. Both builders pass their two
 * lists through one location graph and then set the date and the two mode flags. They leave the
 * fastest servers unset, so until those are set elsewhere the fastest-location readers fall back
 * to the first entry of the list.
 */
#include "OVModels/ServerLocations/DBPrefetchedLocations.hpp"

#include "OVModels/ServerLocations/PrefetchedLocations.hpp"

#include <utility>

namespace OVModels {

namespace {

// The defaults suit plain properties; links and object lists also name the class they point to.
PropertyDescription prefetchedProperty(const char* name, PropertyType type, bool optional = false, const char* objectClass = "")
{
    return {name, type, optional, objectClass};
}

// Takes the list by value so that the chosen location can be moved out of it.
std::optional<LocationCluster> fastestStoredLocation(const std::optional<VPNServer>& server, std::vector<LocationCluster> locations)
{
    if (server) {
        if (const auto locationId = server->locationId()) {
            const auto id = locationId->uuidString();
            for (auto& location : locations) {
                if (location.id() == id) {
                    // Moves only when returning, so a search without a match leaves the list whole
                    // for the fallback to its first entry.
                    return std::move(location);
                }
            }
        }
    }
    // Reached when there is no server, when it has no location id, or when no id matches; front()
    // on an empty list would be undefined.
    if (locations.empty()) {
        return std::nullopt;
    }
    return std::move(locations.front());
}

std::vector<LocationCluster> storedLocations(LocationClusterGraph& graph, const std::vector<OVAPIClusterRef>& records)
{
    std::vector<LocationCluster> list;
    list.reserve(records.size());
    for (const auto& record : records) {
        // Empty references are skipped, so the result can be shorter than the backend's list; the
        // others keep their order.
        if (record) {
            list.push_back(graph.fromBackend(*record, false, false, false));
        }
    }
    return list;
}

std::vector<LocationCluster> storedLocations(LocationClusterGraph& graph, const std::vector<OVCluster>& values)
{
    std::vector<LocationCluster> list;
    list.reserve(values.size());
    for (const auto& value : values) {
        list.push_back(graph.fromValue(value, false));
    }
    return list;
}

} // namespace

const ObjectSchema& DBPrefetchedLocations::schema()
{
    using T = PropertyType;
    // The entries stand in the order of enum P: P::FastestOptimalServer is 5, and its property is
    // the sixth here. Keep the two in step when adding a property.
    static const ObjectSchema value{
        "DBPrefetchedLocations",
        {
            prefetchedProperty("optimalLocations", T::objectList, false, "LocationCluster"),
            prefetchedProperty("neighbourCountries", T::objectList, false, "LocationCluster"),
            prefetchedProperty("prefetchDate", T::date),
            prefetchedProperty("obfuscated", T::boolean),
            prefetchedProperty("unrestricted", T::boolean),
            prefetchedProperty("fastestOptimalServer", T::link, true, "VPNServer"),
            prefetchedProperty("fastestNeighbourServer", T::link, true, "VPNServer"),
        },
        "",
    };
    return value;
}

DBPrefetchedLocations::DBPrefetchedLocations() : ObjectBase(schema()) { }

DBPrefetchedLocations DBPrefetchedLocations::fromBackend(const OVAPISuggestedLocations& suggested, Platform::Date prefetchDate,
                                                         bool obfuscated, bool unrestricted)
{
    // Both lists in one graph: the backend lists a location in both, or twice in one.
    LocationClusterGraph graph;
    DBPrefetchedLocations object;
    object.setOptimalLocations(storedLocations(graph, suggested.optimal));
    object.setNeighbourCountries(storedLocations(graph, suggested.foreign));
    object.setPrefetchDate(prefetchDate);
    object.setObfuscated(obfuscated);
    object.setUnrestricted(unrestricted);
    return object;
}

DBPrefetchedLocations DBPrefetchedLocations::from(const PrefetchedLocations& value)
{
    // One graph serves both lists, so an id found in both gives one location object rather than
    // two with the same id.
    LocationClusterGraph graph;
    DBPrefetchedLocations object;
    object.setOptimalLocations(storedLocations(graph, value.optimalLocations));
    object.setNeighbourCountries(storedLocations(graph, value.neighbourCountries));
    object.setPrefetchDate(value.prefetchDate);
    object.setObfuscated(value.obfuscated);
    object.setUnrestricted(value.unrestricted);
    return object;
}

std::optional<LocationCluster> DBPrefetchedLocations::fastestOptimalLocation() const
{
    // Pairs the server with its own list; an id found only among the neighbouring countries does
    // not count here.
    return fastestStoredLocation(fastestOptimalServer(), optimalLocations());
}

std::optional<LocationCluster> DBPrefetchedLocations::fastestNeighbourLocation() const
{
    return fastestStoredLocation(fastestNeighbourServer(), neighbourCountries());
}

} // namespace OVModels
