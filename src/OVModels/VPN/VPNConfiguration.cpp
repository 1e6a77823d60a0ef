/*
 * Fills the four connection records and gives each a fixed test text. Strings and secrets arrive
 * by value and are moved into the fields; for a SecretText that also wipes the parameter. Fields
 * without a constructor parameter keep their in-class defaults: absent optionals, a new
 * VPNSettings object and isCustomConfig false.
 */
#include "OVModels/VPN/VPNConfiguration.hpp"

#include <ostream>

#include <unistd.h>

namespace OVModels {

// The one constructor here that takes remoteIdentifier; in the other records it stays absent until
// assigned.
IkeConfig::IkeConfig(std::string username, SecretText password, std::optional<std::string> remoteIdentifier,
                     std::string serverAddress, std::optional<OVClusterType> serverType)
    : username(std::move(username)), password(std::move(password)), serverAddress(std::move(serverAddress)),
      serverType(serverType), remoteIdentifier(std::move(remoteIdentifier))
{
}

// name, remoteIdentifier and passwordPersistentRef start absent, so a caller that needs them
// assigns them afterwards.
OpenVPNConfig::OpenVPNConfig(std::string username, SecretText password, std::string serverAddress,
                             std::optional<OVClusterType> serverType, TransportProtocol transportProtocol,
                             std::uint16_t port, bool isObfuscated, std::string bundleIdentifier,
                             std::optional<std::int64_t> mtu)
    : serverAddress(std::move(serverAddress)), serverType(serverType), username(std::move(username)),
      password(std::move(password)), bundleIdentifier(std::move(bundleIdentifier)), transportProtocol(transportProtocol),
      port(port), isObfuscated(isObfuscated), mtu(mtu)
{
}

// serverPubKey and peer2PubKey are neighbouring strings, as are password and privateKey among the
// secrets, so swapped arguments compile without complaint. The user id is read once here, and a
// later change of the process's user does not alter it.
WGConfig::WGConfig(std::optional<std::string> name, std::string serverAddress, std::optional<OVClusterType> serverType,
                   std::int64_t port, std::string serverPubKey, std::string peer2PubKey, std::string username,
                   SecretText password, SecretText privateKey, std::string bundleIdentifier)
    : name(std::move(name)), serverAddress(std::move(serverAddress)), serverType(serverType), port(port),
      serverPubKey(std::move(serverPubKey)), peer2PubKey(std::move(peer2PubKey)), username(std::move(username)),
      password(std::move(password)), privateKey(std::move(privateKey)), bundleIdentifier(std::move(bundleIdentifier)),
      uid_(static_cast<std::uint32_t>(::getuid()))
{
}

VelqorConfig::VelqorConfig(std::string username, SecretText password, std::string serverAddress,
                           std::optional<std::string> serverIPAddress, std::optional<OVClusterType> serverType,
                           std::uint16_t port, std::string bundleIdentifier)
    : serverAddress(std::move(serverAddress)), serverIPAddress(std::move(serverIPAddress)), serverType(serverType),
      username(std::move(username)), password(std::move(password)), bundleIdentifier(std::move(bundleIdentifier)),
      port(port)
{
}

// The parameter is unnamed because no field is printed, which keeps user names and server
// addresses out of test output as well as the secrets.
void PrintTo(const IkeConfig&, std::ostream* out) { *out << "IkeConfig(<redacted>)"; }
void PrintTo(const OpenVPNConfig&, std::ostream* out) { *out << "OpenVPNConfig(<redacted>)"; }
void PrintTo(const WGConfig&, std::ostream* out) { *out << "WGConfig(<redacted>)"; }
void PrintTo(const VelqorConfig&, std::ostream* out) { *out << "VelqorConfig(<redacted>)"; }

} // namespace OVModels
