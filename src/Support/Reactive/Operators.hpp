#pragma once
// Operators composed from the core ones: identity streams, pairing with the latest value of
// another stream, flattening that keeps the outer value beside each inner value, switching to
// the newest inner stream, dropping values and empty collections, zipping argument first.
//
// Free functions over a Signal or a SignalProducer alike unless noted; the producer form
// applies the operator to every start. Transforms may return a Signal or a SignalProducer
// (a Signal becomes a producer that observes it), and must be callable as const.

#include "Support/Reactive/Combine.hpp"
#include "Support/Reactive/Flatten.hpp"
#include "Support/Reactive/Signal.hpp"
#include "Support/Reactive/SignalProducer.hpp"

#include <concepts>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace Support::Reactive {

namespace detail {

template <typename T>
struct IsStream : std::false_type {};
template <typename V, typename E>
struct IsStream<Signal<V, E>> : std::true_type {};
template <typename V, typename E>
struct IsStream<SignalProducer<V, E>> : std::true_type {};

template <typename T>
concept ReactiveStream = IsStream<T>::value;

template <typename T>
struct IsStdPair : std::false_type {};
template <typename A, typename B>
struct IsStdPair<std::pair<A, B>> : std::true_type {};

template <typename T>
inline constexpr bool dependentFalse = false;

// What a transform returns, as a producer whose error type the caller checks.
template <typename Inner>
auto toProducer(Inner inner)
{
    return ProducerOf<std::decay_t<Inner>>::convert(std::move(inner));
}

template <typename E, typename Inner>
auto toProducerWithError(Inner inner)
{
    auto producer = toProducer(std::move(inner));
    static_assert(std::is_same_v<typename decltype(producer)::Error, E>,
                  "the inner streams must have the outer stream's error type");
    return producer;
}

// The latest value of a stream, read and replaced from any thread.
template <typename U>
class LatestValue {
public:
    std::optional<U> value() const
    {
        std::lock_guard lock(mutex_);
        return value_;
    }
    // Returns the previous value, so it is destroyed outside the lock.
    std::optional<U> swap(U value)
    {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, std::optional<U>(std::move(value)));
    }

private:
    mutable std::mutex mutex_;
    std::optional<U> value_;
};

template <typename T, typename E, typename P>
void sendTerminal(const Event<T, E>& e, const Observer<P, E>& out)
{
    switch (e.kind()) {
    case Event<T, E>::Kind::failed: out.sendFailed(*e.errorPointer()); break;
    case Event<T, E>::Kind::completed: out.sendCompleted(); break;
    case Event<T, E>::Kind::interrupted: out.sendInterrupted(); break;
    case Event<T, E>::Kind::value: break;
    }
}

// Pairs every receiver value with the latest argument value. The argument's observation must
// already feed `latest` and end `out`; receiver terminal events are ignored on purpose: the
// output ends only through the argument.
template <typename V, typename E, typename U, typename E2>
DisposablePtr pairWithLatest(const Signal<V, E>& receiver, std::shared_ptr<LatestValue<U>> latest,
                             Observer<std::pair<V, U>, E2> out)
{
    return receiver.observe([latest = std::move(latest), out = std::move(out)](const Event<V, E>& e) {
        if (auto v = e.valuePointer()) {
            if (auto u = latest->value()) {
                out.send(std::pair<V, U>(*v, std::move(*u)));
            }
        }
    });
}

template <typename U, typename E2, typename P>
auto storeLatest(std::shared_ptr<LatestValue<U>> latest, Observer<P, E2> out)
{
    return [latest = std::move(latest), out = std::move(out)](const Event<U, E2>& e) {
        if (auto u = e.valuePointer()) {
            latest->swap(*u);
        } else {
            sendTerminal(e, out);
        }
    };
}

} // namespace detail

// A producer that sends `object` and completes on every start. `E` only fixes the type.
template <typename E = NoError, typename T>
SignalProducer<T, E> identityProducer(T object)
{
    return SignalProducer<T, E>([object = std::move(object)](Observer<T, E> out, Lifetime) {
        out.send(object);
        out.sendCompleted();
    });
}

// A signal that sent `object` and completed when it was created: an observer attached later
// receives an interruption only.
template <typename E = NoError, typename T>
Signal<T, E> identitySignal(T object)
{
    return Signal<T, E>([&object](Observer<T, E> out, Lifetime) {
        out.send(std::move(object));
        out.sendCompleted();
    });
}

// Signals only. Pairs each receiver value with the latest value of `other`; receiver values
// before the first one of `other` are dropped. The output takes `other`'s error type and ends
// only when `other` ends (a receiver failure or completion is ignored). The observations end
// with the output.
template <typename V, typename E, typename U, typename E2>
Signal<std::pair<V, U>, E2> withLatestFrom(const Signal<V, E>& receiver, const Signal<U, E2>& other)
{
    using P = std::pair<V, U>;
    return Signal<P, E2>([receiver, other](Observer<P, E2> out, Lifetime lifetime) {
        auto latest = std::make_shared<detail::LatestValue<U>>();
        lifetime += other.observe(detail::storeLatest<U, E2>(latest, out));
        lifetime += detail::pairWithLatest(receiver, latest, out);
    });
}

// As above; `other` is started once, when the output is created, and stopped with the output.
template <typename V, typename E, typename U, typename E2>
Signal<std::pair<V, U>, E2> withLatestFrom(const Signal<V, E>& receiver, const SignalProducer<U, E2>& other)
{
    using P = std::pair<V, U>;
    return Signal<P, E2>([receiver, other](Observer<P, E2> out, Lifetime lifetime) {
        auto latest = std::make_shared<detail::LatestValue<U>>();
        lifetime += other.start(Observer<U, E2>(detail::storeLatest<U, E2>(latest, out)));
        lifetime += detail::pairWithLatest(receiver, latest, out);
    });
}

