#include "PelkoNetworking/tests/PingerTestSupport.hpp"
#include "tests/support/NetnsSandbox.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace PingerTesting;

namespace {

// Real ICMP sockets, made inside the sandbox's namespace.
class NamespaceSockets final : public Platform::IcmpSocketFactory {
public:
    explicit NamespaceSockets(const TestSupport::NetnsSandbox& sandbox) : sandbox_(sandbox) {}
    std::unique_ptr<Platform::IcmpSocket> makeSocket(std::uint16_t identifier, const std::array<std::uint8_t, 4>& prefix) override
    {
        return sandbox_.inside([&] { return Platform::IcmpSocketFactory::system()->makeSocket(identifier, prefix); });
    }
    unsigned interfaceIndex(const std::string& name) const override
    {
        return sandbox_.inside([&] { return Platform::IcmpSocketFactory::system()->interfaceIndex(name); });
    }

private:
    const TestSupport::NetnsSandbox& sandbox_;
};

std::size_t openDescriptors()
{
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                  std::filesystem::directory_iterator{}));
}

struct RealBench {
    explicit RealBench(const TestSupport::NetnsSandbox& sandbox) : sockets(std::make_shared<NamespaceSockets>(sandbox))
    {
        owner = std::make_shared<PelkoNetworking::SingleAsyncPingerThreadHandler>(thread);
        dispatcher = AsyncPingerDispatcher::make(8, [o = owner] { return o; }, sockets);
    }
    ~RealBench() { thread->cancel(); }

    std::shared_ptr<NamespaceSockets> sockets;
    std::shared_ptr<AsyncPelko::AsyncExecutableThread> thread = std::make_shared<AsyncPelko::AsyncExecutableThread>("pinger-real");
    std::shared_ptr<PelkoNetworking::SingleAsyncPingerThreadHandler> owner;
    std::shared_ptr<AsyncPingerDispatcher> dispatcher;
};

AsyncPinger::Config loopback(std::int64_t target)
{
    return AsyncPinger::Config(AsyncPinger::Destination::withIPv4Address("127.0.0.1"), 2.0, 0, target);
}

} // namespace

TEST(PrivilegedPinger, RawSocketPingsTheLoopbackAndSeesOnlyItsReplies)
{
    if (!TestSupport::NetnsSandbox::available()) {
        GTEST_SKIP() << "needs root and iproute2";
    }
    TestSupport::NetnsSandbox sandbox;
    RealBench bench(sandbox);
    // Two pingers at once on the same host: each sees only its own replies (kernel filter on
    // the fingerprint), and never its own requests.
    auto a = startPing(bench.dispatcher, loopback(20));
    auto b = startPing(bench.dispatcher, loopback(20));
    for (auto* run : {&a, &b}) {
        const auto result = run->waitBlocking();
        ASSERT_EQ(result.responses.size(), 20u);
        for (const auto& r : result.responses) {
            ASSERT_FALSE(r.error) << r.error->what();
            EXPECT_EQ(r.byteCount, 44);
            ASSERT_TRUE(r.ipHeader);
            EXPECT_EQ(r.ipHeader->timeToLive, 64);
            EXPECT_EQ(r.ipHeader->sourceAddress, (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
        }
        EXPECT_EQ(result.packetsReceived, 20);
        EXPECT_EQ(*result.packetLoss(), 0.0);
    }
}

TEST(PrivilegedPinger, InterfaceBindingTimeToLiveAndUnknownInterface)
{
    if (!TestSupport::NetnsSandbox::available()) {
        GTEST_SKIP() << "needs root and iproute2";
    }
    TestSupport::NetnsSandbox sandbox;
    RealBench bench(sandbox);
    auto bound = loopback(2);
    bound.socketBindToInterface = "lo";
    bound.timeToLive = 9;
    const auto ok = startPing(bench.dispatcher, bound).waitBlocking();
    EXPECT_EQ(ok.packetsReceived, 2);

    auto unknown = loopback(1);
    unknown.socketBindToInterface = "nosuch0";
    const auto refused = startPing(bench.dispatcher, unknown).waitBlocking();
    ASSERT_EQ(refused.responses.size(), 1u);
    EXPECT_EQ(refused.responses[0].error, PingError::socketOptionsSetError(-1));

    auto badTtl = loopback(1);
    badTtl.timeToLive = 300;
    const auto ttl = startPing(bench.dispatcher, badTtl).waitBlocking();
    ASSERT_EQ(ttl.responses.size(), 1u);
    EXPECT_EQ(ttl.responses[0].error, PingError::socketOptionsSetError(-1));
}

TEST(PrivilegedPinger, ManyRunsLeaveNoDescriptorBehind)
{
    if (!TestSupport::NetnsSandbox::available()) {
        GTEST_SKIP() << "needs root and iproute2";
    }
    TestSupport::NetnsSandbox sandbox;
    std::size_t before = 0;
    {
        RealBench bench(sandbox);
        startPing(bench.dispatcher, loopback(1)).waitBlocking(); // threads and pool warmed up
        before = openDescriptors();
        for (int i = 0; i < 200; ++i) {
            ASSERT_EQ(startPing(bench.dispatcher, loopback(1)).waitBlocking().packetsReceived, 1);
        }
        EXPECT_TRUE(TestSupport::eventually([&] { return openDescriptors() <= before; }));
    }
}
