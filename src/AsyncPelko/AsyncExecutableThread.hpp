#pragma once
// A dedicated thread that only runs its run loop until cancelled. Asynchronous code hands it
// synchronous closures and awaits their results; each closure runs on that thread, so run-loop
// work the closure schedules is served by the same thread.

#include "AsyncPelko/Continuation.hpp"
#include "AsyncPelko/Errors.hpp"
#include "AsyncPelko/Task.hpp"
#include "Platform/RunLoop.hpp"
#include "Platform/RunLoopThread.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

namespace AsyncPelko {

class AsyncExecutableThread {
public:
    static constexpr const char* nameSuffix = "-AsyncExecutableThread";

    // Returns at once; the thread starts asynchronously.
    explicit AsyncExecutableThread(const std::string& name);
    ~AsyncExecutableThread();
    AsyncExecutableThread(const AsyncExecutableThread&) = delete;
    AsyncExecutableThread& operator=(const AsyncExecutableThread&) = delete;

    const std::string& name() const noexcept { return thread_->name(); }

    // Runs `closure` on the thread and returns its value or rethrows its error. Fails with
    // CancellationError when the thread is cancelled before the closure could run.
    template <typename F>
    asio::awaitable<std::invoke_result_t<F&>> execute(F closure)
    {
        using R = std::invoke_result_t<F&>;
        auto core = core_;
        auto runLoopTask = runLoopTask_;
        auto wrapper = co_await runLoopTask.value();
        auto shared = std::make_shared<F>(std::move(closure));
        auto start = [core, wrapper, shared](Continuation<R> continuation) {
            const auto id = core->admit([continuation] { continuation.resumeThrowing(CancellationError{}); });
            if (id == 0) {
                continuation.resumeThrowing(CancellationError{});
                return;
            }
            wrapper.runLoop->perform([core, id, shared, continuation] {
                if (core->claim(id)) {
                    resumeWithResultOf(continuation, *shared);
                }
            });
            wrapper.runLoop->wakeUp();
        };
        co_return co_await withContinuation<R>("execute(_:)", std::move(start));
    }

    // Returns at once; the thread ends shortly after. Closures not yet run, and later
    // execute() calls, fail with CancellationError.
    void cancel();

private:
    struct RunLoopWrapper {
        std::shared_ptr<Platform::RunLoop> runLoop;
    };

    struct Core {
        std::atomic<bool> cancelled{false};
        std::mutex mutex;
        std::optional<Continuation<RunLoopWrapper>> runLoopTaskContinuation;
        bool closed = false;
        std::map<std::uint64_t, std::function<void()>> pending; // failure paths of closures not yet run
        std::uint64_t nextId = 1;

        // 0 when the thread no longer takes work.
        std::uint64_t admit(std::function<void()> fail);
        // True when the caller owns the job (it was still pending).
        bool claim(std::uint64_t id);
        // Refuses new work and fails every job not yet run.
        void close();
    };

    static void main(const std::shared_ptr<Core>& core);

    std::shared_ptr<Core> core_;
    std::shared_ptr<Platform::RunLoopThread> thread_;
    Task<RunLoopWrapper> runLoopTask_;
};

// Keys of an AsyncExecutableThreadProvider: hashable values naming their thread.
template <typename K>
concept AsyncExecutableThreadName = requires(const K& key) {
    { key.threadName() } -> std::convertible_to<std::string>;
    { std::hash<K>{}(key) } -> std::convertible_to<std::size_t>;
    { key == key } -> std::convertible_to<bool>;
};

} // namespace AsyncPelko
