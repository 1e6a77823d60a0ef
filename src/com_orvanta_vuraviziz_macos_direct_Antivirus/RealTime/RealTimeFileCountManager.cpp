/*
 * Keeps a running total of files and sends it to the application, at once and then on a repeating
 * tick. Counting is a single atomic increment on the caller's thread; the rest of the work goes
 * through the serial queue. Each tick starts in a clock callback, hops to the queue, reports, and
 * schedules the next one. The total itself is not zeroed: a reset moves countBase_ up to the
 * reading, and the difference is what gets reported.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/RealTimeFileCountManager.hpp"

#include <algorithm>
#include <ctime>
#include <mutex>

namespace Antivirus {

namespace {

bool sameLocalDay(std::chrono::system_clock::time_point a, std::chrono::system_clock::time_point b)
{
    const auto ta = std::chrono::system_clock::to_time_t(a);
    const auto tb = std::chrono::system_clock::to_time_t(b);
    std::tm la{};
    std::tm lb{};
    localtime_r(&ta, &la);
    localtime_r(&tb, &lb);
    // The year is needed too, since the day index repeats: 1 March 2025 and 1 March 2026 both have
    // tm_yday 59.
    return la.tm_year == lb.tm_year && la.tm_yday == lb.tm_yday;
}

} // namespace

// Shared between the queue and the clock's callback, so the mutex guards `cancelled`, `id` and
// `next`. The flag stops a callback that has already begun when cancel is called.
struct RealTimeFileCountManager::Timer {
    std::shared_ptr<Platform::Clock> clock;
    std::mutex mutex;
    bool cancelled = false;
    Platform::Clock::TimerId id = 0;
    Platform::Clock::TimePoint next;
};

std::shared_ptr<RealTimeFileCountManager> RealTimeFileCountManager::make(std::shared_ptr<ProtectionAppMessages> appMessages,
                                                                         WallClock wallClock)
{
    if (!wallClock) {
        wallClock = [] { return std::chrono::system_clock::now(); };
    }
    return std::shared_ptr<RealTimeFileCountManager>(
        new RealTimeFileCountManager(std::move(appMessages), std::move(wallClock)));
}

// startDate_ calls the member wallClock_, because the parameter has been moved from; this relies
// on wallClock_ being declared before startDate_.
RealTimeFileCountManager::RealTimeFileCountManager(std::shared_ptr<ProtectionAppMessages> appMessages,
                                                   WallClock wallClock)
    : appMessages_(std::move(appMessages)), wallClock_(std::move(wallClock)), startDate_(wallClock_())
{
}

RealTimeFileCountManager::~RealTimeFileCountManager()
{
    if (timer_) {
        std::lock_guard lock(timer_->mutex);
        timer_->cancelled = true;
        timer_->clock->cancel(timer_->id);
    }
}

void RealTimeFileCountManager::startTimer()
{
    std::weak_ptr<RealTimeFileCountManager> weakSelf = weak_from_this();
    queue_.async([weakSelf] {
        const auto self = weakSelf.lock();
        // A second start while reporting runs changes nothing, so there is one chain of ticks.
        if (!self || self->timer_) {
            return;
        }
        self->startDate_ = self->wallClock_();
        auto timer = std::make_shared<Timer>();
        timer->clock = Platform::Clock::current();
        timer->next = timer->clock->now() + reportingPeriod;
        self->timer_ = timer;
        self->report(self->counted_.load()); // the first report at once
        self->scheduleTick(timer);
    });
}

void RealTimeFileCountManager::scheduleTick(const std::shared_ptr<Timer>& timer)
{
    std::lock_guard lock(timer->mutex);
    if (timer->cancelled) {
        return;
    }
    std::weak_ptr<RealTimeFileCountManager> weakSelf = weak_from_this();
    // Weak, because the timer owns the clock and the clock holds this callback: a strong capture
    // would tie them in a cycle.
    std::weak_ptr<Timer> weakTimer = timer;
    timer->id = timer->clock->schedule(timer->next, [weakSelf, weakTimer] {
        const auto timer = weakTimer.lock();
        if (!timer) {
            return;
        }
        {
            std::lock_guard lock(timer->mutex);
            if (timer->cancelled) {
                return;
            }
            // Advanced from the planned time, not from now, so delays don't add up: a 5 s tick
            // handled at 5.3 s is still followed by one at 10 s.
            timer->next += reportingPeriod;
        }
        if (const auto self = weakSelf.lock()) {
            self->queue_.async([weakSelf, timer] {
                // A tick can be queued behind a stop and a restart; comparing timers drops it, or
                // two chains would run.
                if (const auto self = weakSelf.lock(); self && self->timer_ == timer) {
                    self->report(self->counted_.load());
                    self->scheduleTick(timer);
                }
            });
        }
    });
}

void RealTimeFileCountManager::increaseCount()
{
    // Counted where the open is decided: a hop to the queue would wake a thread for every open.
    counted_.fetch_add(1);
}

void RealTimeFileCountManager::stopTimer()
{
    std::weak_ptr<RealTimeFileCountManager> weakSelf = weak_from_this();
    queue_.async([weakSelf] {
        const auto self = weakSelf.lock();
        if (!self || !self->timer_) {
            return;
        }
        const auto timer = std::exchange(self->timer_, nullptr);
        std::lock_guard lock(timer->mutex);
        timer->cancelled = true;
        timer->clock->cancel(timer->id);
    });
}

void RealTimeFileCountManager::reportCount()
{
    // What was counted before this call, as if each count had been queued ahead of it.
    const std::int64_t counted = counted_.load();
    std::weak_ptr<RealTimeFileCountManager> weakSelf = weak_from_this();
    queue_.async([weakSelf, counted] {
        if (const auto self = weakSelf.lock()) {
            self->report(counted);
        }
    });
}

void RealTimeFileCountManager::report(std::int64_t counted)
{
    // Exactly 10,000,000 is still reported; 10,000,001 becomes 0.
    if (counted - countBase_ > resetCeiling) {
        countBase_ = counted;
    }
    const auto now = wallClock_();
    if (!sameLocalDay(startDate_, now)) {
        startDate_ = now;
        countBase_ = counted;
    }
    if (appMessages_) {
        // A reading taken before a reset that a later one made is no negative count.
        appMessages_->realTimeCountUpdated(std::max<std::int64_t>(counted - countBase_, 0));
    }
}

// Makes no day or ceiling check, so after midnight it gives the old day's count until the next
// report.
std::int64_t RealTimeFileCountManager::fileCount() const
{
    return queue_.sync([this] { return std::max<std::int64_t>(counted_.load() - countBase_, 0); });
}

bool RealTimeFileCountManager::isReporting() const
{
    return queue_.sync([this] { return timer_ != nullptr; });
}

} // namespace Antivirus
