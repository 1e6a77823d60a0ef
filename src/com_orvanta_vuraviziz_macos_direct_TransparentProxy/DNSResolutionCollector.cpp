#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/DNSResolutionCollector.hpp"

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/BypassList.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyLog.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <algorithm>
#include <set>

namespace TransparentProxy {

namespace {

// DNS names compare without regard to ASCII case; one trailing dot is the root.
std::string collectorDnsName(std::string_view name)
{
    std::string text(name);
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return text;
}

bool collectorNameIsBelow(const std::string& name, const std::string& hostname)
{
    return name == hostname
           || (name.size() > hostname.size() && name.ends_with(hostname) && name[name.size() - hostname.size() - 1] == '.');
}

std::vector<std::string> collectorLowercasedHostnames(const std::vector<std::string>& hostnames)
{
    std::vector<std::string> lowered;
    lowered.reserve(hostnames.size());
    for (const auto& hostname : hostnames) {
        lowered.push_back(lowercasedText(hostname));
    }
    return lowered;
}

bool collectorNameIsBypassed(const std::string& name, const std::vector<std::string>& hostnames)
{
    return std::any_of(hostnames.begin(), hostnames.end(), [&](const std::string& hostname) {
        return !hostname.empty() && collectorNameIsBelow(name, hostname);
    });
}

// Inserts or extends; true when the address is new under the name.
bool collectorInsert(DNSResolutionCollector::EntrySet& set, const DnsResolutionEntry& entry)
{
    const auto found = set.find(entry);
    if (found == set.end()) {
        set.insert(entry);
        return true;
    }
    if (found->expiresAt < entry.expiresAt) {
        DnsResolutionEntry refreshed = *found;
        refreshed.expiresAt = entry.expiresAt;
        set.erase(found);
        set.insert(std::move(refreshed));
    }
    return false;
}

std::size_t collectorEntryCount(const DNSResolutionCollector::DnsMap& map)
{
    std::size_t count = 0;
    for (const auto& [name, entries] : map) {
        count += entries.size();
    }
    return count;
}

// Removes the entries closest to expiry until at most `maximum` remain; true when any went.
bool collectorEnforceCap(DNSResolutionCollector::DnsMap& map, std::size_t maximum)
{
    const std::size_t count = collectorEntryCount(map);
    if (count <= maximum) {
        return false;
    }
    std::vector<std::pair<double, std::pair<std::string, std::string>>> byExpiry;
    byExpiry.reserve(count);
    for (const auto& [name, entries] : map) {
        for (const auto& entry : entries) {
            byExpiry.push_back({entry.expiresAt, {name, entry.ip}});
        }
    }
    const std::size_t excess = count - maximum;
    std::nth_element(byExpiry.begin(), byExpiry.begin() + static_cast<std::ptrdiff_t>(excess - 1), byExpiry.end());
    for (std::size_t index = 0; index < excess; ++index) {
        const auto& [name, ip] = byExpiry[index].second;
        auto found = map.find(name);
        if (found == map.end()) {
            continue;
        }
        found->second.erase(DnsResolutionEntry{name, ip, 0});
        if (found->second.empty()) {
            map.erase(found);
        }
    }
    return true;
}

} // namespace

struct DNSResolutionCollector::CleanupAnchor {
    std::mutex mutex;
    DNSResolutionCollector* owner = nullptr;
};

DNSResolutionCollector::DNSResolutionCollector(DNSResolutionLimits limits)
    : limits_(limits), anchor_(std::make_shared<CleanupAnchor>())
{
    anchor_->owner = this;
}

DNSResolutionCollector::~DNSResolutionCollector()
{
    std::lock_guard anchorLock(anchor_->mutex);
    anchor_->owner = nullptr;
    std::lock_guard lock(writerMutex_);
    if (cleanupTimer_ && cleanupClock_) {
        cleanupClock_->cancel(*cleanupTimer_);
    }
}

double DNSResolutionCollector::nowSeconds()
{
    return std::chrono::duration<double>(Platform::Clock::current()->now().time_since_epoch()).count();
}

void DNSResolutionCollector::collect(const TransparentProxyShared::Message& answer)
{
    const double now = nowSeconds();
    std::vector<DnsResolutionEntry> entries;
    for (const auto& question : answer.questions) {
        const std::string asked = collectorDnsName(question.name.view());
        std::set<std::string> chain{asked};
        // Each round follows one more alias; a chain longer than the answer is a loop.
        for (std::size_t round = 0; round <= answer.answers.size(); ++round) {
            const std::size_t before = chain.size();
            for (const auto& record : answer.answers) {
                if (const auto* alias = record.as<TransparentProxyShared::AliasRecord>()) {
                    if (chain.contains(collectorDnsName(alias->name.view()))) {
                        chain.insert(collectorDnsName(alias->canonicalName.view()));
                    }
                }
            }
            if (chain.size() == before) {
                break;
            }
        }
        for (const auto& record : answer.answers) {
            std::optional<std::string> ip;
            if (const auto* v4 = record.as<TransparentProxyShared::HostRecord<TransparentProxyShared::IPv4>>()) {
                ip = v4->ip.presentationString();
            } else if (const auto* v6 = record.as<TransparentProxyShared::HostRecord<TransparentProxyShared::IPv6>>()) {
                ip = v6->ip.presentationString();
                if (ip) {
                    *ip = collectorDnsName(*ip);
                }
            }
            if (!ip || !chain.contains(collectorDnsName(record.name().view()))) {
                continue;
            }
            const double lifetime = std::max(static_cast<double>(record.ttl()), limits_.minimumLifetimeSeconds);
            entries.push_back({asked, *ip, now + lifetime});
        }
    }
    if (entries.empty()) {
        return;
    }

    std::lock_guard lock(writerMutex_);
    std::vector<DnsResolutionEntry> added;
    // Map, then host names, then the derived list: the one lock order of the collector.
    dnsMap.modify([&](DnsMap& map) {
        for (const auto& entry : entries) {
            if (collectorInsert(map[entry.name], entry)) {
                added.push_back(entry);
            }
        }
        knownEntryCount_ += added.size();
        if (knownEntryCount_ > limits_.maximumEntries) {
            // The count is exact again after a full pass (the map may have been changed around us).
            collectorEnforceCap(map, limits_.maximumEntries);
            knownEntryCount_ = collectorEntryCount(map);
            rebuildBypassedLocked(map);
            added.clear();
        }
    });
    if (!added.empty()) {
        const auto hostnames = collectorLowercasedHostnames(originalBypassedHostnames.value());
        std::vector<std::string> learned;
        for (const auto& entry : added) {
            if (collectorNameIsBypassed(entry.name, hostnames) && bypassedSet_.insert(entry.ip).second) {
                learned.push_back(entry.ip);
            }
        }
        if (!learned.empty()) {
            bypassedIPs.modify([&](std::vector<std::string>& value) { value.insert(value.end(), learned.begin(), learned.end()); });
            bypassedGeneration_.fetch_add(1, std::memory_order_release);
        }
    }
    scheduleCleanupLocked();
}

void DNSResolutionCollector::updateBypassedIPs(const DnsMap& map, bool replace)
{
    std::lock_guard lock(writerMutex_);
    if (replace) {
        dnsMap.modify([&](DnsMap& stored) { rebuildBypassedLocked(stored); });
        return;
    }
    const auto hostnames = collectorLowercasedHostnames(originalBypassedHostnames.value());
    std::vector<std::string> learned;
    for (const auto& [name, entries] : map) {
        if (!collectorNameIsBypassed(name, hostnames)) {
            continue;
        }
        for (const auto& entry : entries) {
            if (bypassedSet_.insert(entry.ip).second) {
                learned.push_back(entry.ip);
            }
        }
    }
    bypassedIPs.modify([&](std::vector<std::string>& value) { value.insert(value.end(), learned.begin(), learned.end()); });
    bypassedGeneration_.fetch_add(1, std::memory_order_release);
}

void DNSResolutionCollector::rebuildBypassedLocked(const DnsMap& map)
{
    const auto hostnames = collectorLowercasedHostnames(originalBypassedHostnames.value());
    std::vector<std::string> learned;
    std::unordered_set<std::string> seen;
    for (const auto& [name, entries] : map) {
        if (!collectorNameIsBypassed(name, hostnames)) {
            continue;
        }
        for (const auto& entry : entries) {
            if (seen.insert(entry.ip).second) {
                learned.push_back(entry.ip);
            }
        }
    }
    bypassedSet_ = std::move(seen);
    bypassedIPs.setValue(std::move(learned));
    bypassedGeneration_.fetch_add(1, std::memory_order_release);
}

void DNSResolutionCollector::cleanup()
{
    std::lock_guard lock(writerMutex_);
    const double now = nowSeconds();
    std::size_t before = 0;
    std::size_t after = 0;
    dnsMap.modify([&](DnsMap& map) {
        before = map.size();
        for (auto name = map.begin(); name != map.end();) {
            std::erase_if(name->second, [&](const DnsResolutionEntry& entry) { return entry.expiresAt <= now; });
            name = name->second.empty() ? map.erase(name) : std::next(name);
        }
        after = map.size();
        knownEntryCount_ = collectorEntryCount(map);
        rebuildBypassedLocked(map);
    });
    if (cleanupTimer_ && cleanupClock_) {
        // Called directly while a sweep was pending: that one is no longer needed.
        cleanupClock_->cancel(*cleanupTimer_);
    }
    cleanupTimer_.reset();
    if (after != 0) {
        scheduleCleanupLocked();
    }
    if (auto log = proxyLogger()) {
        log->debug(logText({"🪵 DNS resolutions cleanup, DNS dictionary size: ", std::to_string(before), " -> ", std::to_string(after)}), 0,
                   "DNSResolutionCollector", "scheduleCleanupProcess()");
    }
}

void DNSResolutionCollector::scheduleCleanupLocked()
{
    if (cleanupTimer_) {
        return;
    }
    cleanupClock_ = Platform::Clock::current();
    const std::weak_ptr<CleanupAnchor> weak = anchor_;
    cleanupTimer_ = cleanupClock_->schedule(cleanupClock_->now() + limits_.cleanupInterval, [weak] {
        // Timers must be short: the sweep runs on the global queue.
        Platform::DispatchQueue::global().async([weak] {
            if (auto anchor = weak.lock()) {
                std::lock_guard anchorLock(anchor->mutex);
                if (anchor->owner) {
                    anchor->owner->cleanup();
                }
            }
        });
    });
}

} // namespace TransparentProxy
