/*
 * Passes elements from a producer to a consumer through one mutex-guarded storage that both sides
 * share. A yielded element goes straight to a suspended next() call if there is one, and into the
 * buffer otherwise; next() empties the buffer before it reports the end. Finishing, task
 * cancellation and the loss of the last consumer handle all go through terminate(), where the
 * first caller decides the outcome. State changes under the lock, while handlers and waiters are
 * called after it is released.
 */
#pragma once
// Asynchronous streams with a producer continuation: unbounded buffering, one consumer, and a
// termination handler that runs once, when the producer finishes or the consumer stops
// (its task was cancelled or every handle to the stream was dropped).

#include "AsyncPelko/TaskContext.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace AsyncPelko {

// finished leaves buffered elements to be read; cancelled discards them.
enum class StreamTermination { finished, cancelled };
// enqueued also covers an element handed directly to a waiting consumer.
enum class YieldResult { enqueued, terminated };

// Copies of a stream share one token and one buffer, so an element read through one copy is gone
// for the others.
template <typename T, bool Throwing>
class BasicAsyncStream {
    // A waiter is stored only while the buffer is empty and the stream is open, so a waiter and
    // buffered elements never coexist.
    struct Storage {
        std::mutex mutex;
        std::deque<T> buffer;
        bool terminated = false;        // no further element is accepted
        // Set by whichever path reports the failure first; later next() calls then see a plain
        // end.
        bool failureDelivered = false;
        std::exception_ptr failure;
        std::function<void(StreamTermination)> onTermination;
        // The suspended next() call. Whoever exchanges it out under the lock is the one to call
        // it, which keeps the resumption single.
        std::function<void(std::optional<T>, std::exception_ptr)> waiter;
        std::shared_ptr<TaskContext> waiterContext;
        // 0 means no hook is registered.
        TaskContext::HookId waiterHook = 0;

        // Ends the stream; returns the handler to run outside the lock.
        std::function<void(StreamTermination)> terminateLocked(bool cancelled)
        {
            if (terminated) {
                return {};
            }
            terminated = true;
            // With 1 and 2 buffered, finishing still lets next() return 1, then 2, then nothing;
            // cancelling makes the very next call return nothing.
            if (cancelled) {
                buffer.clear();
            }
            // Moving the handler out makes it run once and drops the storage's hold on whatever it
            // captured.
            return std::exchange(onTermination, {});
        }

        void terminate(StreamTermination reason, std::exception_ptr error = nullptr)
        {
            std::function<void(StreamTermination)> handler;
            std::function<void(std::optional<T>, std::exception_ptr)> w;
            std::shared_ptr<TaskContext> ctx;
            TaskContext::HookId hook = 0;
            {
                std::lock_guard lock(mutex);
                if (terminated) {
                    return;
                }
                // A non-throwing stream leaves failure null, so its consumer sees just the end.
                if (reason == StreamTermination::finished && Throwing) {
                    failure = error;
                }
                handler = terminateLocked(reason == StreamTermination::cancelled);
                if (waiter && buffer.empty()) {
                    w = std::exchange(waiter, {});
                    ctx = std::exchange(waiterContext, {});
                    hook = std::exchange(waiterHook, 0);
                    // The waiter taken here receives the failure below, so no later call may
                    // rethrow it.
                    if (failure) {
                        failureDelivered = true;
                    }
                }
            }
            if (ctx && hook) {
                ctx->removeCancelHook(hook);
            }
            // The termination handler runs before the waiting consumer is woken, so a consumer
            // that has seen the end can rely on the handler having run.
            if (handler) {
                handler(reason);
            }
            if (w) {
                // failure is not written again once terminated is set, so it can be read here
                // without the lock.
                w(std::nullopt, failure && reason == StreamTermination::finished ? failure : nullptr);
            }
        }
    };

