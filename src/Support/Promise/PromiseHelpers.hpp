#pragma once
// Operations on top of the promises library: a deadline for a promise, re-running a failing
// asynchronous operation, and a single notification or key-value change as a promise.
// (Replacing the error of a promise is Promise::mapError; the deadline is also
// Promise::timeout.)

#include "Platform/Foundation/KeyValueObserving.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Support/Promise/Promise.hpp"
#include "Support/Promise/PromiseError.hpp"
#include "Support/Promise/Rejectable.hpp"

#include <any>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace Support {

namespace detail {

template <typename T, typename Body>
class RetryChain : public std::enable_shared_from_this<RetryChain<T, Body>> {
public:
    RetryChain(std::int64_t times, double cooldown, Body body)
        : times_(times), cooldown_(cooldown), body_(std::move(body))
    {
    }

    Promise<T> attempt()
    {
        auto self = this->shared_from_this();
        const Promise<T> current = start();
        // Weakly: the step is kept by that very promise until it settles.
        std::weak_ptr<PromiseState<Stored<T>>> failing = Access::state(current);
        return current.recover(PromiseConfiguration::defaultMapQueue(), std::nullopt,
                               CatchPolicy::allErrorsExceptCancellation,
                               [self, failing](std::exception_ptr error) { return self->failed(failing, error); });
    }

private:
    Promise<T> start()
    {
        try {
            return body_();
        } catch (...) {
            // A body that throws instead of returning a failed promise fails this attempt.
            return Promise<T>::rejected(std::current_exception());
        }
    }

    // Runs on the default intermediate-step queue, after the attempt before has ended: the
    // attempts are strictly sequential, so the counter needs no lock.
    Promise<T> failed(const std::weak_ptr<PromiseState<Stored<T>>>& failing, std::exception_ptr error)
    {
        ++attempts_;
        if (attempts_ > times_) {
            // The failed attempt itself, so its error passes on as the same shared error.
            if (auto state = failing.lock()) {
                return Access::wrap<T>(std::move(state));
            }
            return Promise<T>::rejected(std::move(error));
        }
        auto self = this->shared_from_this();
        return after(cooldown_).then(PromiseConfiguration::defaultMapQueue(), std::nullopt,
                                     [self] { return self->attempt(); });
    }

    const std::int64_t times_;
    const double cooldown_;
    Body body_;
    std::int64_t attempts_ = 0;
};

} // namespace detail

// Calls `body` now, on the calling thread, and again after each failure, up to `times`
// more times, waiting `cooldown` seconds (on Platform::Clock::current()) before each retry.
// Retries always go through the delay and a step on the default intermediate-step queue,
// even for a cooldown of 0. Settles with the value of the first attempt that succeeds or
// the error of the last one. An error counted as cancellation ends it at once; so does the
// first failure when `times` <= 0. A body that throws counts as a failed attempt.
template <typename Body>
auto retry(std::int64_t times, double cooldown, Body body)
{
    using R = std::remove_cvref_t<std::invoke_result_t<Body&>>;
    static_assert(detail::PromiseTraits<R>::isPromise, "retry: the body must return a promise");
    using T = typename R::ValueType;
    return std::make_shared<detail::RetryChain<T, Body>>(times, cooldown, std::move(body))->attempt();
}

// Promise::timeout as a free function.
template <typename T>
Promise<T> timeout(const Promise<T>& promise, double seconds)
{
    return promise.timeout(seconds);
}

// The first notification of `name` (from `object` only, when given) on `center`. The
// observer runs on the posting thread; once it has fired it is removed by a step on the
// default final-step queue, which holds the centre weakly. A further notification posted
// before that finds the guarantee fulfilled and changes nothing. If none ever comes, the
// observer stays registered and the guarantee pending.
Guarantee<Platform::Notification> observeOnce(const std::shared_ptr<Platform::NotificationCenter>& center,
                                              const Platform::NotificationName& name,
                                              const std::shared_ptr<void>& object = nullptr);
// The same on a centre held elsewhere, which must outlive the removal step.
Guarantee<Platform::Notification> observeOnce(Platform::NotificationCenter& center,
                                              const Platform::NotificationName& name,
                                              const std::shared_ptr<void>& object = nullptr);

// The new value of `keyPath` at its first change after this call (nothing when the change
// carries none); on the thread that reports the change. The observation keeps itself alive
// until then and unregisters afterwards; if no change ever comes it stays registered.
Guarantee<std::optional<std::any>> observe(Platform::KeyValueObservable& object, const std::string& keyPath);

} // namespace Support
