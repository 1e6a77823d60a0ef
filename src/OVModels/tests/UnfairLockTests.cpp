/*
 * Exercises a lock that knows which thread holds it. Besides blocking, trying and mutual
 * exclusion, it covers misuse: locking again as the holder, or unlocking without holding, throws
 * LockMisuseError. Threads signal each other through promises, an atomic flag and joins, so the
 * order under test does not rest on fixed delays.
 */
#include "OVModels/Concurrency/UnfairLock.hpp"

#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using OVModels::LockMisuseError;
using OVModels::UnfairLock;
using TestSupport::eventually;

TEST(UnfairLock, TryLockFailsWhileAnotherThreadHoldsItAndSucceedsOnceFree)
{
    UnfairLock lock;
    std::promise<void> held;
    std::promise<void> letGo;
    std::thread holder([&] {
        lock.lock();
        // Signalled only after lock() returned, so the tryLock below cannot run too early.
        held.set_value();
        letGo.get_future().wait();
        lock.unlock();
    });
    held.get_future().wait();
    EXPECT_FALSE(lock.tryLock());
    letGo.set_value();
    // The join guarantees that unlock() has finished before the second tryLock.
    holder.join();
    EXPECT_TRUE(lock.tryLock());
    lock.unlock();
}

TEST(UnfairLock, LockWaitsForTheHolder)
{
    UnfairLock lock;
    lock.lock();
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        lock.lock();
        entered = true;
        lock.unlock();
    });
    // Holds whether or not the waiter has started yet.
    EXPECT_FALSE(entered); // cannot have got in: we hold it
    lock.unlock();
    EXPECT_TRUE(eventually([&] { return entered.load(); }));
    waiter.join();
}

TEST(UnfairLock, MisuseIsRefusedAndLeavesTheLockUsable)
{
    UnfairLock lock;
    EXPECT_THROW(lock.unlock(), LockMisuseError); // not held
    lock.lock();
    EXPECT_THROW(lock.lock(), LockMisuseError); // not recursive
    // For the holder, tryLock reports failure instead of throwing.
    EXPECT_FALSE(lock.tryLock());
    // The refused unlock must leave the lock with this thread, or the unlock after the join would
    // throw.
    std::thread other([&] { EXPECT_THROW(lock.unlock(), LockMisuseError); });
    other.join();
    lock.unlock();
    EXPECT_TRUE(lock.tryLock());
    lock.unlock();
}

TEST(UnfairLock, ExcludesOtherThreadsThroughTheProtocol)
{
    UnfairLock unfair;
    OVModels::LockProtocol& lock = unfair;
    long counter = 0; // guarded by lock only
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                std::lock_guard guard(lock);
                ++counter;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // 4 threads times 5000 increments; overlapping increments could lose some.
    EXPECT_EQ(counter, 20000);
}
