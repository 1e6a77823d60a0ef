#include "AsyncPelko/TaskBag.hpp"

namespace AsyncPelko {

TaskBag::TaskBag() : state_(std::make_shared<State>()) {}

TaskBag::~TaskBag()
{
    std::unordered_set<std::shared_ptr<AnyTask>> remaining;
    {
        std::lock_guard lock(state_->mutex);
        remaining.swap(state_->tasks);
    }
    // Outside the lock: cancelling runs the tasks' wake-up hooks on this thread.
    for (const auto& task : remaining) {
        task->cancelClosure();
    }
}

std::size_t TaskBag::count() const
{
    std::lock_guard lock(state_->mutex);
    return state_->tasks.size();
}

void TaskBag::insert(std::shared_ptr<AnyTask> wrapper)
{
    {
        std::lock_guard lock(state_->mutex);
        state_->tasks.insert(wrapper);
    }
    // The watcher holds the bag only weakly: a released bag is gone, not kept for its watchers.
    std::weak_ptr<State> bag = state_;
    auto watcher = [wrapper = std::move(wrapper), bag]() -> asio::awaitable<void> {
        auto finishing = wrapper->didFinishClosure();
        co_await std::move(finishing);
        if (auto state = bag.lock()) {
            std::lock_guard lock(state->mutex);
            state->tasks.erase(wrapper);
        }
    };
    Task<void>::detached(std::move(watcher), currentTaskPriority());
}

} // namespace AsyncPelko
