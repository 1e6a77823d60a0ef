// The process-wide log sink: level rules, the multibyte form, the call lines, the cloud
// bridges, and threads logging while the sink changes.
extern "C" {
#include "frame.h"
}

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <clocale>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Line {
    int level;
    std::string text;
    // Lets whole vectors of lines be compared, by level and text.
    bool operator==(const Line&) const = default;
};

struct Recorder {
    std::mutex mutex;
    std::vector<Line> lines;

    // Hands over the lines and leaves the list empty, so each check sees only what was logged
    // since the previous one.
    std::vector<Line> take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }
};

void recordWide(int level, const STCHAR* message, void* user)
{
    auto* recorder = static_cast<Recorder*>(user);
    char* narrow = nullptr;
    // The conversion allocates narrow and this function frees it, after the text has been copied
    // into the line. If the conversion fails, the ASSERT returns and nothing is recorded.
    ASSERT_EQ(keldro_wcs_to_mbs(message, &narrow), 0u);
    std::lock_guard lock(recorder->mutex);
    recorder->lines.push_back({level, narrow});
    free(narrow);
}

void recordNarrow(int level, const char* message, void* user)
{
    auto* recorder = static_cast<Recorder*>(user);
    std::lock_guard lock(recorder->mutex);
    // A std::string must not be built from a null pointer, so null gets a visible text of its own.
    recorder->lines.push_back({level, message == nullptr ? "<null>" : message});
}

class KeldroLogSink : public ::testing::Test {
protected:
    // The conversion between wide and multibyte text depends on the locale, and the test with a
    // non-ASCII character needs UTF-8.
    static void SetUpTestSuite() { ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr); }
    // The sink belongs to the whole process and points to this fixture's recorder, so it must be
    // switched off before the recorder is destroyed.
    void TearDown() override { KELDRO_set_log_callback(nullptr, 0, nullptr); }
    Recorder recorder;
};

