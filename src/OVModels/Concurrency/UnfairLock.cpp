/*
 * Pairs a futex word, which does the excluding, with the holder's thread id, which is written only
 * while the word is held and exposes misuse.
 */
#include "OVModels/Concurrency/UnfairLock.hpp"

#include "AsyncPelko/Lock.hpp"

namespace OVModels {

UnfairLock::UnfairLock() : lock_(std::make_unique<std::atomic<std::uint32_t>>(0)) {}

UnfairLock::~UnfairLock() = default;

void UnfairLock::lock()
{
    // Relaxed order is enough: no other running thread stores this thread's id, so a match means
    // it locked here itself.
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        throw LockMisuseError("UnfairLock::lock: the lock is already held by this thread");
    }
    AsyncPelko::detail::unfairLock(*lock_);
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void UnfairLock::unlock()
{
    if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
        throw LockMisuseError("UnfairLock::unlock: the lock is not held by this thread");
    }
    // Cleared while the word is still held; after the release this store could erase the id of the
    // next holder.
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    AsyncPelko::detail::unfairUnlock(*lock_);
}

bool UnfairLock::tryLock()
{
    // 0 is unlocked, 1 locked (2 locked with waiters), as the futex lock keeps its word.
    std::uint32_t expected = 0;
    if (!lock_->compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        return false;
    }
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
}

} // namespace OVModels
