#pragma once
// The stored form of the prefetched quick-connect suggestions: the optimal and neighbouring-country
// locations, the date of the fetch, the two connection modes then in force, and the fastest
// server of each list once one is known. A keyless object, held by its owner's link. The
// constructors make free objects (the linked locations included) that the caller adds, one
// location object per id across both lists (see LocationClusterGraph).

#include "OVModels/Database/Object.hpp"
#include "OVModels/ServerLocations/LocationCluster.hpp"
#include "OVModels/ServerLocations/OVAPICluster.hpp"
#include "OVModels/VPN/VPNServer.hpp"

#include "Platform/Foundation/Date.hpp"

#include <optional>
#include <vector>

namespace OVModels {

struct PrefetchedLocations;

class DBPrefetchedLocations : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(DBPrefetchedLocations)

    enum class P : std::size_t {
        OptimalLocations,
        NeighbourCountries,
        PrefetchDate,
        Obfuscated,
        Unrestricted,
        FastestOptimalServer,
        FastestNeighbourServer,
    };

    // Every property at the database's default.
    DBPrefetchedLocations();
    // The backend's optimal and foreign lists as stored locations (no exit, user or dedicated
    // flags); no fastest servers.
    static DBPrefetchedLocations fromBackend(const OVAPISuggestedLocations& suggested, Platform::Date prefetchDate,
                                             bool obfuscated, bool unrestricted);
    // The value's lists as stored locations; its fastest locations are not carried over.
    static DBPrefetchedLocations from(const PrefetchedLocations& value);

    OVAVREALM_PROPERTY(std::vector<LocationCluster>, optimalLocations, OptimalLocations, P::OptimalLocations)
    OVAVREALM_PROPERTY(std::vector<LocationCluster>, neighbourCountries, NeighbourCountries, P::NeighbourCountries)
    OVAVREALM_PROPERTY(Platform::Date, prefetchDate, PrefetchDate, P::PrefetchDate)
    OVAVREALM_PROPERTY(bool, obfuscated, Obfuscated, P::Obfuscated)
    OVAVREALM_PROPERTY(bool, unrestricted, Unrestricted, P::Unrestricted)
    OVAVREALM_PROPERTY(std::optional<VPNServer>, fastestOptimalServer, FastestOptimalServer, P::FastestOptimalServer)
    OVAVREALM_PROPERTY(std::optional<VPNServer>, fastestNeighbourServer, FastestNeighbourServer, P::FastestNeighbourServer)

    // The first location of the list whose id is the fastest server's location id (upper-case
    // text, compared exactly); without such a server or match, the list's first; nothing for an
    // empty list.
    std::optional<LocationCluster> fastestOptimalLocation() const;
    std::optional<LocationCluster> fastestNeighbourLocation() const;
};

} // namespace OVModels
