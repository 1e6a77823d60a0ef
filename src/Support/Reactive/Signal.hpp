#pragma once
// Signal<V, E>: a stream that exists once and delivers each event to the observers attached
// at the time of that event. Create it with a generator (run at once with the input observer
// and the signal's lifetime) or with pipe(). Sending is thread-safe; delivery is serial per
// signal and happens on the sending thread (see SignalCore.hpp for reentrant sends).
// A signal that has terminated gives a new observer an interruption at once.
//
// Operators return new signals that observe this one; they end when this one ends.

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Support/Reactive/Disposable.hpp"
#include "Support/Reactive/Event.hpp"
#include "Support/Reactive/EventHooks.hpp"
#include "Support/Reactive/EventLogging.hpp"
#include "Support/Reactive/Lifetime.hpp"
#include "Support/Reactive/Observer.hpp"
#include "Support/Reactive/SignalCore.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>

namespace Support::Reactive {

template <typename V, typename E = NoError>
class Signal {
public:
    using Value = V;
    using Error = E;
    using EventType = Event<V, E>;
    using ObserverType = Observer<V, E>;
    using Generator = std::function<void(Observer<V, E> input, Lifetime lifetime)>;

    explicit Signal(const Generator& generator) : core_(std::make_shared<detail::SignalCore<V, E>>())
    {
        generator(core_->input(), core_->lifetime());
    }
    // Wraps an existing core (for the library's own types).
    explicit Signal(std::shared_ptr<detail::SignalCore<V, E>> core) : core_(std::move(core)) {}

    // A signal and the observer that sends into it. The observer does not keep it alive.
    static std::pair<Signal, Observer<V, E>> pipe()
    {
        auto core = std::make_shared<detail::SignalCore<V, E>>();
        auto input = core->input();
        return {Signal(std::move(core)), std::move(input)};
    }

    DisposablePtr observe(Observer<V, E> observer) const { return core_->attach(std::move(observer)); }
    DisposablePtr observe(typename Observer<V, E>::Action action) const
    {
        return observe(Observer<V, E>(std::move(action)));
    }
    DisposablePtr observeValues(std::function<void(const V&)> action) const
    {
        return observe([action = std::move(action)](const EventType& e) {
            if (auto v = e.valuePointer()) {
                action(*v);
            }
        });
    }
    DisposablePtr observeFailed(std::function<void(const E&)> action) const
    {
        return observe([action = std::move(action)](const EventType& e) {
            if (auto error = e.errorPointer()) {
                action(*error);
            }
        });
    }
    DisposablePtr observeCompleted(std::function<void()> action) const
    {
        return observeKind(EventType::Kind::completed, std::move(action));
    }
    DisposablePtr observeInterrupted(std::function<void()> action) const
    {
        return observeKind(EventType::Kind::interrupted, std::move(action));
    }

    // Building block of the operators: a signal that observes this one and hands each event
    // with the output observer to `onEvent(const Event<V, E>&, const Observer<U, E2>&)`.
    template <typename U, typename E2 = E, typename F>
    Signal<U, E2> transform(F onEvent) const
    {
        return Signal<U, E2>([source = *this, onEvent = std::move(onEvent)](Observer<U, E2> out, Lifetime lifetime) {
            lifetime += source.observe([onEvent, out](const EventType& e) mutable { onEvent(e, out); });
        });
    }

    template <typename F, typename U = std::decay_t<std::invoke_result_t<F&, const V&>>>
    Signal<U, E> map(F f) const
    {
        return transform<U, E>([f = std::move(f)](const EventType& e, const Observer<U, E>& out) mutable {
            out.sendEvent(e.template mapValue<U>(f));
        });
    }

    template <typename F>
    Signal filter(F predicate) const
    {
        return transform<V, E>([predicate = std::move(predicate)](const EventType& e, const ObserverType& out) mutable {
            if (auto v = e.valuePointer(); v && !predicate(*v)) {
                return;
            }
            out.sendEvent(e);
        });
    }

    // Drops a value when `isRepeat(previous, value)` holds for the last value passed on.
    template <typename F>
    Signal skipRepeats(F isRepeat) const
    {
        return transform<V, E>([isRepeat = std::move(isRepeat), last = std::optional<V>()](
                                   const EventType& e, const ObserverType& out) mutable {
            if (auto v = e.valuePointer()) {
                if (last && isRepeat(*last, *v)) {
                    return;
                }
                last = *v;
            }
            out.sendEvent(e);
        });
    }
    Signal skipRepeats() const
    {
        return skipRepeats([](const V& a, const V& b) { return a == b; });
    }

    // The first `count` values, then completion (at once for 0).
    Signal take(std::size_t count) const
    {
        if (count == 0) {
            return Signal([](ObserverType out, Lifetime) { out.sendCompleted(); });
        }
        return transform<V, E>([remaining = count](const EventType& e, const ObserverType& out) mutable {
            out.sendEvent(e);
            if (e.valuePointer() && --remaining == 0) {
                out.sendCompleted();
            }
        });
    }

