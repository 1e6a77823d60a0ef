// ICMP probing over one veth pair into a peer namespace with 64 addresses (root only):
//  1. one pinger, interval 0, 10,000 probes, beside `ping -f -c 10000` and a bare raw-socket loop;
//  2. 64 pingers x 1,000 at 1 ms (all on one thread, and each on its own), beside `fping -c 1000 -p 1 -i 0` and 64 `ping -i 0.001 -c 1000`.
// Prints wall time, p50 round trip and CPU a probe of each, ours beside the peers'.

#include "AsyncPelko/AsyncExecutableThread.hpp"
#include "AsyncPelko/Task.hpp"
#include "PelkoNetworking/AsyncPingerDispatcher.hpp"
#include "PelkoNetworking/ICMPUtils.hpp"
#include "PelkoNetworking/TaskBody.hpp"
#include "tests/support/NetnsSandbox.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using PelkoNetworking::AsyncPinger;
using PelkoNetworking::AsyncPingerDispatcher;
using Clock = std::chrono::steady_clock;

constexpr const char* ip = TestSupport::NetnsSandbox::ipPath;

double cpuSeconds(int who)
{
    rusage u{};
    ::getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double contextSwitches()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_nvcsw + u.ru_nivcsw);
}

// The machine's 1-minute load average: the wall figures mean little without it.
std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string first;
    file >> first;
    return first.empty() ? "?" : first;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Figure {
    std::string name;
    double wall = 0;       // seconds
    double p50 = 0;        // microseconds; 0 when the tool does not tell
    double cpuPerProbe = 0; // microseconds
    std::size_t probes = 0;
    std::size_t answered = 0;
    double switchesPerProbe = -1; // context switches of our process a probe; -1 when not ours
};

void print(const Figure& f)
{
    std::printf("%-44s wall %8.3f s  p50 %8.1f us  cpu/probe %7.2f us  answered %zu/%zu", f.name.c_str(), f.wall, f.p50,
                f.cpuPerProbe, f.answered, f.probes);
    if (f.switchesPerProbe >= 0) {
        std::printf("  switches/probe %.2f", f.switchesPerProbe);
    }
    std::printf("\n");
}

// A caller of ours: awaits its run's result and keeps the round trips of the answered probes
// (as fping keeps only its figures), so the benchmark does not copy every response once more.
asio::awaitable<std::vector<double>> pingOn(std::shared_ptr<AsyncPingerDispatcher> d, AsyncPinger::Config config)
{
    const auto result = co_await d->ping(std::move(config));
    std::vector<double> rtts;
    rtts.reserve(result.responses.size());
    for (const auto& r : result.responses) {
        if (!r.error) {
            rtts.push_back(r.duration * 1e6);
        }
    }
    co_return rtts;
}

// Runs argvs at once, each inside the near namespace; wall time and their children's CPU.
Figure runTools(const std::string& name, const TestSupport::NetnsSandbox& near, const std::vector<std::vector<std::string>>& argvs,
                std::size_t probes)
{
    Figure f{name};
    f.probes = probes;
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (const auto& argv : argvs) {
        threads.emplace_back([&near, argv] { near.run(argv); });
    }
    for (auto& t : threads) {
        t.join();
    }
    f.wall = seconds(Clock::now() - start);
    // `ip netns exec` itself is counted too; it is small beside the probes.
    f.cpuPerProbe = (cpuSeconds(RUSAGE_CHILDREN) - before) * 1e6 / static_cast<double>(probes);
    f.answered = probes;
    return f;
}

// Asked before each of a pinger's requests: when each pinger started and how long its run
// took, which tells a slow start of many pingers from slow rounds.
class Timeline final : public PelkoNetworking::AsyncPingerDelegate {
public:
    bool asyncPingerShouldSendNextPing(AsyncPinger& pinger, const PelkoNetworking::AsyncPingerState& state) override
    {
        const auto now = Clock::now();
        std::lock_guard lock(mutex_);
        seen_.try_emplace(&pinger, now, now).first->second.second = now;
        return !state.hasReachedTargetCount;
    }

    // Start offsets from `start` and run lengths: least, median and greatest, in milliseconds.
    void print(Clock::time_point start)
    {
        std::lock_guard lock(mutex_);
        std::vector<double> starts;
        std::vector<double> runs;
        for (const auto& [pinger, times] : seen_) {
            starts.push_back(seconds(times.first - start) * 1e3);
            runs.push_back(seconds(times.second - times.first) * 1e3);
        }
        if (starts.empty()) {
            return;
        }
        std::sort(starts.begin(), starts.end());
        std::sort(runs.begin(), runs.end());
        std::printf("  started after %.1f / %.1f / %.1f ms; ran %.1f / %.1f / %.1f ms (least / median / most)\n", starts.front(),
                    starts[starts.size() / 2], starts.back(), runs.front(), runs[runs.size() / 2], runs.back());
    }

private:
    std::mutex mutex_;
    std::map<const void*, std::pair<Clock::time_point, Clock::time_point>> seen_;
};

