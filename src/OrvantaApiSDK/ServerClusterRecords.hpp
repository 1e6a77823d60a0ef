#pragma once
// Server clusters (selectable server locations) with their transit clusters and their entry
// points for restricted networks, the routing-path answer, and the parameters of both requests.
//
// OTAPICluster is shared by reference: one transit object may serve several clusters. The last
// owner of a chain releases it link by link, in constant stack depth, whatever its length.

#include "OrvantaApiSDK/ExternalAuthenticationRecords.hpp"
#include "Support/Coding/Coding.hpp"
#include "Support/UUID.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace OrvantaApiSDK {

struct GetServerClustersAllParams {
    std::optional<std::string> countryCode;
};

struct GetZephrelLocationParams {
    GetZephrelLocationParams(std::optional<std::string> countryCode, std::optional<std::string> city,
                             std::string closestEntryHostname)
        : country(std::move(countryCode)), city(std::move(city)), closest(std::move(closestEntryHostname))
    {
    }

    std::optional<std::string> country;
    std::optional<std::string> city;
    std::string closest;
};

struct OTAPIZephrel {
    struct Flow {
        std::string to;
        std::string via;
    };
    std::string from;
    std::vector<Flow> rallent;
};

class OTAPIUnrestrictedClusterDetails {
public:
    struct EntryIP {
        std::string value;
    };

    OTAPIUnrestrictedClusterDetails(Support::UUID id, EntryIP entry) : id_(id), entry_(std::move(entry)) {}

    const Support::UUID& id() const noexcept { return id_; }
    const EntryIP& entry() const noexcept { return entry_; }
    const std::string& entryIPValue() const noexcept { return entry_.value; }
    // OTAPIUnrestrictedClusterDetails(id: "<ID>", entryIPValue: "<value>")
    std::string description() const;

private:
    Support::UUID id_;
    EntryIP entry_;
};

class OTAPICluster {
public:
    struct Fields {
        Support::UUID id;
        std::string type;
        std::optional<std::string> regionCode;
        std::optional<std::string> region;
        std::string countryCode;
        std::string country;
        std::string location;
        std::string connectionName;
        std::optional<std::string> pubKey;
        std::int64_t load = 0;
        std::vector<std::string> tags;
        std::shared_ptr<OTAPICluster> transitCluster;
        std::optional<std::vector<OTAPIUnrestrictedClusterDetails>> info;
        std::optional<bool> countryHasManyLocations;
        std::optional<bool> countryHasManyLocationsInRestrictedMode;
    };

    explicit OTAPICluster(Fields fields) : f_(std::move(fields)) {}
    ~OTAPICluster();
    OTAPICluster(const OTAPICluster&) = delete;
    OTAPICluster& operator=(const OTAPICluster&) = delete;

    const Support::UUID& id() const noexcept { return f_.id; }
    const std::string& type() const noexcept { return f_.type; }
    const std::optional<std::string>& regionCode() const noexcept { return f_.regionCode; }
    const std::optional<std::string>& region() const noexcept { return f_.region; }
    const std::string& countryCode() const noexcept { return f_.countryCode; }
    const std::string& country() const noexcept { return f_.country; }
    const std::string& location() const noexcept { return f_.location; }
    const std::string& connectionName() const noexcept { return f_.connectionName; }
    const std::optional<std::string>& pubKey() const noexcept { return f_.pubKey; }
    std::int64_t load() const noexcept { return f_.load; }
    const std::vector<std::string>& tags() const noexcept { return f_.tags; }
    const std::shared_ptr<OTAPICluster>& transitCluster() const noexcept { return f_.transitCluster; }
    const std::optional<std::vector<OTAPIUnrestrictedClusterDetails>>& info() const noexcept { return f_.info; }
    // Not locked: no other thread may read the cluster meanwhile.
    void setInfo(std::optional<std::vector<OTAPIUnrestrictedClusterDetails>> info) { f_.info = std::move(info); }

    std::vector<OTAPIUnrestrictedClusterDetails> unrestrictedDetails() const { return f_.info ? *f_.info : std::vector<OTAPIUnrestrictedClusterDetails>{}; }
    bool countryHasSingleLocation() const noexcept { return f_.countryHasManyLocations == false; }
    bool countryHasSingleLocationInRestrictedMode() const noexcept
    {
        return f_.countryHasManyLocationsInRestrictedMode != true;
    }

    // New clusters, in the same order, flagged with whether their country offers a single
    // location (per type and country, transits counted), in normal and in restricted mode.
    static std::vector<std::shared_ptr<OTAPICluster>>
    resolveCountryHasSingleLocationFlag(const std::vector<std::shared_ptr<OTAPICluster>>& clusters);

    const Fields& fields() const noexcept { return f_; }

private:
    Fields f_;
};

} // namespace OrvantaApiSDK

OV_API_ENCODING(GetServerClustersAllParams)
OV_API_ENCODING(GetZephrelLocationParams)
OV_API_CODING(OTAPIZephrel)
OV_API_CODING(OTAPIZephrel::Flow)
OV_API_CODING(OTAPIUnrestrictedClusterDetails)

// A cluster codes through its shared handle (never null when decoded; a null one is refused).
template <>
struct Support::Coding::Coding<std::shared_ptr<OrvantaApiSDK::OTAPICluster>> {
    static std::shared_ptr<OrvantaApiSDK::OTAPICluster> decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const std::shared_ptr<OrvantaApiSDK::OTAPICluster>& value);
};
