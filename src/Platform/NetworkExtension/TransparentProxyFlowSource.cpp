#include "Platform/NetworkExtension/TransparentProxyFlowSource.hpp"
#include "Platform/CommandRunner/PosixSpawnCommandRunner.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/NetworkExtension/OwnerLookupQueue.hpp"
#include "Platform/NetworkExtension/SocketOwnerLookup.hpp"
#include "Platform/NetworkExtension/TransparentProxyFlows.hpp"
#include "Platform/NetworkExtension/TransparentProxyQueue.hpp"

#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <compare>
#include <fstream>
#include <sstream>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>
#include <type_traits>
#include <vector>


namespace Platform::NetworkExtension {

namespace {

struct TproxyCommandResult {
    int exitCode = -1;
    std::string output;
};

// argv[0] an absolute path; never a shell. stdout and stderr together. Runs in the calling
// thread's network namespace (the child inherits it).
TproxyCommandResult runTproxyCommand(const std::vector<std::string>& argv, const std::string& input = {})
{
    Command command(argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()));
    if (!input.empty()) {
        command.standardInput = input;
    }
    PosixSpawnCommandRunner runner;
    const CommandResult ran = runner.run(command);
    TproxyCommandResult result;
    if (ran.termination == CommandResult::Termination::failedToStart) {
        result.output = argv.front() + ": " + std::strerror(ran.startError);
        return result;
    }
    result.exitCode = ran.termination == CommandResult::Termination::exited ? ran.exitStatus : -1;
    result.output = ran.standardOutput + ran.standardError;
    return result;
}

std::string tproxyHexMark(std::uint32_t mark)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", mark);
    return text;
}

SocketAddress tproxySocketAddressOf(const asio::ip::address& address, std::uint16_t port)
{
    SocketAddress result;
    result.port = port;
    if (address.is_v4()) {
        result.family = AF_INET;
        const auto bytes = address.to_v4().to_bytes();
        std::memcpy(result.bytes.data(), bytes.data(), bytes.size());
    } else {
        result.family = AF_INET6;
        const auto bytes = address.to_v6().to_bytes();
        std::memcpy(result.bytes.data(), bytes.data(), bytes.size());
    }
    return result;
}

asio::ip::address tproxyAddressOf(const SocketAddress& address)
{
    if (address.family == AF_INET) {
        asio::ip::address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), address.bytes.data(), bytes.size());
        return asio::ip::address_v4(bytes);
    }
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), address.bytes.data(), bytes.size());
    return asio::ip::address_v6(bytes);
}

// A flow waiting for its decision: a TCP connection by both ends, an application's UDP socket by
// its own end alone (one flow whatever it sends to).
struct TproxyFlowKey {
    int protocol = 0;
    int family = 0;
    std::array<std::uint8_t, 16> application{};
    std::uint16_t applicationPort = 0;
    std::array<std::uint8_t, 16> destination{};
    std::uint16_t destinationPort = 0;
    auto operator<=>(const TproxyFlowKey&) const = default;
};

TproxyFlowKey tproxyFlowKey(int protocol, const SocketAddress& application, const SocketAddress& destination)
{
    TproxyFlowKey key;
    key.protocol = protocol;
    key.family = application.family;
    key.application = application.bytes;
    key.applicationPort = application.port;
    if (protocol == IPPROTO_TCP) {
        key.destination = destination.bytes;
        key.destinationPort = destination.port;
    }
    return key;
}

// How long a taken TCP flow waits for its connection to reach the listener.
constexpr std::chrono::seconds kTproxyConnectionWait{30};
// UDP flows whose tracking entries are deleted with their socket: at most this many, and any
// older than the kernel keeps an idle entry are dropped first.
constexpr std::size_t kDecidedUdpLimit = 65536;
constexpr std::chrono::seconds kDecidedUdpAge{300};
// Owner lookups: run at once (one per user at a time), waiting per user, how long one may wait
// for its turn and how long the walk of one user's processes may take. A flow over either
// limit gets the default decision; its packet is never held longer. Both are far above what a
// walk costs on a loaded machine (milliseconds for thousands of descriptors): a walk cut short
// leaves even a bypassed program in the tunnel.
constexpr unsigned kOwnerLookupWorkers = 4;
constexpr std::size_t kOwnerLookupsWaitingPerUser = 256;
constexpr std::chrono::milliseconds kOwnerLookupWait{5000};
constexpr std::chrono::milliseconds kOwnerScanBudget{2000};

// One flow loop per core this process may run on.
unsigned tproxyUsableCores()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&cores));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

Error flowSourceError(NETunnelProviderErrorCode code, const std::string& detail)
{
    return makeTunnelProviderError(code, detail);
}

} // namespace

struct TransparentProxyFlowSource::Engine {
    struct UdpListener {
        explicit UdpListener(asio::io_context& context) : socket(context) {}
        asio::ip::udp::socket socket;
        std::vector<std::uint8_t> buffer;
    };

    explicit Engine(TransparentProxyFlowSourceOptions options) : options(std::move(options)) {}

    // Guards running, loop, provider and options' ports (read from any thread).
    mutable std::mutex mutex;
    TransparentProxyFlowSourceOptions options;
    bool running = false;
    std::shared_ptr<TproxyDetail::TproxyLoop> loop;
    // UDP flows, in turn, one loop per core (the first is `loop`): a flow's datagrams and
    // answers run on its loop, so flows do not wait on each other.
    std::vector<std::shared_ptr<TproxyDetail::TproxyLoop>> flowLoops;
    std::size_t nextFlowLoop = 0;
    std::weak_ptr<NETransparentProxyProvider> provider;
    std::shared_ptr<SocketOwnerLookup> owners;
    std::shared_ptr<OwnerLookupQueue> lookups;
    std::shared_ptr<ApplicationIdentityIndex> identities;
    std::shared_ptr<TproxyDetail::TproxyUserBudget> flowBudget;
    std::shared_ptr<TproxyDetail::TproxyUserBudget> replyBudget;
    // Users told once that they reached their bound of flows; any thread.
    std::shared_ptr<std::pair<std::mutex, std::set<std::int64_t>>> usersAtBound;

