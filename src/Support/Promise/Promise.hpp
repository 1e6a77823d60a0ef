#pragma once
// Promises: a value that arrives later, or an error (std::exception_ptr) instead.
//
// - A promise settles once. Promise<T>::pending() gives it with its Resolver; the first
//   fulfil or reject wins, later ones change nothing and return false. A promise can also be
//   made already fulfilled or rejected, or from a body that receives the resolver.
// - Steps attached to a promise run once it settles, each exactly once, on the queue named
//   for the step, with the given work-item flags. The queue defaults to one of the two
//   configured in PromiseConfiguration (read when the step is attached); std::nullopt as
//   queue runs the step at once on the thread that settles the promise (or that attaches the
//   step, when the promise has already settled).
// - Steps that do not apply pass the outcome on without hopping to their queue: an error
//   skips then/map/done, a value skips recover/catchError/mapError, and so does an error that
//   the step's catch policy excludes.
// - An exception thrown by a step's body fails the promise that step returns.
// - Settling and attaching are safe from any thread.
// - Values are copied to every step that passes them on, so T must be copyable for those.

#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Support/Promise/CancellationError.hpp"
#include "Support/Promise/PromiseConfiguration.hpp"
#include "Support/Promise/PromiseError.hpp"
#include "Support/Promise/PromiseState.hpp"
#include "Support/Promise/Rejectable.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace Support {

// Which errors a recovery step (recover, catchError, mapError) handles; see
// CancellationError.hpp for what counts as cancellation.
enum class CatchPolicy { allErrors, allErrorsExceptCancellation };

template <typename T>
class Promise;
template <typename T>
class Resolver;
template <typename T>
class Guarantee;

namespace detail {

template <typename R>
struct PromiseTraits {
    static constexpr bool isPromise = false;
};
template <typename U>
struct PromiseTraits<Promise<U>> {
    static constexpr bool isPromise = true;
};
template <typename U>
struct PromiseTraits<Guarantee<U>> {
    static constexpr bool isPromise = true;
};

// What a step body returns when called with the value of a Promise<T> (nothing for void).
template <typename T, typename F>
struct ValueBodyResult {
    using type = std::remove_cvref_t<std::invoke_result_t<F&, const T&>>;
};
template <typename F>
struct ValueBodyResult<void, F> {
    using type = std::remove_cvref_t<std::invoke_result_t<F&>>;
};

template <typename T, typename F>
decltype(auto) invokeWithValue(F& fn, const Stored<T>& value)
{
    if constexpr (std::is_void_v<T>) {
        (void)value;
        return fn();
    } else {
        return fn(value);
    }
}

template <typename V>
using StatePtr = std::shared_ptr<PromiseState<V>>;
template <typename V>
using SettledPtr = std::shared_ptr<const PromiseState<V>>;

struct Access {
    template <typename U>
    static const StatePtr<Stored<U>>& state(const Promise<U>& promise) noexcept
    {
        return promise.state_;
    }
    template <typename U>
    static Promise<U> wrap(StatePtr<Stored<U>> state)
    {
        return Promise<U>(std::move(state));
    }
};

template <typename F>
void runStep(const std::optional<Platform::DispatchQueue>& queue,
             const std::optional<Platform::DispatchWorkItemFlags>& flags, F&& fn)
{
    if (!queue) {
        fn();
    } else if (flags) {
        queue->async(std::nullopt, Platform::DispatchQoS::unspecified, *flags, std::forward<F>(fn));
    } else {
        queue->async(std::forward<F>(fn));
    }
}

// Settles `to` with the outcome of the settled `from`.
template <typename V>
void forward(const PromiseState<V>& from, PromiseState<V>& to)
{
    try {
        if (from.settledValue()) {
            to.fulfill(*from.settledValue());
        } else {
            to.reject(from.settledError());
        }
    } catch (...) {
        // Copying the value failed.
        to.reject(std::current_exception());
    }
}

// Settles `to` like `from`, whenever `from` settles.
template <typename V>
void pipe(const StatePtr<V>& from, StatePtr<V> to)
{
    from->whenSettled([to = std::move(to)](const SettledPtr<V>& settled) { forward(*settled, *to); });
}

} // namespace detail

