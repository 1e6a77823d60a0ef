#include "Platform/NetworkExtension/TransparentProxyTable.hpp"

#include <arpa/inet.h>

#include <cstdio>
#include <sstream>

namespace Platform::NetworkExtension {

namespace {

std::string tproxyMarkText(std::uint32_t mark)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08x", mark);
    return buffer;
}

bool tproxyTableNameIsValid(const std::string& name)
{
    if (name.empty() || name.size() > 64) {
        return false;
    }
    for (std::size_t index = 0; index < name.size(); ++index) {
        const char c = name[index];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && index > 0)) {
            return false;
        }
    }
    return true;
}

// The depth of a plain relative cgroup path ("a/b" is 2); 0 for anything else.
std::size_t tproxyCgroupLevel(const std::string& path)
{
    if (path.empty() || path.size() > 4096 || path.front() == '/' || path.back() == '/') {
        return 0;
    }
    std::size_t level = 1;
    std::size_t start = 0;
    for (std::size_t index = 0; index <= path.size(); ++index) {
        if (index == path.size() || path[index] == '/') {
            const std::string component = path.substr(start, index - start);
            if (component.empty() || component == "." || component == "..") {
                return 0;
            }
            start = index + 1;
            if (index < path.size()) {
                ++level;
            }
            continue;
        }
        const char c = path[index];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
                           || c == '.' || c == '@' || c == ':';
        if (!plain) {
            return 0;
        }
    }
    return level;
}

// "meta mark & 0x0f000000 == 0x02000000"
std::string tproxyMarkMatch(std::uint32_t value, std::uint32_t mask)
{
    return "meta mark & " + tproxyMarkText(mask) + " == " + tproxyMarkText(value);
}

// "ip daddr 10.0.0.0/8", with the host bits cleared so nft never sees a non-canonical network;
// prefix 0 matches the whole family.
std::string tproxyNetworkMatch(const NWHostEndpoint& network, std::uint32_t prefix, const char* direction)
{
    unsigned char bytes[16] = {};
    int family = AF_INET;
    std::uint32_t bits = 32;
    if (inet_pton(AF_INET, network.hostname.c_str(), bytes) != 1) {
        family = AF_INET6;
        bits = 128;
        // The rule's constructor has refused anything that is not one or the other.
        inet_pton(AF_INET6, network.hostname.c_str(), bytes);
    }
    const char* keyword = family == AF_INET ? "ip" : "ip6";
    if (prefix == 0) {
        std::string familyMatch = "meta nfproto ";
        familyMatch += family == AF_INET ? "ipv4" : "ipv6";
        return familyMatch;
    }
    for (std::uint32_t bit = prefix; bit < bits; ++bit) {
        bytes[bit / 8] &= static_cast<unsigned char>(~(0x80u >> (bit % 8)));
    }
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(family, bytes, text, sizeof text);
    std::string match = keyword;
    match += ' ';
    match += direction;
    match += ' ';
    match += text;
    if (prefix < bits) {
        match += '/';
        match += std::to_string(prefix);
    }
    return match;
}

// The matches of one rule, without its verdict.
std::string tproxyRuleMatches(const NENetworkRule& rule, bool restrictToRelayedProtocols, const std::string& where)
{
    if (rule.matchDirection() == NETrafficDirection::inbound) {
        throw TransparentProxyTableError(where + ": inbound rules cannot be intercepted; only outbound traffic is");
    }
    std::vector<std::string> parts;
    if (const auto& remote = rule.matchRemoteEndpoint()) {
        parts.push_back(tproxyNetworkMatch(*remote, rule.matchRemotePrefix(), "daddr"));
    }
    if (const auto& local = rule.matchLocalNetwork()) {
        parts.push_back(tproxyNetworkMatch(*local, rule.matchLocalPrefix(), "saddr"));
    }
    const bool hasPort = rule.matchRemoteEndpoint() && rule.matchRemoteEndpoint()->port != "0";
    switch (rule.matchProtocol()) {
    case NENetworkRuleProtocol::TCP: parts.emplace_back("meta l4proto tcp"); break;
    case NENetworkRuleProtocol::UDP: parts.emplace_back("meta l4proto udp"); break;
    case NENetworkRuleProtocol::any:
        if (restrictToRelayedProtocols || hasPort) {
            parts.emplace_back("meta l4proto { tcp, udp }");
        }
        break;
    }
    if (hasPort) {
        // The constructor checked it is a decimal number; "00053" still means 53.
        parts.push_back("th dport " + std::to_string(std::stoul(rule.matchRemoteEndpoint()->port)));
    }
    std::string text;
    for (const auto& part : parts) {
        text += part + " ";
    }
    return text;
}

void validateTproxyOptions(const TransparentProxyTableOptions& options)
{
    if (!tproxyTableNameIsValid(options.tableName)) {
        throw TransparentProxyTableError("table name \"" + options.tableName + "\" is not a plain identifier");
    }
    if (options.tcpListenerPort == 0 || options.udpListenerPort == 0) {
        throw TransparentProxyTableError("listener ports must not be 0");
    }
    if (options.interceptMark == 0 || options.bypassMark == 0 || options.interceptMark == options.bypassMark) {
        throw TransparentProxyTableError("the intercept and bypass marks must be distinct and not 0");
    }
    if ((options.interceptMark & ~options.ownMarkMask) != 0 || (options.bypassMark & ~options.ownMarkMask) != 0) {
        throw TransparentProxyTableError("the intercept and bypass marks must lie inside the own mark mask");
    }
    for (const auto& mark : options.exemptMarks) {
        if (mark.mask == 0 || (mark.value & ~mark.mask) != 0) {
            throw TransparentProxyTableError("exempt mark " + tproxyMarkText(mark.value) + "/" + tproxyMarkText(mark.mask)
                                             + " needs a mask that holds its bits");
        }
    }
    for (const auto& cgroup : options.exemptCgroups) {
        if (tproxyCgroupLevel(cgroup) == 0) {
            throw TransparentProxyTableError("exempt cgroup \"" + cgroup + "\" is not a plain relative path");
        }
    }
}

} // namespace

