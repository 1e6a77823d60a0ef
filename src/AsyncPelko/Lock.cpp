/*
 * Implements the blocking locks on Linux futexes and on pthread mutexes. An uncontended futex lock
 * or unlock is a single atomic operation; the kernel is entered only when the word says that
 * threads may be waiting.
 */
#include "AsyncPelko/Lock.hpp"

#include <cerrno>
#include <cstring>
#include <linux/futex.h>
#include <stdexcept>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace AsyncPelko {

namespace detail {

namespace {
void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}
void futexWakeOne(std::atomic<std::uint32_t>& word) noexcept
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
} // namespace

void unfairLock(std::atomic<std::uint32_t>& word) noexcept
{
    std::uint32_t c = 0;
    if (word.compare_exchange_strong(c, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        return;
    }
    if (c != 2) {
        // Announces a waiter before sleeping; if this returns 0, the holder has just left and this
        // thread owns the lock.
        c = word.exchange(2, std::memory_order_acquire);
    }
    while (c != 0) {
        futexWait(word, 2);
        // Takes the lock as 2, not 1, because others may still sleep; at worst the unlock makes
        // one needless wake call. Early returns from the wait are harmless, as this exchange
        // decides.
        c = word.exchange(2, std::memory_order_acquire);
    }
}

void unfairUnlock(std::atomic<std::uint32_t>& word) noexcept
{
    if (word.exchange(0, std::memory_order_release) == 2) {
        futexWakeOne(word);
    }
}

} // namespace detail

std::unique_ptr<Lock> Lock::make()
{
    return std::make_unique<AllocatedUnfairLock>();
}

Lock::PthreadLock::PthreadLock() : mutex_(new pthread_mutex_t)
{
    if (const int rc = pthread_mutex_init(mutex_, nullptr); rc != 0) {
        // The destructor does not run when the constructor throws.
        delete mutex_;
        throw std::runtime_error(std::string("pthread_mutex_init failed: ") + std::strerror(rc));
    }
}

Lock::PthreadLock::~PthreadLock()
{
    pthread_mutex_destroy(mutex_);
    delete mutex_;
}

void Lock::PthreadLock::lock()
{
    pthread_mutex_lock(mutex_);
}

void Lock::PthreadLock::unlock()
{
    pthread_mutex_unlock(mutex_);
}

} // namespace AsyncPelko
