// Pingers in one namespace, their peers in another, joined by two veth links: interface
// binding, loss made by nftables in the peer, and a scripted responder that delays, drops,
// duplicates, corrupts or answers with another fingerprint and records what it received.
#include "PelkoNetworking/tests/PingerTestSupport.hpp"
#include "PelkoNetworking/tests/NamespaceSockets.hpp"
#include "tests/support/NetnsSandbox.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

using namespace PingerTesting;

namespace {

// Two namespaces: "near" (pingers) holds va0 10.77.0.1/24 and va1 10.78.0.1/24, "far" holds
// their peers vb0 10.77.0.2 and vb1 10.78.0.2.
struct VethPair {
    TestSupport::NetnsSandbox nearSide;
    TestSupport::NetnsSandbox farSide;

    // A throw from here still destroys the two sandboxes, because as members they are fully
    // constructed before the body runs.
    VethPair()
    {
        for (const char* n : {"0", "1"}) {
            const std::string a = std::string("va") + n;
            const std::string b = std::string("vb") + n;
            // Gives "10.77.0." for "0" and "10.78.0." for "1"; the near end then appends "1/24"
            // and the far end "2/24".
            const std::string net = std::string("10.7") + (n[0] == '0' ? "7" : "8") + ".0.";
            // One command creates both ends directly inside their namespaces, so the names va0 and
            // vb0 never have to be free in the namespace the test itself runs in.
            const auto made = TestSupport::runCommand({TestSupport::NetnsSandbox::ipPath, "link", "add", a, "netns",
                                                       nearSide.name(), "type", "veth", "peer", "name", b, "netns", farSide.name()});
            if (made.exitCode != 0) {
                throw std::runtime_error("veth: " + made.output);
            }
            must(nearSide.run({TestSupport::NetnsSandbox::ipPath, "addr", "add", net + "1/24", "dev", a}));
            must(nearSide.run({TestSupport::NetnsSandbox::ipPath, "link", "set", a, "up"}));
            must(farSide.run({TestSupport::NetnsSandbox::ipPath, "addr", "add", net + "2/24", "dev", b}));
            must(farSide.run({TestSupport::NetnsSandbox::ipPath, "link", "set", b, "up"}));
        }
    }

    // Turns a failed setup command into an exception carrying its output, so that a half-built
    // network is not mistaken for a pinger fault. It is static because Responder uses it too.
    static void must(const TestSupport::CommandResult& r)
    {
        if (r.exitCode != 0) {
            throw std::runtime_error("command failed: " + r.output);
        }
    }
};

// Runs pings on a thread of its own, through sockets made for one sandbox. The member
// initialisers, the thread's included, finish before the constructor body, which is why the body
// can already hand the thread to the owner.
struct Bench {
    explicit Bench(const TestSupport::NetnsSandbox& sandbox) : sockets(std::make_shared<NamespaceSockets>(sandbox))
    {
        owner = std::make_shared<PelkoNetworking::SingleAsyncPingerThreadHandler>(thread);
        // The lambda captures a copy of the shared pointer rather than this, so it keeps the owner
        // alive by itself.
        dispatcher = AsyncPingerDispatcher::make(8, [o = owner] { return o; }, sockets);
    }
    // Cancelling comes before the members are released, which then happens in reverse order of
    // declaration: dispatcher, owner, thread, sockets.
    ~Bench() { thread->cancel(); }

    PingResult run(AsyncPinger::Config config) { return startPing(dispatcher, std::move(config)).waitBlocking(); }

    std::shared_ptr<NamespaceSockets> sockets;
    std::shared_ptr<AsyncPelko::AsyncExecutableThread> thread = std::make_shared<AsyncPelko::AsyncExecutableThread>("pinger-veth");
    std::shared_ptr<PelkoNetworking::SingleAsyncPingerThreadHandler> owner;
    std::shared_ptr<AsyncPingerDispatcher> dispatcher;
};

AsyncPinger::Config to(const std::string& address, std::int64_t count, double timeout = 1.0,
                       std::optional<std::string> interface = std::nullopt, std::optional<std::int64_t> ttl = std::nullopt)
{
    return AsyncPinger::Config(AsyncPinger::Destination::withIPv4Address(address), timeout, 0, count, std::move(interface), ttl);
}

// Answers echo requests in the far namespace from a raw socket (the kernel's own answers are
// switched off there), one scripted action a request, "answer" once the script is used up.
class Responder {
public:
    enum class Action { answer, drop, duplicate, corrupt, late, foreign };