    // Loop thread only.
    std::vector<std::unique_ptr<asio::ip::tcp::acceptor>> tcpListeners;
    std::vector<std::unique_ptr<UdpListener>> udpListeners;
    std::map<asio::ip::udp::endpoint, std::shared_ptr<TproxyDetail::TproxyUDPFlow>> udpFlows;
    // Datagrams read this turn, by flow, not yet handed to the flows' loops.
    std::vector<std::pair<std::shared_ptr<TproxyDetail::TproxyUDPFlow>, TproxyDetail::TproxyUDPFlow::Datagrams>> outgoing;
    struct Live {
        std::weak_ptr<TproxyDetail::TproxyEndable> endable;
        // The loop it is ended on.
        TproxyDetail::TproxyLoop* loop = nullptr;
    };
    std::vector<Live> live;
    std::unique_ptr<asio::posix::stream_descriptor> destroyWatch;
    std::vector<char> destroyBuffer;
    std::unique_ptr<TproxyDetail::TproxyQueue> queue;
    std::unique_ptr<asio::posix::stream_descriptor> queueWatch;
    // Queued first packets by the flow whose decision they wait for.
    struct Held {
        std::uint32_t id = 0;
        std::uint32_t mark = 0;
        SocketAddress destination;
    };
    std::map<TproxyFlowKey, std::vector<Held>> deciding;
    struct PendingConnection {
        std::shared_ptr<TproxyDetail::TproxyTCPFlow> flow;
        std::unique_ptr<asio::steady_timer> expiry;
    };
    // Taken TCP flows whose connection has not reached the listener yet.
    std::map<TproxyFlowKey, PendingConnection> pendingConnections;
    // The UDP flows decided here, by the application's port: their tracking entries are deleted
    // when the application's socket goes, so the port's next socket is decided again.
    struct DecidedUdp {
        SocketAddress application;
        SocketAddress destination;
        std::chrono::steady_clock::time_point at;
    };
    std::unordered_map<std::uint16_t, std::vector<DecidedUdp>> decidedUdp;
    std::size_t decidedUdpCount = 0;
    std::unique_ptr<TproxyDetail::ConntrackEraser> conntrack;
    bool ipv6Routing = false;
    bool routingInstalled = false;
    bool tableLoaded = false;
    // Said once until an accept succeeds again.
    bool outOfDescriptors = false;
    std::atomic<std::uint64_t> directRelays{0};
    // The exempt cgroups as last written to their chain (none: not written, or a write failed),
    // and those reported missing.
    std::optional<std::vector<std::optional<TproxyDetail::TproxyCgroupMatch>>> exemptCgroupsLoaded;
    std::set<std::string> exemptCgroupsMissing;
    std::filesystem::path cgroupRoot;
    std::unique_ptr<asio::steady_timer> cgroupTimer;
    bool closing = false;

    // ---- loop thread

    void track(const std::shared_ptr<TproxyDetail::TproxyEndable>& endable, TproxyDetail::TproxyLoop* on = nullptr)
    {
        if (!endable) {
            return;
        }
        if (live.size() >= 64 && live.size() == live.capacity()) {
            std::erase_if(live, [](const Live& entry) { return entry.endable.expired(); });
        }
        live.push_back(Live{endable, on ? on : loop.get()});
    }

    std::string ipCommandFamily(bool ipv6) const { return ipv6 ? "-6" : "-4"; }

    void removeRouting(bool ipv6)
    {
        const std::string family = ipCommandFamily(ipv6);
        const std::string priority = std::to_string(options.rulePriority);
        // A crashed earlier run may have left several copies of the rule.
        for (int attempt = 0; attempt < 8; ++attempt) {
            if (runTproxyCommand({options.ipPath, family, "rule", "del", "priority", priority}).exitCode != 0) {
                break;
            }
        }
        runTproxyCommand({options.ipPath, family, "route", "flush", "table", std::to_string(options.routeTable)});
    }

    // Empty on success, otherwise what failed.
    std::string addRouting(bool ipv6)
    {
        const std::string family = ipCommandFamily(ipv6);
        const auto rule = runTproxyCommand({options.ipPath, family, "rule", "add", "fwmark",
                                            tproxyHexMark(options.table.interceptMark) + "/" + tproxyHexMark(options.table.ownMarkMask), "lookup",
                                            std::to_string(options.routeTable), "priority", std::to_string(options.rulePriority)});
        if (rule.exitCode != 0) {
            return "ip " + family + " rule add: " + rule.output;
        }
        const auto route = runTproxyCommand({options.ipPath, family, "route", "add", "local", ipv6 ? "::/0" : "0.0.0.0/0", "dev",
                                             "lo", "table", std::to_string(options.routeTable)});
        if (route.exitCode != 0) {
            return "ip " + family + " route add: " + route.output;
        }
        return {};
    }

    // Listeners on `port` (0: any) for one family; the chosen port, or none with `error` set.
    std::optional<std::uint16_t> listenTcp(bool ipv6, std::uint16_t port, std::error_code& error)
    {
        auto& context = loop->context();
        auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(context);
        const auto protocol = ipv6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4();
        acceptor->open(protocol, error);
        if (error) {
            return std::nullopt;
        }
        acceptor->set_option(asio::socket_base::reuse_address(true), error);
        if (ipv6 && !error) {
            acceptor->set_option(asio::ip::v6_only(true), error);
        }
        if (!error && !TproxyDetail::makeSocketTransparent(acceptor->native_handle(), ipv6)) {
            error = std::error_code(errno, std::system_category());
        }
        if (!error && !TproxyDetail::markTproxySocket(acceptor->native_handle(), options.table.bypassMark)) {
            error = std::error_code(errno, std::system_category());
        }
        if (!error) {
            acceptor->bind(asio::ip::tcp::endpoint(protocol, port), error);
        }
        if (!error) {
            acceptor->listen(asio::socket_base::max_listen_connections, error);
        }
        if (error) {
            return std::nullopt;
        }
        const auto chosen = acceptor->local_endpoint().port();
        tcpListeners.push_back(std::move(acceptor));
        return chosen;
    }

    std::optional<std::uint16_t> listenUdp(bool ipv6, std::uint16_t port, std::error_code& error)
    {
        auto listener = std::make_unique<UdpListener>(loop->context());
        const auto protocol = ipv6 ? asio::ip::udp::v6() : asio::ip::udp::v4();
        auto& socket = listener->socket;
        socket.open(protocol, error);
        if (error) {
            return std::nullopt;
        }
        const int fd = socket.native_handle();
        const int one = 1;
        socket.set_option(asio::socket_base::reuse_address(true), error);
        if (ipv6 && !error) {
            socket.set_option(asio::ip::v6_only(true), error);
        }
        if (!error) {
            const bool options = TproxyDetail::makeSocketTransparent(fd, ipv6) && TproxyDetail::markTproxySocket(fd, this->options.table.bypassMark)
                                 && (ipv6 ? setsockopt(fd, SOL_IPV6, IPV6_RECVORIGDSTADDR, &one, sizeof one)
                                          : setsockopt(fd, SOL_IP, IP_RECVORIGDSTADDR, &one, sizeof one))
                                        == 0;
            if (!options) {
                error = std::error_code(errno, std::system_category());
            }
        }
        if (!error) {
            socket.non_blocking(true, error);
        }
        if (!error) {
            socket.bind(asio::ip::udp::endpoint(protocol, port), error);
        }
        if (error) {
            return std::nullopt;
        }
        const auto chosen = socket.local_endpoint().port();
        listener->buffer.resize(65536);
        udpListeners.push_back(std::move(listener));
        return chosen;
    }

