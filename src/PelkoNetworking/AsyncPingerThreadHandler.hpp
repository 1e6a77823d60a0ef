#pragma once
// Owners of the run-loop thread a pinger does all its socket and timer work on: one that
// hands out a thread given to it, and one that makes its thread on first use and ends it when
// the last pinger using it ends.

#include "AsyncPelko/Actor.hpp"
#include "AsyncPelko/AsyncExecutableThread.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace PelkoNetworking {

class AsyncPingerThreadHandlerProtocol {
public:
    using Step = std::function<void()>;
    using ThreadUse = std::function<void(std::shared_ptr<AsyncPelko::AsyncExecutableThread>)>;

    virtual ~AsyncPingerThreadHandlerProtocol() = default;

    // Runs `step` on the owner's thread; rethrows its error.
    virtual asio::awaitable<void> execute(Step step) = 0;
    // Calls `use` (possibly later) with the owner's thread, or with none when it has none, so
    // that whatever must follow the use (ending the thread) is not lost.
    virtual void withThreadIfExists(ThreadUse use) = 0;
    // A pinger using the owner's thread ended; the owner ends a thread of its own when no
    // pinger uses it any more.
    virtual void killThread() = 0;
    // A pinger begins using the owner's thread.
    virtual void retainThread() {}
};

class SingleAsyncPingerThreadHandler final : public AsyncPingerThreadHandlerProtocol {
public:
    explicit SingleAsyncPingerThreadHandler(std::shared_ptr<AsyncPelko::AsyncExecutableThread> thread)
        : thread_(std::move(thread))
    {
    }

    asio::awaitable<void> execute(Step step) override;
    void withThreadIfExists(ThreadUse use) override { use(thread_); }
    // The thread serves every pinger given this owner and outlives them.
    void killThread() override {}

    const std::shared_ptr<AsyncPelko::AsyncExecutableThread>& thread() const noexcept { return thread_; }

private:
    const std::shared_ptr<AsyncPelko::AsyncExecutableThread> thread_;
};

class LazyAsyncPingerThreadHandler final : public AsyncPingerThreadHandlerProtocol,
                                           public std::enable_shared_from_this<LazyAsyncPingerThreadHandler> {
public:
    static constexpr const char* threadName = "LazyAsyncPingerThreadHandler";

    static std::shared_ptr<LazyAsyncPingerThreadHandler> make();
    ~LazyAsyncPingerThreadHandler() override;

    asio::awaitable<void> execute(Step step) override;
    void withThreadIfExists(ThreadUse use) override;
    void killThread() override;
    void retainThread() override;

    // Whether a thread exists now; for tests.
    bool hasThread() const;

private:
    LazyAsyncPingerThreadHandler() = default;
    static asio::awaitable<void> useThread(std::shared_ptr<LazyAsyncPingerThreadHandler> self, ThreadUse use);
    static asio::awaitable<void> endUse(std::shared_ptr<LazyAsyncPingerThreadHandler> self);

    AsyncPelko::Actor actor_;
    mutable std::mutex mutex_;
    std::shared_ptr<AsyncPelko::AsyncExecutableThread> thread_;
    std::size_t users_ = 0;
};

} // namespace PelkoNetworking