TEST_F(KeldroLogSink, DeliversLevelsFromTheMinimumUpToError)
{
    struct Case {
        unsigned int minimum;
        std::vector<int> delivered;
    };
    const Case cases[] = {
        {0, {0, 1, 2, 3, 4}},
        {1, {1, 2, 3, 4}},
        {2, {2, 3, 4}},
        {4, {4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minimum);
        // Both forms share one sink: installing one replaces the other, so each message arrives
        // once.
        for (bool narrow : {false, true}) {
            ASSERT_EQ(narrow ? KELDRO_set_log_callback_unix(recordNarrow, c.minimum, &recorder)
                             : KELDRO_set_log_callback(recordWide, c.minimum, &recorder),
                      0u);
            // -1 and 5 lie just outside the valid levels and must reach no sink, not even with
            // minimum 0.
            for (int level = -1; level <= 5; ++level) {
                keldro_log(level, "message %d", level);
                EXPECT_EQ(keldro_log_wants(level), level >= static_cast<int>(c.minimum) && level <= 4) << level;
            }
            std::vector<Line> expected;
            for (int level : c.delivered) {
                expected.push_back({level, "message " + std::to_string(level)});
            }
            EXPECT_EQ(recorder.take(), expected);
        }
    }
}

TEST_F(KeldroLogSink, RejectedLevelKeepsTheOldSinkAndNullSwitchesOff)
{
    ASSERT_EQ(KELDRO_set_log_callback(recordWide, 2, &recorder), 0u);
    Recorder other;
    // 4 is the highest level, so a minimum of 5 is refused. Neither the callback nor the user data
    // of the refused call may take effect.
    EXPECT_EQ(KELDRO_set_log_callback(recordWide, 5, &other), static_cast<unsigned>(KELDRO_E_INVALID_PARAMETER));
    EXPECT_EQ(KELDRO_set_log_callback_unix(recordNarrow, 5, &other), static_cast<unsigned>(KELDRO_E_INVALID_PARAMETER));
    keldro_log(1, "info");
    keldro_log(2, "warning");
    // The missing "info" shows that the old minimum of 2 survived as well.
    EXPECT_EQ(recorder.take(), (std::vector<Line>{{2, "warning"}}));
    EXPECT_TRUE(other.take().empty());

    // The same level 9 would be refused if a callback came with it.
    EXPECT_EQ(KELDRO_set_log_callback(nullptr, 9, &other), 0u) << "switching off ignores the level";
    keldro_log(4, "nobody hears this");
    EXPECT_FALSE(keldro_log_wants(4));
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(KeldroLogSink, UnconvertibleMessageIsDroppedAndTheNextDelivered)
{
    for (bool narrow : {false, true}) {
        ASSERT_EQ(narrow ? KELDRO_set_log_callback_unix(recordNarrow, 0, &recorder)
                         : KELDRO_set_log_callback(recordWide, 0, &recorder),
                  0u);
        // The bytes FF and FE never occur in valid UTF-8. The message is dropped for the narrow
        // callback too, although that one receives bytes.
        keldro_log(2, "bad %s", "\xff\xfe");
        keldro_log(2, "good %s", "\xc3\xa4");
        EXPECT_EQ(recorder.take(), (std::vector<Line>{{2, "good \xc3\xa4"}}));
    }
}

TEST_F(KeldroLogSink, CallLines)
{
    ASSERT_EQ(KELDRO_set_log_callback_unix(recordNarrow, 0, &recorder), 0u);
    keldro_call_begin("KELDRO_set_unix");
    // The call returns the code it was given, so a caller can log the end and pass on its result
    // in one step.
    EXPECT_EQ(keldro_call_end("KELDRO_set_unix", KELDRO_S_OK), 0u);
    EXPECT_EQ(keldro_call_end("KELDRO_set_unix", KELDRO_E_CONVERSION_FAILED), 41u);
    EXPECT_EQ(recorder.take(), (std::vector<Line>{{0, "KELDRO_set_unix was called"},
                                                  {0, "KELDRO_set_unix was successful"},
                                                  {4, "KELDRO_set_unix failed with error code '41': Conversion failed"}}));

    ASSERT_EQ(KELDRO_set_log_callback_unix(recordNarrow, 2, &recorder), 0u);
    keldro_call_begin("KELDRO_scan");
    keldro_call_end("KELDRO_scan", KELDRO_S_OK);
    // A code without a text of its own is still logged, with the text for invalid codes. The begin
    // and success lines have level 0 and are held back by the minimum of 2.
    keldro_call_end("KELDRO_scan", 4000);
    EXPECT_EQ(recorder.take(), (std::vector<Line>{{4, "KELDRO_scan failed with error code '4000': Invalid error code"}}));
}

TEST_F(KeldroLogSink, CloudBridgesMapLevelsAndPrefix)
{
    ASSERT_EQ(KELDRO_set_log_callback_unix(recordNarrow, 0, &recorder), 0u);
    for (int level = 0; level <= 5; ++level) {
        keldro_clq_log_bridge(level, ("log " + std::to_string(level)).c_str(), nullptr);
    }
    keldro_clq_log_bridge(2, nullptr, nullptr);
    // Levels 1 to 3 arrive one lower, 4 stays 4, and 0 and 5 give no line. The null message gives
    // none either.
    EXPECT_EQ(recorder.take(),
              (std::vector<Line>{{0, "[CLQ]log 1"}, {1, "[CLQ]log 2"}, {2, "[CLQ]log 3"}, {4, "[CLQ]log 4"}}));

    for (int level = 0; level <= 4; ++level) {
        EXPECT_EQ(keldro_clq_server_message_bridge(level, ("m" + std::to_string(level)).c_str(), nullptr), 0);
    }
    EXPECT_EQ(keldro_clq_server_message_bridge(1, nullptr, nullptr), 1);
    // Here 1 and 2 keep their level and 3 becomes 4. Levels 0 and 4 are dropped but still return
    // 0; only the null message returns 1.
    EXPECT_EQ(recorder.take(), (std::vector<Line>{{1, "[CLQ]Server message: m1"},
                                                  {2, "[CLQ]Server message: m2"},
                                                  {4, "[CLQ]Server message: m3"}}));
}

// Each sink counts only messages that arrive with its own user data; a torn read of the sink
// would hand one sink's callback the other's user data.
struct Counter {
    std::atomic<int> delivered{0};
    std::atomic<int> foreign{0};
};
// Global, so that each callback can compare the user pointer it receives with the address it
// expects.
Counter wideCounter;
Counter narrowCounter;

void countWide(int, const STCHAR*, void* user)
{
    (user == &wideCounter ? wideCounter.delivered : wideCounter.foreign).fetch_add(1);
}

void countNarrow(int, const char*, void* user)
{
    (user == &narrowCounter ? narrowCounter.delivered : narrowCounter.foreign).fetch_add(1);
}

TEST_F(KeldroLogSink, ThreadsLoggingWhileTheSinkChangesSeeWholeSinks)
{
    constexpr int kThreads = 4;
    constexpr int kMessages = 2000;
    // The counters outlive the test, so a repeated run in the same process must start from zero.
    for (Counter* counter : {&wideCounter, &narrowCounter}) {
        counter->delivered = 0;
        counter->foreign = 0;
    }
    ASSERT_EQ(KELDRO_set_log_callback(countWide, 0, &wideCounter), 0u);
    std::atomic<int> running{kThreads};
    std::vector<std::thread> loggers;
    for (int t = 0; t < kThreads; ++t) {
        loggers.emplace_back([&running, t] {
            for (int i = 0; i < kMessages; ++i) {
                keldro_log(4, "thread %d message %d", t, i);
            }
            // Counted down only after a thread's last message, so the sink keeps changing for as
            // long as any thread logs.
            running.fetch_sub(1);
        });
    }
    // The minimum runs through 0 to 2 for the narrow sink and 0 to 4 for the wide one, so no
    // install is refused. Swap 9, for example, installs the wide sink with 9 % 5 = 4, which level
    // 4 still passes.
    for (unsigned swaps = 0; running.load() > 0; ++swaps) {
        if (swaps % 2 == 0) {
            KELDRO_set_log_callback_unix(countNarrow, swaps % 3, &narrowCounter);
        } else {
            KELDRO_set_log_callback(countWide, swaps % 5, &wideCounter);
        }
    }
    for (auto& logger : loggers) {
        logger.join();
    }
    EXPECT_EQ(wideCounter.foreign.load(), 0);
    EXPECT_EQ(narrowCounter.foreign.load(), 0);
    EXPECT_EQ(wideCounter.delivered.load() + narrowCounter.delivered.load(), kThreads * kMessages)
        << "level 4 passes every minimum, so every message reaches one sink";
}

// After an install returns, the previous sink is neither running nor called again, so a host may
// release its user data.
struct Retirable {
    std::atomic<bool> retired{false};
    std::atomic<int> calls{0};
};
std::atomic<int> callsAfterRetirement{0};

void checkRetired(int, const STCHAR*, void* user)
{
    auto* sink = static_cast<Retirable*>(user);
    // The flag is read at the start and again at the end: the first catches a call that begins too
    // late, the second one that was still running when the install returned. The loop between them
    // widens that window.
    if (sink->retired.load()) {
        callsAfterRetirement.fetch_add(1);
    }
    for (int i = 0; i < 50; ++i) {
        sink->calls.fetch_add(1);
    }
    if (sink->retired.load()) {
        callsAfterRetirement.fetch_add(1);
    }
}

TEST_F(KeldroLogSink, ReplacedSinkIsNotCalledAfterTheInstallReturns)
{
    callsAfterRetirement = 0;
    // unique_ptr keeps each address fixed while the vector grows. Replaced sinks stay alive until
    // the end, so a late call would be counted instead of touching freed memory.
    std::vector<std::unique_ptr<Retirable>> sinks;
    sinks.push_back(std::make_unique<Retirable>());
    ASSERT_EQ(KELDRO_set_log_callback(checkRetired, 0, sinks.back().get()), 0u);
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 3; ++t) {
        loggers.emplace_back([&stop] {
            while (!stop.load()) {
                keldro_log(2, "busy");
            }
        });
    }
    for (int swap = 0; swap < 300; ++swap) {
        sinks.push_back(std::make_unique<Retirable>());
        // Every tenth swap goes through "no sink" first, so replacing by null is held to the same
        // rule.
        if (swap % 10 == 9) {
            ASSERT_EQ(KELDRO_set_log_callback(nullptr, 0, nullptr), 0u);
        }
        ASSERT_EQ(KELDRO_set_log_callback(checkRetired, 0, sinks.back().get()), 0u);
        // The new sink is the last element, so the one before it was just replaced: on the first
        // swap that is index 0 of 2. The flag may be set only after the install has returned.
        sinks[sinks.size() - 2]->retired = true;
    }
    // The loggers loop until they see this, so it has to come before the joins.
    stop = true;
    for (auto& logger : loggers) {
        logger.join();
    }
    EXPECT_EQ(callsAfterRetirement.load(), 0);
}

} // namespace
