#pragma once
// A unit of asynchronous work that ends with a value or an error, with an optional priority
// and a cooperative cancellation flag. It starts when it is created, runs on the shared pool
// (or on the actor it is bound to), and any number of parties may await its outcome.

#include "AsyncPelko/ContextExecutor.hpp"
#include "AsyncPelko/TaskContext.hpp"
#include "AsyncPelko/detail/Outcome.hpp"
#include "Platform/Dispatch/SharedPool.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <memory>
#include <optional>
#include <utility>

namespace AsyncPelko {

template <typename T = void>
class Task {
public:
    using Value = T;

    // Bound to no actor; inherits neither priority nor actor from its creator.
    template <typename F>
    static Task detached(F body, std::optional<TaskPriority> priority = std::nullopt)
    {
        return start(Platform::sharedPool().get_executor(), nullptr, std::move(body), priority);
    }

    // Takes the creator's priority when none is given, and the creator's actor.
    template <typename F>
    static Task attached(F body, std::optional<TaskPriority> priority = std::nullopt)
    {
        if (!priority) {
            if (auto creator = TaskContext::current()) {
                priority = creator->priority();
            }
        }
        if (auto actor = TaskContext::currentActor()) {
            return start(*actor, TaskContext::currentActorIdentity(), std::move(body), priority);
        }
        return start(Platform::sharedPool().get_executor(), nullptr, std::move(body), priority);
    }

    // Bound to the actor that runs on `actor` (a serial executor such as the main queue's):
    // its body runs there.
    template <typename F>
    static Task onActor(const asio::any_io_executor& actor, F body, std::optional<TaskPriority> priority = std::nullopt)
    {
        return start(actor, identityOf(actor), std::move(body), priority);
    }

    // The task's value, or its error rethrown. Waiting does not observe the waiter's cancellation.
    asio::awaitable<T> value() const { return detail::awaitSettled<T>(state_->outcome); }

    // Blocks the calling thread until the task has ended; for code outside any task.
    T waitBlocking() const
    {
        const auto& o = state_->outcome->waitBlocking();
        if (o.error) {
            std::rethrow_exception(o.error);
        }
        if constexpr (!std::is_void_v<T>) {
            return *o.value;
        }
    }

    void cancel() const { state_->context->cancel(); }
    bool isCancelled() const { return state_->context->isCancelled(); }
    bool isFinished() const { return state_->outcome->isSettled(); }
    std::optional<TaskPriority> priority() const { return state_->context->priority(); }
    const void* identity() const noexcept { return state_.get(); }

    friend bool operator==(const Task& a, const Task& b) noexcept { return a.state_ == b.state_; }

private:
    struct State {
        std::shared_ptr<TaskContext> context;
        std::shared_ptr<detail::SettleOnce<T>> outcome;
    };

    explicit Task(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // Actors named only by an executor share one identity; Actor objects use their own.
    static const void* identityOf(const asio::any_io_executor&)
    {
        static const char executorActor = 0;
        return &executorActor;
    }

    template <typename F>
    static Task start(const asio::any_io_executor& inner, const void* actor, F body, std::optional<TaskPriority> priority)
    {
        auto state = std::make_shared<State>(
            State{std::make_shared<TaskContext>(priority), std::make_shared<detail::SettleOnce<T>>()});
        asio::co_spawn(ContextExecutor(inner, state->context, actor), run(state->outcome, std::move(body)),
                       asio::detached);
        return Task(state);
    }

    template <typename F>
    static asio::awaitable<void> run(std::shared_ptr<detail::SettleOnce<T>> outcome, F body)
    {
        detail::Outcome<T> o;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await body();
                o.value = detail::Unit{};
            } else {
                o.value = co_await body();
            }
        } catch (...) {
            o.error = std::current_exception();
        }
        outcome->settle(std::move(o));
    }

    std::shared_ptr<State> state_;
};

// Whether the task running this code has been cancelled (false outside any task).
inline bool isTaskCancelled()
{
    auto context = TaskContext::current();
    return context && context->isCancelled();
}

// The priority of the task running this code, if any.
inline std::optional<TaskPriority> currentTaskPriority()
{
    auto context = TaskContext::current();
    return context ? context->priority() : std::nullopt;
}

} // namespace AsyncPelko
