/*
 * Keeps lists of observers per key and calls them around each change. willChangeValue saves the
 * old value on a stack for this thread and key and calls the observers that want prior notice;
 * didChangeValue pops that value, reads the new one and calls every observer of the key. Both work
 * on a copied list, and mutex_ is held only to touch the shared maps and flags, never while
 * valueForKey or a handler runs, so these may call back into the object.
 */
#include "Platform/Foundation/KeyValueObserving.hpp"

#include <algorithm>
#include <stdexcept>

namespace Platform {

ObservationToken KeyValueObservable::addObserver(const std::string& keyPath, KeyValueObservingOptions options,
                                                 Handler handler)
{
    if (!handler) {
        throw std::invalid_argument("KeyValueObservable::addObserver: empty handler for key \"" + keyPath + "\"");
    }
    // Shared ownership keeps the handler alive for an announcement whose snapshot still holds it
    // after removal.
    auto registration = std::make_shared<Registration>(Registration{0, options, std::move(handler)});
    {
        std::lock_guard lock(mutex_);
        registration->id = nextId_++;
        observers_[keyPath].push_back(registration);
    }
    if (contains(options, KeyValueObservingOptions::initial)) {
        KeyValueChange change{keyPath, std::nullopt, std::nullopt, false};
        if (contains(options, KeyValueObservingOptions::newValue)) {
            change.newValue = valueForKey(keyPath);
        }
        // The lock was released after registering, so the registration may have been removed by
        // now.
        if (isRegistered(*registration)) {
            registration->handler(change);
        }
    }
    return ObservationToken{registration->id};
}

void KeyValueObservable::removeObserver(ObservationToken token)
{
    std::lock_guard lock(mutex_);
    for (auto it = observers_.begin(); it != observers_.end(); ++it) {
        auto& list = it->second;
        auto found = std::find_if(list.begin(), list.end(), [&](const auto& r) { return r->id == token.id; });
        if (found != list.end()) {
            (*found)->removed = true;
            // Snapshots taken earlier still hold this registration, so the flag set above, not the
            // erasure, is what stops them from calling it.
            list.erase(found);
            if (list.empty()) {
                // This invalidates the loop's iterator, which is harmless only because the
                // function returns at once.
                observers_.erase(it);
            }
            return;
        }
    }
}

std::optional<std::any> KeyValueObservable::valueForKey(const std::string&) const
{
    return std::nullopt;
}

void KeyValueObservable::willChangeValue(const std::string& key)
{
    const auto observers = observersOf(key);
    std::optional<std::any> old;
    if (wants(observers, KeyValueObservingOptions::oldValue)) {
        // Must be read here, while the object still holds the value from before the change.
        old = valueForKey(key);
    }
    {
        std::lock_guard lock(mutex_);
        // Kept even when nobody asked for it, so nested will/did pairs stay matched.
        pendingOld_[{std::this_thread::get_id(), key}].push_back(old);
    }
    // old can be moved only now, after its copy went on the stack.
    KeyValueChange change{key, std::nullopt, std::move(old), true};
    deliver(observers, change, true);
}

void KeyValueObservable::didChangeValue(const std::string& key)
{
    std::optional<std::any> old;
    {
        std::lock_guard lock(mutex_);
        const auto it = pendingOld_.find({std::this_thread::get_id(), key});
        if (it != pendingOld_.end()) {
            // A stored stack is never empty, since it is erased with its last entry, so back() is
            // valid. Two nested announcements of a key make depths 1, 2, 1, and then the entry
            // goes.
            old = std::move(it->second.back());
            it->second.pop_back();
            if (it->second.empty()) {
                pendingOld_.erase(it);
            }
        }
    }
    // A fresh list, so an observer added between the two calls gets this one. Its old value is
    // absent if no observer at willChangeValue asked for it.
    const auto observers = observersOf(key);
    std::optional<std::any> now;
    if (wants(observers, KeyValueObservingOptions::newValue)) {
        now = valueForKey(key);
    }
    KeyValueChange change{key, std::move(now), std::move(old), false};
    deliver(observers, change, false);
}

KeyValueObservable::Snapshot KeyValueObservable::observersOf(const std::string& key) const
{
    std::lock_guard lock(mutex_);
    const auto it = observers_.find(key);
    return it == observers_.end() ? Snapshot{} : it->second;
}

bool KeyValueObservable::wants(const Snapshot& observers, KeyValueObservingOptions option) const
{
    return std::any_of(observers.begin(), observers.end(),
                       [&](const auto& r) { return contains(r->options, option); });
}

void KeyValueObservable::deliver(const Snapshot& observers, const KeyValueChange& change, bool priorOnly)
{
    for (const auto& registration : observers) {
        if (priorOnly && !contains(registration->options, KeyValueObservingOptions::prior)) {
            continue;
        }
        // Tested anew before each call, because an earlier handler in this loop may have removed a
        // later observer.
        if (!isRegistered(*registration)) {
            continue;
        }
        // The shared change holds what any observer asked for, so each gets its own copy cut down
        // to its options.
        KeyValueChange own{change.keyPath, std::nullopt, std::nullopt, change.isPrior};
        if (contains(registration->options, KeyValueObservingOptions::newValue)) {
            own.newValue = change.newValue;
        }
        if (contains(registration->options, KeyValueObservingOptions::oldValue)) {
            own.oldValue = change.oldValue;
        }
        registration->handler(own);
    }
}

bool KeyValueObservable::isRegistered(const Registration& registration) const
{
    std::lock_guard lock(mutex_);
    return !registration.removed;
}

} // namespace Platform
