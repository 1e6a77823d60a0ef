/*
 * Decodes the backend's dedicated-IP records from JSON and builds their printable forms. The
 * decoders read the members one by one into a fresh record, with decodeIfPresent for the optional
 * ones. The printable forms replace tokens and passwords with a fixed mask, so a new secret member
 * must be masked by hand as well.
 */
#include "OVModels/ServerLocations/DedicatedIPRecords.hpp"

namespace OVModels {

namespace {
// The quotes keep a missing value apart from a text that reads the same: absent prints nil, the
// text "nil" prints "nil" in quotes.
std::string quotedOrAbsent(const std::optional<std::string>& text)
{
    return text ? "\"" + *text + "\"" : std::string("nil");
}
} // namespace

std::string OVAPIDedicatedIPToken::description() const
{
    // The cluster reference may be empty, so it is tested before its id is read; without one the
    // printed id is an empty pair of quotes.
    return "OVAPIDedicatedIPToken(token: ***, cluster: \"" + (cluster ? cluster->id.uuidString() : std::string()) + "\")";
}

std::string OVAPIDedicatedIPVPNCredentials::description() const
{
    return "OVAPIDedicatedIPVPNCredentials(userName: \"" + userName + "\", password: ***)";
}

std::string OVAPIDedicatedIpPublicKey::description() const
{
    // Tells only whether each member is there, and does not print the date or the key; a missing
    // token shows as nil, a present one as the mask.
    return std::string("OVAPIDedicatedIpPublicKey(expiresAt: ") + (expiresAt ? "present" : "nil")
        + ", pubKey: " + (pubKey ? "present" : "nil") + ", token: " + (token ? "***" : "nil") + ")";
}

std::string DedicatedIPTokenModel::description() const
{
    return "DedicatedIPTokenModel(token: ***, dedicatedServerIp: " + quotedOrAbsent(dedicatedServerIp)
        + ", countryCode: " + quotedOrAbsent(countryCode) + ", isRemovable: " + (isRemovable ? "true" : "false") + ")";
}

} // namespace OVModels

namespace Support::Coding {

using namespace OVModels;

OVAPIDedicatedIPState Coding<OVAPIDedicatedIPState>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    OVAPIDedicatedIPState value;
    value.showExtend = container.decode<bool>("showExtend");
    value.claimed = container.decode<bool>("claimed");
    // The one member here that the backend may leave out; the other three go through decode.
    value.userId = container.decodeIfPresent<Support::UUID>("userId");
    value.validTill = container.decode<Platform::Date>("validTill");
    return value;
}

OVAPIDedicatedIPToken Coding<OVAPIDedicatedIPToken>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    OVAPIDedicatedIPToken value;
    value.token = container.decode<std::string>("token");
    value.cluster = container.decode<OVAPIClusterRef>("cluster");
    value.userId = container.decodeIfPresent<Support::UUID>("userId");
    value.validTill = container.decode<Platform::Date>("validTill");
    return value;
}

OVAPIDedicatedIPVPNCredentials Coding<OVAPIDedicatedIPVPNCredentials>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    OVAPIDedicatedIPVPNCredentials value;
    value.userName = container.decode<std::string>("userName");
    value.password = container.decode<std::string>("password");
    return value;
}

OVAPIDedicatedIpPublicKey Coding<OVAPIDedicatedIpPublicKey>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    OVAPIDedicatedIpPublicKey value;
    // All three members are optional, so an empty object gives a record with nothing set, and
    // users must test each one before reading it.
    value.expiresAt = container.decodeIfPresent<Platform::Date>("expiresAt");
    value.pubKey = container.decodeIfPresent<std::string>("pubKey");
    value.token = container.decodeIfPresent<std::string>("token");
    return value;
}

} // namespace Support::Coding
