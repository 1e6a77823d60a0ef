/*
 * Converts between the value form of a server and its database object, field by field in both
 * directions. The constructors delegate in a chain, so an object built from a value is first bound
 * to the schema, then given its address, then the other properties. Type and protocol are enums in
 * the value but plain texts in the object. The address list is copied each way, so later appends
 * on one side do not reach the other.
 */
#include "OVModels/VPN/VPNServer.hpp"

namespace OVModels {

// The rows follow the order of the enumerators of P; a new property belongs at the same position
// in both.
const ObjectSchema& VPNServer::schema()
{
    static const ObjectSchema value{
        "VPNServer",
        {
            {"serverAddress", PropertyType::text, false, ""},
            {"locationId", PropertyType::uuid, true, ""},
            {"restrictedServerAddress", PropertyType::text, true, ""},
            {"pubKey", PropertyType::text, true, ""},
            {"remoteIdentifier", PropertyType::text, true, ""},
            {"type", PropertyType::text, true, ""},
            {"vpnProtocol", PropertyType::text, true, ""},
            {"ipsAddress", PropertyType::textList, false, ""},
            {"fastestIp", PropertyType::text, true, ""},
            {"countryCode", PropertyType::text, true, ""},
            {"locationName", PropertyType::text, true, ""},
        },
        "",
    };
    return value;
}

VPNServer::VPNServer() : ObjectBase(schema()) { }

VPNServer::VPNServer(std::string serverAddress) : VPNServer()
{
    setServerAddress(std::move(serverAddress));
}

VPNServer::VPNServer(const VPNServerData& value) : VPNServer(value.serverAddress)
{
    setLocationId(value.locationId);
    setRestrictedServerAddress(value.restrictedServerAddress);
    setPubKey(value.pubKey);
    setRemoteIdentifier(value.remoteIdentifier);
    // An absent type or protocol needs no call, because the new object still holds the default.
    if (value.type) {
        setType(rawValue(*value.type));
    }
    if (value.vpnProtocol) {
        setVpnProtocol(rawValue(*value.vpnProtocol));
    }
    // A null list pointer is stored as an empty list, since this property is not optional.
    setIpsAddress(value.ipsAddress ? value.ipsAddress->makeCopy() : std::vector<std::string>{});
    setFastestIp(value.fastestIp);
    setCountryCode(value.countryCode);
    setLocationName(value.locationName);
}

VPNServerData::VPNServerData(const VPNServer& server) : serverAddress(server.serverAddress())
{
    locationId = server.locationId();
    restrictedServerAddress = server.restrictedServerAddress();
    pubKey = server.pubKey();
    remoteIdentifier = server.remoteIdentifier();
    // Unknown stored texts read as absent; only JSON decoding refuses them.
    if (const auto stored = server.type()) {
        type = ovClusterTypeFromRawValue(*stored);
    }
    if (const auto stored = server.vpnProtocol()) {
        vpnProtocol = ovVPNProtocolFromRawValue(*stored);
    }
    ipsAddress = std::make_shared<AddressList>(server.ipsAddress());
    fastestIp = server.fastestIp();
    countryCode = server.countryCode();
    locationName = server.locationName();
}

} // namespace OVModels
