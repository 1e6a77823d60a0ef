/*
 * Builds the connection payload and refuses a null connection, so status() can dereference the
 * pointer without a check.
 */
#include "OVModels/VPNEvents/ConnectionEventPayloads.hpp"

#include <stdexcept>

namespace OVModels {

// Throwing from the initialiser means no object comes into being, and the const pointer cannot be
// reset later.
VPNConnectionNotification::VPNConnectionNotification(
    std::shared_ptr<const Platform::NetworkExtension::NEVPNConnection> connection, OVVPNProtocol vpnProtocol,
    OVVPNTransportLayer transportProtocol, std::uint16_t port, std::optional<Platform::Date> connectionDate)
    : vpnProtocol(vpnProtocol), transportProtocol(transportProtocol), port(port), connectionDate(connectionDate),
      connection(connection ? std::move(connection)
                            : throw std::invalid_argument("VPNConnectionNotification needs a connection"))
{
}

} // namespace OVModels
