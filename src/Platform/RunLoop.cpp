#include "Platform/RunLoop.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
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
    if (wakeDescriptor_ < 0) {
        wakeDescriptor_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeDescriptor_ < 0) {
            throw std::system_error(errno, std::generic_category(), "RunLoop.addDescriptorSource: eventfd");
        }
    }
    const auto id = nextSource_++;
    sources_.emplace(id, std::make_shared<std::function<void()>>(std::move(ready)));
    sourceDescriptors_.emplace(id, descriptor);
    signalLocked();
    return id;
}

void RunLoop::removeSource(SourceId id)
{
    std::lock_guard lock(mutex_);
    sources_.erase(id);
    sourceDescriptors_.erase(id);
    signalLocked();
}

RunLoop::TimerId RunLoop::addTimer(Clock::TimePoint deadline, std::function<void()> fire)
{
    if (!fire) {
        throw std::invalid_argument("RunLoop.addTimer: the action is empty");
    }
    auto clock = Clock::current();
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = nextTimer_++;
        timers_.emplace(id, Timer{clock, 0, std::move(fire)});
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
        // Looked up again when it runs: an invalidation in between wins.
        self->blocks_.push_back([raw = self.get(), id] {
            std::function<void()> action;
            {
                std::lock_guard inner(raw->mutex_);
                auto it = raw->timers_.find(id);
                if (it == raw->timers_.end()) {
                    return;
                }
                action = std::move(it->second.fire);
                raw->timers_.erase(it);
            }
            action();
        });
        self->signalLocked();
    });
    std::lock_guard lock(mutex_);
    if (auto it = timers_.find(id); it != timers_.end()) {
        it->second.clockId = clockId;
    }
    return id;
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
    }
    if (timer.clockId != 0) {
        timer.clock->cancel(timer.clockId);
    }
    return true;
}

bool RunLoop::pollSources(std::unique_lock<std::mutex>& lock)
{
    std::vector<pollfd> fds;
    std::vector<SourceId> ids;
    fds.push_back({wakeDescriptor_, POLLIN, 0});
    for (const auto& [id, descriptor] : sourceDescriptors_) {
        fds.push_back({descriptor, POLLIN, 0});
        ids.push_back(id);
    }
    polling_ = true;
    lock.unlock();
    int n;
    do {
        n = ::poll(fds.data(), fds.size(), -1);
    } while (n < 0 && errno == EINTR);
    lock.lock();
    polling_ = false;
    if (fds[0].revents != 0) {
        std::uint64_t count;
        [[maybe_unused]] auto r = ::read(wakeDescriptor_, &count, sizeof count);
    }
    bool ran = false;
    for (std::size_t i = 1; i < fds.size(); ++i) {
        if ((fds[i].revents & (POLLIN | POLLERR | POLLHUP)) == 0) {
            continue;
        }
        auto it = sources_.find(ids[i - 1]);
        if (it == sources_.end()) {
            continue;
        }
        auto ready = it->second;
        lock.unlock();
        try {
            (*ready)();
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
    auto expired = std::make_shared<bool>(false);
    if (limit != distantFuture()) {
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
            }
            stopped_ = false;
            break;
        }
        if (woken_) {
            woken_ = false;
            break;
        }
        if (*expired) {
            break;
        }
        if (!sources_.empty()) {
            if (pollSources(lock)) {
                stopped_ = false;
                break;
            }
            continue;
        }
        changed_.wait(lock);
    }
    if (timer && !*expired) {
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
