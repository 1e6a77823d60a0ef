#pragma once
// Runs operation values one at a time, in submission order, while each submitter waits for
// the outcome of its own operation. An operation is any copyable type with
// `asio::awaitable<X> run()`; X is usually std::any (an untyped result), or a concrete type.

#include "AsyncPelko/AsyncQueue.hpp"

#include <asio/awaitable.hpp>

#include <any>
#include <concepts>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace AsyncPelko {

template <typename Op>
concept AsyncQueueOperation = std::copy_constructible<Op> && requires(Op& op) {
    typename decltype(op.run())::value_type;
    typename decltype(op.run())::executor_type;
};

template <AsyncQueueOperation Op>
class AsyncOperationQueue {
public:
    using RunResult = typename decltype(std::declval<Op&>().run())::value_type;

    AsyncOperationQueue() = default;
    AsyncOperationQueue(const AsyncOperationQueue&) = delete;
    AsyncOperationQueue& operator=(const AsyncOperationQueue&) = delete;

    // Runs a copy of `operation` in its turn and returns its result as R. An untyped (std::any)
    // result holding another type is a programming error, reported as std::bad_any_cast.
    template <typename R>
    asio::awaitable<R> performSerially(Op operation)
    {
        return converted<R>(queue_.performSerially(runner(std::move(operation))));
    }

    // Runs a copy of `operation` in its turn; returns once it has finished, dropping its value.
    asio::awaitable<void> performSerially(Op operation) { return performSerially<void>(std::move(operation)); }

    // For diagnostics and tests: whether an operation is running, and how many wait behind it.
    bool isExecuting() const { return queue_.isExecuting(); }
    std::size_t waitingCount() const { return queue_.waitingCount(); }

private:
    static auto runner(Op operation)
    {
        return [operation = std::move(operation)]() mutable -> asio::awaitable<RunResult> {
            auto running = operation.run();
            if constexpr (std::is_void_v<RunResult>) {
                co_await std::move(running);
            } else {
                co_return co_await std::move(running);
            }
        };
    }

    template <typename R>
    static asio::awaitable<R> converted(asio::awaitable<RunResult> waiting)
    {
        if constexpr (std::is_void_v<R>) {
            co_await std::move(waiting);
        } else if constexpr (std::is_same_v<RunResult, std::any> && !std::is_same_v<R, std::any>) {
            auto value = co_await std::move(waiting);
            co_return std::any_cast<R>(std::move(value));
        } else {
            static_assert(std::is_convertible_v<RunResult, R>, "the operation's result does not convert to R");
            co_return static_cast<R>(co_await std::move(waiting));
        }
    }

    AsyncQueue queue_;
};

} // namespace AsyncPelko
