#include "Platform/RunLoop.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Platform::Clock;
using Platform::ManualClock;
using Platform::RunLoop;
using Platform::ScopedClock;
using TestSupport::eventually;

namespace {

// A thread that runs its loop (without a keep-alive: sources and timers must hold it) until
// told to quit, counting runs.
class SourceLoopThread {
public:
    SourceLoopThread()
        : thread_([this] {
              auto loop = RunLoop::current();
              loopPromise_.set_value(loop);
              while (!quit_) {
                  if (!loop->runOnce()) {
                      std::this_thread::sleep_for(1ms);
                  }
                  ++runs_;
              }
          })
    {
    }
    ~SourceLoopThread()
    {
        quit_ = true;
        loop()->stop();
        thread_.join();
    }
    std::shared_ptr<RunLoop> loop() const { return loop_.get(); }
    std::thread::id id() const { return thread_.get_id(); }

private:
    std::atomic<bool> quit_{false};
    std::atomic<int> runs_{0};
    std::promise<std::shared_ptr<RunLoop>> loopPromise_;
    std::shared_future<std::shared_ptr<RunLoop>> loop_ = loopPromise_.get_future().share();
    std::thread thread_;
};

struct Pipe {
    int fds[2];
    Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
    ~Pipe()
    {
        close(fds[0]);
        close(fds[1]);
    }
    void write(char c) const { ASSERT_EQ(::write(fds[1], &c, 1), 1); }
    int drain() const
    {
        char buffer[64];
        int total = 0;
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
            total += static_cast<int>(n);
        }
        return total;
    }
};

} // namespace

