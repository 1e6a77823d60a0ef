/*
 * Turns tunnel settings into one comma-separated line and moves a resolved server to and from
 * keyed JSON. Decoding and encoding must use the same keys and agree on which of them are
 * required. Unlike the database form, the JSON form keeps both multihop identifiers.
 */
#include "OVModels/VPN/VPNServerData.hpp"

namespace OVModels {

std::string VPNSettings::getSettingsString() const
{
    // With server id "abc" and Veldana on this gives "abc,0,1"; with no id and Veldana off it
    // gives "none,0,0".
    return vpnServerId.value_or("none") + "," + (isOnDemandEnabled() ? "1" : "0") + "," + (isVeldanaEnabled ? "1" : "0");
}

} // namespace OVModels

namespace Support::Coding {

OVModels::VPNServerData Coding<OVModels::VPNServerData>::decode(const Decoder& decoder)
{
    const auto object = decoder.container();
    // The address comes first because the value cannot be constructed without it.
    OVModels::VPNServerData value(object.decode<std::string>("serverAddress"));
    // The decoded texts go into a newly made list, so the value shares it with no earlier copy.
    value.ipsAddress = std::make_shared<OVModels::VPNServerData::AddressList>(
        object.decode<std::vector<std::string>>("ipsAddress"));
    value.locationId = object.decodeIfPresent<Support::UUID>("locationId");
    value.restrictedServerAddress = object.decodeIfPresent<std::string>("restrictedServerAddress");
    value.pubKey = object.decodeIfPresent<std::string>("pubKey");
    value.remoteIdentifier = object.decodeIfPresent<std::string>("remoteIdentifier");
    value.type = object.decodeIfPresent<OVModels::OVClusterType>("type");
    value.vpnProtocol = object.decodeIfPresent<OVModels::OVVPNProtocol>("vpnProtocol");
    value.fastestIp = object.decodeIfPresent<std::string>("fastestIp");
    value.countryCode = object.decodeIfPresent<std::string>("countryCode");
    value.locationName = object.decodeIfPresent<std::string>("locationName");
    // The transit id is read as free text, while the exit id below must parse as a UUID.
    value.multihopTransitlocationId = object.decodeIfPresent<std::string>("multihopTransitlocationId");
    value.zephrelExitLocationId = object.decodeIfPresent<Support::UUID>("zephrelExitLocationId");
    return value;
}

void Coding<OVModels::VPNServerData>::encode(Encoder& encoder, const OVModels::VPNServerData& value)
{
    auto object = encoder.container();
    object.encodeIfPresent("locationId", value.locationId);
    object.encode("serverAddress", value.serverAddress);
    object.encodeIfPresent("restrictedServerAddress", value.restrictedServerAddress);
    object.encodeIfPresent("pubKey", value.pubKey);
    object.encodeIfPresent("remoteIdentifier", value.remoteIdentifier);
    object.encodeIfPresent("type", value.type);
    object.encodeIfPresent("vpnProtocol", value.vpnProtocol);
    // A null list is written as an empty array, because decoding requires the key. After a round
    // trip the pointer is therefore no longer null but refers to an empty list.
    object.encode("ipsAddress", value.ipsAddress ? value.ipsAddress->makeCopy() : std::vector<std::string>{});
    object.encodeIfPresent("fastestIp", value.fastestIp);
    object.encodeIfPresent("countryCode", value.countryCode);
    object.encodeIfPresent("locationName", value.locationName);
    object.encodeIfPresent("multihopTransitlocationId", value.multihopTransitlocationId);
    object.encodeIfPresent("zephrelExitLocationId", value.zephrelExitLocationId);
}

} // namespace Support::Coding
