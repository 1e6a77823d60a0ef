#pragma once
// The nftables table that makes Linux hand a transparent proxy the traffic its network settings
// ask for. Locally originated packets that match an included rule and no excluded rule get the
// intercept mark in the output hook; policy routing (set up by the flow source: fwmark -> a
// table whose default route is local on lo) brings them back in through prerouting, where
// `tproxy` gives them to the proxy's transparent listeners. Packets of the proxy's own sockets
// (the bypass mark), replies, and traffic to this host's own addresses are never taken.
//
// A rule's remote port ("0": any) is matched; a local network's port is not (sockets bind to
// arbitrary ports). Protocol "any" means TCP and UDP in an included rule, the only flows there
// are, and every protocol in an excluded one.
//
// The text replaces an earlier copy of the table in one `nft -f` transaction.

#include "Platform/NetworkExtension/NETransparentProxyNetworkSettings.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Platform::NetworkExtension {

struct TransparentProxyTableOptions {
    std::string tableName = "orvanta_tproxy";
    std::uint16_t tcpListenerPort = 0;
    std::uint16_t udpListenerPort = 0;
    std::uint32_t interceptMark = 0x4f560001;
    std::uint32_t bypassMark = 0x4f560002;
};

// Settings or options the table cannot express: an inbound-only rule (only locally originated
// traffic is intercepted), a listener port of 0, equal or zero marks, a table name that is not a
// plain identifier. The message names the offending rule or option.
class TransparentProxyTableError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The table as `nft -f` input. Rules keep their order; an excluded rule wins over every
// included one. Without included rules nothing is intercepted.
std::string renderTransparentProxyTable(const NETransparentProxyNetworkSettings& settings,
                                        const TransparentProxyTableOptions& options);

// `nft -f` input that removes the table, whether or not it exists.
std::string renderTransparentProxyTableRemoval(const TransparentProxyTableOptions& options);

} // namespace Platform::NetworkExtension