TEST(RunLoopSources, ReadableDescriptorCallsBackOnTheLoopThreadUntilRemoved)
{
    Pipe pipe; // outlives the loop thread, which may still be polling it
    SourceLoopThread thread;
    std::atomic<int> bytes{0};
    std::atomic<bool> onLoopThread{true};
    const auto id = thread.loop()->addDescriptorSource(pipe.fds[0], [&] {
        onLoopThread = onLoopThread && std::this_thread::get_id() == thread.id();
        bytes += pipe.drain();
    });
    pipe.write('a');
    ASSERT_TRUE(eventually([&] { return bytes == 1; }));
    pipe.write('b');
    pipe.write('c');
    ASSERT_TRUE(eventually([&] { return bytes == 3; }));
    EXPECT_TRUE(onLoopThread);

    // A block performed while the loop waits in poll() is run at once.
    std::promise<void> ran;
    thread.loop()->perform([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);

    thread.loop()->removeSource(id);
    pipe.write('d');
    std::promise<void> after;
    thread.loop()->perform([&] { after.set_value(); });
    after.get_future().wait();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(bytes, 3);
    EXPECT_EQ(pipe.drain(), 1);
}

TEST(RunLoopSources, ASourceRemovedByAnEarlierCallbackOfTheSameRunIsNotCalled)
{
    Pipe first; // both outlive the loop thread, which may still be polling them
    Pipe second;
    SourceLoopThread thread;
    std::atomic<int> calls{0};
    std::promise<void> done;
    RunLoop::SourceId secondId = 0;
    std::mutex m;
    auto removeOther = [&](RunLoop::SourceId mine) {
        std::lock_guard lock(m);
        ++calls;
        thread.loop()->removeSource(mine == 1 ? secondId : 1);
    };
    // Both readable before either is added, so one run finds both ready.
    first.write('x');
    second.write('y');
    std::promise<void> added;
    thread.loop()->perform([&] {
        const auto a = thread.loop()->addDescriptorSource(first.fds[0], [&] { removeOther(1); first.drain(); });
        {
            std::lock_guard lock(m);
            secondId = thread.loop()->addDescriptorSource(second.fds[0], [&] { removeOther(2); second.drain(); });
        }
        EXPECT_EQ(a, 1u);
        added.set_value();
    });
    added.get_future().wait();
    ASSERT_TRUE(eventually([&] { return calls >= 1; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(calls, 1);
}

TEST(RunLoopTimers, FireOnceOnTheLoopThreadAtTheirDeadline)
{
    auto clock = std::make_shared<ManualClock>();
    ScopedClock scoped(clock);
    SourceLoopThread thread;
    std::vector<int> fired;
    std::mutex m;
    auto record = [&](int n) {
        std::lock_guard lock(m);
        fired.push_back(n);
        EXPECT_EQ(std::this_thread::get_id(), thread.id());
    };
    thread.loop()->addTimer(clock->now() + 2s, [&] { record(2); });
    thread.loop()->addTimer(clock->now() + 1s, [&] { record(1); });
    const auto cancelled = thread.loop()->addTimer(clock->now() + 1s, [&] { record(99); });
    EXPECT_TRUE(thread.loop()->invalidateTimer(cancelled));
    EXPECT_FALSE(thread.loop()->invalidateTimer(cancelled));

    clock->advance(999ms);
    std::this_thread::sleep_for(20ms);
    {
        std::lock_guard lock(m);
        EXPECT_TRUE(fired.empty());
    }
    clock->advance(1s + 1ms);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(m);
        return fired.size() == 2;
    }));
    std::lock_guard lock(m);
    EXPECT_EQ(fired, (std::vector<int>{1, 2}));
}

TEST(RunLoopTimers, AnInvalidatedTimerNeverRunsEvenWhenAlreadyQueued)
{
    auto clock = std::make_shared<ManualClock>();
    ScopedClock scoped(clock);
    // This thread's own loop, not running: a due timer waits in its queue.
    auto loop = RunLoop::current();
    bool ran = false;
    bool other = false;
    const auto id = loop->addTimer(clock->now() + 1s, [&] { ran = true; });
    loop->addTimer(clock->now() + 1s, [&] { other = true; });
    clock->advance(2s); // both due and queued now
    EXPECT_TRUE(loop->invalidateTimer(id));
    EXPECT_TRUE(loop->runOnce());
    EXPECT_FALSE(ran);
    EXPECT_TRUE(other);
    // Nothing left to hold the loop: no keep-alive, block, source or timer.
    EXPECT_FALSE(loop->runOnce());
}

TEST(RunLoopTimers, APendingTimerOrSourceKeepsTheLoopWaitingAndALimitStillEndsTheRun)
{
    auto clock = std::make_shared<ManualClock>();
    ScopedClock scoped(clock);
    Pipe pipe;
    auto done = std::async(std::launch::async, [&] {
        auto loop = RunLoop::current();
        const auto source = loop->addDescriptorSource(pipe.fds[0], [] {});
        const bool waited = loop->runOnce(clock->now() + 5s); // ends on the limit, nothing ready
        loop->removeSource(source);
        return waited;
    });
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    EXPECT_EQ(done.wait_for(20ms), std::future_status::timeout);
    clock->advance(5s);
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(done.get());
}

TEST(RunLoopTimers, OnTheSystemClockTheLoopTimesThemItselfNeverEarlyAndInDeadlineOrder)
{
    // No test clock installed: the loop's own wait times these.
    ASSERT_EQ(Clock::current(), Clock::system());
    Pipe pipe; // a source, so the loop waits in epoll with the timers' timeout
    SourceLoopThread thread;
    const auto source = thread.loop()->addDescriptorSource(pipe.fds[0], [&] { pipe.drain(); });
    struct Fired {
        int timer;
        Clock::TimePoint at;
    };
    std::mutex m;
    std::vector<Fired> fired;
    const auto start = Clock::system()->now();
    const Clock::TimePoint deadlines[] = {start + 30ms, start + 10ms, start + 20ms};
    for (int i = 0; i < 3; ++i) {
        thread.loop()->addTimer(deadlines[i], [&, i] {
            std::lock_guard lock(m);
            fired.push_back({i, Clock::system()->now()});
        });
    }
    const auto cancelled = thread.loop()->addTimer(start + 15ms, [&] {
        std::lock_guard lock(m);
        fired.push_back({99, Clock::system()->now()});
    });
    EXPECT_TRUE(thread.loop()->invalidateTimer(cancelled));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(m);
        return fired.size() >= 3;
    }));
    // The cancelled one was due first: had it run, it would be among these.
    thread.loop()->removeSource(source);
    // Having waited for its own timers, the loop's thread wakes within 1 us of a deadline
    // rather than the default 50 us, which also wakes timers due close together at once.
    std::promise<int> slack;
    thread.loop()->perform([&] { slack.set_value(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)); });
    EXPECT_EQ(slack.get_future().get(), 1000);
    std::lock_guard lock(m);
    ASSERT_EQ(fired.size(), 3u);
    const int order[] = {1, 2, 0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(fired[static_cast<std::size_t>(i)].timer, order[i]);
        EXPECT_GE(fired[static_cast<std::size_t>(i)].at, deadlines[order[i]]);
    }
}

