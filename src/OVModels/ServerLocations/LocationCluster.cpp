/*
 * Turns backend records and location values into database objects, and defines the schemas those
 * objects are built on. Each static builder sets up its own graph and hands over to it. The graph
 * fills one object, builds its linked locations by recursion, then passes the result through
 * shared(), which merges objects with equal ids. The linked locations are therefore registered
 * before the location that links them. The three members of the graph carry state across calls, so
 * reusing one graph for many records makes repeated ids meet in one object.
 */
#include "OVModels/ServerLocations/LocationCluster.hpp"

#include "OVModels/VPN/OVVPNProtocol.hpp"

#include "Support/UUID.hpp"

#include <utility>

namespace OVModels {

namespace {

constexpr const char* kTemporaryMultihopLocationId = "00000000-0000-0000-0000-000000000000";

// The defaults describe a required property that refers to no other class; link and objectList
// entries also pass the class they point to.
PropertyDescription property(const char* name, PropertyType type, bool optional = false, const char* objectClass = "")
{
    return {name, type, optional, objectClass};
}

} // namespace

const ObjectSchema& UnrestrictedServer::schema()
{
    // A function-local static is built once, on the first call, so every object is constructed on
    // the same schema.
    static const ObjectSchema value{"UnrestrictedServer", {property("id", PropertyType::text), property("entry", PropertyType::text)}};
    return value;
}

UnrestrictedServer::UnrestrictedServer() : ObjectBase(schema()) { }

// Delegating first gives ObjectBase its schema before the setters run.
UnrestrictedServer::UnrestrictedServer(std::string id, std::string entry) : UnrestrictedServer()
{
    setId(std::move(id));
    setEntry(std::move(entry));
}

const ObjectSchema& LocationCluster::schema()
{
    using T = PropertyType;
    // The entries stand in the same order as the enumerators of P in the header. shared() copies
    // values by position in this list, so a new property needs the same place in both.
    static const ObjectSchema value{
        "LocationCluster",
        {
            property("id", T::text),
            property("load", T::integer),
            property("type", T::text),
            property("hostname", T::text),
            property("countryCode", T::text),
            property("country", T::text),
            property("location", T::text),
            property("tags", T::textList),
            property("isUnrestricted", T::boolean),
            property("connectionsCount", T::integer),
            property("pubKey", T::text, true),
            property("vpnProtocol", T::text, true),
            property("regionCode", T::text, true),
            property("flagUrl", T::text, true),
            property("region", T::text, true),
            property("lastConnectionDate", T::date, true),
            property("countryHasSingleLocation", T::boolean),
            property("userCreatedLocation", T::boolean),
            property("isDeleted", T::boolean),
            property("isDedicatedIpRetired", T::boolean),
            property("exitLocation", T::link, true, "LocationCluster"),
            property("viaLocation", T::link, true, "LocationCluster"),
            property("unrestrictedServers", T::objectList, false, "UnrestrictedServer"),
            property("dedicatedServerId", T::text, true),
            property("dedicatedServerIp", T::text, true),
            property("isAvailable", T::boolean),
        },
    };
    return value;
}

LocationCluster::LocationCluster() : ObjectBase(schema())
{
    // Both flags start true. fromValue overwrites the first with the country's own flag, while
    // fromBackend and optimal leave both as set here.
    setCountryHasSingleLocation(true);
    setIsAvailable(true);
}

LocationCluster LocationCluster::fromBackend(const OVAPICluster& record, bool isExit, bool userCreatedLocation, bool isDedicatedIP)
{
    // The graph ends with this call, so an id repeated across two calls gives two separate
    // objects. To share them, call the member function on one graph.
    LocationClusterGraph graph;
    return graph.fromBackend(record, isExit, userCreatedLocation, isDedicatedIP);
}

LocationCluster LocationCluster::fromValue(const OVCluster& cluster, bool userCreatedLocation)
{
    LocationClusterGraph graph;
    return graph.fromValue(cluster, userCreatedLocation);
}

namespace {

// Marks an id as being built while its links are made.
class LocationBuildMark {
public:
    // insert() reports false when the id is already in the set, which means an outer call is still
    // building that location.
    LocationBuildMark(std::set<std::string>& ids, const std::string& id) : ids_(ids), id_(id), nested_(!ids.insert(id).second) { }
    ~LocationBuildMark()
    {
        // A nested mark must leave the id in place, because the outer mark still needs it and
        // erases it when its own call ends.
        if (!nested_) {
            ids_.erase(id_);
        }
    }
    LocationBuildMark(const LocationBuildMark&) = delete;
    LocationBuildMark& operator=(const LocationBuildMark&) = delete;

