// Growable arrays, the integer-keyed hash map and countdown timers.
extern "C" {
#include "karray.h"
#include "khash.h"
#include "ktimer.h"
}

#include <apr_errno.h>
#include <apr_general.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Exercises three C containers: arrays that hold elements by value or by pointer, a map from
// 32-bit keys to pointers, and timers that read a replaceable clock. Elements with memory of their
// own go through copy, free and compare callbacks, and the global freed counts the releases. The
// timer test never waits: it moves the global fakeNow, which fakeClock hands to the timers.
TEST(KeldroArray, GrowsByHalfTheCapacityBetween16And4096)
{
    struct Case {
        size_t initial;
        size_t appends;
        size_t capacity;
    };
    // The step is half the capacity, but at least 16 and at most 4096: 16 grows by 16 to 32, 32 by
    // 16 to 48, 48 by 24 to 72, and 10000 by 4096 instead of 5000 to 14096.
    const Case cases[] = {
        {0, 16, 16},
        {0, 17, 32},
        {0, 33, 48},
        {0, 49, 72},
        {10000, 10000, 10000},
        {10000, 10001, 14096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.initial) + "/" + std::to_string(c.appends));
        karray* array = nullptr;
        ASSERT_EQ(karray_create(&array, sizeof(int), KARRAY_BY_VALUE, c.initial, false, nullptr, nullptr, nullptr), 0);
        for (size_t i = 0; i < c.appends; ++i) {
            int value = static_cast<int>(i);
            ASSERT_EQ(karray_append(array, &value), 0);
        }
        EXPECT_EQ(karray_count(array), c.appends);
        EXPECT_EQ(karray_capacity(array), c.capacity);
        EXPECT_EQ(*static_cast<int*>(karray_at(array, c.appends - 1)), static_cast<int>(c.appends - 1));
        // The bound is the count, not the capacity: with 17 elements in 32 slots, index 17 already
        // answers null.
        EXPECT_EQ(karray_at(array, c.appends), nullptr);
        karray_destroy(array);
    }
}

TEST(KeldroArray, ByValueEditingAndSearching)
{
    karray* array = nullptr;
    ASSERT_EQ(karray_create(&array, sizeof(int), KARRAY_BY_VALUE, 0, false, nullptr, nullptr, nullptr), 0);
    for (int value : {5, 7, 5, 9}) {
        ASSERT_EQ(karray_append(array, &value), 0);
    }
    int three = 3;
    ASSERT_EQ(karray_insert(array, 0, &three), 0);
    // The array is now 3 5 7 5 9, so index 5 is the end and index 6 would leave a gap.
    EXPECT_EQ(karray_insert(array, 6, &three), EINVAL);
    int five = 5;
    EXPECT_EQ(karray_find(array, &five), 1u);
    EXPECT_EQ(karray_find_last(array, &five), 3u);
    ASSERT_EQ(karray_remove_first(array, &five), 0);
    int missing = 11;
    EXPECT_EQ(karray_remove_first(array, &missing), EINVAL);
    // Left are 3 7 5 9. A range reaching past the end is refused whole, not cut to fit; the next
    // call takes out 7 and 5 at indexes 1 and 2.
    EXPECT_EQ(karray_remove_range(array, 2, 5), EINVAL);
    ASSERT_EQ(karray_remove_range(array, 1, 2), 0);
    std::vector<int> left;
    for (size_t i = 0; i < karray_count(array); ++i) {
        left.push_back(*static_cast<int*>(karray_at(array, i)));
    }
    EXPECT_EQ(left, (std::vector<int>{3, 9}));
    karray_destroy(array);
}

struct Named {
    char* name;
};
int freed = 0;
// Duplicates the name, so the array's element does not depend on the caller's buffer. The name
// "refuse" fails before anything is allocated, which lets a test provoke a failed copy.
int copyNamed(void* target, const void* source)
{
    const auto* from = static_cast<const Named*>(source);
    if (std::strcmp(from->name, "refuse") == 0) {
        return ENOMEM;
    }
    static_cast<Named*>(target)->name = strdup(from->name);
    return 0;
}
// Releases what copyNamed allocated but not the Named itself, whose storage is the array's.
void freeNamed(void* element)
{
    ++freed;
    free(static_cast<Named*>(element)->name);
}
// The key is a plain C string, not a Named, so a lookup can pass a literal.
int compareNamed(const void* element, const void* key)
{
    return std::strcmp(static_cast<const Named*>(element)->name, static_cast<const char*>(key));
}

