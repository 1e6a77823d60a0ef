// The whole proxy over real traffic, in namespaces the test makes. The client namespace has two
// uplinks to the server namespace: "tun" carries the default route, "phys" a second default
// route of lower preference (the way out for sockets tied to it). The servers answer every
// connection or datagram with the source address they saw, so a reply names the uplink.
//
// Unbypassed applications are this test process; the bypassed applications are bash (its
// /dev/tcp needs no helper process that could share its socket) and Debian's python3 (bash reads
// a datagram a byte at a time, losing the rest).

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/DNSResolutionCollector.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/EventLoopGroup.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/MessageHandler.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/OVTransparentProxyProvider.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyFlowHandler.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyPreferences.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/TransparentProxyManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/tests/ProxyTestSupport.hpp"

#include "OVModels/Logging/OVLoggerExtensions.hpp"
#include "Platform/NetworkExtension/NETunnelProviderProtocol.hpp"
#include "Platform/NetworkExtension/Testing/FakeProviderHost.hpp"
#include "Platform/NetworkExtension/TransparentProxyFlowSource.hpp"
#include "Platform/NetworkExtension/TransparentProxyFlows.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "tests/support/NetnsSandbox.hpp"
#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace {

namespace NE = Platform::NetworkExtension;
using TestSupport::NetnsSandbox;

constexpr const char* kE2eNft = "/usr/sbin/nft";
constexpr const char* kE2eBash = "/usr/bin/bash";
constexpr const char* kE2ePython = "/usr/bin/python3";
// Stands for the VPN's own daemon: an exempt executable, whose flows are handed back.
constexpr const char* kE2ePerl = "/usr/bin/perl";
constexpr const char* kTunAddress = "10.10.0.2";
constexpr const char* kPhysAddress = "10.20.0.2";
constexpr std::uint16_t kEchoPort = 7000;
constexpr std::uint32_t kTunnelMark = 0xca6c;

sockaddr_in e2eAddress(const char* host, std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, host, &address.sin_addr);
    return address;
}

std::string e2eHost(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

void limitE2eSocket(int fd, int milliseconds)
{
    timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// A DNS answer to `query` (one question, no other records): one A record with `address`.
std::vector<std::uint8_t> e2eDnsAnswer(const std::vector<std::uint8_t>& query, const char* address)
{
    std::size_t end = 12;
    while (end < query.size() && query[end] != 0) {
        end += query[end] + 1u;
    }
    end += 5;
    if (query.size() < end) {
        return {};
    }
    std::vector<std::uint8_t> answer(query.begin(), query.begin() + static_cast<std::ptrdiff_t>(end));
    answer[2] = 0x81;
    answer[3] = 0x80;
    answer[6] = 0;
    answer[7] = 1;
    answer[8] = answer[9] = answer[10] = answer[11] = 0;
    const std::uint8_t record[] = {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0x01, 0x2c, 0, 4};
    answer.insert(answer.end(), std::begin(record), std::end(record));
    in_addr ip{};
    inet_pton(AF_INET, address, &ip);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&ip);
    answer.insert(answer.end(), bytes, bytes + 4);
    return answer;
}

std::vector<std::uint8_t> e2eDnsQuery(const std::string& name)
{
    std::vector<std::uint8_t> query{0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    std::size_t start = 0;
    while (start <= name.size()) {
        auto dot = name.find('.', start);
        if (dot == std::string::npos) {
            dot = name.size();
        }
        query.push_back(static_cast<std::uint8_t>(dot - start));
        query.insert(query.end(), name.begin() + static_cast<std::ptrdiff_t>(start), name.begin() + static_cast<std::ptrdiff_t>(dot));
        start = dot + 1;
    }
    const std::uint8_t tail[] = {0, 0, 1, 0, 1};
    query.insert(query.end(), std::begin(tail), std::end(tail));
    return query;
}

// Servers of the server namespace, each on a thread of its own until the test ends: TCP and UDP
// on kEchoPort answering with the peer's address, and a resolver on 203.0.113.53:53 answering
// every query with 198.51.100.20. UDP sockets are bound per address, so each answer leaves from
// the address that was asked.
class E2eServers {
public:
    explicit E2eServers(const NetnsSandbox& server)
    {
        tcp_ = open(server, SOCK_STREAM, "0.0.0.0", kEchoPort);
        for (const char* host : {"198.51.100.10", "198.51.100.20", "203.0.113.10"}) {
            udp_.push_back(open(server, SOCK_DGRAM, host, kEchoPort));
        }
        dns_ = open(server, SOCK_DGRAM, "203.0.113.53", 53);
        threads_.emplace_back([this] { serveTcp(); });
        for (int fd : udp_) {
            threads_.emplace_back([this, fd] { serveUdp(fd); });
        }
        threads_.emplace_back([this] { serveDns(); });
    }
    ~E2eServers()
    {
        stop_ = true;
        for (auto& thread : threads_) {
            thread.join();
        }
        for (int fd : udp_) {
            close(fd);
        }
        close(tcp_);
        close(dns_);
    }

    bool ready() const
    {
        return tcp_ >= 0 && dns_ >= 0 && std::all_of(udp_.begin(), udp_.end(), [](int fd) { return fd >= 0; });
    }
    std::vector<std::string> resolverClients() const
    {
        std::lock_guard lock(mutex_);
        return resolverClients_;
    }

private:
    static int open(const NetnsSandbox& server, int type, const char* host, std::uint16_t port)
    {
        const int fd = server.openSocket(AF_INET, type);
        if (fd < 0) {
            return -1;
        }
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        limitE2eSocket(fd, 100);
        const auto address = e2eAddress(host, port);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || (type == SOCK_STREAM && listen(fd, 16) != 0)) {
            close(fd);
            return -1;
        }
        return fd;
    }

    void serveTcp()
    {
        while (!stop_) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            const int connection = accept(tcp_, reinterpret_cast<sockaddr*>(&peer), &length);
            if (connection < 0) {
                continue;
            }
            const std::string reply = e2eHost(peer) + "\n";
            send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
            close(connection);
        }
    }

    void serveUdp(int fd)
    {
        while (!stop_) {
            char buffer[512];
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            if (recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &length) < 0) {
                continue;
            }
            const std::string reply = e2eHost(peer) + "\n";
            sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&peer), length);
        }
    }

    void serveDns()
    {
        while (!stop_) {
            std::vector<std::uint8_t> query(512);
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            const ssize_t count = recvfrom(dns_, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&peer), &length);
            if (count < 12) {
                continue;
            }
            query.resize(static_cast<std::size_t>(count));
            {
                std::lock_guard lock(mutex_);
                resolverClients_.push_back(e2eHost(peer));
            }
            const auto answer = e2eDnsAnswer(query, "198.51.100.20");
            sendto(dns_, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&peer), length);
        }
    }

    int tcp_ = -1;
    std::vector<int> udp_;
    int dns_ = -1;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
    mutable std::mutex mutex_;
    std::vector<std::string> resolverClients_;
};

// A resolver of its own on `host`:53 in a namespace, answering every query with `answer`, bound
// with SO_REUSEADDR as a local stub resolver is.
class E2eResolver {
public:
    E2eResolver(const NetnsSandbox& sandbox, const char* host, const char* answer)
        : E2eResolver(sandbox, host, [answer](const std::vector<std::uint8_t>& query) { return e2eDnsAnswer(query, answer); })
    {
    }
    // Answering with what `reply` makes of each query.
    E2eResolver(const NetnsSandbox& sandbox, const char* host,
                std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)> reply)
        : reply_(std::move(reply))
    {
        fd_ = sandbox.openSocket(AF_INET, SOCK_DGRAM);
        const int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        limitE2eSocket(fd_, 100);
        const auto address = e2eAddress(host, 53);
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd_);
            fd_ = -1;
        }
        thread_ = std::thread([this] {
            while (!stop_) {
                std::vector<std::uint8_t> query(512);
                sockaddr_in peer{};
                socklen_t length = sizeof peer;
                const ssize_t count = recvfrom(fd_, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&peer), &length);
                if (count < 12) {
                    continue;
                }
                query.resize(static_cast<std::size_t>(count));
                ++queries_;
                const auto reply = reply_(query);
                sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&peer), length);
            }
        });
    }
    ~E2eResolver()
    {
        stop_ = true;
        thread_.join();
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    bool ready() const { return fd_ >= 0; }
    int queries() const { return queries_; }

private:
    const std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)> reply_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> queries_{0};
    std::thread thread_;
};

class PrivilegedProxyEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!NetnsSandbox::available() || access(kE2eNft, X_OK) != 0 || access(kE2eBash, X_OK) != 0
            || access(kE2ePython, X_OK) != 0) {
            GTEST_SKIP() << "needs root, iproute2, nftables, bash and python3";
        }
        client_.emplace();
        server_.emplace();
        const std::string ip = NetnsSandbox::ipPath;
        const std::vector<std::vector<std::string>> clientSetup{
            {ip, "link", "add", "tun", "type", "veth", "peer", "name", "tunpeer", "netns", server_->name()},
            {ip, "link", "add", "phys", "type", "veth", "peer", "name", "physpeer", "netns", server_->name()},
            {ip, "addr", "add", std::string(kTunAddress) + "/24", "dev", "tun"},
            {ip, "addr", "add", std::string(kPhysAddress) + "/24", "dev", "phys"},
            {ip, "link", "set", "tun", "up"},
            {ip, "link", "set", "phys", "up"},
            {ip, "route", "add", "default", "via", "10.10.0.1", "dev", "tun", "metric", "100"},
            {ip, "route", "add", "default", "via", "10.20.0.1", "dev", "phys", "metric", "200"},
        };
        for (const auto& command : clientSetup) {
            const auto result = client_->run(command);
            ASSERT_EQ(result.exitCode, 0) << command[1] << " " << command[2] << ": " << result.output;
        }
        std::vector<std::vector<std::string>> serverSetup{
            {ip, "addr", "add", "10.10.0.1/24", "dev", "tunpeer"},
            {ip, "addr", "add", "10.20.0.1/24", "dev", "physpeer"},
            {ip, "link", "set", "tunpeer", "up"},
            {ip, "link", "set", "physpeer", "up"},
        };
        for (const char* address : {"198.51.100.10/32", "198.51.100.20/32", "203.0.113.10/32", "203.0.113.53/32"}) {
            serverSetup.push_back({ip, "addr", "add", address, "dev", "lo"});
        }
        for (const auto& command : serverSetup) {
            const auto result = server_->run(command);
            ASSERT_EQ(result.exitCode, 0) << command[1] << " " << command[2] << ": " << result.output;
        }
        servers_.emplace(*server_);
        ASSERT_TRUE(servers_->ready());
        if (inProcess_) {
            ASSERT_NO_FATAL_FAILURE(startProxy());
        }
    }

    void TearDown() override
    {
        if (source_) {
            source_->stop();
        }
        if (provider_) {
            std::promise<void> stopped;
            provider_->stopProxyWithReason(NE::NEProviderStopReason::userInitiated, [&] { stopped.set_value(); });
            stopped.get_future().wait_for(std::chrono::seconds(5));
        }
        servers_.reset();
        // The last lines of a stopping proxy are written by the log's own jobs: let them land
        // before the temporary root goes, or they make its folders again.
        source_.reset();
        provider_.reset();
        collector_.reset();
        OVModels::sharedLogProxy()->flush();
    }

    void startProxy()
    {
        collector_ = std::make_shared<TransparentProxy::DNSResolutionCollector>();
        auto manager = std::make_shared<TransparentProxy::TransparentProxyManager>(
            std::make_shared<TransparentProxy::ProxyPreferences>(Platform::UserDefaults::suite("e2e-proxy")), collector_);
        TransparentProxy::ProxyFlowHandlerEnvironment environment;
        environment.interfaceAddresses = ProxyTestSupport::fixedInterfaces({ProxyTestSupport::ipv4InterfaceAddress("phys", kPhysAddress)});
        environment.redirectResolver = NE::NWHostEndpoint{"203.0.113.53", "53"};
        // The resolvers this system is configured with: the local stub and the one the VPN pushed.
        std::ofstream(root_.path() / "resolv.conf") << "nameserver 127.0.0.53\nnameserver 10.10.0.1\n";
        environment.systemResolvers = std::make_shared<const TransparentProxy::SystemResolvers>(
            std::vector<std::filesystem::path>{root_.path() / "resolv.conf"});
        // The relays' loop thread is started inside the client namespace, so their sockets are made there.
        auto loop = client_->inside([] { return std::make_shared<TransparentProxy::EventLoopGroup>(); });
        provider_ = std::make_shared<TransparentProxy::OVTransparentProxyProvider>(
            manager, std::make_shared<TransparentProxy::ProxyFlowHandler>(loop, collector_, environment),
            std::make_shared<TransparentProxy::MessageHandler>(manager));

        auto protocol = std::make_shared<NE::NETunnelProviderProtocol>();
        // bash by its executable's path, Debian's python3 by the identifier of a desktop entry
        // naming it (its executable is root-owned and installed by a package).
        const std::string config = std::string(R"({"bypassHostnames":["bypassed.example"],"bypassApps":[")") + kE2eBash
                                   + R"(","org.test.python"],"bindInterface":"phys","isVpnConnected":true})";
        std::filesystem::create_directories(root_.path() / "applications");
        std::ofstream(root_.path() / "applications" / "org.test.Python.desktop") << "[Desktop Entry]\nExec=" << kE2ePython << " %F\n";
        protocol->providerConfiguration = Platform::PropertyListDictionary{
            {"proxyConfig", Platform::PropertyListValue(Platform::PropertyListData(config.begin(), config.end()))}};
        auto host = std::make_shared<NE::Testing::FakeProviderHost>();
        host->setProtocolConfiguration(protocol);

        NE::TransparentProxyFlowSourceOptions options;
        options.networkNamespace = client_->path();
        options.identity.desktopEntryDirectories = {root_.path() / "applications"};
        // The tunnel's own packets, as a WireGuard-style VPN marks them.
        options.table.exemptMarks = {{kTunnelMark, 0xffff}};
        options.exemptExecutables = {kE2ePerl};
        options.table.exemptCgroups = exemptCgroups_;
        options.descriptorsPerUser = descriptorsPerUser_;
        options.cgroupCheckInterval = std::chrono::milliseconds(200);
        options.warning = [this](const std::string& text) {
            std::lock_guard lock(warningsMutex_);
            warnings_.push_back(text);
        };
        source_ = std::make_shared<NE::TransparentProxyFlowSource>(host, options);
        provider_->attachHost(source_);
        const auto started = source_->start(provider_);
        ASSERT_FALSE(started) << started->localizedDescription();
        std::promise<std::optional<Platform::Error>> providerStarted;
        provider_->startProxyWithOptions(std::nullopt, [&](std::optional<Platform::Error> error) { providerStarted.set_value(error); });
        auto result = providerStarted.get_future();
        ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        const auto error = result.get();
        ASSERT_FALSE(error) << error->localizedDescription();
    }

    // What the server answered this process's connection (its view of our address).
    std::string tcpFromHere(const char* host)
    {
        const int fd = client_->openSocket(AF_INET, SOCK_STREAM);
        limitE2eSocket(fd, 3000);
        const auto address = e2eAddress(host, kEchoPort);
        std::string reply;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            char buffer[64];
            ssize_t count;
            while ((count = recv(fd, buffer, sizeof buffer, 0)) > 0) {
                reply.append(buffer, static_cast<std::size_t>(count));
            }
        }
        close(fd);
        return reply;
    }

    std::string udpFromHere(const char* host, std::uint16_t port, const std::vector<std::uint8_t>& payload, std::string* sender = nullptr,
                            std::uint16_t localPort = 0)
    {
        const int fd = client_->openSocket(AF_INET, SOCK_DGRAM);
        limitE2eSocket(fd, 3000);
        if (localPort != 0) {
            const int one = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            const auto local = e2eAddress("0.0.0.0", localPort);
            if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
                close(fd);
                return "bind failed";
            }
        }
        const auto address = e2eAddress(host, port);
        sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        char buffer[512];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t count = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        close(fd);
        if (sender) {
            *sender = count > 0 ? e2eHost(from) + ":" + std::to_string(ntohs(from.sin_port)) : "";
        }
        return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : std::string();
    }

    // The same from the bypassed applications.
    std::string fromBash(const std::string& script) { return client_->run({kE2eBash, "-c", script}).output; }
    std::string udpFromPython(const char* host, std::uint16_t localPort = 0, const std::string& interpreter = kE2ePython)
    {
        const std::string script = "import socket\ns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\ns.settimeout(3)\n"
                                   "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\ns.bind(('0.0.0.0', "
                                   + std::to_string(localPort) + "))\n"
                                   "s.sendto(b'x', ('"
                                   + std::string(host) + "', " + std::to_string(kEchoPort) + "))\nprint(s.recv(64).decode(), end='')\n";
        return client_->run({interpreter, "-c", script}).output;
    }

    std::string udpFromPerl(const char* host, std::uint16_t localPort)
    {
        const std::string script = "my $s = IO::Socket::INET->new(LocalPort => " + std::to_string(localPort)
                                   + ", Proto => 'udp', ReuseAddr => 1) or die;\n"
                                     "$s->send('x', 0, pack_sockaddr_in("
                                   + std::to_string(kEchoPort) + ", inet_aton('" + host
                                   + "')));\nmy $r = '';\neval { local $SIG{ALRM} = sub { die }; alarm 3; $s->recv($r, 64); alarm 0; };\n"
                                     "print $r;\n";
        return client_->run({kE2ePerl, "-MSocket", "-MIO::Socket::INET", "-e", script}).output;
    }

    bool tableLoaded() const { return client_->run({kE2eNft, "list", "table", "inet", "orvanta_tproxy"}).exitCode == 0; }

    std::vector<std::string> warnings() const
    {
        std::lock_guard lock(warningsMutex_);
        return warnings_;
    }

    // The proxy runs in this process unless a test starts the program itself.
    bool inProcess_ = true;
    std::vector<std::string> exemptCgroups_;
    std::size_t descriptorsPerUser_ = 0;
    mutable std::mutex warningsMutex_;
    std::vector<std::string> warnings_;
    TestSupport::TempRoot root_;
    std::optional<NetnsSandbox> client_;
    std::optional<NetnsSandbox> server_;
    std::optional<E2eServers> servers_;
    std::shared_ptr<TransparentProxy::DNSResolutionCollector> collector_;
    std::shared_ptr<TransparentProxy::OVTransparentProxyProvider> provider_;
    std::shared_ptr<NE::TransparentProxyFlowSource> source_;
};

