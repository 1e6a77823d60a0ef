#pragma once
// What an IP-geolocation answer offers: the public address, provider and place, and whether the
// connection is secure, torrent traffic redirected and the address restricted; with a text form,
// an equality helper for adopters that have their own, and the redirection check.

#include "OVModels/ServerLocations/OVCluster.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace OVModels {

class OVVPNIP2GeoInfoProtocol {
public:
    virtual ~OVVPNIP2GeoInfoProtocol() = default;

    virtual std::string publicIPAddress() const = 0;
    virtual std::optional<std::string> isp() const = 0;
    virtual std::optional<std::string> countryCode() const = 0;
    virtual std::optional<std::string> country() const = 0;
    virtual std::optional<std::string> city() const = 0;
    virtual bool isSecure() const = 0;
    virtual bool isRedirectedTorrentTraffic() const = 0;
    virtual bool isRestricted() const = 0;

    // The adopter's unqualified type name, which starts its description.
    virtual std::string_view typeName() const = 0;

    // "<Type>(publicIPAddress: "…", isp: "…", countryCode: …, country: …, city: …, isSecure: aha,
    // isRedirectedTorrentTraffic: nope, isRestricted: nope)": absent texts as nil, flags as aha
    // (true) or nope (false).
    std::string description() const;

    // Only for secure connections whose torrent traffic is redirected: whether the answer's
    // country code differs, as exact text, from the location's country code. False without a
    // code (or with an empty one) or without a location.
    bool trafficIsRedirected(const OVClusterProtocol* location) const;

    // For adopters with an equality of their own: false for no value or a value of another
    // type, else the adopter's ==.
    template <class Adopter, class Other> static bool isEqual(const Adopter& self, const Other* other)
    {
        if constexpr (std::is_same_v<std::remove_cv_t<Other>, Adopter>) {
            return other != nullptr && self == *other;
        } else if constexpr (std::is_polymorphic_v<Other> && std::is_base_of_v<Other, Adopter>) {
            const auto* same = dynamic_cast<const Adopter*>(other);
            return same != nullptr && self == *same;
        } else {
            return false;
        }
    }
};

} // namespace OVModels
