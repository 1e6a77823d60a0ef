#pragma once
// A task whose outcome is supplied later, from outside, exactly once. The constructors start
// a main task that suspends at once; whoever holds the pending task resumes it with a value
// or an error, and everyone awaiting `task()` receives that outcome. A resume waits until the
// main task has begun, so it may be called before the task has even been scheduled.

#include "AsyncPelko/Continuation.hpp"
#include "AsyncPelko/Task.hpp"
#include "AsyncPelko/TaskSleep.hpp"
#include "AsyncPelko/detail/Outcome.hpp"
#include "Platform/Dispatch/Clock.hpp"

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace AsyncPelko {

// Thrown to every resume call after the first (and to a timeout that lost the race).
class PendingTaskError : public std::runtime_error {
public:
    enum class Code { continuationResumedMoreThanOneTime };

    explicit PendingTaskError(Code code);
    static PendingTaskError continuationResumedMoreThanOneTime()
    {
        return PendingTaskError(Code::continuationResumedMoreThanOneTime);
    }

    Code code() const noexcept { return code_; }
    friend bool operator==(const PendingTaskError& a, const PendingTaskError& b) noexcept { return a.code_ == b.code_; }

private:
    Code code_;
};

// Misuse that the type system cannot rule out here: an error for a non-throwing pending task,
// or an outcome with neither a value nor an error. Nothing is claimed or changed.
struct PendingTaskMisuse : std::logic_error {
    explicit PendingTaskMisuse(const std::string& what) : std::logic_error(what) {}
};

template <typename T>
class PendingTask : public std::enable_shared_from_this<PendingTask<T>> {
    struct Private {};

public:
    using Outcome = detail::Outcome<T>;
    using Value = detail::Stored<T>; // detail::Unit for void

    static Outcome success(Value value) { return Outcome{std::move(value), nullptr}; }
    static Outcome failure(std::exception_ptr error) { return Outcome{std::nullopt, std::move(error)}; }

    // Non-throwing, attached: without `priority` the main task takes the caller's. When both
    // `timeout` (seconds) and `onTimeout` are given, `onTimeout` is supplied if nobody has
    // resumed the task `timeout` seconds after it began. NaN and negative timeouts count as 0,
    // +infinity as no timeout.
    static std::shared_ptr<PendingTask> make(std::optional<TaskPriority> priority = std::nullopt,
                                             std::optional<double> timeout = std::nullopt,
                                             std::optional<Value> onTimeout = std::nullopt,
                                             std::shared_ptr<Platform::Clock> clock = nullptr)
    {
        std::optional<Outcome> prepared;
        if (onTimeout) {
            prepared = success(std::move(*onTimeout));
        }
        return start("PendingTask::make(priority, timeout, onTimeout)", false, true, priority, timeout,
                     std::move(prepared), std::move(clock));
    }

    // Throwing, attached; `onTimeout` may be a value or an error.
    static std::shared_ptr<PendingTask> makeThrowing(std::optional<TaskPriority> priority = std::nullopt,
                                                     std::optional<double> timeout = std::nullopt,
                                                     std::optional<Outcome> onTimeout = std::nullopt,
                                                     std::shared_ptr<Platform::Clock> clock = nullptr)
    {
        if (onTimeout && !onTimeout->value && !onTimeout->error) {
            throw PendingTaskMisuse("PendingTask::makeThrowing: the timeout outcome holds neither a value nor an error");
        }
        return start("PendingTask::makeThrowing(priority, timeout, onTimeout)", true, true, priority, timeout,
                     std::move(onTimeout), std::move(clock));
    }

    // Non-throwing, detached: takes neither the caller's priority nor its actor.
    static std::shared_ptr<PendingTask> makeDetached(std::optional<TaskPriority> priority = std::nullopt)
    {
        return start("PendingTask::makeDetached(priority)", false, false, priority, std::nullopt, std::nullopt,
                     nullptr);
    }

    // Throwing, detached.
    static std::shared_ptr<PendingTask> makeThrowingDetached(std::optional<TaskPriority> priority = std::nullopt)
    {
        return start("PendingTask::makeThrowingDetached(priority)", true, false, priority, std::nullopt,
                     std::nullopt, nullptr);
    }

    PendingTask(Private, const char* label, bool throwing, std::optional<Platform::Clock::Duration> timeout,
                std::optional<Outcome> onTimeout, std::shared_ptr<Platform::Clock> clock)
        : label_(label), throwing_(throwing), timeout_(timeout), onTimeout_(std::move(onTimeout)),
          clock_(std::move(clock))
    {
    }
    PendingTask(const PendingTask&) = delete;
    PendingTask& operator=(const PendingTask&) = delete;

    // The main task; its value (or error) is the outcome supplied by the first resume.
    const Task<T>& task() const { return *task_; }
    bool isThrowing() const noexcept { return throwing_; }

    // True once a resume (or the timeout) has claimed the task, possibly before the outcome
    // has reached the main task.
    asio::awaitable<bool> didUtilizeContinuation() const { return readClaimed(this->shared_from_this()); }

    // Returns once the outcome has been handed to the main task; throws PendingTaskError when
    // the task was claimed before.
    asio::awaitable<void> resumeWith(Outcome outcome) { return resumeOn(this->shared_from_this(), std::move(outcome)); }

    template <typename U = T>
        requires(!std::is_void_v<U>)
    asio::awaitable<void> resumeReturning(U value)
    {
        return resumeWith(success(std::move(value)));
    }

    template <typename U = T>
        requires std::is_void_v<U>
    asio::awaitable<void> resumeReturning()
    {
        return resumeWith(success(detail::Unit{}));
    }

    asio::awaitable<void> resumeThrowing(std::exception_ptr error) { return resumeWith(failure(std::move(error))); }

    template <typename E>
        requires(!std::is_same_v<std::decay_t<E>, std::exception_ptr>)
    asio::awaitable<void> resumeThrowing(E error)
    {
        return resumeThrowing(std::make_exception_ptr(std::move(error)));
    }

private:
    using Handed = detail::SettleOnce<Continuation<T>>;

    static std::shared_ptr<PendingTask> start(const char* label, bool throwing, bool attached,
                                              std::optional<TaskPriority> priority, std::optional<double> timeout,
                                              std::optional<Outcome> onTimeout, std::shared_ptr<Platform::Clock> clock)
    {
        // A timeout needs both halves; "never" is no timeout at all.
        std::optional<Platform::Clock::Duration> delay;
        if (timeout && onTimeout) {
            delay = detail::durationFromSeconds(*timeout);
        }
        if (!delay) {
            onTimeout.reset();
        } else if (!clock) {
            clock = Platform::Clock::current();
        }
        auto self = std::make_shared<PendingTask>(Private{}, label, throwing, delay, std::move(onTimeout),
                                                  std::move(clock));
        if (attached && !priority) {
            priority = currentTaskPriority();
        }
        // Neither kind is bound to the caller's actor: the constructors are not isolated to one.
        // The main task holds the pending task only until it has handed its continuation over;
        // from then on the holders of the pending task (and its timeout) keep it.
        auto body = [owner = self, label]() mutable -> asio::awaitable<T> {
            auto deliver = [held = std::move(owner)](Continuation<T> continuation) mutable {
                held->delivered(std::move(continuation));
                held.reset();
            };
            auto waiting = withContinuation<T>(std::string(label), std::move(deliver));
            if constexpr (std::is_void_v<T>) {
                co_await std::move(waiting);
            } else {
                co_return co_await std::move(waiting);
            }
        };
        self->task_.emplace(Task<T>::detached(std::move(body), priority));
        return self;
    }

    // Runs inside the main task, as it begins.
    void delivered(Continuation<T> continuation)
    {
        handed_.settle(detail::Outcome<Continuation<T>>{std::move(continuation), nullptr});
        if (!onTimeout_) {
            return;
        }
        // Counted from here, and run with the main task's priority but bound to no actor.
        auto timer = [self = this->shared_from_this()]() -> asio::awaitable<void> {
            try {
                auto sleeping = detail::sleepClamped(self->timeout_, self->clock_);
                co_await std::move(sleeping);
            } catch (...) {
                // A failed sleep counts as elapsed.
            }
            if (self->claimed_.load(std::memory_order_acquire)) {
                co_return;
            }
            try {
                auto resuming = resumeOn(self, *self->onTimeout_);
                co_await std::move(resuming);
            } catch (...) {
                // A resume got there first.
            }
        };
        Task<void>::detached(std::move(timer), currentTaskPriority());
    }

    static asio::awaitable<bool> readClaimed(std::shared_ptr<const PendingTask> self)
    {
        co_return self->claimed_.load(std::memory_order_acquire);
    }

    static asio::awaitable<void> resumeOn(std::shared_ptr<PendingTask> self, Outcome outcome)
    {
        if (!outcome.value && !outcome.error) {
            throw PendingTaskMisuse(std::string(self->label_) + ": resumed with neither a value nor an error");
        }
        if (outcome.error && !self->throwing_) {
            throw PendingTaskMisuse(std::string(self->label_) + ": a non-throwing pending task cannot be resumed with an error");
        }
        if (self->claimed_.exchange(true, std::memory_order_acq_rel)) {
            throw PendingTaskError::continuationResumedMoreThanOneTime();
        }
        // Waits until the main task has begun and handed its continuation over.
        auto handing = detail::awaitSettled<Continuation<T>>(std::shared_ptr<Handed>(self, &self->handed_));
        Continuation<T> main = co_await std::move(handing);
        main.resumeWith(std::move(outcome));
    }

    const char* const label_;
    const bool throwing_;
    const std::optional<Platform::Clock::Duration> timeout_;
    const std::optional<Outcome> onTimeout_;
    const std::shared_ptr<Platform::Clock> clock_;
    std::atomic<bool> claimed_{false};
    Handed handed_;
    std::optional<Task<T>> task_;
};

} // namespace AsyncPelko

template <>
struct std::hash<AsyncPelko::PendingTaskError> {
    std::size_t operator()(const AsyncPelko::PendingTaskError& error) const noexcept
    {
        return std::hash<int>{}(static_cast<int>(error.code()));
    }
};
