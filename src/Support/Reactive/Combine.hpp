#pragma once
// combineLatest and zip of two streams with the same error type.
//
// combineLatest: once both have sent a value, every value of either sends the pair of the
// latest values. It completes when both have completed, or when one completes without ever
// having sent a value (no pair can follow).
// zip: the n-th pair holds the n-th value of each; unmatched values wait. It completes when
// one side has completed and none of its values is left waiting.
// For both, a failure or interruption of either side ends the output the same way.

#include "Support/Reactive/Signal.hpp"
#include "Support/Reactive/SignalProducer.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace Support::Reactive {

namespace detail {

// Starts `a`, then `b`, for one run and observes `combine(signalA, signalB)` with `out`.
template <typename A, typename B, typename E, typename P, typename Combine>
SignalProducer<P, E> startBoth(const SignalProducer<A, E>& a, const SignalProducer<B, E>& b, Combine combine)
{
    return SignalProducer<P, E>([a, b, combine](Observer<P, E> out, Lifetime lifetime) {
        auto [sa, inA] = Signal<A, E>::pipe();
        auto [sb, inB] = Signal<B, E>::pipe();
        lifetime += combine(sa, sb).observe(out);
        lifetime += a.start(inA);
        if (!lifetime.hasEnded()) {
            lifetime += b.start(inB);
        }
    });
}

// The output's failure or interruption for a failure or interruption of an input.
template <typename T, typename E, typename P>
std::optional<Event<P, E>> terminalOf(const Event<T, E>& e)
{
    if (auto error = e.errorPointer()) {
        return Event<P, E>::failed(*error);
    }
    if (e.kind() == Event<T, E>::Kind::interrupted) {
        return Event<P, E>::interrupted();
    }
    return std::nullopt;
}

// Values go out under the state's lock (so they keep their order); the terminal event is
// decided under it and sent once it is released, because ending the output stops the inputs'
// runs, whose delivery locks must never be taken while this one is held.
template <typename P, typename E, typename State, typename Step>
void deliver(State& state, const Observer<P, E>& out, Step step)
{
    std::optional<Event<P, E>> terminal;
    {
        std::lock_guard lock(state.mutex);
        if (state.ended) {
            return;
        }
        terminal = step();
        if (terminal) {
            state.ended = true;
        }
    }
    if (terminal) {
        out.sendEvent(*terminal);
    }
}

} // namespace detail

template <typename A, typename B, typename E>
Signal<std::pair<A, B>, E> combineLatest(const Signal<A, E>& a, const Signal<B, E>& b)
{
    using P = std::pair<A, B>;
    return Signal<P, E>([a, b](Observer<P, E> out, Lifetime lifetime) {
        struct State {
            std::recursive_mutex mutex;
            bool ended = false;
            std::optional<A> a;
            std::optional<B> b;
            bool aCompleted = false;
            bool bCompleted = false;
        };
        auto state = std::make_shared<State>();
        lifetime += a.observe([state, out](const Event<A, E>& e) {
            detail::deliver<P, E>(*state, out, [&]() -> std::optional<Event<P, E>> {
                if (auto v = e.valuePointer()) {
                    state->a = *v;
                    if (state->b) {
                        out.send(P(*state->a, *state->b));
                    }
                    return std::nullopt;
                }
                if (auto terminal = detail::terminalOf<A, E, P>(e)) {
                    return terminal;
                }
                state->aCompleted = true;
                if (state->bCompleted || !state->a) {
                    return Event<P, E>::completed();
                }
                return std::nullopt;
            });
        });
        lifetime += b.observe([state, out](const Event<B, E>& e) {
            detail::deliver<P, E>(*state, out, [&]() -> std::optional<Event<P, E>> {
                if (auto v = e.valuePointer()) {
                    state->b = *v;
                    if (state->a) {
                        out.send(P(*state->a, *state->b));
                    }
                    return std::nullopt;
                }
                if (auto terminal = detail::terminalOf<B, E, P>(e)) {
                    return terminal;
                }
                state->bCompleted = true;
                if (state->aCompleted || !state->b) {
                    return Event<P, E>::completed();
                }
                return std::nullopt;
            });
        });
    });
}

template <typename A, typename B, typename E>
Signal<std::pair<A, B>, E> zip(const Signal<A, E>& a, const Signal<B, E>& b)
{
    using P = std::pair<A, B>;
    return Signal<P, E>([a, b](Observer<P, E> out, Lifetime lifetime) {
        struct State {
            std::recursive_mutex mutex;
            bool ended = false;
            std::deque<A> as;
            std::deque<B> bs;
            bool aCompleted = false;
            bool bCompleted = false;

            // Sends the complete pairs; the completion when one side is done and drained.
            std::optional<Event<P, E>> flush(const Observer<P, E>& out)
            {
                while (!as.empty() && !bs.empty()) {
                    P pair(std::move(as.front()), std::move(bs.front()));
                    as.pop_front();
                    bs.pop_front();
                    out.send(std::move(pair));
                }
                if ((aCompleted && as.empty()) || (bCompleted && bs.empty())) {
                    return Event<P, E>::completed();
                }
                return std::nullopt;
            }
        };
        auto state = std::make_shared<State>();
        lifetime += a.observe([state, out](const Event<A, E>& e) {
            detail::deliver<P, E>(*state, out, [&]() -> std::optional<Event<P, E>> {
                if (auto v = e.valuePointer()) {
                    state->as.push_back(*v);
                } else if (auto terminal = detail::terminalOf<A, E, P>(e)) {
                    return terminal;
                } else {
                    state->aCompleted = true;
                }
                return state->flush(out);
            });
        });
        lifetime += b.observe([state, out](const Event<B, E>& e) {
            detail::deliver<P, E>(*state, out, [&]() -> std::optional<Event<P, E>> {
                if (auto v = e.valuePointer()) {
                    state->bs.push_back(*v);
                } else if (auto terminal = detail::terminalOf<B, E, P>(e)) {
                    return terminal;
                } else {
                    state->bCompleted = true;
                }
                return state->flush(out);
            });
        });
    });
}

template <typename A, typename B, typename E>
SignalProducer<std::pair<A, B>, E> combineLatest(const SignalProducer<A, E>& a, const SignalProducer<B, E>& b)
{
    return detail::startBoth<A, B, E, std::pair<A, B>>(
        a, b, [](const Signal<A, E>& sa, const Signal<B, E>& sb) { return combineLatest(sa, sb); });
}

template <typename A, typename B, typename E>
SignalProducer<std::pair<A, B>, E> zip(const SignalProducer<A, E>& a, const SignalProducer<B, E>& b)
{
    return detail::startBoth<A, B, E, std::pair<A, B>>(
        a, b, [](const Signal<A, E>& sa, const Signal<B, E>& sb) { return zip(sa, sb); });
}

} // namespace Support::Reactive
