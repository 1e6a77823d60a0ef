// In-kernel relaying of two TCP connections through a BPF socket map, in a network namespace of
// the test's own: a client connected to the relay's first socket, the relay's second socket
// connected to a server, all over the namespace's loopback.

#include "Platform/Network/SocketMapRelay.hpp"
#include "tests/support/NetnsSandbox.hpp"

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <linux/bpf.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Platform::Network::SocketMap;
using Platform::Network::SocketMapRelay;
using TestSupport::NetnsSandbox;

// Generous: the machine may be busy with many other tests.
constexpr auto kRelayTestWait = std::chrono::seconds(30);

// A byte stream anyone can regenerate from its seed: a lost, doubled or swapped block shows.
class TestStream {
public:
    explicit TestStream(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    void fill(char* data, std::size_t size)
    {
        for (std::size_t index = 0; index < size; ++index) {
            if (used_ == 8) {
                state_ ^= state_ << 13;
                state_ ^= state_ >> 7;
                state_ ^= state_ << 17;
                word_ = state_;
                used_ = 0;
            }
            data[index] = static_cast<char>(word_ >> (8 * used_++));
        }
    }

private:
    std::uint64_t state_;
    std::uint64_t word_ = 0;
    int used_ = 8;
};

void limitRelayTestSocket(int fd)
{
    timeval limit{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Sends `size` bytes of the stream `seed`; false on a failed write.
bool sendStream(int fd, std::uint64_t seed, std::size_t size)
{
    TestStream stream(seed);
    std::vector<char> block(256 * 1024);
    while (size > 0) {
        const std::size_t chunk = std::min(size, block.size());
        stream.fill(block.data(), chunk);
        std::size_t done = 0;
        while (done < chunk) {
            const ssize_t count = send(fd, block.data() + done, chunk - done, MSG_NOSIGNAL);
            if (count <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(count);
        }
        size -= chunk;
    }
    return true;
}

// Reads until the sender's end and answers whether exactly `size` bytes of stream `seed` came.
bool receiveStream(int fd, std::uint64_t seed, std::size_t size)
{
    TestStream stream(seed);
    std::vector<char> block(256 * 1024);
    std::vector<char> expected(block.size());
    std::size_t received = 0;
    while (true) {
        const ssize_t count = recv(fd, block.data(), block.size(), 0);
        if (count < 0) {
            ADD_FAILURE() << "receive failed after " << received << " bytes: " << std::strerror(errno);
            return false;
        }
        if (count == 0) {
            if (received != size) {
                ADD_FAILURE() << "the stream ended after " << received << " of " << size << " bytes";
            }
            return received == size;
        }
        if (received + static_cast<std::size_t>(count) > size) {
            ADD_FAILURE() << "more than " << size << " bytes arrived";
            return false;
        }
        stream.fill(expected.data(), static_cast<std::size_t>(count));
        if (std::memcmp(block.data(), expected.data(), static_cast<std::size_t>(count)) != 0) {
            std::size_t at = 0;
            while (block[at] == expected[at]) {
                ++at;
            }
            ADD_FAILURE() << "the stream differs from byte " << received + at;
            return false;
        }
        received += static_cast<std::size_t>(count);
    }
}

std::size_t openDescriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

class SocketMapRelayTest : public ::testing::Test {
protected:
    struct Pair {
        int client = -1;
        int server = -1;
        // The relay's sockets: the one the client reached, the one that reached the server.
        int first = -1;
        int second = -1;
    };
    struct Outcome {
        SocketMapRelay::End end;
        std::error_code error;
    };

    void SetUp() override
    {
        if (!NetnsSandbox::available()) {
            GTEST_SKIP() << "needs root and iproute2";
        }
        std::string reason;
        map_ = SocketMap::make(8, reason);
        if (!map_) {
            GTEST_SKIP() << "no BPF socket map here: " << reason;
        }
        sandbox_.emplace();
        sandbox_->inside([this] { listenOnce(); });
        // The loop's own descriptors exist from the start, so counts taken later compare.
        { asio::steady_timer warm(context_); }
        work_.emplace(context_.get_executor());
        loop_ = std::thread([this] { context_.run(); });
    }

    void TearDown() override
    {
        if (loop_.joinable()) {
            onLoop([this] { relays_.clear(); });
            work_.reset();
            loop_.join();
        }
        for (const auto& pair : pairs_) {
            for (int fd : {pair.client, pair.server}) {
                if (fd >= 0) {
                    close(fd);
                }
            }
        }
        if (listener_ >= 0) {
            close(listener_);
        }
    }

    template <class F>
    auto onLoop(F fn) -> decltype(fn())
    {
        std::packaged_task<decltype(fn())()> task(std::move(fn));
        auto result = task.get_future();
        asio::post(context_, [&task] { task(); });
        return result.get();
    }

    // Two connected pairs over the namespace's loopback; the relay's ends are non-blocking.
    Pair connectPair()
    {
        return sandbox_->inside([this] {
            listenOnce();
            const auto connected = [this](int& outer, int& inner) {
                outer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                connect(outer, reinterpret_cast<const sockaddr*>(&listenAddress_), sizeof listenAddress_);
                inner = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            };
            Pair pair;
            connected(pair.client, pair.first);
            connected(pair.second, pair.server);
            for (int fd : {pair.first, pair.second}) {
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
                const int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            }
            for (int fd : {pair.client, pair.server}) {
                limitRelayTestSocket(fd);
            }
            pairs_.push_back(pair);
            return pair;
        });
    }

    // On a thread inside the namespace.
    void listenOnce()
    {
        if (listener_ >= 0) {
            return;
        }
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 16);
        socklen_t size = sizeof listenAddress_;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&listenAddress_), &size);
    }

    // Starts relaying `pair`; the outcome arrives on the returned future. None when it did not join.
    std::optional<std::future<Outcome>> relay(const Pair& pair, SocketMapRelay::Limits limits = {})
    {
        auto outcome = std::make_shared<std::promise<Outcome>>();
        auto result = outcome->get_future();
        const bool started = onLoop([&] {
            std::string reason;
            auto relay = SocketMapRelay::start(
                context_, map_, pair.first, pair.second,
                [outcome](SocketMapRelay::End end, std::error_code error) { outcome->set_value({end, error}); }, limits, reason);
            if (!relay) {
                lastReason_ = reason;
                return false;
            }
            relays_.push_back(relay);
            return true;
        });
        if (!started) {
            return std::nullopt;
        }
        return result;
    }

    static std::optional<Outcome> awaitOutcome(std::future<Outcome>& future)
    {
        if (future.wait_for(kRelayTestWait) != std::future_status::ready) {
            return std::nullopt;
        }
        return future.get();
    }

    std::optional<NetnsSandbox> sandbox_;
    std::shared_ptr<SocketMap> map_;
    asio::io_context context_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::thread loop_;
    std::vector<std::shared_ptr<SocketMapRelay>> relays_;
    std::vector<Pair> pairs_;
    int listener_ = -1;
    sockaddr_in listenAddress_{};
    std::string lastReason_;
};

TEST_F(SocketMapRelayTest, BytesQueuedBeforeTheJoinGoFirstAndLargeTransfersBothWaysArriveWholeAndInOrder)
{
    constexpr std::size_t size = 256u * 1024 * 1024;
    const auto pair = connectPair();
    // Already queued on the relay's sockets when they join; nothing follows until the answer.
    ASSERT_EQ(send(pair.client, "early-up", 8, 0), 8);
    ASSERT_EQ(send(pair.server, "early-down", 10, 0), 10);
    auto outcome = relay(pair);
    ASSERT_TRUE(outcome) << lastReason_;
    char early[16] = {};
    ASSERT_EQ(recv(pair.server, early, 8, MSG_WAITALL), 8);
    EXPECT_EQ(std::string(early, 8), "early-up");
    ASSERT_EQ(recv(pair.client, early, 10, MSG_WAITALL), 10);
    EXPECT_EQ(std::string(early, 10), "early-down");

    auto upload = std::async(std::launch::async, [&] { return sendStream(pair.client, 1, size) && shutdown(pair.client, SHUT_WR) == 0; });
    auto download = std::async(std::launch::async, [&] { return sendStream(pair.server, 2, size) && shutdown(pair.server, SHUT_WR) == 0; });
    auto uploaded = std::async(std::launch::async, [&] { return receiveStream(pair.server, 1, size); });
    EXPECT_TRUE(receiveStream(pair.client, 2, size));
    EXPECT_TRUE(uploaded.get());
    EXPECT_TRUE(upload.get());
    EXPECT_TRUE(download.get());
    const auto end = awaitOutcome(*outcome);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->end, SocketMapRelay::End::orderly);
    EXPECT_EQ(onLoop([this] { return map_->entryCount(); }), 0u);
}

