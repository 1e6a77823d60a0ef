/*
 * Ties a suite's change reports to two callbacks through a shared State that the observation owns.
 * The queued task and the per-key observers hold it weakly, so they find nothing once the
 * observation is gone. The mutex guards callbacks and tokens, since cancel() may meet the
 * main-queue task or a change report on another thread.
 */
#include "OVModels/Settings/KeyObservation.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

namespace OVModels {

struct KeyObservation::State {
    std::mutex mutex;
    // Both empty once cancelled.
    Started started;
    Changed changed;
    std::vector<Platform::UserDefaults::ObserverToken> tokens;
    std::vector<std::string> keyNames;
    std::shared_ptr<Platform::UserDefaults> suite;

    // Callbacks run outside the lock, so they may cancel or write to the suite.
    template <typename F>
    F callback(F State::*member)
    {
        std::lock_guard lock(mutex);
        return this->*member;
    }
};

std::unique_ptr<KeyObservation> KeyObservation::observeKeys(std::vector<std::string> keyNames,
                                                            std::shared_ptr<Platform::UserDefaults> suite,
                                                            Started started, Changed changed)
{
    auto state = std::make_shared<State>();
    state->suite = std::move(suite);
    state->keyNames = std::move(keyNames);
    state->started = std::move(started);
    state->changed = std::move(changed);
    std::unique_ptr<KeyObservation> observation(new KeyObservation(state));
    const std::weak_ptr<State> weakState = state;
    Platform::DispatchQueue::main().async([weakState] {
        const auto current = weakState.lock();
        if (!current) {
            return;
        }
        if (const auto started = current->callback(&State::started)) {
            started();
        }
        // Held from this check to the last registration, so a cancel() from another thread comes
        // either before, leaving `changed` empty and nothing registered, or after, with the full
        // token list to remove. started() may itself have cancelled.
        std::lock_guard lock(current->mutex);
        if (!current->changed) {
            return;
        }
        for (const auto& keyName : current->keyNames) {
            current->tokens.push_back(current->suite->observe(keyName, [weakState](const std::string& key) {
                if (const auto changedState = weakState.lock()) {
                    if (const auto changed = changedState->callback(&State::changed)) {
                        changed(key);
                    }
                }
            }));
        }
    });
    return observation;
}

void KeyObservation::cancel() noexcept
{
    std::vector<Platform::UserDefaults::ObserverToken> tokens;
    Started started;
    Changed changed;
    {
        // The swaps leave a second call nothing to do. Removal and the callbacks' destruction
        // follow the unlock, so neither runs with the mutex held.
        std::lock_guard lock(state_->mutex);
        started.swap(state_->started);
        changed.swap(state_->changed);
        tokens.swap(state_->tokens);
    }
    for (const auto& token : tokens) {
        state_->suite->removeObserver(token);
    }
}

} // namespace OVModels
