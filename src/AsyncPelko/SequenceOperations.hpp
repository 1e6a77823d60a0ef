#pragma once
// Walks ordinary sequences with coroutine closures, one element at a time, in order; and runs
// a closure on an actor's strand with the actor's owner in hand.
//
// Closures and the sequence are kept for the whole call. As everywhere with g++ 12, bind a
// capturing lambda to a named local before passing it inside a co_await expression:
//     auto twice = [k](int x) -> asio::awaitable<int> { co_return x * k; };
//     auto doubled = co_await asyncMap(values, twice);

#include "AsyncPelko/Actor.hpp"
#include "AsyncPelko/ContextExecutor.hpp"
#include "AsyncPelko/TaskContext.hpp"
#include "Platform/Dispatch/SharedPool.hpp"

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include <concepts>
#include <functional>
#include <iterator>
#include <ranges>
#include <type_traits>
#include <utility>
#include <vector>

namespace AsyncPelko {

namespace detail {

template <typename A>
struct AwaitableValue;

template <typename T, typename Executor>
struct AwaitableValue<asio::awaitable<T, Executor>> {
    using type = T;
};

template <typename F, typename... Args>
using AwaitedResult = typename AwaitableValue<std::invoke_result_t<F&, Args...>>::type;

// Runs `body` on the shared pool as part of the calling task: same context (cancellation,
// priority), bound to no actor. The calling coroutine resumes on its own executor afterwards.
template <typename F>
auto nonisolated(F body) -> decltype(body())
{
    return asio::co_spawn(ContextExecutor(Platform::sharedPool().get_executor(), TaskContext::current(), nullptr),
                          std::move(body), asio::use_awaitable);
}

} // namespace detail

// The results of `transform` for every element, in sequence order. The first error thrown
// ends the walk; nothing after the failing element is visited.
template <std::ranges::input_range Sequence, typename Transform>
auto asyncMap(Sequence sequence, Transform transform)
    -> asio::awaitable<std::vector<detail::AwaitedResult<Transform, std::ranges::range_reference_t<Sequence>>>>
{
    using Result = detail::AwaitedResult<Transform, std::ranges::range_reference_t<Sequence>>;
    auto walk = [sequence = std::move(sequence), transform = std::move(transform)]() mutable
        -> asio::awaitable<std::vector<Result>> {
        std::vector<Result> results;
        for (auto it = std::ranges::begin(sequence); it != std::ranges::end(sequence); ++it) {
            auto&& element = *it;
            Result result = co_await transform(element);
            results.push_back(std::move(result));
        }
        co_return results;
    };
    return detail::nonisolated(std::move(walk));
}

template <std::ranges::input_range Sequence, typename Body>
asio::awaitable<void> asyncForEach(Sequence sequence, Body body)
{
    auto walk = [sequence = std::move(sequence), body = std::move(body)]() mutable -> asio::awaitable<void> {
        for (auto it = std::ranges::begin(sequence); it != std::ranges::end(sequence); ++it) {
            auto&& element = *it;
            co_await body(element);
        }
    };
    return detail::nonisolated(std::move(walk));
}

// Copies of the elements for which `predicate` answered true, in sequence order.
template <std::ranges::input_range Sequence, typename Predicate>
auto asyncFilter(Sequence sequence, Predicate predicate)
    -> asio::awaitable<std::vector<std::ranges::range_value_t<Sequence>>>
{
    using Element = std::ranges::range_value_t<Sequence>;
    static_assert(std::is_convertible_v<detail::AwaitedResult<Predicate, std::ranges::range_reference_t<Sequence>>, bool>,
                  "the predicate must be a coroutine answering bool");
    auto walk = [sequence = std::move(sequence), predicate = std::move(predicate)]() mutable
        -> asio::awaitable<std::vector<Element>> {
        std::vector<Element> kept;
        for (auto it = std::ranges::begin(sequence); it != std::ranges::end(sequence); ++it) {
            auto&& element = *it;
            const bool keep = co_await predicate(element);
            if (keep) {
                kept.push_back(element);
            }
        }
        co_return kept;
    };
    return detail::nonisolated(std::move(walk));
}

// An object that runs its operations on an Actor it exposes through actor().
template <typename T>
concept ActorIsolated = requires(const T& owner) {
    { owner.actor() } -> std::convertible_to<const Actor&>;
};

// Runs `body(owner)` on the owner's actor as part of the calling task and returns its result
// (or rethrows its error). The body may touch the owner's actor-bound state directly.
template <ActorIsolated Owner, typename Body>
auto performIsolated(Owner& owner, Body body) -> std::invoke_result_t<Body&, Owner&>
{
    const Actor& actor = owner.actor();
    auto call = [&owner, body = std::move(body)]() mutable { return body(owner); };
    return actor.isolated(std::move(call));
}

// The same for a bare Actor: `body` receives the actor itself.
template <typename Body>
auto performIsolated(const Actor& actor, Body body) -> std::invoke_result_t<Body&, const Actor&>
{
    auto call = [&actor, body = std::move(body)]() mutable { return body(actor); };
    return actor.isolated(std::move(call));
}

} // namespace AsyncPelko
