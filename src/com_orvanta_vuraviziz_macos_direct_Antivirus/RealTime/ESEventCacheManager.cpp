/*
 * Keeps authorisation answers by string key, together with the callbacks still waiting for them.
 * Each cell holds one optional answer and its waiting list under its own mutex; callers join a
 * cell, and whoever decides resolves it and runs the list. The manager maps keys to cells and
 * keeps the last refresh times in a second table with its own lock, which the periodic cleaning
 * and the capacity trim use to find old entries. Where locks nest, the order is expirations, then
 * cache, then cell. Inserting a cell does not record a time, so callers refresh the key
 * themselves.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ESEventCacheManager.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Process/ProcessToken.hpp"

#include <algorithm>
#include <chrono>

namespace Antivirus {

namespace {

// The cell methods call this after releasing their mutex, on a list already swapped out, so a
// callback may use the same cell again. Empty callbacks are skipped because calling an empty
// std::function throws.
void callAll(std::vector<ESAuthCompletion>& callbacks, ESEventAuthAction action)
{
    for (auto& callback : callbacks) {
        if (callback) {
            callback(action);
        }
    }
}

} // namespace

// Queues the callback only while there is no answer. If an answer is returned, the callback was
// neither stored nor called, and the caller must act on the returned value itself.
std::optional<ESEventAuthAction> CachedEventCell::wait(ESAuthCompletion callback)
{
    std::lock_guard lock(mutex_);
    if (!event_.action) {
        event_.callbacks.push_back(std::move(callback));
    }
    return event_.action;
}

// Sets the answer even over an earlier one; callbacks that ran with the earlier answer are not
// called again.
void CachedEventCell::resolve(ESEventAuthAction action)
{
    std::vector<ESAuthCompletion> callbacks;
    {
        std::lock_guard lock(mutex_);
        event_.action = action;
        callbacks.swap(event_.callbacks);
    }
    callAll(callbacks, action);
}

// First answer wins: the test and the store happen under one lock, so of several racing callers
// exactly one gets true and its action reaches the waiting callbacks.
bool CachedEventCell::resolveIfPending(ESEventAuthAction action)
{
    std::vector<ESAuthCompletion> callbacks;
    {
        std::lock_guard lock(mutex_);
        if (event_.action) {
            return false;
        }
        event_.action = action;
        callbacks.swap(event_.callbacks);
    }
    callAll(callbacks, action);
    return true;
}

// Makes the cell pending again and hands back the old answer. Callbacks stay queued for the next
// resolve.
std::optional<ESEventAuthAction> CachedEventCell::reset()
{
    std::lock_guard lock(mutex_);
    return std::exchange(event_.action, std::nullopt);
}

// Unlike wait, this also calls the callback when the answer is already there, before returning. An
// empty result means it is queued.
std::optional<ESEventAuthAction> CachedEventCell::join(ESAuthCompletion callback)
{
    std::vector<ESAuthCompletion> callbacks;
    std::optional<ESEventAuthAction> action;
    {
        std::lock_guard lock(mutex_);
        event_.callbacks.push_back(std::move(callback));
        action = event_.action;
        if (action) {
            callbacks.swap(event_.callbacks);
        }
    }
    if (action) {
        callAll(callbacks, *action);
    }
    return action;
}

// A stored DENY is given to the callback at once and kept. A stored ALLOW is forgotten, so the
// cell becomes pending and the callback waits for a new decision; an empty result tells the caller
// that one is needed.
std::optional<ESEventAuthAction> CachedEventCell::joinKeepingRefusal(ESAuthCompletion callback)
{
    std::vector<ESAuthCompletion> callbacks;
    std::optional<ESEventAuthAction> refusal;
    {
        std::lock_guard lock(mutex_);
        event_.callbacks.push_back(std::move(callback));
        if (event_.action && event_.action->isDeny()) {
            refusal = event_.action;
            callbacks.swap(event_.callbacks);
        } else {
            event_.action.reset();
        }
    }
    if (refusal) {
        callAll(callbacks, *refusal);
    }
    return refusal;
}

std::optional<ESEventAuthAction> CachedEventCell::action() const
{
    std::lock_guard lock(mutex_);
    return event_.action;
}

CachedEvent CachedEventCell::snapshot() const
{
    std::lock_guard lock(mutex_);
    return event_;
}

std::size_t CachedEventCell::waitingCount() const
{
    std::lock_guard lock(mutex_);
    return event_.callbacks.size();
}

// Shared by the manager, the clock's callback and the queued cleaning. Its mutex guards the
// cancelled flag, the id and the next time, so a tick already under way sees a cancellation.
struct ESEventCacheManager::Timer {
    std::weak_ptr<ESEventCacheManager> owner;
    std::shared_ptr<Platform::Clock> clock;
    std::mutex mutex;
    bool cancelled = false;
    Platform::Clock::TimerId id = 0;
    Platform::Clock::TimePoint next;
};

std::shared_ptr<ESEventCacheManager> ESEventCacheManager::make()
{
    auto manager = std::shared_ptr<ESEventCacheManager>(new ESEventCacheManager());
    manager->eventCache_.reserve(10'000);
    manager->cacheExpirations_.reserve(10'000);
    return manager;
}

ESEventCacheManager::~ESEventCacheManager()
{
    if (cacheCleanTimer_) {
        std::lock_guard lock(cacheCleanTimer_->mutex);
        cacheCleanTimer_->cancelled = true;
        cacheCleanTimer_->clock->cancel(cacheCleanTimer_->id);
    }
}

double ESEventCacheManager::now()
{
    const auto since = Platform::Clock::current()->now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

// Does nothing while a timer exists; after clear it can be started again. The manager must be
// owned by a shared_ptr, as make ensures, or the weak owner below stays empty and no cleaning
// runs.
void ESEventCacheManager::startCleanTimer()
{
    std::lock_guard lock(timerMutex_);
    if (cacheCleanTimer_) {
        return;
    }
    auto timer = std::make_shared<Timer>();
    timer->owner = weak_from_this();
    timer->clock = Platform::Clock::current();
    timer->next = timer->clock->now() + std::chrono::seconds(static_cast<int>(cleaningPeriod));
    cacheCleanTimer_ = timer;
    scheduleClean(timer);
}

void ESEventCacheManager::scheduleClean(const std::shared_ptr<Timer>& timer)
{
    // Held across the scheduling, so the id is stored before anyone can cancel with it. A clear
    // during a cleaning sets the flag first, and this call then ends the chain.
    std::lock_guard lock(timer->mutex);
    if (timer->cancelled) {
        return;
    }
    std::weak_ptr<Timer> weakTimer = timer;
    timer->id = timer->clock->schedule(timer->next, [weakTimer] {
        const auto timer = weakTimer.lock();
        if (!timer) {
            return;
        }
        {
            std::lock_guard lock(timer->mutex);
            if (timer->cancelled) {
                return;
            }
            // Counted from the previous due time, not from now, so late ticks do not add up to a
            // drift.
            timer->next += std::chrono::seconds(static_cast<int>(cleaningPeriod));
        }
        // The cleaning leaves the clock's thread, and the next tick is set only after it ends, so
        // two cleanings of one timer never overlap. The task holds the manager weakly until it
        // runs.
        Platform::DispatchQueue::global().async([timer] {
            if (const auto owner = timer->owner.lock()) {
                owner->clean();
                owner->scheduleClean(timer);
            }
        });
    });
}

bool ESEventCacheManager::isCleanTimerRunning() const
{
    std::lock_guard lock(timerMutex_);
    return cacheCleanTimer_ != nullptr;
}

// Stops the cleaning first, then empties both tables. Dropped cells are not resolved, so callbacks
// still waiting in them are not called from here. The capacity stays as set.
void ESEventCacheManager::clear()
{
    std::shared_ptr<Timer> timer;
    {
        std::lock_guard lock(timerMutex_);
        timer = std::exchange(cacheCleanTimer_, nullptr);
    }
    if (timer) {
        std::lock_guard lock(timer->mutex);
        timer->cancelled = true;
        timer->clock->cancel(timer->id);
    }
    {
        std::lock_guard lock(expirationsMutex_);
        cacheExpirations_ = {};
        cacheExpirations_.reserve(10'000);
    }
    // Dropped outside the lock: a dropped callback may own objects whose destruction uses the cache.
    std::unordered_map<std::string, std::shared_ptr<CachedEventCell>> dropped;
    {
        std::lock_guard lock(cacheMutex_);
        dropped.swap(eventCache_);
        eventCache_.reserve(10'000);
    }
}

// Also records a time for a key without a cell; the cleaning later removes such a leftover.
void ESEventCacheManager::refreshExpiration(const std::string& key)
{
    const auto time = now();
    std::lock_guard lock(expirationsMutex_);
    cacheExpirations_[key] = time;
}

// Returns the cell already stored under the key, or null when the given one was inserted. Check
// and insertion share one lock, so racing callers agree on a single cell.
std::shared_ptr<CachedEventCell> ESEventCacheManager::insertIfAbsent(const std::string& key,
                                                                     std::shared_ptr<CachedEventCell> cell)
{
    bool over = false;
    {
        std::lock_guard lock(cacheMutex_);
        const auto [it, inserted] = eventCache_.try_emplace(key, std::move(cell));
        if (!inserted) {
            return it->second;
        }
        over = capacity_ != 0 && eventCache_.size() > capacity_;
    }
    // Done after the lock is released, because the trim takes the expirations lock before the
    // cache lock.
    if (over) {
        trimToCapacity();
    }
    return nullptr;
}

// Zero means no limit. A lower value removes nothing now; the next insertion that exceeds it
// trims.
void ESEventCacheManager::setCapacity(std::size_t capacity)
{
    std::lock_guard lock(cacheMutex_);
    capacity_ = capacity;
}

void ESEventCacheManager::trimToCapacity()
{
    std::vector<std::shared_ptr<CachedEventCell>> dropped; // released after the locks
    // The expiration lock first, as the cleaning takes them.
    std::lock_guard lock(expirationsMutex_);
    std::vector<std::pair<double, std::string>> byAge;
    byAge.reserve(cacheExpirations_.size());
    for (const auto& [key, refreshed] : cacheExpirations_) {
        byAge.emplace_back(refreshed, key);
    }
    std::sort(byAge.begin(), byAge.end());
    std::lock_guard cacheLock(cacheMutex_);
    // Goes a tenth below the limit so that not every later insertion trims again: with a capacity
    // of 100, the 101st entry brings the cache down to 90.
    const std::size_t target = capacity_ - capacity_ / 10;
    for (const auto& [refreshed, key] : byAge) {
        if (eventCache_.size() <= target) {
            break;
        }
        const auto found = eventCache_.find(key);
        // Pending cells are passed over since callbacks may wait in them, so the cache can stay
        // above the target. Cells whose key was never refreshed are not in this list at all.
        if (found == eventCache_.end() || !found->second->action()) {
            continue;
        }
        dropped.push_back(std::move(found->second));
        eventCache_.erase(found);
        cacheExpirations_.erase(key);
    }
}

std::shared_ptr<CachedEventCell> ESEventCacheManager::cell(const std::string& key) const
{
    std::lock_guard lock(cacheMutex_);
    const auto it = eventCache_.find(key);
    return it == eventCache_.end() ? nullptr : it->second;
}

// Compares the cell itself, not just the key, so a caller holding an old cell cannot remove a
// newer one stored under the same key. The refresh time is left for the cleaning.
void ESEventCacheManager::removeIfSame(const std::string& key, const std::shared_ptr<CachedEventCell>& cell)
{
    std::shared_ptr<CachedEventCell> dropped;
    std::lock_guard lock(cacheMutex_);
    if (const auto it = eventCache_.find(key); it != eventCache_.end() && it->second == cell) {
        dropped = std::move(it->second);
        eventCache_.erase(it);
    }
}

void ESEventCacheManager::remove(const std::vector<std::string>& keys)
{
    std::vector<std::shared_ptr<CachedEventCell>> dropped; // released after the lock
    std::lock_guard lock(cacheMutex_);
    for (const auto& key : keys) {
        if (const auto it = eventCache_.find(key); it != eventCache_.end()) {
            dropped.push_back(std::move(it->second));
            eventCache_.erase(it);
        }
    }
}

// The predicate runs with the cache lock held, so it must not call back into this cache.
void ESEventCacheManager::removeWhere(const std::function<bool(const std::string&)>& matches)
{
    std::vector<std::shared_ptr<CachedEventCell>> dropped; // released after the lock
    std::lock_guard lock(cacheMutex_);
    for (auto it = eventCache_.begin(); it != eventCache_.end();) {
        if (matches(it->first)) {
            dropped.push_back(std::move(it->second));
            it = eventCache_.erase(it);
        } else {
            ++it;
        }
    }
}

// A copy sharing the cells: the caller can walk it without the lock, but a cell may be answered or
// removed from the cache meanwhile.
std::vector<std::pair<std::string, std::shared_ptr<CachedEventCell>>> ESEventCacheManager::entries() const
{
    std::lock_guard lock(cacheMutex_);
    return {eventCache_.begin(), eventCache_.end()};
}

std::size_t ESEventCacheManager::count() const
{
    std::lock_guard lock(cacheMutex_);
    return eventCache_.size();
}

// Gives the time of the last refresh, in the seconds of now(), not the moment the entry runs out.
std::optional<double> ESEventCacheManager::expiration(const std::string& key) const
{
    std::lock_guard lock(expirationsMutex_);
    const auto it = cacheExpirations_.find(key);
    return it == cacheExpirations_.end() ? std::nullopt : std::optional<double>(it->second);
}

void ESEventCacheManager::clean()
{
    const auto time = now();
    std::vector<std::shared_ptr<CachedEventCell>> dropped;
    // Taken after the time was read, so an entry refreshed in between has a negative age and
    // stays.
    std::lock_guard lock(expirationsMutex_);
    for (auto it = cacheExpirations_.begin(); it != cacheExpirations_.end();) {
        if (time - it->second >= expiryAge) {
            {
                std::lock_guard cacheLock(cacheMutex_);
                if (const auto found = eventCache_.find(it->first); found != eventCache_.end()) {
                    dropped.push_back(std::move(found->second));
                    eventCache_.erase(found);
                }
            }
            it = cacheExpirations_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace Antivirus

namespace Antivirus {

// Refreshes every entry of this process and tells whether one of them is still pending. With no
// entry it stores a pending one without callbacks and returns false, so true always refers to an
// entry that was there before.
bool answerPendingEntry(ESEventCacheManager& cache, const std::string& appPath, std::int32_t pid, double timeout)
{
    const auto prefix = pendingKeyPrefix(appPath, pid);
    // Only digits may follow the prefix, and at least one: prefix plus "1712" matches, the prefix
    // alone or prefix plus "17a" does not.
    const auto ofProcess = [&prefix](const std::string& key) {
        return key.rfind(prefix, 0) == 0 && key.size() > prefix.size() &&
               key.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
    };
    bool found = false;
    bool pending = false;
    for (const auto& [key, cell] : cache.entries()) {
        if (ofProcess(key)) {
            found = true;
            pending = pending || !cell->action();
            cache.refreshExpiration(key);
        }
    }
    if (found) {
        return pending;
    }
    const auto process = Platform::ProcessToken::forProcess(pid);
    // The start time separates processes that reuse a pid; 0 stands in when the process cannot be
    // read. If another thread stored this key meanwhile, its cell stays and the new one is
    // discarded.
    const auto key = prefix + std::to_string(process ? process->startTime() : 0);
    cache.insertIfAbsent(key, std::make_shared<CachedEventCell>(CachedEvent{std::nullopt, ESEventCacheManager::now(), timeout, {}}));
    cache.refreshExpiration(key);
    return false;
}

} // namespace Antivirus
