#pragma once
// Shared by the relay tests: real loopback peers, opened fake flows, sessions over a loop, DNS
// messages and the process's descriptor count.

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/EventLoopGroup.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxySession.hpp"

#include "TransparentProxyShared/Dns/Message.hpp"

#include <asio/ip/udp.hpp>

#include "Platform/NetworkExtension/Testing/FakeFlows.hpp"

#include "tests/support/TestWait.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace RelayTestSupport {

namespace NE = Platform::NetworkExtension;

inline std::size_t openDescriptorCount()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// Loops that have each made their first socket, so the descriptors of their reactors already
// count in a test's starting figure.
inline std::shared_ptr<TransparentProxy::EventLoopGroup> warmedEventLoopGroup()
{
    auto group = std::make_shared<TransparentProxy::EventLoopGroup>();
    for (std::size_t index = 0; index < group->size(); ++index) {
        asio::ip::udp::socket socket(group->context(index));
        socket.open(asio::ip::udp::v4());
        socket.close();
    }
    return group;
}

inline NE::Data bytesOf(const std::string& text) { return NE::Data(text.begin(), text.end()); }
inline std::string textOf(const NE::Data& data) { return std::string(data.begin(), data.end()); }

// A loopback socket of the test, closed with the scope.
class TestSocket {
public:
    explicit TestSocket(int fd = -1) : fd_(fd) {}
    ~TestSocket() { reset(); }
    TestSocket(TestSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    TestSocket& operator=(TestSocket&& other) noexcept
    {
        reset();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    int fd() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_;
};

inline sockaddr_in loopbackAddress(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

inline std::uint16_t localPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A bound loopback socket of `type`, listening (TCP) with `backlog`.
inline TestSocket loopbackSocket(int type, int backlog = 8)
{
    TestSocket socket(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    const auto address = loopbackAddress(0);
    ::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (type == SOCK_STREAM) {
        ::listen(socket.fd(), backlog);
    }
    return socket;
}

// What a peer connection saw: the bytes it read and whether it ended in a reset.
struct PeerRecord {
    std::string received;
    bool sawReset = false;
};

// Reads until the end of the stream or an error.
inline void readToEnd(int fd, PeerRecord& record)
{
    char buffer[16384];
    while (true) {
        const auto got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            record.received.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        record.sawReset = got < 0;
        return;
    }
}

inline bool sendAll(int fd, const std::string& text)
{
    std::size_t sent = 0;
    while (sent < text.size()) {
        const auto wrote = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(wrote);
    }
    return true;
}

// Resets the connection instead of ending it.
inline void closeWithReset(TestSocket& socket)
{
    const linger option{1, 0};
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_LINGER, &option, sizeof option);
    socket.reset();
}

// A TCP server on a thread that accepts one connection and runs `behaviour` on it.
class LoopbackTcpServer {
public:
    using Behaviour = std::function<void(TestSocket& connection, PeerRecord& record)>;

    explicit LoopbackTcpServer(Behaviour behaviour) : listener_(loopbackSocket(SOCK_STREAM)), port_(localPort(listener_.fd()))
    {
        thread_ = std::thread([this, behaviour = std::move(behaviour)] {
            TestSocket connection(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
            if (connection.fd() < 0) {
                return;
            }
            PeerRecord record;
            behaviour(connection, record);
            std::lock_guard lock(mutex_);
            record_ = record;
        });
    }
    ~LoopbackTcpServer()
    {
        // Unblocks an accept that never got a connection.
        ::shutdown(listener_.fd(), SHUT_RDWR);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    std::optional<PeerRecord> record() const
    {
        std::lock_guard lock(mutex_);
        return record_;
    }

private:
    TestSocket listener_;
    std::uint16_t port_;
    mutable std::mutex mutex_;
    std::optional<PeerRecord> record_;
    std::thread thread_;
};

inline TransparentProxy::ProxySessionConfig relaySessionConfig(const std::shared_ptr<TransparentProxy::EventLoopGroup>& group,
                                                               bool bound = true)
{
    TransparentProxy::ProxySessionConfig config;
    config.bindIp = "127.0.0.1";
    config.proxyToBindIp = bound;
    config.eventLoopGroup = group;
    config.socketPolicy.connectTimeout = std::chrono::seconds(30);
    return config;
}

// Opens the flow as the handler would, then starts a session with the socket relays.
template <class Flow>
void startRelay(const std::shared_ptr<Flow>& flow, TransparentProxy::ProxySessionConfig config)
{
    flow->openWithLocalEndpoint(std::nullopt, {});
    TestSupport::eventually([&] { return flow->isOpen(); });
    auto session = std::make_shared<TransparentProxy::ProxySession>(flow, std::move(config), flow->hash(),
                                                                    std::make_shared<TransparentProxy::SocketRelayStarter>());
    session->start();
}

// A query for `names` (type A), and its answer with `answers`.
inline TransparentProxyShared::Message dnsQuery(std::uint16_t id, const std::vector<std::string>& names)
{
    std::vector<TransparentProxyShared::Question> questions;
    for (const auto& name : names) {
        questions.emplace_back(name, TransparentProxyShared::RecordTypes::host, false, TransparentProxyShared::InternetClasses::internet);
    }
    return TransparentProxyShared::Message(id, TransparentProxyShared::MessageType::query, 0, false, false, true, false, 0,
                                           std::move(questions), {}, {}, {});
}

inline TransparentProxyShared::ResourceRecord dnsAddress(const std::string& name, const std::string& ip, std::uint32_t ttl = 300)
{
    return TransparentProxyShared::HostRecord<TransparentProxyShared::IPv4>(name, false, TransparentProxyShared::InternetClasses::internet,
                                                                            ttl, *TransparentProxyShared::IPv4::fromPresentation(ip));
}

inline TransparentProxyShared::ResourceRecord dnsAlias(const std::string& name, const std::string& target)
{
    return TransparentProxyShared::AliasRecord(name, false, TransparentProxyShared::InternetClasses::internet, 300, target);
}

inline TransparentProxyShared::Message dnsAnswer(const TransparentProxyShared::Message& query,
                                                 std::vector<TransparentProxyShared::ResourceRecord> answers)
{
    TransparentProxyShared::Message answer = query;
    answer.type = TransparentProxyShared::MessageType::response;
    answer.answers = std::move(answers);
    return answer;
}

} // namespace RelayTestSupport
