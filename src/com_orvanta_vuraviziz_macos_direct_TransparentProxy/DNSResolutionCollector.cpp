#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/DNSResolutionCollector.hpp"

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/BypassList.hpp"

namespace TransparentProxy {

void DNSResolutionCollector::updateBypassedIPs(const DnsMap& map, bool replace)
{
    const std::vector<std::string> hostnames = originalBypassedHostnames.value();
    std::vector<std::string> learned;
    for (const std::string& hostname : hostnames) {
        const std::vector<std::string> entry{lowercasedText(hostname)};
        for (const auto& [name, entries] : map) {
            if (matchesBypassList(name, BypassRuleKind::hostname, entry, {})) {
                for (const DnsResolutionEntry& resolution : entries) {
                    learned.push_back(resolution.ip);
                }
            }
        }
    }
    bypassedIPs.modify([&](std::vector<std::string>& value) {
        if (replace) {
            value = std::move(learned);
        } else {
            value.insert(value.end(), learned.begin(), learned.end());
        }
    });
}

} // namespace TransparentProxy
