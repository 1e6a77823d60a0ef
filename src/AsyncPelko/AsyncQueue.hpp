#pragma once
// Runs asynchronous functions strictly one after another, in the order their submissions
// reach the queue, and hands each outcome back to its submitter. A submitter either waits
// (performSerially) or submits and forgets (dispatchOperation). The functions run on the
// shared pool, never two at a time; while one is suspended the queue keeps accepting work.
//
// Per item the queue costs one heap object (the function and, when awaited, its settle-once
// outcome) and the function's own coroutine frame: a single drain coroutine runs the items of
// a busy period back to back instead of starting a task per item.

#include "AsyncPelko/ContextExecutor.hpp"
#include "AsyncPelko/Task.hpp"
#include "AsyncPelko/TaskContext.hpp"
#include "AsyncPelko/detail/Outcome.hpp"
#include "Platform/Dispatch/SharedPool.hpp"

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace AsyncPelko {

namespace detail {

// The result type of an asynchronous function: F() returns asio::awaitable<R>.
template <typename F>
using AsyncResultOf = typename std::invoke_result_t<F&>::value_type;

// The serial state machine behind AsyncQueue and AsyncOperationQueue.
class SerialRunner : public std::enable_shared_from_this<SerialRunner> {
public:
    struct Item {
        virtual ~Item() = default;
        // Runs the function and hands its outcome over; never throws.
        virtual asio::awaitable<void> run() = 0;
    };

    // Appends the item; starts a drain when the queue was idle. Submissions from one thread
    // keep their order.
    void submit(std::shared_ptr<Item> item)
    {
        {
            std::lock_guard lock(mutex_);
            if (executing_) {
                waiting_.push_back(std::move(item));
                return;
            }
            executing_ = true;
        }
        // The drain holds the runner, so queued work outlives the queue's owner.
        auto context = std::make_shared<TaskContext>(currentTaskPriority());
        asio::co_spawn(ContextExecutor(Platform::sharedPool().get_executor(), std::move(context), nullptr),
                       drain(shared_from_this(), std::move(item)), asio::detached);
    }

    bool isExecuting() const
    {
        std::lock_guard lock(mutex_);
        return executing_;
    }

    std::size_t waitingCount() const
    {
        std::lock_guard lock(mutex_);
        return waiting_.size() + batched_.load(std::memory_order_relaxed);
    }

private:
    // Takes the waiting items in batches, so the submitters rarely meet the drain at the lock.
    static asio::awaitable<void> drain(std::shared_ptr<SerialRunner> self, std::shared_ptr<Item> item)
    {
        std::deque<std::shared_ptr<Item>> batch;
        while (item) {
            auto running = item->run();
            co_await std::move(running);
            // The next item starts only after this one's outcome has been handed over.
            item.reset();
            if (batch.empty() && !self->refill(batch)) {
                co_return;
            }
            item = std::move(batch.front());
            batch.pop_front();
            self->batched_.fetch_sub(1, std::memory_order_relaxed);
        }
    }

    bool refill(std::deque<std::shared_ptr<Item>>& batch)
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            executing_ = false;
            return false;
        }
        batch.swap(waiting_);
        batched_.fetch_add(batch.size(), std::memory_order_relaxed);
        return true;
    }

    mutable std::mutex mutex_;
    bool executing_ = false;
    std::deque<std::shared_ptr<Item>> waiting_;
    std::atomic<std::size_t> batched_{0}; // taken by the drain, not started yet
};

// A dispatched function: nobody waits, errors are dropped.
template <typename F>
struct ForgottenItem final : SerialRunner::Item {
    explicit ForgottenItem(F f) : function(std::move(f)) {}

    asio::awaitable<void> run() override
    {
        try {
            co_await function();
        } catch (...) {
        }
    }

    F function;
};

// A function whose submitter waits for its outcome.
template <typename F>
struct AwaitedItem final : SerialRunner::Item {
    using Result = AsyncResultOf<F>;

    explicit AwaitedItem(F f) : function(std::move(f)) {}

    asio::awaitable<void> run() override
    {
        Outcome<Result> o;
        try {
            if constexpr (std::is_void_v<Result>) {
                co_await function();
                o.value = Unit{};
            } else {
                o.value = co_await function();
            }
        } catch (...) {
            o.error = std::current_exception();
        }
        outcome.settle(std::move(o));
    }

    F function;
    SettleOnce<Result> outcome;
};

} // namespace detail

class AsyncQueue {
public:
    AsyncQueue() : runner_(std::make_shared<detail::SerialRunner>()) {}
    // Submissions still waiting run to the end after the queue is destroyed.
    ~AsyncQueue() = default;
    AsyncQueue(const AsyncQueue&) = delete;
    AsyncQueue& operator=(const AsyncQueue&) = delete;

    // Appends `function` (a callable returning asio::awaitable<R>) when awaited, and yields
    // its result or rethrows its error once it has run. The submitter's cancellation does
    // not withdraw the submission. A function must not wait on its own queue.
    template <typename F>
    asio::awaitable<detail::AsyncResultOf<F>> performSerially(F function)
    {
        return submitAndWait(runner_, std::move(function));
    }

    // Appends `function` now and returns; its result and any error are dropped. Functions
    // dispatched one after another from one thread run in that order.
    template <typename F>
    void dispatchOperation(F function)
    {
        static_assert(std::is_invocable_v<F&>, "dispatchOperation takes a function without arguments");
        runner_->submit(std::make_shared<detail::ForgottenItem<F>>(std::move(function)));
    }

    // For diagnostics and tests: whether a function is running, and how many wait behind it.
    bool isExecuting() const { return runner_->isExecuting(); }
    std::size_t waitingCount() const { return runner_->waitingCount(); }

private:
    template <typename F>
    static asio::awaitable<detail::AsyncResultOf<F>> submitAndWait(std::shared_ptr<detail::SerialRunner> runner, F function)
    {
        using Result = detail::AsyncResultOf<F>;
        auto item = std::make_shared<detail::AwaitedItem<F>>(std::move(function));
        runner->submit(item);
        runner.reset();
        auto waiting = detail::awaitSettled<Result>(std::shared_ptr<detail::SettleOnce<Result>>(item, &item->outcome));
        item.reset();
        if constexpr (std::is_void_v<Result>) {
            co_await std::move(waiting);
        } else {
            co_return co_await std::move(waiting);
        }
    }

    std::shared_ptr<detail::SerialRunner> runner_;
};

} // namespace AsyncPelko
