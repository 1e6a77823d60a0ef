#include "Platform/NetworkExtension/OwnerLookupQueue.hpp"

#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace NE = Platform::NetworkExtension;
using namespace std::chrono_literals;

// What the jobs were told, in the order they ran.
struct Journal {
    std::mutex mutex;
    std::vector<std::pair<int, bool>> entries;

    NE::OwnerLookupQueue::Job job(int name, std::chrono::milliseconds work = 0ms)
    {
        return [this, name, work](bool inTime) {
            if (inTime) {
                std::this_thread::sleep_for(work);
            }
            std::lock_guard lock(mutex);
            entries.emplace_back(name, inTime);
        };
    }
    std::vector<std::pair<int, bool>> seen()
    {
        std::lock_guard lock(mutex);
        return entries;
    }
};

// A job that holds its worker until released.
struct Gate {
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();

    NE::OwnerLookupQueue::Job job()
    {
        return [this](bool) {
            started.set_value();
            released.wait();
        };
    }
};

TEST(OwnerLookupQueue, AFloodingUsersLookupsWaitBehindEveryOtherUsersTurn)
{
    Journal journal;
    {
        // One worker: the order alone shows who waited for whom.
        NE::OwnerLookupQueue queue(1, 1000, 60s);
        for (int index = 0; index < 20; ++index) {
            queue.submit(1000, journal.job(index, 5ms));
        }
        queue.submit(2000, journal.job(100));
        queue.submit(-1, journal.job(200));
        ASSERT_TRUE(TestSupport::eventually([&] { return journal.seen().size() == 22; }, std::chrono::seconds(30)));
    }
    const auto seen = journal.seen();
    ASSERT_EQ(seen.size(), 22u);
    std::size_t other = 0;
    for (std::size_t position = 0; position < seen.size(); ++position) {
        EXPECT_TRUE(seen[position].second);
        if (seen[position].first >= 100) {
            // At most the flooder's first lookup (already running) and one more in turn before each.
            EXPECT_LE(position, 3u) << seen[position].first;
            ++other;
        }
    }
    EXPECT_EQ(other, 2u);
    // The flooder's own lookups keep their order.
    int last = -1;
    for (const auto& [name, inTime] : seen) {
        if (name < 100) {
            EXPECT_GT(name, last);
            last = name;
        }
    }
}

TEST(OwnerLookupQueue, AUsersSlowLookupHoldsOneWorkerAndNoOtherUsers)
{
    Gate gate;
    Journal journal;
    NE::OwnerLookupQueue queue(2, 100, 60s);
    queue.submit(1000, gate.job());
    gate.started.get_future().wait();
    // The same user's next lookup waits for the first; another user's runs meanwhile.
    queue.submit(1000, journal.job(1));
    std::promise<void> otherRan;
    queue.submit(2000, [&](bool inTime) {
        EXPECT_TRUE(inTime);
        otherRan.set_value();
    });
    EXPECT_EQ(otherRan.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(journal.seen().empty());
    gate.release.set_value();
}

TEST(OwnerLookupQueue, ALookupPastItsDeadlineOrBeyondItsUsersRoomIsToldItIsLate)
{
    Gate gate;
    Journal journal;
    {
        NE::OwnerLookupQueue queue(1, 2, 1s);
        queue.submit(1000, gate.job());
        gate.started.get_future().wait();
        queue.submit(1000, journal.job(1));
        queue.submit(1000, journal.job(2));
        // No room left for this user: told at once, on the caller's thread; another user has room.
        queue.submit(1000, journal.job(3));
        EXPECT_EQ(journal.seen(), (std::vector<std::pair<int, bool>>{{3, false}}));
        queue.submit(2000, journal.job(4));
        std::this_thread::sleep_for(1500ms);
        queue.submit(2000, journal.job(5));
        gate.release.set_value();
        // Waited past the deadline: told, not run; the one submitted just now still runs.
        EXPECT_TRUE(TestSupport::eventually([&] { return journal.seen().size() == 5; }));
    }
    auto seen = journal.seen();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::pair<int, bool>>{{1, false}, {2, false}, {3, false}, {4, false}, {5, true}}));
}

TEST(OwnerLookupQueue, ClosingTellsWaitingLookupsAndWaitsForTheRunningOne)
{
    Gate gate;
    Journal journal;
    std::atomic<bool> runningEnded{false};
    auto closing = std::async(std::launch::async, [&] {
        NE::OwnerLookupQueue queue(1, 10, 60s);
        queue.submit(1000, [&](bool) {
            gate.started.set_value();
            gate.released.wait();
            runningEnded = true;
        });
        gate.started.get_future().wait();
        queue.submit(1000, journal.job(1));
        queue.submit(2000, journal.job(2));
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(closing.wait_for(0ms), std::future_status::timeout);
    gate.release.set_value();
    closing.get();
    EXPECT_TRUE(runningEnded);
    auto seen = journal.seen();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::pair<int, bool>>{{1, false}, {2, false}}));
}

} // namespace