TEST(KeldroArray, ElementCallbacksOwnTheElements)
{
    for (karray_mode mode : {KARRAY_BY_VALUE, KARRAY_BY_POINTER}) {
        SCOPED_TRACE(mode);
        freed = 0;
        karray* array = nullptr;
        ASSERT_EQ(karray_create(&array, sizeof(Named), mode, 0, false, copyNamed, freeNamed, compareNamed), 0);
        char names[][8] = {"alpha", "beta", "gamma", "delta"};
        for (auto& name : names) {
            Named item{name};
            ASSERT_EQ(karray_append(array, &item), 0);
        }
        char refuse[] = "refuse";
        Named refused{refuse};
        EXPECT_EQ(karray_append(array, &refused), ENOMEM);
        EXPECT_EQ(karray_count(array), 4u) << "a failed copy adds nothing";
        std::strcpy(names[0], "zzzzz");
        EXPECT_STREQ(static_cast<Named*>(karray_at(array, 0))->name, "alpha") << "the array holds copies";
        EXPECT_EQ(karray_find(array, "gamma"), 2u);

        karray* copy = nullptr;
        ASSERT_EQ(karray_create(&copy, sizeof(Named), mode, 0, true, copyNamed, freeNamed, compareNamed), 0);
        ASSERT_EQ(karray_copy_all(copy, array), 0);
        EXPECT_EQ(karray_count(copy), 4u);
        EXPECT_NE(static_cast<Named*>(karray_at(copy, 1))->name, static_cast<Named*>(karray_at(array, 1))->name);

        ASSERT_EQ(karray_remove_first(array, "beta"), 0);
        // One for beta, three more for the clear, none for destroying the emptied array, four for
        // the copy: 8. The refused element never reaches freeNamed, or this count would be 2.
        EXPECT_EQ(freed, 1);
        karray_clear(array);
        EXPECT_EQ(freed, 4);
        EXPECT_EQ(karray_count(array), 0u);
        karray_destroy(array);
        karray_destroy(copy);
        EXPECT_EQ(freed, 8);
    }
}

TEST(KeldroArray, DefaultPointerCompareIsIdentity)
{
    karray* array = nullptr;
    ASSERT_EQ(karray_create(&array, sizeof(int), KARRAY_BY_POINTER, 0, false, nullptr, nullptr, nullptr), 0);
    int value = 4;
    ASSERT_EQ(karray_append(array, &value), 0);
    // Without a compare callback the pointers are compared: the stored int is also 4, but lies at
    // another address than value.
    EXPECT_EQ(karray_find(array, &value), static_cast<size_t>(-1)) << "the array holds its own element";
    EXPECT_EQ(karray_find(array, karray_at(array, 0)), 0u);
    karray_destroy(array);
}

