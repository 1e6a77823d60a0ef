#pragma once
// The VPN protocols the application offers and the transport layers of OpenVPN.

#include <array>
#include <optional>
#include <string>

namespace OVModels {

enum class OVVPNProtocol { ike, openVPN, wireGuard, velqor };
enum class OVVPNTransportLayer { udp, tcp };

inline constexpr std::array<OVVPNProtocol, 4> allVPNProtocols = {OVVPNProtocol::ike, OVVPNProtocol::openVPN, OVVPNProtocol::wireGuard,
                                                                  OVVPNProtocol::velqor};

// The protocol's display name: "IKEv2", "OpenVPN (UDP)" / "OpenVPN (TCP)", "WireGuard®", "Velqor".
// Product words, not localized texts.
std::string localizedDescription(OVVPNProtocol vpnProtocol, OVVPNTransportLayer transportLayer);

// The executable that carries the protocol: the system's IKE agent "/usr/libexec/neagent"
// (returned without a check), else the protocol's plug-in ("Orvanta. OpenVPN.appex", ...)
// in the main application's PlugIns folder when something exists there; asked anew each time.
std::optional<std::string> pluginPath(OVVPNProtocol vpnProtocol);

} // namespace OVModels
