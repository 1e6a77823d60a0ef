/*
 * Defines tunnel events with a numbered type, a time and an optional text, together with the
 * conversions that let them be encoded and decoded. An event type travels as its number:
 * RawRepresentation supplies the number and checks it on the way back. Separately,
 * GAVpnCustomDimension holds the protocol text, host and address for a hit, and its constructors
 * decide whether these are filled.
 */
#pragma once
// Tunnel events kept until the application reports them, and the VPN part of an analytics hit.

#include "OVModels/Coding/RawValueCoding.hpp"
#include "OVModels/Settings/RawRepresentable.hpp"
#include "OVModels/Settings/SettingsTypeName.hpp"
#include "OVModels/VPN/OVVPNProtocol.hpp"

#include "Platform/Foundation/Date.hpp"
#include "Support/Coding/Coding.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace OVModels {

// A forward declaration is enough for the reference parameter below, so including this header does
// not pull in the settings.
class OVSettingsVPN;

// The numbers are the raw values, so changing one would alter the meaning of events already
// encoded. A fifth value also needs the upper bound in persistentAnalyticsEventTypeFromRawValue
// raised, or it would convert to a number but not back.
enum class PersistentAnalyticsEventType : std::int64_t {
    wgStartServerReconfigure = 1,
    wgNewServerReconfigured = 2,
    wgStartValidateClientKey = 3,
    wgNewKeysReconfigured = 4,
};

// Nothing for any number outside 1 to 4.
std::optional<PersistentAnalyticsEventType> persistentAnalyticsEventTypeFromRawValue(std::int64_t raw) noexcept;

template <>
struct RawRepresentation<PersistentAnalyticsEventType> {
    using RawValue = std::int64_t;
    // Cannot fail, unlike the opposite direction, which gives nothing for an unknown number.
    static RawValue rawValue(const PersistentAnalyticsEventType& type) { return static_cast<RawValue>(type); }
    static std::optional<PersistentAnalyticsEventType> fromRawValue(const RawValue& raw)
    {
        return persistentAnalyticsEventTypeFromRawValue(raw);
    }
};

template <>
struct SettingsTypeName<PersistentAnalyticsEventType> {
    // The name is written out by hand, so renaming the enum does not change it.
    static std::string name() { return "PersistentAnalyticsEventType"; }
};

// What every stored event answers.
class PersistentAnalyticsEvent {
public:
    // Virtual so that a stored event can be destroyed through a pointer to this base.
    virtual ~PersistentAnalyticsEvent() = default;
    virtual double timestamp() const = 0;
    virtual PersistentAnalyticsEventType type() const = 0;
    virtual std::optional<std::string> value() const = 0;
};

// Keeps its data in public fields under other names than the accessors, since a field and a member
// function cannot share a name.
struct VpnTunnelPersistentAnalyticsEvent final : PersistentAnalyticsEvent {
    // Seconds since 2001-01-01 00:00:00 UTC.
    double timestampSeconds = 0.0;
    PersistentAnalyticsEventType eventType = PersistentAnalyticsEventType::wgStartServerReconfigure;
    std::optional<std::string> eventValue;

    // The time is taken at construction unless the caller passes one, as decoding does. Only the
    // seconds are kept from the date.
    VpnTunnelPersistentAnalyticsEvent(PersistentAnalyticsEventType type, std::optional<std::string> value,
                                      Platform::Date now = Platform::Date::now())
        : timestampSeconds(now.secondsSinceReferenceDate), eventType(type), eventValue(std::move(value))
    {
    }

    double timestamp() const override { return timestampSeconds; }
    PersistentAnalyticsEventType type() const override { return eventType; }
    std::optional<std::string> value() const override { return eventValue; }

    // Times are compared exactly, so two events made a moment apart differ even with the same type
    // and value.
    friend bool operator==(const VpnTunnelPersistentAnalyticsEvent& a, const VpnTunnelPersistentAnalyticsEvent& b)
    {
        return a.timestampSeconds == b.timestampSeconds && a.eventType == b.eventType && a.eventValue == b.eventValue;
    }
};

template <>
struct SettingsTypeName<VpnTunnelPersistentAnalyticsEvent> {
    static std::string name() { return "VpnTunnelPersistentAnalyticsEvent"; }
};

// "ikev2", "openvpnudp#auto", "wireguard®": the lower-cased raw text, OpenVPN's transport layer,
// and "#auto" when the protocol was chosen automatically.
std::string analyticsProtocolText(OVVPNProtocol vpnProtocol, OVVPNTransportLayer transportLayer, bool isAutomatic);

// A snapshot of its constructor arguments: later changes to the settings do not reach it.
class GAVpnCustomDimension {
public:
    // With no protocol or no transport layer all three values are absent, the host and address too.
    GAVpnCustomDimension(std::optional<OVVPNProtocol> vpnProtocol, std::optional<OVVPNTransportLayer> transportLayer,
                         bool isAutomaticProtocol, std::optional<std::string> hostname,
                         std::optional<std::string> ipAddress);
    // The protocol, transport layer and automatic flag the VPN settings hold (their defaults when unset).
    GAVpnCustomDimension(const OVSettingsVPN& settings, std::optional<std::string> hostname,
                         std::optional<std::string> ipAddress);

    const std::optional<std::string>& vpnProtocol() const noexcept { return vpnProtocol_; }
    const std::optional<std::string>& hostname() const noexcept { return hostname_; }
    const std::optional<std::string>& ipAddress() const noexcept { return ipAddress_; }
    // Replaces the address alone. It does not look at the protocol, so an address can be present
    // here while the protocol and host are absent.
    void setIpAddress(std::optional<std::string> ipAddress) { ipAddress_ = std::move(ipAddress); }

private:
    std::optional<std::string> vpnProtocol_;
    std::optional<std::string> hostname_;
    std::optional<std::string> ipAddress_;
};

} // namespace OVModels

// Gives the enum its coding by raw value; the event's own coding below relies on it for the "type"
// key.
template <>
struct Support::Coding::Coding<OVModels::PersistentAnalyticsEventType>
    : OVModels::RawValueCoding<OVModels::PersistentAnalyticsEventType> {};

// The keys are "timestamp", "type" and "value"; only "value" may be missing.
template <>
struct Support::Coding::Coding<OVModels::VpnTunnelPersistentAnalyticsEvent> {
    static OVModels::VpnTunnelPersistentAnalyticsEvent decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::VpnTunnelPersistentAnalyticsEvent& event);
};
