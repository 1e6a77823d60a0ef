#pragma once
// The location value: one server location with its country, region, load, tags and the locations
// it routes through. Its fixed fields live in one shared immutable block and its exit and via
// locations are shared values, so a copy costs one reference count; the three changeable fields
// (type, load, vpnProtocol) are kept inline, so changing them never touches another copy.

#include "OVModels/Coding/RawValueCoding.hpp"
#include "OVModels/Settings/RawRepresentable.hpp"

#include "Platform/Foundation/Date.hpp"
#include "Support/Coding/Coding.hpp"
#include "Support/UUID.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <type_traits>
#include <vector>

namespace OVModels {

enum class OVClusterType { generic, static_, double_, transit, exit, obfuscated, dedicatedIp, region, zephrel };

// "generic", "static", "double", "transit", "exit", "obfuscated", "dedicated_ip", "region", "zeph_rel".
std::string rawValue(OVClusterType type);
// Exact match; nothing for any other text.
std::optional<OVClusterType> ovClusterTypeFromRawValue(std::string_view rawValue);
// "Locations", "StaticIp", "Multihop" (double, transit, exit), "Multiport", "Dedicated IP", "Region", "Zephrel".
std::string analyticsValue(OVClusterType type);

// The band a load number falls in; numbers outside 0 to 100 are unknown and keep their number.
class OVClusterLoadType {
public:
    enum class Band { unknown, empty, low, mid, midHigh, high, full };

    explicit OVClusterLoadType(std::int64_t load) noexcept;

    Band band() const noexcept { return band_; }
    // The number of an unknown load; nothing for a band.
    std::optional<std::int64_t> unknownLoad() const noexcept;
    std::int64_t percentageValue() const noexcept;

    // Bands in order; empty is also before every unknown load; unknown loads by number; an
    // unknown load is before no band.
    friend bool operator<(const OVClusterLoadType& a, const OVClusterLoadType& b) noexcept;
    friend bool operator==(const OVClusterLoadType& a, const OVClusterLoadType& b) noexcept;

private:
    Band band_;
    std::int64_t load_;
};

struct OVClusterLoad {
    std::int64_t load = 0;

    constexpr OVClusterLoad(std::int64_t value = 0) noexcept : load(value) { }
    OVClusterLoadType type() const noexcept { return OVClusterLoadType(load); }

    friend constexpr auto operator<=>(const OVClusterLoad&, const OVClusterLoad&) = default;
};

class OVClusterTag {
public:
    enum class Kind { unknown, virtual_, p2p, physical };

    // Never fails: any text but "virtual", "p2p" and "physical" (exact) is an unknown tag carrying it.
    explicit OVClusterTag(std::string rawValue);
    static OVClusterTag virtual_() { return OVClusterTag("virtual"); }
    static OVClusterTag p2p() { return OVClusterTag("p2p"); }
    static OVClusterTag physical() { return OVClusterTag("physical"); }

    Kind kind() const noexcept { return kind_; }
    const std::string& rawValue() const noexcept { return raw_; }
    // "Virtual", "P2P", "Physical"; the carried text of an unknown tag.
    std::string localizedTitle() const;
    // "VIRTUAL", "P2P DESCRIPTION", "PHYSICAL DESCRIPTION"; nothing for an unknown tag.
    std::optional<std::string> localizedDescription() const;

    // The shared list of offered tags, starting as virtual, p2p, physical; guarded by a lock.
    static std::vector<OVClusterTag> allCases();
    static void setAllCases(std::vector<OVClusterTag> tags);

    // A query of the object database's form that nothing here evaluates: the format and its argument.
    struct Predicate {
        std::string format;
        std::string argument;
    };
    Predicate clustersPredicate() const { return {"ANY tags.rawTag == %@", raw_}; }

    friend bool operator==(const OVClusterTag& a, const OVClusterTag& b) noexcept { return a.raw_ == b.raw_; }

private:
    Kind kind_;
    std::string raw_;
};

struct OVClusterUnrestrictedDetails {
    Support::UUID id;
    std::string entryIPValue;

    // UnrestrictedDetails(id: "<UUID>", entryIPValue: "<address>")
    std::string description() const;

    friend bool operator==(const OVClusterUnrestrictedDetails&, const OVClusterUnrestrictedDetails&) = default;
};

struct OVDedicatedServer {
    std::string ip;
    std::string id;
};

struct OVClusterRegion {
    std::string code;
    std::string name;
    std::string localizedName;
    std::string sortString;