// With a timeline, each pinger's start and run length are printed too (it costs a lock a probe).
Figure ours(const std::string& name, const std::shared_ptr<AsyncPingerDispatcher>& dispatcher, std::size_t pingers,
            std::int64_t count, double interval, std::shared_ptr<Timeline> timeline = nullptr)
{
    Figure f{name};
    f.probes = pingers * static_cast<std::size_t>(count);
    const double before = cpuSeconds(RUSAGE_SELF);
    const double switchesBefore = contextSwitches();
    const auto start = Clock::now();
    std::vector<AsyncPelko::Task<std::vector<double>>> runs;
    for (std::size_t i = 0; i < pingers; ++i) {
        AsyncPinger::Config config(AsyncPinger::Destination::withIPv4Address("10.90.1." + std::to_string(i + 1)), 1.0, interval,
                                   count, std::nullopt, std::nullopt, std::nullopt, timeline);
        runs.push_back(AsyncPelko::Task<std::vector<double>>::detached(
            PelkoNetworking::detail::taskBody(&pingOn, dispatcher, std::move(config))));
    }
    std::vector<double> rtts;
    for (auto& run : runs) {
        const auto answered = run.waitBlocking();
        rtts.insert(rtts.end(), answered.begin(), answered.end());
    }
    f.wall = seconds(Clock::now() - start);
    if (timeline) {
        timeline->print(start);
    }
    f.cpuPerProbe = (cpuSeconds(RUSAGE_SELF) - before) * 1e6 / static_cast<double>(f.probes);
    f.switchesPerProbe = (contextSwitches() - switchesBefore) / static_cast<double>(f.probes);
    f.p50 = median(rtts);
    f.answered = rtts.size();
    return f;
}

// Send one request, wait for its reply, on a raw socket of the near namespace.
Figure bareLoop(const TestSupport::NetnsSandbox& near, std::size_t probes)
{
    Figure f{"bare raw-socket loop"};
    f.probes = probes;
    const int fd = near.openSocket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (fd < 0) {
        return f;
    }
    const PelkoNetworking::ICMPUtils icmp;
    const PelkoNetworking::Fingerprint fingerprint{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(0x0a5a0101); // 10.90.1.1
    std::vector<double> rtts;
    std::uint8_t buffer[2048];
    const double before = cpuSeconds(RUSAGE_SELF);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < probes; ++i) {
        const auto request = icmp.buildEchoRequest(4242, static_cast<std::uint16_t>(i), fingerprint, 16);
        const auto sent = Clock::now();
        ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        while (true) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) {
                break;
            }
            const auto n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n >= 28 && buffer[20] == 0 && buffer[26] == request[6] && buffer[27] == request[7]) {
                rtts.push_back(seconds(Clock::now() - sent) * 1e6);
                break;
            }
        }
    }
    f.wall = seconds(Clock::now() - start);
    f.cpuPerProbe = (cpuSeconds(RUSAGE_SELF) - before) * 1e6 / static_cast<double>(probes);
    f.p50 = median(rtts);
    f.answered = rtts.size();
    ::close(fd);
    return f;
}

void must(const TestSupport::CommandResult& r, const char* what)
{
    if (r.exitCode != 0) {
        throw std::runtime_error(std::string(what) + ": " + r.output);
    }
}

} // namespace

