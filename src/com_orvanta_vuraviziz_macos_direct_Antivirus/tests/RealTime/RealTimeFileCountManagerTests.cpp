// The scanned-file counter's reports: at once on start, every five seconds, the ceiling, a new day.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/RealTimeFileCountManager.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/RealTimeTestSupport.hpp"

#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

namespace {

using namespace Antivirus;
using namespace RealTimeTest;
using namespace std::chrono_literals;

// Drives the counter with two separate clocks: the manual clock moves the five-second report
// timer, and the wall time read through the callback decides which day it is. Reports land in the
// fake application messages, where the tests read them back in order.
class RealTimeFileCountManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Noon local time, so hours can pass without crossing midnight by accident.
        std::tm noon{};
        noon.tm_year = 2026 - 1900;
        noon.tm_mon = 11;
        noon.tm_mday = 17;
        noon.tm_hour = 12;
        // Lets mktime work out whether daylight saving applies, so the hour stays noon in any time
        // zone.
        noon.tm_isdst = -1;
        wall = std::chrono::system_clock::from_time_t(std::mktime(&noon));
        counter = RealTimeFileCountManager::make(app, [this] {
            std::lock_guard lock(wallMutex);
            return wall;
        });
    }

    void increase(int times)
    {
        for (int i = 0; i < times; ++i) {
            counter->increaseCount();
        }
    }

    std::shared_ptr<Platform::ManualClock> clock = std::make_shared<Platform::ManualClock>();
    Platform::ScopedClock scopedClock{clock};
    std::shared_ptr<FakeAppMessages> app = std::make_shared<FakeAppMessages>();
    std::chrono::system_clock::time_point wall;
    std::mutex wallMutex;
    // Declared last, so the fixture lets go of it first, while the wall time and mutex its
    // callback uses still exist.
    std::shared_ptr<RealTimeFileCountManager> counter;
};

TEST_F(RealTimeFileCountManagerTest, ReportsAtOnceThenEveryFiveSecondsWhileRunning)
{
    increase(3); // counted while stopped
    counter->startTimer();
    // A second start must add neither a report nor a timer.
    counter->startTimer();
    EXPECT_EQ(counter->fileCount(), 3);
    EXPECT_EQ(app->counts(), std::vector<std::int64_t>{3});
    EXPECT_EQ(clock->pendingTimers(), 1u);

    increase(2);
    clock->advance(5s);
    ASSERT_TRUE(TestSupport::eventually([&] { return app->counts().size() == 2; }));
    // Reports carry the running total, 3 + 2 = 5, not the increase since the last one.
    EXPECT_EQ(app->counts().back(), 5);

    counter->stopTimer();
    EXPECT_FALSE(counter->isReporting());
    clock->advance(20s);
    EXPECT_EQ(app->counts().size(), 2u);
}

TEST_F(RealTimeFileCountManagerTest, CountsStartFromZeroOnANewDay)
{
    increase(1);
    counter->reportCount();
    EXPECT_EQ(counter->fileCount(), 1);
    {
        std::lock_guard lock(wallMutex);
        wall += 24h;
    }
    // The day change is noticed by the report itself: it sends 0 before anything new is counted.
    counter->reportCount();
    increase(1);
    counter->reportCount();
    EXPECT_EQ(counter->fileCount(), 1);
    EXPECT_EQ(app->counts(), (std::vector<std::int64_t>{1, 0, 1}));
}

} // namespace
