/*
 * Exercises a run loop from its own thread and from others, checking what runOnce executes, what
 * ends it and what it returns. A loop belongs to the thread that asked for it through current(),
 * so tests that need a fresh one start a thread, which hands its loop back through a promise when
 * the test thread has to post, wake or stop. The test for time limits uses a manual clock and
 * moves it by hand, so its result does not hang on real delays.
 */
#include "Platform/RunLoop.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Platform::RunLoop;
using TestSupport::eventually;

namespace {

// A thread that runs its loop, kept alive, until told to stop, and hands the loop out.
class LoopThread {
public:
    LoopThread()
        : thread_([this] {
              auto loop = RunLoop::current();
              loop->addKeepAlive();
              loopPromise_.set_value(loop);
              while (!quit_) {
                  loop->runOnce();
              }
          })
    {
    }
    ~LoopThread()
    {
        // The flag is raised before the stop, so the run ended by the stop is followed by a failed
        // check of quit_. In the other order the thread could see quit_ still false and wait in a
        // new run that nothing ends, and join() would hang.
        quit_ = true;
        loop()->stop();
        thread_.join();
    }
    // Blocks until the thread has published its loop. The shared future lets it be called again,
    // as the destructor does.
    std::shared_ptr<RunLoop> loop() const { return loop_.get(); }
    std::thread::id id() const { return thread_.get_id(); }

private:
    std::atomic<bool> quit_{false};
    std::promise<std::shared_ptr<RunLoop>> loopPromise_;
    std::shared_future<std::shared_ptr<RunLoop>> loop_ = loopPromise_.get_future().share();
    // Declared last so that the flag, promise and future are built before the new thread starts to
    // use them.
    std::thread thread_;
};

} // namespace

TEST(RunLoop, IsOnePerThreadAndCreatedOnFirstUse)
{
    auto here = RunLoop::current();
    EXPECT_EQ(RunLoop::current(), here);
    auto there = std::async(std::launch::async, [] { return RunLoop::current(); }).get();
    EXPECT_NE(there, here);
    // The shared pointer keeps the loop object alive although the thread that created it has
    // finished.
    EXPECT_THROW(there->runOnce(), std::logic_error);  // not its thread
}

TEST(RunLoop, WithoutKeepAliveRunsOnlyQueuedBlocksAndOtherwiseReturnsFalseAtOnce)
{
    // A new thread brings a loop with no keep-alive or blocks left by other tests. get() waits for
    // the body and rethrows what escapes it.
    std::async(std::launch::async, [] {
        auto loop = RunLoop::current();
        EXPECT_FALSE(loop->runOnce());
        int ran = 0;
        loop->perform([&] { ++ran; });
        loop->perform([&] { ++ran; });
        EXPECT_TRUE(loop->runOnce());
        EXPECT_EQ(ran, 2);
        EXPECT_FALSE(loop->runOnce());
    }).get();
}

