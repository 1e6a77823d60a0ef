/*
 * Exercises the event loop group, its poll window and the start and termination of a session, with
 * fake flows and a scripted channel in place of real connections. The loop tests post work,
 * destroy the group and only then read the results, because the destructor is what guarantees that
 * queued work has run. The session tests install a recording logger first and judge the outcome by
 * the flow's close errors, the channel's close count and the logged lines.
 */
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/EventLoopGroup.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxySession.hpp"

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/tests/ProxyTestSupport.hpp"

#include "Platform/NetworkExtension/Testing/FakeFlows.hpp"

#include "tests/support/TestWait.hpp"

#include <asio/post.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace {

namespace NE = Platform::NetworkExtension;
using TransparentProxy::ProxySession;

// Reports a fixed activity state, which a close does not change, and counts the closes. The
// completion runs inside close() itself, so the count and the reported result are settled when
// close() returns; nullopt stands for a close that succeeded.
class ScriptedChannel : public TransparentProxy::NIOChannelProtocol {
public:
    ScriptedChannel(bool active, std::optional<std::string> closeFailure) : active_(active), closeFailure_(std::move(closeFailure)) {}
    bool isActive() const override { return active_; }
    void close(CloseCompletion completion) override
    {
        ++closes;
        completion(closeFailure_);
    }
    int closes = 0;

private:
    bool active_;
    std::optional<std::string> closeFailure_;
};

TEST(EventLoopGroupTest, RunsEverythingOnOneThreadAndFinishesQueuedWorkOnShutdown)
{
    // Held by pointer so the test can destroy the group midway and look at what its destructor
    // left done.
    auto group = std::make_unique<TransparentProxy::EventLoopGroup>();
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<int> ran{0};
    std::atomic<bool> allOnLoop{true};
    for (int index = 0; index < 50; ++index) {
        // The handler uses a raw pointer because reset() empties the unique_ptr before it destroys
        // the group, and handlers may still run during that destruction.
        asio::post(group->context(), [&, raw = group.get()] {
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
            // This is a read followed by a write, not one atomic step; the mutex held here keeps
            // two handlers from interleaving.
            allOnLoop = allOnLoop && raw->inEventLoop();
            ++ran;
        });
    }
    EXPECT_FALSE(group->inEventLoop());
    // Destroying the group must run what is still queued and end the thread. After this line the
    // set can be read without the lock.
    group.reset();
    EXPECT_EQ(ran.load(), 50);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_TRUE(allOnLoop.load());
}

TEST(EventLoopGroupTest, EachLoopHasAThreadOfItsOwnAndFlowsAreGivenEachInTurn)
{
    EXPECT_GE(TransparentProxy::EventLoopGroup::defaultLoopCount(), 1u);
    // A request for zero loops still yields one, so there is a loop to hand out.
    EXPECT_EQ(TransparentProxy::EventLoopGroup(0).size(), 1u);
    constexpr std::size_t loops = 4;
    auto group = std::make_unique<TransparentProxy::EventLoopGroup>(loops);
    ASSERT_EQ(group->size(), loops);
    std::vector<std::size_t> given;
    // Twelve calls over four loops must give each index exactly three times; the order within a
    // turn is not checked.
    for (std::size_t count = 0; count < 3 * loops; ++count) {
        given.push_back(group->nextIndex());
    }
    for (std::size_t index = 0; index < loops; ++index) {
        EXPECT_EQ(std::count(given.begin(), given.end(), index), 3) << index;
    }
    std::mutex mutex;
    std::vector<std::set<std::thread::id>> threads(loops);
    std::atomic<int> ran{0};
    for (int round = 0; round < 20; ++round) {
        for (std::size_t index = 0; index < loops; ++index) {
            // The index is copied, since the loop variable moves on before the handler runs; the
            // other locals outlive the handlers because the group is reset first.
            asio::post(group->context(index), [&, index, raw = group.get()] {
                std::lock_guard lock(mutex);
                threads[index].insert(std::this_thread::get_id());
                EXPECT_TRUE(raw->inEventLoop());
                ++ran;
            });
        }
    }
    group.reset();
    EXPECT_EQ(ran.load(), 20 * static_cast<int>(loops));
    std::set<std::thread::id> all;
    for (const auto& loop : threads) {
        EXPECT_EQ(loop.size(), 1u);
        all.insert(loop.begin(), loop.end());
    }
    // Each set holds one thread id, so four distinct ids in the union prove that no two loops
    // share a thread.
    EXPECT_EQ(all.size(), loops);
}

