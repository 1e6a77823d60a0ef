#pragma once
// An executor adapter that makes a task's context current around every piece of work it
// runs. A task's coroutine is spawned on one, so the context follows the coroutine across
// pool threads and across hops onto actors.

#include "AsyncPelko/TaskContext.hpp"
#include "Platform/Dispatch/ScopedExecutor.hpp"

#include <memory>
#include <utility>

namespace AsyncPelko {

namespace detail {

struct RunningTask {
    std::shared_ptr<TaskContext> context;
    // The actor the work is bound to (null: none) and the executor attached tasks start on.
    // Executors asio derives from one (other properties) compare unequal, so the identity
    // is explicit.
    const void* actor = nullptr;
    asio::any_io_executor actorExecutor;

    struct Scope {
        explicit Scope(const RunningTask& t)
            : current(t.context, t.actor ? &t.actorExecutor : nullptr, t.actor)
        {
        }
        ScopedCurrentTask current;
    };

    bool operator==(const RunningTask& other) const noexcept
    {
        return context == other.context && actor == other.actor;
    }
};

} // namespace detail

class ContextExecutor : public Platform::ScopedExecutor<detail::RunningTask> {
public:
    ContextExecutor(asio::any_io_executor inner, std::shared_ptr<TaskContext> context, const void* actor)
        : ScopedExecutor(inner, detail::RunningTask{std::move(context), actor, actor ? inner : asio::any_io_executor{}})
    {
    }
};

} // namespace AsyncPelko