// With an argument "ours", only our runs (for profiling).
int main(int argc, char** argv)
{
    const bool oursOnly = argc > 1 && std::string(argv[1]) == "ours";
    if (!TestSupport::NetnsSandbox::available() || ::access("/usr/bin/fping", X_OK) != 0) {
        std::printf("Probes_bench needs root, iproute2, ping and fping\n");
        return 1;
    }
    TestSupport::NetnsSandbox near;
    TestSupport::NetnsSandbox far;
    must(TestSupport::runCommand({ip, "link", "add", "pb0", "netns", near.name(), "type", "veth", "peer", "name", "pb1",
                                  "netns", far.name()}),
         "veth");
    must(near.run({ip, "addr", "add", "10.90.0.1/16", "dev", "pb0"}), "address");
    must(near.run({ip, "link", "set", "pb0", "up"}), "link");
    for (int i = 1; i <= 64; ++i) {
        must(far.run({ip, "addr", "add", "10.90.1." + std::to_string(i) + "/16", "dev", "pb1"}), "peer address");
    }
    must(far.run({ip, "link", "set", "pb1", "up"}), "peer link");
    // Neighbours learnt before timing starts.
    near.run({"/usr/bin/ping", "-c", "1", "-W", "2", "10.90.1.1"});

    // Every thread made from here on lives in the near namespace, as a real prober lives in its
    // own: sockets are made there directly, without the tests' thread per socket to enter it.
    {
        const int fd = ::open(near.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
            std::printf("cannot enter the namespace\n");
            return 1;
        }
        ::close(fd);
    }
    auto sockets = Platform::IcmpSocketFactory::system();
    auto thread = std::make_shared<AsyncPelko::AsyncExecutableThread>("probes-bench");
    auto owner = std::make_shared<PelkoNetworking::SingleAsyncPingerThreadHandler>(thread);
    auto dispatcher = AsyncPingerDispatcher::make(64, [owner] { return owner; }, sockets);
    // The other owner kind: each request makes its own thread, ended with its pinger.
    auto threadEach = AsyncPingerDispatcher::make(64, [] { return PelkoNetworking::LazyAsyncPingerThreadHandler::make(); }, sockets);

    if (oursOnly) {
        // A second argument picks one run: flood, single, one-thread or thread-each; a third
        // sets each pinger's count at 1 ms (1,000 by default).
        const std::string only = argc > 2 ? argv[2] : "";
        const std::int64_t count = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1000;
        const auto wanted = [&only](const char* name) { return only.empty() || only == name; };
        if (wanted("flood")) {
            print(ours("ours: AsyncPinger", dispatcher, 1, 10000, 0));
        }
        if (wanted("single")) {
            print(ours("ours: 1 AsyncPinger at 1 ms", threadEach, 1, count, 0.001));
        }
        if (wanted("one-thread")) {
            print(ours("ours: 64 AsyncPingers at 1 ms, one thread", dispatcher, 64, count, 0.001, std::make_shared<Timeline>()));
        }
        if (wanted("thread-each")) {
            print(ours("ours: 64 AsyncPingers at 1 ms, a thread each", threadEach, 64, count, 0.001, std::make_shared<Timeline>()));
        }
        thread->cancel();
        return 0;
    }
    std::printf("load average at the start: %s\n", loadAverage().c_str());
    std::printf("== one pinger, interval 0, 10,000 probes\n");
    const auto one = ours("ours: AsyncPinger", dispatcher, 1, 10000, 0);
    const auto flood = runTools("peer: ping -f -c 10000", near, {{"/usr/bin/ping", "-q", "-f", "-c", "10000", "10.90.1.1"}}, 10000);
    const auto bare = bareLoop(near, 10000);
    for (const auto* f : {&one, &flood, &bare}) {
        print(*f);
    }
    std::printf("rate %.0f/s (target >= 50,000/s); p50 %.1f us beside bare %.1f us (target within 10 us)\n",
                static_cast<double>(one.probes) / one.wall, one.p50, bare.p50);

    std::printf("== 64 pingers x 1,000 at 1 ms\n");
    const auto many = ours("ours: 64 AsyncPingers, one thread", dispatcher, 64, 1000, 0.001);
    const auto each = ours("ours: 64 AsyncPingers, a thread each", threadEach, 64, 1000, 0.001);
    std::vector<std::string> fpingArgv{"/usr/bin/fping", "-q", "-c", "1000", "-p", "1", "-i", "0"};
    std::vector<std::vector<std::string>> pings;
    for (int i = 1; i <= 64; ++i) {
        fpingArgv.push_back("10.90.1." + std::to_string(i));
        pings.push_back({"/usr/bin/ping", "-q", "-i", "0.001", "-c", "1000", "10.90.1." + std::to_string(i)});
    }
    const auto fping = runTools("peer: fping -c 1000 -p 1 -i 0 (64 hosts)", near, {fpingArgv}, 64000);
    const auto ping64 = runTools("peer: 64 x ping -i 0.001 -c 1000", near, pings, 64000);
    for (const auto* f : {&many, &each, &fping, &ping64}) {
        print(*f);
    }
    for (const auto* f : {&many, &each}) {
        std::printf("%s: wall %.2fx fping (target <= 1.1); cpu/probe %.2fx fping (target <= 4), %.2fx ping (target < 1)\n",
                    f->name.c_str(), f->wall / fping.wall, f->cpuPerProbe / fping.cpuPerProbe, f->cpuPerProbe / ping64.cpuPerProbe);
    }
    std::printf("load average at the end: %s\n", loadAverage().c_str());
    thread->cancel();
    return 0;
}