    // Empty on success.
    std::string openListeners()
    {
        std::error_code error;
        auto tcpPort = listenTcp(false, options.table.tcpListenerPort, error);
        if (!tcpPort) {
            return "TCP listener: " + error.message();
        }
        auto udpPort = listenUdp(false, options.table.udpListenerPort, error);
        if (!udpPort) {
            return "UDP listener: " + error.message();
        }
        // IPv6 on the same ports when the host has it; without it only IPv4 is intercepted.
        std::error_code tcp6Error;
        std::error_code udp6Error;
        const bool tcp6 = listenTcp(true, *tcpPort, tcp6Error).has_value();
        const bool udp6 = listenUdp(true, *udpPort, udp6Error).has_value();
        if ((!tcp6 && tcp6Error != asio::error::address_family_not_supported)
            || (!udp6 && udp6Error != asio::error::address_family_not_supported)) {
            if (tcp6Error == asio::error::address_in_use || udp6Error == asio::error::address_in_use) {
                return "IPv6 listener: port in use";
            }
        }
        ipv6Routing = tcp6 && udp6;
        options.table.tcpListenerPort = *tcpPort;
        options.table.udpListenerPort = *udpPort;
        return {};
    }

    void closeListeners()
    {
        for (auto& listener : tcpListeners) {
            std::error_code ignored;
            listener->close(ignored);
        }
        for (auto& listener : udpListeners) {
            std::error_code ignored;
            listener->socket.close(ignored);
        }
    }

    // Empty on success; on failure nothing stays behind.
    std::string setUp(std::uint16_t requestedTcp, std::uint16_t requestedUdp)
    {
        {
            rlimit descriptors{};
            const std::size_t limit = getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY
                                          ? static_cast<std::size_t>(descriptors.rlim_cur)
                                          : 65536;
            // Flows and their answering sockets draw on one pool of descriptors; the rest of the
            // limit stays the proxy's own, so what it cannot take still reaches the kernel.
            flowBudget = TproxyDetail::TproxyUserBudget::forDescriptorLimit(limit, options.descriptorsPerUser);
            replyBudget = flowBudget;
            usersAtBound = std::make_shared<std::pair<std::mutex, std::set<std::int64_t>>>();
        }
        owners = std::make_shared<SocketOwnerLookup>(options.procRoot);
        lookups = std::make_shared<OwnerLookupQueue>(kOwnerLookupWorkers, kOwnerLookupsWaitingPerUser, kOwnerLookupWait);
        identities = std::make_shared<ApplicationIdentityIndex>(options.identity);
        std::string failure;
        // An ephemeral IPv4 port may be taken for IPv6; another pick usually is not.
        for (int attempt = 0; attempt < 5; ++attempt) {
            options.table.tcpListenerPort = requestedTcp;
            options.table.udpListenerPort = requestedUdp;
            failure = openListeners();
            if (failure.empty()) {
                break;
            }
            closeListeners();
            tcpListeners.clear();
            udpListeners.clear();
        }
        if (!failure.empty()) {
            return failure;
        }
        // A table left by a run that died would send traffic to listeners that are gone.
        runTproxyCommand({options.nftPath, "-f", "/dev/stdin"}, renderTransparentProxyTableRemoval(options.table));
        removeRouting(false);
        failure = addRouting(false);
        if (failure.empty() && ipv6Routing) {
            removeRouting(true);
            if (!addRouting(true).empty()) {
                // IPv6 routing refused (disabled on this host): IPv4 only.
                removeRouting(true);
                ipv6Routing = false;
            }
        }
        if (!failure.empty()) {
            removeRouting(false);
            closeListeners();
            return failure;
        }
        std::string queueError;
        queue = TproxyDetail::TproxyQueue::open(options.table.queueNumber, queueError);
        if (!queue) {
            removeRouting(false);
            if (ipv6Routing) {
                removeRouting(true);
            }
            closeListeners();
            return "queue " + std::to_string(options.table.queueNumber) + ": " + queueError;
        }
        routingInstalled = true;
        conntrack = TproxyDetail::ConntrackEraser::open();
        // Flows a proxy that died had taken would still be sent to listeners that are gone.
        forgetInterceptedFlows();
        if (!options.table.exemptCgroups.empty()) {
            cgroupRoot = options.cgroupRoot.empty() ? cgroupV2MountPoint() : options.cgroupRoot;
            cgroupTimer = std::make_unique<asio::steady_timer>(loop->context());
            checkExemptCgroupsLater();
        }
        watchQueue();
        watchUdpDestroys();
        for (auto& listener : tcpListeners) {
            acceptNext(*listener);
        }
        for (auto& listener : udpListeners) {
            receiveNext(*listener);
        }
        return {};
    }

    void warn(const std::string& text) const
    {
        if (options.warning) {
            options.warning(text);
        }
    }

    void forgetInterceptedFlows()
    {
        if (conntrack) {
            conntrack->eraseMarked(options.table.interceptMark, options.table.ownMarkMask);
        }
    }

