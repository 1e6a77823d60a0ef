#pragma once
// A value behind a lock of the family: the shared way for several threads to read and write
// one value. Read-modify-write that must be indivisible goes through modify(); a read
// followed by setValue() is two critical sections and can lose concurrent updates.

#include "AsyncPelko/Lock.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

namespace AsyncPelko {

// The lock is of the kind Lock::make() yields; its word and the value share one allocation,
// so taking the lock brings the value's cache line along instead of a second one.
template <typename Value>
class Atomic {
    struct Cell {
        explicit Cell(Value v) : value(std::move(v)) {}
        std::atomic<std::uint32_t> word{0};
        Value value;
    };

public:
    explicit Atomic(Value initial)
        : cell_(std::make_shared<Cell>(std::move(initial))),
          value_(cell_->value),
          lock_(std::shared_ptr<std::atomic<std::uint32_t>>(cell_, &cell_->word))
    {
    }
    Atomic(const Atomic&) = delete;
    Atomic& operator=(const Atomic&) = delete;

    // Calls `body` with the value, read-only, while the lock is held. Nothing can change the
    // value meanwhile, so `body` sees what a copy would hold without the cost of copying a table
    // at every read. `body` must be short and must not touch this Atomic again (the lock is not
    // re-entrant).
    template <typename F>
    auto withValue(F&& body) const -> std::invoke_result_t<F, const Value&>
    {
        LockGuard guard(lock_);
        return std::forward<F>(body)(static_cast<const Value&>(value_));
    }

    // Calls `body` on the stored value in place, under the lock. Changes made before `body`
    // throws stay; the lock is released either way.
    template <typename F>
    auto modify(F&& body) -> std::invoke_result_t<F, Value&>
    {
        LockGuard guard(lock_);
        return std::forward<F>(body)(value_);
    }

    // Stores `newValue` and returns the previous value, in one critical section.
    Value swap(Value newValue)
    {
        return modify([&](Value& v) { return std::exchange(v, std::move(newValue)); });
    }

    Value value() const
    {
        LockGuard guard(lock_);
        return value_;
    }

    void setValue(Value newValue) { (void)swap(std::move(newValue)); }

private:
    std::shared_ptr<Cell> cell_;
    Value& value_;
    mutable Lock::AllocatedUnfairLock lock_;
};

} // namespace AsyncPelko
