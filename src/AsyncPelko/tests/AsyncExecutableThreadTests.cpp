/*
 * Checks a dedicated thread that runs closures for coroutines, and a provider that hands out such
 * threads by key. Tests start coroutines through run or Task::detached, submit closures with
 * execute, and compare what comes back after the result, exception or CancellationError has
 * crossed from the thread to the awaiting coroutine. Threads are held by shared_ptr and captured
 * by value, so the coroutine and the test body both own them. Tests that have finished with a
 * thread call cancel on it, and execute after cancel is expected to throw.
 */
#include "AsyncPelko/AsyncExecutableThread.hpp"
#include "AsyncPelko/AsyncExecutableThreadProvider.hpp"
#include "AsyncPelko/tests/TaskTestSupport.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace AsyncPelko;
using asio::awaitable;
using AsyncPelkoTesting::run;

namespace {

std::string osThreadName()
{
    // Zero-filled and larger than the 16 bytes Linux allows for a thread name, so the buffer is a
    // valid string even if the call writes nothing.
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    return buffer;
}

} // namespace

TEST(AsyncExecutableThread, RunsClosuresInOrderOnItsOwnNamedThread)
{
    auto thread = std::make_shared<AsyncExecutableThread>("pinger");
    EXPECT_EQ(thread->name(), "pinger-AsyncExecutableThread");

    auto seen = run<std::vector<std::string>>([thread]() -> awaitable<std::vector<std::string>> {
        std::vector<std::string> log;
        // Taken inside the coroutine, so it identifies the thread that submits the closures, which
        // need not be the test's main thread.
        const auto caller = std::this_thread::get_id();
        std::thread::id first;
        for (int i = 0; i < 3; ++i) {
            // The loop index is captured by value, while first, log and caller are references to
            // coroutine locals. Those locals stay alive because the coroutine is suspended in
            // execute until the closure is done.
            auto step = [&, i] {
                if (i == 0) {
                    first = std::this_thread::get_id();
                }
                // Closure 0 stores its own thread id just before this comparison, so it yields
                // "0same". A later closure on a different thread would yield "other", and one run
                // inline by the submitter would gain the "-caller" suffix.
                log.push_back(std::to_string(i) + (std::this_thread::get_id() == first ? "same" : "other") +
                              (std::this_thread::get_id() == caller ? "-caller" : ""));
                return i;
            };
            co_await thread->execute(step);
        }
        auto name = [] { return osThreadName(); };
        log.push_back(co_await thread->execute(name));
        co_return log;
    });
    // Linux keeps 15 characters of a thread name plus the terminator, so
    // "pinger-AsyncExecutableThread" is cut to "pinger-AsyncExe" although name() returns it in
    // full.
    EXPECT_EQ(seen, (std::vector<std::string>{"0same", "1same", "2same", "pinger-AsyncExe"}));
    thread->cancel();
}

TEST(AsyncExecutableThread, ThrowingClosureReachesTheCallerAndTheThreadGoesOn)
{
    auto thread = std::make_shared<AsyncExecutableThread>("t");
    auto outcome = run<std::string>([thread]() -> awaitable<std::string> {
        std::string result;
        try {
            // The explicit int return type is needed because the body has no return statement and
            // would otherwise be deduced as void.
            auto fail = []() -> int { throw std::runtime_error("closure failed"); };
            co_await thread->execute(fail);
        } catch (const std::runtime_error& e) {
            result = e.what();
        }
        auto next = [] { return std::string("+next"); };
        result += co_await thread->execute(next);
        co_return result;
    });
    EXPECT_EQ(outcome, "closure failed+next");
    thread->cancel();
}

