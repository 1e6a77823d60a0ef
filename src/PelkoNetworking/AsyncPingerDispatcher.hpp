#pragma once
// The entry point of pinging: bounds how many pingers run at once, starts queued requests in
// arrival order as running ones finish, cancels a queued request whose dispatch deadline
// passes, and cancels the pinger of a request whose awaiting task is cancelled.

#include "AsyncPelko/Actor.hpp"
#include "PelkoNetworking/AsyncPinger.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace PelkoNetworking {

class AsyncPingerDispatcher : public std::enable_shared_from_this<AsyncPingerDispatcher> {
public:
    using ThreadHandlerFactory = std::function<std::shared_ptr<AsyncPingerThreadHandlerProtocol>()>;

    static std::shared_ptr<AsyncPingerDispatcher> make(
        std::int64_t maxAmountOfPings, ThreadHandlerFactory threadHandlerFactory,
        std::shared_ptr<Platform::IcmpSocketFactory> sockets = Platform::IcmpSocketFactory::system());

    // The run's result; the only error is PingError canceled. A dispatch deadline (seconds)
    // must be finite and not negative (std::invalid_argument otherwise, nothing queued).
    asio::awaitable<AsyncPinger::PingResult> ping(AsyncPinger::Config config, std::optional<double> dispatchDeadline = std::nullopt);
    asio::awaitable<AsyncPinger::PingResult> ping(const std::string& ipv4Address, double pingTimeout, std::int64_t targetCount,
                                                  std::optional<double> dispatchDeadline = std::nullopt);

    // Running and queued pingers now; for tests.
    asio::awaitable<std::pair<std::size_t, std::size_t>> counts();

private:
    AsyncPingerDispatcher(std::int64_t maxAmountOfPings, ThreadHandlerFactory factory,
                          std::shared_ptr<Platform::IcmpSocketFactory> sockets);

    void dispatchNextPinger();
    std::shared_ptr<AsyncPinger> takeNextPinger(); // under mutex_
    static asio::awaitable<void> enqueue(std::shared_ptr<AsyncPingerDispatcher> self, std::shared_ptr<AsyncPinger> pinger,
                                         std::optional<double> dispatchDeadline);
    static asio::awaitable<void> completion(std::shared_ptr<AsyncPingerDispatcher> self, const AsyncPinger* pinger);
    static asio::awaitable<void> deadline(std::shared_ptr<AsyncPingerDispatcher> self, std::weak_ptr<AsyncPinger> weak,
                                          Platform::Clock::Duration wait, std::shared_ptr<Platform::Clock> clock);
    static asio::awaitable<void> cancelRun(std::weak_ptr<AsyncPinger> weakPinger,
                                           std::shared_ptr<AsyncPinger::ResultHandler> handler);
    static void eraseFirst(std::vector<std::shared_ptr<AsyncPinger>>& list, const std::shared_ptr<AsyncPinger>& pinger);

    const std::int64_t maxAmountOfPings_;
    const ThreadHandlerFactory threadHandlerFactory_;
    const std::shared_ptr<Platform::IcmpSocketFactory> sockets_;
    AsyncPelko::Actor actor_;
    // Changed on the actor; the lock also keeps them whole should two actor tasks ever overlap.
    std::mutex mutex_;
    std::vector<std::shared_ptr<AsyncPinger>> pingers_;
    std::vector<std::shared_ptr<AsyncPinger>> queue_;
};

} // namespace PelkoNetworking