    Signal skip(std::size_t count) const
    {
        return transform<V, E>([remaining = count](const EventType& e, const ObserverType& out) mutable {
            if (e.valuePointer() && remaining > 0) {
                --remaining;
                return;
            }
            out.sendEvent(e);
        });
    }

    // Forwards events until `lifetime` ends, then completes.
    Signal takeDuring(Lifetime owner) const
    {
        return Signal([source = *this, owner](ObserverType out, Lifetime lifetime) {
            lifetime += owner.observeEnded([out] { out.sendCompleted(); });
            lifetime += source.observe(out);
        });
    }

    // Side effects; `starting` and `started` never run for a signal.
    Signal on(EventHooks<V, E> hooks) const
    {
        return Signal([source = *this, hooks = std::move(hooks)](ObserverType out, Lifetime lifetime) {
            if (hooks.disposed) {
                lifetime.observeEnded(hooks.disposed);
            }
            lifetime += source.observe([hooks, out](const EventType& e) {
                runHooks(hooks, e);
                out.sendEvent(e);
            });
        });
    }

    // Calls `logger(identifier, eventText, fileName, functionName, line)` for each event of
    // a kind in `events`; the call site defaults to the caller's.
    Signal logEvents(std::string identifier = {}, LoggingEvents events = LoggingEvents::all(),
                     EventLogger logger = defaultEventLog,
                     std::string fileName = std::source_location::current().file_name(),
                     std::string functionName = std::source_location::current().function_name(),
                     int line = static_cast<int>(std::source_location::current().line())) const
    {
        return on(loggingHooks(std::move(identifier), events, std::move(logger), std::move(fileName),
                               std::move(functionName), line));
    }

    // Delivers every event on `queue`, in order when the queue is serial. An event still
    // queued when the output signal has been freed is dropped.
    Signal observeOn(Platform::DispatchQueue queue) const
    {
        return transform<V, E>([queue](const EventType& e, const ObserverType& out) {
            queue.async([e, out] { out.sendEvent(e); });
        });
    }

    // For a stream that never fails: the same stream with another error type.
    template <typename E2>
        requires std::is_same_v<E, NoError>
    Signal<V, E2> promoteError() const
    {
        return transform<V, E2>([](const EventType& e, const Observer<V, E2>& out) {
            switch (e.kind()) {
            case EventType::Kind::value: out.send(*e.valuePointer()); break;
            case EventType::Kind::completed: out.sendCompleted(); break;
            default: out.sendInterrupted(); break;
            }
        });
    }

    // Hooks shared with SignalProducer.
    static void runHooks(const EventHooks<V, E>& hooks, const EventType& e)
    {
        if (hooks.event) {
            hooks.event(e);
        }
        switch (e.kind()) {
        case EventType::Kind::value:
            if (hooks.value) {
                hooks.value(*e.valuePointer());
            }
            break;
        case EventType::Kind::failed:
            if (hooks.failed) {
                hooks.failed(*e.errorPointer());
            }
            break;
        case EventType::Kind::completed:
            if (hooks.completed) {
                hooks.completed();
            }
            break;
        case EventType::Kind::interrupted:
            if (hooks.interrupted) {
                hooks.interrupted();
            }
            break;
        }
        if (e.isTerminating() && hooks.terminated) {
            hooks.terminated();
        }
    }

    static EventHooks<V, E> loggingHooks(std::string identifier, LoggingEvents events, EventLogger logger,
                                         std::string fileName, std::string functionName, int line)
    {
        auto log = [=](LoggingEvent kind) -> std::function<void()> {
            if (!events.contains(kind) || !logger) {
                return {};
            }
            return [=] { logger(identifier, std::string(text(kind)), fileName, functionName, line); };
        };
        EventHooks<V, E> hooks;
        if (auto f = log(LoggingEvent::value)) {
            hooks.value = [f](const V&) { f(); };
        }
        if (auto f = log(LoggingEvent::failed)) {
            hooks.failed = [f](const E&) { f(); };
        }
        hooks.completed = log(LoggingEvent::completed);
        hooks.interrupted = log(LoggingEvent::interrupted);
        hooks.terminated = log(LoggingEvent::terminated);
        hooks.disposed = log(LoggingEvent::disposed);
        hooks.starting = log(LoggingEvent::starting);
        hooks.started = log(LoggingEvent::started);
        return hooks;
    }

private:
    DisposablePtr observeKind(typename EventType::Kind kind, std::function<void()> action) const
    {
        return observe([kind, action = std::move(action)](const EventType& e) {
            if (e.kind() == kind) {
                action();
            }
        });
    }

    std::shared_ptr<detail::SignalCore<V, E>> core_;
};

} // namespace Support::Reactive
