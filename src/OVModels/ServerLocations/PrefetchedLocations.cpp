/*
 * Turns the stored suggestions into one shared object of location values. The lists and the
 * fastest locations are converted separately and first held in locals; the shared object is made
 * only once the conversions have succeeded, so an error leaves no half-filled result behind.
 */
#include "OVModels/ServerLocations/PrefetchedLocations.hpp"

#include "OVModels/ServerLocations/DBPrefetchedLocations.hpp"
#include "OVModels/ServerLocations/OVClusterFromStore.hpp"

#include <utility>

namespace OVModels {

namespace {

// Keeps the stored order and any duplicates; a location that fails to convert ends the whole call,
// not just its own entry.
std::vector<OVCluster> prefetchedValues(const std::vector<LocationCluster>& stored)
{
    std::vector<OVCluster> list;
    list.reserve(stored.size());
    for (const auto& location : stored) {
        list.push_back(ovClusterFromStored(location));
    }
    return list;
}

std::optional<OVCluster> prefetchedValue(const std::optional<LocationCluster>& stored)
{
    if (!stored) {
        return std::nullopt;
    }
    return ovClusterFromStored(*stored);
}

} // namespace

PrefetchedLocations::PrefetchedLocations(std::vector<OVCluster> optimalLocations, std::vector<OVCluster> neighbourCountries,
                                         Platform::Date prefetchDate, bool obfuscated, bool unrestricted)
    : optimalLocations(std::move(optimalLocations)), neighbourCountries(std::move(neighbourCountries)),
      prefetchDate(prefetchDate), obfuscated(obfuscated), unrestricted(unrestricted)
{
}

std::shared_ptr<PrefetchedLocations> PrefetchedLocations::from(const DBPrefetchedLocations& stored)
{
    // In this order, so the error reported is the first in list order.
    auto optimal = prefetchedValues(stored.optimalLocations());
    auto neighbours = prefetchedValues(stored.neighbourCountries());
    // Converted on its own, even when the same location also stands in a list.
    auto fastestOptimal = prefetchedValue(stored.fastestOptimalLocation());
    auto fastestNeighbour = prefetchedValue(stored.fastestNeighbourLocation());
    auto result = std::make_shared<PrefetchedLocations>(std::move(optimal), std::move(neighbours), stored.prefetchDate(),
                                                        stored.obfuscated(), stored.unrestricted());
    // The constructor takes no fastest locations, so they are set here, before the pointer is
    // handed to a reader.
    result->fastestOptimalLocation = std::move(fastestOptimal);
    result->fastestNeighbourLocation = std::move(fastestNeighbour);
    return result;
}

} // namespace OVModels
