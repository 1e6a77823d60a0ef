#pragma once
// Flattening a stream of producers into one stream of their values.
//
// - merge: every inner producer is started at once; values interleave.
// - concat: inner producers run one after another, in order; later ones wait.
// - latest: only the inner producer of the most recent outer value runs; a new outer value
//   stops the previous one, and none of the previous one's values is delivered after that.
//
// A failure or interruption of the outer stream or of a running inner one ends the output
// the same way and stops every inner run. The output completes when the outer stream has
// completed and no inner run is left (running or waiting). When the output ends or is
// freed, every inner run is disposed.
//
// Values are sent under the state's lock, so a switch cannot let an old run's value through;
// the terminal event is decided under the lock and sent after it is released, since ending the
// output stops upstream runs, whose own delivery locks must never be taken under this one.

#include "Support/Reactive/Signal.hpp"
#include "Support/Reactive/SignalProducer.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace Support::Reactive {

enum class FlattenStrategy { merge, concat, latest };

namespace detail {

template <typename U, typename E>
struct FlattenState : std::enable_shared_from_this<FlattenState<U, E>> {
    FlattenState(Observer<U, E> o, FlattenStrategy s) : out(std::move(o)), strategy(s) {}

    Observer<U, E> out;
    FlattenStrategy strategy;
    std::recursive_mutex mutex;
    bool ended = false;
    bool outerCompleted = false;
    std::uint64_t nextId = 0;
    std::map<std::uint64_t, DisposablePtr> running;
    std::deque<SignalProducer<U, E>> waiting;

    // Called with the mutex held.
    void startInner(SignalProducer<U, E> producer)
    {
        const auto id = nextId++;
        running.emplace(id, nullptr);
        auto disposable = producer.start([self = this->shared_from_this(), id](const Event<U, E>& e) {
            self->onInner(id, e);
        });
        if (auto it = running.find(id); it != running.end()) {
            it->second = std::move(disposable);
        }
    }

    // Called with the mutex held; returns the inner runs to dispose after unlocking.
    std::vector<DisposablePtr> end()
    {
        ended = true;
        waiting.clear();
        std::vector<DisposablePtr> stop;
        for (auto& [id, d] : running) {
            if (d) {
                stop.push_back(std::move(d));
            }
        }
        running.clear();
        return stop;
    }

    // Called with the mutex held: the completion to send once it is released, if it is time.
    std::optional<Event<U, E>> completeIfDone()
    {
        if (!ended && outerCompleted && running.empty() && waiting.empty()) {
            ended = true;
            return Event<U, E>::completed();
        }
        return std::nullopt;
    }

    // After the lock is released: stops the runs, then ends the output.
    void finish(std::vector<DisposablePtr>& stop, const std::optional<Event<U, E>>& terminal)
    {
        for (auto& d : stop) {
            d->dispose();
        }
        if (terminal) {
            out.sendEvent(*terminal);
        }
    }

    void onInner(std::uint64_t id, const Event<U, E>& e)
    {
        std::vector<DisposablePtr> stop;
        std::optional<Event<U, E>> terminal;
        {
            std::lock_guard lock(mutex);
            if (ended || running.count(id) == 0) {
                return;
            }
            if (auto v = e.valuePointer()) {
                out.send(*v);
            } else if (e.kind() == Event<U, E>::Kind::completed) {
                running.erase(id);
                if (strategy == FlattenStrategy::concat && !waiting.empty()) {
                    auto next = std::move(waiting.front());
                    waiting.pop_front();
                    startInner(std::move(next));
                }
                terminal = completeIfDone();
            } else {
                running.erase(id);
                stop = end();
                terminal = e;
            }
        }
        finish(stop, terminal);
    }

    void onOuter(const Event<SignalProducer<U, E>, E>& e)
    {
        std::vector<DisposablePtr> stop;
        std::optional<Event<U, E>> terminal;
        {
            std::lock_guard lock(mutex);
            if (ended) {
                return;
            }
            if (auto producer = e.valuePointer()) {
                switch (strategy) {
                case FlattenStrategy::merge: startInner(*producer); break;
                case FlattenStrategy::concat:
                    if (running.empty()) {
                        startInner(*producer);
                    } else {
                        waiting.push_back(*producer);
                    }
                    break;
                case FlattenStrategy::latest:
                    for (auto& [id, d] : running) {
                        if (d) {
                            stop.push_back(std::move(d));
                        }
                    }
                    running.clear();
                    startInner(*producer);
                    break;
                }
            } else if (e.kind() == Event<SignalProducer<U, E>, E>::Kind::completed) {
                outerCompleted = true;
                terminal = completeIfDone();
            } else {
                stop = end();
                if (auto error = e.errorPointer()) {
                    terminal = Event<U, E>::failed(*error);
                } else {
                    terminal = Event<U, E>::interrupted();
                }
            }
        }
        finish(stop, terminal);
    }

    void dispose()
    {
        std::vector<DisposablePtr> stop;
        {
            std::lock_guard lock(mutex);
            stop = end();
        }
        for (auto& d : stop) {
            d->dispose();
        }
    }
};

template <typename T>
struct ProducerOf;
template <typename U, typename E>
struct ProducerOf<SignalProducer<U, E>> {
    using type = SignalProducer<U, E>;
    static SignalProducer<U, E> convert(SignalProducer<U, E> p) { return p; }
};
template <typename U, typename E>
struct ProducerOf<Signal<U, E>> {
    using type = SignalProducer<U, E>;
    static SignalProducer<U, E> convert(Signal<U, E> s) { return SignalProducer<U, E>(std::move(s)); }
};

} // namespace detail

template <typename U, typename E>
Signal<U, E> flatten(const Signal<SignalProducer<U, E>, E>& outer, FlattenStrategy strategy)
{
    return Signal<U, E>([outer, strategy](Observer<U, E> out, Lifetime lifetime) {
        auto state = std::make_shared<detail::FlattenState<U, E>>(std::move(out), strategy);
        lifetime.observeEnded([state] { state->dispose(); });
        lifetime += outer.observe([state](const Event<SignalProducer<U, E>, E>& e) { state->onOuter(e); });
    });
}

template <typename U, typename E>
SignalProducer<U, E> flatten(const SignalProducer<SignalProducer<U, E>, E>& outer, FlattenStrategy strategy)
{
    return outer.lift([strategy](const Signal<SignalProducer<U, E>, E>& s) { return flatten(s, strategy); });
}

// map then flatten; `transform` returns a SignalProducer or a Signal with the stream's error type.
template <typename V, typename E, typename F>
auto flatMap(const Signal<V, E>& source, FlattenStrategy strategy, F transform)
{
    using Inner = std::decay_t<std::invoke_result_t<F&, const V&>>;
    using Conv = detail::ProducerOf<Inner>;
    return flatten(source.map([transform = std::move(transform)](const V& v) { return Conv::convert(transform(v)); }),
                   strategy);
}

template <typename V, typename E, typename F>
auto flatMap(const SignalProducer<V, E>& source, FlattenStrategy strategy, F transform)
{
    using Inner = std::decay_t<std::invoke_result_t<F&, const V&>>;
    using Conv = detail::ProducerOf<Inner>;
    return flatten(source.map([transform = std::move(transform)](const V& v) { return Conv::convert(transform(v)); }),
                   strategy);
}

} // namespace Support::Reactive
