/*
 * Checks the value types behind deadlines and work item options: intervals that keep their unit
 * but compare by length, times that add intervals with saturation, and a flag set. Expected values
 * sit in tables or are derived from a start time. Only the test of the current time installs a
 * manual clock; the range test builds its times directly, so nothing here depends on how long the
 * tests take.
 */
#include "Platform/Dispatch/DispatchQoS.hpp"
#include "Platform/Dispatch/DispatchTime.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace std::chrono_literals;
using Platform::Clock;
using Platform::DispatchTime;
using Platform::DispatchTimeInterval;
using Platform::DispatchWorkItemFlags;
using Unit = Platform::DispatchTimeInterval::Unit;

namespace {
constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();
} // namespace

TEST(DispatchTimeInterval, KeepsTheUnitAndCountItWasMadeWith)
{
    // The count must come back unscaled in its own unit: 1500 milliseconds stays 1500 and does not
    // become seconds. Negative and extreme counts are kept as given, and never reports a count of
    // 0.
    const struct {
        DispatchTimeInterval interval;
        Unit unit;
        std::int64_t count;
    } cases[] = {
        {DispatchTimeInterval::seconds(-3), Unit::seconds, -3},
        {DispatchTimeInterval::milliseconds(1500), Unit::milliseconds, 1500},
        {DispatchTimeInterval::microseconds(int64Max), Unit::microseconds, int64Max},
        {DispatchTimeInterval::nanoseconds(7), Unit::nanoseconds, 7},
        {DispatchTimeInterval::never(), Unit::never, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.interval.unit(), c.unit) << c.interval;
        EXPECT_EQ(c.interval.count(), c.count) << c.interval;
    }
}

TEST(DispatchTimeInterval, ComparesByLengthAndNeverOnlyEqualsNever)
{
    // Equality looks at length, not unit: one second equals 1000 milliseconds, but not 999,999,999
    // nanoseconds. The last two rows hold lengths a thousand or more times apart, which compare
    // equal because both end at the same limit.
    const struct {
        DispatchTimeInterval a, b;
        bool equal;
    } cases[] = {
        {DispatchTimeInterval::seconds(1), DispatchTimeInterval::milliseconds(1000), true},
        {DispatchTimeInterval::microseconds(-2), DispatchTimeInterval::nanoseconds(-2000), true},
        {DispatchTimeInterval::seconds(1), DispatchTimeInterval::nanoseconds(999'999'999), false},
        {DispatchTimeInterval::never(), DispatchTimeInterval::never(), true},
        {DispatchTimeInterval::never(), DispatchTimeInterval::nanoseconds(int64Max), false},
        // Lengths beyond the nanosecond range clamp, as Dispatch does.
        {DispatchTimeInterval::seconds(int64Max), DispatchTimeInterval::nanoseconds(int64Max), true},
        {DispatchTimeInterval::seconds(int64Min), DispatchTimeInterval::milliseconds(int64Min), true},
    };
    for (const auto& c : cases) {
        // Each pair is compared both ways round, so a conversion applied to just one operand would
        // show.
        EXPECT_EQ(c.a == c.b, c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(c.b == c.a, c.equal) << c.b << " vs " << c.a;
    }
}

TEST(DispatchTime, NowReadsTheCurrentClockAndAddsIntervals)
{
    auto clock = std::make_shared<Platform::ManualClock>();
    Platform::ScopedClock scope(clock);
    const auto start = DispatchTime::now();
    EXPECT_EQ(start.timePoint(), clock->now());

    clock->advance(5ms);
    EXPECT_EQ(DispatchTime::now().timePoint() - start.timePoint(), 5ms);
    EXPECT_LT(start, DispatchTime::now());

    EXPECT_EQ((start + DispatchTimeInterval::seconds(2)).timePoint(), start.timePoint() + 2s);
    EXPECT_EQ((start + DispatchTimeInterval::microseconds(-3)).timePoint(), start.timePoint() - 3us);
    // Never absorbs whatever it is added to, and a distant future stays distant even when a
    // negative interval is added. A long but finite sum, such as 1000 seconds, must still sort
    // before it.
    EXPECT_TRUE((start + DispatchTimeInterval::never()).isDistantFuture());
    EXPECT_TRUE((DispatchTime::distantFuture() + DispatchTimeInterval::seconds(-1)).isDistantFuture());
    EXPECT_LT(start + DispatchTimeInterval::seconds(1000), DispatchTime::distantFuture());
}

TEST(DispatchTime, SumsBeyondTheClockRangeClampToItsEnds)
{
    // The start lies an hour away from zero on the side of the sum, so even int64Max nanoseconds
    // overshoots the end. Without clamping, the signed addition would overflow instead of giving a
    // far deadline.
    const DispatchTime start(Clock::TimePoint(1h));
    EXPECT_TRUE((start + DispatchTimeInterval::seconds(int64Max)).isDistantFuture());
    EXPECT_EQ((start + DispatchTimeInterval::nanoseconds(int64Max)).timePoint(), Clock::TimePoint::max());
    EXPECT_EQ((DispatchTime(Clock::TimePoint(-1h)) + DispatchTimeInterval::nanoseconds(int64Min)).timePoint(),
              Clock::TimePoint::min());
}

TEST(DispatchWorkItemFlags, CombineAndTestAsABitSet)
{
    const auto flags = DispatchWorkItemFlags::barrier | DispatchWorkItemFlags::detached;
    EXPECT_TRUE(flags.contains(DispatchWorkItemFlags::barrier));
    EXPECT_TRUE(flags.contains(DispatchWorkItemFlags::detached));
    EXPECT_FALSE(flags.contains(DispatchWorkItemFlags::enforceQoS));
    // Asking for a combination needs every flag in it: barrier is set but noQoS is not, so the
    // answer is false.
    EXPECT_FALSE(flags.contains(DispatchWorkItemFlags::barrier | DispatchWorkItemFlags::noQoS));
    EXPECT_TRUE(DispatchWorkItemFlags().isEmpty());
    EXPECT_EQ(flags & DispatchWorkItemFlags::barrier, DispatchWorkItemFlags::barrier);
}
