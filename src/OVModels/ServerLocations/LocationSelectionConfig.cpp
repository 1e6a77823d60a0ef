/*
 * Builds favourites from locations, finds and removes them in a list, and converts them to and
 * from their coded form. A region is identified by its location code and any other location by its
 * UUID text, and from() and FavouriteKey must agree on that choice, or a stored favourite would
 * not be found again. Lookup and removal compare against a key made once per call.
 */
#include "OVModels/ServerLocations/LocationSelectionConfig.hpp"

#include <algorithm>
#include <utility>

namespace OVModels {

LocationSelectionConfig::LocationSelectionConfig(std::string id, LocationCellType type)
    : id(std::move(id)), type(std::move(type))
{
}

LocationSelectionConfig::LocationSelectionConfig(const Support::UUID& id, LocationCellType type)
    : id(id.uuidString()), type(std::move(type))
{
}

LocationSelectionConfig LocationSelectionConfig::from(const OVCluster& cluster)
{
    if (cluster.type() == OVClusterType::region) {
        return {cluster.place().code, LocationCellType::region()};
    }
    // A cluster type without a cell kind falls back to generic, which does not hinder lookup,
    // since matches() ignores the kind for non-regions.
    return {cluster.id(), LocationCellType::fromClusterType(cluster.type()).value_or(LocationCellType::generic())};
}

namespace {

// What one element is matched against: the region's location code, or the location's id text
// made once for the whole list.
struct FavouriteKey {
    explicit FavouriteKey(const OVCluster& cluster)
        : isRegion(cluster.type() == OVClusterType::region), id(isRegion ? cluster.place().code : cluster.id().uuidString())
    {
    }
    bool matches(const LocationSelectionConfig& element) const
    {
        // For a region with code "R1", an element "R1" of generic kind does not match; it must
        // also be a region entry.
        return element.id == id && (!isRegion || element.type.kind() == LocationCellType::Case::region);
    }

    // Must stay declared before id: members are initialised in declaration order, and id's
    // initialiser reads this flag.
    bool isRegion;
    std::string id;
};

} // namespace

bool contains(const std::vector<LocationSelectionConfig>& favourites, const OVCluster& cluster)
{
    // Goes through firstIndex so that both answer by the same rule.
    return firstIndex(favourites, cluster).has_value();
}

std::optional<std::size_t> firstIndex(const std::vector<LocationSelectionConfig>& favourites, const OVCluster& cluster)
{
    const FavouriteKey key(cluster);
    const auto found = std::find_if(favourites.begin(), favourites.end(), [&](const auto& element) { return key.matches(element); });
    if (found == favourites.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - favourites.begin());
}

void removeAll(std::vector<LocationSelectionConfig>& favourites, const OVCluster& cluster)
{
    const FavouriteKey key(cluster);
    // Compares the id alone, not matches(), so the generic "R1" that firstIndex passes over is
    // erased too.
    std::erase_if(favourites, [&](const LocationSelectionConfig& element) { return element.id == key.id; });
}

} // namespace OVModels

namespace Support::Coding {

OVModels::LocationSelectionConfig Coding<OVModels::LocationSelectionConfig>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    return {container.decode<std::string>("id"), container.decode<OVModels::LocationCellType>("type")};
}

void Coding<OVModels::LocationSelectionConfig>::encode(Encoder& encoder, const OVModels::LocationSelectionConfig& config)
{
    auto container = encoder.container();
    container.encode("id", config.id);
    container.encode("type", config.type);
}

} // namespace Support::Coding
