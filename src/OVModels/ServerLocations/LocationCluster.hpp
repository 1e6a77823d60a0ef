#pragma once
// The stored form of a server location and of one of its unrestricted entry servers. A multihop
// location is its entry server's object linking its exit's; a routed location links its via
// location too. The constructors make free objects (linked ones included) that the caller adds.
// One add refuses two different free objects with one id, so a graph built from backend data
// that repeats ids is built through one LocationClusterGraph.

#include "OVModels/Database/Object.hpp"
#include "OVModels/ServerLocations/LocationCellType.hpp"
#include "OVModels/ServerLocations/OVAPICluster.hpp"
#include "OVModels/ServerLocations/OVCluster.hpp"

#include "Platform/Foundation/Date.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace OVModels {

class UnrestrictedServer : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(UnrestrictedServer)

    enum class P : std::size_t { Id, Entry };

    UnrestrictedServer();
    UnrestrictedServer(std::string id, std::string entry);

    OVAVREALM_PROPERTY(std::string, id, Id, P::Id)
    OVAVREALM_PROPERTY(std::string, entry, Entry, P::Entry)
};

class LocationCluster : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(LocationCluster)
    friend class LocationClusterGraph;

    enum class P : std::size_t {
        Id,
        Load,
        Type,
        Hostname,
        CountryCode,
        Country,
        Location,
        Tags,
        IsUnrestricted,
        ConnectionsCount,
        PubKey,
        VpnProtocol,
        RegionCode,
        FlagUrl,
        Region,
        LastConnectionDate,
        CountryHasSingleLocation,
        UserCreatedLocation,
        IsDeleted,
        IsDedicatedIpRetired,
        ExitLocation,
        ViaLocation,
        UnrestrictedServers,
        DedicatedServerId,
        DedicatedServerIp,
        IsAvailable,
    };

    // Every property at its initial value.
    LocationCluster();
    // From a backend record: a "double" record with a transit record (and isExit false) is
    // stored as its transit record linking an exit made of the record itself. One graph of its own.
    static LocationCluster fromBackend(const OVAPICluster& record, bool isExit, bool userCreatedLocation, bool isDedicatedIP);
    // From a location value, following its via and exit locations. One graph of its own.
    static LocationCluster fromValue(const OVCluster& cluster, bool userCreatedLocation);
    // The optimal-location placeholder, under a new random id.
    static LocationCluster optimal(LocationCellOptimalType optimal, OVClusterType type);

    OVAVREALM_PROPERTY(std::string, id, Id, P::Id)
    OVAVREALM_PROPERTY(std::int64_t, load, Load, P::Load)
    OVAVREALM_PROPERTY(std::string, type, Type, P::Type)
    OVAVREALM_PROPERTY(std::string, hostname, Hostname, P::Hostname)
    OVAVREALM_PROPERTY(std::string, countryCode, CountryCode, P::CountryCode)
    OVAVREALM_PROPERTY(std::string, country, Country, P::Country)
    OVAVREALM_PROPERTY(std::string, location, Location, P::Location)
    OVAVREALM_PROPERTY(std::vector<std::string>, tags, Tags, P::Tags)
    OVAVREALM_PROPERTY(bool, isUnrestricted, IsUnrestricted, P::IsUnrestricted)
    OVAVREALM_PROPERTY(std::int64_t, connectionsCount, ConnectionsCount, P::ConnectionsCount)
    OVAVREALM_PROPERTY(std::optional<std::string>, pubKey, PubKey, P::PubKey)
    OVAVREALM_PROPERTY(std::optional<std::string>, vpnProtocol, VpnProtocol, P::VpnProtocol)
    OVAVREALM_PROPERTY(std::optional<std::string>, regionCode, RegionCode, P::RegionCode)
    OVAVREALM_PROPERTY(std::optional<std::string>, flagUrl, FlagUrl, P::FlagUrl)
    OVAVREALM_PROPERTY(std::optional<std::string>, region, Region, P::Region)
    OVAVREALM_PROPERTY(std::optional<Platform::Date>, lastConnectionDate, LastConnectionDate, P::LastConnectionDate)
    OVAVREALM_PROPERTY(bool, countryHasSingleLocation, CountryHasSingleLocation, P::CountryHasSingleLocation)
    OVAVREALM_PROPERTY(bool, userCreatedLocation, UserCreatedLocation, P::UserCreatedLocation)
    OVAVREALM_PROPERTY(bool, isDeleted, IsDeleted, P::IsDeleted)
    OVAVREALM_PROPERTY(bool, isDedicatedIpRetired, IsDedicatedIpRetired, P::IsDedicatedIpRetired)
    OVAVREALM_PROPERTY(std::optional<LocationCluster>, exitLocation, ExitLocation, P::ExitLocation)
    OVAVREALM_PROPERTY(std::optional<LocationCluster>, viaLocation, ViaLocation, P::ViaLocation)
    OVAVREALM_PROPERTY(std::vector<UnrestrictedServer>, unrestrictedServers, UnrestrictedServers, P::UnrestrictedServers)
    OVAVREALM_PROPERTY(std::optional<std::string>, dedicatedServerId, DedicatedServerId, P::DedicatedServerId)
    OVAVREALM_PROPERTY(std::optional<std::string>, dedicatedServerIp, DedicatedServerIp, P::DedicatedServerIp)
    OVAVREALM_PROPERTY(bool, isAvailable, IsAvailable, P::IsAvailable)

    // id is exactly "00000000-0000-0000-0000-000000000000".
    bool isTemporaryMultihopLocation() const;
    // vpnProtocol present, even empty.
    bool isCustomLocation() const;
    // vpnProtocol is exactly "WireGuard®".
    bool isWireguard() const;
};

// Makes the locations of one graph that is added at once with one object per id: a location or
// entry server whose id was met before is that first object, given the values of the later
// entry (as storing them one after the other would leave the row), so every list and link
// holding the id reads the same row. A location reached from itself through its exit or via
// chain under its own id stays a second object, which the add refuses.
class LocationClusterGraph {
public:
    LocationCluster fromBackend(const OVAPICluster& record, bool isExit, bool userCreatedLocation, bool isDedicatedIP);
    LocationCluster fromValue(const OVCluster& cluster, bool userCreatedLocation);

private:
    // `made` or, when its id was met before, the earlier object with made's values.
    LocationCluster shared(LocationCluster made, bool nested);
    UnrestrictedServer server(const std::string& id, const std::string& entry);

    std::map<std::string, LocationCluster> locations_;
    std::map<std::string, UnrestrictedServer> servers_;
    std::set<std::string> building_; // ids of the locations whose links are being made
};

} // namespace OVModels