template <typename T>
class Promise {
    static_assert(!std::is_reference_v<T> && !std::is_const_v<T> && !std::is_volatile_v<T>,
                  "Promise<T>: T must be a plain value type");

public:
    using ValueType = T;
    using Stored = detail::Stored<T>;
    using Queue = std::optional<Platform::DispatchQueue>;
    using Flags = std::optional<Platform::DispatchWorkItemFlags>;

    // Copies share one promise. There is no empty promise: a moved-from one is a copy.
    Promise(const Promise&) = default;
    Promise& operator=(const Promise&) = default;

    static std::pair<Promise, std::shared_ptr<Resolver<T>>> pending();

    static Promise fulfilled(Stored value)
        requires(!std::is_void_v<T>)
    {
        auto state = std::make_shared<detail::PromiseState<Stored>>();
        state->fulfill(std::move(value));
        return Promise(std::move(state));
    }
    static Promise fulfilled()
        requires(std::is_void_v<T>)
    {
        auto state = std::make_shared<detail::PromiseState<Stored>>();
        state->fulfill({});
        return Promise(std::move(state));
    }

    // std::invalid_argument for a null error.
    static Promise rejected(std::exception_ptr error)
    {
        detail::requireError(error, "Promise::rejected");
        auto state = std::make_shared<detail::PromiseState<Stored>>();
        state->reject(std::move(error));
        return Promise(std::move(state));
    }
    template <typename E>
        requires(!std::is_same_v<std::decay_t<E>, std::exception_ptr> && !std::is_null_pointer_v<std::decay_t<E>>)
    static Promise rejected(E&& error)
    {
        return rejected(std::make_exception_ptr(std::forward<E>(error)));
    }

    // Runs `body` at once with the resolver; an exception from it rejects the promise (when
    // the body has not settled it already).
    template <typename F>
        requires std::is_invocable_v<F&, const std::shared_ptr<Resolver<T>>&>
    explicit Promise(F&& body);

    bool isPending() const { return state_->isPending(); }
    bool isFulfilled() const { return state_->isFulfilled(); }
    bool isRejected() const { return state_->isRejected(); }

    // The value once fulfilled; nothing while pending or when rejected.
    std::optional<T> value() const
        requires(!std::is_void_v<T>)
    {
        return state_->value();
    }
    // The error once rejected; null otherwise.
    std::exception_ptr error() const { return state_->error(); }

    // Blocks until settled, then returns the value or rethrows the error. For tests and the
    // edges of a program; never from a step on a queue the awaited chain still needs.
    T wait() const;

    // value -> promise of U. Default queue: the intermediate-step queue.
    template <typename F>
    auto then(F&& body) const
    {
        return then(PromiseConfiguration::defaultMapQueue(), std::nullopt, std::forward<F>(body));
    }
    template <typename F>
    auto then(Queue on, F&& body) const
    {
        return then(std::move(on), std::nullopt, std::forward<F>(body));
    }
    template <typename F>
    auto then(Queue on, Flags flags, F&& body) const;

    // value -> U. Default queue: the intermediate-step queue.
    template <typename F>
    auto map(F&& body) const
    {
        return map(PromiseConfiguration::defaultMapQueue(), std::nullopt, std::forward<F>(body));
    }
    template <typename F>
    auto map(Queue on, F&& body) const
    {
        return map(std::move(on), std::nullopt, std::forward<F>(body));
    }
    template <typename F>
    auto map(Queue on, Flags flags, F&& body) const;

