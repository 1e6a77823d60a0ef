#pragma once
// An actor runs its operations one at a time on its own strand of the shared pool and lets
// other operations in while one of them is suspended.

#include "AsyncPelko/ContextExecutor.hpp"
#include "Platform/Dispatch/SharedPool.hpp"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

namespace AsyncPelko {

class Actor {
public:
    Actor() : executor_(asio::make_strand(Platform::sharedPool().get_executor())) {}
    Actor(const Actor&) = delete;
    Actor& operator=(const Actor&) = delete;

    const asio::any_io_executor& executor() const noexcept { return executor_; }

    // Runs `body` (a callable returning asio::awaitable<R>) on this actor as part of the
    // calling task, and awaits its result.
    template <typename F>
    auto isolated(F body) const -> decltype(body())
    {
        return asio::co_spawn(ContextExecutor(executor_, TaskContext::current(), this), std::move(body),
                              asio::use_awaitable);
    }

    // Whether the calling code runs on this actor.
    bool isCurrent() const { return TaskContext::currentActorIdentity() == this; }

private:
    asio::any_io_executor executor_;
};

} // namespace AsyncPelko