TEST(EventLoopGroupTest, ThePollWindowGrowsWhileWaitsFitTheCapAndFallsToNothingWhenTheyDoNot)
{
    using std::chrono::microseconds;
    using std::chrono::nanoseconds;
    using Window = TransparentProxy::PollWindow;
    // The steps feed one window in sequence, so each expected value depends on the rows before it
    // and rows cannot be reordered or dropped alone.
    const struct {
        const char* name;
        nanoseconds waited;
        nanoseconds windowAfter;
    } steps[] = {
        {"a long wait leaves no window", microseconds(5000), nanoseconds::zero()},
        {"a short wait opens it", microseconds(10), Window::growStart},
        {"a wait the window caught changes nothing", microseconds(20), Window::growStart},
        {"a wait it missed within the cap doubles it", microseconds(40), 2 * Window::growStart},
        {"doubling stops at the cap", microseconds(90), Window::cap},
        {"at the cap a wait within it changes nothing", Window::cap, Window::cap},
        {"a wait over the cap halves it", Window::cap + microseconds(1), Window::cap / 2},
        {"and again", microseconds(1000), Window::cap / 4},
        {"below the start it closes", microseconds(1000), nanoseconds::zero()},
        {"and stays closed while waits are long", microseconds(1000), nanoseconds::zero()},
    };
    // Keeps the closing rows meaningful: from the cap the window halves to cap / 2 and cap / 4,
    // both still allowed, while the next halving, cap / 8, falls under the start value and closes
    // it to zero.
    static_assert(Window::cap / 4 >= Window::growStart && Window::cap / 8 < Window::growStart);
    Window window;
    EXPECT_EQ(window.current(), nanoseconds::zero());
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        window.record(step.waited);
        EXPECT_EQ(window.current(), step.windowAfter);
    }
}

TEST(ProxySessionTest, TerminationClosesTheFlowWithError61ThenOnlyAnActiveChannel)
{
    ProxyTestSupport::ScopedProxyLog log;
    const struct {
        const char* name;
        std::shared_ptr<ScriptedChannel> channel;
        int closes;
        bool logsFailure;
    } cases[] = {
        {"no channel", nullptr, 0, false},
        {"inactive channel", std::make_shared<ScriptedChannel>(false, std::nullopt), 0, false},
        {"active channel", std::make_shared<ScriptedChannel>(true, std::nullopt), 1, false},
        {"channel failing to close", std::make_shared<ScriptedChannel>(true, "closed twice"), 1, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto flow = NE::Testing::FakeTCPFlow::make(NE::NWEndpoint(NE::NWHostEndpoint{"203.0.113.5", "443"}));
        ProxySession::terminateProxySession(7, row.channel, *flow);

        ASSERT_TRUE(TestSupport::eventually([&] { return flow->closedRead() && flow->closedWrite(); }));
        EXPECT_EQ(flow->closedRead()->error->code(), 61);
        EXPECT_EQ(flow->closedWrite()->error->code(), 61);
        if (row.channel) {
            EXPECT_EQ(row.channel->closes, row.closes);
        }
        EXPECT_EQ(log.proxy().has(OVLog::LogFlag::error, "id: 7 Failed to close the channel: closed twice"), row.logsFailure);
    }
}

TEST(ProxySessionTest, StartsItsRelayOnceAndLogsItsEnd)
{
    ProxyTestSupport::ScopedProxyLog log;
    auto relays = std::make_shared<ProxyTestSupport::RecordingRelayStarter>();
    {
        // The starter copies the configuration and does not hold the session, so this pointer is
        // the test's only reference and the end of the block lets the session go.
        auto session = std::make_shared<ProxySession>(NE::Testing::FakeUDPFlow::make(std::nullopt), TransparentProxy::ProxySessionConfig{},
                                                      99, relays);
        session->start();
        // A second start must log an error and leave the relay step called once.
        session->start();
        EXPECT_EQ(relays->sessions().size(), 1u);
        EXPECT_TRUE(log.proxy().has(OVLog::LogFlag::error, "id: 99 start() called on already started session"));
    }
    EXPECT_TRUE(log.proxy().has(OVLog::LogFlag::debug, "(99) ProxySession deinit"));
}

} // namespace
