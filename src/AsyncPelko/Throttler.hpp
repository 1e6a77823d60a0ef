#pragma once
// Hands a stream of values to an asynchronous action no more often than once per interval.
// A value arriving at least the interval after the previous call finished goes through at
// once; sooner values collapse into one delayed call that delivers the most recent of them.
//
// A value that arrives while that delayed call is already running (it has read its value)
// gets one more delayed call of its own, an interval after the running one finishes, so the
// last value of a burst is never left behind. The update that arrived then owns that call
// and returns when it has finished; further updates meanwhile only store their value.
//
// The throttler's state lives on its actor; the action runs off it, on the shared pool, and
// may overlap with another call of the action (two immediate calls in a row).

#include "AsyncPelko/Actor.hpp"
#include "AsyncPelko/Continuation.hpp"
#include "AsyncPelko/Errors.hpp"
#include "AsyncPelko/SequenceOperations.hpp"
#include "AsyncPelko/Sleep.hpp"
#include "Platform/Dispatch/Clock.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace AsyncPelko {

namespace detail {

// Seconds as a clock duration, truncated to whole nanoseconds; zero and negative intervals
// become zero. Waits stay below 2^62 ns (about 146 years) so a deadline of now + interval
// cannot overflow the clock's time points.
inline Platform::Clock::Duration throttleInterval(double seconds, const char* owner)
{
    constexpr double limitNanoseconds = 4611686018427387904.0; // 2^62
    if (seconds <= 0) {
        return Platform::Clock::Duration::zero();
    }
    if (!(seconds * 1e9 < limitNanoseconds)) { // also rejects NaN and infinity
        throw std::invalid_argument(std::string(owner) + ": interval must be a finite number of seconds below about 146 years, got " +
                                    std::to_string(seconds));
    }
    return std::chrono::duration_cast<Platform::Clock::Duration>(std::chrono::duration<double>(seconds));
}

} // namespace detail

template <typename Value>
class Throttler {
public:
    explicit Throttler(double interval, std::shared_ptr<Platform::Clock> clock = Platform::Clock::current())
        : state_(std::make_shared<State>(detail::throttleInterval(interval, "Throttler"), std::move(clock)))
    {
    }

    Throttler(const Throttler&) = delete;
    Throttler& operator=(const Throttler&) = delete;

    const Actor& actor() const noexcept { return state_->actor; }

    // `perform` is a callable taking a Value and returning asio::awaitable<void>; it should not
    // throw (if it does, the error reaches the update that made the call). Returns when the call this update started has finished, or at once when the value
    // was left to a call already scheduled.
    template <typename Perform>
    asio::awaitable<void> update(Value value, Perform perform)
    {
        static_assert(std::is_same_v<std::invoke_result_t<Perform&, Value>, asio::awaitable<void>>,
                      "the action must be a coroutine taking the value and returning nothing");
        auto body = [state = state_, value = std::move(value), perform = std::move(perform)]() mutable
            -> asio::awaitable<void> {
            State& s = *state;
            s.latestValue = std::move(value);
            if (s.isPending) {
                if (!s.delayedCallRunning || s.followUp) {
                    co_return; // the scheduled call will deliver it
                }
                // The running call has already read its value: this one gets a call of its own.
                auto claim = [&s](Continuation<void> resume) { s.followUp.emplace(std::move(resume)); };
                co_await withContinuation<void>("Throttler.update", claim);
            } else if (s.elapsed() >= s.interval) {
                co_await callAction(s, perform, false);
                co_return;
            } else {
                s.isPending = true;
            }
            try {
                co_await sleepFor(s.interval - s.elapsed(), s.clock);
            } catch (const CancellationError&) {
                // A cancelled caller still delivers the value, only sooner.
            }
            co_await callAction(s, perform, true);
        };
        return state_->actor.isolated(std::move(body));
    }

    // The actor's view, read on the actor (for callers that must know what a call will deliver).
    asio::awaitable<std::optional<Value>> latestValue() const
    {
        auto read = [state = state_]() -> asio::awaitable<std::optional<Value>> { co_return state->latestValue; };
        return state_->actor.isolated(std::move(read));
    }

    asio::awaitable<bool> isPending() const
    {
        auto read = [state = state_]() -> asio::awaitable<bool> { co_return state->isPending; };
        return state_->actor.isolated(std::move(read));
    }

private:
    struct State {
        State(Platform::Clock::Duration i, std::shared_ptr<Platform::Clock> c) : interval(i), clock(std::move(c))
        {
            if (!clock) {
                throw std::invalid_argument("Throttler: clock must not be null");
            }
        }

        Platform::Clock::Duration elapsed() const
        {
            if (!lastUpdateTime) {
                return Platform::Clock::Duration::max(); // never called: the distant past
            }
            return clock->now() - *lastUpdateTime;
        }

        Actor actor;
        const Platform::Clock::Duration interval;
        const std::shared_ptr<Platform::Clock> clock;
        std::optional<Platform::Clock::TimePoint> lastUpdateTime;
        std::optional<Value> latestValue;
        bool isPending = false;           // a delayed call is scheduled or running
        bool delayedCallRunning = false;  // ... and has read latestValue
        std::optional<Continuation<void>> followUp; // the update waiting to make the next delayed call
    };

    // Runs on the actor; the action itself runs on the shared pool.
    template <typename Perform>
    static asio::awaitable<void> callAction(State& s, Perform& perform, bool delayed)
    {
        Value value = *s.latestValue;
        if (delayed) {
            s.delayedCallRunning = true;
        }
        auto call = [&perform, value = std::move(value)]() -> asio::awaitable<void> { co_await perform(value); };
        std::exception_ptr error; // an action that throws anyway must not leave the throttler stuck
        try {
            co_await detail::nonisolated(std::move(call));
        } catch (...) {
            error = std::current_exception();
        }
        s.lastUpdateTime = s.clock->now();
        if (delayed) {
            s.delayedCallRunning = false;
            if (s.followUp) {
                // Stay pending: the follow-up call takes over from here.
                auto next = std::move(*s.followUp);
                s.followUp.reset();
                next.resume();
            } else {
                s.isPending = false;
            }
        }
        if (error) {
            std::rethrow_exception(error);
        }
    }

    std::shared_ptr<State> state_;
};

} // namespace AsyncPelko
