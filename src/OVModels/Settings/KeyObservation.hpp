#pragma once
// Observing one typed key: the callback primitive under the observable settings.
//
// observe() queues a task on the main queue. When it runs and the observation has not been
// cancelled, it reads the key (a missing plain key gives its default), sends that value, and
// then registers for the key's changes in the suite. Each change is converted by the bridge's
// deserialize(): a plain key sends a converted value and nothing for a removal or a value
// that does not convert; an optional key sends the converted value or nothing. Changes are sent
// on the thread on which the suite reports them.
//
// cancel() (also run by the destructor) removes the registration; nothing is sent after it
// returns except by a callback that was already running.

#include "OVModels/Settings/TypedKey.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace OVModels {

class KeyObservation {
public:
    template <typename T>
    static std::unique_ptr<KeyObservation> observe(TypedKey<T> key, std::shared_ptr<Platform::UserDefaults> suite,
                                                   std::function<void(const T&)> send)
    {
        auto state = std::make_shared<State>();
        state->suite = std::move(suite);
        std::unique_ptr<KeyObservation> observation(new KeyObservation(state));
        Platform::DispatchQueue::main().async([state, key = std::move(key), send = std::move(send)] {
            if (state->isCancelled()) {
                return;
            }
            send(key.read(*state->suite));
            const std::weak_ptr<State> weakState = state;
            auto onChange = [weakState, key, send](const std::string&) {
                const auto current = weakState.lock();
                if (!current || current->isCancelled()) {
                    return;
                }
                using Value = typename TypedKey<T>::Value;
                const auto stored = SettingsDetail::readObject(key.keyName(), *current->suite);
                std::optional<Value> value = stored ? bridgeFor<Value>()->deserialize(*stored) : std::nullopt;
                if constexpr (TypedKey<T>::isOptional) {
                    send(T(std::move(value)));
                } else if (value) {
                    send(*value);
                }
            };
            std::lock_guard lock(state->mutex);
            if (!state->cancelled) {
                state->token = state->suite->observe(key.keyName(), std::move(onChange));
            }
        });
        return observation;
    }

    ~KeyObservation() { cancel(); }
    KeyObservation(const KeyObservation&) = delete;
    KeyObservation& operator=(const KeyObservation&) = delete;

    void cancel() noexcept
    {
        std::optional<Platform::UserDefaults::ObserverToken> token;
        {
            std::lock_guard lock(state_->mutex);
            state_->cancelled = true;
            token.swap(state_->token);
        }
        if (token) {
            state_->suite->removeObserver(*token);
        }
    }

private:
    struct State {
        std::mutex mutex;
        bool cancelled = false;
        std::optional<Platform::UserDefaults::ObserverToken> token;
        std::shared_ptr<Platform::UserDefaults> suite;

        bool isCancelled()
        {
            std::lock_guard lock(mutex);
            return cancelled;
        }
    };

    explicit KeyObservation(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::shared_ptr<State> state_;
};

} // namespace OVModels
