// What each new flow and each DNS answer costs the proxy: the bypass decision for a flow whose
// destination is (or is not) among N learned addresses, the collector learning one answer,
// handing a configuration its list, and sweeping, with N addresses already learned; and finding
// a flow's owner with and without another user holding 10,000 descriptors (beside the walk of
// every process's descriptors that the lookup no longer does).

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/BypassList.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/DNSResolutionCollector.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyFlowAction.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyFlowHandler.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyPreferences.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/TransparentProxyManager.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"

#include "Platform/NetworkExtension/SocketOwnerLookup.hpp"
#include "Platform/NetworkExtension/Testing/FakeFlows.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace NE = Platform::NetworkExtension;
using TransparentProxy::DNSResolutionCollector;

std::string benchAddress(std::int64_t index)
{
    return "10." + std::to_string((index >> 16) & 255) + "." + std::to_string((index >> 8) & 255) + "." + std::to_string(index & 255);
}

TransparentProxyShared::Message benchAnswer(std::uint16_t id, const std::string& name, const std::string& ip)
{
    std::vector<TransparentProxyShared::Question> questions;
    questions.emplace_back(name, TransparentProxyShared::RecordTypes::host, false, TransparentProxyShared::InternetClasses::internet);
    std::vector<TransparentProxyShared::ResourceRecord> answers;
    answers.emplace_back(TransparentProxyShared::HostRecord<TransparentProxyShared::IPv4>(
        name, false, TransparentProxyShared::InternetClasses::internet, 600, *TransparentProxyShared::IPv4::fromPresentation(ip)));
    return TransparentProxyShared::Message(id, TransparentProxyShared::MessageType::response, 0, false, false, true, true, 0,
                                           std::move(questions), std::move(answers), {}, {});
}

// Room for every address the benchmarks teach, all of one learner.
TransparentProxy::DNSResolutionLimits benchLimits()
{
    TransparentProxy::DNSResolutionLimits limits;
    limits.maximumEntries = 1000000;
    limits.maximumEntriesPerLearner = 1000000;
    limits.minimumLifetimeSeconds = 300;
    limits.cleanupInterval = std::chrono::hours(1);
    return limits;
}

// A collector holding `count` learned addresses of bypassed names.
void fillCollector(DNSResolutionCollector& collector, std::int64_t count)
{
    collector.originalBypassedHostnames.setValue({"bypass.example", "video.example", "bank.example"});
    for (std::int64_t index = 0; index < count; ++index) {
        collector.collect(benchAnswer(static_cast<std::uint16_t>(index), "host" + std::to_string(index) + ".bypass.example", benchAddress(index)));
    }
}

// A new flow to an address: learned (last in the list, the worst case) or not learned at all.
void BM_BypassDecision(benchmark::State& state, bool learned)
{
    TransparentProxyShared::ProxyConfig config;
    config.isVpnConnected = true;
    config.bypassHostnames = {"bypass.example", "video.example", "bank.example"};
    for (std::int64_t index = 0; index < state.range(0); ++index) {
        config.bypassHostnames.push_back(benchAddress(index));
    }
    config.bypassApps = {"com.vendor.app"};
    const TransparentProxy::ProxyFlowAction action(config);
    NE::Testing::FakeFlowSetup setup;
    setup.metaData.sourceAppSigningIdentifier = "com.other.app";
    const auto destination = learned ? benchAddress(state.range(0) - 1) : std::string("203.0.113.200");
    const auto flow = NE::Testing::FakeTCPFlow::make(NE::NWEndpoint(NE::NWHostEndpoint{destination, "443"}), setup);
    for (auto _ : state) {
        benchmark::DoNotOptimize(action.staysInTunnel(*flow));
    }
}
BENCHMARK_CAPTURE(BM_BypassDecision, learnedAddress, true)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK_CAPTURE(BM_BypassDecision, otherAddress, false)->Arg(10)->Arg(1000)->Arg(10000);

// Preferences that keep nothing: the benchmark writes no suite file.
class UnstoredPreferences final : public TransparentProxy::ProxyPreferences {
public:
    using ProxyPreferences::ProxyPreferences;
    void store(const std::optional<std::vector<std::uint8_t>>&, const std::string&) override {}
};

// What the provider does for each new flow: the configuration's hashed lists (made again only
// after a change) and the decision over them, with N addresses learned through the collector.
void BM_ProviderDecision(benchmark::State& state, bool learned)
{
    auto collector = std::make_shared<DNSResolutionCollector>(benchLimits());
    TransparentProxy::TransparentProxyManager manager(
        std::make_shared<UnstoredPreferences>(Platform::UserDefaults::suite("proxy-relay-bench")), collector);
    TransparentProxyShared::ProxyConfig config;
    config.isVpnConnected = true;
    config.bypassHostnames = {"bypass.example", "video.example", "bank.example"};
    config.bypassApps = {"com.vendor.app"};
    manager.setProxyConfig(config);
    fillCollector(*collector, state.range(0));
    NE::Testing::FakeFlowSetup setup;
    setup.metaData.sourceAppSigningIdentifier = "com.other.app";
    const auto destination = learned ? benchAddress(state.range(0) - 1) : std::string("203.0.113.200");
    const auto flow = NE::Testing::FakeTCPFlow::make(NE::NWEndpoint(NE::NWHostEndpoint{destination, "443"}), setup);
    for (auto _ : state) {
        const auto snapshot = manager.bypassSnapshot();
        const TransparentProxy::ProxyFlowAction action(snapshot->index, "/proc");
        benchmark::DoNotOptimize(action.staysInTunnel(*flow));
    }
}
BENCHMARK_CAPTURE(BM_ProviderDecision, learnedAddress, true)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK_CAPTURE(BM_ProviderDecision, otherAddress, false)->Arg(10)->Arg(1000)->Arg(10000);