    // The exempt cgroups as they are now: each one's level and id, none for one that is missing.
    std::vector<std::optional<TproxyDetail::TproxyCgroupMatch>> exemptCgroupsNow() const
    {
        std::vector<std::optional<TproxyDetail::TproxyCgroupMatch>> now;
        for (const auto& path : options.table.exemptCgroups) {
            struct stat status {};
            // A cgroup's inode number is its id.
            if (!cgroupRoot.empty() && ::stat((cgroupRoot / path).c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
                now.push_back(TproxyDetail::TproxyCgroupMatch{static_cast<std::uint32_t>(transparentProxyCgroupLevel(path)),
                                                              static_cast<std::uint64_t>(status.st_ino)});
            } else {
                now.push_back(std::nullopt);
            }
        }
        return now;
    }

    // Writes the exempt cgroups' chain when they changed since it was written (or `force`). Empty
    // on success, otherwise what the kernel said.
    std::string refreshExemptCgroups(bool force)
    {
        if (options.table.exemptCgroups.empty() || !tableLoaded) {
            return {};
        }
        const auto now = exemptCgroupsNow();
        for (std::size_t index = 0; index < now.size(); ++index) {
            const auto& path = options.table.exemptCgroups[index];
            if (!now[index] && exemptCgroupsMissing.insert(path).second) {
                warn("exempt cgroup " + path + " does not exist" + (cgroupRoot.empty() ? " (no cgroup v2 hierarchy is mounted)" : "")
                     + ": skipped until it appears");
            } else if (now[index] && exemptCgroupsMissing.erase(path) != 0) {
                warn("exempt cgroup " + path + " appeared: its traffic is exempt again");
            }
        }
        if (!force && exemptCgroupsLoaded && *exemptCgroupsLoaded == now) {
            return {};
        }
        std::vector<TproxyDetail::TproxyCgroupMatch> present;
        for (const auto& match : now) {
            if (match) {
                present.push_back(*match);
            }
        }
        auto failure = TproxyDetail::replaceTproxyCgroupRules(options.table.tableName, transparentProxyExemptCgroupChain, present);
        if (failure.empty()) {
            exemptCgroupsLoaded = now;
        } else {
            exemptCgroupsLoaded.reset();
        }
        return failure;
    }

    void checkExemptCgroupsLater()
    {
        cgroupTimer->expires_after(options.cgroupCheckInterval);
        cgroupTimer->async_wait([this](std::error_code error) {
            if (error || closing) {
                return;
            }
            if (const auto failure = refreshExemptCgroups(false); !failure.empty()) {
                warn(failure + "; tried again shortly");
            }
            checkExemptCgroupsLater();
        });
    }

    void watchQueue()
    {
        // The queue keeps its descriptor; the watch only waits on it and is released, not closed.
        queueWatch = std::make_unique<asio::posix::stream_descriptor>(loop->context(), queue->descriptor());
        awaitQueue();
    }

    void awaitQueue()
    {
        queueWatch->async_wait(asio::posix::stream_descriptor::wait_read, [this](std::error_code error) {
            if (closing || error || !queue) {
                return;
            }
            queue->drain([this](const TproxyDetail::QueuedPacket& packet) { queued(packet); });
            awaitQueue();
        });
    }

    std::uint32_t decisionMark(std::uint32_t mark, bool taken) const
    {
        return (mark & ~options.table.ownMarkMask) | (taken ? options.table.interceptMark : options.table.bypassMark);
    }

    // The first packet of a new flow: decided once, here; the connection's mark keeps the decision.
    void queued(const TproxyDetail::QueuedPacket& packet)
    {
        const auto key = tproxyFlowKey(packet.protocol, packet.source, packet.destination);
        if (auto waiting = deciding.find(key); waiting != deciding.end()) {
            waiting->second.push_back(Held{packet.id, packet.mark, packet.destination});
            return;
        }
        const asio::ip::address applicationAddress = tproxyAddressOf(packet.source);
        const asio::ip::address destinationAddress = tproxyAddressOf(packet.destination);
        if (packet.protocol == IPPROTO_UDP) {
            rememberDecidedUdp(packet.source, packet.destination);
            // Another destination of a socket whose flow is already taken.
            const asio::ip::udp::endpoint application(applicationAddress, packet.source.port);
            if (auto found = udpFlows.find(application); found != udpFlows.end() && !found->second->finished()) {
                deciding[key].push_back(Held{packet.id, packet.mark, packet.destination});
                prepareThenAnswer(key, found->second);
                return;
            }
        } else if (pendingConnections.count(key) != 0) {
            // A repeated first packet of a connection already taken.
            queue->verdict(packet.id, decisionMark(packet.mark, true));
            return;
        }
        deciding[key].push_back(Held{packet.id, packet.mark, packet.destination});
        if (packet.protocol == IPPROTO_TCP) {
            auto flow = std::make_shared<TproxyDetail::TproxyTCPFlow>(loop, TproxyDetail::hostEndpointOf(destinationAddress, packet.destination.port));
            offer(flow, IPPROTO_TCP, packet.source, packet.destination, [flow, key](Engine& engine, bool taken) {
                if (taken) {
                    engine.awaitConnection(key, flow);
                }
                engine.answer(key, taken);
            });
            return;
        }
        const asio::ip::udp::endpoint application(applicationAddress, packet.source.port);
        auto flow = makeUdpFlow(application);
        offer(flow, IPPROTO_UDP, packet.source, packet.destination, [flow, key, application](Engine& engine, bool taken) {
            if (!taken) {
                engine.answer(key, false);
                return;
            }
            auto found = engine.udpFlows.find(application);
            if (found != engine.udpFlows.end() && !found->second->finished()) {
                // The socket's datagrams reached the listener first and made a flow of their own.
                flow->end();
                engine.prepareThenAnswer(key, found->second);
                return;
            }
            engine.udpFlows[application] = flow;
            flow->startIdleTimer();
            engine.prepareThenAnswer(key, flow);
        });
    }

    // A taken UDP flow's answering socket for each destination its held packets go to is made
    // before they are let through: from the first datagram on, the application's datagrams there
    // reach the flow straight from that socket. Packets held meanwhile for a further destination
    // get theirs before any is let through.
    void prepareThenAnswer(const TproxyFlowKey& key, const std::shared_ptr<TproxyDetail::TproxyUDPFlow>& flow,
                           std::shared_ptr<std::set<asio::ip::udp::endpoint>> prepared = nullptr)
    {
        auto waiting = deciding.find(key);
        if (waiting == deciding.end()) {
            return;
        }
        if (!prepared) {
            prepared = std::make_shared<std::set<asio::ip::udp::endpoint>>();
        }
        std::vector<asio::ip::udp::endpoint> destinations;
        for (const auto& held : waiting->second) {
            const asio::ip::udp::endpoint destination(tproxyAddressOf(held.destination), held.destination.port);
            if (prepared->insert(destination).second) {
                destinations.push_back(destination);
            }
        }
        if (destinations.empty()) {
            answer(key, true);
            return;
        }
        std::weak_ptr<TproxyDetail::TproxyLoop> sourceLoop = loop;
        flow->prepareDestinations(std::move(destinations), [this, key, flow, prepared, sourceLoop] {
            // A stopped source has let every held packet through already.
            if (auto strong = sourceLoop.lock()) {
                strong->post([this, key, flow, prepared] {
                    if (!closing) {
                        prepareThenAnswer(key, flow, prepared);
                    }
                });
            }
        });
    }

    void answer(const TproxyFlowKey& key, bool taken)
    {
        auto waiting = deciding.find(key);
        if (waiting == deciding.end()) {
            return;
        }
        for (const auto& held : waiting->second) {
            queue->verdict(held.id, decisionMark(held.mark, taken));
        }
        deciding.erase(waiting);
    }

    void awaitConnection(const TproxyFlowKey& key, const std::shared_ptr<TproxyDetail::TproxyTCPFlow>& flow)
    {
        auto expiry = std::make_unique<asio::steady_timer>(loop->context(), kTproxyConnectionWait);
        expiry->async_wait([this, key, flow](std::error_code error) {
            if (error || closing) {
                return;
            }
            auto found = pendingConnections.find(key);
            if (found != pendingConnections.end() && found->second.flow == flow) {
                pendingConnections.erase(found);
                flow->abandon();
            }
        });
        if (auto earlier = pendingConnections.find(key); earlier != pendingConnections.end()) {
            earlier->second.flow->abandon();
        }
        pendingConnections[key] = PendingConnection{flow, std::move(expiry)};
        track(flow);
    }

    std::shared_ptr<TproxyDetail::TproxyUDPFlow> makeUdpFlow(const asio::ip::udp::endpoint& application)
    {
        const auto& flowLoop = flowLoops.empty() ? loop : flowLoops[nextFlowLoop++ % flowLoops.size()];
        std::weak_ptr<TproxyDetail::TproxyLoop> sourceLoop = loop;
        auto flow = std::make_shared<TproxyDetail::TproxyUDPFlow>(
            flowLoop, application, options.table.bypassMark, options.udpFlowQueueLimit, options.udpFlowIdleTimeout,
            [this, application, sourceLoop] {
                if (auto strong = sourceLoop.lock()) {
                    strong->post([this, application] {
                        // Only a finished flow's entry; a newer one may stand there.
                        auto entry = udpFlows.find(application);
                        if (!closing && entry != udpFlows.end() && entry->second->finished()) {
                            udpFlows.erase(entry);
                        }
                    });
                }
            },
            [this, application, sourceLoop](Data datagram, const asio::ip::udp::endpoint& destination) {
                // Sent by the application after its flow ended: the next flow's first datagram.
                auto strong = sourceLoop.lock();
                if (!strong) {
                    return;
                }
                strong->post([this, datagram = std::move(datagram), destination, application]() mutable {
                    if (!closing) {
                        this->datagram(application, destination, std::move(datagram));
                        handDatagramsOver();
                    }
                });
            });
        flow->setReplyBudget(replyBudget);
        // Tracked from the start: a flow the provider took and wrote to before its decision
        // reached this loop has sockets that must close when the source stops.
        track(flow, flowLoop.get());
        return flow;
    }

    void rememberDecidedUdp(const SocketAddress& application, const SocketAddress& destination)
    {
        const auto now = std::chrono::steady_clock::now();
        if (decidedUdpCount >= kDecidedUdpLimit) {
            // Entries the kernel has long forgotten go first; past the limit a port's entries
            // are left to the kernel's own timeout.
            decidedUdpCount = 0;
            for (auto entry = decidedUdp.begin(); entry != decidedUdp.end();) {
                std::erase_if(entry->second, [&](const DecidedUdp& decided) { return now - decided.at > kDecidedUdpAge; });
                decidedUdpCount += entry->second.size();
                entry = entry->second.empty() ? decidedUdp.erase(entry) : std::next(entry);
            }
            if (decidedUdpCount >= kDecidedUdpLimit) {
                return;
            }
        }
        auto& decided = decidedUdp[application.port];
        for (auto& known : decided) {
            if (known.application == application && known.destination == destination) {
                known.at = now;
                return;
            }
        }
        decided.push_back(DecidedUdp{application, destination, now});
        ++decidedUdpCount;
    }

    // Forgets the decisions of the flows of a socket that is gone (a wildcard socket's port
    // stands for every address).
    void forgetDecidedUdp(const SocketAddress& local, bool wildcard)
    {
        auto entry = decidedUdp.find(local.port);
        if (entry == decidedUdp.end()) {
            return;
        }
        std::erase_if(entry->second, [&](const DecidedUdp& decided) {
            if (!wildcard && !sameSocketHostAnyFamily(decided.application, local)) {
                return false;
            }
            if (conntrack) {
                conntrack->erase(IPPROTO_UDP, decided.application, decided.destination);
            }
            --decidedUdpCount;
            return true;
        });
        if (entry->second.empty()) {
            decidedUdp.erase(entry);
        }
    }

    // Destroyed UDP sockets of applications, from sock_diag's broadcast (needs CAP_NET_ADMIN;
    // without it flows end by their idle time alone).
    void watchUdpDestroys()
    {
        const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG);
        if (fd < 0) {
            return;
        }
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = (1u << (SKNLGRP_INET_UDP_DESTROY - 1)) | (1u << (SKNLGRP_INET6_UDP_DESTROY - 1));
        const int buffer = 4 * 1024 * 1024;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return;
        }
        destroyWatch = std::make_unique<asio::posix::stream_descriptor>(loop->context(), fd);
        destroyBuffer.resize(64 * 1024);
        awaitUdpDestroys();
    }

    void awaitUdpDestroys()
    {
        destroyWatch->async_wait(asio::posix::stream_descriptor::wait_read, [this](std::error_code error) {
            if (closing || error || !destroyWatch || !destroyWatch->is_open()) {
                return;
            }
            const int fd = destroyWatch->native_handle();
            while (true) {
                const ssize_t received = ::recv(fd, destroyBuffer.data(), destroyBuffer.size(), MSG_DONTWAIT);
                if (received < 0) {
                    // ENOBUFS: notifications were lost; those flows end by their idle time.
                    if (errno == EINTR || errno == ENOBUFS) {
                        continue;
                    }
                    break;
                }
                int remaining = static_cast<int>(received);
                // The kernel's NLMSG_OK compares the header's unsigned length with an int.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
                for (auto* header = reinterpret_cast<nlmsghdr*>(destroyBuffer.data()); NLMSG_OK(header, remaining);
                     header = NLMSG_NEXT(header, remaining)) {
                    if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY && header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                        udpSocketDestroyed(*static_cast<const inet_diag_msg*>(NLMSG_DATA(header)));
                    }
                }
#pragma GCC diagnostic pop
            }
            awaitUdpDestroys();
        });
    }

    // Ends the flow of that application socket: by its cookie when the owner lookup found it,
    // otherwise by its address and port.
    void udpSocketDestroyed(const inet_diag_msg& diag)
    {
        const int family = diag.idiag_family;
        if (family != AF_INET && family != AF_INET6) {
            return;
        }
        const std::uint64_t cookie = socketCookieOf(diag.id.idiag_cookie);
        SocketAddress local;
        local.family = family;
        std::memcpy(local.bytes.data(), diag.id.idiag_src, family == AF_INET ? 4 : 16);
        local.port = ntohs(diag.id.idiag_sport);
        const bool wildcard = std::all_of(local.bytes.begin(), local.bytes.end(), [](std::uint8_t byte) { return byte == 0; });
        forgetDecidedUdp(local, wildcard);
        std::vector<std::shared_ptr<TproxyDetail::TproxyUDPFlow>> ended;
        for (const auto& [application, flow] : udpFlows) {
            if (application.port() != local.port || flow->finished()) {
                continue;
            }
            const std::uint64_t known = flow->socketCookie();
            const bool same = known != 0 ? known == cookie
                                         : wildcard || sameSocketHostAnyFamily(tproxySocketAddressOf(application.address(), application.port()), local);
            if (same) {
                ended.push_back(flow);
            }
        }
        for (const auto& flow : ended) {
            // Out of the table now: the port's next datagram, here before the flow's loop has
            // ended it, starts a flow of its own.
            if (auto entry = udpFlows.find(flow->application()); entry != udpFlows.end() && entry->second == flow) {
                udpFlows.erase(entry);
            }
            flow->end();
        }
    }

    void tearDown()
    {
        closing = true;
        // Packets still waiting go on untaken; pending connections will not come.
        for (const auto& [key, waiting] : deciding) {
            for (const auto& held : waiting) {
                queue->verdict(held.id, decisionMark(held.mark, false));
            }
        }
        deciding.clear();
        for (auto& [key, pending] : pendingConnections) {
            pending.expiry->cancel();
            pending.flow->abandon();
        }
        pendingConnections.clear();
        if (queueWatch) {
            queueWatch->cancel();
            queueWatch->release();
        }
        if (destroyWatch) {
            std::error_code ignored;
            destroyWatch->close(ignored);
        }
        closeListeners();
        for (auto& entry : live) {
            auto endable = entry.endable.lock();
            if (!endable) {
                continue;
            }
            if (entry.loop == loop.get()) {
                endable->endFromSource();
            } else {
                entry.loop->post([endable] { endable->endFromSource(); });
            }
        }
        live.clear();
        // Every UDP flow was tracked; ending one only touches the table through this loop.
        udpFlows.clear();
        if (cgroupTimer) {
            cgroupTimer->cancel();
        }
        if (tableLoaded) {
            runTproxyCommand({options.nftPath, "-f", "/dev/stdin"}, renderTransparentProxyTableRemoval(options.table));
            tableLoaded = false;
        }
        exemptCgroupsLoaded.reset();
        // Taken flows whose relays just ended follow the normal routes from their next packet.
        forgetInterceptedFlows();
        if (routingInstalled) {
            removeRouting(false);
            if (ipv6Routing) {
                removeRouting(true);
            }
            routingInstalled = false;
        }
    }

    void acceptNext(asio::ip::tcp::acceptor& acceptor)
    {
        acceptor.async_accept([this, &acceptor](std::error_code error, asio::ip::tcp::socket socket) {
            if (closing || !acceptor.is_open()) {
                return;
            }
            if (!error) {
                accepted(std::move(socket));
            }
            if (error == std::errc::too_many_files_open || error == std::errc::too_many_files_open_in_system) {
                // The connection waits in the backlog; accepting again at once would only spin.
                if (!outOfDescriptors) {
                    outOfDescriptors = true;
                    warn("out of file descriptors: waiting connections are accepted once some are free");
                }
                auto wait = std::make_shared<asio::steady_timer>(loop->context(), std::chrono::milliseconds(100));
                wait->async_wait([this, &acceptor, wait](std::error_code waited) {
                    if (!waited && !closing && acceptor.is_open()) {
                        acceptNext(acceptor);
                    }
                });
                return;
            }
            outOfDescriptors = outOfDescriptors && error;
            acceptNext(acceptor);
        });
    }

    void accepted(asio::ip::tcp::socket socket)
    {
        std::error_code error;
        // TPROXY keeps the packet's destination: our end of the connection is where the
        // application meant to go.
        const auto destination = socket.local_endpoint(error);
        const auto application = error ? asio::ip::tcp::endpoint() : socket.remote_endpoint(error);
        if (error) {
            return;
        }
        const auto local = tproxySocketAddressOf(application.address(), application.port());
        const auto remote = tproxySocketAddressOf(destination.address(), destination.port());
        if (auto pending = pendingConnections.find(tproxyFlowKey(IPPROTO_TCP, local, remote)); pending != pendingConnections.end()) {
            auto flow = pending->second.flow;
            pending->second.expiry->cancel();
            pendingConnections.erase(pending);
            flow->attachSocket(std::move(socket));
            return;
        }
        // Taken before its first packet could be queued (the table came with the connection
        // under way): decided now.
        auto flow = std::make_shared<TproxyDetail::TproxyTCPFlow>(loop, std::move(socket),
                                                            TproxyDetail::hostEndpointOf(destination.address(), destination.port()));
        track(flow);
        handOver(flow, IPPROTO_TCP, local, remote, [flow, destination, mark = options.table.bypassMark](Engine& engine) {
            auto socket = flow->takeSocket();
            if (socket) {
                engine.directRelays.fetch_add(1, std::memory_order_relaxed);
                engine.track(TproxyDetail::startTcpPassthrough(engine.loop->context(), std::move(*socket), destination, mark));
            }
        });
    }

    // Finds the flow's owner and offers it to the provider, off the loop thread (both may take
    // a while); `declined` runs on the loop thread when the provider does not take it.
    template <class Flow>
    void handOver(const std::shared_ptr<Flow>& flow, int protocol, SocketAddress local, SocketAddress remote,
                  std::function<void(Engine&)> declined)
    {
        offer(flow, protocol, local, remote, [declined](Engine& engine, bool taken) {
            if (!taken) {
                declined(engine);
            }
        });
    }

    // The same, with `decided` told on the loop thread either way. Flows of exempt executables
    // are never offered.
    template <class Flow>
    void offer(const std::shared_ptr<Flow>& flow, int protocol, SocketAddress local, SocketAddress remote,
               std::function<void(Engine&, bool)> decided)
    {
        auto owners = this->owners;
        auto lookups = this->lookups;
        auto identities = this->identities;
        const auto exemptExecutables = options.exemptExecutables;
        auto provider = this->provider;
        auto weakLoop = std::weak_ptr<TproxyDetail::TproxyLoop>(loop);
        Engine* engine = this;
        auto flowBudget = this->flowBudget;
        auto usersAtBound = this->usersAtBound;
        auto warning = options.warning;
        // The socket, and so its user, costs one sock_diag request; its holders, which may cost
        // as much as the user holds descriptors, are looked for in that user's turn.
        const auto socket = owners->socketOf(protocol, local, remote);
        const std::int64_t user = socket ? static_cast<std::int64_t>(socket->user) : -1;
        lookups->submit(user, [flow, protocol, socket, decided, owners, identities, exemptExecutables, provider, weakLoop, engine, flowBudget,
                               usersAtBound, warning](bool inTime) {
            if (!inTime) {
                // Too late to ask whose it is: the default decision, as without a proxy.
                if (auto loop = weakLoop.lock()) {
                    loop->post([engine, decided] {
                        if (!engine->closing) {
                            decided(*engine, false);
                        }
                    });
                }
                return;
            }
            std::optional<SocketOwner> owner;
            if (socket) {
                owner = owners->ownerOfSocket(protocol, *socket, std::chrono::steady_clock::now() + kOwnerScanBudget);
            }
            if constexpr (std::is_same_v<Flow, TproxyDetail::TproxyUDPFlow>) {
                if (owner) {
                    flow->setSocketCookie(owner->cookie);
                }
            }
            flow->setMetaData(flowMetaDataForOwner(owner, identities.get()));
            bool exempt = false;
            if (owner && owner->executable && !exemptExecutables.empty()) {
                const auto& executable = *owner->executable;
                exempt = std::find(exemptExecutables.begin(), exemptExecutables.end(), executable.path) != exemptExecutables.end()
                         && executable.isNamedByItsPath();
            }
            const auto strong = exempt ? nullptr : provider.lock();
            bool taken = false;
            if (strong) {
                const auto user = flow->metaData().sourceAppUserId;
                constexpr std::size_t held = std::is_same_v<Flow, TproxyDetail::TproxyUDPFlow> ? TproxyDetail::kUdpFlowDescriptors
                                                                                                : TproxyDetail::kTcpFlowDescriptors;
                if (flowBudget->take(user, held)) {
                    flow->holdShare(std::shared_ptr<void>(nullptr, [flowBudget, user](void*) { flowBudget->give(user, held); }));
                    taken = strong->handleNewFlow(flow);
                    if (!taken) {
                        flow->holdShare(nullptr);
                    }
                } else if (warning) {
                    // Not offered: the flow stays in the kernel, as without a proxy.
                    const std::int64_t key = user ? static_cast<std::int64_t>(*user) : -1;
                    bool first = false;
                    {
                        std::lock_guard lock(usersAtBound->first);
                        first = usersAtBound->second.insert(key).second;
                    }
                    if (first) {
                        warning("user " + (user ? std::to_string(*user) : std::string("unknown"))
                                + " holds as many proxied flows as one user may, or the proxy as many as it can;"
                                  " further flows stay in the kernel");
                    }
                }
            }
            // The engine lives as long as its loop runs; a stopped loop drops this.
            if (auto loop = weakLoop.lock()) {
                loop->post([engine, decided, taken] {
                    if (!engine->closing) {
                        decided(*engine, taken);
                    }
                });
            }
        });
    }

    void receiveNext(UdpListener& listener)
    {
        listener.socket.async_wait(asio::socket_base::wait_read, [this, &listener](std::error_code error) {
            if (closing || error || !listener.socket.is_open()) {
                return;
            }
            drain(listener);
            handDatagramsOver();
            receiveNext(listener);
        });
    }

    void drain(UdpListener& listener)
    {
        const int fd = listener.socket.native_handle();
        for (int count = 0; count < 64; ++count) {
            sockaddr_storage from{};
            alignas(cmsghdr) char control[256];
            iovec vector{listener.buffer.data(), listener.buffer.size()};
            msghdr message{};
            message.msg_name = &from;
            message.msg_namelen = sizeof from;
            message.msg_iov = &vector;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t received = recvmsg(fd, &message, MSG_DONTWAIT);
            if (received < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            std::optional<asio::ip::udp::endpoint> destination;
            for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
                if (header->cmsg_level == SOL_IP && header->cmsg_type == IP_ORIGDSTADDR) {
                    sockaddr_in original{};
                    std::memcpy(&original, CMSG_DATA(header), sizeof original);
                    asio::ip::address_v4::bytes_type bytes;
                    std::memcpy(bytes.data(), &original.sin_addr, 4);
                    destination.emplace(asio::ip::address_v4(bytes), ntohs(original.sin_port));
                } else if (header->cmsg_level == SOL_IPV6 && header->cmsg_type == IPV6_ORIGDSTADDR) {
                    sockaddr_in6 original{};
                    std::memcpy(&original, CMSG_DATA(header), sizeof original);
                    asio::ip::address_v6::bytes_type bytes;
                    std::memcpy(bytes.data(), &original.sin6_addr, 16);
                    destination.emplace(asio::ip::address_v6(bytes), ntohs(original.sin6_port));
                }
            }
            std::optional<asio::ip::udp::endpoint> application;
            if (from.ss_family == AF_INET) {
                sockaddr_in source{};
                std::memcpy(&source, &from, sizeof source);
                asio::ip::address_v4::bytes_type bytes;
                std::memcpy(bytes.data(), &source.sin_addr, 4);
                application.emplace(asio::ip::address_v4(bytes), ntohs(source.sin_port));
            } else if (from.ss_family == AF_INET6) {
                sockaddr_in6 source{};
                std::memcpy(&source, &from, sizeof source);
                asio::ip::address_v6::bytes_type bytes;
                std::memcpy(bytes.data(), &source.sin6_addr, 16);
                application.emplace(asio::ip::address_v6(bytes), ntohs(source.sin6_port));
            }
            if (!destination || !application) {
                continue;
            }
            datagram(*application, *destination,
                     Data(listener.buffer.begin(), listener.buffer.begin() + static_cast<std::ptrdiff_t>(received)));
        }
    }

    // Datagrams read in one turn go to each flow's loop in one step, not one each.
    void handOverLater(const std::shared_ptr<TproxyDetail::TproxyUDPFlow>& flow, Data data, const asio::ip::udp::endpoint& destination)
    {
        auto entry = std::find_if(outgoing.begin(), outgoing.end(), [&](const auto& pending) { return pending.first == flow; });
        if (entry == outgoing.end()) {
            outgoing.emplace_back(flow, TproxyDetail::TproxyUDPFlow::Datagrams{});
            entry = std::prev(outgoing.end());
        }
        entry->second.emplace_back(std::move(data), destination);
    }

    void handDatagramsOver()
    {
        for (auto& [flow, datagrams] : outgoing) {
            flow->deliverFromSource(std::move(datagrams));
        }
        outgoing.clear();
    }

    void datagram(const asio::ip::udp::endpoint& application, const asio::ip::udp::endpoint& destination, Data data)
    {
        auto found = udpFlows.find(application);
        if (found != udpFlows.end() && !found->second->finished()) {
            handOverLater(found->second, std::move(data), destination);
            return;
        }
        auto flow = makeUdpFlow(application);
        udpFlows[application] = flow;
        flow->startIdleTimer();
        handOverLater(flow, std::move(data), destination);
        const auto local = tproxySocketAddressOf(application.address(), application.port());
        const auto remote = tproxySocketAddressOf(destination.address(), destination.port());
        handOver(flow, IPPROTO_UDP, local, remote,
                 [flow, mark = options.table.bypassMark, idle = options.passthroughUdpIdleTimeout](Engine& engine) {
                     engine.directRelays.fetch_add(1, std::memory_order_relaxed);
                     engine.track(TproxyDetail::startUdpPassthrough(flow, mark, idle), flow->loop().get());
                 });
    }
};

