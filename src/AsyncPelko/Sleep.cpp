/*
 * Suspends a coroutine until a clock timer fires or its task is cancelled, whichever wins. Both
 * paths meet in one shared SleepOp, whose done flag lets a single outcome resume the caller.
 * sleepFor turns its duration into a deadline and awaits sleepUntil, which arms the timer first
 * and the cancel hook second.
 */
#include "AsyncPelko/Sleep.hpp"

#include "AsyncPelko/Errors.hpp"
#include "AsyncPelko/TaskContext.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <functional>
#include <mutex>

namespace AsyncPelko {

namespace {

struct SleepOp {
    std::mutex mutex;
    bool done = false;
    std::function<void(std::exception_ptr)> complete;
    std::shared_ptr<Platform::Clock> clock;
    Platform::Clock::TimerId timer = 0;
    std::shared_ptr<TaskContext> context;
    TaskContext::HookId hook = 0;

    void finish(std::exception_ptr error)
    {
        std::function<void(std::exception_ptr)> c;
        TaskContext::HookId h;
        {
            std::lock_guard lock(mutex);
            if (done) {
                return;
            }
            done = true;
            c = std::move(complete);
            h = hook;
        }
        // A hook of 0 means none was registered, as when the task was cancelled before the sleep
        // began.
        if (context && h != 0) {
            context->removeCancelHook(h);
        }
        c(error);
    }

    // If the timer can no longer be cancelled, completion is left to the timer's own callback.
    void cancelled()
    {
        if (clock->cancel(timer)) {
            finish(std::make_exception_ptr(CancellationError{}));
        }
    }
};

} // namespace

asio::awaitable<void> sleepUntil(Platform::Clock::TimePoint deadline, std::shared_ptr<Platform::Clock> clock)
{
    if (!clock) {
        clock = Platform::Clock::current();
    }
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr)>(
        [&](auto handler) {
            auto ex = asio::get_associated_executor(handler);
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            auto op = std::make_shared<SleepOp>();
            // std::function needs a copyable target and the handler is move-only, hence the
            // shared_ptr. Posting resumes the coroutine on its own executor, not inside the timer
            // or cancel call.
            op->complete = [h, ex](std::exception_ptr e) { asio::post(ex, [h, e]() mutable { (*h)(e); }); };
            op->clock = clock;
            op->context = TaskContext::current();
            if (op->context && op->context->isCancelled()) {
                op->finish(std::make_exception_ptr(CancellationError{}));
                return;
            }
            bool alreadyCancelled = false;
            {
                // Held across both registrations: a timer firing at once on another thread waits
                // in finish() until the hook is stored, else it would read 0 and leave the hook
                // registered.
                std::lock_guard lock(op->mutex);
                op->timer = clock->schedule(deadline, [op] { op->finish(nullptr); });
                if (op->context) {
                    op->hook = op->context->addCancelHook([op] { op->cancelled(); });
                    alreadyCancelled = op->hook == 0;
                }
            }
            // Called after the lock is released, because finish() takes the same non-recursive
            // mutex.
            if (alreadyCancelled) {
                op->cancelled();
            }
        },
        asio::use_awaitable);
}

asio::awaitable<void> sleepFor(Platform::Clock::Duration duration, std::shared_ptr<Platform::Clock> clock)
{
    // Resolved before now() is read, so the deadline and the timer use one clock: now at 10 s plus
    // 3 s gives 13 s.
    if (!clock) {
        clock = Platform::Clock::current();
    }
    const auto deadline = clock->now() + duration;
    co_await sleepUntil(deadline, std::move(clock));
}

} // namespace AsyncPelko
