/*
 * Checks how a pool lends a fixed set of items: acquire() takes the one that has been available
 * longest or waits, release() puts a lent one at the back, and forEach() visits those not lent
 * out. Blocking calls run on threads of their own so that the test can watch them. The timed cases
 * install a manual clock and wait for the blocked thread's timer before they act, which fixes the
 * order of events without real delays.
 */
#include "OVModels/Concurrency/Pool.hpp"

#include "Platform/Dispatch/Clock.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using OVModels::Pool;
using OVModels::PoolError;
using TestSupport::eventually;

namespace {

// An acquire() on its own thread, to watch it block and return.
template <typename T>
class PendingAcquire {
public:
    explicit PendingAcquire(Pool<T>& pool)
        : thread_([this, &pool] {
              auto item = pool.acquire();
              result_.set_value(std::move(item));
          })
    {
    }
    // Waits for the acquire to return, so a test has to release an item before this object goes
    // away.
    ~PendingAcquire() { thread_.join(); }
    bool done() const { return future_.wait_for(std::chrono::milliseconds(2)) == std::future_status::ready; }
    T get() { return future_.get(); }

private:
    std::promise<T> result_;
    std::future<T> future_ = result_.get_future();
    // Last member, so the promise and its future exist before the thread starts.
    std::thread thread_;
};

} // namespace

TEST(Pool, HandsOutEveryItemThenBlocksUntilOneComesBack)
{
    Pool<std::string> pool({"A", "B"});
    EXPECT_EQ(pool.acquire(), "A");
    EXPECT_EQ(pool.acquire(), "B");
    EXPECT_EQ(pool.availableCount(), 0u);

    PendingAcquire<std::string> third(pool);
    EXPECT_FALSE(third.done());
    pool.release(std::string("B"));
    EXPECT_EQ(third.get(), "B"); // the released item is the next one returned
}

TEST(Pool, ItemsComeBackFirstInFirstOut)
{
    Pool<std::string> pool({"A", "B"});
    auto a = pool.acquire();
    auto b = pool.acquire();
    pool.release(b);
    pool.release(a);
    EXPECT_EQ(pool.acquire(), "B");
    EXPECT_EQ(pool.acquire(), "A");
}

TEST(Pool, ReleaseRefusesWhatItNeverHandedOut)
{
    Pool<std::string> pool({"A", "B"});
    EXPECT_THROW(pool.release(std::string("A")), PoolError); // available, not handed out
    EXPECT_THROW(pool.release(std::string("Z")), PoolError); // never in the pool
    EXPECT_EQ(pool.availableCount(), 2u);

    auto a = pool.acquire();
    pool.release(a);
    EXPECT_THROW(pool.release(a), PoolError); // twice
    EXPECT_EQ(pool.availableCount(), 2u);
    std::vector<std::string> seen;
    pool.forEach([&](std::string& item) { seen.push_back(item); });
    EXPECT_EQ(seen, (std::vector<std::string>{"B", "A"}));
}

TEST(Pool, RefusedOwningItemStaysWithTheCaller)
{
    // Filled by push_back() since an initializer list copies its elements and a unique_ptr cannot
    // be copied.
    std::vector<std::unique_ptr<int>> items;
    items.push_back(std::make_unique<int>(1));
    Pool<std::unique_ptr<int>> owned(std::move(items));
    auto stranger = std::make_unique<int>(2);
    EXPECT_THROW(owned.release(std::move(stranger)), PoolError);
    // std::move() alone moves nothing: a refused release() leaves the pointer as it was.
    ASSERT_NE(stranger, nullptr);
    EXPECT_EQ(*stranger, 2);

    auto mine = owned.acquire();
    int* raw = mine.get();
    owned.release(std::move(mine));
    EXPECT_EQ(owned.acquire().get(), raw); // matched by the object pointed to
}

