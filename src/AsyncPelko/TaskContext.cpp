/*
 * Registration and cancellation share one mutex, so a hook is either stored in time for cancel()
 * to run it or refused with 0. The static readers look only at the calling thread's CurrentTask,
 * which ScopedCurrentTask sets and restores.
 */
#include "AsyncPelko/TaskContext.hpp"

#include <vector>

namespace AsyncPelko {

void TaskContext::cancel()
{
    std::map<HookId, std::function<void()>> hooks;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_.exchange(true, std::memory_order_acq_rel)) {
            return;
        }
        // Emptied under the lock but called after its release, so a hook may call
        // removeCancelHook() without deadlocking.
        hooks.swap(hooks_);
    }
    for (auto& [id, hook] : hooks) {
        hook();
    }
}

TaskContext::HookId TaskContext::addCancelHook(std::function<void()> hook)
{
    std::lock_guard lock(mutex_);
    if (cancelled_.load(std::memory_order_acquire)) {
        return 0;
    }
    const auto id = nextHook_++;
    hooks_.emplace(id, std::move(hook));
    return id;
}

void TaskContext::removeCancelHook(HookId id)
{
    std::lock_guard lock(mutex_);
    // Ids start at 1, so erasing 0 does nothing.
    hooks_.erase(id);
}

std::shared_ptr<TaskContext> TaskContext::current()
{
    return detail::currentTask().context;
}

std::optional<asio::any_io_executor> TaskContext::currentActor()
{
    if (const auto* actor = detail::currentTask().actor) {
        return *actor;
    }
    return std::nullopt;
}

const void* TaskContext::currentActorIdentity()
{
    return detail::currentTask().actorIdentity;
}

namespace detail {
CurrentTask& currentTask()
{
    thread_local CurrentTask current;
    return current;
}
} // namespace detail

} // namespace AsyncPelko
