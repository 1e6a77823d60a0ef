/*
 * Builds the text form of an IP-geolocation answer and decides whether its torrent traffic comes
 * out in a country other than a given location's; both methods read everything through the
 * adopter's virtual getters and store nothing.
 */
#include "OVModels/ServerLocations/OVVPNIP2GeoInfoProtocol.hpp"

namespace OVModels {

namespace {

// An empty but present text prints as two quotes, so it stays distinct from nil.
std::string quotedOrNil(const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : std::string("nil"); }

const char* ahaOrNope(bool value) { return value ? "aha" : "nope"; }

} // namespace

std::string OVVPNIP2GeoInfoProtocol::description() const
{
    return std::string(typeName()) + "(publicIPAddress: \"" + publicIPAddress() + "\", isp: " + quotedOrNil(isp())
           + ", countryCode: " + quotedOrNil(countryCode()) + ", country: " + quotedOrNil(country())
           + ", city: " + quotedOrNil(city()) + ", isSecure: " + ahaOrNope(isSecure())
           + ", isRedirectedTorrentTraffic: " + ahaOrNope(isRedirectedTorrentTraffic())
           + ", isRestricted: " + ahaOrNope(isRestricted()) + ")";
}

bool OVVPNIP2GeoInfoProtocol::trafficIsRedirected(const OVClusterProtocol* location) const
{
    if (!isSecure() || !isRedirectedTorrentTraffic()) {
        return false;
    }
    // Read once, so the checks and the comparison below see the same value: with SE here, a DE
    // location gives true and an SE one false.
    const auto code = countryCode();
    if (!code || code->empty() || location == nullptr) {
        return false;
    }
    return *code != location->location().country.code;
}

} // namespace OVModels