TEST(AsyncExecutableThread, CancelFailsQueuedAndLaterClosuresInsteadOfLeavingThemWaiting)
{
    auto thread = std::make_shared<AsyncExecutableThread>("busy");
    std::promise<void> release;
    // A shared_future can be copied into the closure, which then owns its access to the shared
    // state while it blocks.
    auto released = release.get_future().share();
    std::atomic<bool> firstRunning{false};

    auto first = Task<int>::detached([thread, released, &firstRunning]() -> awaitable<int> {
        auto block = [released, &firstRunning] {
            firstRunning = true;
            released.wait();
            return 1;
        };
        co_return co_await thread->execute(block);
    });
    // Cancelling before the first closure has begun would make it a queued closure too, and the
    // expectation that it returns 1 would no longer hold.
    ASSERT_TRUE(TestSupport::eventually([&] { return firstRunning.load(); }));
    auto queued = Task<int>::detached([thread]() -> awaitable<int> {
        auto block = [] { return 2; };
        co_return co_await thread->execute(block);
    });
    // Let the second closure reach the run loop's queue behind the first.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

    thread->cancel();
    // Checked while the first closure still blocks the thread, so the queued one must be failed by
    // cancel itself and not by the run loop getting round to it. Releasing first would lose that
    // proof.
    EXPECT_THROW(queued.waitBlocking(), CancellationError);
    release.set_value();
    EXPECT_EQ(first.waitBlocking(), 1); // a closure already running finishes

    auto later = Task<int>::detached([thread]() -> awaitable<int> {
        auto block = [] { return 3; };
        co_return co_await thread->execute(block);
    });
    EXPECT_THROW(later.waitBlocking(), CancellationError);
}

TEST(AsyncExecutableThread, CancelRightAfterConstructionEndsQuietly)
{
    // No closure is submitted before cancel, so the thread may be cancelled while it is still
    // starting up.
    auto thread = std::make_shared<AsyncExecutableThread>("early");
    thread->cancel();
    auto later = Task<void>::detached([thread]() -> awaitable<void> {
        auto block = [] {};
        co_await thread->execute(block);
    });
    EXPECT_THROW(later.waitBlocking(), CancellationError);
}

namespace {
// Equality compares id and name, while the hash below uses the id alone. That is consistent, since
// equal keys have equal ids; keys sharing an id but not a name would merely collide.
struct ThreadKey {
    int id;
    std::string name;
    std::string threadName() const { return name; }
    bool operator==(const ThreadKey&) const = default;
};
} // namespace

template <>
struct std::hash<ThreadKey> {
    std::size_t operator()(const ThreadKey& k) const { return std::hash<int>{}(k.id); }
};

TEST(AsyncExecutableThreadProvider, OneThreadPerKeyKeptAfterTheProviderGoes)
{
    auto provider = std::make_unique<AsyncExecutableThreadProvider<ThreadKey>>();
    // The coroutine borrows the provider through this raw pointer. That works because run has
    // delivered its result before provider.reset() destroys the object.
    auto* p = provider.get();
    auto threads = run<std::vector<std::shared_ptr<AsyncExecutableThread>>>(
        [p]() -> awaitable<std::vector<std::shared_ptr<AsyncExecutableThread>>> {
            std::vector<std::shared_ptr<AsyncExecutableThread>> out;
            const ThreadKey one{1, "io"};
            // A separate object with equal contents, so the provider has to match keys by value
            // and not by address.
            const ThreadKey sameAsOne{1, "io"};
            const ThreadKey other{2, "io"};
            for (const auto* key : {&one, &sameAsOne, &other}) {
                auto thread = co_await p->threadNamed(*key);
                out.push_back(thread);
            }
            co_return out;
        });
    EXPECT_EQ(threads[0], threads[1]);
    EXPECT_NE(threads[0], threads[2]);
    // Both keys give the name "io", so equal names on distinct threads show that the whole key
    // selects the thread.
    EXPECT_EQ(threads[0]->name(), threads[2]->name());

    provider.reset();
    // Holding the shared_ptr is enough to keep a thread usable once its provider has been
    // destroyed.
    auto alive = run<int>([t = threads[2]]() -> awaitable<int> {
        auto block = [] { return 42; };
        co_return co_await t->execute(block);
    });
    EXPECT_EQ(alive, 42);
    for (auto& t : threads) {
        t->cancel();
    }
}
