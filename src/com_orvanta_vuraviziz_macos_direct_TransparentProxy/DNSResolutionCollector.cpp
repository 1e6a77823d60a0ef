/*
 * Turns DNS answers into a bounded, expiring map of name to addresses, and from that map derives
 * the list of addresses to bypass. An answer is parsed without a lock, then merged under
 * writerMutex_, which also guards the per-learner queues and counts, the set mirroring the bypass
 * list and the cleanup timer. Additions extend the bypass list in place, while evictions and
 * sweeps rebuild it from the map. Each merge makes sure a sweep is pending, and a sweep schedules
 * the next one as long as names remain.
 */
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

// The character before the suffix must be a dot, so only whole labels match. With "example.com"
// (11 characters), "a.example.com" (13) has its dot at index 13 - 11 - 1 = 1 and matches, while
// "badexample.com" has a 'd' at index 2 and does not.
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

// Inserts or extends; true when the address is new under the name. An address stays the
// learner's that taught it first, and as old as it was: a later answer only extends it.
bool collectorInsert(DNSResolutionCollector::EntrySet& set, const DnsResolutionEntry& entry)
{
    const auto found = set.find(entry);
    if (found == set.end()) {
        set.insert(entry);
        return true;
    }
    if (found->expiresAt < entry.expiresAt) {
        // Set elements are const, so the entry is copied, erased and inserted again with the later
        // expiry. The copy must come before the erase, which invalidates `found`. Its learner and
        // learnedOrder survive, so the key already queued for it still matches.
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

} // namespace

// Link between a queued sweep and the collector. Sweeps reach it through a weak pointer and hold
// its mutex for as long as they run, so `owner` cannot be destroyed under them.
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
    // Waits for a running sweep to finish, and makes one that starts later find no owner. The
    // anchor's mutex is taken before writerMutex_, the same order as in a sweep; the reverse could
    // deadlock.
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

void DNSResolutionCollector::collect(const TransparentProxyShared::Message& answer, std::optional<std::uint32_t> learner)
{
    if (answer.questions.size() != 1) {
        return;
    }
    // Flows without a known user share one learner, and so one per-learner bound between them.
    const std::uint32_t taughtBy = learner.value_or(DnsResolutionEntry::unknownLearner);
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
            // The time to live is clamped to the limits. With the defaults, 30 seconds becomes 300
            // and a week (604800) becomes 86400.
            const double lifetime =
                std::min(std::max(static_cast<double>(record.ttl()), limits_.minimumLifetimeSeconds), limits_.maximumLifetimeSeconds);
            entries.push_back({asked, *ip, now + lifetime, taughtBy, 0});
        }
    }
    if (entries.empty()) {
        return;
    }

    std::lock_guard lock(writerMutex_);
    std::vector<DnsResolutionEntry> added;
    // Map, then host names, then the derived list: the one lock order of the collector.
    dnsMap.modify([&](DnsMap& map) {
        for (auto& entry : entries) {
            // The order number is used up only when the address is new. A repeated address keeps
            // the order stored with its first entry, and the next new one takes this number.
            entry.learnedOrder = nextOrder_;
            if (collectorInsert(map[entry.name], entry)) {
                ++nextOrder_;
                learnedBy_[taughtBy].push_back({entry.name, entry.ip, entry.learnedOrder});
                ++learnedCount_[taughtBy];
                added.push_back(entry);
            }
        }
        knownEntryCount_ += added.size();
        // Evicted addresses may already be in the bypass list, which the step below can only
        // extend, so the list is rebuilt. Clearing `added` then skips that step, since the rebuild
        // has covered the new entries too.
        if (enforceBoundsLocked(map, taughtBy)) {
            rebuildBypassedLocked(map);
            added.clear();
        }
    });
    if (!added.empty()) {
        const auto hostnames = collectorLowercasedHostnames(originalBypassedHostnames.value());
        std::vector<std::string> learned;
        for (const auto& entry : added) {
            // One address may be stored under several names; the set lets it into the list once.
            if (collectorNameIsBypassed(entry.name, hostnames) && bypassedSet_.insert(entry.ip).second) {
                learned.push_back(entry.ip);
            }
        }
        if (!learned.empty()) {
            bypassedIPs.modify([&](std::vector<std::string>& value) { value.insert(value.end(), learned.begin(), learned.end()); });
            // Raised only after the list has been written, so that a reader seeing the new value
            // also finds the new list.
            bypassedGeneration_.fetch_add(1, std::memory_order_release);
        }
    }
    scheduleCleanupLocked();
}