    // value -> nothing; the result fulfils once the body has run. Default queue: the
    // final-step queue.
    template <typename F>
    Promise<void> done(F&& body) const
    {
        return done(PromiseConfiguration::defaultReturnQueue(), std::nullopt, std::forward<F>(body));
    }
    template <typename F>
    Promise<void> done(Queue on, F&& body) const
    {
        return done(std::move(on), std::nullopt, std::forward<F>(body));
    }
    template <typename F>
    Promise<void> done(Queue on, Flags flags, F&& body) const;

    // error -> promise of T. Default queue: the intermediate-step queue; default policy:
    // allErrorsExceptCancellation.
    template <typename F>
    Promise recover(F&& body) const
    {
        return recover(CatchPolicy::allErrorsExceptCancellation, std::forward<F>(body));
    }
    template <typename F>
    Promise recover(CatchPolicy policy, F&& body) const
    {
        return recover(PromiseConfiguration::defaultMapQueue(), std::nullopt, policy, std::forward<F>(body));
    }
    template <typename F>
    Promise recover(Queue on, Flags flags, CatchPolicy policy, F&& body) const;

    // Runs `body` whatever the outcome, then passes the outcome on (an exception from the body
    // replaces it). Default queue: the final-step queue.
    template <typename F>
    Promise ensure(F&& body) const
    {
        return ensure(PromiseConfiguration::defaultReturnQueue(), std::nullopt, std::forward<F>(body));
    }
    template <typename F>
    Promise ensure(Queue on, F&& body) const
    {
        return ensure(std::move(on), std::nullopt, std::forward<F>(body));
    }
    template <typename F>
    Promise ensure(Queue on, Flags flags, F&& body) const;

    // Ends a chain: error -> nothing. The result fulfils once the chain has ended, whether
    // with a value, an error the body handled, or an error the policy let through (a
    // finaliser); it fails only when the body throws. Default queue: the final-step queue;
    // default policy: allErrorsExceptCancellation.
    template <typename F>
    Promise<void> catchError(F&& body) const
    {
        return catchError(CatchPolicy::allErrorsExceptCancellation, std::forward<F>(body));
    }
    template <typename F>
    Promise<void> catchError(CatchPolicy policy, F&& body) const
    {
        return catchError(PromiseConfiguration::defaultReturnQueue(), std::nullopt, policy, std::forward<F>(body));
    }
    template <typename F>
    Promise<void> catchError(Queue on, Flags flags, CatchPolicy policy, F&& body) const;

    // Replaces the error: a recovery step whose body fails with transform(error). The
    // transform returns a std::exception_ptr or an exception object; a null pointer fails the
    // result with std::invalid_argument. Values, and errors the policy excludes, pass
    // unchanged without calling it. Defaults as for recover.
    template <typename F>
    Promise mapError(F&& transform) const
    {
        return mapError(CatchPolicy::allErrorsExceptCancellation, std::forward<F>(transform));
    }
    template <typename F>
    Promise mapError(CatchPolicy policy, F&& transform) const
    {
        return mapError(PromiseConfiguration::defaultMapQueue(), std::nullopt, policy, std::forward<F>(transform));
    }
    template <typename F>
    Promise mapError(Queue on, Flags flags, CatchPolicy policy, F&& transform) const;

    // Settles with this promise, dropping the value; on the settling thread.
    Promise<void> asVoid() const;

    // Settles like this promise when it settles within `seconds`, otherwise fails with
    // PromiseError::timeout(). This promise, and the work behind it, is neither cancelled nor
    // stopped: its later outcome is ignored (the result has settled once and stays so). The
    // delay is not cancelled either; its failure after this promise settled is ignored.
    // The deadline runs on Platform::Clock::current().
    Promise timeout(double seconds) const;

protected:
    explicit Promise(detail::StatePtr<Stored> state) : state_(std::move(state)) {}

private:
    template <typename>
    friend class Promise;
    friend class Guarantee<T>;
    friend struct detail::Access;

    detail::StatePtr<Stored> state_;
};