std::filesystem::path cgroupV2MountPoint()
{
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        // "id parent major:minor root mount-point options ... - type source super-options"
        const auto separator = line.find(" - ");
        if (separator == std::string::npos || line.compare(separator + 3, 8, "cgroup2 ") != 0) {
            continue;
        }
        std::istringstream fields(line.substr(0, separator));
        std::string field;
        std::string mountPoint;
        for (int index = 0; index < 5 && fields >> field; ++index) {
            mountPoint = field;
        }
        // Spaces and the like are octal escapes in the file; such a mount point is not used.
        if (!mountPoint.empty() && mountPoint.find('\\') == std::string::npos) {
            return mountPoint;
        }
    }
    return {};
}

void TransparentProxyFlowSource::removeLeftovers(const TransparentProxyFlowSourceOptions& options)
{
    Engine engine(options);
    std::string failure;
    auto loop = TproxyDetail::TproxyLoop::make(options.networkNamespace, failure);
    if (!loop) {
        return;
    }
    Engine* raw = &engine;
    loop->call([raw] {
        auto probe = raw->options.table;
        probe.tcpListenerPort = probe.udpListenerPort = 1;
        try {
            runTproxyCommand({raw->options.nftPath, "-f", "/dev/stdin"}, renderTransparentProxyTableRemoval(probe));
        } catch (const TransparentProxyTableError&) {
            // Options no table could have been loaded with.
        }
        raw->removeRouting(false);
        raw->removeRouting(true);
        if (auto conntrack = TproxyDetail::ConntrackEraser::open()) {
            conntrack->eraseMarked(raw->options.table.interceptMark, raw->options.table.ownMarkMask);
        }
        return 0;
    });
    loop->shutdown();
}

