#pragma once
// Observable settings: read-only properties that hold a setting's current value and follow
// every later change of its key, also changes written by another process sharing the suite.
//
// Each call makes a new property: one read now, on the calling thread (the initial value), then
// a main-queue task that reads the key again and registers for its changes (KeyObservation).
// Later values arrive on the thread on which the suite reports the change. The registration
// lasts as long as the property: releasing its last handle removes it, and a property released
// before the main queue ran never registers. observableSetting() passes a value on only when it
// differs from the current one; observableSettingKeepingRepeats() passes on every value.

#include "OVModels/Settings/KeyObservation.hpp"
#include "OVModels/Settings/TypedKey.hpp"

#include "Support/Reactive/Property.hpp"
#include "Support/Reactive/SignalProducer.hpp"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace OVModels {

// The key's values: the main-queue read, then each change (see KeyObservation).
template <typename T>
Support::Reactive::SignalProducer<T> observeKey(TypedKey<T> key, std::shared_ptr<Platform::UserDefaults> suite)
{
    return Support::Reactive::SignalProducer<T>(
        [key = std::move(key), suite = std::move(suite)](Support::Reactive::Observer<T> out,
                                                         Support::Reactive::Lifetime lifetime) {
            std::shared_ptr<KeyObservation> observation =
                KeyObservation::observe<T>(key, suite, [out](const T& value) { out.send(value); });
            lifetime.observeEnded([observation] { observation->cancel(); });
        });
}

// A value made from several keys: `read(suite)` is run now, in the main-queue task, and again
// on each change of any of the keys, so the value always reflects all of them.
template <typename V, typename Read>
Support::Reactive::SignalProducer<V> observeKeys(std::vector<std::string> keyNames,
                                                 std::shared_ptr<Platform::UserDefaults> suite, Read read)
{
    return Support::Reactive::SignalProducer<V>(
        [keyNames = std::move(keyNames), suite = std::move(suite), read = std::move(read)](
            Support::Reactive::Observer<V> out, Support::Reactive::Lifetime lifetime) {
            const std::weak_ptr<Platform::UserDefaults> weakSuite = suite;
            auto send = [weakSuite, read, out] {
                if (const auto current = weakSuite.lock()) {
                    out.send(read(*current));
                }
            };
            std::shared_ptr<KeyObservation> observation =
                KeyObservation::observeKeys(keyNames, suite, send, [send](const std::string&) { send(); });
            lifetime.observeEnded([observation] { observation->cancel(); });
        });
}

template <typename T>
Support::Reactive::Property<T> observableSettingKeepingRepeats(TypedKey<T> key,
                                                               std::shared_ptr<Platform::UserDefaults> suite)
{
    T initial = key.read(*suite);
    return Support::Reactive::Property<T>(std::move(initial), observeKey(std::move(key), std::move(suite)));
}

template <typename T>
Support::Reactive::Property<T> observableSetting(TypedKey<T> key, std::shared_ptr<Platform::UserDefaults> suite)
{
    return observableSettingKeepingRepeats(std::move(key), std::move(suite)).skipRepeats();
}

// A property derived from several keys (see observeKeys), repeats dropped.
template <typename V, typename Read>
Support::Reactive::Property<V> observableSetting(std::vector<std::string> keyNames,
                                                 std::shared_ptr<Platform::UserDefaults> suite, Read read)
{
    V initial = read(*suite);
    return Support::Reactive::Property<V>(std::move(initial),
                                          observeKeys<V>(std::move(keyNames), std::move(suite), std::move(read)))
        .skipRepeats();
}

} // namespace OVModels