TEST(Pool, EmptyPoolHandsOutNothingAndTakesNothing)
{
    auto clock = std::make_shared<Platform::ManualClock>();
    Platform::ScopedClock scoped(clock);
    Pool<int> pool({});
    EXPECT_EQ(pool.acquire(Platform::DispatchTime::now()), std::nullopt);
    EXPECT_THROW(pool.release(1), PoolError);

    // Starts as 5 so that an empty result can only come from the acquire.
    std::optional<int> waited = 5;
    std::thread waiter([&] {
        waited = pool.acquire(Platform::DispatchTime::now() + Platform::DispatchTimeInterval::seconds(10));
    });
    // The deadline is computed on the waiter thread. Advancing first could give it 20 s on a clock
    // standing at 10 s, and it would never expire.
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    clock->advance(std::chrono::seconds(10));
    waiter.join();
    EXPECT_EQ(waited, std::nullopt);
}

TEST(Pool, TimedAcquireReturnsOnceAnItemComesBack)
{
    auto clock = std::make_shared<Platform::ManualClock>();
    Platform::ScopedClock scoped(clock);
    Pool<int> pool({7});
    const int item = pool.acquire();
    std::promise<std::optional<int>> result;
    std::thread waiter([&] {
        result.set_value(pool.acquire(Platform::DispatchTime::now() + Platform::DispatchTimeInterval::seconds(10)));
    });
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    pool.release(item);
    // The clock has not moved, so the deadline cannot have ended the wait.
    EXPECT_EQ(result.get_future().get(), 7);
    waiter.join();
}

TEST(Pool, ForEachChangesAvailableItemsInPlaceAndStopsAtAFailure)
{
    Pool<int> pool({1, 2, 3, 4});
    const int out = pool.acquire(); // 1 is handed out and not visited
    pool.forEach([](int& item) { item *= 10; });
    std::vector<int> seen;
    pool.forEach([&](int& item) { seen.push_back(item); });
    EXPECT_EQ(seen, (std::vector<int>{20, 30, 40}));

    int visited = 0;
    EXPECT_THROW(pool.forEach([&](int& item) {
        // 20 becomes 21, the throw comes before 30 is changed, and 40 is not reached.
        if (++visited == 2) {
            throw std::runtime_error("body failed");
        }
        item += 1;
    }),
                 std::runtime_error);
    seen.clear();
    pool.forEach([&](int& item) { seen.push_back(item); });
    EXPECT_EQ(seen, (std::vector<int>{21, 30, 40})); // the first kept its change
    pool.release(out);
}

TEST(Pool, ForEachBodyMayNotUseItsPool)
{
    Pool<int> pool({1, 2});
    // The plus turns each lambda, which captures nothing, into a plain function pointer, giving
    // the list a single element type.
    const auto calls = {
        +[](Pool<int>& p) { (void)p.acquire(); },
        +[](Pool<int>& p) { p.release(1); },
        +[](Pool<int>& p) { p.forEach([](int&) {}); },
    };
    for (auto call : calls) {
        EXPECT_THROW(pool.forEach([&](int&) { call(pool); }), PoolError);
    }
    EXPECT_EQ(pool.availableCount(), 2u);
    EXPECT_EQ(pool.acquire(), 1); // still usable afterwards
}

TEST(Pool, ManyThreadsShareFewItemsWithoutLosingAny)
{
    // Items double as indexes into inUse, so they must stay within 0 to 2.
    Pool<int> pool({0, 1, 2});
    std::atomic<int> inUse[3] = {0, 0, 0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                const int item = pool.acquire();
                // fetch_add() returns the count before the addition; anything but 0 means another
                // thread holds the same item.
                if (inUse[item].fetch_add(1) != 0) {
                    overlap = true;
                }
                // Lowered before the release: afterwards another thread may already have acquired
                // the item and would see a count of 1.
                inUse[item].fetch_sub(1);
                pool.release(item);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(overlap);
    EXPECT_EQ(pool.availableCount(), 3u);
}