TransparentProxyFlowSource::TransparentProxyFlowSource(std::shared_ptr<NEProviderHost> configurationHost,
                                                       TransparentProxyFlowSourceOptions options)
    : configurationHost_(std::move(configurationHost)), engine_(std::make_shared<Engine>(std::move(options)))
{
}

TransparentProxyFlowSource::~TransparentProxyFlowSource()
{
    stop();
}

std::optional<Error> TransparentProxyFlowSource::start(const std::shared_ptr<NETransparentProxyProvider>& provider)
{
    std::lock_guard lock(engine_->mutex);
    if (engine_->running) {
        return flowSourceError(NETunnelProviderErrorCode::networkSettingsFailed, "The flow source is already running");
    }
    // Validates the marks and table name before anything is touched (ports are not known yet).
    try {
        auto probe = engine_->options.table;
        probe.tcpListenerPort = probe.udpListenerPort = 1;
        (void)renderTransparentProxyTableRemoval(probe);
    } catch (const TransparentProxyTableError& error) {
        return flowSourceError(NETunnelProviderErrorCode::networkSettingsInvalid, error.what());
    }
    std::string failure;
    auto loop = TproxyDetail::TproxyLoop::make(engine_->options.networkNamespace, failure);
    if (!loop) {
        return flowSourceError(NETunnelProviderErrorCode::networkSettingsFailed, failure);
    }
    std::vector<std::shared_ptr<TproxyDetail::TproxyLoop>> flowLoops{loop};
    for (unsigned core = 1, cores = tproxyUsableCores(); core < cores; ++core) {
        auto flowLoop = TproxyDetail::TproxyLoop::make(engine_->options.networkNamespace, failure);
        if (!flowLoop) {
            for (auto& made : flowLoops) {
                made->shutdown();
            }
            return flowSourceError(NETunnelProviderErrorCode::networkSettingsFailed, failure);
        }
        flowLoops.push_back(std::move(flowLoop));
    }
    engine_->loop = loop;
    engine_->flowLoops = flowLoops;
    engine_->nextFlowLoop = 0;
    engine_->provider = provider;
    engine_->closing = false;
    const auto requestedTcp = engine_->options.table.tcpListenerPort;
    const auto requestedUdp = engine_->options.table.udpListenerPort;
    Engine* engine = engine_.get();
    failure = loop->call([engine, requestedTcp, requestedUdp] { return engine->setUp(requestedTcp, requestedUdp); });
    if (!failure.empty()) {
        for (auto& flowLoop : flowLoops) {
            flowLoop->shutdown();
        }
        engine_->flowLoops.clear();
        engine_->loop.reset();
        engine_->tcpListeners.clear();
        engine_->udpListeners.clear();
        engine_->options.table.tcpListenerPort = requestedTcp;
        engine_->options.table.udpListenerPort = requestedUdp;
        return flowSourceError(NETunnelProviderErrorCode::networkSettingsFailed, failure);
    }
    engine_->running = true;
    return std::nullopt;
}

