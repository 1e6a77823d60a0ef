// Each installed program started under its installed unit's view of the system (UnitSandbox: the
// unit file's file-system, namespace, capability and system-call settings) on a fresh install laid
// over the machine in a scratch tree, and driven through its job. A unit that keeps a program
// from what its job needs fails here, not first on a user's machine.

#include "packaging/tests/UnitSandbox.hpp"

#include "tests/support/FanotifySandbox.hpp"
#include "tests/support/NetnsSandbox.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using PackagingTests::SandboxOptions;
using PackagingTests::UnitFile;
using PackagingTests::UnitSandbox;
using TestSupport::NetnsSandbox;

const fs::path prefix = OV_INSTALL_PREFIX;
constexpr const char* kProxyUnit = "com.orvanta.vuraviziz.macos.direct.TransparentProxy.service";
constexpr const char* kAntivirusUnit = "com.orvanta.vuraviziz.macos.direct.Antivirus.service";
constexpr const char* kHelperUnit = "com.orvanta.vuraviziz.macos.direct.helper.service";
constexpr const char* kHelperSocketUnit = "com.orvanta.vuraviziz.macos.direct.helper.socket";
constexpr const char* kProxyConfiguration = "/etc/orvanta/com.orvanta.vuraviziz.macos.direct.TransparentProxy.json";
constexpr const char* kTunnelSuite = "/var/lib/orvanta/group-containers/Q4XW8ZT2RB.com.orvanta.vpn.tunnel.direct/Library/"
                                     "Preferences/Q4XW8ZT2RB.com.orvanta.vpn.tunnel.direct.json";
constexpr const char* kNft = "/usr/sbin/nft";
constexpr const char* kBash = "/usr/bin/bash";
constexpr const char* kTunAddress = "10.10.0.2";
constexpr const char* kPhysAddress = "10.20.0.2";