TEST_F(PrivilegedProxyEndToEnd, BypassedApplicationLeavesThroughPhysAndTheRestThroughTheTunnel)
{
    const std::string tunReply = std::string(kTunAddress) + "\n";
    const std::string physReply = std::string(kPhysAddress) + "\n";
    EXPECT_EQ(tcpFromHere("203.0.113.10"), tunReply);
    EXPECT_EQ(udpFromHere("203.0.113.10", kEchoPort, {'x'}), tunReply);
    EXPECT_EQ(fromBash("exec 3<>/dev/tcp/203.0.113.10/7000 && read -r line <&3 && echo \"$line\""), physReply);
    EXPECT_EQ(udpFromPython("203.0.113.10"), physReply);
}

// A process group of another user running in the client namespace, killed with the test.
class E2eUserProcesses {
public:
    E2eUserProcesses(const NetnsSandbox& sandbox, uid_t user, rlim_t descriptors, const std::vector<std::string>& command)
    {
        std::vector<std::string> argv{NetnsSandbox::ipPath, "netns", "exec", sandbox.name(), "/usr/bin/prlimit",
                                      "--nofile=" + std::to_string(descriptors) + ":" + std::to_string(descriptors), "/usr/bin/setpriv",
                                      "--reuid=" + std::to_string(user), "--regid=" + std::to_string(user), "--clear-groups"};
        argv.insert(argv.end(), command.begin(), command.end());
        std::vector<char*> args;
        for (auto& argument : argv) {
            args.push_back(argument.data());
        }
        args.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawn(&pid_, args[0], nullptr, &attributes, args.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawnattr_destroy(&attributes);
    }
    ~E2eUserProcesses()
    {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    E2eUserProcesses(const E2eUserProcesses&) = delete;
    E2eUserProcesses& operator=(const E2eUserProcesses&) = delete;
    bool started() const { return pid_ > 0; }
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

TEST_F(PrivilegedProxyEndToEnd, AnotherUsersDescriptorAndFlowFloodDelaysOnlyThatUsersFlows)
{
    if (access(kE2ePerl, X_OK) != 0 || access("/usr/bin/prlimit", X_OK) != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs perl, prlimit and setpriv";
    }
    const std::string tunReply = std::string(kTunAddress) + "\n";
    const std::string physReply = std::string(kPhysAddress) + "\n";
    // Root's new connections, connect to first line, fastest first. A lookup queued behind the
    // flood delays every one of them; other tests on a loaded machine only some.
    const auto connectionTimes = [&] {
        std::vector<std::chrono::steady_clock::duration> times;
        for (int attempt = 0; attempt < 12; ++attempt) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(tcpFromHere("203.0.113.10"), tunReply);
            times.push_back(std::chrono::steady_clock::now() - start);
        }
        std::sort(times.begin(), times.end());
        return times;
    };
    // The middle one without the flood, the first quarter's during it.
    const auto quiet = connectionTimes()[6];

    // nobody: four children holding 5,000 descriptors each, and about 500 new UDP flows a
    // second, each socket kept for a second so its owner can be looked for.
    const std::string flood = "use Socket;\n"
                              "for (1..4) { if (!fork) { my @h; for (1..5000) { open(my $f, '<', '/dev/null') or last; push @h, $f }"
                              " sleep 1000; exit } }\n"
                              "my $to = sockaddr_in(9, inet_aton('203.0.113.10')); my @open;\n"
                              "while (1) { socket(my $s, PF_INET, SOCK_DGRAM, 0) or next; send($s, 'x', 0, $to); push @open, $s;"
                              " shift @open if @open > 500; select(undef, undef, undef, 0.002) }\n";
    E2eUserProcesses flooder(*client_, 65534, 8000, {kE2ePerl, "-e", flood});
    ASSERT_TRUE(flooder.started());
    // Long enough for the children's tables to fill and the lookups to pile up.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(flooder.running());
    const auto flooded = connectionTimes()[3];
    // Bypassed connections are still decided, through the physical uplink.
    EXPECT_EQ(fromBash("exec 3<>/dev/tcp/203.0.113.10/7000 && read -r line <&3 && echo \"$line\""), physReply);

    const auto milliseconds = [](std::chrono::steady_clock::duration time) {
        return std::chrono::duration_cast<std::chrono::microseconds>(time).count() / 1000.0;
    };
    // Twice its quiet time, and a few scheduler slices on a loaded machine.
    EXPECT_LE(flooded, 2 * quiet + std::chrono::milliseconds(50))
        << "quiet " << milliseconds(quiet) << " ms, during the flood " << milliseconds(flooded) << " ms";
}

TEST_F(PrivilegedProxyEndToEnd, AnUpdateNamingNoPossibleInterfaceIsRefusedAndTheBypassKeepsItsUplink)
{
    const std::string physReply = std::string(kPhysAddress) + "\n";
    const struct {
        const char* name;
        std::string bindInterface;
    } cases[] = {
        {"a NUL", "ph\\u0000ys"},
        {"100,000 characters", std::string(100000, 'p')},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string message = std::string(R"({"proxyConfigUpdate":{"_0":{"bypassHostnames":[],"bypassApps":[")") + kE2eBash
                                    + R"("],"bindInterface":")" + row.bindInterface + R"(","isVpnConnected":true}}})";
        std::promise<std::optional<NE::Data>> reply;
        provider_->handleAppMessage(NE::Data(message.begin(), message.end()),
                                    [&](std::optional<NE::Data> data) { reply.set_value(std::move(data)); });
        auto answered = reply.get_future();
        ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const auto data = answered.get();
        ASSERT_TRUE(data) << "the update was taken";
        EXPECT_NE(std::string(data->begin(), data->end()).find("bindInterface"), std::string::npos);
        EXPECT_EQ(fromBash("exec 3<>/dev/tcp/203.0.113.10/7000 && read -r line <&3 && echo \"$line\""), physReply);
    }
}

