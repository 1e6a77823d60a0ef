// The echo pinger on a real ICMP socket, beside the asynchronous pinger on the same veth peer:
// both time one round trip of the same link, so their figures must agree. The first reply of a
// process counts too (the shared pool starts its threads then).
#include "OVModels/Probes/EchoPinger.hpp"
#include "PelkoNetworking/tests/NamespaceSockets.hpp"
#include "PelkoNetworking/tests/PingerTestSupport.hpp"
#include "tests/support/NetnsSandbox.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

using namespace PingerTesting;

void must(const TestSupport::CommandResult& result)
{
    if (result.exitCode != 0) {
        throw std::runtime_error("command failed: " + result.output);
    }
}

// "near" holds ve0 10.79.0.1/24, "far" its peer ve1 10.79.0.2.
struct Veth {
    TestSupport::NetnsSandbox nearSide;
    TestSupport::NetnsSandbox farSide;

    Veth()
    {
        must(TestSupport::runCommand({TestSupport::NetnsSandbox::ipPath, "link", "add", "ve0", "netns", nearSide.name(), "type",
                                      "veth", "peer", "name", "ve1", "netns", farSide.name()}));
        must(nearSide.run({TestSupport::NetnsSandbox::ipPath, "addr", "add", "10.79.0.1/24", "dev", "ve0"}));
        must(nearSide.run({TestSupport::NetnsSandbox::ipPath, "link", "set", "ve0", "up"}));
        must(farSide.run({TestSupport::NetnsSandbox::ipPath, "addr", "add", "10.79.0.2/24", "dev", "ve1"}));
        must(farSide.run({TestSupport::NetnsSandbox::ipPath, "link", "set", "ve1", "up"}));
    }
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

TEST(PrivilegedEchoPinger, RoundTripsAgreeWithTheAsyncPingerOnTheSamePeer)
{
    if (!TestSupport::NetnsSandbox::available()) {
        GTEST_SKIP() << "needs root and iproute2";
    }
    Veth veth;
    const auto sockets = std::make_shared<NamespaceSockets>(veth.nearSide);
    constexpr std::int64_t count = 20;

    // The echo pinger first, so its first reply meets the pool's start.
    Platform::DispatchQueue delivery{"echo-privileged-delivery"};
    std::mutex mutex;
    std::condition_variable done;
    std::optional<OVModels::PingResult> echoResult;
    {
        auto pinger = OVModels::EchoPinger::makeWithIPv4Address("10.79.0.2", OVModels::PingConfiguration(0.02, 1), delivery,
                                                                std::nullopt, sockets);
        pinger->setTargetCount(count);
        pinger->setFinished([&](const OVModels::PingResult& result) {
            std::lock_guard lock(mutex);
            echoResult = result;
            done.notify_all();
        });
        pinger->startPinging();
        std::unique_lock lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(20), [&] { return echoResult.has_value(); }));
    }
    std::vector<double> echo;
    for (const auto& response : echoResult->responses) {
        if (!response.error) {
            echo.push_back(response.duration);
        }
    }
    ASSERT_EQ(echo.size(), static_cast<std::size_t>(count));

    auto thread = std::make_shared<AsyncPelko::AsyncExecutableThread>("pinger-echo-compare");
    auto owner = std::make_shared<PelkoNetworking::SingleAsyncPingerThreadHandler>(thread);
    auto dispatcher = AsyncPingerDispatcher::make(8, [owner] { return owner; }, sockets);
    const auto asyncResult =
        startPing(dispatcher, AsyncPinger::Config(AsyncPinger::Destination::withIPv4Address("10.79.0.2"), 1.0, 0.02, count,
                                                  std::nullopt, std::nullopt))
            .waitBlocking();
    thread->cancel();
    std::vector<double> async;
    for (const auto& response : asyncResult.responses) {
        if (!response.error) {
            async.push_back(response.duration);
        }
    }
    ASSERT_EQ(async.size(), static_cast<std::size_t>(count));

    // Both time the same link: the echo pinger's first reply and its median stay within a
    // scheduling slack of the asynchronous pinger's median (a queue hop or a thread start in the
    // figure adds milliseconds to a round trip of about 0.1 ms).
    const double reference = median(async);
    const double slack = std::max(5 * reference, reference + 0.002);
    EXPECT_LE(echo.front(), slack) << "first reply " << echo.front() * 1e3 << " ms, async median " << reference * 1e3 << " ms";
    EXPECT_LE(median(echo), slack) << "median " << median(echo) * 1e3 << " ms, async median " << reference * 1e3 << " ms";
}

} // namespace
