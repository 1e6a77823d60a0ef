/*
 * Checks the main queue, whose blocks run on whichever thread is inside dispatchMain(). MainThread
 * provides such a thread for the length of a scope, and blocks queued while none is running wait
 * for the next one. Results come back to the test through promises, or through an atomic that is
 * polled.
 */
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/tests/MainThread.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

using Platform::DispatchQueue;
using PlatformTesting::MainThread;
using TestSupport::eventually;

TEST(DispatchMain, MainQueueRunsItsBlocksInOrderOnTheDispatchMainThread)
{
    auto main = DispatchQueue::main();
    EXPECT_EQ(main.label(), "com.orvanta.main-thread");

    std::vector<int> order;  // touched only on the main thread
    std::promise<std::vector<int>> done;
    std::promise<std::pair<std::thread::id, std::optional<std::string>>> where;
    main.async([&] { where.set_value({std::this_thread::get_id(), DispatchQueue::currentLabel()}); });
    for (int i = 0; i < 100; ++i) {
        main.async([&, i] { order.push_back(i); });
    }
    // Queued last, so it copies the list after the 100 appends have run; no lock is needed because
    // the queue runs its blocks in order on one thread.
    main.async([&] { done.set_value(order); });

    // Declared after the locals that the blocks capture, so it is destroyed before them.
    MainThread thread;  // blocks queued before dispatchMain() run once it does
    const auto [id, label] = where.get_future().get();
    EXPECT_EQ(id, thread.id());
    EXPECT_EQ(label, "com.orvanta.main-thread");
    const auto seen = done.get_future().get();
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(seen[i], i);
    }
}

TEST(DispatchMain, SyncRunsOnTheMainThreadAndSyncFromItThrows)
{
    MainThread thread;
    auto main = DispatchQueue::main();
    EXPECT_EQ(main.sync([] { return std::this_thread::get_id(); }), thread.id());
    // An exception thrown on the main thread has to travel back to the thread that called sync().
    EXPECT_THROW(main.sync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);

    std::promise<bool> threw;
    // Blocking here would wait for a queue that this very block occupies. The exception is caught
    // inside the block and its outcome handed over through the promise.
    main.async([&] {
        try {
            main.sync([] {});
            threw.set_value(false);
        } catch (const std::logic_error&) {
            threw.set_value(true);
        }
    });
    EXPECT_TRUE(threw.get_future().get());
    EXPECT_THROW(Platform::dispatchMain(), std::logic_error);  // already run by `thread`
}

TEST(DispatchMain, CanBeStoppedAndRunAgainKeepingQueuedBlocks)
{
    auto main = DispatchQueue::main();
    std::atomic<int> ran{0};
    {
        MainThread first;
        main.async([&] { ++ran; });
        EXPECT_TRUE(eventually([&] { return ran.load() == 1; }));
    }
    // Queued while no thread serves the main queue; it has to survive until `second` starts.
    main.async([&] { ++ran; });
    {
        MainThread second;
        EXPECT_TRUE(eventually([&] { return ran.load() == 2; }));
        EXPECT_EQ(main.sync([] { return DispatchQueue::currentLabel(); }), "com.orvanta.main-thread");
    }
}

TEST(DispatchMain, ExecutorRunsCoroutinesOnTheMainThread)
{
    MainThread thread;
    std::promise<std::thread::id> ranOn;
    // The coroutine takes its thread from the executor it is spawned on, so the id it reports must
    // be that of the main thread.
    asio::co_spawn(
        DispatchQueue::main().executor(),
        [&]() -> asio::awaitable<void> {
            ranOn.set_value(std::this_thread::get_id());
            co_return;
        },
        asio::detached);
    EXPECT_EQ(ranOn.get_future().get(), thread.id());
}
