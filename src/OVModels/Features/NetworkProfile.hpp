#pragma once
// Network profiles, one per network: the stored object DBNetworkProfile, keyed by the profile
// name "<type>:<network name>", its value mirror NetworkProfile, the kinds of network and the
// short description of the current network that the VPN settings keep.

#include "OVModels/Coding/RawValueCoding.hpp"
#include "OVModels/Database/Object.hpp"
#include "OVModels/Probes/PortScanData.hpp"
#include "OVModels/ServerLocations/DBPrefetchedLocations.hpp"
#include "OVModels/ServerLocations/PrefetchedLocations.hpp"
#include "OVModels/Settings/RawRepresentable.hpp"
#include "OVModels/Settings/SettingsTypeName.hpp"

#include "Support/Coding/Coding.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OVModels {

// The kind of network the device is on; a Wi-Fi network carries its name.
class NetworkType {
public:
    enum class Case { wifi, cellular, ethernet };

    static NetworkType wifi(std::string name) { return NetworkType(Case::wifi, std::move(name)); }
    static NetworkType cellular() { return NetworkType(Case::cellular); }
    static NetworkType ethernet() { return NetworkType(Case::ethernet); }

    Case kind() const noexcept { return case_; }
    // The Wi-Fi network's name, the localized cellular title (looked up on every call) or the
    // fixed Ethernet title.
    std::string name() const;

    friend bool operator==(const NetworkType& a, const NetworkType& b) noexcept
    {
        return a.case_ == b.case_ && (a.case_ != Case::wifi || a.wifiName_ == b.wifiName_);
    }

private:
    explicit NetworkType(Case networkCase, std::string wifiName = {}) : case_(networkCase), wifiName_(std::move(wifiName)) {}
    Case case_;
    std::string wifiName_;
};

// The Ethernet title of NetworkType::name(): not in the string tables.
inline constexpr std::string_view ethernetNetworkTitle = "Ethernet";

enum class NetworkProfileType { ethernet, wifi, cellular };

// "ethernet", "wifi", "cellular".
std::string rawValue(NetworkProfileType type);
// Exact, case-sensitive; nothing for any other text.
std::optional<NetworkProfileType> networkProfileTypeFromRawValue(std::string_view rawValue);
NetworkProfileType networkProfileType(const NetworkType& networkType) noexcept;

// "<type raw value>:<name>": the primary key of a network's stored profile.
std::string networkProfileName(NetworkProfileType type, std::string_view name);

struct NetworkProfileDescription {
    std::optional<std::string> name;
    NetworkProfileType type = NetworkProfileType::wifi;

    // "<type>:<name>", nothing after the colon without a name ("wifi:").
    std::string getNetworkName() const { return networkProfileName(type, name.value_or("")); }
};

class DBNetworkProfile;

// The value mirror of a stored profile. Made only from a stored object.
class NetworkProfile {
public:
    // Never fails: the name is the text after the first ":" (the empty text included; a stored
    // name without a colon is the name itself), an unknown type reads as wifi, and a port-scan
    // entry the value cannot hold (a port outside 0 to 65535) is left out with one error line.
    explicit NetworkProfile(const DBNetworkProfile& object);

    std::string name;
    NetworkProfileType type = NetworkProfileType::wifi;
    std::optional<std::string> unrestrictedHost;
    std::vector<PortScanData> portScanData;
    // Quick-connect locations fetched on this network; none when stored ones cannot be read.
    std::shared_ptr<PrefetchedLocations> prefetchedLocations;
};

class DBNetworkProfile : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(DBNetworkProfile)

    enum class P : std::size_t { Name, Type, UnrestrictedHost, PortScanData, PrefetchedLocations };

    // A free object: "", "", no host, an empty list.
    DBNetworkProfile();
    // A free object with new free port-scan entries and, when the profile has prefetched
    // locations, a new free object of them; the name is networkProfileName(type, name).
    explicit DBNetworkProfile(const NetworkProfile& profile);

    OVAVREALM_PROPERTY(std::string, name, Name, P::Name)
    OVAVREALM_PROPERTY(std::string, type, Type, P::Type)
    OVAVREALM_PROPERTY(std::optional<std::string>, unrestrictedHost, UnrestrictedHost, P::UnrestrictedHost)
    OVAVREALM_PROPERTY(std::vector<PortScanDataEntity>, portScanData, PortScanData, P::PortScanData)
    OVAVREALM_PROPERTY(std::optional<DBPrefetchedLocations>, prefetchedLocations, PrefetchedLocations, P::PrefetchedLocations)
};

template <>
struct RawRepresentation<NetworkProfileType> {
    using RawValue = std::string;
    static RawValue rawValue(const NetworkProfileType& type) { return OVModels::rawValue(type); }
    static std::optional<NetworkProfileType> fromRawValue(const RawValue& raw) { return networkProfileTypeFromRawValue(raw); }
};

template <>
struct SettingsTypeName<NetworkProfileType> {
    static std::string name() { return "NetworkProfileType"; }
};

} // namespace OVModels

template <>
struct Support::Coding::Coding<OVModels::NetworkProfileType>
    : OVModels::RawValueCoding<OVModels::NetworkProfileType, OVModels::RawTextInMessage::quoted> {};

template <>
struct Support::Coding::Coding<OVModels::NetworkProfileDescription> {
    static OVModels::NetworkProfileDescription decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::NetworkProfileDescription& description);
};