void TransparentProxyFlowSource::stop()
{
    std::lock_guard lock(engine_->mutex);
    if (!engine_->running) {
        return;
    }
    engine_->running = false;
    Engine* engine = engine_.get();
    auto loop = engine_->loop;
    if (loop->inLoopThread()) {
        engine->tearDown();
    } else {
        try {
            loop->call([engine] { engine->tearDown(); });
        } catch (const std::exception&) {
            // The loop is already gone; nothing of it is left to tear down.
        }
    }
    // The flows' loops first: ending their flows, they may still post to the source's loop.
    for (auto& flowLoop : engine_->flowLoops) {
        if (flowLoop != loop) {
            flowLoop->shutdown();
        }
    }
    loop->shutdown();
    // Sockets belong to the loop's context: they go before it does.
    engine_->tcpListeners.clear();
    engine_->udpListeners.clear();
    engine_->udpFlows.clear();
    engine_->outgoing.clear();
    engine_->destroyWatch.reset();
    engine_->cgroupTimer.reset();
    engine_->exemptCgroupsMissing.clear();
    engine_->queueWatch.reset();
    engine_->queue.reset();
    engine_->conntrack.reset();
    engine_->decidedUdp.clear();
    engine_->decidedUdpCount = 0;
    engine_->live.clear();
    engine_->flowLoops.clear();
    engine_->loop.reset();
    engine_->provider.reset();
}