    // Destroyed with the last consumer handle: the consumer has gone.
    struct ConsumerToken {
        explicit ConsumerToken(std::shared_ptr<Storage> s) : storage(std::move(s)) {}
        ConsumerToken(const ConsumerToken&) = delete;
        ConsumerToken& operator=(const ConsumerToken&) = delete;
        // Does nothing if the stream has already ended, so elements of a finished stream are not
        // reported as cancelled.
        ~ConsumerToken() { storage->terminate(StreamTermination::cancelled); }
        std::shared_ptr<Storage> storage;
    };

public:
    using Element = T;

    class Continuation {
    public:
        explicit Continuation(std::shared_ptr<Storage> storage) : storage_(std::move(storage)) {}

        YieldResult yield(T value) const
        {
            std::function<void(std::optional<T>, std::exception_ptr)> w;
            std::shared_ptr<TaskContext> ctx;
            TaskContext::HookId hook = 0;
            {
                std::lock_guard lock(storage_->mutex);
                if (storage_->terminated) {
                    return YieldResult::terminated;
                }
                // Nothing limits the buffer: a producer faster than its consumer makes it grow,
                // and yield() never blocks for space.
                if (!storage_->waiter) {
                    storage_->buffer.push_back(std::move(value));
                    return YieldResult::enqueued;
                }
                // Taken together under the lock, so a concurrent terminate() finds no waiter and
                // cannot resume the same call a second time.
                w = std::exchange(storage_->waiter, {});
                ctx = std::exchange(storage_->waiterContext, {});
                hook = std::exchange(storage_->waiterHook, 0);
            }
            if (ctx && hook) {
                // A hook left behind would let a later cancellation end the stream and clear its
                // buffer although this call has already been served.
                ctx->removeCancelHook(hook);
            }
            w(std::move(value), nullptr);
            return YieldResult::enqueued;
        }

        void finish() const { storage_->terminate(StreamTermination::finished); }

        // A template so that the overload exists only for throwing streams. A null error ends the
        // stream just as finish() does.
        template <bool B = Throwing>
            requires B
        void finish(std::exception_ptr error) const
        {
            storage_->terminate(StreamTermination::finished, std::move(error));
        }

        // Runs once when the stream ends; at once if it has ended already.
        void setOnTermination(std::function<void(StreamTermination)> handler) const
        {
            {
                std::lock_guard lock(storage_->mutex);
                if (!storage_->terminated) {
                    // Replaces a handler set earlier; only the last one is run.
                    storage_->onTermination = std::move(handler);
                    return;
                }
            }
            handler(StreamTermination::finished);
        }

    private:
        // Holds the storage and not the consumer token, so a producer does not keep the stream
        // open. After the last consumer handle goes, yield() returns terminated.
        std::shared_ptr<Storage> storage_;
    };

    // Has no position of its own: iterators of one stream take from the same buffer. Each holds
    // the token, so an iterator keeps the stream open after the stream object is gone.
    class Iterator {
    public:
        explicit Iterator(std::shared_ptr<ConsumerToken> token) : token_(std::move(token)) {}
        // The next element, or nothing at the end; a throwing stream rethrows its failure once.
        asio::awaitable<std::optional<T>> next() { return nextOf(token_); }

    private:
        std::shared_ptr<ConsumerToken> token_;
    };

    // `build` receives the continuation before the stream is returned.
    template <typename F>
    static BasicAsyncStream make(F build)
    {
        auto storage = std::make_shared<Storage>();
        // The token exists before build runs, so if build throws, its destruction ends the stream
        // as cancelled. Elements yielded inside build are simply buffered.
        BasicAsyncStream stream(std::make_shared<ConsumerToken>(storage));
        build(Continuation(storage));
        return stream;
    }

    static std::pair<BasicAsyncStream, Continuation> makeStream()
    {
        auto storage = std::make_shared<Storage>();
        return {BasicAsyncStream(std::make_shared<ConsumerToken>(storage)), Continuation(storage)};
    }

    Iterator makeAsyncIterator() const { return Iterator(token_); }
    asio::awaitable<std::optional<T>> next() const { return nextOf(token_); }

private:
    explicit BasicAsyncStream(std::shared_ptr<ConsumerToken> token) : token_(std::move(token)) {}

