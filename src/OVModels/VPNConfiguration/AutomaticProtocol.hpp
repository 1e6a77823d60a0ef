#pragma once
// One try of the automatic protocol choice, and the target of a quick connect; the VPN settings
// keep both. AutomaticProtocol's JSON: {"vpnProtocol": raw text, "transportLayer": raw text,
// "port": {"port", "isObfuscated"}, "connectionAttempt": integer}, all four required.

#include "OVModels/Settings/RawRepresentable.hpp"
#include "OVModels/VPN/OVVPNProtocol.hpp"

#include "Support/Coding/Coding.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace OVModels {

struct AutomaticProtocol {
    OVVPNProtocol vpnProtocol = OVVPNProtocol::ike;
    OVVPNTransportLayer transportLayer = OVVPNTransportLayer::udp;
    OVVPNTransportLayerPort port{4500, false};
    std::int64_t connectionAttempt = 1;

    // ike over udp, port 4500 not obfuscated, attempt 1.
    static AutomaticProtocol defaultValue() { return AutomaticProtocol{}; }

    friend bool operator==(const AutomaticProtocol&, const AutomaticProtocol&) = default;
};

enum class QuickConnectOption { fastestLocation, nearestCountry, preferredLocation };
inline constexpr std::array<QuickConnectOption, 3> allQuickConnectOptions{
    QuickConnectOption::fastestLocation, QuickConnectOption::nearestCountry, QuickConnectOption::preferredLocation};
// The case names.
std::string rawValue(QuickConnectOption option);
std::optional<QuickConnectOption> quickConnectOptionFromRawValue(std::string_view raw);

template <>
struct RawRepresentation<QuickConnectOption> {
    using RawValue = std::string;
    static RawValue rawValue(const QuickConnectOption& option) { return OVModels::rawValue(option); }
    static std::optional<QuickConnectOption> fromRawValue(const RawValue& raw) { return quickConnectOptionFromRawValue(raw); }
};

} // namespace OVModels

template <>
struct Support::Coding::Coding<OVModels::AutomaticProtocol> {
    static OVModels::AutomaticProtocol decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::AutomaticProtocol& value);
};
