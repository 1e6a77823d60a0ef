#pragma once
// The receiving end of a stream. A copyable handle around one event action; a
// default-constructed observer ignores every event. The observer itself does not enforce
// the event grammar: a signal does, so send into the observer that a signal or producer
// hands out.

#include "Support/Reactive/Event.hpp"
#include "Support/Reactive/Result.hpp"

#include <functional>
#include <memory>
#include <utility>

namespace Support::Reactive {

template <typename V, typename E = NoError>
class Observer {
public:
    using EventType = Event<V, E>;
    using Action = std::function<void(const EventType&)>;

    Observer() = default;
    explicit Observer(Action action) : action_(std::make_shared<const Action>(std::move(action))) {}

    void sendEvent(const EventType& event) const
    {
        if (action_ && *action_) {
            (*action_)(event);
        }
    }
    void send(V value) const { sendEvent(EventType::value(std::move(value))); }
    void sendFailed(E error) const { sendEvent(EventType::failed(std::move(error))); }
    void sendCompleted() const { sendEvent(EventType::completed()); }
    void sendInterrupted() const { sendEvent(EventType::interrupted()); }

    // A success as a value, a failure as a failure; nothing more.
    void send(const Result<V, E>& result) const
    {
        if (auto value = result.valuePointer()) {
            send(*value);
        } else {
            sendFailed(*result.errorPointer());
        }
    }
    // send(result), then completion after a success (a failure has ended the stream already).
    void sendResultAndComplete(const Result<V, E>& result) const
    {
        send(result);
        if (result.isSuccess()) {
            sendCompleted();
        }
    }

private:
    std::shared_ptr<const Action> action_;
};

} // namespace Support::Reactive
