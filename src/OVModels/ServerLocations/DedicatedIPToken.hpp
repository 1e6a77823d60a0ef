#pragma once
// The stored form of a dedicated-IP token, keyed by the token, with the reserved location it
// links. Its printable form never shows the token.

#include "OVModels/Database/Object.hpp"
#include "OVModels/ServerLocations/DedicatedIPRecords.hpp"
#include "OVModels/ServerLocations/LocationCluster.hpp"

#include "Platform/Foundation/Date.hpp"
#include "Support/UUID.hpp"

#include <optional>
#include <ostream>
#include <string>

namespace OVModels {

class DedicatedIPToken : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(DedicatedIPToken)

    enum class P : std::size_t { Token, Cluster, UserId, ValidTill, KeychainAccount };

    // A free object, every property at its initial value.
    DedicatedIPToken();
    // A free object from the backend's record; its location a new free dedicated-IP location
    // (a "double" one stays "double", with its exit when the record has a transit record).
    DedicatedIPToken(const OVAPIDedicatedIPToken& apiToken, std::optional<std::string> keychainAccount);

    OVAVREALM_PROPERTY(std::string, token, Token, P::Token)
    OVAVREALM_PROPERTY(std::optional<LocationCluster>, cluster, Cluster, P::Cluster)
    OVAVREALM_PROPERTY(std::optional<Support::UUID>, userId, UserId, P::UserId)
    OVAVREALM_PROPERTY(Platform::Date, validTill, ValidTill, P::ValidTill)
    OVAVREALM_PROPERTY(std::optional<std::string>, keychainAccount, KeychainAccount, P::KeychainAccount)

    // DedicatedIPToken(token: ***, stored: true); reads nothing from the file.
    std::string description() const;
    friend void PrintTo(const DedicatedIPToken& token, std::ostream* out) { *out << token.description(); }
};

} // namespace OVModels