    // The id is already being built further up: this object must not stand for it.
    bool nested() const noexcept { return nested_; }

private:
    std::set<std::string>& ids_;
    // An own copy, because the object that supplied the id is moved into shared() before the mark
    // is destroyed.
    std::string id_;
    bool nested_;
};

} // namespace

LocationCluster LocationClusterGraph::fromBackend(const OVAPICluster& record, bool isExit, bool userCreatedLocation,
                                                  bool isDedicatedIP)
{
    const bool isMultihop = record.type == "double";
    // The isExit test also ends the recursion: the exit is built from the same "double" record,
    // which still has its transit record.
    const bool takesTransit = !isExit && isMultihop && record.transitCluster;
    // For a "double" record X with transit T, the object gets T's id, hostname and place, and
    // links an exit with X's id. Without a transit record, X describes itself and gets no exit
    // link.
    const OVAPICluster& source = takesTransit ? *record.transitCluster : record;

    LocationCluster object;
    object.setId(source.id.uuidString());
    // Set as soon as the id is known and held to the end of the function, so that it covers the
    // recursive call below.
    const LocationBuildMark building(building_, object.id());
    object.setLoad(source.load);
    // The order matters. The exit of a multihop comes from a record whose type is "double", so
    // isExit has to be tested first. isDedicatedIP counts for neither an exit nor a "double"
    // record.
    object.setType(isExit ? "exit" : isMultihop ? "double" : isDedicatedIP ? "dedicated_ip" : record.type);
    object.setHostname(source.connectionName);
    object.setCountryCode(source.countryCode);
    object.setCountry(source.country);
    object.setLocation(source.location);
    object.setTags(source.tags);
    object.setPubKey(source.pubKey);
    object.setRegionCode(source.regionCode);
    object.setRegion(source.region);
    object.setUserCreatedLocation(userCreatedLocation);
    if (takesTransit) {
        object.setExitLocation(fromBackend(record, true, false, false));
    }
    std::vector<UnrestrictedServer> servers;
    for (const auto& details : source.unrestrictedDetails()) {
        servers.push_back(server(details.id.uuidString(), details.entryIPValue()));
    }
    object.setUnrestrictedServers(std::move(servers));
    // Read from record, not source: an entry object made from a transit record still carries the
    // dedicated server of the multihop record, as does its exit.
    if (record.dedicatedServer) {
        object.setDedicatedServerId(record.dedicatedServer->id);
        object.setDedicatedServerIp(record.dedicatedServer->ip);
    }
    return shared(std::move(object), building.nested());
}

LocationCluster LocationClusterGraph::fromValue(const OVCluster& cluster, bool userCreatedLocation)
{
    const auto& place = cluster.place();
    LocationCluster object;
    object.setId(cluster.id().uuidString());
    const LocationBuildMark building(building_, object.id());
    object.setLoad(cluster.load().load);
    // The type is taken from the value itself, so a linked exit keeps its own type here, whereas
    // fromBackend writes "exit".
    object.setType(rawValue(cluster.type()));
    object.setHostname(cluster.hostname());
    object.setCountryCode(place.country.code);
    object.setCountry(place.country.name);
    object.setLocation(place.name);
    std::vector<std::string> tags;
    for (const auto& tag : cluster.tags()) {
        tags.push_back(tag.rawValue());
    }
    object.setTags(std::move(tags));
    object.setPubKey(cluster.pubKey());
    object.setRegionCode(place.country.region.code);
    object.setRegion(place.country.region.name);
    object.setUserCreatedLocation(userCreatedLocation);
    object.setCountryHasSingleLocation(place.country.countryHasSingleLocation);
    // The recursion ends at a value with neither via nor exit. Linked locations are passed false,
    // so they do not inherit userCreatedLocation. Via is built before exit, so if both have the
    // same id, the exit's values remain.
    if (cluster.zephrelVia()) {
        object.setViaLocation(fromValue(*cluster.zephrelVia(), false));
    }
    if (cluster.exit()) {
        object.setExitLocation(fromValue(*cluster.exit(), false));
    }
    std::vector<UnrestrictedServer> servers;
    for (const auto& details : cluster.unrestrictedDetails()) {
        servers.push_back(server(details.id.uuidString(), details.entryIPValue));
    }
    object.setUnrestrictedServers(std::move(servers));
    if (cluster.dedicatedServer()) {
        object.setDedicatedServerId(cluster.dedicatedServer()->id);
        object.setDedicatedServerIp(cluster.dedicatedServer()->ip);
    }
    return shared(std::move(object), building.nested());
}

LocationCluster LocationClusterGraph::shared(LocationCluster made, bool nested)
{
    // Suppose A has an exit that is also A. If the inner A were registered, the outer A would be
    // merged into it and its exit link would point to itself. The inner object is therefore
    // returned unregistered, and the outer one takes the id.
    if (nested) {
        return made;
    }
    auto [entry, isNew] = locations_.try_emplace(made.id(), made);
    if (!isNew) {
        auto& earlier = entry->second;
        // Every property is copied, not just those the later entry filled in. A location first met
        // with userCreatedLocation true and later as an exit with false ends up false.
        for (std::size_t index = 0; index < LocationCluster::schema().properties.size(); ++index) {
            earlier.setValue(index, made.value(index));
        }
    }
    return entry->second;
}

UnrestrictedServer LocationClusterGraph::server(const std::string& id, const std::string& entry)
{
    // The first id is the map key; the second id and the entry go to the UnrestrictedServer
    // constructor. For a known id nothing is constructed, and only the entry can differ.
    auto [found, isNew] = servers_.try_emplace(id, id, entry);
    if (!isNew) {
        found->second.setEntry(entry);
    }
    return found->second;
}

LocationCluster LocationCluster::optimal(LocationCellOptimalType optimal, OVClusterType type)
{
    LocationCluster object;
    // A fresh id keeps placeholders from sharing an object id with one another.
    object.setId(Support::UUID::random().uuidString());
    object.setType(rawValue(type));
    object.setLocation(optimal == LocationCellOptimalType::fastest ? "fastest" : "nearest");
    // Both are optional properties; setting them makes them present instead of absent.
    object.setRegion(std::string());
    object.setRegionCode(std::string());
    return object;
}

bool LocationCluster::isTemporaryMultihopLocation() const { return id() == kTemporaryMultihopLocationId; }

// The builders in this file leave vpnProtocol unset, so their objects answer false until a caller
// sets it.
bool LocationCluster::isCustomLocation() const { return vpnProtocol().has_value(); }

bool LocationCluster::isWireguard() const
{
    const auto protocol = vpnProtocol();
    return protocol && *protocol == rawValue(OVVPNProtocol::wireGuard);
}

} // namespace OVModels
