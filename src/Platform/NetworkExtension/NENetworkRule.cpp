/*
 * Checks a network rule completely while it is being constructed, so a rule that exists has passed
 * every test here. Each side is validated alone, then the two address families are compared, then
 * the enum values. The first failure throws InvalidNetworkRuleError with a text naming the
 * offending value, and no object results.
 */
#include "Platform/NetworkExtension/NENetworkRule.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <string>

namespace Platform::NetworkExtension {

namespace {

// The address family's width in bits, or 0 for a text that is no numeric address.
std::uint32_t networkRuleAddressBits(const std::string& text)
{
    // Sized for an IPv6 address, the larger of the two forms; the parsed bytes are discarded.
    unsigned char buffer[sizeof(in6_addr)];
    if (inet_pton(AF_INET, text.c_str(), buffer) == 1) {
        return 32;
    }
    if (inet_pton(AF_INET6, text.c_str(), buffer) == 1) {
        return 128;
    }
    return 0;
}

bool networkRulePortIsValid(const std::string& port)
{
    unsigned value = 0;
    const auto* end = port.data() + port.size();
    // For an unsigned value from_chars takes neither a sign nor leading spaces, and `rest` must
    // reach the end: "443" passes, while "-1", " 80", "80x" and "65536" fail.
    const auto [rest, error] = std::from_chars(port.data(), end, value);
    return !port.empty() && error == std::errc{} && rest == end && value <= 65535;
}

// An absent network passes at once. Otherwise the address comes first, because its width bounds
// the prefix: 32 is accepted for an IPv4 address and 33 is refused.
void validateNetworkRuleSide(const std::optional<NWHostEndpoint>& network, std::uint32_t prefix, const char* side)
{
    if (!network) {
        return;
    }
    const std::uint32_t bits = networkRuleAddressBits(network->hostname);
    if (bits == 0) {
        throw InvalidNetworkRuleError(std::string(side) + " network \"" + network->hostname + "\" is not a numeric address");
    }
    if (prefix > bits) {
        throw InvalidNetworkRuleError(std::string(side) + " prefix " + std::to_string(prefix) + " is longer than the "
                                      + std::to_string(bits) + " bits of " + network->hostname);
    }
    if (!networkRulePortIsValid(network->port)) {
        throw InvalidNetworkRuleError(std::string(side) + " port \"" + network->port + "\" is not a number from 0 to 65535");
    }
}

} // namespace

// The prefixes test the members, not the moved-from parameters, which relies on each network being
// declared before its prefix. Forcing 0 for an absent network also makes such rules compare equal
// whatever prefix was passed.
NENetworkRule::NENetworkRule(std::optional<NWHostEndpoint> remoteNetwork, std::uint32_t remotePrefix,
                             std::optional<NWHostEndpoint> localNetwork, std::uint32_t localPrefix,
                             NENetworkRuleProtocol protocol, NETrafficDirection direction)
    : remoteNetwork_(std::move(remoteNetwork)),
      remotePrefix_(remoteNetwork_ ? remotePrefix : 0),
      localNetwork_(std::move(localNetwork)),
      localPrefix_(localNetwork_ ? localPrefix : 0),
      protocol_(protocol),
      direction_(direction)
{
    validateNetworkRuleSide(remoteNetwork_, remotePrefix_, "remote");
    validateNetworkRuleSide(localNetwork_, localPrefix_, "local");
    // Both sides are known to be numeric by now, so differing widths can only mean IPv4 against
    // IPv6.
    if (remoteNetwork_ && localNetwork_
        && networkRuleAddressBits(remoteNetwork_->hostname) != networkRuleAddressBits(localNetwork_->hostname)) {
        throw InvalidNetworkRuleError("remote network " + remoteNetwork_->hostname + " and local network "
                                      + localNetwork_->hostname + " are of different address families");
    }
    switch (protocol_) {
    case NENetworkRuleProtocol::any:
    case NENetworkRuleProtocol::TCP:
    case NENetworkRuleProtocol::UDP:
        break;
    // An enum with a fixed underlying type can hold any number of that type through a cast, so
    // unknown values are refused here.
    default:
        throw InvalidNetworkRuleError("unknown protocol " + std::to_string(static_cast<std::int64_t>(protocol_)));
    }
    switch (direction_) {
    case NETrafficDirection::any:
    case NETrafficDirection::inbound:
    case NETrafficDirection::outbound:
        break;
    default:
        throw InvalidNetworkRuleError("unknown direction " + std::to_string(static_cast<std::int64_t>(direction_)));
    }
}

} // namespace Platform::NetworkExtension
