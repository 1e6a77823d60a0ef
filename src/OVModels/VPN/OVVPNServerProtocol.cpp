/*
 * Builds the text form and the identifier comparison on top of the virtual getters, so an adopter
 * supplies just the stored values and its type name.
 */
#include "OVModels/VPN/OVVPNServerProtocol.hpp"

namespace OVModels {

namespace {

// The quotes keep a present address of no characters apart from an absent one, which is written
// without quotes.
std::string quotedOrEmpty(const std::optional<std::string>& text)
{
    return text ? "\"" + *text + "\"" : std::string("empty");
}

} // namespace

std::string OVVPNServerProtocol::description() const
{
    return std::string(typeName()) + "(tunnelAddress: " + quotedOrEmpty(tunnelAddress())
           + ", authenticatingServerAddress: " + quotedOrEmpty(authenticatingServerAddress()) + ")";
}

bool OVVPNServerProtocol::isEqual(const OVVPNServerProtocol* other) const
{
    if (!other) {
        return false;
    }
    return identifier() == other->identifier();
}

} // namespace OVModels
