#include "Platform/RunLoop.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace Platform {

RunLoop::RunLoop(Key) : owner_(std::this_thread::get_id()) {}

RunLoop::~RunLoop()
{
    for (auto& [id, timer] : timers_) {
        if (timer.clockId != 0) {
            timer.clock->cancel(timer.clockId);
        }
    }
    if (epollDescriptor_ >= 0) {
        ::close(epollDescriptor_);
    }
    if (wakeDescriptor_ >= 0) {
        ::close(wakeDescriptor_);
    }
}

void RunLoop::signalLocked()
{
    changed_.notify_all();
    if (polling_) {
        const std::uint64_t one = 1;
        // A full counter already wakes the poll; nothing else can fail here.
        [[maybe_unused]] auto n = ::write(wakeDescriptor_, &one, sizeof one);
    }
}

RunLoop::SourceId RunLoop::addDescriptorSource(int descriptor, std::function<void()> ready)
{
    if (descriptor < 0 || !ready) {
        throw std::invalid_argument("RunLoop.addDescriptorSource: needs a descriptor and a callback");
    }
    std::lock_guard lock(mutex_);
    if (epollDescriptor_ < 0) {
        const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) {
            throw std::system_error(errno, std::generic_category(), "RunLoop.addDescriptorSource: eventfd");
        }
        const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = wake;
        if (epoll < 0 || ::epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &event) != 0) {
            const int error = errno;
            ::close(wake);
            if (epoll >= 0) {
                ::close(epoll);
            }
            throw std::system_error(error, std::generic_category(), "RunLoop.addDescriptorSource: epoll");
        }
        wakeDescriptor_ = wake;
        epollDescriptor_ = epoll;
    }
    if (descriptor == wakeDescriptor_ || descriptor == epollDescriptor_) {
        throw std::invalid_argument("RunLoop.addDescriptorSource: the descriptor is the loop's own");
    }
    // Level-triggered, like poll(). EEXIST: another source has this open descriptor already.
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = descriptor;
    if (::epoll_ctl(epollDescriptor_, EPOLL_CTL_ADD, descriptor, &event) != 0 && errno != EEXIST) {
        throw std::system_error(errno, std::generic_category(), "RunLoop.addDescriptorSource: epoll_ctl");
    }
    const auto id = nextSource_++;
    sources_.emplace(id, std::make_shared<std::function<void()>>(std::move(ready)));
    sourceDescriptors_.emplace(id, descriptor);
    descriptorSources_[descriptor].push_back(id);
    signalLocked();
    return id;
}

void RunLoop::removeSource(SourceId id)
{
    std::lock_guard lock(mutex_);
    sources_.erase(id);
    const auto found = sourceDescriptors_.find(id);
    if (found == sourceDescriptors_.end()) {
        return;
    }
    const int descriptor = found->second;
    sourceDescriptors_.erase(found);
    auto& ids = descriptorSources_[descriptor];
    std::erase(ids, id);
    if (ids.empty()) {
        descriptorSources_.erase(descriptor);
        // Fails harmlessly when the owner closed the descriptor already (epoll then dropped it).
        ::epoll_ctl(epollDescriptor_, EPOLL_CTL_DEL, descriptor, nullptr);
    }
    signalLocked();
}

RunLoop::TimerId RunLoop::addTimer(Clock::TimePoint deadline, std::function<void()> fire)
{
    return addTimer(Clock::current(), deadline, std::move(fire));
}

RunLoop::TimerId RunLoop::addTimer(const std::shared_ptr<Clock>& clock, Clock::TimePoint deadline, std::function<void()> fire)
{
    if (!fire || !clock) {
        throw std::invalid_argument("RunLoop.addTimer: needs a clock and an action");
    }
    // Any steady system clock is timed by the loop's own wait. Not compared with
    // Clock::system(): that would make the process's clock, and its timer thread, on this
    // loop's thread, which then carries this thread's name for good.
    if (dynamic_cast<const SystemClock*>(clock.get()) != nullptr) {
        std::lock_guard lock(mutex_);
        const auto id = nextTimer_++;
        timers_.emplace(id, Timer{nullptr, 0, std::move(fire), deadline});
        ownTimers_.emplace(deadline, id);
        signalLocked();
        return id;
    }
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = nextTimer_++;
        timers_.emplace(id, Timer{clock, 0, std::move(fire), deadline});
        signalLocked();
    }
    const auto clockId = clock->schedule(deadline, [weak = weak_from_this(), id] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        std::lock_guard lock(self->mutex_);
        if (self->timers_.count(id) == 0) {
            return;
        }
        self->queueTimerLocked(id);
        self->signalLocked();
    });
    std::lock_guard lock(mutex_);
    if (auto it = timers_.find(id); it != timers_.end()) {
        it->second.clockId = clockId;
    }
    return id;
}

