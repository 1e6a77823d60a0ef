#pragma once
// The process's store of DNS answers and the addresses derived from it for bypassed host names.
// Three boxes, each with its own lock; a path that holds more than one takes them in the order
// dnsMap, originalBypassedHostnames, bypassedIPs.

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/DnsResolutionEntry.hpp"

#include "AsyncPelko/Atomic.hpp"

#include <map>
#include <string>
#include <unordered_set>
#include <vector>

namespace TransparentProxy {

class DNSResolutionCollector {
public:
    using EntrySet = std::unordered_set<DnsResolutionEntry, DnsResolutionEntryHash>;
    using DnsMap = std::map<std::string, EntrySet>;

    DNSResolutionCollector() = default;
    virtual ~DNSResolutionCollector() = default;
    DNSResolutionCollector(const DNSResolutionCollector&) = delete;
    DNSResolutionCollector& operator=(const DNSResolutionCollector&) = delete;

    // For every entry of originalBypassedHostnames, the addresses of the map's names equal to it
    // or below it; they replace bypassedIPs (replace true) or are appended to it.
    void updateBypassedIPs(const DnsMap& map, bool replace);

    AsyncPelko::Atomic<DnsMap> dnsMap{DnsMap{}};
    AsyncPelko::Atomic<std::vector<std::string>> originalBypassedHostnames{std::vector<std::string>{}};
    AsyncPelko::Atomic<std::vector<std::string>> bypassedIPs{std::vector<std::string>{}};
};

} // namespace TransparentProxy
