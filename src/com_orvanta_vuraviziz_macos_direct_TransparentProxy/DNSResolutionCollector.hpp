#pragma once
// The process's store of DNS answers and the addresses derived from it for bypassed host names.
//
// dnsMap keeps, per queried name, every address its answers gave (directly or through the
// answer's alias chain), each once, with an expiry that later answers extend; expired entries
// leave at the next cleanup, and the store never holds more than its cap (the entries closest to
// expiry go first). bypassedIPs lists, without duplicates, the addresses of the names that are,
// or lie below, a bypassed host name.
//
// Every change goes through one writer lock, under which the host names are read and the
// derived list is written, so an answer collected while a configuration is applied can never
// put back addresses of a name the configuration dropped. Readers take the boxes' own locks.

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/DnsResolutionEntry.hpp"

#include "TransparentProxyShared/Dns/Message.hpp"

#include "AsyncPelko/Atomic.hpp"
#include "Platform/Dispatch/Clock.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace TransparentProxy {

struct DNSResolutionLimits {
    std::size_t maximumEntries = 10000;
    // An address stays at least this long, whatever its time to live: applications connect
    // after the answer, often well after a short time to live.
    double minimumLifetimeSeconds = 300;
    Platform::Clock::Duration cleanupInterval = std::chrono::seconds(60);
};

class DNSResolutionCollector {
public:
    using EntrySet = std::unordered_set<DnsResolutionEntry, DnsResolutionEntryHash>;
    using DnsMap = std::map<std::string, EntrySet>;

    explicit DNSResolutionCollector(DNSResolutionLimits limits = {});
    virtual ~DNSResolutionCollector();
    DNSResolutionCollector(const DNSResolutionCollector&) = delete;
    DNSResolutionCollector& operator=(const DNSResolutionCollector&) = delete;

    // Learns the addresses of an answer: for each question, the address records of its name and
    // of the names its alias records lead to, stored under the question's name. Records of
    // other names are not read (the caller has matched the answer to a query it saw).
    void collect(const TransparentProxyShared::Message& answer);

    // replace true: bypassedIPs is rebuilt from the stored map (which `map` is a snapshot of;
    // a concurrent answer may have added to it since). replace false: the addresses of `map`'s
    // bypassed names are added to bypassedIPs unless already there.
    void updateBypassedIPs(const DnsMap& map, bool replace);

    // Drops expired entries and rebuilds bypassedIPs; runs every cleanupInterval while entries
    // exist, on the global queue.
    void cleanup();

    // Changes each time bypassedIPs does, after the change: a copy read after an equal value is
    // at least as new.
    std::uint64_t bypassedGeneration() const noexcept { return bypassedGeneration_.load(std::memory_order_acquire); }

    // Now on the expiry timeline (seconds of Platform::Clock).
    static double nowSeconds();

    AsyncPelko::Atomic<DnsMap> dnsMap{DnsMap{}};
    AsyncPelko::Atomic<std::vector<std::string>> originalBypassedHostnames{std::vector<std::string>{}};
    AsyncPelko::Atomic<std::vector<std::string>> bypassedIPs{std::vector<std::string>{}};

private:
    struct CleanupAnchor;

    // With writerMutex_ and the map's lock held (`map` is the stored one).
    void rebuildBypassedLocked(const DnsMap& map);
    void scheduleCleanupLocked();

    const DNSResolutionLimits limits_;
    std::mutex writerMutex_;
    std::unordered_set<std::string> bypassedSet_;
    std::atomic<std::uint64_t> bypassedGeneration_{0};
    // Entries this collector added since the last full count.
    std::size_t knownEntryCount_ = 0;
    std::shared_ptr<CleanupAnchor> anchor_;
    std::shared_ptr<Platform::Clock> cleanupClock_;
    std::optional<Platform::Clock::TimerId> cleanupTimer_;
};

} // namespace TransparentProxy