TEST_F(PrivilegedProxyEndToEnd, HostNameLearnedFromAnAnswerBypassesTheNextConnection)
{
    const std::string tunReply = std::string(kTunAddress) + "\n";
    const std::string physReply = std::string(kPhysAddress) + "\n";
    ASSERT_EQ(tcpFromHere("198.51.100.20"), tunReply);

    // Asked of some server, answered by the test's resolver through the physical uplink; the
    // application sees the answer as from the server it asked.
    std::string sender;
    const auto answer = udpFromHere("203.0.113.10", 53, e2eDnsQuery("www.bypassed.example"), &sender);
    EXPECT_EQ(answer.size(), e2eDnsAnswer(e2eDnsQuery("www.bypassed.example"), "198.51.100.20").size());
    EXPECT_EQ(sender, "203.0.113.10:53");
    EXPECT_EQ(servers_->resolverClients(), std::vector<std::string>{kPhysAddress});

    EXPECT_EQ(tcpFromHere("198.51.100.20"), physReply);
    EXPECT_EQ(udpFromHere("198.51.100.20", kEchoPort, {'x'}), physReply);
    // Other addresses stay in the tunnel.
    EXPECT_EQ(tcpFromHere("198.51.100.10"), tunReply);
}

TEST_F(PrivilegedProxyEndToEnd, RenamedCopiesOfABypassedProgramStayInTheTunnel)
{
    const std::string tunReply = std::string(kTunAddress) + "\n";
    const auto copies = root_.path() / "copies";
    std::filesystem::create_directories(copies);
    for (const char* name : {"python3.11", "org.test.python", "org.test.Python"}) {
        SCOPED_TRACE(name);
        const auto copy = copies / name;
        std::filesystem::copy_file(std::filesystem::canonical(kE2ePython), copy);
        std::filesystem::permissions(copy, std::filesystem::perms::owner_all | std::filesystem::perms::group_read
                                               | std::filesystem::perms::group_exec | std::filesystem::perms::others_read
                                               | std::filesystem::perms::others_exec);
        EXPECT_EQ(udpFromPython("203.0.113.10", 0, copy.string()), tunReply);
    }
    // The installed program itself still leaves outside the tunnel.
    EXPECT_EQ(udpFromPython("203.0.113.10"), std::string(kPhysAddress) + "\n");
}

TEST_F(PrivilegedProxyEndToEnd, AMarkedTunnelDatagramKeepsItsMarkAndItsRoute)
{
    // The VPN routes its marked packets itself: here through the physical uplink.
    for (const std::vector<std::string>& command : {std::vector<std::string>{NetnsSandbox::ipPath, "rule", "add", "fwmark", "0xca6c/0xffff",
                                                                             "lookup", "100", "priority", "100"},
                                                    {NetnsSandbox::ipPath, "route", "add", "default", "via", "10.20.0.1", "dev", "phys",
                                                     "table", "100"}}) {
        const auto result = client_->run(command);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
    // Other bits of the mark belong to other components and are no business of ours.
    for (const std::uint32_t mark : {kTunnelMark, kTunnelMark | 0x00100000u}) {
        SCOPED_TRACE(mark);
        const int fd = client_->openSocket(AF_INET, SOCK_DGRAM);
        ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark), 0);
        limitE2eSocket(fd, 3000);
        const auto address = e2eAddress("203.0.113.10", kEchoPort);
        sendto(fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        char buffer[64];
        const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
        close(fd);
        EXPECT_EQ(count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : std::string(), std::string(kPhysAddress) + "\n");
    }
    // Unmarked traffic is still taken.
    EXPECT_EQ(udpFromHere("203.0.113.10", kEchoPort, {'x'}), std::string(kTunAddress) + "\n");
}

TEST_F(PrivilegedProxyEndToEnd, TheTableIsLoadedOnlyWhileTheVpnIsConnectedAndTheStopHookRemovesWhatIsLeft)
{
    const auto update = [&](bool connected) {
        const std::string message = std::string(R"({"proxyConfigUpdate":{"_0":{"bypassHostnames":["bypassed.example"],"bypassApps":[],)")
                                    + R"("bindInterface":"phys","isVpnConnected":)" + (connected ? "true" : "false") + "}}}";
        provider_->handleAppMessage(NE::Data(message.begin(), message.end()), [](std::optional<NE::Data>) {});
    };
    ASSERT_TRUE(tableLoaded());
    update(false);
    EXPECT_TRUE(TestSupport::eventually([&] { return !tableLoaded(); }));
    // Nothing is taken: the kernel routes every flow, the bypassed programs' too.
    EXPECT_EQ(fromBash("exec 3<>/dev/tcp/203.0.113.10/7000 && read -r line <&3 && echo \"$line\""), std::string(kTunAddress) + "\n");
    update(true);
    EXPECT_TRUE(TestSupport::eventually([&] { return tableLoaded(); }));

    // What a proxy that died would leave behind goes with the stop hook.
    NE::TransparentProxyFlowSource::removeLeftovers(source_->options());
    EXPECT_FALSE(tableLoaded());
    EXPECT_EQ(client_->run({NetnsSandbox::ipPath, "rule", "show", "priority", "20310"}).output, "");
    EXPECT_EQ(tcpFromHere("203.0.113.10"), std::string(kTunAddress) + "\n");
}