TEST(RunLoopSources, TwoSourcesOnOneDescriptorAreBothCalledAndRemovedApart)
{
    Pipe pipe;
    SourceLoopThread thread;
    std::atomic<int> firstCalls{0};
    std::atomic<int> secondCalls{0};
    std::atomic<int> bytes{0};
    const auto first = thread.loop()->addDescriptorSource(pipe.fds[0], [&] {
        ++firstCalls;
        bytes += pipe.drain();
    });
    thread.loop()->addDescriptorSource(pipe.fds[0], [&] {
        ++secondCalls;
        bytes += pipe.drain();
    });
    pipe.write('a');
    ASSERT_TRUE(eventually([&] { return firstCalls + secondCalls >= 1 && bytes == 1; }));
    thread.loop()->removeSource(first);
    const int firstBefore = firstCalls;
    const int secondBefore = secondCalls;
    pipe.write('b');
    // The descriptor stays watched for the source left.
    ASSERT_TRUE(eventually([&] { return secondCalls > secondBefore && bytes == 2; }));
    EXPECT_EQ(firstCalls, firstBefore);
    EXPECT_THROW(thread.loop()->addDescriptorSource(-1, [] {}), std::invalid_argument);
}

TEST(RunLoopSources, MoreSourcesOnOneDescriptorThanOneWaitReportsAreAllCalled)
{
    // One readable descriptor serving more sources than a wait returns events: each is called.
    Pipe pipe;
    constexpr std::size_t count = 150;
    std::vector<std::atomic<int>> calls(count); // outlives the loop thread
    SourceLoopThread thread;
    std::vector<RunLoop::SourceId> ids;
    for (std::size_t i = 0; i < count; ++i) {
        // The first called drains the byte: the others are called for the same readiness.
        ids.push_back(thread.loop()->addDescriptorSource(pipe.fds[0], [&calls, &pipe, i] {
            ++calls[i];
            pipe.drain();
        }));
    }
    pipe.write('a');
    EXPECT_TRUE(eventually([&] {
        for (const auto& c : calls) {
            if (c == 0) {
                return false;
            }
        }
        return true;
    }));
    for (const auto id : ids) {
        thread.loop()->removeSource(id);
    }
}

TEST(RunLoopTimers, ATimerOnATestClockStartsNoThreadFromTheLoopThread)
{
    // A thread started from the loop's thread would carry that thread's name (Linux copies it)
    // and be counted as one of its kind, for good when it never ends.
    auto clock = std::make_shared<ManualClock>();
    ScopedClock scoped(clock);
    const std::string name = "ovLoopNoSpawn";
    auto threadsNamed = [&] {
        std::size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(entry.path() / "comm");
            std::string line;
            std::getline(comm, line);
            n += line == name ? 1 : 0;
        }
        return n;
    };
    std::promise<void> fired;
    std::promise<void> quit;
    std::thread loopThread([&] {
        pthread_setname_np(pthread_self(), name.c_str());
        auto loop = RunLoop::current();
        loop->addTimer(clock->now() + 1s, [&] { fired.set_value(); });
        loop->runOnce();
        quit.get_future().wait();
    });
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    clock->advance(1s);
    ASSERT_EQ(fired.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(threadsNamed(), 1u);
    quit.set_value();
    loopThread.join();
    // A joined thread's task can linger in /proc for a moment after it ended.
    EXPECT_TRUE(TestSupport::eventually([&] { return threadsNamed() == 0u; }));
}

