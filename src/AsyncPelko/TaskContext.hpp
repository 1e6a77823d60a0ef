#pragma once
// What the running code knows about the task it belongs to: priority, the cooperative
// cancellation flag with its wake-up hooks, and the actor it is bound to, if any.
// Each task's coroutine runs through a ContextExecutor, which makes its context current
// on whichever pool thread resumes it.

#include <asio/any_io_executor.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace AsyncPelko {

// Values as the platform numbers them; carried with each task (the pool itself has one
// priority for all work).
enum class TaskPriority : std::uint8_t {
    background = 9,
    utility = 17,
    medium = 21,
    high = 25,
};

class TaskContext {
public:
    using HookId = std::uint64_t;

    explicit TaskContext(std::optional<TaskPriority> priority) : priority_(priority) {}
    TaskContext(const TaskContext&) = delete;
    TaskContext& operator=(const TaskContext&) = delete;

    std::optional<TaskPriority> priority() const { return priority_; }
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }

    // Sets the flag and runs every registered hook once (on the calling thread).
    void cancel();

    // Registers a hook run at cancellation. Returns 0 and runs nothing when the task is
    // already cancelled: the caller checks isCancelled() itself in that case.
    HookId addCancelHook(std::function<void()> hook);
    void removeCancelHook(HookId id);

    // The context of the code running on this thread, if it runs inside a task.
    static std::shared_ptr<TaskContext> current();
    // The executor and the identity of the actor the running code is bound to, if any.
    static std::optional<asio::any_io_executor> currentActor();
    static const void* currentActorIdentity();

private:
    const std::optional<TaskPriority> priority_;
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::map<HookId, std::function<void()>> hooks_;
    HookId nextHook_ = 1;
};

namespace detail {

struct CurrentTask {
    std::shared_ptr<TaskContext> context;
    const asio::any_io_executor* actor = nullptr;
    const void* actorIdentity = nullptr;
};

CurrentTask& currentTask();

class ScopedCurrentTask {
public:
    ScopedCurrentTask(std::shared_ptr<TaskContext> context, const asio::any_io_executor* actor, const void* actorIdentity)
        : saved_(currentTask())
    {
        currentTask() = CurrentTask{std::move(context), actor, actorIdentity};
    }
    ~ScopedCurrentTask() { currentTask() = std::move(saved_); }
    ScopedCurrentTask(const ScopedCurrentTask&) = delete;
    ScopedCurrentTask& operator=(const ScopedCurrentTask&) = delete;

private:
    CurrentTask saved_;
};

} // namespace detail
} // namespace AsyncPelko
