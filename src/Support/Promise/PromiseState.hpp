#pragma once
// Internal: the settle-once cell behind a promise and its resolver, and the move-only
// callable its waiting steps are kept in.

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace Support::detail {

// The stored form of a promise's value: void promises keep an empty marker.
template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// A move-only function object (std::function would demand copyable steps).
template <typename Signature>
class UniqueFunction;

template <typename R, typename... Args>
class UniqueFunction<R(Args...)> {
public:
    UniqueFunction() = default;
    template <typename F>
        requires(!std::is_same_v<std::decay_t<F>, UniqueFunction> && std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
    UniqueFunction(F&& f) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f)))
    {
    }

    R operator()(Args... args) { return impl_->call(std::forward<Args>(args)...); }
    explicit operator bool() const noexcept { return impl_ != nullptr; }

private:
    struct Base {
        virtual ~Base() = default;
        virtual R call(Args... args) = 0;
    };
    template <typename F>
    struct Impl final : Base {
        template <typename G>
        explicit Impl(G&& g) : f(std::forward<G>(g))
        {
        }
        R call(Args... args) override { return f(std::forward<Args>(args)...); }
        F f;
    };

    std::unique_ptr<Base> impl_;
};

inline void requireError(const std::exception_ptr& error, const char* operation)
{
    if (!error) {
        throw std::invalid_argument(std::string(operation) + ": a promise cannot be rejected with a null error");
    }
}

// One error shared by every promise it passes through. The count of std::exception_ptr lives
// in the uninstrumented standard library, so ThreadSanitizer cannot see that an error read on
// one thread is released last on another; a single shared owner makes the order visible.
using SharedError = std::shared_ptr<const std::exception_ptr>;

// Settles at most once. Steps waiting for the outcome are kept until then and each run
// exactly once: on the settling thread, or at once on the attaching thread when the state
// has already settled. The outcome never changes after settling, so steps read it without
// the lock (the lock taken to learn that it settled orders those reads).
template <typename V>
class PromiseState : public std::enable_shared_from_this<PromiseState<V>> {
public:
    using Step = UniqueFunction<void(const std::shared_ptr<const PromiseState>&)>;

    bool fulfill(V value)
    {
        return settle([&] { value_.emplace(std::move(value)); });
    }

    bool reject(std::exception_ptr error)
    {
        requireError(error, "reject");
        return reject(std::make_shared<const std::exception_ptr>(std::move(error)));
    }
    bool reject(SharedError error)
    {
        if (!error || !*error) {
            throw std::invalid_argument("reject: a promise cannot be rejected with a null error");
        }
        return settle([&] { error_ = std::move(error); });
    }

    void whenSettled(Step step)
    {
        {
            std::lock_guard lock(mutex_);
            if (!settled_) {
                steps_.push_back(std::move(step));
                return;
            }
        }
        run(step);
    }

    bool isPending() const
    {
        std::lock_guard lock(mutex_);
        return !settled_;
    }
    bool isFulfilled() const
    {
        std::lock_guard lock(mutex_);
        return settled_ && value_.has_value();
    }
    bool isRejected() const
    {
        std::lock_guard lock(mutex_);
        return settled_ && error_ != nullptr;
    }

    std::optional<V> value() const
    {
        std::lock_guard lock(mutex_);
        return value_;
    }
    std::exception_ptr error() const
    {
        std::lock_guard lock(mutex_);
        return error_ ? *error_ : std::exception_ptr();
    }

    void wait() const
    {
        std::unique_lock lock(mutex_);
        settledChanged_.wait(lock, [&] { return settled_; });
    }

    // Only inside a step, or after wait() or a true isFulfilled()/isRejected().
    const std::optional<V>& settledValue() const noexcept { return value_; }
    const SharedError& settledError() const noexcept { return error_; }

private:
    template <typename Store>
    bool settle(Store&& store)
    {
        std::vector<Step> steps;
        {
            std::lock_guard lock(mutex_);
            if (settled_) {
                return false;
            }
            store();
            settled_ = true;
            steps.swap(steps_);
        }
        settledChanged_.notify_all();
        for (auto& step : steps) {
            run(step);
        }
        return true;
    }

    void run(Step& step)
    {
        const std::shared_ptr<const PromiseState> self = this->shared_from_this();
        try {
            step(self);
        } catch (...) {
            // Steps settle their own promises; one that cannot even post its work (out of
            // memory) must not keep the others from running.
        }
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable settledChanged_;
    bool settled_ = false;
    std::optional<V> value_;
    SharedError error_;
    std::vector<Step> steps_;
};

} // namespace Support::detail
