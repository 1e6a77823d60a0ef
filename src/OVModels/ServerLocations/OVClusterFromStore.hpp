#pragma once
// The location value built from a stored location, following its exit and via links. Stored
// links may loop or share targets: each branch carries the ids already on its path, and one
// construction builds at most kMaxStoredLocationValues values, so neither a loop, a long chain
// nor a ladder of shared links makes it recurse deeply or grow exponentially. A cut link is left
// absent; so is a link whose construction fails.
//
// `Stored` is the stored location class (LocationCluster) or anything with the same accessors:
// id(), load(), type(), hostname(), countryCode(), country(), location(), tags(),
// connectionsCount(), pubKey(), vpnProtocol(), regionCode(), region(), lastConnectionDate(),
// countryHasSingleLocation(), isDedicatedIpRetired(), exitLocation(), viaLocation() (optional
// Stored), unrestrictedServers() (each with id() and entry()), dedicatedServerId(),
// dedicatedServerIp(), isAvailable().

#include "OVModels/ServerLocations/OVCluster.hpp"

#include "Platform/Foundation/Date.hpp"
#include "Support/UUID.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace OVModels {

inline constexpr std::size_t kMaxStoredLocationValues = 64;

// What one stored location holds apart from its links, read once.
struct StoredLocationFields {
    std::string id;
    std::int64_t load = 0;
    std::string type;
    std::string hostname;
    std::string countryCode;
    std::string country;
    std::string location;
    std::vector<std::string> tags;
    std::int64_t connectionsCount = 0;
    std::optional<std::string> pubKey;
    std::optional<std::string> vpnProtocol;
    std::optional<std::string> regionCode;
    std::optional<std::string> region;
    std::optional<Platform::Date> lastConnectionDate;
    bool countryHasSingleLocation = true;
    bool isDedicatedIpRetired = false;
    std::optional<std::string> dedicatedServerId;
    std::optional<std::string> dedicatedServerIp;
    bool isAvailable = true;
};

// The region of a stored location; persistentRegionIsNil for none.
OVClusterRegion ovClusterRegion(const StoredLocationFields* stored);
OVClusterCountry ovClusterCountry(const StoredLocationFields& stored);
// persistentLocationIsNil for none. The display name, when given, is used unchanged.
OVClusterLocation ovClusterLocation(const StoredLocationFields* stored, const std::optional<std::string>& serverNumber,
    const std::optional<std::string>& localizedName);
// persistentDetailsHasNotValidID (with its log line) when the id is no UUID text.
OVClusterUnrestrictedDetails ovClusterUnrestrictedDetails(const std::string& id, const std::string& entry);

namespace StoredLocationDetail {

// The state of one construction: how many values it has admitted, whether the bound was logged.
class Construction {
public:
    // Checks the id against the path (circularReferenceDetected) and parses it
    // (persistentClusterHasNotValidID), each with its log line; counts the value.
    Support::UUID admit(const std::string& id, const std::unordered_set<std::string>& visited);
    // False, with one log line per construction, once the bound is reached.
    bool mayFollowLink();

private:
    std::size_t admitted_ = 0;
    bool boundLogged_ = false;
};

OVCluster assemble(const Support::UUID& id, StoredLocationFields stored, std::vector<OVClusterUnrestrictedDetails> details,
    std::shared_ptr<const OVCluster> exit, std::shared_ptr<const OVCluster> via,
    const std::optional<std::string>& localizedName);

template <class Stored> StoredLocationFields readFields(const Stored& c)
{
    StoredLocationFields f;
    f.load = c.load();
    f.type = c.type();
    f.hostname = c.hostname();
    f.countryCode = c.countryCode();
    f.country = c.country();
    f.location = c.location();
    for (auto& tag : c.tags()) {
        f.tags.push_back(std::move(tag));
    }
    f.connectionsCount = c.connectionsCount();
    f.pubKey = c.pubKey();
    f.vpnProtocol = c.vpnProtocol();
    f.regionCode = c.regionCode();
    f.region = c.region();
    f.lastConnectionDate = c.lastConnectionDate();
    f.countryHasSingleLocation = c.countryHasSingleLocation();
    f.isDedicatedIpRetired = c.isDedicatedIpRetired();
    f.dedicatedServerId = c.dedicatedServerId();
    f.dedicatedServerIp = c.dedicatedServerIp();
    f.isAvailable = c.isAvailable();
    return f;
}

template <class Stored>
OVCluster build(const Stored& c, const std::optional<std::string>& localizedName, std::unordered_set<std::string> visited,
    Construction& construction);

template <class Stored>
std::shared_ptr<const OVCluster> follow(const std::optional<Stored>& link, const std::unordered_set<std::string>& visited,
    Construction& construction)
{
    if (!link || !construction.mayFollowLink()) {
        return nullptr;
    }
    try {
        const std::optional<std::string> noName;
        return std::make_shared<const OVCluster>(build(*link, noName, visited, construction));
    } catch (...) {
        // A link that cannot be built is only left out.
        return nullptr;
    }
}

template <class Stored>
OVCluster build(const Stored& c, const std::optional<std::string>& localizedName, std::unordered_set<std::string> visited,
    Construction& construction)
{
    std::string idText = c.id();
    const Support::UUID id = construction.admit(idText, visited);
    visited.insert(idText);
    std::vector<OVClusterUnrestrictedDetails> details;
    for (const auto& server : c.unrestrictedServers()) {
        details.push_back(ovClusterUnrestrictedDetails(server.id(), server.entry()));
    }
    auto exit = follow(c.exitLocation(), visited, construction);
    auto via = follow(c.viaLocation(), visited, construction);
    auto fields = readFields(c);
    fields.id = std::move(idText);
    return assemble(id, std::move(fields), std::move(details), std::move(exit), std::move(via), localizedName);
}

} // namespace StoredLocationDetail

// The location value of a stored location; the display name, when given, names its location.
// Throws OVClusterError (persistentClusterHasNotValidID, persistentDetailsHasNotValidID,
// persistentRegionHasNoCode, persistentRegionHasNoName); never circularReferenceDetected.
template <class Stored> OVCluster ovClusterFromStored(const Stored& c, const std::optional<std::string>& localizedName = {})
{
    StoredLocationDetail::Construction construction;
    return StoredLocationDetail::build(c, localizedName, {}, construction);
}

// The same with ids already on the path; circularReferenceDetected when c's id is among them.
template <class Stored>
OVCluster ovClusterFromStored(const Stored& c, const std::optional<std::string>& localizedName,
    std::unordered_set<std::string> visitedIds)
{
    StoredLocationDetail::Construction construction;
    return StoredLocationDetail::build(c, localizedName, std::move(visitedIds), construction);
}

} // namespace OVModels
