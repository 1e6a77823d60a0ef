/*
 * Maps the connection enumerations to their fixed texts, ports and transports, and reads two of
 * them back from text. The switches that return text throw std::invalid_argument after the last
 * case, while defaultPort and transportProtocol are noexcept and fall back to a value. Reading
 * back is an exact, case-sensitive match that gives nullopt for other input.
 */
#include "OVModels/VPN/ProviderConfigurationKeys.hpp"

#include <stdexcept>

namespace OVModels {

std::string usernameKey(ManualConnectionKeychainKeys keys)
{
    switch (keys) {
    case ManualConnectionKeychainKeys::manualConnectionOne:
        return "manualConnectionUsernameOne";
    case ManualConnectionKeychainKeys::manualConnetionTwo:
        return "manualConnectionUsernameTwo";
    case ManualConnectionKeychainKeys::manualConnectionThree:
        return "manualConnectionUsernameThree";
    }
    // Reached when an integer outside the enumeration was cast to it; running off the end of the
    // function instead would be undefined behaviour.
    throw std::invalid_argument("usernameKey: not a manual connection");
}

std::string passwordKey(ManualConnectionKeychainKeys keys)
{
    switch (keys) {
    case ManualConnectionKeychainKeys::manualConnectionOne:
        return "manualConnectionPasswordOne";
    case ManualConnectionKeychainKeys::manualConnetionTwo:
        return "manualConnectionPasswordTwo";
    case ManualConnectionKeychainKeys::manualConnectionThree:
        return "manualConnectionPasswordThree";
    }
    throw std::invalid_argument("passwordKey: not a manual connection");
}

std::string rawValue(TransportProtocol transport)
{
    // A two-way choice: whatever is not tcp is written as "udp", so a third transport would need
    // its own branch here.
    return transport == TransportProtocol::tcp ? "tcp" : "udp";
}

std::optional<TransportProtocol> transportProtocolFromRawValue(std::string_view rawValue)
{
    if (rawValue == "tcp") {
        return TransportProtocol::tcp;
    }
    if (rawValue == "udp") {
        return TransportProtocol::udp;
    }
    return std::nullopt;
}

std::string rawValue(ManualConnectionProtocol value)
{
    switch (value) {
    case ManualConnectionProtocol::ikev2:
        return "ikev2";
    case ManualConnectionProtocol::openVpnUDP:
        return "openVpnUDP";
    case ManualConnectionProtocol::openVpnTCP:
        return "openVpnTCP";
    }
    throw std::invalid_argument("rawValue: not a manual connection protocol");
}

std::optional<ManualConnectionProtocol> manualConnectionProtocolFromRawValue(std::string_view raw)
{
    // Searching through rawValue keeps both directions on one set of texts. "openVpnTCP" matches
    // at the third step, while the title "OpenVPN/TCP" matches nothing and gives nullopt.
    for (auto value : allManualConnectionProtocols) {
        if (rawValue(value) == raw) {
            return value;
        }
    }
    return std::nullopt;
}

std::string title(ManualConnectionProtocol value)
{
    switch (value) {
    case ManualConnectionProtocol::ikev2:
        return "IKEv2";
    case ManualConnectionProtocol::openVpnUDP:
        return "OpenVPN/UDP";
    case ManualConnectionProtocol::openVpnTCP:
        return "OpenVPN/TCP";
    }
    throw std::invalid_argument("title: not a manual connection protocol");
}

std::int64_t defaultPort(ManualConnectionProtocol value) noexcept
{
    switch (value) {
    case ManualConnectionProtocol::ikev2:
        return 4500;
    case ManualConnectionProtocol::openVpnUDP:
        return 2433;
    case ManualConnectionProtocol::openVpnTCP:
        return 7443;
    }
    // For a value outside the enumeration: throwing from a noexcept function would end the
    // process.
    return 0;
}

TransportProtocol transportProtocol(ManualConnectionProtocol value) noexcept
{
    // ikev2 shares the udp branch with openVpnUDP.
    return value == ManualConnectionProtocol::openVpnTCP ? TransportProtocol::tcp : TransportProtocol::udp;
}

} // namespace OVModels
