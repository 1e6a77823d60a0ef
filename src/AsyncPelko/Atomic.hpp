#pragma once
// A value behind a lock of the family: the shared way for several threads to read and write
// one value. Read-modify-write that must be indivisible goes through modify(); a read
// followed by setValue() is two critical sections and can lose concurrent updates.

#include "AsyncPelko/Lock.hpp"

#include <memory>
#include <type_traits>
#include <utility>

namespace AsyncPelko {

template <typename Value>
class Atomic {
public:
    explicit Atomic(Value initial) : value_(std::move(initial)), lock_(Lock::make()) {}
    Atomic(const Atomic&) = delete;
    Atomic& operator=(const Atomic&) = delete;

    // Calls `body` with a copy taken under the lock, while the lock is still held.
    // `body` must be short and must not touch this Atomic again (the lock is not re-entrant).
    template <typename F>
    auto withValue(F&& body) const -> std::invoke_result_t<F, const Value&>
    {
        LockGuard guard(*lock_);
        const Value copy = value_;
        return std::forward<F>(body)(copy);
    }

    // Calls `body` on the stored value in place, under the lock. Changes made before `body`
    // throws stay; the lock is released either way.
    template <typename F>
    auto modify(F&& body) -> std::invoke_result_t<F, Value&>
    {
        LockGuard guard(*lock_);
        return std::forward<F>(body)(value_);
    }

    // Stores `newValue` and returns the previous value, in one critical section.
    Value swap(Value newValue)
    {
        return modify([&](Value& v) { return std::exchange(v, std::move(newValue)); });
    }

    Value value() const
    {
        LockGuard guard(*lock_);
        return value_;
    }

    void setValue(Value newValue) { (void)swap(std::move(newValue)); }

private:
    Value value_;
    const std::unique_ptr<Lock> lock_;
};

} // namespace AsyncPelko