void DNSResolutionCollector::updateBypassedIPs(const DnsMap& map, bool replace)
{
    std::lock_guard lock(writerMutex_);
    if (replace) {
        // Rebuilds from the stored map and not from the parameter, which may be older than an
        // answer merged in the meantime.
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

// Works out the list afresh instead of removing single addresses: an address that left one name
// may still be held by another bypassed name. bypassedSet_ is replaced together with the list,
// because later additions check only the set for duplicates.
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

void DNSResolutionCollector::rebuildLearnersLocked(const DnsMap& map)
{
    learnedBy_.clear();
    learnedCount_.clear();
    std::map<std::uint32_t, std::vector<LearnedKey>> byLearner;
    for (const auto& [name, entries] : map) {
        for (const auto& entry : entries) {
            byLearner[entry.learner].push_back({name, entry.ip, entry.learnedOrder});
        }
    }
    for (auto& [learner, keys] : byLearner) {
        // The map is ordered by name and its sets have no order, so age has to be restored from
        // learnedOrder. Eviction relies on the oldest key being at the front.
        std::sort(keys.begin(), keys.end(), [](const LearnedKey& a, const LearnedKey& b) { return a.order < b.order; });
        learnedCount_[learner] = keys.size();
        learnedBy_[learner] = std::deque<LearnedKey>(std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end()));
    }
}

bool DNSResolutionCollector::evictOldestLocked(DnsMap& map, std::uint32_t learner)
{
    auto& queue = learnedBy_[learner];
    while (!queue.empty()) {
        const LearnedKey key = std::move(queue.front());
        queue.pop_front();
        const auto name = map.find(key.name);
        if (name == map.end()) {
            continue;
        }
        // Hash and equality look at the address alone, so a probe with only `ip` set finds the
        // entry.
        DnsResolutionEntry probe;
        probe.ip = key.ip;
        const auto entry = name->second.find(probe);
        // Dropped and learned again since (a younger key follows): not this key's entry.
        if (entry == name->second.end() || entry->learner != learner || entry->learnedOrder != key.order) {
            continue;
        }
        name->second.erase(entry);
        // A name without addresses is removed, as cleanup() also does, so that map size counts
        // only names that hold something.
        if (name->second.empty()) {
            map.erase(name);
        }
        auto& count = learnedCount_[learner];
        // The counts are unsigned, so they stop at zero instead of wrapping to a huge value.
        count = count == 0 ? 0 : count - 1;
        knownEntryCount_ = knownEntryCount_ == 0 ? 0 : knownEntryCount_ - 1;
        return true;
    }
    learnedCount_[learner] = 0;
    return false;
}

// First trims the given learner to its own bound, then the whole store to its cap. With the
// default limits, four learners holding 2500 entries each and a fifth adding one make 10001: no
// learner is over its bound, so one of the four loses its oldest entry and the newcomer keeps its
// own.
bool DNSResolutionCollector::enforceBoundsLocked(DnsMap& map, std::uint32_t learner)
{
    bool evicted = false;
    while (learnedCount_[learner] > limits_.maximumEntriesPerLearner && evictOldestLocked(map, learner)) {
        evicted = true;
    }
    if (knownEntryCount_ <= limits_.maximumEntries) {
        return evicted;
    }
    // The counts are exact again after a full pass (the map may have been changed around us).
    knownEntryCount_ = collectorEntryCount(map);
    rebuildLearnersLocked(map);
    while (knownEntryCount_ > limits_.maximumEntries) {
        // Chosen again after each eviction, as the largest holder may have changed. Among equal
        // counts the lowest learner number is taken.
        const auto largest = std::max_element(learnedCount_.begin(), learnedCount_.end(),
                                              [](const auto& a, const auto& b) { return a.second < b.second; });
        if (largest == learnedCount_.end() || !evictOldestLocked(map, largest->first)) {
            break;
        }
        evicted = true;
    }
    return evicted;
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
            // An entry whose expiry equals the current time is already gone.
            std::erase_if(name->second, [&](const DnsResolutionEntry& entry) { return entry.expiresAt <= now; });
            name = name->second.empty() ? map.erase(name) : std::next(name);
        }
        after = map.size();
        // Expiry bypasses the running counts and queues, so both are recomputed before the map's
        // lock is released.
        knownEntryCount_ = collectorEntryCount(map);
        rebuildLearnersLocked(map);
        rebuildBypassedLocked(map);
    });
    if (cleanupTimer_ && cleanupClock_) {
        // Called directly while a sweep was pending: that one is no longer needed.
        cleanupClock_->cancel(*cleanupTimer_);
    }
    // Must precede the scheduling call, which returns at once while a timer is set. With an empty
    // map no timer is started, and the next merged answer starts one.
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
    // At most one sweep is pending, and further answers do not postpone it.
    if (cleanupTimer_) {
        return;
    }
    // The clock is kept with the timer, so that a cancel goes to the clock that issued the id even
    // if the current clock has changed.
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