// A bypassed TCP flow that opens at once and relays nothing: what remains is the handler's own
// work for a taken flow (its session's configuration and DNS reading included).
class OpeningFlow final : public NE::NEAppProxyTCPFlow {
public:
    OpeningFlow() { metaData_.sourceAppSigningIdentifier = "com.vendor.app"; }
    void openWithLocalEndpoint(std::optional<NE::NWHostEndpoint>, NE::FlowCompletion completion) override { completion(std::nullopt); }
    void closeReadWithError(std::optional<Platform::Error>) override {}
    void closeWriteWithError(std::optional<Platform::Error>) override {}
    const NE::NEFlowMetaData& metaData() const override { return metaData_; }
    std::optional<std::string> remoteHostname() const override { return std::nullopt; }
    NE::NWEndpoint remoteEndpoint() const override { return NE::NWEndpoint(NE::NWHostEndpoint{"203.0.113.200", "443"}); }
    void readDataWithCompletionHandler(ReadCompletion) override {}
    void writeData(NE::Data, NE::FlowCompletion) override {}

private:
    NE::NEFlowMetaData metaData_;
};

class IdleRelayStarter final : public TransparentProxy::ProxyRelayStarter {
public:
    void startTCP(const std::shared_ptr<TransparentProxy::ProxySession>&, const std::shared_ptr<NE::NEAppProxyTCPFlow>&) override {}
    void startUDP(const std::shared_ptr<TransparentProxy::ProxySession>&, const std::shared_ptr<NE::NEAppProxyUDPFlow>&) override {}
};

// A taken flow from the provider's snapshot to its started session, with N learned addresses.
void BM_TakenFlowSession(benchmark::State& state)
{
    auto collector = std::make_shared<DNSResolutionCollector>(benchLimits());
    TransparentProxy::TransparentProxyManager manager(
        std::make_shared<UnstoredPreferences>(Platform::UserDefaults::suite("proxy-relay-bench")), collector);
    TransparentProxyShared::ProxyConfig config;
    config.isVpnConnected = true;
    config.bindInterface = "phys";
    config.bypassHostnames = {"bypass.example", "video.example", "bank.example"};
    config.bypassApps = {"com.vendor.app"};
    manager.setProxyConfig(config);
    fillCollector(*collector, state.range(0));
    TransparentProxy::ProxyFlowHandlerEnvironment environment;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "10.20.0.2", &address.sin_addr);
    std::vector<std::uint8_t> bytes(sizeof address);
    std::memcpy(bytes.data(), &address, sizeof address);
    const std::vector<TransparentProxyShared::InterfaceAddress> interfaces{{std::string("phys"), bytes}};
    environment.interfaceAddresses = [interfaces] { return std::optional(interfaces); };
    environment.relayStarter = std::make_shared<IdleRelayStarter>();
    environment.bindToDevice = false;
    auto handler = std::make_shared<TransparentProxy::ProxyFlowHandler>(nullptr, collector, environment);
    const auto flow = std::make_shared<OpeningFlow>();
    for (auto _ : state) {
        const auto snapshot = manager.bypassSnapshot();
        benchmark::DoNotOptimize(handler->handleNewFlow(flow, snapshot->config, snapshot->index));
    }
}
BENCHMARK(BM_TakenFlowSession)->Arg(10)->Arg(1000)->Arg(10000);

void BM_CollectorLearnsAnAnswer(benchmark::State& state)
{
    DNSResolutionCollector collector(benchLimits());
    fillCollector(collector, state.range(0));
    std::int64_t next = state.range(0);
    for (auto _ : state) {
        collector.collect(benchAnswer(1, "www.bypass.example", benchAddress(next++ % 60000)));
    }
}
BENCHMARK(BM_CollectorLearnsAnAnswer)->Arg(10)->Arg(1000)->Arg(10000);

// What the configuration getter does for every new flow: the learned list copied out.
void BM_CollectorListForANewFlow(benchmark::State& state)
{
    DNSResolutionCollector collector(benchLimits());
    fillCollector(collector, state.range(0));
    for (auto _ : state) {
        auto hostnames = collector.originalBypassedHostnames.value();
        const auto learned = collector.bypassedIPs.value();
        hostnames.insert(hostnames.end(), learned.begin(), learned.end());
        benchmark::DoNotOptimize(hostnames);
    }
}
BENCHMARK(BM_CollectorListForANewFlow)->Arg(10)->Arg(1000)->Arg(10000);

