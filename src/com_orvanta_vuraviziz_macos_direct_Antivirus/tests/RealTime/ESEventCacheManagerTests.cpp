// The verdict cache: entries, waiting and resolving, expiry by the cleaning pass and its timer.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ESEventCacheManager.hpp"

#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

namespace {

using namespace Antivirus;
using namespace std::chrono_literals;

// The empty first field leaves the cell pending, so wait() keeps its callbacks until resolve()
// gives an answer. The stamp comes from the cache's own now(), so build cells only once the
// fixture's clock is in place.
std::shared_ptr<CachedEventCell> pendingCell()
{
    return std::make_shared<CachedEventCell>(CachedEvent{std::nullopt, ESEventCacheManager::now(), 10, {}});
}

class ESEventCacheManagerTest : public ::testing::Test {
protected:
    // Member order matters: the manual clock is installed before the cache is made, and on
    // teardown the cache goes first, while that clock is still in force.
    std::shared_ptr<Platform::ManualClock> clock = std::make_shared<Platform::ManualClock>();
    Platform::ScopedClock scopedClock{clock};
    std::shared_ptr<ESEventCacheManager> cache = ESEventCacheManager::make();
};

TEST_F(ESEventCacheManagerTest, InsertIfAbsentKeepsTheFirstCell)
{
    const auto first = pendingCell();
    const auto second = pendingCell();
    EXPECT_EQ(cache->insertIfAbsent("k", first), nullptr);
    // A null result means the cell was stored. Otherwise the caller gets the cell already there
    // and should join that one, as its own was not kept.
    EXPECT_EQ(cache->insertIfAbsent("k", second), first);
    EXPECT_EQ(cache->cell("k"), first);
    // Removal compares the cell itself and not just the key, so a caller holding another cell
    // cannot take away the entry in use.
    cache->removeIfSame("k", second);
    EXPECT_EQ(cache->cell("k"), first);
    cache->removeIfSame("k", first);
    EXPECT_EQ(cache->cell("k"), nullptr);
}

TEST_F(ESEventCacheManagerTest, WaitersGetTheOneResolutionInArrivalOrder)
{
    const auto cell = pendingCell();
    std::vector<std::string> calls;
    // An empty result means the callback was queued and will be called later.
    EXPECT_EQ(cell->wait([&](ESEventAuthAction a) { calls.push_back("first " + a.description()); }), std::nullopt);
    EXPECT_EQ(cell->wait([&](ESEventAuthAction a) { calls.push_back("second " + a.description()); }), std::nullopt);
    EXPECT_EQ(cell->waitingCount(), 2u);

    // The callbacks have run by the time resolve() returns, so the list can be checked without
    // waiting.
    cell->resolve(ESEventAuthAction::deny(true));
    EXPECT_EQ(calls, (std::vector<std::string>{"first DENY(cache)", "second DENY(cache)"}));
    EXPECT_EQ(cell->waitingCount(), 0u);

    // Resolved: the answer is returned and nothing is kept.
    EXPECT_EQ(cell->wait([&](ESEventAuthAction) { calls.push_back("late"); }), ESEventAuthAction::deny(true));
    EXPECT_EQ(cell->waitingCount(), 0u);
    // The first answer stands: a later one is turned down with false, and the queued callbacks are
    // not called again.
    EXPECT_FALSE(cell->resolveIfPending(ESEventAuthAction::allow(true)));
    EXPECT_EQ(cell->action(), ESEventAuthAction::deny(true));
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(ESEventCacheManagerTest, ACallbackMayUseTheCacheWhileItIsCalled)
{
    const auto cell = pendingCell();
    cache->insertIfAbsent("k", cell);
    // The callback enters both the cache and the cell being resolved. Calling it under a
    // non-recursive lock of either would deadlock here.
    cell->wait([&](ESEventAuthAction) {
        cache->removeIfSame("k", cell);
        cell->wait([](ESEventAuthAction) {});
    });
    cell->resolve(ESEventAuthAction::allow(true));
    EXPECT_EQ(cache->cell("k"), nullptr);
}

TEST_F(ESEventCacheManagerTest, JoiningKeepsARefusalAndReopensAnythingElse)
{
    const auto refused = pendingCell();
    refused->resolve(ESEventAuthAction::deny(false));
    int refusedCalls = 0;
    // Unlike wait() on a resolved cell, this both returns the refusal and calls the callback,
    // once.
    EXPECT_EQ(refused->joinKeepingRefusal([&](ESEventAuthAction a) { refusedCalls += a.isDeny(); }),
              ESEventAuthAction::deny(false));
    EXPECT_EQ(refusedCalls, 1);

    const auto allowed = pendingCell();
    allowed->resolve(ESEventAuthAction::allow(false));
    std::optional<ESEventAuthAction> got;
    // The old allowance is wiped and the callback queued, so it hears only the next answer, here a
    // refusal.
    EXPECT_EQ(allowed->joinKeepingRefusal([&](ESEventAuthAction a) { got = a; }), std::nullopt);
    EXPECT_EQ(allowed->action(), std::nullopt); // pending again: the application is asked anew
    EXPECT_FALSE(got);
    allowed->resolve(ESEventAuthAction::deny(false));
    EXPECT_EQ(got, ESEventAuthAction::deny(false));
}

TEST_F(ESEventCacheManagerTest, CleaningDropsKeysRefreshedNineHundredSecondsAgo)
{
    cache->insertIfAbsent("old", pendingCell());
    cache->insertIfAbsent("young", pendingCell());
    // Without a refresh there is no expiration for the cleaning pass to judge, so age alone does
    // not remove this entry.
    cache->insertIfAbsent("never refreshed", pendingCell());
    cache->refreshExpiration("old");
    clock->advance(1s);
    cache->refreshExpiration("young");
    // A refresh records an expiration even for a key that has no cell.
    cache->refreshExpiration("expiration only");
    // The clock now stands at 900 s: "old" was refreshed at 0 and is exactly 900 s old, which is
    // enough to be dropped.
    clock->advance(899s);

    cache->clean();
    EXPECT_EQ(cache->cell("old"), nullptr);
    EXPECT_EQ(cache->expiration("old"), std::nullopt);
    EXPECT_NE(cache->cell("young"), nullptr); // 899 s
    EXPECT_NE(cache->cell("never refreshed"), nullptr);
    EXPECT_NE(cache->expiration("expiration only"), std::nullopt);

    clock->advance(1s);
    cache->clean();
    EXPECT_EQ(cache->cell("young"), nullptr);
    EXPECT_EQ(cache->expiration("expiration only"), std::nullopt);
    EXPECT_NE(cache->cell("never refreshed"), nullptr); // only clear() removes it
    cache->clear();
    EXPECT_EQ(cache->count(), 0u);
}

TEST_F(ESEventCacheManagerTest, TheTimerCleansEveryTenMinutesAndRestartsAfterClear)
{
    cache->startCleanTimer();
    // A second start must not add another timer.
    cache->startCleanTimer();
    EXPECT_EQ(clock->pendingTimers(), 1u);
    cache->insertIfAbsent("k", pendingCell());
    cache->refreshExpiration("k");

    clock->advance(600s); // 600 s old: kept
    // The next advance needs a timer to fire, so wait until the pass has set its successor.
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    EXPECT_NE(cache->cell("k"), nullptr);
    clock->advance(600s); // 1200 s old: dropped
    ASSERT_TRUE(TestSupport::eventually([&] { return cache->cell("k") == nullptr; }));

    cache->clear();
    EXPECT_FALSE(cache->isCleanTimerRunning());
    // The flag falls at once, but the clock may see the timer go a little later, so this polls.
    ASSERT_TRUE(TestSupport::eventually([&] { return clock->pendingTimers() == 0; }));
    cache->startCleanTimer();
    EXPECT_TRUE(cache->isCleanTimerRunning());
    EXPECT_EQ(clock->pendingTimers(), 1u);
}

TEST_F(ESEventCacheManagerTest, CleaningAfterTheCacheIsGoneDoesNothing)
{
    cache->startCleanTimer();
    // This drops the test's only reference. A timer that owned the cache would keep it alive and
    // still be pending below.
    cache.reset();
    EXPECT_EQ(clock->pendingTimers(), 0u);
    clock->advance(1200s);
}

} // namespace

namespace {

TEST_F(ESEventCacheManagerTest, PastItsCapacityTheLeastRecentlyUsedSettledEntriesGo)
{
    cache->setCapacity(11);
    const auto settled = [] {
        auto cell = std::make_shared<CachedEventCell>(CachedEvent{});
        cell->resolve(ESEventAuthAction::allow(true));
        return cell;
    };
    // A pending entry, the oldest of all, is never dropped: its waiters would never hear.
    cache->insertIfAbsent("pending", std::make_shared<CachedEventCell>(CachedEvent{}));
    // Refreshed at 0 s, before all the others, so by age alone this would be the first to go.
    cache->refreshExpiration("pending");
    for (int i = 0; i < 10; ++i) {
        clock->advance(1s);
        cache->insertIfAbsent("k" + std::to_string(i), settled());
        cache->refreshExpiration("k" + std::to_string(i));
    }
    // k0 was used again last: k1 and k2 are the least recently used.
    clock->advance(1s);
    cache->refreshExpiration("k0");
    ASSERT_EQ(cache->count(), 11u);
    clock->advance(1s);
    // The twelfth entry exceeds the capacity of 11: k1 (2 s) and k2 (3 s) go, and 11 - 2 + 1
    // leaves 10.
    cache->insertIfAbsent("new", settled());
    EXPECT_EQ(cache->count(), 10u); // a tenth of the room freed
    EXPECT_TRUE(cache->cell("pending"));
    EXPECT_TRUE(cache->cell("k0"));
    // It was never refreshed, yet the missing time must not make it count as the oldest.
    EXPECT_TRUE(cache->cell("new"));
    EXPECT_FALSE(cache->cell("k1"));
    EXPECT_FALSE(cache->cell("k2"));
    EXPECT_TRUE(cache->cell("k3"));
    EXPECT_TRUE(cache->cell("k9"));
}

} // namespace
