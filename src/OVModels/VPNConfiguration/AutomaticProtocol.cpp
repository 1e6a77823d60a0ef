/*
 * Converts quick connect options to and from their texts, and automatic protocol attempts to and
 * from JSON. The option conversions share one name table, which keeps the two directions
 * consistent.
 */
#include "OVModels/VPNConfiguration/AutomaticProtocol.hpp"

namespace OVModels {

namespace {
// The position of a name is the numeric value of its enumerator, so reordering either list alone
// would change the meaning of stored texts.
constexpr std::array<std::string_view, 3> quickConnectOptionNames{"fastestLocation", "nearestCountry", "preferredLocation"};
} // namespace

std::string rawValue(QuickConnectOption option)
{
    // A value outside the enumerators makes at() throw std::out_of_range.
    return std::string(quickConnectOptionNames.at(static_cast<std::size_t>(option)));
}

std::optional<QuickConnectOption> quickConnectOptionFromRawValue(std::string_view raw)
{
    // The match is exact and case-sensitive: "nearestCountry" stops at i = 1, while
    // "NearestCountry" gives nullopt.
    for (std::size_t i = 0; i < quickConnectOptionNames.size(); ++i) {
        if (quickConnectOptionNames[i] == raw) {
            return static_cast<QuickConnectOption>(i);
        }
    }
    return std::nullopt;
}

} // namespace OVModels

namespace Support::Coding {

OVModels::AutomaticProtocol Coding<OVModels::AutomaticProtocol>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    // The defaults set here are all overwritten below.
    OVModels::AutomaticProtocol value;
    value.vpnProtocol = container.decode<OVModels::OVVPNProtocol>("vpnProtocol");
    value.transportLayer = container.decode<OVModels::OVVPNTransportLayer>("transportLayer");
    value.port = container.decode<OVModels::OVVPNTransportLayerPort>("port");
    value.connectionAttempt = container.decode<std::int64_t>("connectionAttempt");
    return value;
}

void Coding<OVModels::AutomaticProtocol>::encode(Encoder& encoder, const OVModels::AutomaticProtocol& value)
{
    auto container = encoder.container();
    container.encode("vpnProtocol", value.vpnProtocol);
    container.encode("transportLayer", value.transportLayer);
    container.encode("port", value.port);
    container.encode("connectionAttempt", value.connectionAttempt);
}

} // namespace Support::Coding