std::uint64_t TransparentProxyFlowSource::directRelaysStarted() const
{
    return engine_->directRelays.load(std::memory_order_relaxed);
}

bool TransparentProxyFlowSource::isRunning() const
{
    std::lock_guard lock(engine_->mutex);
    return engine_->running;
}

TransparentProxyFlowSourceOptions TransparentProxyFlowSource::options() const
{
    std::lock_guard lock(engine_->mutex);
    return engine_->options;
}

std::shared_ptr<const NEVPNProtocol> TransparentProxyFlowSource::protocolConfiguration() const
{
    return configurationHost_ ? configurationHost_->protocolConfiguration() : nullptr;
}

void TransparentProxyFlowSource::setTunnelNetworkSettings(std::optional<NETransparentProxyNetworkSettings> settings,
                                                          std::function<void(std::optional<Error>)> completion)
{
    auto finish = [completion](std::optional<Error> error) {
        if (completion) {
            DispatchQueue::global().async([completion, error] { completion(error); });
        }
    };
    std::shared_ptr<TproxyDetail::TproxyLoop> loop;
    TransparentProxyTableOptions table;
    std::string nftPath;
    {
        std::lock_guard lock(engine_->mutex);
        if (!engine_->running) {
            finish(flowSourceError(NETunnelProviderErrorCode::networkSettingsFailed, "The flow source is not running"));
            return;
        }
        loop = engine_->loop;
        table = engine_->options.table;
        nftPath = engine_->options.nftPath;
    }
    std::string text;
    try {
        text = settings ? renderTransparentProxyTable(*settings, table) : renderTransparentProxyTableRemoval(table);
    } catch (const TransparentProxyTableError& error) {
        finish(flowSourceError(NETunnelProviderErrorCode::networkSettingsInvalid, error.what()));
        return;
    }
    Engine* engine = engine_.get();
    std::weak_ptr<NEProviderHost> configurationHost = configurationHost_;
    const bool removal = !settings;
    auto applied = [engine, text, nftPath, table, removal, settings, configurationHost, finish] {
        if (engine->closing) {
            finish(flowSourceError(NETunnelProviderErrorCode::networkSettingsFailed, "The flow source is stopping"));
            return;
        }
        const auto loaded = runTproxyCommand({nftPath, "-f", "/dev/stdin"}, text);
        if (loaded.exitCode != 0) {
            finish(flowSourceError(NETunnelProviderErrorCode::networkSettingsFailed, "nft refused the table: " + loaded.output));
            return;
        }
        engine->tableLoaded = !removal;
        engine->exemptCgroupsLoaded.reset();
        if (!removal) {
            // Before the queue's rule: until it is there nothing is taken, so the VPN's own
            // flows are never offered while their exemption is not yet written.
            if (const auto failure = engine->refreshExemptCgroups(true); !failure.empty()) {
                runTproxyCommand({nftPath, "-f", "/dev/stdin"}, renderTransparentProxyTableRemoval(table));
                engine->tableLoaded = false;
                finish(flowSourceError(NETunnelProviderErrorCode::networkSettingsFailed, failure));
                return;
            }
            const auto queueRule = TproxyDetail::appendTproxyQueueRule(table.tableName, "decide", table.queueNumber);
            if (!queueRule.empty()) {
                runTproxyCommand({nftPath, "-f", "/dev/stdin"}, renderTransparentProxyTableRemoval(table));
                engine->tableLoaded = false;
                finish(flowSourceError(NETunnelProviderErrorCode::networkSettingsFailed, queueRule));
                return;
            }
        }
        if (auto host = configurationHost.lock()) {
            host->setTunnelNetworkSettings(settings, finish);
            return;
        }
        finish(std::nullopt);
    };
    if (!loop->post(applied)) {
        finish(flowSourceError(NETunnelProviderErrorCode::networkSettingsFailed, "The flow source is not running"));
    }
}

} // namespace Platform::NetworkExtension