// Settles one pending promise. Held by shared_ptr, so it can be kept weakly as a Rejectable.
template <typename T>
class Resolver final : public Rejectable {
    struct Key {
        explicit Key() = default;
    };

public:
    using Stored = detail::Stored<T>;

    Resolver(Key, detail::StatePtr<Stored> state) : state_(std::move(state)) {}

    // False, and nothing changes, once the promise has settled.
    bool fulfill(Stored value)
        requires(!std::is_void_v<T>)
    {
        return state_->fulfill(std::move(value));
    }
    bool fulfill()
        requires(std::is_void_v<T>)
    {
        return state_->fulfill({});
    }

    bool reject(std::exception_ptr error) override { return state_->reject(std::move(error)); }
    template <typename E>
        requires(!std::is_same_v<std::decay_t<E>, std::exception_ptr> && !std::is_null_pointer_v<std::decay_t<E>>)
    bool reject(E&& error)
    {
        return reject(std::make_exception_ptr(std::forward<E>(error)));
    }

    bool isPending() const { return state_->isPending(); }

private:
    friend class Promise<T>;
    friend class Guarantee<T>;

    detail::StatePtr<Stored> state_;
};

// A promise that cannot fail: only a value can settle it.
template <typename T>
class Guarantee : public Promise<T> {
public:
    using Stored = detail::Stored<T>;
    using Fulfill = std::conditional_t<std::is_void_v<T>, std::function<bool()>, std::function<bool(Stored)>>;

    // The guarantee and the function that fulfils it (false once it has been fulfilled).
    static std::pair<Guarantee, Fulfill> pending()
    {
        auto state = std::make_shared<detail::PromiseState<Stored>>();
        Fulfill fulfill;
        if constexpr (std::is_void_v<T>) {
            fulfill = [state] { return state->fulfill({}); };
        } else {
            fulfill = [state](Stored value) { return state->fulfill(std::move(value)); };
        }
        return {Guarantee(state), std::move(fulfill)};
    }

private:
    explicit Guarantee(detail::StatePtr<Stored> state) : Promise<T>(std::move(state)) {}
};

// Fulfils after `seconds` on Platform::Clock::current() (read now), from a global queue.
// Zero, negative and NaN delays still fulfil asynchronously, never on the calling thread;
// an infinite one never fulfils.
Guarantee<void> after(double seconds);
Guarantee<void> after(Platform::Clock::Duration delay);

// Settles like the first of the promises to settle, on the thread that settles it. An empty
// list gives a promise rejected with std::invalid_argument.
template <typename T>
Promise<T> race(const std::vector<Promise<T>>& promises)
{
    if (promises.empty()) {
        return Promise<T>::rejected(std::invalid_argument("race: there are no promises to race"));
    }
    auto target = std::make_shared<detail::PromiseState<detail::Stored<T>>>();
    for (const auto& promise : promises) {
        detail::pipe(detail::Access::state(promise), target);
    }
    return detail::Access::wrap<T>(std::move(target));
}

template <typename T, typename... Rest>
    requires(std::is_convertible_v<const Rest&, Promise<T>> && ...)
Promise<T> race(const Promise<T>& first, const Rest&... rest)
{
    return race(std::vector<Promise<T>>{first, Promise<T>(rest)...});
}

// ---- implementation ----

template <typename T>
std::pair<Promise<T>, std::shared_ptr<Resolver<T>>> Promise<T>::pending()
{
    auto state = std::make_shared<detail::PromiseState<Stored>>();
    auto resolver = std::make_shared<Resolver<T>>(typename Resolver<T>::Key{}, state);
    return {Promise(std::move(state)), std::move(resolver)};
}

template <typename T>
template <typename F>
    requires std::is_invocable_v<F&, const std::shared_ptr<Resolver<T>>&>
