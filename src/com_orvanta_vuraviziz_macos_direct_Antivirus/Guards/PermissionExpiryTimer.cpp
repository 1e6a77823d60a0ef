/*
 * Runs a self-renewing chain of ticks that refuses overdue questions in an event cache. start
 * fixes the first due time and scheduleNext arms the clock; the clock callback works out the
 * following due time and hands the pass to a global queue, which arms the next tick once it has
 * finished, so passes never overlap. All of this works on a shared State guarded by its mutex,
 * which lets a queued pass outlive the timer object.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Guards/PermissionExpiryTimer.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <chrono>

namespace Antivirus {

struct PermissionExpiryTimer::State {
    std::weak_ptr<ESEventCacheManager> cache;
    std::function<Settings()> settings;
    ESEventAuthAction refusal;
    std::mutex mutex;
    // Set by the first start and never cleared, so later starts do nothing.
    bool running = false;
    bool cancelled = false;
    std::shared_ptr<Platform::Clock> clock;
    Platform::Clock::TimerId id = 0;
    // Planned time of the coming tick, not the time it really fires.
    Platform::Clock::TimePoint next;
};

PermissionExpiryTimer::PermissionExpiryTimer(std::weak_ptr<ESEventCacheManager> cache,
                                             std::function<Settings()> settings, ESEventAuthAction refusal)
    : state_(std::make_shared<State>())
{
    state_->cache = std::move(cache);
    state_->settings = std::move(settings);
    state_->refusal = refusal;
}

PermissionExpiryTimer::~PermissionExpiryTimer()
{
    // Cancelling the clock entry stops a waiting tick; the flag stops a pass already queued from
    // arming another one after it ends.
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
    if (state_->running) {
        state_->clock->cancel(state_->id);
    }
}

void PermissionExpiryTimer::start()
{
    {
        std::lock_guard lock(state_->mutex);
        if (state_->running || state_->cancelled) {
            return;
        }
        state_->running = true;
        state_->clock = Platform::Clock::current();
        state_->next = state_->clock->now();
    }
    // Called after the lock is released, because scheduleNext takes the same non-recursive mutex.
    scheduleNext(state_);
}

bool PermissionExpiryTimer::isRunning() const
{
    std::lock_guard lock(state_->mutex);
    return state_->running;
}

void PermissionExpiryTimer::scheduleNext(const std::shared_ptr<State>& state)
{
    std::lock_guard lock(state->mutex);
    if (state->cancelled) {
        return;
    }
    // A weak reference keeps the clock's stored callback from holding the State that itself holds
    // the clock.
    std::weak_ptr<State> weakState = state;
    state->id = state->clock->schedule(state->next, [weakState] {
        const auto state = weakState.lock();
        if (!state) {
            return;
        }
        Settings settings;
        double tickTime = 0;
        {
            std::lock_guard lock(state->mutex);
            if (state->cancelled) {
                return;
            }
            // Runs under the mutex, so the settings function must not call back into this timer.
            settings = state->settings();
            tickTime = std::chrono::duration<double>(state->next.time_since_epoch()).count();
            // An interval of zero or less becomes 1 second; otherwise the due time would not
            // advance. Adding to the planned time keeps delays from building up: ticks planned at
            // 10 and 11 stay there even if the first fires at 10.3.
            const auto interval = std::chrono::duration_cast<Platform::Clock::Duration>(
                std::chrono::duration<double>(settings.interval > 0 ? settings.interval : 1.0));
            state->next += interval;
        }
        Platform::DispatchQueue::global().async([state, settings, tickTime] {
            if (const auto cache = state->cache.lock()) {
                expire(*cache, settings.timeoutMargin, state->refusal, tickTime);
            }
            scheduleNext(state);
        });
    });
}

std::size_t PermissionExpiryTimer::expire(ESEventCacheManager& cache, double timeoutMargin, ESEventAuthAction refusal,
                                         double now)
{
    std::size_t refused = 0;
    for (const auto& [key, cell] : cache.entries()) {
        const auto entry = cell->snapshot();
        // With a timeout of 20 and a margin of 2, a question is refused at the first tick that
        // finds it 18 seconds old or older.
        if (!entry.action && now - entry.timeStamp >= entry.timeout - timeoutMargin) {
            // The snapshot may be outdated by now, so the cell decides again; an answer that came
            // in between wins and is not counted.
            if (cell->resolveIfPending(refusal)) {
                ++refused;
            }
        }
    }
    return refused;
}

} // namespace Antivirus
