#pragma once
// The prefetched quick-connect suggestions as location values, shared by reference between the
// network profile and its readers; every field is open to change.

#include "OVModels/ServerLocations/OVCluster.hpp"

#include "Platform/Foundation/Date.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace OVModels {

class DBPrefetchedLocations;

struct PrefetchedLocations {
    std::vector<OVCluster> optimalLocations;
    std::vector<OVCluster> neighbourCountries;
    std::optional<OVCluster> fastestOptimalLocation;
    std::optional<OVCluster> fastestNeighbourLocation;
    Platform::Date prefetchDate;
    bool obfuscated = false;
    bool unrestricted = false;

    // Both fastest locations absent.
    PrefetchedLocations(std::vector<OVCluster> optimalLocations, std::vector<OVCluster> neighbourCountries,
                        Platform::Date prefetchDate, bool obfuscated, bool unrestricted);

    // Every stored location as a value without a display name, and the stored object's fastest
    // locations (so the lists' first ones when it knows no fastest server). Throws the first
    // OVClusterError a location gives, with nothing made.
    static std::shared_ptr<PrefetchedLocations> from(const DBPrefetchedLocations& stored);
};

} // namespace OVModels
