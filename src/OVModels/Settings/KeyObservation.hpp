#pragma once
// Observing typed keys: the callback primitive under the observable settings.
//
// observe() queues a task on the main queue. When it runs and the observation has not been
// cancelled, it reads the key (a missing plain key gives its default), sends that value, and
// then registers for the key's changes in the suite. Each change is converted by the bridge's
// deserialize(): a converted value is sent; a removal sends the default (nothing for an optional
// key without one), as a read of the key would now give; a plain key sends nothing for a value
// that does not convert, an optional key sends nothing-as-a-value. Changes are sent on the
// thread on which the suite reports them.
//
// observeKeys() is the same for a value made from several keys: `started` runs in the
// main-queue task before the registration, `changed` for each reported change of any of them.
//
// cancel() (also run by the destructor) removes the registrations and lets go of the callbacks
// at once, so an observation cancelled before the main queue runs keeps nothing of its caller's
// alive; nothing is sent after it returns except by a callback that was already running.

#include "OVModels/Settings/TypedKey.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace OVModels {

class KeyObservation {
public:
    using Started = std::function<void()>;
    using Changed = std::function<void(const std::string& keyName)>;

    static std::unique_ptr<KeyObservation> observeKeys(std::vector<std::string> keyNames,
                                                       std::shared_ptr<Platform::UserDefaults> suite, Started started,
                                                       Changed changed);

    template <typename T>
    static std::unique_ptr<KeyObservation> observe(TypedKey<T> key, std::shared_ptr<Platform::UserDefaults> suite,
                                                   std::function<void(const T&)> send)
    {
        const std::weak_ptr<Platform::UserDefaults> weakSuite = suite;
        auto started = [key, weakSuite, send] {
            if (const auto current = weakSuite.lock()) {
                send(key.read(*current));
            }
        };
        auto changed = [key, weakSuite, send](const std::string&) {
            const auto current = weakSuite.lock();
            if (!current) {
                return;
            }
            using Value = typename TypedKey<T>::Value;
            const auto stored = SettingsDetail::readObject(key.keyName(), *current);
            if (!stored) {
                send(key.defaultValue());
                return;
            }
            std::optional<Value> value = bridgeFor<Value>()->deserialize(*stored);
            if constexpr (TypedKey<T>::isOptional) {
                send(T(std::move(value)));
            } else if (value) {
                send(*value);
            }
        };
        return observeKeys({key.keyName()}, std::move(suite), std::move(started), std::move(changed));
    }

    ~KeyObservation() { cancel(); }
    KeyObservation(const KeyObservation&) = delete;
    KeyObservation& operator=(const KeyObservation&) = delete;

    void cancel() noexcept;

private:
    struct State;
    explicit KeyObservation(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::shared_ptr<State> state_;
};

} // namespace OVModels
