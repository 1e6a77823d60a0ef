#pragma once
// An executor adapter that makes a task's context current around every piece of work it
// runs. A task's coroutine is spawned on one, so the context follows the coroutine across
// pool threads and across hops onto actors.

#include "AsyncPelko/TaskContext.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/execution.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>
#include <asio/require.hpp>

#include <memory>
#include <utility>

namespace AsyncPelko {

class ContextExecutor {
public:
    // `actor` identifies the actor the work is bound to (null: bound to none). Executors
    // that asio derives from one (other properties) compare unequal, so identity is explicit.
    ContextExecutor(asio::any_io_executor inner, std::shared_ptr<TaskContext> context, const void* actor)
        : inner_(std::move(inner)), context_(std::move(context)), actor_(actor)
    {
    }

    const asio::any_io_executor& inner() const noexcept { return inner_; }
    const std::shared_ptr<TaskContext>& context() const noexcept { return context_; }
    const void* actor() const noexcept { return actor_; }

    template <typename Property>
    auto query(const Property& p) const noexcept(noexcept(asio::query(std::declval<const asio::any_io_executor&>(), p)))
        -> decltype(asio::query(std::declval<const asio::any_io_executor&>(), p))
    {
        return asio::query(inner_, p);
    }

    template <typename Property>
    auto require(const Property& p) const
        -> std::enable_if_t<asio::can_require<const asio::any_io_executor&, Property>::value, ContextExecutor>
    {
        return ContextExecutor(asio::require(inner_, p), context_, actor_);
    }

    template <typename Property>
    auto prefer(const Property& p) const
        -> std::enable_if_t<asio::can_prefer<const asio::any_io_executor&, Property>::value, ContextExecutor>
    {
        return ContextExecutor(asio::prefer(inner_, p), context_, actor_);
    }

    template <typename Function>
    void execute(Function&& f) const
    {
        inner_.execute(Bound<std::decay_t<Function>>{std::forward<Function>(f), context_,
                                                     actor_ ? inner_ : asio::any_io_executor{}, actor_});
    }

    friend bool operator==(const ContextExecutor& a, const ContextExecutor& b) noexcept
    {
        return a.inner_ == b.inner_ && a.context_ == b.context_ && a.actor_ == b.actor_;
    }
    friend bool operator!=(const ContextExecutor& a, const ContextExecutor& b) noexcept { return !(a == b); }

private:
    template <typename F>
    struct Bound {
        F f;
        std::shared_ptr<TaskContext> context;
        asio::any_io_executor actorExecutor;
        const void* actor;

        void operator()()
        {
            detail::ScopedCurrentTask scope(context, actor ? &actorExecutor : nullptr, actor);
            f();
        }
    };

    asio::any_io_executor inner_;
    std::shared_ptr<TaskContext> context_;
    const void* actor_;
};

} // namespace AsyncPelko
