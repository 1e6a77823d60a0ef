/*
 * Builds the inputs for the table renderer and finds the text it should produce. The two settings
 * objects are assembled from network rules, with outboundRule and host filling in the parts a rule
 * leaves open, and fixtureOptions supplies the listener ports. A golden test renders one settings
 * object with these options and compares the result with what readFixture returns for the matching
 * file.
 */
#pragma once
// The settings the golden tables are rendered from, shared by the unit and privileged tests.

#include "Platform/NetworkExtension/TransparentProxyTable.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace TransparentProxyTableFixtures {

namespace NE = Platform::NetworkExtension;

inline NE::NENetworkRule outboundRule(std::optional<NE::NWHostEndpoint> remote, std::uint32_t prefix,
                                      NE::NENetworkRuleProtocol protocol = NE::NENetworkRuleProtocol::any,
                                      std::optional<NE::NWHostEndpoint> local = std::nullopt, std::uint32_t localPrefix = 0)
{
    return NE::NENetworkRule(std::move(remote), prefix, std::move(local), localPrefix, protocol, NE::NETrafficDirection::outbound);
}

inline NE::NWHostEndpoint host(std::string address, std::string port = "0")
{
    return NE::NWHostEndpoint::endpointWithHostname(std::move(address), std::move(port));
}

// What the proxy asks for: all outbound traffic but private, loopback, link-local and multicast.
inline NE::NETransparentProxyNetworkSettings proxySettings()
{
    NE::NETransparentProxyNetworkSettings settings("127.0.0.1");
    settings.includedNetworkRules = std::vector{outboundRule(std::nullopt, 0)};
    // Eight rules, and their number matters: the test that appends an inbound rule expects the
    // error to call it excluded rule 9.
    settings.excludedNetworkRules = std::vector{
        outboundRule(host("192.168.0.0"), 16), outboundRule(host("10.0.0.0"), 8), outboundRule(host("172.16.0.0"), 12),
        outboundRule(host("127.0.0.0"), 8),    outboundRule(host("fc00::"), 7),   outboundRule(host("fe80::"), 10),
        outboundRule(host("ff00::"), 8),       outboundRule(host("::1"), 128),
    };
    return settings;
}

// Every kind of match: protocols, ports, a local network, host bits to clear, whole families.
inline NE::NETransparentProxyNetworkSettings mixedSettings()
{
    NE::NETransparentProxyNetworkSettings settings("127.0.0.1");
    settings.includedNetworkRules = std::vector{
        outboundRule(host("203.0.113.77", "443"), 24, NE::NENetworkRuleProtocol::TCP),
        outboundRule(host("2001:db8::1", "53"), 32, NE::NENetworkRuleProtocol::any),
        outboundRule(host("198.51.100.1"), 32, NE::NENetworkRuleProtocol::UDP, host("192.0.2.0"), 24),
        NE::NENetworkRule(host("0.0.0.0"), 0, std::nullopt, 0, NE::NENetworkRuleProtocol::any, NE::NETrafficDirection::any),
    };
    settings.excludedNetworkRules = std::vector{
        outboundRule(host("203.0.113.8", "0008"), 32, NE::NENetworkRuleProtocol::any),
        outboundRule(std::nullopt, 0, NE::NENetworkRuleProtocol::UDP),
    };
    return settings;
}

inline NE::TransparentProxyTableOptions fixtureOptions()
{
    NE::TransparentProxyTableOptions options;
    // The ports differ, so a table that swapped the two listeners would not match its golden file.
    options.tcpListenerPort = 15001;
    options.udpListenerPort = 15002;
    return options;
}

inline std::filesystem::path fixturePath(const std::string& name)
{
    // Starts from the path the compiler recorded for this header, so the source tree must still be
    // there when the tests run.
    return std::filesystem::path(__FILE__).parent_path() / "fixtures" / "nft" / name;
}

inline std::string readFixture(const std::string& name)
{
    // A file that cannot be opened yields an empty string, not an error, so callers have to check
    // for that.
    std::ifstream file(fixturePath(name), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace TransparentProxyTableFixtures
