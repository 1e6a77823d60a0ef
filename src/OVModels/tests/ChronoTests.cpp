/*
 * Checks lap and stop timing against a clock that the tests move by hand, so durations are
 * compared as exact nanosecond counts. The fixture puts its clock in place before the body of a
 * test runs; the body then starts a chrono, advances the clock and reads the results. Laps are
 * measured from the previous lap and stop() from the start, and the last test drives one chrono
 * from several threads.
 */
#include "OVModels/Utilities/DispatchTimeChrono.hpp"

#include "Platform/Dispatch/Clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace OVModels;
using namespace std::chrono_literals;

namespace {

class ChronoTests : public ::testing::Test {
protected:
    // Declared before scoped, which is initialised from it; members are built in declaration
    // order, so swapping the two would pass on an unconstructed pointer.
    std::shared_ptr<Platform::ManualClock> clock = std::make_shared<Platform::ManualClock>();
    Platform::ScopedClock scoped{clock};
};

} // namespace

TEST_F(ChronoTests, NothingToReportRightAfterStart)
{
    auto chrono = DispatchTimeChrono::start();
    EXPECT_EQ(chrono->minLapTime(), std::nullopt);
    EXPECT_EQ(chrono->maxLapTime(), std::nullopt);
    EXPECT_EQ(chrono->avgLapTime(), std::nullopt) << "no division by zero before the first lap";
    EXPECT_EQ(chrono->stop(), 0u);
    EXPECT_TRUE(chrono->laps().empty());
    EXPECT_EQ(chrono->startTime().timePoint(), clock->now());
}

TEST_F(ChronoTests, LapsMeasureFromTheLastLapAndStopFromTheStart)
{
    auto chrono = DispatchTimeChrono::start();
    struct Step {
        std::chrono::nanoseconds advance;
        bool isLap;
        std::uint64_t expected;
    };
    // Elapsed time after each step is 5, 7, 8, 8, 12, 12 and 18 ms. The last lap is therefore 18 -
    // 8 = 10 ms, as the stops at 12 ms leave the lap start at 8 ms.
    const Step steps[] = {
        {5ms, true, 5'000'000},    // the first lap measures from creation
        {2ms, false, 7'000'000},   // stop() from creation and changes nothing
        {1ms, true, 3'000'000},    // from the end of the lap before, not from stop()
        {0ms, true, 0},
        {4ms, false, 12'000'000},
        {0ms, false, 12'000'000},  // stop() again
        {6ms, true, 10'000'000},
    };
    for (const auto& step : steps) {
        clock->advance(step.advance);
        EXPECT_EQ(step.isLap ? chrono->lap() : chrono->stop(), step.expected);
    }
    EXPECT_EQ(chrono->laps(), (std::vector<std::uint64_t>{5'000'000, 3'000'000, 0, 10'000'000}));
    EXPECT_EQ(chrono->minLapTime(), 0u);
    EXPECT_EQ(chrono->maxLapTime(), 10'000'000u);
    // The four laps sum to 18 ms, and 18 / 4 = 4.5 ms; the zero lap counts in the divisor.
    EXPECT_EQ(chrono->avgLapTime(), 4'500'000u);
    EXPECT_EQ(chrono->lastLapStart(),
              static_cast<std::uint64_t>(clock->now().time_since_epoch().count()));
}

TEST_F(ChronoTests, OneLapIsItsOwnMeanMinimumAndMaximum)
{
    auto chrono = DispatchTimeChrono::start();
    clock->advance(1234ns);
    EXPECT_EQ(chrono->lap(), 1234u);
    EXPECT_EQ(chrono->avgLapTime(), 1234u);
    EXPECT_EQ(chrono->minLapTime(), 1234u);
    EXPECT_EQ(chrono->maxLapTime(), 1234u);
}

TEST_F(ChronoTests, MeanDropsTheRemainder)
{
    auto chrono = DispatchTimeChrono::start();
    for (auto ns : {1ns, 2ns}) {
        clock->advance(ns);
        chrono->lap();
    }
    // Laps of 1 and 2 ns sum to 3, and 3 / 2 is cut to 1.
    EXPECT_EQ(chrono->avgLapTime(), 1u);
}

TEST_F(ChronoTests, LapsFromManyThreadsAreAllRecorded)
{
    auto chrono = DispatchTimeChrono::start();
    constexpr int threads = 4, lapsEach = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < lapsEach; ++i) {
                // Each advance is followed by a lap in the same thread, so once the workers are
                // joined no elapsed time is left outside the laps.
                clock->advance(1ns);
                chrono->lap();
                (void)chrono->avgLapTime();
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    const auto laps = chrono->laps();
    ASSERT_EQ(laps.size(), static_cast<std::size_t>(threads * lapsEach));
    std::uint64_t total = 0;
    for (auto lap : laps) {
        total += lap;
    }
    // Each lap ends where the next begins, so together they span the whole run.
    EXPECT_EQ(total, chrono->stop());
}
