#pragma once
// A small non-recursive mutual-exclusion lock over an unfair futex lock. The lock word lives in
// its own allocation, so it never moves. Waiting threads get no fairness.
//
// Locking it again on the thread that holds it, or unlocking it on a thread that does not,
// throws LockMisuseError and leaves the lock as it was (the platform's lock traps there).

#include "OVModels/Concurrency/LockProtocol.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>

namespace OVModels {

class LockMisuseError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class UnfairLock final : public LockProtocol {
public:
    UnfairLock();
    ~UnfairLock() override;
    UnfairLock(const UnfairLock&) = delete;
    UnfairLock& operator=(const UnfairLock&) = delete;

    void lock() override;
    void unlock() override;
    // False also when the calling thread already holds it.
    bool tryLock() override;

private:
    std::unique_ptr<std::atomic<std::uint32_t>> lock_;
    std::atomic<std::thread::id> owner_{};
};

} // namespace OVModels