    // Only a reference to the sandbox is kept, so the sandbox must outlive the responder. The
    // thread starts last, when the descriptor it polls is valid.
    Responder(const TestSupport::NetnsSandbox& far, std::vector<Action> script)
        : far_(far), script_(script.begin(), script.end())
    {
        // Without this the kernel would answer each request as well, and a scripted drop or
        // corruption would be hidden behind a correct reply. The setting belongs to the far
        // network namespace alone.
        VethPair::must(far.run({"/usr/sbin/sysctl", "-q", "-w", "net.ipv4.icmp_echo_ignore_all=1"}));
        fd_ = far.openSocket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
        if (fd_ < 0) {
            throw std::runtime_error("responder socket");
        }
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: the flag ends the loop, the join waits for it, and only then is the
    // descriptor closed, so serve() cannot poll a closed or reused number.
    ~Responder()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

    // Returns a copy taken under the lock, because serve() may be appending at the same time.
    std::vector<int> ttls()
    {
        std::lock_guard lock(mutex_);
        return ttls_;
    }

private:
    void serve()
    {
        std::uint8_t buffer[2048];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms limit lets the loop look at stop_ again even when no packet arrives;
            // without it the destructor's join could wait forever.
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const auto n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            // A raw IPv4 socket delivers the IP header too, so the least useful packet is 20 bytes
            // of IP header plus 8 of ICMP header.
            if (n < 28) {
                continue;
            }
            // The low four bits count 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes,
            // and options make it larger. The ICMP type at that offset must be 8, an echo request.
            const std::size_t ihl = (buffer[0] & 0x0f) * 4u;
            if (static_cast<std::size_t>(n) < ihl + 8 || buffer[ihl] != 8) {
                continue;
            }
            Action action = Action::answer;
            {
                std::lock_guard lock(mutex_);
                // Byte 8 of the IP header is the time to live. No router lies between the two
                // ends, so it arrives as it was sent. It is recorded before the action is applied,
                // so dropped requests are listed too.
                ttls_.push_back(buffer[8]);
                if (!script_.empty()) {
                    action = script_.front();
                    script_.pop_front();
                }
            }
            // Only the ICMP part is copied, since the kernel puts a new IP header in front when
            // sending. Type 0 makes it an echo reply; identifier, sequence number and payload stay
            // as received.
            Bytes reply(buffer + ihl, buffer + n);
            reply[0] = 0;
            switch (action) {
            case Action::drop:
                // This continues the while loop, not the switch, and so skips the sending below.
                continue;
            case Action::foreign:
                // Byte 8 is the first one after the ICMP header. The checksum is made afterwards,
                // so the changed payload is the only thing wrong with this reply.
                reply[8] ^= 0xff;
                resum(reply);
                break;
            case Action::corrupt:
                resum(reply);
                // This has to follow resum(), which would otherwise put a matching checksum back.
                reply[2] ^= 0x5a; // the checksum field: the fingerprint still matches
                break;
            case Action::late:
                // The sleep holds up the whole loop, so requests arriving meanwhile wait in the
                // socket's buffer.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                resum(reply);
                break;
            default:
                resum(reply);
            }
            const int copies = action == Action::duplicate ? 2 : 1;
            for (int i = 0; i < copies; ++i) {
                ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
            }
        }
    }