    friend bool operator==(const OVClusterRegion& a, const OVClusterRegion& b) noexcept { return a.code == b.code; }
};

struct OVClusterCountry {
    std::string code;
    std::string name;
    bool isExpanded = false;
    std::optional<Platform::Date> lastConnectionDate;
    std::string localizedName;
    std::string sortString;
    OVClusterRegion region;
    bool countryHasSingleLocation = false;
    std::int64_t connectionsCount = 0;

    friend bool operator==(const OVClusterCountry& a, const OVClusterCountry& b) noexcept
    {
        return a.code == b.code && a.countryHasSingleLocation == b.countryHasSingleLocation;
    }
};

struct OVClusterLocation {
    using Country = OVClusterCountry;

    std::string code;
    std::string name;
    std::optional<std::string> serverNumber;
    std::string localizedName;
    std::string sortString;
    Country country;

    friend bool operator==(const OVClusterLocation& a, const OVClusterLocation& b) noexcept { return a.code == b.code; }
};

// The errors of building a location value from a stored location; the message is the case's name.
class OVClusterError : public std::runtime_error {
public:
    enum class Case {
        persistentClusterHasNotValidID,
        circularReferenceDetected,
        persistentLocationIsNil,
        persistentRegionIsNil,
        persistentRegionHasNoCode,
        persistentRegionHasNoName,
        persistentDetailsHasNotValidID,
    };
    explicit OVClusterError(Case errorCase);
    Case errorCase() const noexcept { return case_; }

private:
    Case case_;
};

class OVCluster;

// What the texts and the widget read of a location value, with a text form and an equality by
// id that every adopter gets.
class OVClusterProtocol {
public:
    virtual ~OVClusterProtocol() = default;
    virtual const Support::UUID& id() const = 0;
    virtual const std::string& hostname() const = 0;
    virtual OVClusterLocation location() const = 0;
    // The exit of a multihop location; null for any other.
    virtual const OVClusterProtocol* exitCluster() const = 0;
    virtual OVClusterType type() const = 0;
    virtual const std::vector<OVClusterTag>& tags() const = 0;
    // Null when the location has no dedicated server.
    virtual const std::shared_ptr<const OVDedicatedServer>& dedicatedServer() const = 0;
    // The adopter's unqualified type name, which starts its description.
    virtual std::string_view typeName() const = 0;

    // "<Type>(id: "<UUID>", location: "<location's display name>", hostname: "<host>")".
    virtual std::string description() const;

    // By id alone: no other member counts; no value is not equal.
    bool isEqual(const OVClusterProtocol* other) const { return other != nullptr && id() == other->id(); }
    // Any value that is no location is not equal.
    template <class T>
        requires(!std::is_base_of_v<OVClusterProtocol, T>)
    bool isEqual(const T*) const
    {
        return false;
    }
};

class OVCluster final : public OVClusterProtocol {
public:
    using Location = OVClusterLocation;
    using Load = OVClusterLoad;
    using Tag = OVClusterTag;
    using UnrestrictedDetails = OVClusterUnrestrictedDetails;
    using Error = OVClusterError;

    // Everything fixed at construction.
    struct Fields {
        Support::UUID id;
        std::string hostname;
        std::optional<std::string> serverNumber;
        std::int64_t connectionsCount = 0;
        std::optional<Platform::Date> lastConnectionDate;
        std::vector<UnrestrictedDetails> unrestrictedDetails;
        std::shared_ptr<const OVCluster> exitCluster;
        std::shared_ptr<const OVCluster> zephrelViaCluster;
        std::shared_ptr<const OVDedicatedServer> dedicatedServer;
        Location location;
        std::vector<Tag> tags;
        std::optional<std::string> pubKey;
        bool isDedicatedIpRetired = false;
        bool isAvailable = true;
    };

    OVCluster(Fields fields, OVClusterType type, Load load, std::optional<std::string> vpnProtocol = std::nullopt);