std::size_t transparentProxyCgroupLevel(const std::string& path)
{
    return tproxyCgroupLevel(path);
}

std::string renderTransparentProxyTableRemoval(const TransparentProxyTableOptions& options)
{
    validateTproxyOptions(options);
    // Declaring the table first makes the delete succeed when it did not exist.
    return "table inet " + options.tableName + "\ndelete table inet " + options.tableName + "\n";
}

std::string renderTransparentProxyTable(const NETransparentProxyNetworkSettings& settings,
                                        const TransparentProxyTableOptions& options)
{
    validateTproxyOptions(options);
    const std::string intercept = tproxyMarkText(options.interceptMark);
    std::ostringstream out;
    out << renderTransparentProxyTableRemoval(options);
    out << "table inet " << options.tableName << " {\n";
    const std::string ownCt = "ct mark & " + tproxyMarkText(options.ownMarkMask) + " == ";
    // A decision goes into the connection's mark, our bits only.
    const std::string recordCt = "ct mark set ct mark & " + tproxyMarkText(~options.ownMarkMask) + " | ";
    const std::string handedBack = recordCt + tproxyMarkText(options.bypassMark) + " return\n";
    out << "\tchain output {\n";
    out << "\t\ttype route hook output priority mangle; policy accept;\n";
    // Decided connections come first: a handed-back flow's packets leave at the first rule, a
    // taken flow's (and the proxy's answers to it) at the third.
    out << "\t\t" << ownCt << tproxyMarkText(options.bypassMark) << " return\n";
    out << "\t\tct direction reply return\n";
    const std::string keepOthers = "meta mark & " + tproxyMarkText(~options.ownMarkMask) + " | ";
    out << "\t\t" << ownCt << intercept << " meta mark set " << keepOthers << intercept << " return\n";
    // The VPN's own flows are handed back for good on their first packet.
    for (const auto& mark : options.exemptMarks) {
        out << "\t\t" << tproxyMarkMatch(mark.value, mark.mask) << " " << handedBack;
    }
    if (!options.exemptCgroups.empty()) {
        // Filled by the flow source with the cgroups that exist, by id (see the header).
        out << "\t\tjump " << transparentProxyExemptCgroupChain << "\n";
    }
    // The proxy's own sockets, and a queued packet the verdict sends through this chain again
    // with its decision as its mark: the connection keeps it, and the packet is never queued twice.
    out << "\t\t" << tproxyMarkMatch(options.bypassMark, options.ownMarkMask) << " " << handedBack;
    out << "\t\t" << tproxyMarkMatch(options.interceptMark, options.ownMarkMask) << " " << recordCt << intercept << " return\n";
    out << "\t\tct state != new return\n";
    const bool including = settings.includedNetworkRules && !settings.includedNetworkRules->empty();
    if (options.takeDnsToEveryResolver && including) {
        out << "\t\tmeta l4proto { tcp, udp } th dport 53 goto decide\n";
    }
    out << "\t\tfib daddr type local return\n";
    if (settings.excludedNetworkRules) {
        int index = 0;
        for (const auto& rule : *settings.excludedNetworkRules) {
            ++index;
            out << "\t\t" << tproxyRuleMatches(rule, false, "excluded rule " + std::to_string(index)) << "return\n";
        }
    }
    if (settings.includedNetworkRules) {
        int index = 0;
        for (const auto& rule : *settings.includedNetworkRules) {
            ++index;
            out << "\t\t" << tproxyRuleMatches(rule, true, "included rule " + std::to_string(index)) << "goto decide\n";
        }
    }
    out << "\t}\n";
    // The queue's rule is appended once the table is loaded (appendTproxyQueueRule).
    out << "\tchain decide {\n";
    out << "\t}\n";
    if (!options.exemptCgroups.empty()) {
        out << "\tchain " << transparentProxyExemptCgroupChain << " {\n";
        out << "\t}\n";
    }
    out << "\tchain prerouting {\n";
    out << "\t\ttype filter hook prerouting priority mangle; policy accept;\n";
    const std::string intercepted = tproxyMarkMatch(options.interceptMark, options.ownMarkMask);
    out << "\t\tmeta mark & " << tproxyMarkText(options.ownMarkMask) << " != " << tproxyMarkText(options.interceptMark) << " return\n";
    out << "\t\t" << intercepted << " meta l4proto tcp tproxy to :" << options.tcpListenerPort << " accept\n";
    out << "\t\t" << intercepted << " meta l4proto udp tproxy to :" << options.udpListenerPort << " accept\n";
    // No socket of ours took it: the proxy is gone. The flow forgets its decision, so its next
    // packet takes the normal route; this one would only meet a reset or an ICMP error on lo.
    out << "\t\t" << intercepted << " ct mark set ct mark & " << tproxyMarkText(~options.ownMarkMask) << " drop\n";
    out << "\t}\n";
    out << "}\n";
    return out.str();
}

} // namespace Platform::NetworkExtension