TEST_F(PrivilegedProxyEndToEnd, AnswersOfTheConfiguredResolversAreLearnedWithoutRedirectingTheirQueriesAndPickedOnesTeachNothing)
{
    const std::string tunReply = std::string(kTunAddress) + "\n";
    const std::string physReply = std::string(kPhysAddress) + "\n";
    // A resolver pushed by the VPN, reached through the tunnel, and the local stub; and one a
    // user runs and picks, never redirected either (it is on a loopback address).
    E2eResolver pushed(*server_, "10.10.0.1", "198.51.100.20");
    E2eResolver stub(*client_, "127.0.0.53", "198.51.100.10");
    E2eResolver picked(*client_, "127.0.0.54", "198.51.100.10");
    ASSERT_TRUE(pushed.ready() && stub.ready() && picked.ready());
    ASSERT_EQ(tcpFromHere("198.51.100.20"), tunReply);
    ASSERT_EQ(tcpFromHere("198.51.100.10"), tunReply);

    std::string pickedSender;
    EXPECT_FALSE(udpFromHere("127.0.0.54", 53, e2eDnsQuery("www.bypassed.example"), &pickedSender).empty());
    EXPECT_EQ(pickedSender, "127.0.0.54:53");
    EXPECT_EQ(picked.queries(), 1);
    EXPECT_EQ(tcpFromHere("198.51.100.10"), tunReply) << "the picked resolver's answer was learned";

    // Two questions, one bypassed, to a public resolver: not redirected, and nothing learned.
    const auto bypassedQuestion = e2eDnsQuery("www.bypassed.example");
    const auto otherQuestion = e2eDnsQuery("other.example");
    std::vector<std::uint8_t> twoQuestions = bypassedQuestion;
    twoQuestions[5] = 2;
    twoQuestions.insert(twoQuestions.end(), otherQuestion.begin() + 12, otherQuestion.end());
    E2eResolver picky(*server_, "203.0.113.10", [&](const std::vector<std::uint8_t>& query) {
        std::vector<std::uint8_t> answer = query;
        answer[2] = 0x81;
        answer[3] = 0x80;
        answer[7] = 2;
        // An address for each question, by a pointer to its name.
        const std::uint16_t names[] = {12, static_cast<std::uint16_t>(bypassedQuestion.size())};
        const char* addresses[] = {"198.51.100.20", "198.51.100.10"};
        for (int index = 0; index < 2; ++index) {
            const std::uint8_t record[] = {static_cast<std::uint8_t>(0xc0 | (names[index] >> 8)),
                                           static_cast<std::uint8_t>(names[index] & 0xff), 0, 1, 0, 1, 0, 0, 0x01, 0x2c, 0, 4};
            answer.insert(answer.end(), std::begin(record), std::end(record));
            in_addr ip{};
            inet_pton(AF_INET, addresses[index], &ip);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&ip);
            answer.insert(answer.end(), bytes, bytes + 4);
        }
        return answer;
    });
    ASSERT_TRUE(picky.ready());
    std::string pickySender;
    EXPECT_FALSE(udpFromHere("203.0.113.10", 53, twoQuestions, &pickySender).empty());
    EXPECT_EQ(pickySender, "203.0.113.10:53");
    EXPECT_EQ(picky.queries(), 1);
    EXPECT_EQ(tcpFromHere("198.51.100.20"), tunReply) << "the two-question answer was learned";
    EXPECT_EQ(tcpFromHere("198.51.100.10"), tunReply) << "the two-question answer was learned";

    const struct {
        const char* resolver;
        const char* learned;
        const E2eResolver& server;
    } cases[] = {{"10.10.0.1", "198.51.100.20", pushed}, {"127.0.0.53", "198.51.100.10", stub}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.resolver);
        std::string sender;
        const auto answer = udpFromHere(row.resolver, 53, e2eDnsQuery("www.bypassed.example"), &sender);
        EXPECT_EQ(answer.size(), e2eDnsAnswer(e2eDnsQuery("www.bypassed.example"), row.learned).size());
        EXPECT_EQ(sender, std::string(row.resolver) + ":53");
        // Asked of the resolver itself, not of the redirect target.
        EXPECT_EQ(row.server.queries(), 1);
        EXPECT_EQ(tcpFromHere(row.learned), physReply);
    }
    EXPECT_TRUE(servers_->resolverClients().empty());
}

TEST_F(PrivilegedProxyEndToEnd, AHandedBackTcpStreamStaysInTheKernel)
{
    // A listener of the test's own: it sees the address and port the connection really came from.
    const int listener = server_->openSocket(AF_INET, SOCK_STREAM);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    limitE2eSocket(listener, 3000);
    const auto address = e2eAddress("203.0.113.10", 7100);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);

    const int application = client_->openSocket(AF_INET, SOCK_STREAM);
    limitE2eSocket(application, 3000);
    ASSERT_EQ(connect(application, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    sockaddr_in local{};
    socklen_t localLength = sizeof local;
    getsockname(application, reinterpret_cast<sockaddr*>(&local), &localLength);
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    const int connection = accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    ASSERT_GE(connection, 0);
    // No relay in between: the server's peer is the application's own socket, through the tunnel.
    EXPECT_EQ(e2eHost(peer) + ":" + std::to_string(ntohs(peer.sin_port)), std::string(kTunAddress) + ":" + std::to_string(ntohs(local.sin_port)));
    const std::string payload(256 * 1024, 'x');
    auto sent = std::async(std::launch::async, [&] { return send(application, payload.data(), payload.size(), MSG_NOSIGNAL); });
    std::size_t received = 0;
    char buffer[65536];
    ssize_t count;
    while (received < payload.size() && (count = recv(connection, buffer, sizeof buffer, 0)) > 0) {
        received += static_cast<std::size_t>(count);
    }
    EXPECT_EQ(sent.get(), static_cast<ssize_t>(payload.size()));
    EXPECT_EQ(received, payload.size());
    close(connection);
    close(application);
    close(listener);
}

TEST_F(PrivilegedProxyEndToEnd, ARelayedStreamCarriesEveryByteBothWaysAndEachEndOnItsOwn)
{
    // A server of the test's own: reads the whole upload, then answers its size, the peer it saw
    // and a download of its own, and closes.
    constexpr std::size_t upload = 8u << 20;
    constexpr std::size_t download = 4u << 20;
    const int listener = server_->openSocket(AF_INET, SOCK_STREAM);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    limitE2eSocket(listener, 10000);
    const auto address = e2eAddress("203.0.113.10", 7200);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    auto served = std::async(std::launch::async, [&] {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int connection = accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
        if (connection < 0) {
            return std::string("no connection");
        }
        limitE2eSocket(connection, 10000);
        std::vector<char> buffer(1 << 16);
        std::size_t received = 0;
        ssize_t count;
        while ((count = recv(connection, buffer.data(), buffer.size(), 0)) > 0) {
            received += static_cast<std::size_t>(count);
        }
        std::string reply = std::to_string(received) + " " + e2eHost(peer) + "\n";
        reply.append(download, 'd');
        std::size_t sent = 0;
        while (sent < reply.size() && (count = send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL)) > 0) {
            sent += static_cast<std::size_t>(count);
        }
        close(connection);
        return std::string("served");
    });
    // The bypassed interpreter sends, ends its side, then reads to the end.
    const std::string script = "import socket\ns = socket.create_connection(('203.0.113.10', 7200), 10)\ns.sendall(b'u' * "
                               + std::to_string(upload) + ")\ns.shutdown(socket.SHUT_WR)\nparts = []\nwhile True:\n"
                               "    chunk = s.recv(1 << 16)\n    if not chunk:\n        break\n    parts.append(chunk)\n"
                               "data = b''.join(parts)\nhead, _, rest = data.partition(b'\\n')\n"
                               "print(head.decode(), len(rest), rest.count(b'd'))\n";
    const auto output = client_->run({kE2ePython, "-c", script}).output;
    EXPECT_EQ(served.get(), "served");
    EXPECT_EQ(output, std::to_string(upload) + " " + kPhysAddress + " " + std::to_string(download) + " " + std::to_string(download) + "\n");
    close(listener);
}

// The VPN's service cgroup, which does not exist when the proxy starts and is made again when
// the service restarts.
class PrivilegedProxyExemptCgroup : public PrivilegedProxyEndToEnd {
protected:
    void SetUp() override
    {
        cgroupRoot_ = NE::cgroupV2MountPoint();
        if (cgroupRoot_.empty()) {
            GTEST_SKIP() << "needs a cgroup v2 hierarchy";
        }
        parent_ = "orvanta-test-" + std::to_string(getpid());
        std::error_code error;
        if (!std::filesystem::create_directory(cgroupRoot_ / parent_, error)) {
            GTEST_SKIP() << "cannot make a cgroup: " << error.message();
        }
        exemptCgroups_ = {parent_ + "/vpn.service"};
        PrivilegedProxyEndToEnd::SetUp();
    }
    void TearDown() override
    {
        PrivilegedProxyEndToEnd::TearDown();
        if (!parent_.empty()) {
            ::rmdir((cgroupRoot_ / parent_ / "vpn.service").c_str());
            ::rmdir((cgroupRoot_ / parent_).c_str());
        }
    }

