/*
 * Sends real echo requests over the loopback of a private network namespace and checks what comes
 * back. Each test skips itself unless the sandbox is available, then makes the sandbox before the
 * bench, whose socket factory refers to it. Runs go through startPing and the dispatcher to a
 * result that holds the responses. The last test leaves the dispatcher out: a forked child gives
 * up root, drives a datagram ICMP socket itself and reports by exit code.
 */
#include "PelkoNetworking/tests/PingerTestSupport.hpp"
#include "PelkoNetworking/tests/NamespaceSockets.hpp"
#include "tests/support/NetnsSandbox.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

using namespace PingerTesting;

namespace {

// Real ICMP sockets, made inside the sandbox's namespace.
std::size_t openDescriptors()
{
    // The descriptor the iterator opens on the directory is counted too, but equally in each call,
    // so two counts can be compared.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                  std::filesystem::directory_iterator{}));
}

// The sandbox must outlive this bench, because NamespaceSockets holds only a reference to it.
// Members are destroyed in reverse order, so the bench lets go of the dispatcher first and of the
// thread and sockets after it.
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
    // Started before either result is awaited, so that the two runs can overlap.
    auto b = startPing(bench.dispatcher, loopback(20));
    for (auto* run : {&a, &b}) {
        const auto result = run->waitBlocking();
        ASSERT_EQ(result.responses.size(), 20u);
        for (const auto& r : result.responses) {
            ASSERT_FALSE(r.error) << r.error->what();
            // 20 bytes of IPv4 header, 8 of ICMP header and the 16-byte fingerprint.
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
    // The reply comes from the same host, with no router to lower the value, so 9 is enough.
    bound.timeToLive = 9;
    const auto ok = startPing(bench.dispatcher, bound).waitBlocking();
    EXPECT_EQ(ok.packetsReceived, 2);

    auto unknown = loopback(1);
    unknown.socketBindToInterface = "nosuch0";
    const auto refused = startPing(bench.dispatcher, unknown).waitBlocking();
    ASSERT_EQ(refused.responses.size(), 1u);
    // A socket that cannot be set up does not make waitBlocking throw; the error arrives as the
    // response of the single ping.
    EXPECT_EQ(refused.responses[0].error, PingError::socketOptionsSetError(-1));

    auto badTtl = loopback(1);
    // The IPv4 field is one byte, so 255 is the largest value that fits.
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
        // Taken after one full run, so descriptors that stay open with the bench belong to the
        // baseline and only growth over the 200 runs counts.
        before = openDescriptors();
        for (int i = 0; i < 200; ++i) {
            ASSERT_EQ(startPing(bench.dispatcher, loopback(1)).waitBlocking().packetsReceived, 1);
        }
        // Polls, so that a socket closed a little after its result arrives is not counted as left
        // behind. The bench is still alive, as it was when `before` was taken.
        EXPECT_TRUE(TestSupport::eventually([&] { return openDescriptors() <= before; }));
    }
}

TEST(PrivilegedPinger, WithoutRawSocketsTheDatagramKindAnswersWithARebuiltHeader)
{
    if (!TestSupport::NetnsSandbox::available()) {
        GTEST_SKIP() << "needs root and iproute2";
    }
    TestSupport::NetnsSandbox sandbox;
    // Only the group "nobody" may open unprivileged ICMP sockets in this namespace.
    ASSERT_EQ(sandbox.run({"/usr/sbin/sysctl", "-q", "-w", "net.ipv4.ping_group_range=65534 65534"}).exitCode, 0);
    const int status = sandbox.inside([] {
        // Only the child drops its rights, so the test process keeps its own. The child leaves by
        // _exit, which runs no exit handlers copied from the parent.
        const pid_t child = fork();
        if (child == 0) {
            // A user without CAP_NET_RAW: the raw kind is refused, the datagram kind admitted.
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
                _exit(10);
            }
            if (const int raw = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP); raw >= 0 || errno != EPERM) {
                _exit(16);
            }
            const ICMPUtils icmp;
            PelkoNetworking::Fingerprint fingerprint{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
            std::unique_ptr<Platform::IcmpSocket> socket;
            try {
                socket = Platform::IcmpSocketFactory::system()->makeSocket(4321, {1, 2, 3, 4});
            } catch (...) {
                _exit(11);
            }
            auto loop = Platform::RunLoop::current();
            // Stays 12 if no reply reaches the handler before the deadline; the handler sets 0, 13
            // or 14.
            int outcome = 12;
            socket->schedule(loop, [&](std::span<const std::uint8_t> datagram) {
                try {
                    PelkoNetworking::SequenceSet none;
                    const bool valid = icmp.checkReply(datagram, fingerprint, 4321, none, 5);
                    // Linux delivers messages on datagram ICMP sockets without their IPv4 header,
                    // so the one parsed here has been put together by the socket class.
                    const auto header = PelkoNetworking::IPHeader::from(datagram);
                    outcome = valid && header.timeToLive == 64 && header.sourceAddress[0] == 127 ? 0 : 13;
                } catch (...) {
                    outcome = 14;
                }
            });
            const auto request = icmp.buildEchoRequest(4321, 5, fingerprint, 16);
            if (socket->send(request, {127, 0, 0, 1}, 1.0) != Platform::IcmpSocket::sent) {
                _exit(15);
            }
            loop->runOnce(Platform::Clock::current()->now() + std::chrono::seconds(5));
            socket->invalidate();
            _exit(outcome);
        }
        // As a wait status, -1 is not a normal exit, so a failed fork or waitpid fails the
        // WIFEXITED assertion.
        int st = -1;
        waitpid(child, &st, 0);
        return st;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