TEST(RunLoop, RunsBlocksFromSeveralThreadsInFifoOrderOnItsOwnThread)
{
    LoopThread thread;
    auto loop = thread.loop();
    constexpr int producers = 4;
    constexpr int perProducer = 500;
    std::vector<std::vector<int>> seen(producers);  // touched only on the loop's thread
    std::atomic<int> offThread{0};
    std::atomic<int> total{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i) {
                // p and i are copied because the producer's counter has moved on by the time the
                // block runs.
                loop->perform([&, p, i] {
                    if (std::this_thread::get_id() != thread.id()) {
                        ++offThread;
                    }
                    seen[p].push_back(i);
                    ++total;
                });
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    ASSERT_TRUE(eventually([&] { return total.load() == producers * perProducer; }));
    std::promise<void> last;  // orders the reads below after every block
    loop->perform([&] { last.set_value(); });
    last.get_future().get();
    EXPECT_EQ(offThread.load(), 0);
    for (int p = 0; p < producers; ++p) {
        for (int i = 0; i < perProducer; ++i) {
            // Only the order within one producer is fixed, as the producers interleave differently
            // on each run.
            ASSERT_EQ(seen[p][i], i) << "producer " << p;
        }
    }
}

TEST(RunLoop, StopReturnsBeforeTheNextQueuedBlockAndCarriesOverToTheNextRun)
{
    std::async(std::launch::async, [] {
        auto loop = RunLoop::current();
        loop->addKeepAlive();
        std::vector<int> ran;
        loop->perform([&] {
            ran.push_back(1);
            loop->stop();
        });
        loop->perform([&] { ran.push_back(2); });
        EXPECT_TRUE(loop->runOnce());
        EXPECT_EQ(ran, std::vector<int>{1});

        // A stop that finds no run in progress ends the next one before any block.
        loop->stop();
        EXPECT_TRUE(loop->runOnce());
        EXPECT_EQ(ran, std::vector<int>{1});
        // The previous run used up the pending stop, so this one reaches block 2, which has been
        // queued since before the first run.
        EXPECT_TRUE(loop->runOnce());
        EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    }).get();
}

TEST(RunLoop, WakeUpAndStopEndAWaitingRunFromAnotherThread)
{
    std::promise<std::shared_ptr<RunLoop>> handed;
    std::atomic<int> returned{0};
    std::thread thread([&] {
        auto loop = RunLoop::current();
        loop->addKeepAlive();
        handed.set_value(loop);
        for (int i = 0; i < 2; ++i) {
            loop->runOnce();
            ++returned;
        }
    });
    auto loop = handed.get_future().get();
    // The wake-up may arrive before the thread has entered runOnce, so the test passes reliably
    // only if the loop remembers it.
    loop->wakeUp();
    ASSERT_TRUE(eventually([&] { return returned.load() == 1; }));
    loop->stop();
    ASSERT_TRUE(eventually([&] { return returned.load() == 2; }));
    thread.join();
}

TEST(RunLoop, LimitPassesOnTheClockAndABlockBeforeItCancelsTheTimer)
{
    auto clock = std::make_shared<Platform::ManualClock>();
    Platform::ScopedClock scope(clock);
    std::promise<std::shared_ptr<RunLoop>> handed;
    std::promise<void> proceed;
    std::atomic<int> returned{0};
    std::atomic<int> ran{0};
    std::thread thread([&] {
        auto loop = RunLoop::current();
        loop->addKeepAlive();
        handed.set_value(loop);
        EXPECT_TRUE(loop->runOnce(clock->now() + 10ms));
        ++returned;
        proceed.get_future().wait();
        EXPECT_TRUE(loop->runOnce(clock->now() + 10ms));
        ++returned;
        EXPECT_TRUE(loop->runOnce(clock->now()));  // limit already reached
        ++returned;
    });
    auto loop = handed.get_future().get();
    // The limit must be computed before the clock moves. If the 9ms came first, the limit would be
    // 9 + 10 = 19ms, and the later step to 10ms would not reach it.
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    clock->advance(9ms);
    EXPECT_FALSE(eventually([&] { return returned.load() > 0; }, 2ms));
    clock->advance(1ms);
    ASSERT_TRUE(eventually([&] { return returned.load() == 1; }));

    proceed.set_value();
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    loop->perform([&] { ++ran; });
    // The clock stands still here: the block ends the second run 10ms before its limit, and the
    // third returns because its limit equals the current time.
    ASSERT_TRUE(eventually([&] { return returned.load() == 3; }));
    thread.join();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST(RunLoop, ABlockThatThrowsDoesNotEndTheLoop)
{
    std::async(std::launch::async, [] {
        auto loop = RunLoop::current();
        bool ran = false;
        loop->perform([] { throw std::runtime_error("boom"); });
        loop->perform([&] { ran = true; });
        EXPECT_TRUE(loop->runOnce());
        // The exception stays inside the run, which goes on to the second block in the same call.
        EXPECT_TRUE(ran);
        EXPECT_THROW(loop->perform(nullptr), std::invalid_argument);
    }).get();
}