Promise<T>::Promise(F&& body) : state_(std::make_shared<detail::PromiseState<Stored>>())
{
    const auto resolver = std::make_shared<Resolver<T>>(typename Resolver<T>::Key{}, state_);
    try {
        body(resolver);
    } catch (...) {
        state_->reject(std::current_exception());
    }
}

template <typename T>
T Promise<T>::wait() const
{
    state_->wait();
    if (!state_->settledValue()) {
        std::rethrow_exception(*state_->settledError());
    }
    if constexpr (!std::is_void_v<T>) {
        return *state_->settledValue();
    }
}

template <typename T>
template <typename F>
auto Promise<T>::then(Queue on, Flags flags, F&& body) const
{
    using R = typename detail::ValueBodyResult<T, std::decay_t<F>>::type;
    static_assert(detail::PromiseTraits<R>::isPromise, "then: the body must return a promise (map takes a plain value)");
    using U = typename R::ValueType;
    using Target = detail::PromiseState<detail::Stored<U>>;
    auto target = std::make_shared<Target>();
    state_->whenSettled([target, on = std::move(on), flags,
                         fn = std::decay_t<F>(std::forward<F>(body))](const detail::SettledPtr<Stored>& source) mutable {
        if (!source->settledValue()) {
            target->reject(source->settledError());
            return;
        }
        detail::runStep(on, flags, [source, target, fn = std::move(fn)]() mutable {
            try {
                const R next = detail::invokeWithValue<T>(fn, *source->settledValue());
                detail::pipe(detail::Access::state(next), target);
            } catch (...) {
                target->reject(std::current_exception());
            }
        });
    });
    return Promise<U>(std::move(target));
}

template <typename T>
template <typename F>
auto Promise<T>::map(Queue on, Flags flags, F&& body) const
{
    using U = typename detail::ValueBodyResult<T, std::decay_t<F>>::type;
    static_assert(!detail::PromiseTraits<U>::isPromise, "map: the body returns a promise; use then");
    using Target = detail::PromiseState<detail::Stored<U>>;
    auto target = std::make_shared<Target>();
    state_->whenSettled([target, on = std::move(on), flags,
                         fn = std::decay_t<F>(std::forward<F>(body))](const detail::SettledPtr<Stored>& source) mutable {
        if (!source->settledValue()) {
            target->reject(source->settledError());
            return;
        }
        detail::runStep(on, flags, [source, target, fn = std::move(fn)]() mutable {
            try {
                if constexpr (std::is_void_v<U>) {
                    detail::invokeWithValue<T>(fn, *source->settledValue());
                    target->fulfill({});
                } else {
                    target->fulfill(detail::invokeWithValue<T>(fn, *source->settledValue()));
                }
            } catch (...) {
                target->reject(std::current_exception());
            }
        });
    });
    return Promise<U>(std::move(target));
}

template <typename T>
template <typename F>
Promise<void> Promise<T>::done(Queue on, Flags flags, F&& body) const
{
    using U = typename detail::ValueBodyResult<T, std::decay_t<F>>::type;
    static_assert(std::is_void_v<U>, "done: the body must return nothing (map passes a value on)");
    return map(std::move(on), flags, std::forward<F>(body));
}

template <typename T>
template <typename F>
Promise<T> Promise<T>::recover(Queue on, Flags flags, CatchPolicy policy, F&& body) const
{
    using R = std::remove_cvref_t<std::invoke_result_t<std::decay_t<F>&, std::exception_ptr>>;
    static_assert(detail::PromiseTraits<R>::isPromise, "recover: the body must return a promise");
    static_assert(std::is_same_v<typename R::ValueType, T>, "recover: the body must return a promise of the same type");
    auto target = std::make_shared<detail::PromiseState<Stored>>();
    state_->whenSettled([target, on = std::move(on), flags, policy,
                         fn = std::decay_t<F>(std::forward<F>(body))](const detail::SettledPtr<Stored>& source) mutable {
        if (source->settledValue()
            || (policy == CatchPolicy::allErrorsExceptCancellation && isCancellation(*source->settledError()))) {
            detail::forward(*source, *target);
            return;
        }
        detail::runStep(on, flags, [source, target, fn = std::move(fn)]() mutable {
            try {
                const R next = fn(*source->settledError());
                detail::pipe(detail::Access::state(next), target);
            } catch (...) {
                target->reject(std::current_exception());
            }
        });
    });
    return Promise(std::move(target));
}

