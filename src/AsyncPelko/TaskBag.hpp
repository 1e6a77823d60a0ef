#pragma once
// Ties running tasks to an owner's lifetime: tasks stored in a bag are cancelled when the bag
// is destroyed, and a task that ends leaves the bag by itself, so a long-lived owner does not
// collect finished tasks. Cancellation is cooperative; the bag does not wait for anything.

#include "AsyncPelko/Task.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>

namespace AsyncPelko {

class TaskBag {
public:
    // A stored task with its types erased. Compared by identity: storing one task twice gives
    // two entries.
    struct AnyTask {
        std::function<void()> cancelClosure;
        std::function<asio::awaitable<void>()> didFinishClosure; // the end, however it came
    };

    TaskBag();
    // Cancels every task still in the bag.
    ~TaskBag();
    TaskBag(const TaskBag&) = delete;
    TaskBag& operator=(const TaskBag&) = delete;

    template <typename T>
    void store(const Task<T>& task)
    {
        auto wrapper = std::make_shared<AnyTask>(AnyTask{
            [task] { task.cancel(); },
            [task]() -> asio::awaitable<void> {
                try {
                    auto ending = task.value();
                    co_await std::move(ending);
                } catch (...) {
                }
            }});
        insert(std::move(wrapper));
    }

    // Tasks stored and not yet seen to end.
    std::size_t count() const;

private:
    struct State {
        mutable std::mutex mutex;
        std::unordered_set<std::shared_ptr<AnyTask>> tasks;
    };

    void insert(std::shared_ptr<AnyTask> wrapper);

    std::shared_ptr<State> state_;
};

// Puts the task into the bag, from synchronous code.
template <typename T>
void disposedBy(const Task<T>& task, TaskBag& bag)
{
    bag.store(task);
}

// Puts the task into the bag, from asynchronous code.
template <typename T>
asio::awaitable<void> storeIn(const Task<T>& task, TaskBag& bag)
{
    bag.store(task);
    co_return;
}

} // namespace AsyncPelko