    const TestSupport::NetnsSandbox& far_;
    std::mutex mutex_;
    std::deque<Action> script_;
    std::vector<int> ttls_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A macro rather than a function, because GTEST_SKIP returns from the function it stands in;
// inside a helper it would leave the helper and the test would go on.
#define REQUIRE_ROOT()                                                                                                  \
    if (!TestSupport::NetnsSandbox::available()) {                                                                     \
        GTEST_SKIP() << "needs root and iproute2";                                                                     \
    }

TEST(PrivilegedVethPinger, BindingChoosesTheLink)
{
    REQUIRE_ROOT();
    VethPair veth;
    // The peer refuses echo requests for its first address that arrive over the second link,
    // so an answer shows which link the request took.
    const std::string rules = "table inet links {\n chain input {\n  type filter hook input priority 0;\n"
                              "  iifname \"vb1\" ip daddr 10.77.0.2 icmp type echo-request drop\n }\n}\n";
    // The rule is needed because Linux accepts a packet for any of its own addresses on whichever
    // interface it arrives, so the peer could otherwise answer over either link. "-f -" makes nft
    // read the rules from standard input.
    ASSERT_EQ(veth.farSide.run({"/usr/sbin/nft", "-f", "-"}, rules).exitCode, 0);
    Bench bench(veth.nearSide);
    struct Row {
        const char* address;
        std::optional<std::string> interface;
        std::int64_t received;
        std::optional<Case> error;
    };
    const Row rows[] = {
        {"10.77.0.2", std::string("va0"), 3, std::nullopt},
        {"10.78.0.2", std::string("va1"), 3, std::nullopt},
        {"10.77.0.2", std::nullopt, 3, std::nullopt},
        // Bound to the other link, the request leaves there and is refused.
        {"10.77.0.2", std::string("va1"), 0, std::nullopt},
        // The own address answers through the loopback unbound.
        {"10.77.0.1", std::nullopt, 3, std::nullopt},
        {"127.0.0.1", std::nullopt, 3, std::nullopt},
        {"127.0.0.1", std::string("va0"), 0, std::nullopt},
        {"10.77.0.2", std::string("nosuch0"), 0, Case::socketOptionsSetError},
    };
    for (const auto& row : rows) {
        const auto result = bench.run(to(row.address, 3, 0.3, row.interface));
        EXPECT_EQ(result.packetsReceived, row.received) << row.address << " " << row.interface.value_or("-");
        // Just the row with the unknown interface expects a particular error; the other rows
        // without answers are checked by their count alone.
        if (row.error) {
            ASSERT_FALSE(result.responses.empty());
            EXPECT_EQ(result.responses[0].error->kind(), *row.error);
        }
        for (const auto& r : result.responses) {
            if (!r.error) {
                ASSERT_TRUE(r.ipHeader);
                EXPECT_EQ(r.ipHeader->sourceAddress, (PelkoNetworking::AsyncPinger::Destination::withIPv4Address(row.address).address()));
            }
        }
    }
}

TEST(PrivilegedVethPinger, NftablesLossInThePeerCountsAsTimeouts)
{
    REQUIRE_ROOT();
    VethPair veth;
    // Every other echo request to the peer is dropped before the kernel answers it.
    const std::string rules = "table inet loss {\n chain input {\n  type filter hook input priority 0;\n"
                              "  icmp type echo-request numgen inc mod 2 0 drop\n }\n}\n";
    // The type match stands before numgen, so only echo requests advance the counter. It yields 0,
    // 1, 0, 1 and so on, and 0 is dropped: the first request is lost, the second answered.
    ASSERT_EQ(veth.farSide.run({"/usr/sbin/nft", "-f", "-"}, rules).exitCode, 0);
    Bench bench(veth.nearSide);
    const auto result = bench.run(to("10.77.0.2", 20, 0.2, std::string("va0")));
    ASSERT_EQ(result.responses.size(), 20u);
    EXPECT_EQ(result.packetsReceived, 10);
    EXPECT_DOUBLE_EQ(*result.packetLoss(), 0.5);
    for (std::size_t i = 0; i < 20; ++i) {
        const auto& r = result.responses[i];
        // The even indexes 0, 2, ... 18 met counter value 0, which makes 10 losses out of 20.
        if (i % 2 == 0) {
            ASSERT_TRUE(r.error);
            EXPECT_EQ(r.error->kind(), Case::responseTimeout);
        } else {
            EXPECT_FALSE(r.error);
        }
    }
}

TEST(PrivilegedVethPinger, ScriptedResponderFaults)
{
    REQUIRE_ROOT();
    VethPair veth;
    using A = Responder::Action;
    // One action for each of the nine requests, in order of arrival. The responder is declared
    // after veth and is therefore destroyed while its namespace still exists.
    Responder responder(veth.farSide, {A::answer, A::duplicate, A::answer, A::corrupt, A::late, A::answer, A::foreign, A::drop, A::answer});
    Bench bench(veth.nearSide);
    // The timeout of 0.25 is shorter than the responder's 300 ms delay, so the late reply misses
    // its request. The last argument is the time to live; 9 differs from the usual Linux default
    // of 64, so an ignored setting would show.
    const auto result = bench.run(to("10.77.0.2", 9, 0.25, std::string("va0"), 9));
    ASSERT_EQ(result.responses.size(), 9u);
    std::vector<std::optional<Case>> expected{std::nullopt, std::nullopt, std::nullopt, Case::checksumMismatch,
                                              Case::responseTimeout, std::nullopt, Case::responseTimeout,
                                              Case::responseTimeout, std::nullopt};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& r = result.responses[i];
        // The index check would reveal a duplicate reply that was taken for the answer to the
        // following request.
        EXPECT_EQ(r.sequenceIndex, i);
        if (expected[i]) {
            ASSERT_TRUE(r.error) << i;
            EXPECT_EQ(r.error->kind(), *expected[i]) << i;
        } else {
            EXPECT_FALSE(r.error) << i << ": " << r.error->what();
        }
    }
    // The answered indexes are 0, 1, 2, 5 and 8; the duplicated reply at 1 counts once.
    EXPECT_EQ(result.packetsReceived, 5);
    // Every request left with the time to live set on the socket.
    const auto ttls = responder.ttls();
    // The size is asserted first, since the loop below would pass on an empty list.
    ASSERT_EQ(ttls.size(), 9u);
    for (int ttl : ttls) {
        EXPECT_EQ(ttl, 9);
    }
}

} // namespace
