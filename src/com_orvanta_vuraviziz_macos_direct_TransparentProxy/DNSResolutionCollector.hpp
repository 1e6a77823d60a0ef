#pragma once
// The process's store of DNS answers and the addresses derived from it for bypassed host names.
//
// dnsMap keeps, per queried name, every address its answers gave (directly or through the
// answer's alias chain), each once, with an expiry that later answers extend (never beyond the
// longest lifetime, whatever the answer's time to live); expired entries leave at the next
// cleanup. Each entry counts against the user whose flow taught it first: a user beyond its own
// bound loses its oldest entries, and beyond the store's cap the user holding most loses its
// oldest, so one user's flood never evicts what others' answers taught. bypassedIPs lists,
// without duplicates, the addresses of the names that are, or lie below, a bypassed host name.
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
#include <deque>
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
    // And at most this long: a forged or careless answer does not bypass an address for a year.
    double maximumLifetimeSeconds = 24 * 60 * 60;
    // What one user's flows may teach.
    std::size_t maximumEntriesPerLearner = 2500;
};

class DNSResolutionCollector {
public:
    using EntrySet = std::unordered_set<DnsResolutionEntry, DnsResolutionEntryHash>;
    using DnsMap = std::map<std::string, EntrySet>;

    explicit DNSResolutionCollector(DNSResolutionLimits limits = {});
    virtual ~DNSResolutionCollector();
    DNSResolutionCollector(const DNSResolutionCollector&) = delete;
    DNSResolutionCollector& operator=(const DNSResolutionCollector&) = delete;

    // Learns the addresses of an answer to one question: the address records of its name and of
    // the names its alias records lead to, stored under the question's name and counted against
    // `learner` (the user of the flow it came through). Records of other names are not read (the
    // caller has matched the answer to a query it saw); an answer to several questions or none
    // teaches nothing.
    void collect(const TransparentProxyShared::Message& answer, std::optional<std::uint32_t> learner = std::nullopt);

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

    struct LearnedKey {
        std::string name;
        std::string ip;
        std::uint64_t order = 0;
    };

    // With writerMutex_ and the map's lock held (`map` is the stored one).
    void rebuildBypassedLocked(const DnsMap& map);
    // Recounts every learner's entries from the map, oldest first.
    void rebuildLearnersLocked(const DnsMap& map);
    // Drops `learner`'s oldest live entry; false when it has none.
    bool evictOldestLocked(DnsMap& map, std::uint32_t learner);
    // Enforces both bounds; true when any entry went.
    bool enforceBoundsLocked(DnsMap& map, std::uint32_t learner);
    void scheduleCleanupLocked();

    const DNSResolutionLimits limits_;
    std::mutex writerMutex_;
    std::unordered_set<std::string> bypassedSet_;
    std::atomic<std::uint64_t> bypassedGeneration_{0};
    // Entries this collector added since the last full count.
    std::size_t knownEntryCount_ = 0;
    std::uint64_t nextOrder_ = 1;
    // Per learner: its entries oldest first (a key whose entry has gone is skipped when met; the
    // sweep rebuilds them), and how many it holds.
    std::map<std::uint32_t, std::deque<LearnedKey>> learnedBy_;
    std::map<std::uint32_t, std::size_t> learnedCount_;
    std::shared_ptr<CleanupAnchor> anchor_;
    std::shared_ptr<Platform::Clock> cleanupClock_;
    std::optional<Platform::Clock::TimerId> cleanupTimer_;
};

} // namespace TransparentProxy
