// The process-wide table of running uploads: one uploader per hash, the others wait for it, and
// finishing never frees an entry that a waiter still holds.
extern "C" {
#include "cloud_instance.h"
}

#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

std::array<uint8_t, 32> hashOf(uint8_t seed)
{
    std::array<uint8_t, 32> hash{};
    hash.fill(seed);
    return hash;
}

TEST(UploadTable, SecondUploaderWaitsForTheFirstAndIsToldItWaited)
{
    const auto hash = hashOf(0xA1);
    bool waited = true;
    ASSERT_EQ(keldro_upload_start(hash.data(), &waited, nullptr, nullptr), 0u);
    EXPECT_FALSE(waited) << "the first instance starts the upload";
    EXPECT_EQ(keldro_upload_references(hash.data()), 1);

    std::atomic<bool> secondDone{false};
    bool secondWaited = false;
    unsigned int secondCode = 99;
    std::thread second([&] {
        secondCode = keldro_upload_start(hash.data(), &secondWaited, nullptr, nullptr);
        secondDone = true;
    });
    ASSERT_TRUE(TestSupport::eventually([&] { return keldro_upload_references(hash.data()) == 2; }));
    EXPECT_FALSE(secondDone.load()) << "the second instance waits while the first uploads";

    EXPECT_TRUE(keldro_upload_finish(hash.data()));
    second.join();
    EXPECT_EQ(secondCode, 0u);
    EXPECT_TRUE(secondWaited) << "so it refuses its own upload";
    EXPECT_EQ(keldro_upload_references(hash.data()), -1) << "the entry is gone with its last holder";
    EXPECT_FALSE(keldro_upload_finish(hash.data())) << "finishing twice finds no entry";

    bool waitedAgain = true;
    ASSERT_EQ(keldro_upload_start(hash.data(), &waitedAgain, nullptr, nullptr), 0u);
    EXPECT_FALSE(waitedAgain) << "after the finish a new upload of the hash may start";
    EXPECT_TRUE(keldro_upload_finish(hash.data()));
}

TEST(UploadTable, WaitWithoutAnUploadReturnsAtOnce)
{
    const auto hash = hashOf(0xB2);
    bool waited = true;
    EXPECT_EQ(keldro_upload_wait(hash.data(), nullptr, nullptr, &waited), 0u);
    EXPECT_FALSE(waited);
}

// Waiters arriving while the uploader finishes: each either sees the entry and is woken, or
// finds none; no entry is used after it was freed (run under the sanitizers).
TEST(UploadTable, FinishingRacesWithArrivingWaiters)
{
    const auto hash = hashOf(0xC3);
    for (int round = 0; round < 50; ++round) {
        bool waited = false;
        ASSERT_EQ(keldro_upload_start(hash.data(), &waited, nullptr, nullptr), 0u);
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i) {
            waiters.emplace_back([&hash] {
                bool w = false;
                EXPECT_EQ(keldro_upload_wait(hash.data(), nullptr, nullptr, &w), 0u);
            });
        }
        EXPECT_TRUE(keldro_upload_finish(hash.data()));
        for (std::thread& waiter : waiters) {
            waiter.join();
        }
        ASSERT_EQ(keldro_upload_references(hash.data()), -1);
    }
}

} // namespace