TEST(KeldroArray, LockedArrayTakesConcurrentAppends)
{
    karray* array = nullptr;
    ASSERT_EQ(karray_create(&array, sizeof(int), KARRAY_BY_VALUE, 0, true, nullptr, nullptr, nullptr), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([array, t] {
            for (int i = 0; i < 500; ++i) {
                // Steps of 1000 keep the threads' values apart; 3499, searched below, is the last
                // one of thread 3. A lost append would show in the total of 4 times 500.
                int value = t * 1000 + i;
                karray_append(array, &value);
                karray_count(array);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(karray_count(array), 2000u);
    int probe = 3499;
    EXPECT_NE(karray_find(array, &probe), static_cast<size_t>(-1));
    karray_destroy(array);
}

TEST(KeldroHashMap, SetGetRemoveAndGrow)
{
    khash* map = nullptr;
    ASSERT_EQ(khash_create(&map), 0);
    EXPECT_EQ(khash_bucket_count(map), 16u);
    std::vector<int> values(1000);
    for (int key = 0; key < 1000; ++key) {
        // The keys run from -500000 to 7411081, so negative ones are covered too. Index 15 is the
        // 16th entry and just fills the 16 buckets; index 16 is one too many.
        ASSERT_EQ(khash_set(map, key * 7919 - 500000, &values[key]), 0);
        if (key == 15) {
            EXPECT_EQ(khash_bucket_count(map), 16u);
        }
        if (key == 16) {
            EXPECT_EQ(khash_bucket_count(map), 32u) << "doubles when entries pass buckets";
        }
    }
    EXPECT_EQ(khash_count(map), 1000u);
    for (int key = 0; key < 1000; key += 2) {
        // Storing null removes the entry, so a null value cannot be told from a missing key.
        ASSERT_EQ(khash_set(map, key * 7919 - 500000, nullptr), 0);
    }
    EXPECT_EQ(khash_count(map), 500u);
    for (int key = 0; key < 1000; ++key) {
        EXPECT_EQ(khash_get(map, key * 7919 - 500000), key % 2 ? &values[key] : nullptr) << key;
    }
    int replacement = 0;
    ASSERT_EQ(khash_set(map, 1 * 7919 - 500000, &replacement), 0);
    EXPECT_EQ(khash_get(map, 1 * 7919 - 500000), &replacement);
    EXPECT_EQ(khash_set(map, 123456789, nullptr), 0) << "removing a missing key";
    EXPECT_EQ(khash_count(map), 500u);

    size_t visited = 0;
    // A nonzero answer ends the walk, here at the tenth of 500 entries.
    khash_foreach(map, [](int32_t, void*, void* context) { return ++*static_cast<size_t*>(context) == 10 ? 1 : 0; },
                  &visited);
    EXPECT_EQ(visited, 10u);
    khash_destroy(map);
}

TEST(KeldroHashMap, TimesThirtyThreeOverTheKeysBytes)
{
    // Little-endian memory order: 1 is the bytes 01 00 00 00.
    EXPECT_EQ(khash_hash(1), 35937u);
    EXPECT_EQ(khash_hash(0), 0u);
    // The bytes are 00 00 00 01: the 1 is added last and multiplied no more.
    EXPECT_EQ(khash_hash(0x01000000), 1u);
}

// In microseconds. It is global because the clock is a plain function pointer without a context.
int64_t fakeNow = 0;
int64_t fakeClock()
{
    return fakeNow;
}

class KeldroTimer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(apr_initialize(), APR_SUCCESS);
        ASSERT_EQ(apr_pool_create(&pool, nullptr), APR_SUCCESS);
        fakeNow = 1'000'000'000;
        ktimer_set_clock(fakeClock);
    }
    void TearDown() override
    {
        // The clock is set without naming a timer, so fakeClock would otherwise stay in place
        // after this test. The pool goes before APR itself is shut down.
        ktimer_set_clock(nullptr);
        apr_pool_destroy(pool);
        apr_terminate();
    }
    apr_pool_t* pool = nullptr;
};

TEST_F(KeldroTimer, CountsDownOnlyWhileRunning)
{
    ktimer* timer = nullptr;
    ASSERT_EQ(ktimer_create(pool, 5'000'000, &timer), 0);
    int64_t start = 0;
    EXPECT_EQ(ktimer_start_time(timer, &start), APR_EINIT) << "created stopped";
    EXPECT_EQ(ktimer_stop(timer), EINVAL);
    fakeNow += 60'000'000;
    EXPECT_FALSE(ktimer_expired(timer, 0));

    ktimer_start(timer);
    ASSERT_EQ(ktimer_start_time(timer, &start), 0);
    EXPECT_EQ(start, fakeNow);
    // One microsecond short of the timeout; an extra of 1 reaches it, and the microsecond left
    // rounds down to 0 seconds.
    fakeNow += 4'999'999;
    EXPECT_FALSE(ktimer_expired(timer, 0));
    EXPECT_TRUE(ktimer_expired(timer, 1)) << "the extra amount counts";
    EXPECT_EQ(ktimer_remaining_seconds(timer), 0);
    fakeNow += 1;
    EXPECT_TRUE(ktimer_expired(timer, 0));
    EXPECT_EQ(ktimer_stop(timer), 0);
    EXPECT_FALSE(ktimer_expired(timer, 0));

    // A restart counts the full five seconds anew: 2.5 seconds later 2.5 are left, reported as 2.
    ktimer_start(timer);
    fakeNow += 2'500'000;
    EXPECT_EQ(ktimer_remaining_seconds(timer), 2);
    // A timeout of 0 lifts the limit of the running timer, so it has not run out even an hour
    // later. -1 is the answer for no limit, but is refused as a timeout.
    ktimer_set_timeout(timer, 0);
    fakeNow += 3'600'000'000;
    EXPECT_FALSE(ktimer_expired(timer, 1'000'000)) << "no timeout never expires";
    EXPECT_EQ(ktimer_remaining_seconds(timer), -1);
    EXPECT_EQ(ktimer_create(pool, -1, &timer), EINVAL);
}

} // namespace
