// Real traffic, side by side, in namespaces this run makes and removes: the kernel path with no
// proxy, socat relaying the same flow from the client side, and our relay (the flow source and
// relays intercepting the client namespace, as the end-to-end tests run them).
//
// Layout: the client namespace has two veth uplinks to the server namespace, "tun" (default
// route) and "phys"; the servers (iperf3, an echo and a hold server) live on 198.51.100.10 in the
// server namespace. The kernel path and socat leave through "tun"; our relay takes iperf3 and
// this program as bypassed applications, so its sockets leave through "phys", an identical veth.
//
// A fourth run keeps our proxy running with this program and iperf3 not bypassed: their TCP
// flows are handed back on their first packet and stay in the kernel ("handed back"). For the
// round trip, a bare relay thread that never sleeps ("spinning", on socat's route) shows the
// least a user-space hop adds on this machine, and the kernel path with connection tracking on
// and one rule ("tracked") the least a table that tells decided connections apart costs.
//
// Figures: iperf3 throughput (1 and 8 streams, both directions), round trip of a small TCP
// request/response (p50, p99), UDP packets per second under 0.1 % and under 1 % loss, CPU seconds per GB
// of the relaying process (getrusage of this process for ours, /proc of socat and its reaped
// children for socat) and our memory per idle flow.
//
// Usage (root): ProxyKernelPath_bench [seconds per iperf3 run, default 3] [--rounds N, default 5]
// [--udp-only | --tcp-only] (the latter: TCP and round trip of the kernel path, the tracked one,
// our relay and the handed-back runs, nothing else)
// (--rounds: how many times the paths take turns; --udp-only: the UDP rates of the kernel path,
// socat and our relay, nothing else)
// On a shared machine, cores of its own and a priority above the other work keep the figures from
// measuring the neighbours: `nice -n -10 taskset -c <idle cores> ProxyKernelPath_bench`. iperf3 and
// every relay inherit both, so each path runs under the same terms. Of three or more cores, the
// first two hold iperf3's client and server in the one-stream TCP runs.

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/DNSResolutionCollector.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/EventLoopGroup.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/MessageHandler.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/OVTransparentProxyProvider.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyFlowHandler.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyPreferences.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/TransparentProxyManager.hpp"

#include "Platform/NetworkExtension/NETunnelProviderProtocol.hpp"
#include "Platform/NetworkExtension/Testing/FakeProviderHost.hpp"
#include "Platform/NetworkExtension/TransparentProxyFlowSource.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "tests/support/NetnsSandbox.hpp"
#include "tests/support/TempRoot.hpp"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace NE = Platform::NetworkExtension;
using TestSupport::NetnsSandbox;

constexpr const char* kIperf = "/usr/bin/iperf3";
constexpr const char* kSocat = "/usr/bin/socat";
constexpr const char* kTimeout = "/usr/bin/timeout";
constexpr const char* kNft = "/usr/sbin/nft";
constexpr const char* kServerHost = "198.51.100.10";
constexpr const char* kPhysAddress = "10.20.0.2";
constexpr std::uint16_t kIperfPort = 5201;
constexpr std::uint16_t kEchoPort = 7000;
constexpr std::uint16_t kHoldPort = 7001;
constexpr std::uint16_t kSocatIperfPort = 15201;
constexpr std::uint16_t kSocatEchoPort = 17000;
constexpr std::uint16_t kSpinningEchoPort = 17001;
constexpr int kRoundTrips = 5000;
constexpr int kIdleFlows = 1000;
constexpr int kUdpPayload = 64;
constexpr int kTcpOmitSeconds = 1;
// The receiving iperf3's default socket buffer holds some 240 such datagrams: a relay's thread
// kept from its core for 3 ms (common on a busy machine) hands on a burst that overflows it,
// loss the receiver's counters show while the relay lost nothing. The second UDP figure gives
// both ends this much, so it measures what each path carries.
constexpr const char* kLargeUdpBuffer = "4M";

std::atomic<bool> interrupted{false};

struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("interrupted") {}
};

void checkInterrupted()
{
    if (interrupted) {
        throw Interrupted();
    }
}

// Ctrl-C or a kill unwinds through the destructors, so the namespaces still go.
void catchTerminationSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        int received = 0;
        sigwait(&signals, &received);
        interrupted = true;
    }).detach();
}

sockaddr_in ipv4(const char* host, std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, host, &address.sin_addr);
    return address;
}

