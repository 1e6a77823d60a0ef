/*
 * Defines the stored dedicated-IP token's schema, with the token as its key, and fills a free
 * object from the backend's record.
 */
#include "OVModels/ServerLocations/DedicatedIPToken.hpp"

namespace OVModels {

const ObjectSchema& DedicatedIPToken::schema()
{
    static const ObjectSchema value{
        "DedicatedIPToken",
        {
            {"token", PropertyType::text, false, ""},
            {"cluster", PropertyType::link, true, "LocationCluster"},
            {"userId", PropertyType::uuid, true, ""},
            {"validTill", PropertyType::date, false, ""},
            {"keychainAccount", PropertyType::text, true, ""},
        },
        "token",
    };
    return value;
}

DedicatedIPToken::DedicatedIPToken() : ObjectBase(schema()) { }

DedicatedIPToken::DedicatedIPToken(const OVAPIDedicatedIPToken& apiToken, std::optional<std::string> keychainAccount)
    : DedicatedIPToken()
{
    setToken(apiToken.token);
    // A record without a location leaves the link unset, which the schema allows by marking
    // cluster optional.
    if (apiToken.cluster) {
        // The last flag marks the location as a dedicated-IP one; the prefetched lists pass false
        // there.
        setCluster(LocationCluster::fromBackend(*apiToken.cluster, false, false, true));
    }
    setUserId(apiToken.userId);
    setValidTill(apiToken.validTill);
    setKeychainAccount(std::move(keychainAccount));
}

std::string DedicatedIPToken::description() const
{
    return std::string("DedicatedIPToken(token: ***, stored: ") + (isStored() ? "true" : "false") + ")";
}

} // namespace OVModels
