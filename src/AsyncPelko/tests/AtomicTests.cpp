/*
 * Checks the lock kinds and the Atomic box, which gives access to a value through short callbacks
 * or by copying and swapping. Each lock is tested by letting threads increment an unprotected
 * counter, where a lost update shows up as a wrong total. The Atomic tests look at what remains
 * after a callback throws, and use weak pointers to see when a replaced value is destroyed.
 */
#include "AsyncPelko/Atomic.hpp"
#include "AsyncPelko/Lock.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace AsyncPelko;

namespace {

// Returned as pointers to the common base, so one test body can run over each concrete kind and
// whatever make() chooses.
std::vector<std::pair<const char*, std::unique_ptr<Lock>>> everyKind()
{
    std::vector<std::pair<const char*, std::unique_ptr<Lock>>> kinds;
    kinds.emplace_back("UnfairLock", std::make_unique<Lock::UnfairLock>());
    kinds.emplace_back("AllocatedUnfairLock", std::make_unique<Lock::AllocatedUnfairLock>());
    kinds.emplace_back("PthreadLock", std::make_unique<Lock::PthreadLock>());
    kinds.emplace_back("make", Lock::make());
    return kinds;
}

} // namespace

TEST(Lock, EveryKindExcludesOtherThreads)
{
    for (auto& [name, lock] : everyKind()) {
        SCOPED_TRACE(name);
        long counter = 0; // deliberately not atomic: only the lock protects it
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // The raw pointer is copied into the thread. The owning unique_ptr stays in the list,
            // which lives until after the joins.
            threads.emplace_back([&, l = lock.get()] {
                for (int i = 0; i < 20000; ++i) {
                    LockGuard guard(*l);
                    ++counter;
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        // Four threads times 20000 increments. Reading the plain counter here is valid because the
        // joins come first.
        EXPECT_EQ(counter, 80000);
    }
}

TEST(Lock, MakeYieldsTheAllocatedUnfairKind)
{
    auto lock = Lock::make();
    EXPECT_NE(dynamic_cast<Lock::AllocatedUnfairLock*>(lock.get()), nullptr);
}

TEST(Atomic, ModifyThatThrowsKeepsItsChangeAndReleasesTheLock)
{
    Atomic<int> box(1);
    // The callback works on the stored value in place, so the assignment made before the throw is
    // not rolled back.
    EXPECT_THROW(box.modify([](int& v) {
        v = 5;
        throw std::runtime_error("after change");
    }),
                 std::runtime_error);
    EXPECT_EQ(box.value(), 5); // would deadlock if the lock were still held
}

TEST(Atomic, WithValueThatThrowsLeavesTheValueAndReleasesTheLock)
{
    Atomic<std::string> box("a");
    EXPECT_THROW(box.withValue([](const std::string&) -> int { throw std::logic_error("x"); }), std::logic_error);
    // A second access after the exception would block if the lock had not been released. The
    // callback returns a new string, "a!", and leaves the stored "a" alone.
    EXPECT_EQ(box.withValue([](const std::string& s) { return s + "!"; }), "a!");
    EXPECT_EQ(box.value(), "a");
}

TEST(Atomic, SwapAndSetReturnOrDiscardThePreviousValue)
{
    Atomic<std::shared_ptr<int>> box(std::make_shared<int>(1));
    // A weak pointer observes the value without owning it, so expired() tells whether the box or
    // anyone else still keeps it.
    std::weak_ptr<int> first = box.value();
    auto previous = box.swap(std::make_shared<int>(2));
    EXPECT_EQ(*previous, 1);
    EXPECT_EQ(*box.value(), 2);
    // After the swap, previous is the last owner of the first value, so resetting it must destroy
    // the object.
    previous.reset();
    EXPECT_TRUE(first.expired());

    std::weak_ptr<int> second = box.value();
    box.setValue(std::make_shared<int>(3));
    EXPECT_TRUE(second.expired()); // the replaced value is destroyed, not kept
    EXPECT_EQ(*box.value(), 3);
}

TEST(Atomic, ConcurrentModifyLosesNoUpdate)
{
    Atomic<long> count(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                count.modify([](long& v) { ++v; });
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Two threads add 1000 each. Reading and writing back in separate steps could lose some of
    // these, so the whole increment has to happen under one lock.
    EXPECT_EQ(count.value(), 2000);
}
