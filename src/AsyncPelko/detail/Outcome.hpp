#pragma once
// A settled result: a value or an error. Waiters registered before settlement are called
// once it happens, each on its own executor.

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace AsyncPelko::detail {

struct Unit {};

template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;

template <typename T>
struct Outcome {
    std::optional<Stored<T>> value;
    std::exception_ptr error;
};

template <typename T>
class SettleOnce {
public:
    using Waiter = std::function<void(const Outcome<T>&)>;

    // False when already settled.
    bool settle(Outcome<T> outcome)
    {
        std::vector<Waiter> waiters;
        {
            std::lock_guard lock(mutex_);
            if (outcome_) {
                return false;
            }
            outcome_ = std::move(outcome);
            waiters.swap(waiters_);
        }
        settled_.notify_all();
        for (auto& w : waiters) {
            w(*outcome_);
        }
        return true;
    }

    bool isSettled() const
    {
        std::lock_guard lock(mutex_);
        return outcome_.has_value();
    }

    // Calls `w` now (on this thread) if settled, else on the settling thread.
    void onSettled(Waiter w)
    {
        {
            std::lock_guard lock(mutex_);
            if (!outcome_) {
                waiters_.push_back(std::move(w));
                return;
            }
        }
        w(*outcome_);
    }

    const Outcome<T>& waitBlocking() const
    {
        std::unique_lock lock(mutex_);
        settled_.wait(lock, [&] { return outcome_.has_value(); });
        return *outcome_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable settled_;
    std::optional<Outcome<T>> outcome_;
    std::vector<Waiter> waiters_;
};

// Awaits a SettleOnce from a coroutine; the coroutine resumes on its own executor.
// (The initiations are named locals: g++ 12 destroys a lambda temporary inside a co_await
// expression twice.)
template <typename T>
asio::awaitable<T> awaitSettled(std::shared_ptr<SettleOnce<T>> state)
{
    if constexpr (std::is_void_v<T>) {
        auto initiation = [state](auto handler) {
                auto ex = asio::get_associated_executor(handler);
                state->onSettled([h = std::make_shared<decltype(handler)>(std::move(handler)), ex](const Outcome<T>& o) {
                    asio::post(ex, [h, e = o.error]() mutable { (*h)(e); });
                });
            };
        co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr)>(initiation, asio::use_awaitable);
    } else {
        auto initiation = [state](auto handler) {
                auto ex = asio::get_associated_executor(handler);
                // The outcome stays in `state`, which the posted call keeps alive, so each waiter
                // copies the value once, into its own result.
                state->onSettled([h = std::make_shared<decltype(handler)>(std::move(handler)), ex, state](const Outcome<T>& o) {
                    asio::post(ex, [h, state, settled = &o]() mutable {
                        if (settled->error) {
                            (*h)(settled->error, std::optional<T>{});
                        } else {
                            (*h)(nullptr, settled->value);
                        }
                    });
                });
            };
        auto value = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, std::optional<T>)>(
            initiation, asio::use_awaitable);
        co_return std::move(*value);
    }
}

} // namespace AsyncPelko::detail
