#pragma once
// The lock family: one small abstraction with kinds built on the OS primitives. The lock word
// never lives inside the Lock object; it is a separate allocation that keeps one address for
// the lock's whole life. No kind is recursive.

#include <atomic>
#include <cstdint>
#include <memory>
#include <pthread.h>

namespace AsyncPelko {

class Lock {
public:
    virtual ~Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    virtual void lock() = 0;
    virtual void unlock() = 0;

    // A new lock of the family, of the kind this system uses (the allocated unfair lock).
    static std::unique_ptr<Lock> make();

    class UnfairLock;
    class AllocatedUnfairLock;
    class PthreadLock;

protected:
    Lock() = default;
};

namespace detail {
// A non-fair blocking lock on a futex word: 0 unlocked, 1 locked, 2 locked with waiters.
void unfairLock(std::atomic<std::uint32_t>& word) noexcept;
void unfairUnlock(std::atomic<std::uint32_t>& word) noexcept;
} // namespace detail

// The lock word is a separately allocated 4-byte word.
class Lock::UnfairLock final : public Lock {
public:
    UnfairLock() : word_(new std::atomic<std::uint32_t>(0)) {}
    ~UnfairLock() override { delete word_; }
    void lock() override { detail::unfairLock(*word_); }
    void unlock() override { detail::unfairUnlock(*word_); }

private:
    std::atomic<std::uint32_t>* word_;
};

// The lock word is the element of a reference-counted heap buffer.
class Lock::AllocatedUnfairLock final : public Lock {
public:
    AllocatedUnfairLock() : buffer_(std::make_shared<std::atomic<std::uint32_t>>(0)) {}
    // Over a word the caller allocated (it must start at 0); the lock shares its ownership.
    explicit AllocatedUnfairLock(std::shared_ptr<std::atomic<std::uint32_t>> buffer) : buffer_(std::move(buffer)) {}
    void lock() override { detail::unfairLock(*buffer_); }
    void unlock() override { detail::unfairUnlock(*buffer_); }

private:
    std::shared_ptr<std::atomic<std::uint32_t>> buffer_;
};

// A separately allocated pthread mutex with default attributes. Nothing in the system makes one.
class Lock::PthreadLock final : public Lock {
public:
    PthreadLock();
    ~PthreadLock() override;
    void lock() override;
    void unlock() override;

private:
    pthread_mutex_t* mutex_;
};

// RAII holder for any lock of the family.
class LockGuard {
public:
    explicit LockGuard(Lock& lock) : lock_(lock) { lock_.lock(); }
    ~LockGuard() { lock_.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Lock& lock_;
};

} // namespace AsyncPelko