template <typename T>
template <typename F>
Promise<T> Promise<T>::ensure(Queue on, Flags flags, F&& body) const
{
    auto target = std::make_shared<detail::PromiseState<Stored>>();
    state_->whenSettled([target, on = std::move(on), flags,
                         fn = std::decay_t<F>(std::forward<F>(body))](const detail::SettledPtr<Stored>& source) mutable {
        detail::runStep(on, flags, [source, target, fn = std::move(fn)]() mutable {
            try {
                fn();
            } catch (...) {
                target->reject(std::current_exception());
                return;
            }
            detail::forward(*source, *target);
        });
    });
    return Promise(std::move(target));
}

template <typename T>
template <typename F>
Promise<void> Promise<T>::catchError(Queue on, Flags flags, CatchPolicy policy, F&& body) const
{
    auto target = std::make_shared<detail::PromiseState<std::monostate>>();
    state_->whenSettled([target, on = std::move(on), flags, policy,
                         fn = std::decay_t<F>(std::forward<F>(body))](const detail::SettledPtr<Stored>& source) mutable {
        if (source->settledValue()
            || (policy == CatchPolicy::allErrorsExceptCancellation && isCancellation(*source->settledError()))) {
            target->fulfill({});
            return;
        }
        detail::runStep(on, flags, [source, target, fn = std::move(fn)]() mutable {
            try {
                fn(*source->settledError());
                target->fulfill({});
            } catch (...) {
                target->reject(std::current_exception());
            }
        });
    });
    return Promise<void>(std::move(target));
}

template <typename T>
template <typename F>
Promise<T> Promise<T>::mapError(Queue on, Flags flags, CatchPolicy policy, F&& transform) const
{
    return recover(std::move(on), flags, policy,
                   [fn = std::decay_t<F>(std::forward<F>(transform))](std::exception_ptr error) mutable -> Promise {
                       auto mapped = fn(std::move(error));
                       if constexpr (std::is_same_v<std::decay_t<decltype(mapped)>, std::exception_ptr>) {
                           if (!mapped) {
                               throw std::invalid_argument("mapError: the transform returned a null error");
                           }
                           return Promise::rejected(std::move(mapped));
                       } else {
                           return Promise::rejected(std::make_exception_ptr(std::move(mapped)));
                       }
                   });
}

template <typename T>
Promise<void> Promise<T>::asVoid() const
{
    auto target = std::make_shared<detail::PromiseState<std::monostate>>();
    state_->whenSettled([target](const detail::SettledPtr<Stored>& source) {
        if (source->settledValue()) {
            target->fulfill({});
        } else {
            target->reject(source->settledError());
        }
    });
    return Promise<void>(std::move(target));
}

template <typename T>
Promise<T> Promise<T>::timeout(double seconds) const
{
    const Promise<void> deadline = after(seconds).then(PromiseConfiguration::defaultReturnQueue(), std::nullopt, [] {
        return Promise<void>::rejected(PromiseError::timeout());
    });
    // The race fulfils only through the source (the deadline can only fail), so the source
    // has a value whenever this step runs.
    return race(asVoid(), deadline)
        .map(PromiseConfiguration::defaultMapQueue(), std::nullopt, [source = *this]() -> T {
            auto value = detail::Access::state(source)->value();
            if (!value) {
                throw PromiseError::invalidResult();
            }
            if constexpr (!std::is_void_v<T>) {
                return std::move(*value);
            }
        });
}

} // namespace Support
