/*
 * Converts stored event numbers, builds the protocol text for a hit, and moves tunnel events to
 * and from their encoded form. Both the optional-argument constructor here and the one that takes
 * VPN settings get their text from analyticsProtocolText.
 */
#include "OVModels/Analytics/PersistentAnalyticsEvent.hpp"

#include <cctype>

namespace OVModels {

std::optional<PersistentAnalyticsEventType> persistentAnalyticsEventTypeFromRawValue(std::int64_t raw) noexcept
{
    // The range check must come before the cast: a cast from any other number would give a value
    // with no enumerator.
    if (raw >= 1 && raw <= 4) {
        return static_cast<PersistentAnalyticsEventType>(raw);
    }
    return std::nullopt;
}

std::string analyticsProtocolText(OVVPNProtocol vpnProtocol, OVVPNTransportLayer transportLayer, bool isAutomatic)
{
    std::string text = rawValue(vpnProtocol);
    // ASCII only: the registered sign's bytes stay as they are.
    for (auto& character : text) {
        // The sign's bytes are negative where char is signed, and std::tolower is undefined for
        // negative values other than EOF, hence the unsigned char.
        character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    }
    // Other protocols ignore the transport layer. OpenVPN over UDP chosen automatically grows from
    // "openvpn" to "openvpnudp" to "openvpnudp#auto".
    if (vpnProtocol == OVVPNProtocol::openVPN) {
        text += transportLayer == OVVPNTransportLayer::tcp ? "tcp" : "udp";
    }
    if (isAutomatic) {
        text += "#auto";
    }
    return text;
}

GAVpnCustomDimension::GAVpnCustomDimension(std::optional<OVVPNProtocol> vpnProtocol,
                                           std::optional<OVVPNTransportLayer> transportLayer, bool isAutomaticProtocol,
                                           std::optional<std::string> hostname, std::optional<std::string> ipAddress)
{
    // Leaves before any member is set, so all three keep their empty default.
    if (!vpnProtocol || !transportLayer) {
        return;
    }
    vpnProtocol_ = analyticsProtocolText(*vpnProtocol, *transportLayer, isAutomaticProtocol);
    hostname_ = std::move(hostname);
    ipAddress_ = std::move(ipAddress);
}

} // namespace OVModels

using OVModels::VpnTunnelPersistentAnalyticsEvent;

VpnTunnelPersistentAnalyticsEvent
Support::Coding::Coding<VpnTunnelPersistentAnalyticsEvent>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    const auto timestamp = container.decode<double>("timestamp");
    const auto type = container.decode<OVModels::PersistentAnalyticsEventType>("type");
    auto value = container.decodeIfPresent<std::string>("value");
    // Passing the stored time keeps the constructor's default of the current time from replacing
    // it.
    return VpnTunnelPersistentAnalyticsEvent(type, std::move(value), Platform::Date{timestamp});
}

void Support::Coding::Coding<VpnTunnelPersistentAnalyticsEvent>::encode(Encoder& encoder,
                                                                       const VpnTunnelPersistentAnalyticsEvent& event)
{
    auto container = encoder.container();
    container.encode("timestamp", event.timestampSeconds);
    container.encode("type", event.eventType);
    container.encodeIfPresent("value", event.eventValue);
}