// A receiver that stops reading: the sender is held back (what it could write stays far below
// what it tried), and once the receiver reads again every byte arrives in order.
TEST_F(SocketMapRelayTest, AReceiverThatStopsReadingHoldsItsSenderBackAndLosesNothing)
{
    constexpr std::size_t attempt = 1024u * 1024 * 1024;
    const auto pair = connectPair();
    auto outcome = relay(pair);
    ASSERT_TRUE(outcome) << lastReason_;
    const int flags = fcntl(pair.client, F_GETFL);
    fcntl(pair.client, F_SETFL, flags | O_NONBLOCK);
    TestStream stream(3);
    std::vector<char> block(1024 * 1024);
    std::size_t accepted = 0;
    std::size_t pending = 0;
    while (accepted < attempt) {
        if (pending == 0) {
            stream.fill(block.data(), block.size());
            pending = block.size();
        }
        const ssize_t count = send(pair.client, block.data() + (block.size() - pending), pending, MSG_NOSIGNAL);
        if (count > 0) {
            accepted += static_cast<std::size_t>(count);
            pending -= static_cast<std::size_t>(count);
            continue;
        }
        ASSERT_TRUE(count < 0 && errno == EAGAIN) << std::strerror(errno);
        // Held back once nothing more is taken for a while; a slow relay only ends this sooner.
        pollfd writable{pair.client, POLLOUT, 0};
        if (poll(&writable, 1, 3000) == 0) {
            break;
        }
    }
    // Socket buffers on three connections and the relay's bound, far from what was tried.
    EXPECT_LT(accepted, 128u * 1024 * 1024);
    // The receiver reads again; the sender finishes the block it made, then sends more: the
    // kernel path runs again.
    fcntl(pair.client, F_SETFL, flags);
    auto more = std::async(std::launch::async, [&] {
        std::vector<char> tail(block.end() - static_cast<std::ptrdiff_t>(pending), block.end());
        TestStream rest(3);
        std::vector<char> skip(accepted + pending);
        rest.fill(skip.data(), skip.size());
        const std::size_t extra = 32u * 1024 * 1024;
        tail.resize(pending + extra);
        rest.fill(tail.data() + pending, extra);
        std::size_t sent = 0;
        while (sent < tail.size()) {
            const ssize_t count = send(pair.client, tail.data() + sent, tail.size() - sent, MSG_NOSIGNAL);
            if (count <= 0) {
                return false;
            }
            sent += static_cast<std::size_t>(count);
        }
        return shutdown(pair.client, SHUT_WR) == 0;
    });
    EXPECT_TRUE(receiveStream(pair.server, 3, accepted + pending + 32u * 1024 * 1024));
    EXPECT_TRUE(more.get());
    ASSERT_EQ(shutdown(pair.server, SHUT_WR), 0);
    char none = 0;
    EXPECT_EQ(recv(pair.client, &none, 1, 0), 0);
    const auto end = awaitOutcome(*outcome);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->end, SocketMapRelay::End::orderly);
}

