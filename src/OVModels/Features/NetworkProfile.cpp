/*
 * Maps network kinds to titles, raw texts and profile keys, and converts profiles between the
 * stored object and its value mirror. Storing joins type and name into one key; reading cuts the
 * type off again, so the plain name survives the round trip. Reading is lenient with damaged
 * parts: a bad port-scan entry or unreadable locations cost only themselves, not the whole
 * profile.
 */
#include "OVModels/Features/NetworkProfile.hpp"

#include "OVModels/Coding/RawTextTable.hpp"
#include "OVModels/Database/RealmError.hpp"

#include "Localizations/L10n.hpp"
#include "OVLog/DiagLog.hpp"

#include <array>
#include <utility>

namespace OVModels {

namespace {

// One table serves both directions. A new type needs a row here and a larger size. The texts are
// also the first part of stored profile keys, so changing one would give known networks a
// different key.
constexpr RawTextTable::Table<NetworkProfileType, 3> networkProfileTypeTexts{{
    {NetworkProfileType::ethernet, "ethernet"},
    {NetworkProfileType::wifi, "wifi"},
    {NetworkProfileType::cellular, "cellular"},
}};

// Logging never changes what a conversion gives.
void logLeftOutEntry() noexcept
{
    // The function is noexcept, so an exception that got out would end the program; the catch-all
    // drops it instead. Without a shared log nothing is written.
    try {
        if (const auto log = OVLog::DiagLog::shared()) {
            log->logError("NetworkProfile port-scan entry left out: its stored port is outside 0 to 65535",
                          std::optional<OVLog::DiagValue>{},
                          OVLog::DiagSource(__FILE__, "NetworkProfile.init(from:)", __LINE__));
        }
    } catch (...) {
    }
}

} // namespace

std::string NetworkType::name() const
{
    // There is no default label, so compilers can warn about an enumerator without a case.
    // Ethernet breaks out to the final return, which also gives the function a result on every
    // path.
    switch (case_) {
    case Case::wifi: return wifiName_;
    case Case::cellular: return L10n::Settings::cellularNetworkTitle();
    case Case::ethernet: break;
    }
    return std::string(ethernetNetworkTitle);
}

std::string rawValue(NetworkProfileType type)
{
    return RawTextTable::text(networkProfileTypeTexts, type);
}

std::optional<NetworkProfileType> networkProfileTypeFromRawValue(std::string_view rawValue)
{
    return RawTextTable::value(networkProfileTypeTexts, rawValue);
}

NetworkProfileType networkProfileType(const NetworkType& networkType) noexcept
{
    switch (networkType.kind()) {
    case NetworkType::Case::wifi: return NetworkProfileType::wifi;
    case NetworkType::Case::cellular: return NetworkProfileType::cellular;
    case NetworkType::Case::ethernet: break;
    }
    return NetworkProfileType::ethernet;
}

// The name is not escaped: wifi with "a:b" gives "wifi:a:b". Reading still recovers "a:b", because
// it cuts at the first colon and no type text contains one.
std::string networkProfileName(NetworkProfileType type, std::string_view name)
{
    auto profileName = rawValue(type);
    profileName += ':';
    profileName += name;
    return profileName;
}

const ObjectSchema& DBNetworkProfile::schema()
{
    // Built once on the first call, also when threads race for it, and then shared by reference.
    // The properties stand in the same order as the enumerators of P, from Name to
    // PrefetchedLocations; keep the two in step.
    static const ObjectSchema value{
        "DBNetworkProfile",
        {
            {"name", PropertyType::text},
            {"type", PropertyType::text},
            {"unrestrictedHost", PropertyType::text, true},
            {"portScanData", PropertyType::objectList, false, "PortScanDataEntity"},
            {"prefetchedLocations", PropertyType::link, true, "DBPrefetchedLocations"},
        },
        "name",
    };
    return value;
}

DBNetworkProfile::DBNetworkProfile() : ObjectBase(schema()) {}

// Delegates to the default constructor first, so the base has its schema before a setter runs.
DBNetworkProfile::DBNetworkProfile(const NetworkProfile& profile) : DBNetworkProfile()
{
    // The key holds the type as well, so a Wi-Fi network and an Ethernet network with the same
    // name get separate profiles.
    setName(networkProfileName(profile.type, profile.name));
    setType(rawValue(profile.type));
    setUnrestrictedHost(profile.unrestrictedHost);
    std::vector<PortScanDataEntity> entities;
    entities.reserve(profile.portScanData.size());
    for (const auto& entry : profile.portScanData) {
        entities.emplace_back(entry);
    }
    setPortScanData(std::move(entities));
    if (profile.prefetchedLocations) {
        setPrefetchedLocations(DBPrefetchedLocations::from(*profile.prefetchedLocations));
    }
}

NetworkProfile::NetworkProfile(const DBNetworkProfile& object)
{
    const auto storedName = object.name();
    const auto colon = storedName.find(':');
    // "wifi:Home" has its colon at 4, so the name starts at 5. For "wifi:" that start equals the
    // length, which substr allows and answers with the empty text.
    name = colon == std::string::npos ? storedName : storedName.substr(colon + 1);
    // The type comes from its own property; the prefix of the stored name is not consulted.
    type = networkProfileTypeFromRawValue(object.type()).value_or(NetworkProfileType::wifi);
    unrestrictedHost = object.unrestrictedHost();
    for (const auto& entity : object.portScanData()) {
        try {
            // If building the entry throws, the vector stays as it was, so skipping leaves no
            // half-made element and the other entries keep their order.
            portScanData.emplace_back(entity);
        } catch (const RealmError& error) {
            // Only a value the entry cannot hold is skipped; other database errors go on to the
            // caller.
            if (error.code() != RealmError::Code::invalidStoredValue) {
                throw;
            }
            logLeftOutEntry();
        }
    }
    if (const auto stored = object.prefetchedLocations()) {
        // Locations that cannot be read are as good as none; the profile still reads.
        try {
            prefetchedLocations = PrefetchedLocations::from(*stored);
        } catch (const OVClusterError&) {
            prefetchedLocations = nullptr;
        }
    }
}

} // namespace OVModels

using OVModels::NetworkProfileDescription;

NetworkProfileDescription Support::Coding::Coding<NetworkProfileDescription>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    auto name = container.decodeIfPresent<std::string>("name");
    // The type is required although the struct defaults to wifi, so a description without one
    // fails to decode instead of passing for Wi-Fi.
    const auto type = container.decode<OVModels::NetworkProfileType>("type");
    return NetworkProfileDescription{std::move(name), type};
}

void Support::Coding::Coding<NetworkProfileDescription>::encode(Encoder& encoder,
                                                                const NetworkProfileDescription& description)
{
    auto container = encoder.container();
    container.encodeIfPresent("name", description.name);
    container.encode("type", description.type);
}
