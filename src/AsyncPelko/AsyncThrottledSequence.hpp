#pragma once
// Thins out an asynchronous sequence: an element passes only when at least the interval has
// passed since the last element that passed; the others are dropped at once, never delayed.
// Errors of the base sequence reach the consumer unchanged.

#include "AsyncPelko/AsyncStream.hpp"
#include "AsyncPelko/Throttler.hpp"
#include "Platform/Dispatch/Clock.hpp"

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace AsyncPelko {

template <AsyncSequence Base>
class AsyncThrottledSequence {
public:
    using Element = typename Base::Element;
    using BaseIterator = decltype(std::declval<const Base&>().makeAsyncIterator());

    AsyncThrottledSequence(Base base, double interval, std::shared_ptr<Platform::Clock> clock = Platform::Clock::current())
        : base_(std::move(base)), interval_(detail::throttleInterval(interval, "throttle")), clock_(std::move(clock))
    {
        if (!clock_) {
            throw std::invalid_argument("throttle: clock must not be null");
        }
    }

    // One consumer at a time; it holds no lock.
    class Iterator {
    public:
        Iterator(BaseIterator base, Platform::Clock::Duration interval, std::shared_ptr<Platform::Clock> clock)
            : base_(std::move(base)), interval_(interval), clock_(std::move(clock))
        {
        }

        asio::awaitable<std::optional<Element>> next()
        {
            for (;;) {
                std::optional<Element> element = co_await base_.next();
                if (!element) {
                    co_return std::nullopt;
                }
                const auto now = clock_->now();
                if (!lastYieldDate_ || now - *lastYieldDate_ >= interval_) {
                    lastYieldDate_ = now;
                    co_return element;
                }
            }
        }

    private:
        BaseIterator base_;
        Platform::Clock::Duration interval_;
        std::shared_ptr<Platform::Clock> clock_;
        std::optional<Platform::Clock::TimePoint> lastYieldDate_;
    };

    Iterator makeAsyncIterator() const { return Iterator(base_.makeAsyncIterator(), interval_, clock_); }

private:
    Base base_;
    Platform::Clock::Duration interval_;
    std::shared_ptr<Platform::Clock> clock_;
};

// `sequence` thinned to at most one element per `interval` seconds.
template <AsyncSequence Base>
AsyncThrottledSequence<Base> throttle(Base sequence, double interval,
                                      std::shared_ptr<Platform::Clock> clock = Platform::Clock::current())
{
    return AsyncThrottledSequence<Base>(std::move(sequence), interval, std::move(clock));
}

} // namespace AsyncPelko
