#pragma once
// Keys of the options dictionary with which a VPN connection is started.

#include <string_view>

namespace OVModels {

inline constexpr std::string_view kNEVPNConnectionStartOptionServerAddress = "ov_server_address";
inline constexpr std::string_view kNEVPNConnectionStartOptionTransportLayer = "ov_transport_layer";
inline constexpr std::string_view kNEVPNConnectionStartOptionPort = "ov_port";
inline constexpr std::string_view kNEVPNConnectionStartOptionIsPortObfuscated = "ov_port_is_obfuscated";

} // namespace OVModels
