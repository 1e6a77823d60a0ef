/*
 * Formats endpoints as text for both kinds the variant can hold.
 */
#include "Platform/NetworkExtension/NWEndpoint.hpp"

namespace Platform::NetworkExtension {

std::string NWHostEndpoint::description() const
{
    if (hostname.find(':') != std::string::npos) {
        return "[" + hostname + "]:" + port;
    }
    return hostname + ":" + port;
}

std::string NWEndpoint::description() const
{
    if (const auto* host = hostEndpoint()) {
        return host->description();
    }
    // Not a host, so the variant holds the opaque alternative.
    return std::get<NWOpaqueEndpoint>(value_).text;
}

} // namespace Platform::NetworkExtension