    // What the bypassed interpreter's datagram was answered with, run as a process of `cgroup`.
    std::string udpFromPythonIn(const std::filesystem::path& cgroup)
    {
        const std::string script = "import socket\ns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\ns.settimeout(3)\n"
                                   "s.sendto(b'x', ('203.0.113.10', "
                                   + std::to_string(kEchoPort) + "))\nprint(s.recv(64).decode(), end='')\n";
        std::vector<std::string> arguments{NetnsSandbox::ipPath, "netns", "exec", client_->name(), kE2ePython, "-c", script};
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        const std::string procs = (cgroup / "cgroup.procs").string();
        int output[2];
        if (pipe2(output, O_CLOEXEC) != 0) {
            return "no pipe";
        }
        const pid_t child = fork();
        if (child == 0) {
            // Joins the cgroup before it becomes the interpreter: its sockets are the cgroup's.
            const int fd = open(procs.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0 || write(fd, "0", 1) != 1) {
                _exit(126);
            }
            close(fd);
            dup2(output[1], 1);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(output[1]);
        std::string text;
        char buffer[256];
        ssize_t count;
        while ((count = read(output[0], buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(count));
        }
        close(output[0]);
        int status = 0;
        waitpid(child, &status, 0);
        return text;
    }

    std::filesystem::path cgroupRoot_;
    std::string parent_;
};

TEST_F(PrivilegedProxyExemptCgroup, AMissingCgroupIsSkippedThenExemptOnceItAppearsAndAfterItIsMadeAgain)
{
    const std::string tunReply = std::string(kTunAddress) + "\n";
    const std::string physReply = std::string(kPhysAddress) + "\n";
    const auto service = cgroupRoot_ / parent_ / "vpn.service";
    // Started without it: a warning, and the table is in force for everyone else.
    ASSERT_TRUE(tableLoaded());
    const auto said = warnings();
    EXPECT_TRUE(std::any_of(said.begin(), said.end(), [&](const std::string& text) {
        return text.find("exempt cgroup " + exemptCgroups_[0] + " does not exist") != std::string::npos;
    }));
    EXPECT_EQ(udpFromPythonIn(cgroupRoot_ / parent_), physReply);

    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "first start" : "restarted");
        if (start == 1) {
            // A restarted service's cgroup is a new one under the same path, with a new id.
            ASSERT_EQ(::rmdir(service.c_str()), 0);
        }
        ASSERT_TRUE(std::filesystem::create_directory(service));
        EXPECT_TRUE(TestSupport::eventually([&] { return udpFromPythonIn(service) == tunReply; }, std::chrono::seconds(10)));
        // Only that cgroup: its parent's processes are still taken.
        EXPECT_EQ(udpFromPythonIn(cgroupRoot_ / parent_), physReply);
    }
}

// A user allowed the descriptors of two relayed TCP flows at once.
class PrivilegedProxyFlowBound : public PrivilegedProxyEndToEnd {
protected:
    PrivilegedProxyFlowBound() { descriptorsPerUser_ = 2 * Platform::NetworkExtension::TproxyDetail::kTcpFlowDescriptors; }
};

TEST_F(PrivilegedProxyFlowBound, AUsersFlowsBeyondItsBoundStayInTheKernelUntilOneEnds)
{
    // A server of the test's own that holds every connection and notes where it came from.
    const int listener = server_->openSocket(AF_INET, SOCK_STREAM);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    limitE2eSocket(listener, 10000);
    const auto address = e2eAddress("203.0.113.10", 7300);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    auto peers = std::async(std::launch::async, [&] {
        std::vector<std::string> seen;
        std::vector<int> held;
        for (int index = 0; index < 4; ++index) {
            if (index == 3 && !held.empty()) {
                // The first connection ends at both ends before the fourth comes.
                char ignored;
                while (recv(held.front(), &ignored, 1, 0) > 0) {
                }
                close(held.front());
                held.erase(held.begin());
            }
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            const int connection = accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
            if (connection < 0) {
                break;
            }
            seen.push_back(e2eHost(peer));
            held.push_back(connection);
            // Each connection is told it was seen, so the client opens the next one only then.
            send(connection, "k", 1, MSG_NOSIGNAL);
        }
        for (int fd : held) {
            close(fd);
        }
        return seen;
    });
    // The bypassed interpreter keeps three connections open, then closes the first and opens a
    // fourth.
    const std::string script = "import socket\nopen_ = []\ndef connect():\n"
                               "    s = socket.create_connection(('203.0.113.10', 7300), 5)\n    s.recv(1)\n    return s\n"
                               "for _ in range(3):\n    open_.append(connect())\n"
                               "open_.pop(0).close()\nimport time\ntime.sleep(1)\nopen_.append(connect())\nprint('done', end='')\n";
    EXPECT_EQ(client_->run({kE2ePython, "-c", script}).output, "done");
    const auto seen = peers.get();
    close(listener);
    // Two through the physical uplink; the third, over the bound, in the tunnel as without a
    // proxy; the fourth, once the first ended, proxied again.
    EXPECT_EQ(seen, (std::vector<std::string>{kPhysAddress, kPhysAddress, kTunAddress, kPhysAddress}));
    const auto said = warnings();
    EXPECT_TRUE(std::any_of(said.begin(), said.end(), [](const std::string& text) {
        return text.find("user 0 holds as many proxied flows as one user may") != std::string::npos;
    }));
}

#ifdef TRANSPARENT_PROXY_PROGRAM
// The built program, intercepting in the client namespace.
class PrivilegedProgramEndToEnd : public PrivilegedProxyEndToEnd {
protected:
    PrivilegedProgramEndToEnd() { inProcess_ = false; }

    void TearDown() override
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (client_) {
            client_->run({TRANSPARENT_PROXY_PROGRAM, "--cleanup"});
        }
        PrivilegedProxyEndToEnd::TearDown();
    }

    // `descriptors`, when not 0, is the program's descriptor limit (soft and hard).
    void startProgram(rlim_t descriptors = 0)
    {
        const auto configuration = root_.path() / "proxy.json";
        std::ofstream(configuration) << R"({"proxyConfig":{"bypassHostnames":[],"bypassApps":[")" << kE2eBash << R"(",")"
                                     << std::filesystem::canonical(kE2ePython).string()
                                     << R"("],"bindInterface":"phys","isVpnConnected":true}})";
        std::vector<std::string> arguments{NetnsSandbox::ipPath, "netns", "exec", client_->name(), TRANSPARENT_PROXY_PROGRAM,
                                           "--config", configuration.string(), "--socket", (root_.path() / "proxy.sock").string(),
                                           "--intercept"};
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            const rlimit limit{descriptors, descriptors};
            if (descriptors != 0 && setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                _exit(126);
            }
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            execve(argv[0], argv.data(), environ);
            _exit(127);
        }
        ASSERT_TRUE(TestSupport::eventually([&] { return tableLoaded(); }, std::chrono::seconds(10)));
    }

    pid_t pid_ = -1;
};

TEST_F(PrivilegedProgramEndToEnd, AfterTheProgramIsKilledNewFlowsFollowTheNormalRoutes)
{
    const std::string tunReply = std::string(kTunAddress) + "\n";
    const std::string bashTcp = "exec 3<>/dev/tcp/203.0.113.10/7000 && read -r line <&3 && echo \"$line\"";
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_EQ(fromBash(bashTcp), std::string(kPhysAddress) + "\n");

    ASSERT_EQ(kill(pid_, SIGKILL), 0);
    ASSERT_EQ(waitpid(pid_, nullptr, 0), pid_);
    pid_ = -1;
    // Nothing removed what it loaded; the queue lets new flows through to their normal routes.
    ASSERT_TRUE(tableLoaded());
    EXPECT_EQ(tcpFromHere("203.0.113.10"), tunReply);
    EXPECT_EQ(udpFromHere("203.0.113.10", kEchoPort, {'x'}), tunReply);
    EXPECT_EQ(fromBash(bashTcp), tunReply);
}

