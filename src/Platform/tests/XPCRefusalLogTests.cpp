#include "Platform/XPC/RefusalLog.hpp"

#include "Platform/Dispatch/Clock.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Platform::XPC::RefusalLog;

class RefusalLogTest : public ::testing::Test {
protected:
    std::shared_ptr<Platform::ManualClock> clock_ = std::make_shared<Platform::ManualClock>();
    Platform::ScopedClock scoped_{clock_};
    std::vector<std::string> lines_;
    RefusalLog::Sink sink_ = [this](const std::string& line) { lines_.push_back(line); };
};

// A caller refused in a loop gets one line a minute per reason, and one more when the window
// ends that counts the refusals left out.
TEST_F(RefusalLogTest, OneLinePerUidAndReasonAndWindowWithACountOfTheRest)
{
    RefusalLog log(sink_);
    for (int i = 0; i < 7470; ++i) {
        log.report(1000, "untrusted caller", "refused pid " + std::to_string(i));
    }
    ASSERT_EQ(lines_, std::vector<std::string>{"refused pid 0"});

    // Another reason and another uid have windows of their own.
    EXPECT_TRUE(log.report(1000, "wrong hash", "refused by hash"));
    EXPECT_TRUE(log.report(1001, "untrusted caller", "refused uid 1001"));
    EXPECT_FALSE(log.report(1001, "untrusted caller", "refused uid 1001 again"));
    EXPECT_EQ(lines_.size(), 3u);

    clock_->advance(59s);
    EXPECT_FALSE(log.report(1000, "untrusted caller", "refused pid 7470"));
    EXPECT_EQ(lines_.size(), 3u);
    // The windows end: the counts come, without waiting for the next refusal; a window with
    // nothing left out says nothing more.
    clock_->advance(1s);
    const std::vector<std::string> expected{"refused pid 0", "refused by hash", "refused uid 1001",
                                            "refused pid 7470 (7470 more like it left out in the last window)",
                                            "refused uid 1001 again (1 more like it left out in the last window)"};
    ASSERT_EQ(std::multiset<std::string>(lines_.begin(), lines_.end()),
              std::multiset<std::string>(expected.begin(), expected.end()));

    // After a counted window the next refusal is written at once.
    EXPECT_TRUE(log.report(1000, "untrusted caller", "refused pid 9"));
    EXPECT_EQ(lines_.back(), "refused pid 9");
    clock_->advance(60s);
    EXPECT_EQ(lines_.size(), 6u);
}

// A log that is gone writes nothing when its window would have ended.
TEST_F(RefusalLogTest, ALogThatIsGoneWritesNothingMore)
{
    {
        RefusalLog log(sink_);
        log.report(1000, "untrusted caller", "refused");
        log.report(1000, "untrusted caller", "refused again");
    }
    clock_->advance(61s);
    EXPECT_EQ(lines_, std::vector<std::string>{"refused"});
}

// Many uids (a user namespace maps thousands) cannot grow the table past its bound or get a
// line each.
TEST_F(RefusalLogTest, ManyUidsShareOneEntryOnceTheTableIsFull)
{
    RefusalLog log(sink_, 60s, 4);
    for (uid_t uid = 100000; uid < 165536; ++uid) {
        log.report(uid, "untrusted caller", "refused uid " + std::to_string(uid));
    }
    ASSERT_EQ(lines_.size(), 5u);
    EXPECT_EQ(lines_[4], "refused uid 100004 (callers of many uids are counted together)");

    // Once their windows have passed, the entries make room again.
    clock_->advance(61s);
    EXPECT_TRUE(log.report(7, "untrusted caller", "refused uid 7"));
    EXPECT_EQ(lines_.back(), "refused uid 7");
}

} // namespace
