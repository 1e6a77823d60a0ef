/*
 * Each class sets its flag and moves its contents out under its own mutex, then disposes or runs
 * them after unlocking. Only the first dispose() gets the contents; a concurrent second call
 * returns at once, possibly before that work has finished. Since callbacks run unlocked, they can
 * call back into the same object without deadlock.
 */
#include "Support/Reactive/Disposable.hpp"

#include <utility>
#include <vector>

namespace Support::Reactive {

void AnyDisposable::dispose()
{
    std::function<void()> action;
    {
        std::lock_guard lock(mutex_);
        if (disposed_) {
            return;
        }
        disposed_ = true;
        action = std::move(action_);
    }
    if (action) {
        action();
    }
}

bool AnyDisposable::isDisposed() const
{
    std::lock_guard lock(mutex_);
    return disposed_;
}

DisposablePtr CompositeDisposable::add(DisposablePtr disposable)
{
    if (!disposable) {
        return AnyDisposable::make();
    }
    std::uint64_t key = 0;
    bool alreadyDisposed = false;
    {
        std::lock_guard lock(mutex_);
        alreadyDisposed = disposed_;
        if (!alreadyDisposed) {
            // Keys count up from 0, so map order is the order of adding, and an old handle cannot
            // remove a newer entry.
            key = nextKey_++;
            entries_.emplace(key, disposable);
        }
    }
    if (alreadyDisposed) {
        disposable->dispose();
        return AnyDisposable::make();
    }
    // The weak pointer keeps a stored handle from owning the composite; once the composite is
    // gone, disposing the handle does nothing.
    return AnyDisposable::make([weak = weak_from_this(), key] {
        if (auto self = weak.lock()) {
            self->remove(key);
        }
    });
}

void CompositeDisposable::remove(std::uint64_t key)
{
    // Declared before the lock, so it is destroyed after unlocking: dropping the last reference
    // can run a destructor that calls back into this composite.
    DisposablePtr removed;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it != entries_.end()) {
        removed = std::move(it->second);
        entries_.erase(it);
    }
}

void CompositeDisposable::dispose()
{
    std::map<std::uint64_t, DisposablePtr> entries;
    {
        std::lock_guard lock(mutex_);
        if (disposed_) {
            return;
        }
        disposed_ = true;
        entries.swap(entries_);
    }
    for (auto& [key, disposable] : entries) {
        disposable->dispose();
    }
}

bool CompositeDisposable::isDisposed() const
{
    std::lock_guard lock(mutex_);
    return disposed_;
}

void SerialDisposable::setInner(DisposablePtr inner)
{
    DisposablePtr previous;
    bool disposeNew = false;
    {
        std::lock_guard lock(mutex_);
        if (disposed_) {
            disposeNew = true;
        } else {
            previous = std::exchange(inner_, inner);
        }
    }
    // Setting the disposable already held must not dispose it, because it stays the current one.
    if (previous && previous != inner) {
        previous->dispose();
    }
    if (disposeNew && inner) {
        inner->dispose();
    }
}

DisposablePtr SerialDisposable::inner() const
{
    std::lock_guard lock(mutex_);
    return inner_;
}

void SerialDisposable::dispose()
{
    DisposablePtr inner;
    {
        std::lock_guard lock(mutex_);
        if (disposed_) {
            return;
        }
        disposed_ = true;
        inner = std::move(inner_);
    }
    if (inner) {
        inner->dispose();
    }
}

bool SerialDisposable::isDisposed() const
{
    std::lock_guard lock(mutex_);
    return disposed_;
}

} // namespace Support::Reactive