TEST_F(PrivilegedProgramEndToEnd, AfterTheProgramIsKilledAUdpSenderThatNeverPausesReachesItsServerAgain)
{
    const std::string tunReply = std::string(kTunAddress) + "\n";
    const std::string physReply = std::string(kPhysAddress) + "\n";
    ASSERT_NO_FATAL_FAILURE(startProgram());
    // One socket sending every 20 ms, writing down each change of who answers (the server names
    // the uplink it was reached through), until the tunnel's uplink answers.
    const auto heard = root_.path() / "heard.txt";
    const std::string script = "import socket, sys, time\nout = open(sys.argv[1], 'w', buffering=1)\n"
                               "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\ns.settimeout(0.02)\nlast = None\n"
                               "end = time.time() + 60\nwhile time.time() < end:\n"
                               "    s.sendto(b'x', ('203.0.113.10', "
                               + std::to_string(kEchoPort) + "))\n    try:\n        reply = s.recv(64).decode()\n"
                               "    except socket.timeout:\n        continue\n"
                               "    if reply != last:\n        out.write(reply)\n        last = reply\n"
                               "    if reply == '" + std::string(kTunAddress) + "\\n':\n        break\n    time.sleep(0.02)\n";
    auto sender = std::async(std::launch::async, [&] { return client_->run({kE2ePython, "-c", script, heard.string()}); });
    const auto contents = [&] {
        std::ifstream in(heard);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    ASSERT_TRUE(TestSupport::eventually([&] { return contents() == physReply; }, std::chrono::seconds(10))) << contents();

    ASSERT_EQ(kill(pid_, SIGKILL), 0);
    ASSERT_EQ(waitpid(pid_, nullptr, 0), pid_);
    pid_ = -1;
    const auto killed = std::chrono::steady_clock::now();
    // No stop hook ran: the table stays, and the flow's next datagrams take the normal route.
    ASSERT_TRUE(tableLoaded());
    EXPECT_TRUE(TestSupport::eventually([&] { return contents() == physReply + tunReply; }, std::chrono::seconds(10))) << contents();
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(5));
    EXPECT_EQ(sender.wait_for(std::chrono::seconds(65)), std::future_status::ready);
}

std::size_t e2eDescriptorsOf(pid_t pid)
{
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
         it.increment(error)) {
        ++count;
    }
    return count;
}

TEST_F(PrivilegedProgramEndToEnd, OneUsersSocketSendingToThousandsOfDestinationsLeavesOtherUsersBypassIntact)
{
    constexpr rlim_t limit = 1024;
    const std::string physReply = std::string(kPhysAddress) + "\n";
    const std::string bashTcp = "exec 3<>/dev/tcp/203.0.113.10/7000 && read -r line <&3 && echo \"$line\"";
    ASSERT_NO_FATAL_FAILURE(startProgram(limit));
    ASSERT_EQ(fromBash(bashTcp), physReply);
    const std::size_t baseline = e2eDescriptorsOf(pid_);

    // nobody's one socket, one datagram to each of 1,500 ports, then the socket stays open a
    // while (its flow lives as long as it does).
    const auto sent = root_.path() / "sent";
    // (The file is opened before the user is changed: nobody cannot reach the test's folder.)
    const std::string script = "import os, socket, sys, time\ndone = open(sys.argv[1], 'w')\n"
                               "os.setgroups([])\nos.setgid(65534)\nos.setuid(65534)\n"
                               "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                               "for port in range(20000, 21500):\n    s.sendto(b'x', ('203.0.113.10', port))\n"
                               "done.write('sent')\ndone.close()\ntime.sleep(6)\n";
    auto flood = std::async(std::launch::async, [&] { return client_->run({kE2ePython, "-c", script, sent.string()}); });
    ASSERT_TRUE(TestSupport::eventually([&] { return std::filesystem::exists(sent) && std::filesystem::file_size(sent) > 0; },
                                        std::chrono::seconds(20)));
    std::size_t most = 0;
    for (int look = 0; look < 10; ++look) {
        most = std::max(most, e2eDescriptorsOf(pid_));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Root's bypassed connection still leaves outside the tunnel, and its datagram too.
    EXPECT_EQ(fromBash(bashTcp), physReply);
    EXPECT_EQ(udpFromPython("203.0.113.10"), physReply);
    // nobody holds at most its share: an eighth of the limit in answering sockets, and the
    // relay's sockets of its one flow.
    EXPECT_LT(most, baseline + limit / 8 + 64 + 32) << "baseline " << baseline;
    most = std::max(most, e2eDescriptorsOf(pid_));
    EXPECT_LT(most, limit - 64);
    flood.wait();
}

TEST_F(PrivilegedProgramEndToEnd, ThreeUsersWithinTheirBoundsLeaveRootsBypassIntact)
{
    if (access("/usr/bin/prlimit", X_OK) != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs prlimit and setpriv";
    }
    constexpr rlim_t limit = 512;
    constexpr int kPerUser = 30;
    const std::string physReply = std::string(kPhysAddress) + "\n";
    const std::string bashTcp = "exec 3<>/dev/tcp/203.0.113.10/7000 && read -r line <&3 && echo \"$line\"";
    ASSERT_NO_FATAL_FAILURE(startProgram(limit));
    ASSERT_EQ(fromBash(bashTcp), physReply);

    // A server of the test's own that holds every connection until the test ends.
    const int listener = server_->openSocket(AF_INET, SOCK_STREAM);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const auto address = e2eAddress("203.0.113.10", 7301);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 128), 0);
    std::atomic<int> accepted{0};
    auto holder = std::async(std::launch::async, [&] {
        std::vector<int> held;
        while (true) {
            const int connection = accept(listener, nullptr, nullptr);
            if (connection < 0) {
                break;
            }
            held.push_back(connection);
            send(connection, "k", 1, MSG_NOSIGNAL);
            ++accepted;
        }
        for (int fd : held) {
            close(fd);
        }
    });
    // Three users each hold a few proxied connections of the bypassed interpreter: together,
    // counted as flows, more descriptors than the program may have.
    const std::string script = "import socket, time\nopen_ = []\n"
                               "for _ in range("
                               + std::to_string(kPerUser)
                               + "):\n"
                                 "    s = socket.create_connection(('203.0.113.10', 7301), 5)\n    s.recv(1)\n    open_.append(s)\n"
                                 "time.sleep(60)\n";
    std::vector<std::unique_ptr<E2eUserProcesses>> users;
    for (uid_t user : {61001u, 61002u, 61003u}) {
        users.push_back(std::make_unique<E2eUserProcesses>(*client_, user, 256, std::vector<std::string>{kE2ePython, "-c", script}));
        ASSERT_TRUE(users.back()->started());
    }
    // Beyond a user's bound its connections go the normal route; every one arrives.
    EXPECT_TRUE(TestSupport::eventually([&] { return accepted.load() == 3 * kPerUser; }, std::chrono::seconds(30)))
        << accepted.load() << " connections";
    // Root's bypassed connection still leaves through the physical interface.
    EXPECT_EQ(fromBash(bashTcp), physReply);
    EXPECT_LT(e2eDescriptorsOf(pid_), limit - 32);
    users.clear();
    shutdown(listener, SHUT_RDWR);
    close(listener);
    holder.wait();
}
#endif

std::size_t e2eOpenDescriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

