#pragma once
// Cancellable sleeps on the injectable clock. A cancelled task's sleep ends at once with
// CancellationError, also when the task was cancelled before the sleep began.

#include "Platform/Dispatch/Clock.hpp"

#include <asio/awaitable.hpp>

#include <memory>

namespace AsyncPelko {

asio::awaitable<void> sleepFor(Platform::Clock::Duration duration, std::shared_ptr<Platform::Clock> clock = nullptr);
asio::awaitable<void> sleepUntil(Platform::Clock::TimePoint deadline, std::shared_ptr<Platform::Clock> clock = nullptr);

} // namespace AsyncPelko