    // Takes the token by value, so the coroutine frame counts as a consumer handle and a pending
    // call survives the loss of the stream object.
    static asio::awaitable<std::optional<T>> nextOf(std::shared_ptr<ConsumerToken> token)
    {
        auto storage = token->storage;
        {
            std::unique_lock lock(storage->mutex);
            // Checked before the end and before cancellation, so elements already buffered are
            // delivered first.
            if (!storage->buffer.empty()) {
                T value = std::move(storage->buffer.front());
                storage->buffer.pop_front();
                co_return std::optional<T>(std::move(value));
            }
            if (storage->terminated) {
                if (storage->failure && !storage->failureDelivered) {
                    storage->failureDelivered = true;
                    std::rethrow_exception(storage->failure);
                }
                co_return std::nullopt;
            }
        }
        auto context = TaskContext::current();
        // Cancellation ends the whole stream, not just this call, and the consumer gets nothing
        // instead of an error.
        if (context && context->isCancelled()) {
            storage->terminate(StreamTermination::cancelled);
            co_return std::nullopt;
        }
        // A non-null exception_ptr passed to the handler is rethrown from the co_await.
        co_return co_await asio::async_initiate<const asio::use_awaitable_t<>,
                                                void(std::exception_ptr, std::optional<T>)>(
            [&](auto handler) {
                auto ex = asio::get_associated_executor(handler);
                // The handler is move-only, while std::function needs a copyable callable, so it
                // is shared.
                auto h = std::make_shared<decltype(handler)>(std::move(handler));
                // An element and the end travel apart: g++ 12 misreads moves of an empty
                // optional as reads of uninitialised memory.
                auto deliver = [h, ex](std::optional<T> value, std::exception_ptr error) {
                    // Posting resumes the consumer on its own executor rather than inside the
                    // producer's yield() or finish().
                    if (value) {
                        asio::post(ex, [h, element = std::move(*value)]() mutable {
                            (*h)(nullptr, std::optional<T>(std::move(element)));
                        });
                    } else {
                        asio::post(ex, [h, error]() mutable { (*h)(error, std::optional<T>()); });
                    }
                };
                // Held from this second check until the waiter is stored; otherwise an element
                // could be buffered in between and leave the consumer asleep.
                std::unique_lock lock(storage->mutex);
                // An element or the end may have arrived since the check above.
                if (!storage->buffer.empty()) {
                    T value = std::move(storage->buffer.front());
                    storage->buffer.pop_front();
                    lock.unlock();
                    deliver(std::move(value), nullptr);
                    return;
                }
                if (storage->terminated) {
                    std::exception_ptr error;
                    if (storage->failure && !storage->failureDelivered) {
                        storage->failureDelivered = true;
                        error = storage->failure;
                    }
                    lock.unlock();
                    deliver(std::nullopt, error);
                    return;
                }
                storage->waiter = deliver;
                storage->waiterContext = context;
                if (context) {
                    // A strong reference would form a cycle, as the storage holds the context and
                    // the context holds the hook.
                    std::weak_ptr<Storage> weak = storage;
                    storage->waiterHook = context->addCancelHook([weak] {
                        if (auto s = weak.lock()) {
                            s->terminate(StreamTermination::cancelled);
                        }
                    });
                    // Without a hook, cancellation could not wake this call, so the stream ends
                    // now. terminate() takes the waiter just stored and locks the same mutex,
                    // which must be released first.
                    if (storage->waiterHook == 0) {
                        lock.unlock();
                        storage->terminate(StreamTermination::cancelled);
                    }
                }
            },
            asio::use_awaitable);
    }

    std::shared_ptr<ConsumerToken> token_;
};

template <typename T>
using AsyncStream = BasicAsyncStream<T, false>;
template <typename T>
using AsyncThrowingStream = BasicAsyncStream<T, true>;

// Anything iterated with makeAsyncIterator() and co_await next() -> optional<Element>.
template <typename S>
concept AsyncSequence = requires(const S& s) {
    typename S::Element;
    s.makeAsyncIterator();
};

} // namespace AsyncPelko