    const Fields& fields() const noexcept { return *fields_; }
    const Support::UUID& id() const noexcept override { return fields_->id; }
    const std::string& hostname() const noexcept override { return fields_->hostname; }
    const std::optional<std::string>& serverNumber() const noexcept { return fields_->serverNumber; }
    std::int64_t connectionsCount() const noexcept { return fields_->connectionsCount; }
    const std::optional<Platform::Date>& lastConnectionDate() const noexcept { return fields_->lastConnectionDate; }
    OVClusterType type() const noexcept override { return type_; }
    void setType(OVClusterType type) noexcept { type_ = type; }
    const std::vector<UnrestrictedDetails>& unrestrictedDetails() const noexcept { return fields_->unrestrictedDetails; }
    const std::shared_ptr<const OVCluster>& exit() const noexcept { return fields_->exitCluster; }
    const std::shared_ptr<const OVCluster>& zephrelVia() const noexcept { return fields_->zephrelViaCluster; }
    const std::shared_ptr<const OVDedicatedServer>& dedicatedServer() const noexcept override { return fields_->dedicatedServer; }
    // Without copying, unlike the interface's location().
    const Location& place() const noexcept { return fields_->location; }
    Load load() const noexcept { return load_; }
    void setLoad(Load load) noexcept { load_ = load; }
    const std::vector<Tag>& tags() const noexcept override { return fields_->tags; }
    const std::optional<std::string>& pubKey() const noexcept { return fields_->pubKey; }
    const std::optional<std::string>& vpnProtocol() const noexcept { return vpnProtocol_; }
    void setVpnProtocol(std::optional<std::string> vpnProtocol) { vpnProtocol_ = std::move(vpnProtocol); }
    bool isDedicatedIpRetired() const noexcept { return fields_->isDedicatedIpRetired; }
    const std::string& sortString() const noexcept { return fields_->location.sortString; }
    bool isAvailable() const noexcept { return fields_->isAvailable; }

    OVClusterLocation location() const override { return fields_->location; }
    const OVClusterProtocol* exitCluster() const override { return fields_->exitCluster.get(); }

    // The country code.
    const std::string& regionCode() const noexcept { return fields_->location.code; }
    bool isCustom() const noexcept { return vpnProtocol_.has_value(); }
    bool isTemporaryMultihopLocation() const noexcept;
    bool isZephrel() const noexcept { return type_ == OVClusterType::zephrel; }
    std::string_view typeName() const override { return "OVCluster"; }
    // OVCluster(id: "<UUID>", location: "<display name>", hostname: "<host>")
    std::string description() const override;

    OVCluster settingLoad(Load load) const;
    // Also derives the server number again from the host name when the flag changes.
    OVCluster settingCountryHasSingleLocation(bool countryHasSingleLocation) const;

    // The terms a search text is matched against (OVClusterOrdering.cpp).
    std::unordered_set<std::string> searchStrings() const;

    // The preferred locale's identifier, taken once per process.
    static const std::string& bestLocaleIdentifierForClusters();

    // The address to authenticate against: without "-vd" when Veldana is off; else the first label
    // reduced (dedicated-IP parts, server-number suffix) and marked "-vd".
    static std::string authenticatingServerAddress(const std::string& address, bool isVeldanaOn, bool isDedicatedIP);

    // id, country code, the country's single-location flag, load number and type.
    friend bool operator==(const OVCluster& a, const OVCluster& b) noexcept;

private:
    std::shared_ptr<const Fields> fields_;
    OVClusterType type_;
    Load load_;
    std::optional<std::string> vpnProtocol_;
};

// "#" and the three digits after "<aa>-<aaa>-st" at the start of a host name; nothing otherwise.
std::optional<std::string> serverNumber(std::string_view hostname);

template <>
struct RawRepresentation<OVClusterType> {
    using RawValue = std::string;
    static RawValue rawValue(const OVClusterType& type) { return OVModels::rawValue(type); }
    static std::optional<OVClusterType> fromRawValue(const RawValue& raw) { return ovClusterTypeFromRawValue(raw); }
};

} // namespace OVModels

template <>
struct std::hash<OVModels::OVCluster> {
    // id, country code, single-location flag, load; not the type.
    std::size_t operator()(const OVModels::OVCluster& cluster) const noexcept;
};

template <>
struct Support::Coding::Coding<OVModels::OVClusterType>
    : OVModels::RawValueCoding<OVModels::OVClusterType, OVModels::RawTextInMessage::quoted> {};

// {"id": "<UUID>", "entryIPValue": "<address>"}, both required.
template <>
struct Support::Coding::Coding<OVModels::OVClusterUnrestrictedDetails> {
    static OVModels::OVClusterUnrestrictedDetails decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::OVClusterUnrestrictedDetails& value);
};
