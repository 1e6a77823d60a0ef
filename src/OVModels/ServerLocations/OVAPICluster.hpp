#pragma once
// The backend's location records. A record is shared and never changes once built: its transit
// and dedicated-server records are shared references, so a copy is one reference count.

#include "Support/Coding/Coding.hpp"
#include "Support/UUID.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace OVModels {

struct OVAPIDedicatedServer {
    std::string ip;
    std::string id;
};

// One unrestricted entry server of a location.
struct OVAPIUnrestrictedClusterDetails {
    Support::UUID id;
    std::string entry; // the entry server's address; "entry": {"value": ...} in JSON

    const std::string& entryIPValue() const noexcept { return entry; }
    // OVAPIUnrestrictedClusterDetails(id: "<UUID>", entryIPValue: "<address>")
    std::string description() const;

    friend bool operator==(const OVAPIUnrestrictedClusterDetails&, const OVAPIUnrestrictedClusterDetails&) = default;
};

struct OVAPICluster {
    Support::UUID id;
    std::string type; // a location-type raw value, kept as sent
    std::optional<std::string> regionCode;
    std::optional<std::string> region;
    std::string countryCode;
    std::string country;
    std::string location;
    std::string connectionName;
    std::optional<std::string> pubKey;
    std::int64_t load = 0;
    std::vector<std::string> tags;
    std::shared_ptr<const OVAPIDedicatedServer> dedicatedServer;
    std::shared_ptr<const OVAPICluster> transitCluster;
    std::optional<std::vector<OVAPIUnrestrictedClusterDetails>> info;
    std::optional<bool> _countryHasManyLocations;
    std::optional<bool> _countryHasManyLocationsInRestrictedMode;

    // `info`, or empty.
    const std::vector<OVAPIUnrestrictedClusterDetails>& unrestrictedDetails() const noexcept;
    // True only when the backend said the country has not many locations.
    bool countryHasSingleLocation() const noexcept { return _countryHasManyLocations == false; }
    // False only when the backend said the country has many unrestricted locations.
    bool countryHasSingleLocationInRestrictedMode() const noexcept { return _countryHasManyLocationsInRestrictedMode != true; }

    // New records of the same order whose two flags say whether their (type, country) group offers
    // more than one location name, in general and among records with unrestricted details; the
    // transit records take part and get flags of their own group. The input is not changed.
    static std::vector<std::shared_ptr<const OVAPICluster>> resolveCountryHasSingleLocationFlag(
        const std::vector<std::shared_ptr<const OVAPICluster>>& clusters);
};

using OVAPIClusterRef = std::shared_ptr<const OVAPICluster>;

struct OVAPISuggestedLocations {
    std::vector<OVAPIClusterRef> optimal;
    std::vector<OVAPIClusterRef> foreign;
};

} // namespace OVModels

template <>
struct Support::Coding::Coding<OVModels::OVAPIDedicatedServer> {
    static OVModels::OVAPIDedicatedServer decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::OVAPIDedicatedServer& value);
};
template <>
struct Support::Coding::Coding<OVModels::OVAPIUnrestrictedClusterDetails> {
    static OVModels::OVAPIUnrestrictedClusterDetails decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::OVAPIUnrestrictedClusterDetails& value);
};
// Optional members are left out when absent, never written as null. Nested transit records are
// bounded by the decoder's depth limit.
template <>
struct Support::Coding::Coding<OVModels::OVAPICluster> {
    static OVModels::OVAPICluster decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::OVAPICluster& value);
};
template <>
struct Support::Coding::Coding<OVModels::OVAPIClusterRef> {
    static OVModels::OVAPIClusterRef decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::OVAPIClusterRef& value);
};
template <>
struct Support::Coding::Coding<OVModels::OVAPISuggestedLocations> {
    static OVModels::OVAPISuggestedLocations decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::OVAPISuggestedLocations& value);
};