TEST_F(PrivilegedProxyEndToEnd, UdpFlowsEndWithTheirSocketsAndDescriptorsReturnToTheirBaseline)
{
    const std::string tunReply = std::string(kTunAddress) + "\n";
    // Whatever is made once (the relays' loop, the owner lookup) is made by the first flow.
    ASSERT_EQ(udpFromHere("203.0.113.10", kEchoPort, {'x'}), tunReply);
    std::size_t baseline = 0;
    ASSERT_TRUE(TestSupport::eventually([&] {
        baseline = e2eOpenDescriptors();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return e2eOpenDescriptors() == baseline;
    }, std::chrono::seconds(10)));

    for (int index = 0; index < 200; ++index) {
        ASSERT_EQ(udpFromHere("203.0.113.10", kEchoPort, {'x'}), tunReply) << index;
    }
    // Each socket's end ends its flow: no flow waits for its idle time.
    EXPECT_TRUE(TestSupport::eventually([&] { return e2eOpenDescriptors() <= baseline + 2; }, std::chrono::seconds(10)))
        << e2eOpenDescriptors() << " descriptors, " << baseline << " before";
}

TEST_F(PrivilegedProxyEndToEnd, AReusedPortIsANewFlowDecidedForItsNewOwner)
{
    const std::string tunReply = std::string(kTunAddress) + "\n";
    const std::string physReply = std::string(kPhysAddress) + "\n";
    constexpr std::uint16_t port = 41234;
    // Bypassed, then not, then bypassed again, all from the same address and port. The kernel
    // reports a socket's end a moment after its close; until then a datagram of the next socket
    // may be lost (never misrouted), so each owner gets a few tries.
    EXPECT_EQ(udpFromPython("203.0.113.10", port), physReply);
    std::vector<std::string> replies;
    EXPECT_TRUE(TestSupport::eventually([&] {
        replies.push_back(udpFromHere("203.0.113.10", kEchoPort, {'x'}, nullptr, port));
        return replies.back() == tunReply;
    }, std::chrono::seconds(10)));
    EXPECT_EQ(std::count(replies.begin(), replies.end(), physReply), 0);
    // The same owner again, from a new socket on the port: the same short window applies.
    replies.clear();
    EXPECT_TRUE(TestSupport::eventually([&] {
        replies.push_back(udpFromHere("203.0.113.10", kEchoPort, {'x'}, nullptr, port));
        return replies.back() == tunReply;
    }, std::chrono::seconds(10)));
    EXPECT_EQ(std::count(replies.begin(), replies.end(), physReply), 0);
    replies.clear();
    EXPECT_TRUE(TestSupport::eventually([&] {
        replies.push_back(udpFromPython("203.0.113.10", port));
        return replies.back() == physReply;
    }, std::chrono::seconds(15)));
    EXPECT_EQ(std::count(replies.begin(), replies.end(), tunReply), 0);
}

// A socket in `client` bound to local `port` that sent one datagram to `destination`:7000;
// `received` is what reading the answer returned.
void e2eUdpSocketThatAskedOnce(NetnsSandbox& client, std::uint16_t port, const char* destination, int& fd, ssize_t& received)
{
    fd = client.openSocket(AF_INET, SOCK_DGRAM);
    limitE2eSocket(fd, 3000);
    const auto local = e2eAddress("0.0.0.0", port);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    const auto server = e2eAddress(destination, kEchoPort);
    ASSERT_EQ(sendto(fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&server), sizeof server), 1);
    char reply[64];
    received = recv(fd, reply, sizeof reply, 0);
}

// Whether the client namespace tracks a UDP flow from local `port` to `host`:7000.
bool e2eTracksUdpFlow(const NetnsSandbox& sandbox, std::uint16_t port, const char* host)
{
    const std::string text = sandbox.inside([] {
        std::ifstream in("/proc/thread-self/net/nf_conntrack");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    const std::string flow = "dst=" + std::string(host) + " sport=" + std::to_string(port) + " dport=" + std::to_string(kEchoPort);
    return text.find(flow) != std::string::npos;
}

TEST_F(PrivilegedProxyEndToEnd, ASocketsEndForgetsItsFlowsDecisionLongBeforeTheKernelWould)
{
    const std::string tunReply = std::string(kTunAddress) + "\n";
    const std::string physReply = std::string(kPhysAddress) + "\n";
    constexpr std::uint16_t port = 41235;
    const char* destination = "198.51.100.10";
    // The kernel keeps an answered UDP flow (and its decision) for two minutes; with the socket
    // gone it is forgotten at once, so the first datagram of the port's next owner is decided
    // for that owner: no retry.
    {
        // While its socket is open the flow is tracked (so the view below is not blind).
        int fd = -1;
        ssize_t received = 0;
        ASSERT_NO_FATAL_FAILURE(e2eUdpSocketThatAskedOnce(*client_, port, destination, fd, received));
        EXPECT_GT(received, 0);
        EXPECT_TRUE(e2eTracksUdpFlow(*client_, port, destination));
        close(fd);
        EXPECT_TRUE(TestSupport::eventually([&] { return !e2eTracksUdpFlow(*client_, port, destination); }, std::chrono::seconds(3)));
    }
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(udpFromPython(destination, port), physReply) << round;
        EXPECT_TRUE(TestSupport::eventually([&] { return !e2eTracksUdpFlow(*client_, port, destination); }, std::chrono::seconds(3)))
            << round;
        ASSERT_EQ(udpFromHere(destination, kEchoPort, {'x'}, nullptr, port), tunReply) << round;
        EXPECT_TRUE(TestSupport::eventually([&] { return !e2eTracksUdpFlow(*client_, port, destination); }, std::chrono::seconds(3)))
            << round;
    }
}

// A child forked while a taken flow lives holds copies of the proxy's descriptors, so the flow's
// answering socket outlives the flow's end; the port's next owner's first datagram must still
// reach a flow of its own instead of dying in that socket.
TEST_F(PrivilegedProxyEndToEnd, AFlowsAnsweringSocketHeldByAChildTakesNoDatagramOfThePortsNextOwner)
{
    const std::string physReply = std::string(kPhysAddress) + "\n";
    constexpr std::uint16_t port = 41237;
    const char* destination = "198.51.100.10";
    int fd = -1;
    ssize_t received = 0;
    ASSERT_NO_FATAL_FAILURE(e2eUdpSocketThatAskedOnce(*client_, port, destination, fd, received));
    ASSERT_GT(received, 0);

    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // Only the application's socket goes with the parent's close.
        close(fd);
        pause();
        _exit(0);
    }
    close(fd);
    EXPECT_TRUE(TestSupport::eventually([&] { return !e2eTracksUdpFlow(*client_, port, destination); }, std::chrono::seconds(10)));
    EXPECT_EQ(udpFromPython(destination, port), physReply);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
}

TEST_F(PrivilegedProxyEndToEnd, AUdpPortOfAHandedBackSocketIsDecidedAfreshForItsNextOwner)
{
    if (access(kE2ePerl, X_OK) != 0) {
        GTEST_SKIP() << "needs perl";
    }
    const std::string tunReply = std::string(kTunAddress) + "\n";
    const std::string physReply = std::string(kPhysAddress) + "\n";
    constexpr std::uint16_t port = 41236;
    const char* destination = "198.51.100.10";
    // The exempt program's flow stays in the kernel; the bypassed program that takes the port
    // next, to the same destination, must not inherit that (its first datagram, no retry). The
    // kernel tells of a socket's end from a work queue of its own, after the program has gone:
    // each owner starts once the proxy has forgotten the last one's flow, or on a loaded machine
    // its datagram would still meet the old decision.
    const auto forgotten = [&] {
        return TestSupport::eventually([&] { return !e2eTracksUdpFlow(*client_, port, destination); }, std::chrono::seconds(10));
    };
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(udpFromPerl(destination, port), tunReply) << round;
        ASSERT_TRUE(forgotten()) << round;
        ASSERT_EQ(udpFromPython(destination, port), physReply) << round;
        ASSERT_TRUE(forgotten()) << round;
        ASSERT_EQ(udpFromPerl(destination, port), tunReply) << round;
        ASSERT_TRUE(forgotten()) << round;
        ASSERT_EQ(udpFromHere(destination, kEchoPort, {'x'}, nullptr, port), tunReply) << round;
        ASSERT_TRUE(forgotten()) << round;
    }
}

} // namespace