std::string readFile(const fs::path& path)
{
    std::ifstream stream(path);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

int runTool(const std::vector<std::string>& argv, std::string* said = nullptr)
{
    const auto result = TestSupport::runCommand(argv);
    if (said) {
        *said = result.output;
    }
    return result.exitCode;
}

// A started program, killed and reaped if the test leaves early.
class Started {
public:
    explicit Started(pid_t pid) : pid_(pid) {}
    ~Started()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    // Its exit status after SIGTERM, -1 when it had to be killed or died of a signal.
    int terminate()
    {
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

// Answers every TCP connection on port 7000 with the address it came from, so a reply names the
// uplink it took.
class EchoServer {
public:
    explicit EchoServer(const NetnsSandbox& server)
    {
        fd_ = server.openSocket(AF_INET, SOCK_STREAM);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        timeval timeout{0, 100000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(7000);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0) {
            return;
        }
        ready_ = true;
        thread_ = std::thread([this] {
            while (!stop_) {
                sockaddr_in peer{};
                socklen_t length = sizeof peer;
                const int connection = ::accept(fd_, reinterpret_cast<sockaddr*>(&peer), &length);
                if (connection < 0) {
                    continue;
                }
                char text[INET_ADDRSTRLEN] = {};
                ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
                const std::string reply = std::string(text) + "\n";
                ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
                ::close(connection);
            }
        });
    }
    ~EchoServer()
    {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool ready() const { return ready_; }

private:
    int fd_ = -1;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class InstalledUnits : public ::testing::Test {
protected:
    // One install for the suite: it is the slow part.
    static void SetUpTestSuite()
    {
        if (::geteuid() != 0 || !fs::exists("/usr/bin/systemd-analyze") || !fs::exists("/usr/bin/systemd-tmpfiles")
            || !fs::exists("/usr/bin/systemd-sysusers") || !NetnsSandbox::available() || ::access(kNft, X_OK) != 0) {
            return;
        }
        std::random_device random;
        staged_ = new fs::path(fs::temp_directory_path() / ("ov-units-" + std::to_string(::getpid()) + "-" + std::to_string(random())));
        fs::create_directories(*staged_ / "etc");
        std::string said;
        // A scratch install: a build for tests may be installed there (and only there).
        if (runTool({"/usr/bin/env", "DESTDIR=" + staged_->string(), "OV_SCRATCH_INSTALL_OF_TEST_BUILD=1", OV_CMAKE_COMMAND, "--install",
                     OV_BUILD_DIR},
                    &said)
            != 0) {
            *failure_ = "cmake --install failed: " + said;
            return;
        }
        // The machine's users and groups, with the group the install adds, only in the scratch tree.
        for (const char* database : {"passwd", "group", "shadow", "gshadow"}) {
            std::error_code ignored;
            fs::copy_file(fs::path("/etc") / database, *staged_ / "etc" / database, fs::copy_options::overwrite_existing, ignored);
        }
        const auto root = "--root=" + staged_->string();
        if (runTool({"/usr/bin/systemd-sysusers", root, (*staged_ / prefix.relative_path() / OV_SYSUSERS_DIR / "orvanta.conf").string()},
                    &said)
                != 0
            || runTool({"/usr/bin/systemd-tmpfiles", root, "--create",
                        (*staged_ / prefix.relative_path() / OV_TMPFILES_DIR / "orvanta.conf").string()},
                       &said)
                   != 0) {
            *failure_ = "sysusers or tmpfiles failed: " + said;
        }
    }

    static void TearDownTestSuite()
    {
        if (staged_) {
            std::error_code ignored;
            fs::remove_all(*staged_, ignored);
            delete staged_;
            staged_ = nullptr;
        }
    }

    void SetUp() override
    {
        if (!staged_) {
            GTEST_SKIP() << "needs root, iproute2, nftables and systemd's tools (analyze, tmpfiles, sysusers)";
        }
        ASSERT_TRUE(failure_->empty()) << *failure_;
    }

    static fs::path staged(const fs::path& installed) { return *staged_ / installed.relative_path(); }
    static UnitFile unit(const std::string& name) { return UnitFile::read(staged(prefix / OV_SYSTEMD_UNIT_DIR / name)); }

    // The unit's sandbox over the scratch install, in `network` (its namespace file) when given.
    static UnitSandbox sandbox(const UnitFile& unit, const fs::path& output, std::optional<fs::path> network)
    {
        SandboxOptions options;
        options.staged = *staged_;
        // The scratch tree's own folders replace the machine's where the install put something.
        options.overlays = {"/etc", "/var", "/run"};
        options.overlays.push_back(prefix);
        // The product's folders are the fresh install's alone: a machine with the system installed
        // (its suites, their locks, a program holding one) must not shape the result.
        options.replaced = {"/var/lib/orvanta", "/var/lib/Orvanta", "/etc/orvanta", "/run/orvanta", "/var/log/Orvanta"};
        options.networkNamespace = std::move(network);
        options.output = output;
        return UnitSandbox(unit, options);
    }

    static fs::path* staged_;
    static std::string* failure_;
};

fs::path* InstalledUnits::staged_ = nullptr;
std::string* InstalledUnits::failure_ = new std::string;

// The settings the sandbox emulates are those the units use: a unit that adds one it does not
// know fails here instead of passing untested.
TEST_F(InstalledUnits, EveryServiceHasASystemCallFilterThatTheSandboxEmulates)
{
    for (const char* name : {"com.orvanta.vuraviziz.macos.direct.Antivirus.service", kProxyUnit,
                             "com.orvanta.vuraviziz.macos.direct.helper.service"}) {
        SCOPED_TRACE(name);
        const auto file = unit(name);
        const auto filters = file.values("Service", "SystemCallFilter");
        ASSERT_FALSE(filters.empty());
        EXPECT_EQ(filters.front().rfind("@system-service", 0), 0u) << filters.front();
        std::unique_ptr<UnitSandbox> made;
        ASSERT_NO_THROW(made = std::make_unique<UnitSandbox>(sandbox(file, staged("/out.txt"), std::nullopt)));
        const auto& allowed = made->allowedSystemCalls();
        // A service's calls, and none that change ids or priorities.
        for (const char* call : {"execve", "openat", "socket", "sendmsg", "epoll_wait", "fchown"}) {
            EXPECT_TRUE(std::binary_search(allowed.begin(), allowed.end(), call)) << call;
        }
        for (const char* call : {"setuid", "setreuid", "setpriority", "mount", "ptrace", "add_key", "init_module", "reboot"}) {
            EXPECT_FALSE(std::binary_search(allowed.begin(), allowed.end(), call)) << call;
        }
        // Only the antivirus takes ids: a user's, for good, on the thread that walks its request.
        const bool walksAsCaller = std::string_view(name) == "com.orvanta.vuraviziz.macos.direct.Antivirus.service";
        EXPECT_EQ(std::binary_search(allowed.begin(), allowed.end(), "setresgid"), walksAsCaller);
    }
}

// A fresh install: the default configuration (VPN not connected, nothing bypassed) starts the proxy
// under its unit; it keeps what it was given in the tunnel group's container (its unit hides homes
// and keeps the system read-only), loads no table, and its stop hook runs cleanly.
TEST_F(InstalledUnits, TheProxyStartsOnAFreshInstallUnderItsUnitAndStopsCleanly)
{
    const auto file = unit(kProxyUnit);
    const auto start = PackagingTests::commandLine(file.value("Service", "ExecStart").value_or(""));
    const auto stop = PackagingTests::commandLine(file.value("Service", "ExecStopPost").value_or(""));
    ASSERT_FALSE(start.empty());
    ASSERT_FALSE(stop.empty());
    const auto configuration = nlohmann::json::parse(readFile(staged(kProxyConfiguration)), nullptr, false);
    ASSERT_TRUE(configuration.is_object());
    EXPECT_EQ(configuration["proxyConfig"]["isVpnConnected"], false);
    EXPECT_TRUE(configuration["proxyConfig"]["bypassApps"].empty());

    NetnsSandbox network;
    const auto output = staged("/proxy-fresh.txt");
    const auto view = sandbox(file, output, network.path());
    std::string error;
    Started proxy(view.start(start, error));
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_TRUE(TestSupport::eventually([&] { return readFile(output).find("listening on") != std::string::npos || !proxy.running(); },
                                        std::chrono::seconds(10)))
        << readFile(output);
    ASSERT_TRUE(proxy.running()) << readFile(output);
    // It says "listening on" only once the delivered configuration is stored.
    if (!fs::exists(staged(kTunnelSuite))) {
        std::string found;
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(staged("/var/lib/orvanta"), ignored)) {
            found += "\n  " + entry.path().string();
        }
        ADD_FAILURE() << "the proxy started but its tunnel suite is not in the fresh install; the install's "
                      << "/var/lib/orvanta holds:" << (found.empty() ? std::string(" nothing") : found)
                      << "\nthe proxy said:\n" << readFile(output);
    }
    EXPECT_NE(network.run({kNft, "list", "table", "inet", "orvanta_tproxy"}).exitCode, 0);
    EXPECT_EQ(proxy.terminate(), 0) << readFile(output);
    EXPECT_EQ(view.run(stop, std::chrono::seconds(10), error), 0) << error << readFile(output);
}

// After a fresh install the application configures the proxy through its socket: served under the
// unit, the update is kept in the tunnel group's container and, the VPN now connected, the
// interception table is loaded.
TEST_F(InstalledUnits, TheApplicationConfiguresTheInstalledProxyThroughItsSocket)
{
    // The application here is Debian's python3, named by the requirement its package would write.
    const auto python = fs::canonical("/usr/bin/python3");
    std::string digest;
    ASSERT_EQ(runTool({"/usr/bin/sha256sum", python.string()}, &digest), 0);
    const auto requirement = staged("/etc/orvanta/com.orvanta.vuraviziz.macos.direct.TransparentProxy.application.json");
    std::ofstream(requirement) << nlohmann::json{{"path", python.string()}, {"sha256", digest.substr(0, 64)}, {"group", "orvanta"}}.dump();
    struct Remove {
        fs::path file;
        ~Remove() { fs::remove(file); }
    } remove{requirement};

    NetnsSandbox network;
    const auto file = unit(kProxyUnit);
    const auto output = staged("/proxy-configured.txt");
    const auto view = sandbox(file, output, network.path());
    std::string error;
    Started proxy(view.start(PackagingTests::commandLine(*file.value("Service", "ExecStart")), error));
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_TRUE(TestSupport::eventually([&] { return readFile(output).find("listening on ") != std::string::npos || !proxy.running(); },
                                        std::chrono::seconds(10)));
    const auto listening = readFile(output);
    const auto at = listening.find("listening on ") + 13;
    const auto socket = listening.substr(at, listening.find('\n', at) - at);
    ASSERT_EQ(socket.rfind("/run/orvanta/", 0), 0u) << listening;

    // Its socket is on the scratch tree's overlay: the application joins the proxy's mount namespace.
    const std::string update = R"({"proxyConfigUpdate":{"_0":{"bypassHostnames":["update.example"],"bypassApps":[],)"
                               R"("bindInterface":"lo","isVpnConnected":true}}})";
    const std::string client = "import socket, struct, sys\n"
                               "s = socket.socket(socket.AF_UNIX)\ns.settimeout(5)\ns.connect(sys.argv[1])\n"
                               "m = sys.argv[2].encode()\ns.sendall(struct.pack('>I', len(m)) + m)\n"
                               "n = struct.unpack('>I', s.recv(4, socket.MSG_WAITALL))[0]\n"
                               "print('reply', n, s.recv(n, socket.MSG_WAITALL).decode() if n else '')\n";
    const auto replied = TestSupport::runCommand({"/usr/bin/nsenter", "--mount=/proc/" + std::to_string(proxy.pid()) + "/ns/mnt", "--",
                                                  python.string(), "-c", client, socket, update});
    EXPECT_EQ(replied.output, "reply 0 \n") << readFile(output);
    EXPECT_TRUE(TestSupport::eventually([&] { return network.run({kNft, "list", "table", "inet", "orvanta_tproxy"}).exitCode == 0; },
                                        std::chrono::seconds(10)))
        << readFile(output);
    // The suite keeps the configuration as data (base64 in the file).
    std::string stored;
    runTool({"/usr/bin/python3", "-c",
             "import base64, json, sys\nv = json.load(open(sys.argv[1]))['values']['transparentProxyConfig']['v']\n"
             "print(base64.b64decode(v).decode())",
             staged(kTunnelSuite).string()},
            &stored);
    EXPECT_NE(stored.find(R"("bypassHostnames":["update.example"])"), std::string::npos) << stored;
    EXPECT_EQ(proxy.terminate(), 0) << readFile(output);
    EXPECT_EQ(view.run(PackagingTests::commandLine(*file.value("Service", "ExecStopPost")), std::chrono::seconds(10), error), 0) << error;
    EXPECT_NE(network.run({kNft, "list", "table", "inet", "orvanta_tproxy"}).exitCode, 0);
}

// The installed proxy under its unit, with a bypassed application (bash) and interception in a
// client namespace whose default route is the tunnel and whose second uplink is the physical one.
TEST_F(InstalledUnits, TheInstalledProxyBypassesARealClientUnderItsUnit)
{
    NetnsSandbox client;
    NetnsSandbox server;
    const std::string ip = NetnsSandbox::ipPath;
    for (const auto& command : std::vector<std::vector<std::string>>{
             {ip, "link", "add", "tun", "type", "veth", "peer", "name", "tunpeer", "netns", server.name()},
             {ip, "link", "add", "phys", "type", "veth", "peer", "name", "physpeer", "netns", server.name()},
             {ip, "addr", "add", std::string(kTunAddress) + "/24", "dev", "tun"},
             {ip, "addr", "add", std::string(kPhysAddress) + "/24", "dev", "phys"},
             {ip, "link", "set", "tun", "up"},
             {ip, "link", "set", "phys", "up"},
             {ip, "route", "add", "default", "via", "10.10.0.1", "dev", "tun", "metric", "100"},
             {ip, "route", "add", "default", "via", "10.20.0.1", "dev", "phys", "metric", "200"}}) {
        const auto result = client.run(command);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
    for (const auto& command : std::vector<std::vector<std::string>>{{ip, "addr", "add", "10.10.0.1/24", "dev", "tunpeer"},
                                                                     {ip, "addr", "add", "10.20.0.1/24", "dev", "physpeer"},
                                                                     {ip, "addr", "add", "203.0.113.10/32", "dev", "lo"},
                                                                     {ip, "link", "set", "tunpeer", "up"},
                                                                     {ip, "link", "set", "physpeer", "up"}}) {
        const auto result = server.run(command);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
    EchoServer echo(server);
    ASSERT_TRUE(echo.ready());

    // The configuration the unit names, as the application's installer would leave it.
    const auto configurationFile = staged(kProxyConfiguration);
    const auto fresh = readFile(configurationFile);
    std::ofstream(configurationFile) << R"({"proxyConfig":{"bypassHostnames":[],"bypassApps":[")" << kBash
                                     << R"("],"bindInterface":"phys","isVpnConnected":true}})";
    struct Restore {
        fs::path file;
        std::string text;
        ~Restore() { std::ofstream(file) << text; }
    } restore{configurationFile, fresh};

    const auto file = unit(kProxyUnit);
    const auto output = staged("/proxy-bypass.txt");
    const auto view = sandbox(file, output, client.path());
    std::string error;
    Started proxy(view.start(PackagingTests::commandLine(*file.value("Service", "ExecStart")), error));
    ASSERT_TRUE(error.empty()) << error;
    const auto loaded = [&] { return client.run({kNft, "list", "table", "inet", "orvanta_tproxy"}).exitCode == 0; };
    ASSERT_TRUE(TestSupport::eventually([&] { return loaded() || !proxy.running(); }, std::chrono::seconds(10))) << readFile(output);
    ASSERT_TRUE(proxy.running()) << readFile(output);

    const std::string fromBash = "exec 3<>/dev/tcp/203.0.113.10/7000 && read -r line <&3 && echo \"$line\"";
    EXPECT_EQ(client.run({kBash, "-c", fromBash}).output, std::string(kPhysAddress) + "\n") << readFile(output);
    // Everyone else stays in the tunnel.
    EXPECT_EQ(client.run({"/usr/bin/python3", "-c",
                          "import socket\ns = socket.create_connection(('203.0.113.10', 7000), 3)\nprint(s.recv(64).decode(), end='')"})
                  .output,
              std::string(kTunAddress) + "\n");

    EXPECT_EQ(proxy.terminate(), 0) << readFile(output);
    EXPECT_EQ(view.run(PackagingTests::commandLine(*file.value("Service", "ExecStopPost")), std::chrono::seconds(10), error), 0) << error;
    EXPECT_FALSE(loaded());
}

// The sandbox holds what the proxy's unit says, so a program that passes under it would pass
// under systemd: each case is one thing the unit forbids or allows, tried by a small program.
TEST_F(InstalledUnits, TheSandboxEnforcesWhatTheProxysUnitSays)
{
    const auto file = unit(kProxyUnit);
    std::uint64_t bounding = 0;
    for (const auto& name : file.words("Service", "CapabilityBoundingSet")) {
        const std::map<std::string, int> numbers = {
            {"CAP_NET_ADMIN", 12}, {"CAP_NET_RAW", 13}, {"CAP_SYS_PTRACE", 19}, {"CAP_DAC_READ_SEARCH", 2}};
        ASSERT_TRUE(numbers.count(name)) << name;
        bounding |= std::uint64_t{1} << numbers.at(name);
    }
    char mask[32];
    std::snprintf(mask, sizeof mask, "CapBnd:\t%016llx", static_cast<unsigned long long>(bounding));
    const std::string container = "/var/lib/orvanta/group-containers/Q4XW8ZT2RB.com.orvanta.vpn.tunnel.direct";
    // Another user's process, whose sockets the proxy must still be able to name.
    std::optional<Started> other;
    {
        std::string error;
        SandboxOptions plain;
        plain.staged = *staged_;
        plain.output = staged("/other.txt");
        other.emplace(UnitSandbox(UnitFile{}, plain)
                          .start({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/sleep", "30"}, error));
        ASSERT_TRUE(error.empty()) << error;
    }
    ASSERT_TRUE(TestSupport::eventually([&] {
        std::error_code ignored;
        return fs::read_symlink("/proc/" + std::to_string(other->pid()) + "/exe", ignored) == "/usr/bin/sleep";
    }));
    const struct {
        const char* what;
        std::vector<std::string> command;
        bool succeeds;
        std::string says;
    } cases[] = {
        {"the system is read-only", {"/usr/bin/touch", "/usr/ov-probe"}, false, "Read-only file system"},
        {"its socket folder is writable", {"/usr/bin/touch", "/run/orvanta/probe"}, true, ""},
        {"its settings container is writable", {"/usr/bin/touch", container + "/probe"}, true, ""},
        {"the antivirus program's folder is not", {"/usr/bin/touch", "/var/lib/Orvanta/probe"}, false, "Read-only file system"},
        {"homes are hidden", {"/usr/bin/ls", "-A", "/root", "/home"}, true, "/home:\n\n/root:\n"},
        {"namespaces are refused", {"/usr/bin/unshare", "--net", "/usr/bin/true"}, false, ""},
        {"priorities stay", {"/usr/bin/nice", "-n", "5", "/usr/bin/true"}, true, "cannot set niceness"},
        {"packet sockets are refused",
         {"/usr/bin/python3", "-c", "import socket\nsocket.socket(socket.AF_PACKET, socket.SOCK_RAW)"}, false, "PermissionError"},
        {"other users' processes are seen through its capabilities",
         {"/usr/bin/readlink", "/proc/" + std::to_string(other->pid()) + "/exe"}, true, "/usr/bin/sleep\n"},
        {"/proc holds processes only", {"/usr/bin/ls", "/proc/sys/kernel"}, false, "No such file or directory"},
        {"no new privileges, a filter and only the unit's capabilities",
         {"/usr/bin/grep", "-E", "^(NoNewPrivs|Seccomp|CapBnd):", "/proc/self/status"}, true,
         std::string(mask) + "\nNoNewPrivs:\t1\nSeccomp:\t2\n"},
    };
    int index = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        const auto output = staged("/probe-" + std::to_string(index++) + ".txt");
        std::string error;
        const int status = sandbox(file, output, std::nullopt).run(row.command, std::chrono::seconds(10), error);
        ASSERT_TRUE(error.empty()) << error;
        EXPECT_EQ(status == 0, row.succeeds) << readFile(output);
        EXPECT_NE(readFile(output).find(row.says), std::string::npos) << readFile(output);
    }
    EXPECT_FALSE(fs::exists("/usr/ov-probe"));
    EXPECT_TRUE(fs::exists(staged(container + "/probe")));
}

// The antivirus program's job under its unit: the stand-in application sets the engine up and
// scans a folder, whose EICAR file is found and quarantined, then switches real-time protection
// on, and opening EICAR on the guarded mount is refused (fanotify under the unit's filter).
TEST_F(InstalledUnits, TheAntivirusProgramScansQuarantinesAndGuardsUnderItsUnit)
{
    if (!OV_KELDRO_TEST_KEYS) {
        GTEST_SKIP() << "the stand-in engine is signed with the test keys: a build for tests trusts it";
    }
    TestSupport::FanotifySandbox guarded;
    const fs::path product = "/var/lib/Orvanta";
    const fs::path build = OV_BUILD_DIR;
    fs::create_directories(staged(product / "engine"));
    fs::create_directories(staged(product / "clq"));
    fs::create_directories(staged(product / "AntivirusExtension"));
    const auto copy = [](const fs::path& from, const fs::path& to) { fs::copy_file(from, to, fs::copy_options::overwrite_existing); };
    copy(build / "tools/engine/signed/zvcore.dylib", staged(product / "engine/zvcore.dylib"));
    std::ofstream{staged(product / "engine/zvpack.dylib")};
    copy(fs::path(OV_SOURCE_DIR) / "tools/engine/tests/fixtures/signatures.vdf", staged(product / "engine/signatures.vdf"));
    copy(build / "tools/cloudfile/signed/libclqfile.dylib", staged(product / "clq/libclqfile.dylib"));
    std::ofstream(staged(product / "clq/cacert.crt")) << "-----BEGIN CERTIFICATE-----\n";
    const auto peer = fs::canonical(build / "tools/app-peer/app-peer");
    std::string digest;
    ASSERT_EQ(runTool({"/usr/bin/sha256sum", peer.string()}, &digest), 0);
    std::ofstream(staged(product / "AntivirusExtension/mainApplicationRequirement.json"))
        << nlohmann::json{{"path", peer.string()}, {"sha256", digest.substr(0, 64)}}.dump();

    const auto folder = *staged_ / "scan-me";
    fs::create_directories(folder / "documents");
    std::ofstream(folder / "documents/report.txt") << "quarterly figures\n";
    std::ofstream(folder / "eicar.com") << R"(X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*)";

    // Only the test's own mount is guarded, as a drop-in would name it; never the machine's.
    const auto file = unit(kAntivirusUnit);
    auto start = PackagingTests::commandLine(*file.value("Service", "ExecStart"));
    start.insert(start.end(), {"--protect-mount", guarded.root().string()});
    const auto output = staged("/antivirus.txt");
    const auto view = sandbox(file, output, std::nullopt);
    std::string error;
    Started antivirus(view.start(start, error));
    ASSERT_TRUE(error.empty()) << error;
    const auto socket = staged("/run/orvanta/Q4XW8ZT2RB.com.orvanta.vuraviziz.macos.direct.Antivirus");
    ASSERT_TRUE(TestSupport::eventually([&] { return fs::exists(socket) || !antivirus.running(); }, std::chrono::seconds(10)))
        << readFile(output);
    ASSERT_TRUE(antivirus.running()) << readFile(output);

    // The application, installed beside it, sees the same installed system (a socket made on the
    // scratch tree's overlay is reached only through that mount): it joins the program's mount
    // namespace, but none of the unit's other restrictions.
    const auto said = staged("/application.txt");
    const auto scanned = TestSupport::runCommand(
        {"/usr/bin/nsenter", "--mount=/proc/" + std::to_string(antivirus.pid()) + "/ns/mnt", "--", peer.string(), "--update-folder",
         (product / "engine").string(), "--clq-folder", (product / "clq").string(), "--realm-file",
         (product / "AntivirusExtension/orvanta.antivirusSysEx.realm").string(), "--product-id", "7", "setup", "scan=" + folder.string(),
         "wait=1", "quarantine", "features=1,0,0,0", "wait=1"});
    std::ofstream(said) << scanned.output;
    const auto lines = readFile(said);
    EXPECT_EQ(scanned.exitCode, 0) << lines << readFile(output);
    EXPECT_NE(lines.find("finding \"" + (folder / "eicar.com").string() + "\""), std::string::npos) << lines;
    EXPECT_NE(lines.find("quarantined "), std::string::npos) << lines;
    EXPECT_FALSE(fs::exists(folder / "eicar.com"));
    EXPECT_TRUE(fs::exists(folder / "documents/report.txt"));

    const auto eicar = guarded.write("eicar.com", R"(X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*)");
    const auto clean = guarded.write("clean.txt", "nothing to see\n");
    const auto opens = [](const fs::path& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const int error = fd < 0 ? errno : 0;
        if (fd >= 0) {
            ::close(fd);
        }
        return error;
    };
    EXPECT_TRUE(TestSupport::eventually([&] { return opens(eicar) == EPERM; }, std::chrono::seconds(10))) << readFile(output);
    EXPECT_EQ(opens(clean), 0);
    EXPECT_EQ(antivirus.terminate(), 0) << readFile(output);
}

// The firewall helper's job under its units: started the way its socket unit starts it (the
// listening socket made as that unit says and passed), it serves the application's request to
// load rules from its own folder, which runs nft under the helper's restrictions.
TEST_F(InstalledUnits, TheHelperLoadsRulesUnderItsUnitsWhenTheApplicationAsks)
{
    // The helper's unit hides /tmp, where a build folder may lie: the caller runs from the
    // installed tree, as the application would.
    const fs::path caller = prefix / "libexec" / "orvanta-test" / "helper_test_caller";
    fs::create_directories(staged(caller.parent_path()));
    fs::copy_file(fs::canonical(HELPER_TEST_CALLER), staged(caller), fs::copy_options::overwrite_existing);
    std::string digest;
    ASSERT_EQ(runTool({"/usr/bin/sha256sum", staged(caller).string()}, &digest), 0);
    const auto file = unit(kHelperUnit);
    // The condition that keeps the helper from starting before it has a configuration.
    const auto condition = file.value("Unit", "ConditionPathExists");
    ASSERT_TRUE(condition);
    ASSERT_EQ(unit(kHelperSocketUnit).value("Unit", "ConditionPathExists"), condition);
    std::ofstream(staged(*condition)) << nlohmann::json{{"application", {{"path", caller.string()}, {"sha256", digest.substr(0, 64)}}}}.dump();
    ::chmod(staged(*condition).c_str(), 0600);
    fs::create_directories(staged("/etc/orvanta/firewall"));
    const auto rules = staged("/etc/orvanta/firewall/rules.nft");
    std::ofstream(rules) << "set blocked { type ipv4_addr; elements = { 10.0.0.1, 10.0.0.12 } }\n"
                            "chain output { type filter hook output priority 0; ip daddr @blocked drop; }\n";
    ::chmod(rules.c_str(), 0600);
    struct Remove {
        std::vector<fs::path> files;
        ~Remove()
        {
            for (const auto& path : files) {
                std::error_code ignored;
                fs::remove(path, ignored);
            }
        }
    } remove{{staged(*condition), rules, staged(caller)}};

    const auto socketUnit = unit(kHelperSocketUnit);
    const auto groups = readFile(staged("/etc/group"));
    const auto line = groups.find("\n" + socketUnit.value("Socket", "SocketGroup").value_or("root") + ":x:");
    ASSERT_NE(line, std::string::npos);
    NetnsSandbox network;
    const auto output = staged("/helper.txt");
    SandboxOptions options;
    options.staged = *staged_;
    options.overlays = {"/etc", "/var", "/run", prefix};
    options.networkNamespace = network.path();
    options.output = output;
    options.listenStream = fs::path(socketUnit.value("Socket", "ListenStream").value_or(""));
    options.socketMode = static_cast<mode_t>(std::stoul(socketUnit.value("Socket", "SocketMode").value_or("0666"), nullptr, 8));
    options.socketGroup = static_cast<gid_t>(std::stoul(groups.substr(groups.find(":x:", line) + 3)));
    const UnitSandbox view(file, options);
    std::string error;
    Started helper(view.start(PackagingTests::commandLine(*file.value("Service", "ExecStart")), error));
    ASSERT_TRUE(error.empty()) << error;

    // The application, in the same installed view (the socket is on its overlay).
    const auto call = [&](const std::string& method, const std::string& argument) {
        std::vector<std::string> argv = {"/usr/bin/nsenter", "--mount=/proc/" + std::to_string(helper.pid()) + "/ns/mnt", "--",
                                         caller.string(), "com.orvanta.vuraviziz.macos.direct.helper", method};
        if (!argument.empty()) {
            argv.push_back(argument);
        }
        return TestSupport::runCommand(argv).output;
    };
    EXPECT_EQ(call("enableFirewallWith:completion:", "file:///etc/orvanta/firewall/rules.nft"), "ok 0\n") << readFile(output);
    EXPECT_EQ(call("firewallEnabledMatchingString:completion:", "10.0.0.12"), "ok 0\n") << readFile(output);
    const auto table = network.run({kNft, "list", "table", "inet", "orvanta_firewall"});
    EXPECT_EQ(table.exitCode, 0) << table.output << readFile(output);
    EXPECT_NE(table.output.find("10.0.0.12"), std::string::npos) << table.output;
    EXPECT_EQ(call("disableFirewallWithCompletion:", ""), "ok 0\n") << readFile(output);
    EXPECT_NE(network.run({kNft, "list", "table", "inet", "orvanta_firewall"}).exitCode, 0);
    EXPECT_TRUE(helper.running()) << readFile(output);
}

} // namespace