void limitSocket(int fd, int milliseconds)
{
    timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void noDelay(int fd)
{
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

double cpuSecondsOfThisProcess()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// utime + stime + cutime + cstime of a live process (its reaped children included).
double cpuSecondsOf(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> values;
    std::string value;
    while (fields >> value) {
        values.push_back(value);
    }
    // Fields 14..17 of stat; the text after ')' starts at field 3.
    if (values.size() < 15) {
        return 0;
    }
    double ticks = 0;
    for (std::size_t index = 11; index <= 14; ++index) {
        ticks += std::stod(values[index]);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::size_t residentBytes()
{
    std::ifstream file("/proc/self/statm");
    std::size_t size = 0;
    std::size_t resident = 0;
    file >> size >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The process groups of every helper started, so the end of the run can check none is left.
std::vector<pid_t> helperGroups;

// Helper processes still alive at the end of the run (none expected), killed.
int endLeftoverHelpers()
{
    int left = 0;
    for (const pid_t group : helperGroups) {
        if (kill(-group, 0) == 0) {
            ++left;
            kill(-group, SIGKILL);
        }
    }
    return left;
}

// A long-running program inside a namespace (output discarded), ended with SIGTERM.
class Background {
public:
    Background(const NetnsSandbox& sandbox, const std::vector<std::string>& argv)
    {
        std::vector<std::string> full{NetnsSandbox::ipPath, "netns", "exec", sandbox.name()};
        full.insert(full.end(), argv.begin(), argv.end());
        std::vector<char*> args;
        for (auto& arg : full) {
            args.push_back(arg.data());
        }
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // The child must take SIGTERM even though this process blocks it.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        // A group of its own: the children it forks (socat's per-flow ones) end with it.
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
        const int spawned = posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            throw std::runtime_error("cannot start " + argv.front());
        }
        helperGroups.push_back(pid_);
        // Enough for a listener to be up; probing it would hand the server a stray connection.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error(argv.front() + " ended at once");
        }
    }
    ~Background()
    {
        if (pid_ <= 0) {
            return;
        }
        kill(-pid_, SIGTERM);
        bool ended = false;
        for (int attempt = 0; attempt < 100 && !ended; ++attempt) {
            ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
            if (!ended) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        // Whatever of the group is left (children that ignored SIGTERM, or the leader).
        kill(-pid_, SIGKILL);
        if (!ended) {
            waitpid(pid_, nullptr, 0);
        }
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Servers of the server namespace, on threads of their own: an echo for the round trip and a
// server that accepts and holds connections (idle flows).
class Servers {
public:
    explicit Servers(const NetnsSandbox& server)
    {
        echo_ = listenOn(server, kEchoPort);
        hold_ = listenOn(server, kHoldPort);
        if (echo_ < 0 || hold_ < 0) {
            throw std::runtime_error("cannot listen in the server namespace");
        }
        threads_.emplace_back([this] { serveEcho(); });
        threads_.emplace_back([this] { serveHold(); });
    }
    ~Servers()
    {
        stop_ = true;
        for (auto& thread : threads_) {
            thread.join();
        }
        std::lock_guard lock(mutex_);
        for (int fd : held_) {
            close(fd);
        }
        close(echo_);
        close(hold_);
    }
    Servers(const Servers&) = delete;
    Servers& operator=(const Servers&) = delete;

    std::size_t heldCount() const
    {
        std::lock_guard lock(mutex_);
        return held_.size();
    }
    // Which uplink the last round-trip connection came through.
    std::string lastEchoPeer() const
    {
        std::lock_guard lock(mutex_);
        return lastEchoPeer_;
    }
    void dropHeld()
    {
        std::lock_guard lock(mutex_);
        for (int fd : held_) {
            close(fd);
        }
        held_.clear();
    }

private:
    static int listenOn(const NetnsSandbox& server, std::uint16_t port)
    {
        const int fd = server.openSocket(AF_INET, SOCK_STREAM);
        if (fd < 0) {
            return -1;
        }
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        limitSocket(fd, 100);
        const auto address = ipv4(kServerHost, port);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4096) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    // One connection at a time is all the round-trip runs need.
    void serveEcho()
    {
        while (!stop_) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            const int connection = accept4(echo_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
            if (connection < 0) {
                continue;
            }
            {
                char text[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
                std::lock_guard lock(mutex_);
                lastEchoPeer_ = text;
            }
            noDelay(connection);
            limitSocket(connection, 100);
            char buffer[256];
            while (!stop_) {
                const ssize_t count = recv(connection, buffer, sizeof buffer, 0);
                if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR)) {
                    break;
                }
                if (count > 0 && send(connection, buffer, static_cast<std::size_t>(count), MSG_NOSIGNAL) != count) {
                    break;
                }
            }
            close(connection);
        }
    }

    void serveHold()
    {
        while (!stop_) {
            const int connection = accept4(hold_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                std::lock_guard lock(mutex_);
                held_.push_back(connection);
            }
        }
    }

    int echo_ = -1;
    int hold_ = -1;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
    mutable std::mutex mutex_;
    std::vector<int> held_;
    std::string lastEchoPeer_;
};

struct Iperf {
    bool ok = false;
    std::string error;
    double bitsPerSecond = 0;
    double bytes = 0;
    // UDP only.
    double packetsPerSecond = 0;
    double lostPercent = 0;
    double lostPackets = 0;
};

// Two cores for iperf3's client and server in one-stream runs ("client,server", iperf3's -A),
// empty when fewer than three are there to use.
std::string iperfCores;

// One stream is three busy threads in a row (iperf3's two ends and one relay thread): left to
// the scheduler, one end at times shares the relay thread's core and the run measures that
// rather than the path. Pinning the ends, the same for every path, leaves the relay the other
// cores; with more streams the relays spread over every core, as before.
void chooseIperfCores()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 3) {
        return;
    }
    std::vector<int> cores;
    for (int core = 0; core < CPU_SETSIZE && cores.size() < 2; ++core) {
        if (CPU_ISSET(core, &allowed)) {
            cores.push_back(core);
        }
    }
    iperfCores = std::to_string(cores[0]) + "," + std::to_string(cores[1]);
}

// `udpBuffer`: the socket buffers of both ends (iperf3's -w), the system's default when null.
Iperf runIperf(const NetnsSandbox& client, std::uint16_t port, int seconds, int streams, bool download, std::optional<double> udpBitrate,
               const char* udpBuffer = nullptr)
{
    // Children inherit this process's blocked termination signals, so only SIGKILL (-k) surely ends a hung iperf3.
    std::vector<std::string> argv{kTimeout, "-k", "5", std::to_string(seconds + kTcpOmitSeconds + 20), kIperf, "-c", port == kIperfPort ? kServerHost : "127.0.0.1",
                                  "-p", std::to_string(port), "-t", std::to_string(seconds), "-P", std::to_string(streams), "-J"};
    if (download) {
        argv.push_back("-R");
    }
    if (!iperfCores.empty() && streams == 1 && !udpBitrate) {
        argv.insert(argv.end(), {"-A", iperfCores});
    }
    if (!udpBitrate) {
        // A stream's first second is its congestion control's start, not the path's rate: left out
        // (the run lasts that much longer), for every path alike.
        argv.insert(argv.end(), {"-O", std::to_string(kTcpOmitSeconds)});
    }
    if (udpBitrate) {
        argv.insert(argv.end(), {"-u", "-l", std::to_string(kUdpPayload), "-b", std::to_string(static_cast<long long>(*udpBitrate))});
        if (udpBuffer) {
            // iperf3 sets it on the server's socket too.
            argv.insert(argv.end(), {"-w", udpBuffer});
        }
    }
    const auto result = client.run(argv);
    Iperf figures;
    const auto first = result.output.find('{');
    const auto last = result.output.rfind('}');
    if (first == std::string::npos || last == std::string::npos || last < first) {
        figures.error = "no report (exit " + std::to_string(result.exitCode) + "): " + result.output.substr(0, 200);
        return figures;
    }
    const auto report = nlohmann::json::parse(result.output.substr(first, last - first + 1), nullptr, false);
    if (report.is_discarded() || !report.is_object()) {
        figures.error = "unreadable report";
        return figures;
    }
    if (report.contains("error")) {
        figures.error = report["error"].is_string() ? report["error"].get<std::string>() : "iperf3 error";
        return figures;
    }
    try {
        const auto& end = report.at("end");
        if (udpBitrate) {
            const auto& sum = end.at("sum");
            const double seconds = sum.at("seconds").get<double>();
            const double packets = sum.at("packets").get<double>();
            figures.bitsPerSecond = sum.at("bits_per_second").get<double>();
            figures.bytes = sum.at("bytes").get<double>();
            figures.packetsPerSecond = seconds > 0 ? (packets - sum.at("lost_packets").get<double>()) / seconds : 0;
            figures.lostPercent = sum.at("lost_percent").get<double>();
            figures.lostPackets = sum.at("lost_packets").get<double>();
        } else {
            const auto& received = end.at("sum_received");
            figures.bitsPerSecond = received.at("bits_per_second").get<double>();
            figures.bytes = received.at("bytes").get<double>();
        }
        figures.ok = true;
    } catch (const std::exception& error) {
        figures.error = error.what();
    }
    return figures;
}

// Round-trip samples (µs) of a small request/response on one connection, the first tenth
// dropped as warm-up.
std::vector<double> roundTrips(const NetnsSandbox& client, const char* host, std::uint16_t port)
{
    const int fd = client.openSocket(AF_INET, SOCK_STREAM);
    if (fd < 0) {
        return {};
    }
    noDelay(fd);
    limitSocket(fd, 2000);
    const auto address = ipv4(host, port);
    std::vector<double> samples;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        char request[32] = {};
        char reply[32];
        for (int round = 0; round < kRoundTrips + kRoundTrips / 10; ++round) {
            const auto start = std::chrono::steady_clock::now();
            if (send(fd, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) {
                break;
            }
            std::size_t got = 0;
            while (got < sizeof reply) {
                const ssize_t count = recv(fd, reply + got, sizeof reply - got, 0);
                if (count <= 0) {
                    break;
                }
                got += static_cast<std::size_t>(count);
            }
            if (got < sizeof reply) {
                break;
            }
            const auto took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
            if (round >= kRoundTrips / 10) {
                samples.push_back(took);
            }
        }
    }
    close(fd);
    std::sort(samples.begin(), samples.end());
    return samples;
}

double percentile(const std::vector<double>& sorted, double fraction)
{
    if (sorted.empty()) {
        return -1;
    }
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1));
    return sorted[index];
}

std::string fixed(double value, int decimals)
{
    if (value < 0) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The least a user-space hop adds here: one thread that never sleeps, copying between a
// connection accepted on 127.0.0.1 and its own connection to the echo server, placed as socat
// is. It serves one connection, for one round-trip run.
class SpinningRelay {
public:
    SpinningRelay(const NetnsSandbox& client, std::uint16_t port) : client_(client)
    {
        listener_ = client.openSocket(AF_INET, SOCK_STREAM);
        const int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        const auto address = ipv4("127.0.0.1", port);
        if (listener_ < 0 || bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 1) != 0) {
            if (listener_ >= 0) {
                close(listener_);
            }
            throw std::runtime_error("the spinning relay cannot listen");
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~SpinningRelay()
    {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    SpinningRelay(const SpinningRelay&) = delete;
    SpinningRelay& operator=(const SpinningRelay&) = delete;

private:
    void serve()
    {
        pollfd waiting{listener_, POLLIN, 0};
        while (!stop_ && poll(&waiting, 1, 100) <= 0) {
        }
        if (stop_) {
            return;
        }
        const int application = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = client_.openSocket(AF_INET, SOCK_STREAM);
        const auto address = ipv4(kServerHost, kEchoPort);
        if (application >= 0 && server >= 0 && connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            noDelay(application);
            noDelay(server);
            char buffer[4096];
            bool open = true;
            while (open && !stop_) {
                for (const auto& [from, to] : {std::pair{application, server}, std::pair{server, application}}) {
                    const ssize_t count = recv(from, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR)) {
                        open = false;
                        break;
                    }
                    if (count > 0 && send(to, buffer, static_cast<std::size_t>(count), MSG_NOSIGNAL) != count) {
                        open = false;
                        break;
                    }
                }
            }
        }
        for (const int fd : {application, server}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    const NetnsSandbox& client_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct UdpFigures {
    std::optional<Iperf> underTenthPercent;
    std::optional<Iperf> underOnePercent;
    std::string note;
};

// Each TCP figure once per round, in round order (a failed run too, so rounds line up across
// paths); the round-trip samples of every round pooled.
struct PathFigures {
    std::map<std::string, std::vector<Iperf>> tcp;
    std::map<std::string, std::vector<double>> cpuPerGB;
    std::vector<double> roundTrip;
    // With the system's default socket buffers and with `kLargeUdpBuffer` at both ends.
    UdpFigures udp;
    UdpFigures udpLargeBuffers;
    std::string sourceSeen;
    // Handed back only: how many of its flows a relay carried (expected: none).
    std::uint64_t relayed = 0;
};

const std::vector<std::pair<int, bool>>& tcpRuns()
{
    static const std::vector<std::pair<int, bool>> runs{{1, false}, {1, true}, {8, false}, {8, true}};
    return runs;
}

std::string runName(int streams, bool download)
{
    return std::to_string(streams) + (streams == 1 ? " stream  " : " streams ") + (download ? "download" : "upload");
}

// Adds one run's round-trip samples to the path's and notes which uplink the run came through.
void measureRoundTrip(PathFigures& figures, const NetnsSandbox& client, const char* host, std::uint16_t port, const Servers& servers)
{
    const auto samples = roundTrips(client, host, port);
    std::cerr << "  round trip p50 " << fixed(percentile(samples, 0.5), 1) << " µs, p99 " << fixed(percentile(samples, 0.99), 1) << " µs\n";
    figures.roundTrip.insert(figures.roundTrip.end(), samples.begin(), samples.end());
    std::sort(figures.roundTrip.begin(), figures.roundTrip.end());
    figures.sourceSeen = servers.lastEchoPeer();
}

// `cpu` answers the relaying process's CPU seconds so far (none for the kernel path).
void measureTcp(PathFigures& figures, const NetnsSandbox& client, std::uint16_t port, int seconds, const std::function<double()>& cpu)
{
    for (const auto& [streams, download] : tcpRuns()) {
        checkInterrupted();
        const double before = cpu ? cpu() : 0;
        auto result = runIperf(client, port, seconds, streams, download, std::nullopt);
        // socat's per-connection children are reaped a moment after the test ends.
        if (cpu) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        const double after = cpu ? cpu() : 0;
        const auto name = runName(streams, download);
        figures.cpuPerGB[name].push_back(cpu && result.ok && result.bytes > 0 ? (after - before) / (result.bytes / 1e9) : -1.0);
        std::cerr << "  " << name << ": " << (result.ok ? std::to_string(result.bitsPerSecond / 1e9) + " Gbit/s" : result.error) << '\n';
        figures.tcp[name].push_back(result);
    }
}

struct UdpRun {
    double offered = 0;
    Iperf result;
};

UdpRun runUdp(const NetnsSandbox& client, std::uint16_t port, double rate, const char* buffer)
{
    checkInterrupted();
    UdpRun run{rate, runIperf(client, port, 2, 1, false, rate * kUdpPayload * 8, buffer)};
    if (run.result.ok) {
        std::cerr << "  UDP offered " << static_cast<long>(rate) << " pps: " << static_cast<long>(run.result.packetsPerSecond)
                  << " pps, " << run.result.lostPercent << " % lost (" << static_cast<long>(run.result.lostPackets) << " packets)\n";
    }
    return run;
}

// The highest delivered rate under each loss bound: offered rates rise by about 1.4x until 1 %
// is lost, then each bound's limit is narrowed by halving (in ratio) the step between the last
// offered rate under it and the first over it, to about 1 % of the rate.
void measureUdp(UdpFigures& figures, const NetnsSandbox& client, std::uint16_t port, const char* buffer)
{
    constexpr int kHalvings = 5;
    auto keepBest = [](std::optional<Iperf>& best, const Iperf& result) {
        if (!best || result.packetsPerSecond > best->packetsPerSecond) {
            best = result;
        }
    };
    // Per bound: the highest offered rate under it and the lowest over it.
    std::pair<double, double> tenth{0, 0};
    std::pair<double, double> onePercent{0, 0};
    auto record = [&](const UdpRun& run) {
        for (auto [bound, bracket, best] : {std::tuple{0.1, &tenth, &figures.underTenthPercent}, std::tuple{1.0, &onePercent, &figures.underOnePercent}}) {
            if (run.result.lostPercent < bound) {
                bracket->first = std::max(bracket->first, run.offered);
                keepBest(*best, run.result);
            } else if (bracket->second == 0 || run.offered < bracket->second) {
                bracket->second = run.offered;
            }
        }
    };
    for (double rate = 5000; rate < 700000 && onePercent.second == 0; rate *= 1.41) {
        const auto run = runUdp(client, port, rate, buffer);
        if (!run.result.ok) {
            figures.note = run.result.error;
            return;
        }
        record(run);
        // iperf3 sends no faster than this through the path: higher offers change nothing.
        if (run.result.packetsPerSecond < 0.7 * rate) {
            break;
        }
    }
    for (auto* bracket : {&onePercent, &tenth}) {
        for (int halving = 0; halving < kHalvings && bracket->first > 0 && bracket->second > bracket->first; ++halving) {
            const auto run = runUdp(client, port, std::sqrt(bracket->first * bracket->second), buffer);
            if (!run.result.ok) {
                figures.note = run.result.error;
                return;
            }
            record(run);
        }
    }
    std::ostringstream note;
    // Loss under load is noisy: a higher rate may have stayed under 1 % where a lower did not.
    note << (onePercent.second > onePercent.first ? "" : "noisy: ") << "under at " << static_cast<long>(onePercent.first)
         << ", over at " << static_cast<long>(onePercent.second);
    figures.note = onePercent.second > 0 ? note.str() : "under 1 % at every rate iperf3 could send";
}

void measureUdps(PathFigures& figures, const NetnsSandbox& client, std::uint16_t port)
{
    measureUdp(figures.udp, client, port, nullptr);
    std::cerr << "  with " << kLargeUdpBuffer << "B socket buffers\n";
    measureUdp(figures.udpLargeBuffers, client, port, kLargeUdpBuffer);
}

// Our proxy in this process, intercepting the client namespace: iperf3 and this program are
// bypassed applications, so their flows go through the relays and leave bound to "phys".
// The relays the provider started, counted on their way to the real ones.
class CountingRelayStarter final : public TransparentProxy::ProxyRelayStarter {
public:
    void startTCP(const std::shared_ptr<TransparentProxy::ProxySession>& session,
                  const std::shared_ptr<Platform::NetworkExtension::NEAppProxyTCPFlow>& flow) override
    {
        ++started_;
        relays_.startTCP(session, flow);
    }
    void startUDP(const std::shared_ptr<TransparentProxy::ProxySession>& session,
                  const std::shared_ptr<Platform::NetworkExtension::NEAppProxyUDPFlow>& flow) override
    {
        ++started_;
        relays_.startUDP(session, flow);
    }
    std::uint64_t started() const { return started_.load(); }

private:
    TransparentProxy::SocketRelayStarter relays_;
    std::atomic<std::uint64_t> started_{0};
};

class OurProxy {
public:
    // `bypassed` false: nothing this run starts is bypassed, its TCP flows are handed back.
    explicit OurProxy(const NetnsSandbox& client, bool bypassed = true)
    {
        collector_ = std::make_shared<TransparentProxy::DNSResolutionCollector>();
        auto manager = std::make_shared<TransparentProxy::TransparentProxyManager>(
            std::make_shared<TransparentProxy::ProxyPreferences>(Platform::UserDefaults::suite("bench-proxy")), collector_);
        TransparentProxy::ProxyFlowHandlerEnvironment environment;
        sockaddr_in phys = ipv4(kPhysAddress, 0);
        std::vector<std::uint8_t> bytes(sizeof phys);
        std::memcpy(bytes.data(), &phys, sizeof phys);
        const std::vector<TransparentProxyShared::InterfaceAddress> interfaces{{std::string("phys"), bytes}};
        environment.interfaceAddresses = [interfaces] { return std::optional(interfaces); };
        environment.redirectResolver = NE::NWHostEndpoint{"203.0.113.53", "53"};
        environment.relayStarter = relays_;
        // The loop thread starts inside the client namespace, so relay sockets are made there.
        auto loop = client.inside([] { return std::make_shared<TransparentProxy::EventLoopGroup>(); });
        provider_ = std::make_shared<TransparentProxy::OVTransparentProxyProvider>(
            manager, std::make_shared<TransparentProxy::ProxyFlowHandler>(loop, collector_, environment),
            std::make_shared<TransparentProxy::MessageHandler>(manager));

        auto protocol = std::make_shared<NE::NETunnelProviderProtocol>();
        const std::string self = std::filesystem::canonical("/proc/self/exe").string();
        const std::string iperf = std::filesystem::canonical(kIperf).string();
        const std::string apps = bypassed ? iperf + R"(",")" + self : std::string("/nonexistent/bypassed-program");
        const std::string config = R"({"bypassHostnames":["bypassed.example"],"bypassApps":[")" + apps
                                   + R"("],"bindInterface":"phys","isVpnConnected":true})";
        protocol->providerConfiguration = Platform::PropertyListDictionary{
            {"proxyConfig", Platform::PropertyListValue(Platform::PropertyListData(config.begin(), config.end()))}};
        auto host = std::make_shared<NE::Testing::FakeProviderHost>();
        host->setProtocolConfiguration(protocol);

        NE::TransparentProxyFlowSourceOptions options;
        options.networkNamespace = client.path();
        source_ = std::make_shared<NE::TransparentProxyFlowSource>(host, options);
        provider_->attachHost(source_);
        if (const auto error = source_->start(provider_)) {
            throw std::runtime_error("flow source: " + error->localizedDescription());
        }
        std::promise<std::optional<Platform::Error>> started;
        provider_->startProxyWithOptions(std::nullopt, [&](std::optional<Platform::Error> error) { started.set_value(error); });
        auto result = started.get_future();
        if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            stop();
            throw std::runtime_error("the proxy did not start");
        }
        if (const auto error = result.get()) {
            stop();
            throw std::runtime_error("proxy start: " + error->localizedDescription());
        }
    }
    ~OurProxy() { stop(); }
    // Flows relayed in user space so far: by the provider's relays and by the flow source's own.
    std::uint64_t relayedFlows() const { return relays_->started() + (source_ ? source_->directRelaysStarted() : 0); }
    OurProxy(const OurProxy&) = delete;
    OurProxy& operator=(const OurProxy&) = delete;

private:
    void stop()
    {
        if (source_) {
            source_->stop();
        }
        if (provider_) {
            auto stopped = std::make_shared<std::promise<void>>();
            provider_->stopProxyWithReason(NE::NEProviderStopReason::userInitiated, [stopped] { stopped->set_value(); });
            stopped->get_future().wait_for(std::chrono::seconds(5));
        }
        source_.reset();
        provider_.reset();
    }

    std::shared_ptr<CountingRelayStarter> relays_ = std::make_shared<CountingRelayStarter>();
    std::shared_ptr<TransparentProxy::DNSResolutionCollector> collector_;
    std::shared_ptr<TransparentProxy::OVTransparentProxyProvider> provider_;
    std::shared_ptr<NE::TransparentProxyFlowSource> source_;
};

// Bytes of this process's memory per idle relayed flow: `kIdleFlows` connections opened and
// held at both ends.
std::optional<double> idleFlowMemory(const NetnsSandbox& client, Servers& servers)
{
    servers.dropHeld();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::size_t before = residentBytes();
    std::vector<int> sockets;
    const auto address = ipv4(kServerHost, kHoldPort);
    for (int index = 0; index < kIdleFlows; ++index) {
        const int fd = client.openSocket(AF_INET, SOCK_STREAM);
        if (fd < 0) {
            break;
        }
        limitSocket(fd, 2000);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            break;
        }
        sockets.push_back(fd);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (servers.heldCount() < sockets.size() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::size_t after = residentBytes();
    const std::size_t held = servers.heldCount();
    for (int fd : sockets) {
        close(fd);
    }
    servers.dropHeld();
    if (held < static_cast<std::size_t>(kIdleFlows) || sockets.size() < static_cast<std::size_t>(kIdleFlows)) {
        std::cerr << "  idle flows: only " << held << " of " << kIdleFlows << " arrived\n";
        return std::nullopt;
    }
    return (static_cast<double>(after) - static_cast<double>(before)) / kIdleFlows;
}

void setUpNamespaces(const NetnsSandbox& client, const NetnsSandbox& server)
{
    const std::string ip = NetnsSandbox::ipPath;
    const std::vector<std::vector<std::string>> clientSetup{
        {ip, "link", "add", "tun", "type", "veth", "peer", "name", "tunpeer", "netns", server.name()},
        {ip, "link", "add", "phys", "type", "veth", "peer", "name", "physpeer", "netns", server.name()},
        {ip, "addr", "add", "10.10.0.2/24", "dev", "tun"},
        {ip, "addr", "add", std::string(kPhysAddress) + "/24", "dev", "phys"},
        {ip, "link", "set", "tun", "up"},
        {ip, "link", "set", "phys", "up"},
        {ip, "route", "add", "default", "via", "10.10.0.1", "dev", "tun", "metric", "100"},
        {ip, "route", "add", "default", "via", "10.20.0.1", "dev", "phys", "metric", "200"},
    };
    const std::vector<std::vector<std::string>> serverSetup{
        {ip, "addr", "add", "10.10.0.1/24", "dev", "tunpeer"},
        {ip, "addr", "add", "10.20.0.1/24", "dev", "physpeer"},
        {ip, "link", "set", "tunpeer", "up"},
        {ip, "link", "set", "physpeer", "up"},
        {ip, "addr", "add", std::string(kServerHost) + "/32", "dev", "lo"},
    };
    for (const auto& [sandbox, commands] : {std::pair{&client, &clientSetup}, std::pair{&server, &serverSetup}}) {
        for (const auto& command : *commands) {
            const auto result = sandbox->run(command);
            if (result.exitCode != 0) {
                throw std::runtime_error(command[1] + " " + command[2] + ": " + result.output);
            }
        }
    }
}

void printUdp(const PathFigures& kernel, const PathFigures& socat, const PathFigures& relay)
{
    for (const auto& [title, large] : {std::pair{"the system's default socket buffers", false}, std::pair{"4 MiB socket buffers at both ends", true}}) {
        std::printf("\nUDP, %d-byte datagrams, one iperf3 stream, %s: highest delivered rate (packets/s)\n", kUdpPayload, title);
        std::printf("%-8s %-26s %-26s %s\n", "", "under 0.1 % loss", "under 1 % loss", "1 % lost (offered pps)");
        for (const auto& [label, path] : {std::pair{"kernel", &kernel}, std::pair{"socat", &socat}, std::pair{"relay", &relay}}) {
            auto figure = [](const std::optional<Iperf>& run) {
                return run ? fixed(run->packetsPerSecond, 0) + " (" + fixed(run->lostPercent, 3) + " %)" : std::string("none");
            };
            const UdpFigures& udp = large ? path->udpLargeBuffers : path->udp;
            std::printf("%-8s %-26s %-26s %s\n", label, figure(udp.underTenthPercent).c_str(), figure(udp.underOnePercent).c_str(),
                        udp.note.c_str());
        }
    }
}

// The middle of the figures that were measured (negative ones were not); -1 when none was.
double median(std::vector<double> values)
{
    values.erase(std::remove_if(values.begin(), values.end(), [](double value) { return value < 0; }), values.end());
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void printTable(const PathFigures& kernel, const PathFigures& socat, const PathFigures& spinning, const PathFigures& relay,
                const PathFigures& handedBack, const PathFigures& tracked, std::optional<double> idleBytes, int seconds, int rounds, bool udpOnly)
{
    // Per round, so paths measured in the same round (moments apart) are compared with each other.
    auto gbits = [](const PathFigures& path, const std::string& name) {
        std::vector<double> values;
        if (const auto found = path.tcp.find(name); found != path.tcp.end()) {
            for (const auto& run : found->second) {
                values.push_back(run.ok ? run.bitsPerSecond / 1e9 : -1.0);
            }
        }
        return values;
    };
    auto gbit = [&](const PathFigures& path, const std::string& name) { return median(gbits(path, name)); };
    auto cpu = [](const PathFigures& path, const std::string& name) {
        const auto found = path.cpuPerGB.find(name);
        return found != path.cpuPerGB.end() ? median(found->second) : -1.0;
    };
    auto ratio = [&](const PathFigures& ours, const PathFigures& theirs, const std::string& name) {
        const auto mine = gbits(ours, name);
        const auto other = gbits(theirs, name);
        std::vector<double> ratios;
        for (std::size_t round = 0; round < std::min(mine.size(), other.size()); ++round) {
            ratios.push_back(mine[round] > 0 && other[round] > 0 ? mine[round] / other[round] : -1.0);
        }
        return median(ratios);
    };

    if (udpOnly) {
        printUdp(kernel, socat, relay);
        return;
    }
    std::printf("\nTCP throughput, iperf3, %d s per run, %d round%s (Gbit/s and CPU s/GB of the relaying process: medians over the rounds; "
                "ratios: the median of each round's ratio)\n",
                seconds, rounds, rounds == 1 ? "" : "s");
    std::printf("%-22s %8s %8s %8s %10s %10s %12s %12s\n", "run", "kernel", "socat", "relay", "relay/kern", "relay/socat", "socat CPU", "relay CPU");
    for (const auto& [streams, download] : tcpRuns()) {
        const auto name = runName(streams, download);
        std::printf("%-22s %8s %8s %8s %10s %10s %12s %12s\n", name.c_str(), fixed(gbit(kernel, name), 2).c_str(),
                    fixed(gbit(socat, name), 2).c_str(), fixed(gbit(relay, name), 2).c_str(), fixed(ratio(relay, kernel, name), 2).c_str(),
                    fixed(ratio(relay, socat, name), 2).c_str(), fixed(cpu(socat, name), 2).c_str(), fixed(cpu(relay, name), 2).c_str());
    }

    const double kernel50 = percentile(kernel.roundTrip, 0.5);
    const double kernel99 = percentile(kernel.roundTrip, 0.99);
    auto added = [](double value, double base) { return value >= 0 && base >= 0 ? value - base : -1.0; };
    std::printf("\nRound trip, 32-byte request/response on one connection, %d samples a round, all rounds pooled (µs); "
                "\"spinning\" is a bare relay thread that never sleeps, on socat's route\n",
                kRoundTrips);
    std::printf("%-8s %8s %8s %9s %8s %11s %14s %11s\n", "", "kernel", "socat", "spinning", "relay", "socat adds", "spinning adds",
                "relay adds");
    for (const auto& [label, fraction, base] : {std::tuple{"p50", 0.5, kernel50}, std::tuple{"p99", 0.99, kernel99}}) {
        const double s = percentile(socat.roundTrip, fraction);
        const double b = percentile(spinning.roundTrip, fraction);
        const double r = percentile(relay.roundTrip, fraction);
        std::printf("%-8s %8s %8s %9s %8s %11s %14s %11s\n", label, fixed(base, 1).c_str(), fixed(s, 1).c_str(), fixed(b, 1).c_str(),
                    fixed(r, 1).c_str(), fixed(added(s, base), 1).c_str(), fixed(added(b, base), 1).c_str(), fixed(added(r, base), 1).c_str());
    }

    std::printf("\nHanded back: our proxy running, the flows declined on their first packet (Gbit/s; round trip µs); "
                "flows of the handed-back runs a relay carried: %llu (expected: none)\n",
                static_cast<unsigned long long>(handedBack.relayed));
    std::printf("(\"tracked\": the kernel path with connection tracking on and one rule, the least a stateful table costs)\n");
    std::printf("%-22s %8s %8s %8s %10s %10s %12s\n", "run", "kernel", "tracked", "handed", "hand/kern", "hand/track", "proxy CPU");
    for (const auto& [streams, download] : tcpRuns()) {
        const auto name = runName(streams, download);
        std::printf("%-22s %8s %8s %8s %10s %10s %12s\n", name.c_str(), fixed(gbit(kernel, name), 2).c_str(),
                    fixed(gbit(tracked, name), 2).c_str(), fixed(gbit(handedBack, name), 2).c_str(),
                    fixed(ratio(handedBack, kernel, name), 3).c_str(), fixed(ratio(handedBack, tracked, name), 3).c_str(),
                    fixed(cpu(handedBack, name), 3).c_str());
    }
    for (const auto& [label, fraction, base] : {std::tuple{"p50", 0.5, kernel50}, std::tuple{"p99", 0.99, kernel99}}) {
        const double t = percentile(tracked.roundTrip, fraction);
        const double h = percentile(handedBack.roundTrip, fraction);
        std::printf("%-22s %8s %8s %8s %10s %10s\n", (std::string("round trip ") + label).c_str(), fixed(base, 1).c_str(), fixed(t, 1).c_str(),
                    fixed(h, 1).c_str(), ("+" + fixed(added(h, base), 1)).c_str(), ("+" + fixed(added(h, t), 1)).c_str());
    }

    printUdp(kernel, socat, relay);

    std::printf("\nRound-trip connections reached the server from: kernel %s, socat %s, relay %s (relay should be the phys %s), "
                "handed back %s\n",
                kernel.sourceSeen.c_str(), socat.sourceSeen.c_str(), relay.sourceSeen.c_str(), kPhysAddress, handedBack.sourceSeen.c_str());
    std::printf("Relay memory per idle flow (%d TCP flows, resident set of this process): %s KiB\n", kIdleFlows,
                idleBytes ? fixed(*idleBytes / 1024.0, 1).c_str() : "not measured");
}

// The 1, 5 and 15 minute load averages, as /proc/loadavg gives them.
std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one;
    std::string five;
    std::string fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// `udpOnly`: the UDP rates alone (kernel, socat, relay), in one round.
int runBench(int seconds, int rounds, bool udpOnly, bool tcpOnly)
{
    const std::string loadAtStart = loadAverage();
    std::cout << "load average at start: " << loadAtStart << std::endl;
    std::cout << "one-stream TCP runs: iperf3's client and server on cores "
              << (iperfCores.empty() ? std::string("left to the scheduler (fewer than three to use)") : iperfCores) << std::endl;
    // More than the default descriptor limit: idle flows hold four each.
    rlimit limit{65536, 65536};
    setrlimit(RLIMIT_NOFILE, &limit);
    TestSupport::TempRoot root;
    NetnsSandbox client;
    NetnsSandbox server;
    setUpNamespaces(client, server);
    Servers servers(server);
    Background iperfServer(server, {kIperf, "-s", "-B", kServerHost, "-p", std::to_string(kIperfPort)});

    PathFigures kernel;
    PathFigures socat;
    PathFigures spinning;
    PathFigures relay;
    PathFigures handedBack;
    PathFigures tracked;
    std::optional<double> idleBytes;

    // The paths take turns, a round at a time: a machine whose speed drifts over minutes then
    // moves every path alike. UDP and idle memory are measured in the first round only.
    if (udpOnly) {
        rounds = 1;
    }
    for (int round = 0; round < rounds; ++round) {
        const bool first = round == 0;
        std::cerr << "round " << round + 1 << " of " << rounds << "\n";
        if (!tcpOnly) {
            std::cerr << "socat\n";
            const std::string port = std::to_string(kSocatIperfPort);
            const std::string target = std::string(kServerHost) + ":" + std::to_string(kIperfPort);
            // iperf3's UDP runs keep a TCP control connection: both relays run for them.
            Background tcp(client, {kSocat, "TCP-LISTEN:" + port + ",bind=127.0.0.1,reuseaddr,fork", "TCP:" + target});
            std::optional<Background> udp;
            if (first) {
                udp.emplace(client, std::vector<std::string>{kSocat, "UDP-LISTEN:" + port + ",bind=127.0.0.1,reuseaddr,fork", "UDP:" + target});
            }
            if (!udpOnly) {
                Background echo(client, {kSocat, "TCP-LISTEN:" + std::to_string(kSocatEchoPort) + ",bind=127.0.0.1,reuseaddr,fork",
                                         "TCP:" + std::string(kServerHost) + ":" + std::to_string(kEchoPort)});
                measureRoundTrip(socat, client, "127.0.0.1", kSocatEchoPort, servers);
                const pid_t tcpPid = tcp.pid();
                measureTcp(socat, client, kSocatIperfPort, seconds, [tcpPid] { return cpuSecondsOf(tcpPid); });
            }
            if (first) {
                measureUdps(socat, client, kSocatIperfPort);
            }
        }

        if (!udpOnly && !tcpOnly) {
            std::cerr << "spinning relay\n";
            SpinningRelay bare(client, kSpinningEchoPort);
            measureRoundTrip(spinning, client, "127.0.0.1", kSpinningEchoPort, servers);
        }

        if (!udpOnly) {
            std::cerr << "kernel path, connections tracked\n";
            const std::string table = "table inet bench_tracked {\n\tchain output {\n\t\ttype filter hook output priority 0; policy accept;\n"
                                      "\t\tct state established accept\n\t}\n}\n";
            const auto loaded = client.run({kNft, "-f", "/dev/stdin"}, table);
            if (loaded.exitCode != 0) {
                throw std::runtime_error("nft: " + loaded.output);
            }
            measureRoundTrip(tracked, client, kServerHost, kEchoPort, servers);
            measureTcp(tracked, client, kIperfPort, seconds, nullptr);
            client.run({kNft, "delete", "table", "inet", "bench_tracked"});
        }

        // The kernel path's TCP runs come right before our relay's, so the ratio of the two
        // compares moments a few seconds apart; its UDP runs go first.
        std::cerr << "kernel path\n";
        if (first && !tcpOnly) {
            measureUdps(kernel, client, kIperfPort);
        }
        if (!udpOnly) {
            measureRoundTrip(kernel, client, kServerHost, kEchoPort, servers);
            measureTcp(kernel, client, kIperfPort, seconds, nullptr);
        }

        std::cerr << "our relay\n";
        {
            OurProxy proxy(client);
            if (!udpOnly) {
                measureRoundTrip(relay, client, kServerHost, kEchoPort, servers);
                measureTcp(relay, client, kIperfPort, seconds, cpuSecondsOfThisProcess);
            }
            if (first && !tcpOnly) {
                measureUdps(relay, client, kIperfPort);
            }
            checkInterrupted();
            if (first && !udpOnly && !tcpOnly) {
                idleBytes = idleFlowMemory(client, servers);
            }
        }

        // Right after our relay, whose leftovers (sockets closing, timers) it meets.
        if (!udpOnly) {
            std::cerr << "handed back\n";
            OurProxy proxy(client, false);
            measureRoundTrip(handedBack, client, kServerHost, kEchoPort, servers);
            measureTcp(handedBack, client, kIperfPort, seconds, cpuSecondsOfThisProcess);
            handedBack.relayed += proxy.relayedFlows();
        }
    }

    printTable(kernel, socat, spinning, relay, handedBack, tracked, idleBytes, seconds, rounds, udpOnly);
    std::printf("\nLoad average at start: %s; at end: %s\n", loadAtStart.c_str(), loadAverage().c_str());

    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (geteuid() != 0) {
        std::cout << "ProxyKernelPath_bench: needs root (network namespaces, nftables); nothing measured\n";
        return 0;
    }
    for (const char* tool : {NetnsSandbox::ipPath, kNft, kIperf, kSocat, kTimeout}) {
        if (access(tool, X_OK) != 0) {
            std::cout << "ProxyKernelPath_bench: " << tool << " is missing (scripts/install-deps); nothing measured\n";
            return 0;
        }
    }
    int seconds = 3;
    int rounds = 5;
    bool udpOnly = false;
    bool tcpOnly = false;
    try {
        for (int index = 1; index < argc; ++index) {
            const std::string argument = argv[index];
            if (argument == "--udp-only") {
                udpOnly = true;
            } else if (argument == "--tcp-only") {
                tcpOnly = true;
            } else if (argument == "--rounds" && index + 1 < argc) {
                rounds = std::clamp(std::stoi(argv[++index]), 1, 20);
            } else {
                seconds = std::clamp(std::stoi(argument), 1, 60);
            }
        }
    } catch (const std::exception&) {
        std::cerr << "usage: " << argv[0] << " [seconds per iperf3 run, 1..60] [--rounds 1..20] [--udp-only | --tcp-only]\n";
        return 2;
    }
    chooseIperfCores();
    catchTerminationSignals();
    // A relay socket closing under a pending write must not end the run.
    signal(SIGPIPE, SIG_IGN);
    try {
        const int status = runBench(seconds, rounds, udpOnly, tcpOnly);
        // Every helper was ended with the run's scope.
        std::printf("Helper process groups still running at the end: %d\n", endLeftoverHelpers());
        return status;
    } catch (const Interrupted&) {
        std::cerr << "ProxyKernelPath_bench: interrupted; namespaces removed\n";
        return 130;
    } catch (const std::exception& error) {
        std::cerr << "ProxyKernelPath_bench: " << error.what() << '\n';
        return 1;
    }
}