// One side's end reaches the other only after its bytes; the other side may still send, and the
// relay closes both once both ended. Also when the end comes while the receiver is far behind.
TEST_F(SocketMapRelayTest, AnEndOnOneSideShutsTheOtherAfterItsBytesAndTheOtherMaySendOn)
{
    struct Case {
        const char* name;
        std::size_t bytes;
        bool receiverStalled;
    };
    const Case cases[] = {
        {"a short request", 100, false},
        {"several megabytes", 24u * 1024 * 1024, false},
        {"an end behind an unread backlog", 64u * 1024 * 1024, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto before = openDescriptors();
        const auto pair = connectPair();
        auto outcome = relay(pair, SocketMapRelay::Limits{1024 * 1024, 256 * 1024});
        ASSERT_TRUE(outcome) << lastReason_;
        auto upload = std::async(std::launch::async, [&] { return sendStream(pair.client, 4, testCase.bytes) && shutdown(pair.client, SHUT_WR) == 0; });
        if (testCase.receiverStalled) {
            // Enough time for the writer to run into the relay's bound: the end then waits behind it.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        EXPECT_TRUE(receiveStream(pair.server, 4, testCase.bytes));
        EXPECT_TRUE(upload.get());
        // Half-open: the answer still goes the other way.
        EXPECT_TRUE(sendStream(pair.server, 5, 1024 * 1024));
        ASSERT_EQ(shutdown(pair.server, SHUT_WR), 0);
        EXPECT_TRUE(receiveStream(pair.client, 5, 1024 * 1024));
        const auto end = awaitOutcome(*outcome);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->end, SocketMapRelay::End::orderly);
        EXPECT_EQ(onLoop([this] { return map_->entryCount(); }), 0u);
        onLoop([this] { relays_.clear(); });
        close(pair.client);
        close(pair.server);
        pairs_.clear();
        // The relay's two sockets, its watch and any pipes are gone.
        EXPECT_EQ(openDescriptors(), before);
    }
}

TEST_F(SocketMapRelayTest, AResetOnEitherSideResetsTheOtherAndEndsTheRelay)
{
    for (const bool clientResets : {true, false}) {
        SCOPED_TRACE(clientResets ? "the client resets" : "the server resets");
        const auto pair = connectPair();
        auto outcome = relay(pair);
        ASSERT_TRUE(outcome) << lastReason_;
        const int resetting = clientResets ? pair.client : pair.server;
        const int other = clientResets ? pair.server : pair.client;
        ASSERT_TRUE(sendStream(resetting, 6, 1000));
        const linger abortive{1, 0};
        setsockopt(resetting, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        close(resetting);
        std::vector<char> sink(4096);
        ssize_t count = 0;
        while ((count = recv(other, sink.data(), sink.size(), 0)) > 0) {
        }
        EXPECT_EQ(count, -1);
        EXPECT_EQ(errno, ECONNRESET);
        const auto end = awaitOutcome(*outcome);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->end, SocketMapRelay::End::reset);
        EXPECT_EQ(onLoop([this] { return map_->entryCount(); }), 0u);
        (clientResets ? pairs_.back().client : pairs_.back().server) = -1;
    }
}

TEST_F(SocketMapRelayTest, AbortingResetsBothSidesAndLeavesNoEntry)
{
    const auto pair = connectPair();
    auto outcome = relay(pair);
    ASSERT_TRUE(outcome) << lastReason_;
    onLoop([this] {
        relays_.back()->abort();
        relays_.clear();
    });
    for (int fd : {pair.client, pair.server}) {
        char none = 0;
        EXPECT_EQ(recv(fd, &none, 1, 0), -1);
        EXPECT_EQ(errno, ECONNRESET);
    }
    EXPECT_EQ(onLoop([this] { return map_->entryCount(); }), 0u);
}

// A full map refuses the flow and leaves both sockets to the caller as they were.
TEST_F(SocketMapRelayTest, AFullMapLeavesTheSocketsToTheCallerUntouched)
{
    std::string reason;
    map_ = SocketMap::make(1, reason);
    ASSERT_TRUE(map_) << reason;
    const auto joined = connectPair();
    auto outcome = relay(joined);
    ASSERT_TRUE(outcome) << lastReason_;
    const auto refused = connectPair();
    ASSERT_EQ(send(refused.client, "before", 6, 0), 6);
    EXPECT_FALSE(relay(refused));
    EXPECT_NE(lastReason_.find("full"), std::string::npos) << lastReason_;
    // Still the caller's: what was queued is read from the socket itself, and it still writes.
    char text[8] = {};
    pollfd readable{refused.first, POLLIN, 0};
    ASSERT_EQ(poll(&readable, 1, 30000), 1);
    ASSERT_EQ(recv(refused.first, text, sizeof text, 0), 6);
    EXPECT_EQ(std::string(text, 6), "before");
    ASSERT_EQ(send(refused.second, "after", 5, 0), 5);
    ASSERT_EQ(recv(refused.server, text, 5, MSG_WAITALL), 5);
    EXPECT_EQ(std::string(text, 5), "after");
    EXPECT_EQ(onLoop([this] { return map_->entryCount(); }), 2u * 3);
    close(refused.first);
    close(refused.second);
}

// Only this process holds the map and the program (close-on-exec, never pinned), and they are gone
// once the last owner lets go.
TEST_F(SocketMapRelayTest, TheKernelObjectsAreThisProcesssOnlyAndDieWithTheirOwner)
{
    const auto pair = connectPair();
    auto outcome = relay(pair);
    ASSERT_TRUE(outcome) << lastReason_;
    std::size_t bpfDescriptors = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.find("bpf-map") == std::string::npos && target.find("bpf-prog") == std::string::npos) {
            continue;
        }
        ++bpfDescriptors;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string key;
        std::string flags;
        while (info >> key >> flags && key != "flags:") {
        }
        ASSERT_EQ(key, "flags:");
        EXPECT_NE(std::stoul(flags, nullptr, 8) & O_CLOEXEC, 0u) << target;
    }
    EXPECT_EQ(bpfDescriptors, 5u);
    const auto program = map_->programId();
    ASSERT_NE(program, 0u);
    onLoop([this] { relays_.clear(); });
    map_.reset();
    bpf_attr byId{};
    byId.prog_id = program;
    // Freed with its last descriptor (the kernel may take a moment to let go of it).
    bool gone = false;
    for (int attempt = 0; attempt < 3000 && !gone; ++attempt) {
        const long fd = syscall(__NR_bpf, BPF_PROG_GET_FD_BY_ID, &byId, sizeof byId);
        if (fd >= 0) {
            close(static_cast<int>(fd));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        gone = errno == ENOENT;
        break;
    }
    EXPECT_TRUE(gone);
}

} // namespace
