#pragma once
// SignalProducer<V, E>: a cold stream. Each start runs the start handler anew with a fresh
// observer and a lifetime that ends when that run terminates or is disposed. start() returns
// a disposable that interrupts the run (the observer receives an interruption; the work's
// lifetime ends).
//
// Operators lift the Signal operators: each start of the result starts this producer and
// applies the operator to the started signal.

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Support/Reactive/Signal.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Support::Reactive {

template <typename V, typename E = NoError>
class SignalProducer {
public:
    using Value = V;
    using Error = E;
    using EventType = Event<V, E>;
    using StartHandler = std::function<void(Observer<V, E> observer, Lifetime lifetime)>;

    explicit SignalProducer(StartHandler startHandler) : startHandler_(std::move(startHandler)) {}

    // Every start observes the (hot) signal: it gets the events sent after the start.
    explicit SignalProducer(Signal<V, E> signal)
        : startHandler_([signal = std::move(signal)](Observer<V, E> out, Lifetime lifetime) {
              lifetime += signal.observe(std::move(out));
          })
    {
    }

    static SignalProducer value(V v)
    {
        return SignalProducer([v = std::move(v)](Observer<V, E> out, Lifetime) {
            out.send(v);
            out.sendCompleted();
        });
    }
    static SignalProducer values(std::vector<V> vs)
    {
        return SignalProducer([vs = std::move(vs)](Observer<V, E> out, Lifetime lifetime) {
            for (const auto& v : vs) {
                if (lifetime.hasEnded()) {
                    return;
                }
                out.send(v);
            }
            out.sendCompleted();
        });
    }
    static SignalProducer failed(E error)
    {
        return SignalProducer([error = std::move(error)](Observer<V, E> out, Lifetime) { out.sendFailed(error); });
    }
    static SignalProducer empty()
    {
        return SignalProducer([](Observer<V, E> out, Lifetime) { out.sendCompleted(); });
    }
    static SignalProducer never()
    {
        return SignalProducer([](Observer<V, E>, Lifetime) {});
    }

    // Creates the run's signal, hands it to `setup(signal, interrupter)` so observers can be
    // attached before any event, then runs the start handler (unless setup disposed the
    // interrupter already).
    template <typename Setup>
    void startWithSignal(Setup&& setup) const
    {
        auto core = std::make_shared<detail::SignalCore<V, E>>();
        Signal<V, E> signal(core);
        auto input = core->input();
        DisposablePtr interrupter = AnyDisposable::make([input] { input.sendInterrupted(); });
        setup(signal, interrupter);
        if (interrupter->isDisposed()) {
            return;
        }
        startHandler_(input, core->lifetime());
    }

    DisposablePtr start(Observer<V, E> observer = {}) const
    {
        DisposablePtr result;
        startWithSignal([&](const Signal<V, E>& signal, const DisposablePtr& interrupter) {
            signal.observe(std::move(observer));
            result = interrupter;
        });
        return result;
    }
    DisposablePtr start(typename Observer<V, E>::Action action) const { return start(Observer<V, E>(std::move(action))); }
    DisposablePtr startWithValues(std::function<void(const V&)> action) const
    {
        return start([action = std::move(action)](const EventType& e) {
            if (auto v = e.valuePointer()) {
                action(*v);
            }
        });
    }

    // A producer whose every start applies `transform(Signal<V, E>) -> Signal<U, E2>`.
    template <typename F, typename Out = std::invoke_result_t<F&, const Signal<V, E>&>>
    SignalProducer<typename Out::Value, typename Out::Error> lift(F transform) const
    {
        using U = typename Out::Value;
        using E2 = typename Out::Error;
        return SignalProducer<U, E2>([self = *this, transform](Observer<U, E2> out, Lifetime lifetime) mutable {
            self.startWithSignal([&](const Signal<V, E>& signal, const DisposablePtr& interrupter) {
                lifetime += interrupter;
                lifetime += transform(signal).observe(std::move(out));
            });
        });
    }

    template <typename F>
    auto map(F f) const
    {
        return lift([f = std::move(f)](const Signal<V, E>& s) { return s.map(f); });
    }
    template <typename F>
    SignalProducer filter(F predicate) const
    {
        return lift([predicate = std::move(predicate)](const Signal<V, E>& s) { return s.filter(predicate); });
    }
    template <typename F>
    SignalProducer skipRepeats(F isRepeat) const
    {
        return lift([isRepeat = std::move(isRepeat)](const Signal<V, E>& s) { return s.skipRepeats(isRepeat); });
    }
    SignalProducer skipRepeats() const
    {
        return lift([](const Signal<V, E>& s) { return s.skipRepeats(); });
    }
    // take(0) completes without starting this producer.
    SignalProducer take(std::size_t count) const
    {
        if (count == 0) {
            return empty();
        }
        return lift([count](const Signal<V, E>& s) { return s.take(count); });
    }
    SignalProducer skip(std::size_t count) const
    {
        return lift([count](const Signal<V, E>& s) { return s.skip(count); });
    }
    SignalProducer takeDuring(Lifetime owner) const
    {
        return lift([owner](const Signal<V, E>& s) { return s.takeDuring(owner); });
    }
    SignalProducer observeOn(Platform::DispatchQueue queue) const
    {
        return lift([queue](const Signal<V, E>& s) { return s.observeOn(queue); });
    }
    template <typename E2>
        requires std::is_same_v<E, NoError>
    SignalProducer<V, E2> promoteError() const
    {
        return lift([](const Signal<V, E>& s) { return s.template promoteError<E2>(); });
    }

    // Runs the start handler on `queue`. Disposed before the queue ran it, the run never starts.
    SignalProducer startOn(Platform::DispatchQueue queue) const
    {
        return SignalProducer([self = *this, queue](Observer<V, E> out, Lifetime lifetime) {
            queue.async([self, out, lifetime] {
                if (lifetime.hasEnded()) {
                    return;
                }
                self.startWithSignal([&](const Signal<V, E>& signal, const DisposablePtr& interrupter) {
                    lifetime += interrupter;
                    lifetime += signal.observe(out);
                });
            });
        });
    }

    // Side effects: `starting` before the start handler runs, `started` after it returned,
    // `disposed` when the run's lifetime ends; the others as for Signal::on.
    SignalProducer on(EventHooks<V, E> hooks) const
    {
        return SignalProducer([self = *this, hooks = std::move(hooks)](Observer<V, E> out, Lifetime lifetime) {
            if (hooks.starting) {
                hooks.starting();
            }
            if (hooks.disposed) {
                lifetime.observeEnded(hooks.disposed);
            }
            self.startWithSignal([&](const Signal<V, E>& signal, const DisposablePtr& interrupter) {
                lifetime += interrupter;
                lifetime += signal.observe([hooks, out](const EventType& e) {
                    Signal<V, E>::runHooks(hooks, e);
                    out.sendEvent(e);
                });
            });
            if (hooks.started) {
                hooks.started();
            }
        });
    }

    SignalProducer logEvents(std::string identifier = {}, LoggingEvents events = LoggingEvents::all(),
                             EventLogger logger = defaultEventLog,
                             std::string fileName = std::source_location::current().file_name(),
                             std::string functionName = std::source_location::current().function_name(),
                             int line = static_cast<int>(std::source_location::current().line())) const
    {
        return on(Signal<V, E>::loggingHooks(std::move(identifier), events, std::move(logger), std::move(fileName),
                                             std::move(functionName), line));
    }

private:
    StartHandler startHandler_;
};

} // namespace Support::Reactive
