#include "Platform/RunLoop.hpp"

#include <optional>
#include <stdexcept>

namespace Platform {

RunLoop::RunLoop(Key) : owner_(std::this_thread::get_id()) {}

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
    if (blocks_.empty() && keepAlives_ == 0) {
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
                    self->changed_.notify_all();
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
    changed_.notify_all();
}

void RunLoop::wakeUp()
{
    std::lock_guard lock(mutex_);
    woken_ = true;
    changed_.notify_all();
}

void RunLoop::stop()
{
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
}

} // namespace Platform