// Flattens with `strategy` the streams `transform(v)` and pairs each inner value u as (v, u).
template <detail::ReactiveStream S, typename F>
auto flatMapZip(const S& source, FlattenStrategy strategy, F transform)
{
    using V = typename S::Value;
    using E = typename S::Error;
    return Reactive::flatMap(source, strategy, [transform = std::move(transform)](const V& v) {
        auto inner = detail::toProducerWithError<E>(transform(v));
        using U = typename decltype(inner)::Value;
        return inner.map([v](const U& u) { return std::pair<V, U>(v, u); });
    });
}

// As flatMapZip, with the pair the other way round: (u, v).
template <detail::ReactiveStream S, typename F>
auto flatMapLeftZip(const S& source, FlattenStrategy strategy, F transform)
{
    using V = typename S::Value;
    using E = typename S::Error;
    return Reactive::flatMap(source, strategy, [transform = std::move(transform)](const V& v) {
        auto inner = detail::toProducerWithError<E>(transform(v));
        using U = typename decltype(inner)::Value;
        return inner.map([v](const U& u) { return std::pair<U, V>(u, v); });
    });
}

template <detail::ReactiveStream S, typename F>
auto switchMapZip(const S& source, F transform)
{
    return Reactive::flatMapZip(source, FlattenStrategy::latest, std::move(transform));
}

template <detail::ReactiveStream S, typename F>
auto switchMapLeftZip(const S& source, F transform)
{
    return Reactive::flatMapLeftZip(source, FlattenStrategy::latest, std::move(transform));
}

// For a stream of pairs (a, b): `transform(a)` returns a function that `b` is passed to,
// which returns the inner stream; each inner value u is sent as (u, b). Both calls happen
// once per outer value.
template <detail::ReactiveStream S, typename F>
    requires detail::IsStdPair<typename S::Value>::value
auto flatMapCurriedZip(const S& source, FlattenStrategy strategy, F transform)
{
    using A = typename S::Value::first_type;
    using B = typename S::Value::second_type;
    using E = typename S::Error;
    return Reactive::flatMap(source, strategy, [transform = std::move(transform)](const std::pair<A, B>& pair) {
        auto withSecond = transform(pair.first);
        auto inner = detail::toProducerWithError<E>(withSecond(pair.second));
        using U = typename decltype(inner)::Value;
        return inner.map([b = pair.second](const U& u) { return std::pair<U, B>(u, b); });
    });
}

template <detail::ReactiveStream S, typename F>
    requires detail::IsStdPair<typename S::Value>::value
auto switchMapCurriedZip(const S& source, F transform)
{
    return Reactive::flatMapCurriedZip(source, FlattenStrategy::latest, std::move(transform));
}

// The values of the inner stream of the latest outer value; a new outer value stops the
// previous inner run. Error types: inner streams with the outer error type; inner streams
// that never fail (output: the outer error type); or, for an outer stream that never fails,
// inner streams of any error type (output: the inner error type).
template <detail::ReactiveStream S, typename F>
auto switchMap(const S& source, F transform)
{
    using V = typename S::Value;
    using E = typename S::Error;
    using Inner = std::decay_t<std::invoke_result_t<const F&, const V&>>;
    using InnerError = typename detail::ProducerOf<Inner>::type::Error;
    if constexpr (std::is_same_v<InnerError, E>) {
        return Reactive::flatMap(source, FlattenStrategy::latest, std::move(transform));
    } else if constexpr (std::is_same_v<InnerError, NoError>) {
        return Reactive::flatMap(source, FlattenStrategy::latest, [transform = std::move(transform)](const V& v) {
            return detail::toProducer(transform(v)).template promoteError<E>();
        });
    } else if constexpr (std::is_same_v<E, NoError>) {
        return Reactive::flatMap(source.template promoteError<InnerError>(), FlattenStrategy::latest,
                                 std::move(transform));
    } else {
        static_assert(detail::dependentFalse<F>,
                      "switchMap: the inner streams must have the outer error type, or one side must never fail");
    }
}

// Signals of empty values only. Every value of `receiver` (re)starts `next` and stops the
// previous run; the output has `next`'s values.
template <typename E, typename U>
Signal<U, E> then(const Signal<std::monostate, E>& receiver, const SignalProducer<U, E>& next)
{
    return Reactive::switchMap(receiver, [next](const std::monostate&) { return next; });
}

// Every value replaced by the empty value; terminal events unchanged.
template <detail::ReactiveStream S>
auto ignoreValues(const S& source)
{
    return source.map([](const typename S::Value&) { return std::monostate{}; });
}

// zip with `with` first: the n-th pair holds the n-th value of `with` and of `receiver`.
template <typename V, typename E, typename A>
Signal<std::pair<A, V>, E> leftZip(const Signal<V, E>& receiver, const Signal<A, E>& with)
{
    return Reactive::zip(with, receiver);
}

// A producer receiver takes a producer or a signal; the output is a producer.
template <typename V, typename E, typename Other>
    requires detail::ReactiveStream<Other> && std::is_same_v<typename Other::Error, E>
auto leftZip(const SignalProducer<V, E>& receiver, const Other& with)
{
    return Reactive::zip(detail::toProducer(with), receiver);
}

// For a stream of collections: the values that are not empty.
template <detail::ReactiveStream S>
    requires requires(const typename S::Value& v) {
        { v.empty() } -> std::convertible_to<bool>;
    }
S skipEmpty(const S& source)
{
    return source.filter([](const typename S::Value& v) { return !v.empty(); });
}

} // namespace Support::Reactive
