#pragma once
// A fixed set of reusable objects handed out one at a time. acquire() waits while every item
// is out; items leave from the front of the list and come back at its end.
//
// The pool remembers what it has handed out and takes back only that: releasing anything else
// is refused with PoolError and leaves the pool as it was, so a stray release can never grow
// the pool or hand one object to two callers. Items are matched by value, smart pointers by
// the object they point to (an item type with get() counts as a pointer); equal values count
// as interchangeable.

#include "Platform/Dispatch/DispatchSemaphore.hpp"
#include "Platform/Dispatch/DispatchTime.hpp"

#include <algorithm>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace OVModels {

class PoolError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

namespace PoolDetail {
template <typename T>
auto identity(const T& item)
{
    if constexpr (requires { item.get(); }) {
        return static_cast<const void*>(item.get());
    } else {
        return item;
    }
}
template <typename T>
using Identity = decltype(identity(std::declval<const T&>()));
} // namespace PoolDetail

template <typename T>
    requires std::move_constructible<T> && std::equality_comparable<PoolDetail::Identity<T>>
class Pool {
public:
    explicit Pool(std::vector<T> items)
        : semaphore_(static_cast<std::int64_t>(items.size())),
          items_(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()))
    {
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Waits without a time limit for an item, then hands out the first one.
    T acquire()
    {
        refuseFromInsideForEach("acquire");
        semaphore_.wait(); // outside the lock, so a waiting caller blocks no other caller
        return takeFirst();
    }

    // Like acquire(), but gives nothing once the deadline (on Platform::Clock) has passed.
    std::optional<T> acquire(Platform::DispatchTime deadline)
    {
        refuseFromInsideForEach("acquire");
        if (semaphore_.wait(deadline) == Platform::DispatchTimeoutResult::timedOut) {
            return std::nullopt;
        }
        return takeFirst();
    }

    // Puts a handed-out item back at the end and wakes one waiting acquire(). PoolError for
    // an item this pool does not have out; the caller keeps it then.
    void release(T&& item) { put(std::move(item)); }
    void release(const T& item)
        requires std::copy_constructible<T>
    {
        put(T(item));
    }

    // Calls body(T&) on every available item in place, in order; stops at the first exception
    // and passes it on (items already visited keep their changes). Items handed out are not
    // visited. body must not use this pool (PoolError).
    template <typename F>
    void forEach(F&& body)
    {
        refuseFromInsideForEach("forEach");
        std::lock_guard lock(mutex_);
        visitor_ = std::this_thread::get_id();
        struct Reset {
            std::atomic<std::thread::id>& visitor;
            ~Reset() { visitor = std::thread::id(); }
        } reset{visitor_};
        for (auto& item : items_) {
            body(item);
        }
    }

    // The number of items available now.
    std::size_t availableCount() const
    {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    T takeFirst()
    {
        std::lock_guard lock(mutex_);
        T item = std::move(items_.front());
        items_.pop_front();
        handedOut_.push_back(PoolDetail::identity(item));
        return item;
    }

    template <typename U>
    void put(U&& item)
    {
        refuseFromInsideForEach("release");
        std::lock_guard lock(mutex_);
        const auto it = std::find(handedOut_.begin(), handedOut_.end(), PoolDetail::identity(item));
        if (it == handedOut_.end()) {
            throw PoolError("Pool::release: the item was not handed out by this pool");
        }
        handedOut_.erase(it);
        items_.push_back(std::forward<U>(item));
        semaphore_.signal();
    }

    void refuseFromInsideForEach(const char* operation) const
    {
        if (visitor_.load() == std::this_thread::get_id()) {
            throw PoolError(std::string("Pool::") + operation + ": called from inside forEach on the same pool");
        }
    }

    Platform::DispatchSemaphore semaphore_;
    mutable std::mutex mutex_;
    std::deque<T> items_;
    std::vector<PoolDetail::Identity<T>> handedOut_;
    // The thread inside forEach, so a body that calls back in fails instead of deadlocking.
    std::atomic<std::thread::id> visitor_{};
};

} // namespace OVModels