void RunLoop::queueTimerLocked(TimerId id)
{
    // Looked up again when it runs: an invalidation in between wins.
    blocks_.push_back([this, id] {
        std::function<void()> action;
        {
            std::lock_guard inner(mutex_);
            auto it = timers_.find(id);
            if (it == timers_.end()) {
                return;
            }
            action = std::move(it->second.fire);
            timers_.erase(it);
        }
        action();
    });
}

void RunLoop::queueDueTimersLocked()
{
    if (ownTimers_.empty()) {
        return;
    }
    const auto now = Clock::TimePoint(std::chrono::steady_clock::now().time_since_epoch());
    while (!ownTimers_.empty() && ownTimers_.begin()->first <= now) {
        queueTimerLocked(ownTimers_.begin()->second);
        ownTimers_.erase(ownTimers_.begin());
    }
}

bool RunLoop::invalidateTimer(TimerId id)
{
    Timer timer;
    {
        std::lock_guard lock(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end()) {
            return false;
        }
        timer = std::move(it->second);
        timers_.erase(it);
        if (!timer.clock) {
            ownTimers_.erase({timer.deadline, id});
        }
    }
    if (timer.clockId != 0) {
        timer.clock->cancel(timer.clockId);
    }
    return true;
}

namespace {

// A thread's timed waits may end up to its timer slack late (50 us by default), and timers due
// within that span are woken together: a loop timing its own timers asks for 1 us, once.
void wakePrecisely()
{
    thread_local bool done = false;
    if (!done) {
        done = true;
        ::prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    }
}

// epoll_pwait2 (nanosecond timeouts) where the kernel has it, else epoll_wait in whole
// milliseconds rounded up, so a timer is never run early.
int waitForEvents(int epoll, epoll_event* events, int capacity, std::optional<Clock::Duration> timeout)
{
    static std::atomic<bool> noPwait2{false};
    if (!timeout) {
        return ::epoll_wait(epoll, events, capacity, -1);
    }
    if (*timeout > Clock::Duration::zero()) {
        wakePrecisely();
    }
    const auto nanoseconds = std::max<std::int64_t>(timeout->count(), 0);
    if (!noPwait2.load(std::memory_order_relaxed)) {
        timespec limit{static_cast<time_t>(nanoseconds / 1'000'000'000), static_cast<long>(nanoseconds % 1'000'000'000)};
        const int n = ::epoll_pwait2(epoll, events, capacity, &limit, nullptr);
        if (n >= 0 || errno != ENOSYS) {
            return n;
        }
        noPwait2.store(true, std::memory_order_relaxed);
    }
    const auto milliseconds = std::min<std::int64_t>((nanoseconds + 999'999) / 1'000'000, INT_MAX);
    return ::epoll_wait(epoll, events, capacity, static_cast<int>(milliseconds));
}

} // namespace

bool RunLoop::pollSources(std::unique_lock<std::mutex>& lock, std::optional<Clock::Duration> timeout)
{
    constexpr int capacity = 64;
    epoll_event events[capacity];
    polling_ = true;
    lock.unlock();
    const int n = waitForEvents(epollDescriptor_, events, capacity, timeout);
    lock.lock();
    polling_ = false;
    // EINTR and time-outs: the caller looks again.
    if (n <= 0) {
        return false;
    }
    // A descriptor mostly serves one source: the ids fit a fixed array, with a vector past it
    // (no allocation on a probe's path).
    std::array<SourceId, capacity> fixed;
    std::size_t fixedCount = 0;
    std::vector<SourceId> more;
    for (int i = 0; i < n; ++i) {
        if (events[i].data.fd == wakeDescriptor_) {
            std::uint64_t count;
            [[maybe_unused]] auto r = ::read(wakeDescriptor_, &count, sizeof count);
            continue;
        }
        if (auto it = descriptorSources_.find(events[i].data.fd); it != descriptorSources_.end()) {
            for (const auto id : it->second) {
                if (fixedCount < fixed.size()) {
                    fixed[fixedCount++] = id;
                } else {
                    more.push_back(id);
                }
            }
        }
    }
    bool ran = false;
    for (std::size_t k = 0; k < fixedCount + more.size(); ++k) {
        const auto id = k < fixedCount ? fixed[k] : more[k - fixedCount];
        // Looked up per call: an earlier callback may have removed it.
        auto it = sources_.find(id);
        if (it == sources_.end()) {
            continue;
        }
        auto callback = it->second;
        lock.unlock();
        try {
            (*callback)();
        } catch (...) {
        }
        lock.lock();
        ran = true;
        if (stopped_) {
            break;
        }
    }
    return ran;
}

std::shared_ptr<RunLoop> RunLoop::current()
{
    thread_local std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>(Key{});
    return loop;
}

void RunLoop::addKeepAlive()
{
    std::lock_guard lock(mutex_);
    ++keepAlives_;
}

bool RunLoop::runOnce(Clock::TimePoint limit)
{
    if (std::this_thread::get_id() != owner_) {
        throw std::logic_error("RunLoop.runOnce: a run loop runs only on its own thread");
    }
    std::unique_lock lock(mutex_);
    if (blocks_.empty() && keepAlives_ == 0 && sources_.empty() && timers_.empty()) {
        return false;
    }

    std::shared_ptr<Clock> clock;
    std::optional<Clock::TimerId> timer;
    // Made only for a limit: most runs have none, and this is on every probe's path.
    std::shared_ptr<bool> expired;
    if (limit != distantFuture()) {
        expired = std::make_shared<bool>(false);
        clock = Clock::current();
        if (clock->now() >= limit) {
            *expired = true;
        } else {
            timer = clock->schedule(limit, [weak = weak_from_this(), expired] {
                if (auto self = weak.lock()) {
                    std::lock_guard guard(self->mutex_);
                    *expired = true;
                    self->signalLocked();
                }
            });
        }
    }

    for (;;) {
        if (stopped_) {
            stopped_ = false;
            break;
        }
        queueDueTimersLocked();
        if (!blocks_.empty()) {
            // Only the blocks queued now: a steady stream from other threads cannot hold this call.
            for (auto batch = blocks_.size(); batch > 0 && !stopped_ && !blocks_.empty(); --batch) {
                auto block = std::move(blocks_.front());
                blocks_.pop_front();
                lock.unlock();
                try {
                    block();
                } catch (...) {
                }
                block = nullptr;
                lock.lock();
                // What the block made readable (a reply to the request it sent) is served before
                // the next block, so a burst of due timers does not put every reply behind
                // every request.
                if (batch > 1 && !blocks_.empty() && !sources_.empty() && !stopped_) {
                    pollSources(lock, Clock::Duration::zero());
                }
            }
            stopped_ = false;
            break;
        }
        if (woken_) {
            woken_ = false;
            break;
        }
        if (expired && *expired) {
            break;
        }
        std::optional<Clock::TimePoint> nextTimer;
        if (!ownTimers_.empty()) {
            nextTimer = ownTimers_.begin()->first;
        }
        if (!sources_.empty()) {
            std::optional<Clock::Duration> timeout;
            if (nextTimer) {
                timeout = *nextTimer - Clock::TimePoint(std::chrono::steady_clock::now().time_since_epoch());
            }
            if (pollSources(lock, timeout)) {
                stopped_ = false;
                break;
            }
            continue;
        }
        if (nextTimer) {
            wakePrecisely();
            changed_.wait_until(lock, std::chrono::steady_clock::time_point(nextTimer->time_since_epoch()));
        } else {
            changed_.wait(lock);
        }
    }
    if (timer && !*expired) { // a timer implies `expired`
        lock.unlock();
        clock->cancel(*timer);
    }
    return true;
}

void RunLoop::perform(std::function<void()> block)
{
    if (!block) {
        throw std::invalid_argument("RunLoop.perform: the block is empty");
    }
    std::lock_guard lock(mutex_);
    blocks_.push_back(std::move(block));
    signalLocked();
}

void RunLoop::wakeUp()
{
    std::lock_guard lock(mutex_);
    woken_ = true;
    signalLocked();
}

void RunLoop::stop()
{
    std::lock_guard lock(mutex_);
    stopped_ = true;
    signalLocked();
}

} // namespace Platform
