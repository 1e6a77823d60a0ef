#pragma once
// The nftables table that makes Linux hand a transparent proxy the traffic its network settings
// ask for. The first packet of a new locally originated flow that matches an included rule and no
// excluded rule goes to the proxy's queue (chain "decide", whose rule appendTproxyQueueRule
// writes), where the flow is decided once: the verdict marks the packet taken (the intercept
// mark) or handed back (the bypass mark) and sends it through the output chain again, which keeps
// that in the connection's mark; so the output chain is the only one a decided flow's packets
// meet on their way out, and each leaves it within its first three rules. A handed-back flow's
// later packets are left alone and routed by the kernel; a taken flow's get the intercept mark
// (our bits of the mark only), policy routing (set up by the flow source: fwmark -> a table whose
// default route is local on lo) brings them back in through prerouting, and `tproxy` gives them
// to the proxy's transparent listeners. The queue fails open:
// with no proxy bound to it, new flows take the normal routes. Packets of the proxy's own sockets
// (the bypass mark), of the VPN itself (exempt marks and cgroups), replies, flows that were under
// way before the table, and traffic to this host's own addresses are never taken.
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
#include <vector>

namespace Platform::NetworkExtension {

// A packet mark under a mask: a packet carries it when (mark & mask) == value.
struct TransparentProxyMark {
    std::uint32_t value = 0;
    std::uint32_t mask = 0xffffffff;
    friend bool operator==(const TransparentProxyMark&, const TransparentProxyMark&) = default;
};

struct TransparentProxyTableOptions {
    std::string tableName = "orvanta_tproxy";
    std::uint16_t tcpListenerPort = 0;
    std::uint16_t udpListenerPort = 0;
    // The bits of the packet mark that are ours. The intercept and bypass marks lie inside
    // them; marking a packet changes only these bits, so another component's mark survives.
    std::uint32_t ownMarkMask = 0x0f000000;
    std::uint32_t interceptMark = 0x01000000;
    std::uint32_t bypassMark = 0x02000000;
    // The NFQUEUE queue the first packets of new flows wait in for their decision.
    std::uint16_t queueNumber = 20310;
    // Traffic that is never taken, whatever the rules say: the VPN's own. Packets carrying one
    // of these marks (a tunnel's encrypted traffic) and sockets of these cgroup v2 paths
    // (relative to the hierarchy's root, e.g. "system.slice/wg-quick@wg0.service"). The kernel
    // matches a cgroup by its id, which a cgroup made again (a restarted service) does not
    // keep, so the table only jumps to a chain of its own for them; the flow source fills that
    // chain with the ids of the cgroups that exist and fills it again whenever one appears,
    // goes or is made anew.
    std::vector<TransparentProxyMark> exemptMarks;
    std::vector<std::string> exemptCgroups;
    // With included rules, DNS (TCP and UDP port 53) is taken whatever its destination, the
    // local stub and private resolvers included, so every answer an application gets can be read.
    bool takeDnsToEveryResolver = true;
};

// Settings or options the table cannot express: an inbound-only rule (only locally originated
// traffic is intercepted), a listener port of 0, equal or zero marks or marks outside our bits,
// an exempt mark with an empty mask or bits outside it, a cgroup path that is not plain, a table
// name that is not a plain identifier. The message names the offending rule or option.
class TransparentProxyTableError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The chain the exempt cgroups' rules live in (present only when there are exempt cgroups).
inline constexpr const char* transparentProxyExemptCgroupChain = "exempt_cgroups";

// The depth of a plain relative cgroup path ("a/b" is 2), its level in the kernel's terms; 0 for
// a path the options refuse.
std::size_t transparentProxyCgroupLevel(const std::string& path);

// The table as `nft -f` input, its "decide" and exempt-cgroup chains still empty. Rules keep their order; an excluded
// rule wins over every included one. Without included rules nothing is intercepted.
std::string renderTransparentProxyTable(const NETransparentProxyNetworkSettings& settings,
                                        const TransparentProxyTableOptions& options);

// `nft -f` input that removes the table, whether or not it exists.
std::string renderTransparentProxyTableRemoval(const TransparentProxyTableOptions& options);

} // namespace Platform::NetworkExtension
