#pragma once
// One-shot continuations: the handle of a suspended task, resumed exactly once with a value
// or an error. A second resume is reported to its caller with ContinuationMisuse.

#include "AsyncPelko/Errors.hpp"
#include "AsyncPelko/detail/Outcome.hpp"

#include <memory>
#include <string>
#include <utility>

namespace AsyncPelko {

template <typename T>
class Continuation {
public:
    Continuation(std::shared_ptr<detail::SettleOnce<T>> state, std::string label)
        : state_(std::move(state)), label_(std::make_shared<const std::string>(std::move(label)))
    {
    }

    template <typename U = T>
        requires(!std::is_void_v<U>)
    void resume(U value) const
    {
        settle(detail::Outcome<T>{std::move(value), nullptr});
    }

    template <typename U = T>
        requires std::is_void_v<U>
    void resume() const
    {
        settle(detail::Outcome<T>{detail::Unit{}, nullptr});
    }

    void resumeThrowing(std::exception_ptr error) const { settle(detail::Outcome<T>{std::nullopt, std::move(error)}); }

    template <typename E>
    void resumeThrowing(E error) const
    {
        resumeThrowing(std::make_exception_ptr(std::move(error)));
    }

    void resumeWith(detail::Outcome<T> outcome) const { settle(std::move(outcome)); }

    const std::string& label() const { return *label_; }

    // Suspends the caller; `start` receives the continuation before the caller suspends.
    template <typename F>
    static asio::awaitable<T> with(std::string label, F start)
    {
        auto state = std::make_shared<detail::SettleOnce<T>>();
        Continuation continuation(state, std::move(label));
        start(continuation);
        co_return co_await detail::awaitSettled<T>(state);
    }

private:
    void settle(detail::Outcome<T> outcome) const
    {
        if (!state_->settle(std::move(outcome))) {
            throw ContinuationMisuse(*label_);
        }
    }

    std::shared_ptr<detail::SettleOnce<T>> state_;
    std::shared_ptr<const std::string> label_;
};

// Resumes `continuation` with what `fn()` returns, or with what it throws.
template <typename T, typename F>
void resumeWithResultOf(const Continuation<T>& continuation, F& fn)
{
    try {
        if constexpr (std::is_void_v<T>) {
            fn();
            continuation.resume();
        } else {
            continuation.resume(fn());
        }
    } catch (...) {
        continuation.resumeThrowing(std::current_exception());
    }
}

template <typename T, typename F>
asio::awaitable<T> withContinuation(std::string label, F start)
{
    return Continuation<T>::with(std::move(label), std::move(start));
}

} // namespace AsyncPelko
