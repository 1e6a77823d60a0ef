#pragma once
// An executor adapter that runs every piece of work inside a scope built from `State`, so
// per-thread facts (the running queue, the running task) follow work across pool threads,
// coroutine resumptions included.
//
// `State` is copyable and equality-comparable and has a nested `Scope` type constructed from
// `const State&` that sets the facts up and restores them on destruction.

#include <asio/any_io_executor.hpp>
#include <asio/execution.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>
#include <asio/require.hpp>

#include <type_traits>
#include <utility>

namespace Platform {

template <typename State>
class ScopedExecutor {
public:
    ScopedExecutor(asio::any_io_executor inner, State state) : inner_(std::move(inner)), state_(std::move(state)) {}

    const asio::any_io_executor& inner() const noexcept { return inner_; }
    const State& state() const noexcept { return state_; }

    template <typename Property>
    auto query(const Property& p) const noexcept(noexcept(asio::query(std::declval<const asio::any_io_executor&>(), p)))
        -> decltype(asio::query(std::declval<const asio::any_io_executor&>(), p))
    {
        return asio::query(inner_, p);
    }

    template <typename Property>
    auto require(const Property& p) const
        -> std::enable_if_t<asio::can_require<const asio::any_io_executor&, Property>::value, ScopedExecutor>
    {
        return ScopedExecutor(asio::require(inner_, p), state_);
    }

    template <typename Property>
    auto prefer(const Property& p) const
        -> std::enable_if_t<asio::can_prefer<const asio::any_io_executor&, Property>::value, ScopedExecutor>
    {
        return ScopedExecutor(asio::prefer(inner_, p), state_);
    }

    template <typename Function>
    void execute(Function&& f) const
    {
        inner_.execute(Bound<std::decay_t<Function>>{std::forward<Function>(f), state_});
    }

    friend bool operator==(const ScopedExecutor& a, const ScopedExecutor& b) noexcept
    {
        return a.inner_ == b.inner_ && a.state_ == b.state_;
    }
    friend bool operator!=(const ScopedExecutor& a, const ScopedExecutor& b) noexcept { return !(a == b); }

private:
    template <typename F>
    struct Bound {
        F f;
        State state;

        void operator()()
        {
            typename State::Scope scope(state);
            f();
        }
    };

    asio::any_io_executor inner_;
    State state_;
};

} // namespace Platform