TEST(RunLoopSources, WhatABlockMakesReadableIsServedBeforeTheNextQueuedBlock)
{
    // Three blocks queued at once, each but the last making the source readable (as a request
    // sent on a socket makes its reply readable): the source is served between them, not after
    // the whole batch.
    enum class Queued { performed, dueTimers };
    for (const auto kind : {Queued::performed, Queued::dueTimers}) {
        SCOPED_TRACE(kind == Queued::performed ? "performed blocks" : "due timers");
        ASSERT_EQ(Clock::current(), Clock::system());
        auto order = std::async(std::launch::async, [kind] {
            Pipe pipe;
            std::vector<std::string> order;
            auto loop = RunLoop::current();
            const auto source = loop->addDescriptorSource(pipe.fds[0], [&] {
                if (pipe.drain() > 0) {
                    order.push_back("readable");
                }
            });
            const auto start = Clock::system()->now();
            for (int i = 0; i < 3; ++i) {
                auto block = [&, i] {
                    order.push_back("block " + std::to_string(i));
                    if (i < 2) {
                        pipe.write('x');
                    }
                };
                if (kind == Queued::performed) {
                    loop->perform(block);
                } else {
                    loop->addTimer(start - 3ms + std::chrono::milliseconds(i), block); // all due already
                }
            }
            loop->runOnce();
            loop->removeSource(source);
            return order;
        });
        ASSERT_EQ(order.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(order.get(), (std::vector<std::string>{"block 0", "readable", "block 1", "readable", "block 2"}));
    }
}

TEST(RunLoopTimers, ATimerGivenItsClockRunsByThatClockWhicheverIsCurrent)
{
    // A test clock given while the system clock is current: it fires only when that clock is
    // advanced.
    {
        ASSERT_EQ(Clock::current(), Clock::system());
        auto manual = std::make_shared<ManualClock>();
        SourceLoopThread thread;
        std::promise<void> fired;
        thread.loop()->addTimer(manual, manual->now() + 1s, [&] { fired.set_value(); });
        ASSERT_TRUE(manual->waitForPendingTimers(1));
        auto firedFuture = fired.get_future();
        std::promise<void> turn;
        // Timed as a system-clock timer, its deadline (an hour past the steady epoch) would be long
        // gone and it would run before this block.
        thread.loop()->perform([&] { turn.set_value(); });
        turn.get_future().wait();
        EXPECT_EQ(firedFuture.wait_for(0s), std::future_status::timeout);
        manual->advance(1s);
        EXPECT_EQ(firedFuture.wait_for(10s), std::future_status::ready);
    }
    // The system clock given while a test clock is current: the loop times it on real time.
    {
        auto manual = std::make_shared<ManualClock>();
        ScopedClock scoped(manual);
        Pipe pipe;
        SourceLoopThread thread;
        const auto source = thread.loop()->addDescriptorSource(pipe.fds[0], [&] { pipe.drain(); });
        std::promise<void> fired;
        thread.loop()->addTimer(Clock::system(), Clock::system()->now() + 5ms, [&] { fired.set_value(); });
        EXPECT_EQ(fired.get_future().wait_for(10s), std::future_status::ready);
        EXPECT_FALSE(manual->waitForPendingTimers(1, 0s)); // nothing was put on the test clock
        thread.loop()->removeSource(source);
    }
    EXPECT_THROW(RunLoop::current()->addTimer(nullptr, Clock::TimePoint{}, [] {}), std::invalid_argument);
}
