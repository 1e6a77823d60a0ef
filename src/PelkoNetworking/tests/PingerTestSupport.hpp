#pragma once
// A pinger test bench: a manual clock, the in-memory socket factory, one run-loop thread
// shared through a single owner, a dispatcher, and replies made from what was sent.

#include "AsyncPelko/AsyncExecutableThread.hpp"
#include "AsyncPelko/Task.hpp"
#include "PelkoNetworking/AsyncPingerDispatcher.hpp"
#include "PelkoNetworking/TaskBody.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Network/IcmpSocketFake.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace PingerTesting {

using PelkoNetworking::AsyncPinger;
using PelkoNetworking::AsyncPingerDispatcher;
using PelkoNetworking::Bytes;
using PelkoNetworking::ICMPUtils;
using PelkoNetworking::PingError;
using Case = PingError::Case;
using PingResult = AsyncPinger::PingResult;
using namespace std::chrono_literals;

// `message` (an ICMP message) behind a 20-byte IPv4 header with TTL 64.
inline Bytes ipv4(const Bytes& message)
{
    Bytes d{0x45, 0, 0, 0, 0x12, 0x34, 0, 0, 64, 1, 0, 0, 10, 0, 0, 2, 10, 0, 0, 1};
    const auto total = static_cast<std::uint16_t>(20 + message.size());
    d[2] = static_cast<std::uint8_t>(total >> 8);
    d[3] = static_cast<std::uint8_t>(total);
    d.insert(d.end(), message.begin(), message.end());
    return d;
}

inline void resum(Bytes& m)
{
    m[2] = m[3] = 0;
    const auto sum = ICMPUtils::echoChecksum({m.data(), 8}, {m.data() + 8, m.size() - 8});
    m[2] = static_cast<std::uint8_t>(sum);
    m[3] = static_cast<std::uint8_t>(sum >> 8);
}

// The echo reply to `request`, changed by `change` before its checksum is recomputed.
inline Bytes replyTo(const Bytes& request, const std::function<void(Bytes&)>& change = {})
{
    Bytes m = request;
    m[0] = 0;
    if (change) {
        change(m);
    }
    resum(m);
    return ipv4(m);
}

inline asio::awaitable<PingResult> pingOn(std::shared_ptr<AsyncPingerDispatcher> d, AsyncPinger::Config config,
                                          std::optional<double> deadline)
{
    co_return co_await d->ping(std::move(config), deadline);
}

inline AsyncPelko::Task<PingResult> startPing(std::shared_ptr<AsyncPingerDispatcher> d, AsyncPinger::Config config,
                                              std::optional<double> deadline = std::nullopt)
{
    return AsyncPelko::Task<PingResult>::detached(PelkoNetworking::detail::taskBody(&pingOn, std::move(d), std::move(config), deadline));
}

inline asio::awaitable<void> noOpOn(std::shared_ptr<AsyncPelko::AsyncExecutableThread> t)
{
    co_await t->execute([] {});
}

inline asio::awaitable<std::pair<std::size_t, std::size_t>> countsOf(std::shared_ptr<AsyncPingerDispatcher> d)
{
    co_return co_await d->counts();
}

class Bench {
public:
    explicit Bench(std::int64_t maxAmountOfPings = 4)
    {
        owner = std::make_shared<PelkoNetworking::SingleAsyncPingerThreadHandler>(thread);
        dispatcher = AsyncPingerDispatcher::make(maxAmountOfPings, [o = owner] { return o; }, sockets);
    }
    ~Bench()
    {
        thread->cancel();
        // Waits until the thread's object is gone (which detaches the finished thread): one left
        // behind at the process's end is a leaked thread to ThreadSanitizer.
        std::weak_ptr<AsyncPelko::AsyncExecutableThread> weak = thread;
        dispatcher.reset();
        owner.reset();
        thread.reset();
        TestSupport::eventually([&] { return weak.expired(); }, std::chrono::seconds(30));
    }

    static AsyncPinger::Config config(std::int64_t targetCount, double interval = 0, double timeout = 1)
    {
        return AsyncPinger::Config(AsyncPinger::Destination::withIPv4Address("10.0.0.2"), timeout, interval, targetCount);
    }

    AsyncPelko::Task<PingResult> ping(AsyncPinger::Config config, std::optional<double> deadline = std::nullopt)
    {
        return startPing(dispatcher, std::move(config), deadline);
    }

    bool waitSent(std::size_t n) const
    {
        return TestSupport::eventually([&] { return sockets->sentCount() >= n; });
    }
    Bytes sent(std::size_t index) const { return sockets->sent().at(index).message; }

    // Replies to send number `index`; the callback runs on the pinger's thread later.
    void reply(std::size_t index, const std::function<void(Bytes&)>& change = {})
    {
        ASSERT_TRUE(sockets->deliver(replyTo(sent(index), change)));
    }

    // Runs a no-op on the pinger's thread and waits for it: everything posted before has run.
    void settle() const
    {
        for (int i = 0; i < 3; ++i) {
            AsyncPelko::Task<void>::detached(PelkoNetworking::detail::taskBody(&noOpOn, thread)).waitBlocking();
        }
    }

    std::pair<std::size_t, std::size_t> counts()
    {
        return AsyncPelko::Task<std::pair<std::size_t, std::size_t>>::detached(PelkoNetworking::detail::taskBody(&countsOf, dispatcher))
            .waitBlocking();
    }
    std::size_t running() { return counts().first; }
    // Waits until `n` requests wait in the queue: a request "arrives" when the dispatcher has it.
    bool waitQueued(std::size_t n)
    {
        return TestSupport::eventually([&] { return counts().second == n; });
    }

    // The run's result; a failure instead of a hang when it never ends (generous: sanitizer builds on a
    // loaded machine take seconds for the longest runs).
    PingResult result(const AsyncPelko::Task<PingResult>& task)
    {
        if (!TestSupport::eventually([&] { return task.isFinished(); }, std::chrono::seconds(120))) {
            ADD_FAILURE() << "the run never ended: sent " << sockets->sentCount() << ", sockets " << sockets->socketsMade()
                          << ", open " << sockets->openSockets() << ", timers " << clock->pendingTimers();
            throw std::runtime_error("run never ended");
        }
        return task.waitBlocking();
    }

    std::shared_ptr<Platform::ManualClock> clock = std::make_shared<Platform::ManualClock>();
    Platform::ScopedClock scoped{clock};
    std::shared_ptr<Platform::FakeIcmpSocketFactory> sockets = std::make_shared<Platform::FakeIcmpSocketFactory>();
    std::shared_ptr<AsyncPelko::AsyncExecutableThread> thread = std::make_shared<AsyncPelko::AsyncExecutableThread>("pinger-test");
    std::shared_ptr<PelkoNetworking::SingleAsyncPingerThreadHandler> owner;
    std::shared_ptr<AsyncPingerDispatcher> dispatcher;
};

inline PingError errorOf(const AsyncPelko::Task<PingResult>& task)
{
    try {
        task.waitBlocking();
    } catch (const PingError& e) {
        return e;
    }
    ADD_FAILURE() << "the run did not fail";
    return PingError::plain(Case::socketNil);
}

} // namespace PingerTesting

namespace PelkoNetworking {
inline void PrintTo(const PingError& e, std::ostream* os) { *os << e.what(); }
} // namespace PelkoNetworking
