/*
 * Checks a named thread object that runs an entry function: how its name is shortened for the
 * system, when it counts as joinable or current, and how cancelling works together with a run
 * loop. Entries that query their own thread object do so through a pointer that is filled in
 * between construction and start(), the point where the entry begins to run.
 */
#include "Platform/RunLoop.hpp"
#include "Platform/RunLoopThread.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <future>
#include <stdexcept>

using Platform::RunLoop;
using Platform::RunLoopThread;
using TestSupport::eventually;

TEST(RunLoopThread, OsThreadNameIsTheFirstFifteenBytesInWholeCharacters)
{
    // Linux thread names hold 15 bytes and a terminating zero. Fourteen letters and a 2-byte
    // character need 16 bytes, so the cut falls back to 14; twelve letters and one 3-byte
    // character make exactly 15, so only the second such character is dropped.
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"short", "short"},
        {"exactly15bytes!", "exactly15bytes!"},
        {"pinger-AsyncExecutableThread", "pinger-AsyncExe"},
        {"abcdefghijklm\xC3\xA9xyz", "abcdefghijklm\xC3\xA9"},   // 2-byte character ends at byte 15
        {"abcdefghijklmn\xC3\xA9xyz", "abcdefghijklmn"},         // would be split: dropped
        {"abcdefghijkl\xE2\x82\xAC\xE2\x82\xAC", "abcdefghijkl\xE2\x82\xAC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunLoopThread::osThreadName(c.name), c.expected) << c.name;
    }
}

TEST(RunLoopThread, RunsItsEntryOnANewThreadCarryingTheName)
{
    std::promise<std::pair<std::thread::id, std::string>> seen;
    RunLoopThread* self = nullptr;
    std::atomic<bool> currentInside{false};
    RunLoopThread thread("icmp-pinger-AsyncExecutableThread", [&] {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        currentInside = self->isCurrent();
        // Set last, so that the test thread, once get() returns, also sees the value stored in
        // currentInside.
        seen.set_value({std::this_thread::get_id(), name});
    });
    self = &thread;
    EXPECT_EQ(thread.name(), "icmp-pinger-AsyncExecutableThread");
    EXPECT_FALSE(thread.joinable());
    EXPECT_FALSE(thread.isCurrent());
    thread.start();
    const auto [id, osName] = seen.get_future().get();
    EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(osName, "icmp-pinger-Asy");
    EXPECT_TRUE(currentInside);
    EXPECT_FALSE(thread.isCurrent());
    thread.join();
    EXPECT_FALSE(thread.joinable());
}

TEST(RunLoopThread, EntrySeesCancelWhenItsLoopIsStopped)
{
    std::promise<std::shared_ptr<RunLoop>> handed;
    std::atomic<bool> sawCancel{false};
    RunLoopThread* self = nullptr;
    RunLoopThread thread("cancel", [&] {
        auto loop = RunLoop::current();
        loop->addKeepAlive();
        handed.set_value(loop);
        while (!self->isCancelled()) {
            // A false return would mean the loop had nothing to wait for; leaving here keeps
            // sawCancel false and fails the test.
            if (!loop->runOnce()) {
                return;
            }
        }
        sawCancel = true;
    });
    self = &thread;
    thread.start();
    auto loop = handed.get_future().get();

    std::promise<bool> ranBeforeCancel;
    // The answer comes from a block on the loop's thread, which proves the entry is already
    // running its loop before the cancel.
    loop->perform([&] { ranBeforeCancel.set_value(self->isCancelled()); });
    EXPECT_FALSE(ranBeforeCancel.get_future().get());

    thread.cancel();
    EXPECT_TRUE(thread.isCancelled());
    // Stopping comes after cancelling, so the entry finds the flag set when its run returns. The
    // other way round it could check too early and wait again.
    loop->stop();
    thread.join();
    EXPECT_TRUE(sawCancel);
}

TEST(RunLoopThread, MisuseThrowsAndDestroyingARunningThreadDetachesIt)
{
    // Shared ownership, copied into the entry, because the detached thread outlives the thread
    // object and may outlive this test's scope.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    {
        RunLoopThread thread("detached", [release, finished] {
            eventually([&] { return release->load(); });
            *finished = true;
        });
        EXPECT_THROW(thread.join(), std::logic_error);
        thread.start();
        EXPECT_THROW(thread.start(), std::logic_error);
        EXPECT_TRUE(thread.joinable());
    }
    *release = true;
    // The entry was released only after the object was destroyed, so its finishing shows that the
    // thread ran on.
    EXPECT_TRUE(eventually([&] { return finished->load(); }));
    EXPECT_THROW(RunLoopThread("empty", nullptr), std::invalid_argument);
}