// A configuration applied: the learned list rebuilt from every stored answer.
void BM_CollectorRebuild(benchmark::State& state)
{
    DNSResolutionCollector collector(benchLimits());
    fillCollector(collector, state.range(0));
    for (auto _ : state) {
        collector.updateBypassedIPs(collector.dnsMap.value(), true);
    }
}
BENCHMARK(BM_CollectorRebuild)->Arg(10)->Arg(1000)->Arg(10000);

// A process of another user holding `descriptors` descriptors and, when given a server, one
// connection to it, while it lives; needs root to become the user.
class UserProcess {
public:
    UserProcess(uid_t user, int descriptors, std::optional<sockaddr_in> server = std::nullopt)
    {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold_, O_CLOEXEC) != 0) {
            return;
        }
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready[0]);
            ::close(hold_[1]);
            const rlimit limit{static_cast<rlim_t>(descriptors + 64), static_cast<rlim_t>(descriptors + 64)};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) {
                ::_exit(1);
            }
            for (int index = 0; index < descriptors; ++index) {
                if (::open("/dev/null", O_RDONLY) < 0) {
                    ::_exit(1);
                }
            }
            sockaddr_in local{};
            if (server) {
                const int client = ::socket(AF_INET, SOCK_STREAM, 0);
                socklen_t length = sizeof local;
                if (::connect(client, reinterpret_cast<const sockaddr*>(&*server), sizeof *server) != 0
                    || ::getsockname(client, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
                    ::_exit(1);
                }
            }
            if (::write(ready[1], &local, sizeof local) != sizeof local) {
                ::_exit(1);
            }
            char byte = 0;
            // Until the benchmark closes its end.
            if (::read(hold_[0], &byte, 1) < 0) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold_[0]);
        hold_[0] = -1;
        ok_ = child_ > 0 && ::read(ready[0], &local_, sizeof local_) == sizeof local_;
        ::close(ready[0]);
    }
    ~UserProcess()
    {
        if (hold_[1] >= 0) {
            ::close(hold_[1]);
        }
        if (child_ > 0) {
            ::waitpid(child_, nullptr, 0);
        }
    }
    UserProcess(const UserProcess&) = delete;
    UserProcess& operator=(const UserProcess&) = delete;
    bool ok() const { return ok_; }
    // The connection's own side.
    const sockaddr_in& local() const { return local_; }

private:
    int hold_[2] = {-1, -1};
    pid_t child_ = -1;
    bool ok_ = false;
    sockaddr_in local_{};
};

NE::SocketAddress benchSide(const sockaddr_in& address)
{
    NE::SocketAddress side;
    side.family = AF_INET;
    std::memcpy(side.bytes.data(), &address.sin_addr, 4);
    side.port = ntohs(address.sin_port);
    return side;
}

enum class OwnerLookupRun { lookup, walkEveryone };

// The owner of one user's loopback TCP connection (a user of its own, one process), with
// `others` descriptors of nobody's beside it. walkEveryone reads every process's table for the
// socket, as each lookup once did.
void BM_OwnerLookup(benchmark::State& state, OwnerLookupRun run)
{
    const int others = static_cast<int>(state.range(0));
    if (::geteuid() != 0) {
        state.SkipWithError("other users' processes need root");
        return;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        state.SkipWithError("no loopback listener");
        return;
    }
    std::optional<UserProcess> noise;
    if (others > 0) {
        noise.emplace(65534, others);
    }
    const UserProcess application(65532, 0, address);
    if (!application.ok() || (noise && !noise->ok())) {
        state.SkipWithError("the users' processes did not start");
        return;
    }
    NE::SocketOwnerLookup lookup(Platform::ProcessToken::defaultProcRoot());
    const auto owner = lookup.owner(IPPROTO_TCP, benchSide(application.local()), benchSide(address));
    if (!owner || !owner->token) {
        state.SkipWithError("the connection's owner was not found");
        return;
    }
    std::uint64_t inode = 0;
    {
        // The inode the walk looks for: the one the owner holds.
        const auto fds = "/proc/" + std::to_string(owner->token->pid()) + "/fd";
        for (const auto& entry : std::filesystem::directory_iterator(fds)) {
            const auto target = std::filesystem::read_symlink(entry.path()).string();
            if (target.rfind("socket:[", 0) == 0) {
                inode = std::stoull(target.substr(8));
            }
        }
    }
    for (auto _ : state) {
        if (run == OwnerLookupRun::lookup) {
            benchmark::DoNotOptimize(lookup.owner(IPPROTO_TCP, benchSide(application.local()), benchSide(address)));
        } else {
            benchmark::DoNotOptimize(NE::processesHoldingSocketInode(inode, std::nullopt, Platform::ProcessToken::defaultProcRoot()));
        }
    }
    ::close(listener);
}
BENCHMARK_CAPTURE(BM_OwnerLookup, lookup, OwnerLookupRun::lookup)->ArgName("othersDescriptors")->Arg(0)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OwnerLookup, walkEveryone, OwnerLookupRun::walkEveryone)
    ->ArgName("othersDescriptors")
    ->Arg(0)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond);

} // namespace
