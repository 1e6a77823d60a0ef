// Starts the built program over a configuration file and talks to it on its socket.

#include "TransparentProxyShared/ProxyConfig.hpp"
#include "TransparentProxyShared/ProxyError.hpp"

#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include "Support/Coding/Coding.hpp"
#include "Support/Coding/JSON.hpp"

#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn below, so the program inherits the environment the test process has at the
// moment of the spawn.
extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The hostname differs from the one sent in the update test, so a stored configuration shows which
// of the two it came from.
constexpr const char* startConfiguration =
    R"({"proxyConfig":{"bypassHostnames":["start.example"],"bypassApps":[],"bindInterface":"lo","isVpnConnected":true}})";

// Owns one child process. An empty status_ means the child has not been reaped yet; the destructor
// relies on this to kill and reap only a process that is still ours, because the system may give a
// reaped pid to another process.
class RunningProxy {
public:
    RunningProxy(const std::filesystem::path& configurationFile, const std::filesystem::path& socketPath)
        : RunningProxy(std::vector<std::string>{"--config", configurationFile.string(), "--socket", socketPath.string()})
    {
    }
    // `standardError`, when given, receives what the program writes there.
    explicit RunningProxy(std::vector<std::string> arguments, const std::filesystem::path& standardError = {})
    {
        // posix_spawn takes non-const argument pointers. They point into `arguments`, which is
        // taken by value and so stays alive until the call returns.
        std::vector<char*> argv{const_cast<char*>(TRANSPARENT_PROXY_PROGRAM)};
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        // The argument array has no length of its own; the null pointer marks its end.
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        // The file is opened as descriptor 2 in the child only, so the test's own standard error
        // is untouched. Without a path the child shares ours.
        if (!standardError.empty()) {
            ::posix_spawn_file_actions_addopen(&actions, 2, standardError.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        // posix_spawn returns an error number instead of setting errno. On failure pid_ is put
        // back to -1, so started() is false and the destructor signals nothing.
        if (::posix_spawn(&pid_, TRANSPARENT_PROXY_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        ::posix_spawn_file_actions_destroy(&actions);
    }
    ~RunningProxy()
    {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would hold the same pid, and two destructors would kill and reap it.
    RunningProxy(const RunningProxy&) = delete;
    RunningProxy& operator=(const RunningProxy&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The exit status once the program ended on its own within `limit`; none otherwise.
    std::optional<int> exitWithin(std::chrono::milliseconds limit)
    {
        int status = 0;
        // With WNOHANG waitpid returns 0 while the child still runs, so the condition turns true
        // in the very poll that reaps it and fills `status`.
        const bool ended = TestSupport::eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        // status_ stays empty on a timeout, which leaves the killing and reaping to the
        // destructor.
        if (!ended) {
            return std::nullopt;
        }
        status_ = status;
        // A death by signal is reported the way shells do it: SIGKILL, signal 9, gives 137. It
        // therefore does not match the small exit codes the tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // The exit status after SIGTERM (or on its own).
    int terminate()
    {
        ::kill(pid_, SIGTERM);
        // A program that already ended but was not reaped ignores the signal, and its own exit
        // status comes back.
        return wait();
    }
    // Blocks without a limit and needs a child that was started and not reaped before, since a
    // child can be waited for only once.
    int wait()
    {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Recording the status tells the destructor that the child is gone.
        status_ = status;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// A blocking client for the socket's framing: a four-byte big-endian length, then that many bytes
// of body. The constructor throws when it cannot connect, and canConnect builds on that.
class ProxyClient {
public:
    explicit ProxyClient(const std::filesystem::path& socketPath) : socket_(context_)
    {
        socket_.connect(asio::local::stream_protocol::endpoint(socketPath.string()));
    }

    // The announced length is separate from the body so that a test can announce more than it
    // sends.
    void sendFrame(std::uint32_t announcedLength, const Bytes& body)
    {
        // Most significant byte first: a length of 258 goes out as 0, 0, 1, 2.
        Bytes frame{static_cast<std::uint8_t>(announcedLength >> 24), static_cast<std::uint8_t>(announcedLength >> 16),
                    static_cast<std::uint8_t>(announcedLength >> 8), static_cast<std::uint8_t>(announcedLength)};
        frame.insert(frame.end(), body.begin(), body.end());
        asio::write(socket_, asio::buffer(frame));
    }
    // None when the proxy closed the connection.
    std::optional<Bytes> readFrame()
    {
        std::array<std::uint8_t, 4> header{};
        std::error_code error;
        // Returns once all four bytes are in, or sets `error` when the stream ends or fails before
        // that.
        asio::read(socket_, asio::buffer(header), error);
        if (error) {
            return std::nullopt;
        }
        // The bytes are widened before shifting, since a byte of 128 or more shifted by 24 would
        // not fit an int. The header 0, 0, 1, 2 gives 258. A zero length gives an empty body,
        // which is an answer and not the same as none.
        Bytes body((std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) | (std::size_t{header[2]} << 8) | header[3]);
        asio::read(socket_, asio::buffer(body), error);
        if (error) {
            return std::nullopt;
        }
        return body;
    }
    // One request and its answer in lockstep, with the true length announced. Calls on the same
    // object reuse its connection.
    std::optional<Bytes> exchange(const std::string& message)
    {
        sendFrame(static_cast<std::uint32_t>(message.size()), Bytes(message.begin(), message.end()));
        return readFrame();
    }

private:
    // Declared before the socket because members are built in this order and the socket needs the
    // context.
    asio::io_context context_;
    asio::local::stream_protocol::socket socket_;
};

// Resident set of a process in KiB, from its status file.
std::size_t residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The prefix is six characters long, and stoul skips the blanks after it and stops at the
        // unit: "VmRSS:   5120 kB" gives 5120.
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stoul(line.substr(6));
        }
    }
    // Reached when the file cannot be opened or has no such line.
    return 0;
}

// Counts the entries of the process's fd directory. The error_code forms end the count instead of
// throwing when the process goes away or the directory cannot be read.
std::size_t openDescriptors(pid_t pid)
{
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
         it.increment(error)) {
        ++count;
    }
    return count;
}

// User plus system CPU time of a process, in clock ticks.
unsigned long long cpuTicks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The second field is the program name in parentheses and may itself hold blanks or a closing
    // parenthesis, so fields are counted from the last one. Skipping it and the blank after it
    // leaves field 3 as the first to read.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    // Fields 3 to 13, then utime (14) and stime (15).
    for (int index = 3; index <= 13; ++index) {
        fields >> field;
    }
    fields >> user >> system;
    return user + system;
}

// A raw client that announces a frame of `announced` bytes, sends `bodyBytes` of it and then
// nothing; -1 when it cannot connect.
int announcingClient(const std::filesystem::path& socketPath, std::uint32_t announced, std::size_t bodyBytes)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the last byte is never written, so the path stays terminated;
    // a longer path would be cut.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    // The order matters: connect is not tried on a failed socket, and only a valid descriptor is
    // closed below.
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    Bytes frame{static_cast<std::uint8_t>(announced >> 24), static_cast<std::uint8_t>(announced >> 16),
                static_cast<std::uint8_t>(announced >> 8), static_cast<std::uint8_t>(announced)};
    // The filler starts like a JSON object, so it is the missing rest of the frame that keeps the
    // message incomplete.
    frame.resize(frame.size() + bodyBytes, '{');
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would end the test
    // process. A partial send counts as a failure too.
    if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) {
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor and must close it.
    return fd;
}

// Sends one message on a connection of its own, reads the answer, stops writing and waits for
// the program to close its end: true once the program has closed that connection, so every
// connection the test closed before is closed in the program too (it handles them in order on
// one thread). Counting the program's descriptors or memory before this would count the test's
// own probes while the program still holds them.
bool answersAndClosesAfterUs(const std::filesystem::path& socketPath)
{
    // Only the header goes out here, announcing two bytes; the send below supplies them as "{}".
    const int fd = announcingClient(socketPath, 2, 0);
    if (fd < 0) {
        return false;
    }
    // Bounds each receive to 30 seconds, so a program that never answers or never closes yields
    // false instead of hanging the test.
    const timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    bool closed = ::send(fd, "{}", 2, MSG_NOSIGNAL) == 2;
    // The answer's length, then its body, then the end of the stream once we stop writing.
    std::array<std::uint8_t, 4> header{};
    std::size_t have = 0;
    // A stream may deliver the header in pieces, so reading goes on until four bytes are there.
    // End of stream, an error or a timeout clears `closed`, which skips all later steps.
    while (closed && have < header.size()) {
        const ssize_t count = ::recv(fd, header.data() + have, header.size() - have, 0);
        closed = count > 0;
        have += closed ? static_cast<std::size_t>(count) : 0;
    }
    std::size_t body = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) | (std::size_t{header[2]} << 8) | header[3];
    std::array<char, 4096> buffer{};
    while (closed && body > 0) {
        // Asking for no more than the rest of the body keeps the read inside the frame. A body of
        // 5000 bytes takes at least two reads, with at most 4096 in the first.
        const ssize_t count = ::recv(fd, buffer.data(), std::min(body, buffer.size()), 0);
        closed = count > 0;
        body -= closed ? static_cast<std::size_t>(count) : 0;
    }
    // Only our writing side is shut, so the other direction can still report the program's close.
    // A result of 0 is that close; extra data or a timeout gives another value and so false.
    closed = closed && ::shutdown(fd, SHUT_WR) == 0 && ::recv(fd, buffer.data(), buffer.size(), 0) == 0;
    ::close(fd);
    return closed;
}

// The readiness check that tests poll after a start. The probe connection is closed again at once
// without sending a frame, so the program may still hold it for a moment afterwards.
bool canConnect(const std::filesystem::path& socketPath)
{
    try {
        ProxyClient probe(socketPath);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The program serves only callers that meet the application's requirement: here this test
// binary, with the group the program gives its socket.
void writeApplicationRequirement(const std::filesystem::path& root)
{
    // Resolves the link to the real path of the running test binary, the same file whose digest is
    // taken next.
    const auto self = std::filesystem::canonical("/proc/self/exe");
    const auto digest = Platform::CodeSigning::sha256OfFile(self);
    const group* own = ::getgrgid(::getegid());
    // A fatal assertion returns from this function only. As it is called from SetUp, the failure
    // also keeps the test body from running.
    ASSERT_TRUE(digest && own);
    const nlohmann::json requirement{
        {"path", self.string()}, {"sha256", Platform::CodeSigning::toHex(*digest)}, {"group", own->gr_name}};
    const auto file = root / "etc/orvanta/com.orvanta.vuraviziz.macos.direct.TransparentProxy.application.json";
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // test starts the program.
    std::ofstream(file) << requirement.dump();
}

// Gives each test a root of its own with the requirement file already in place, so tests share
// neither socket nor configuration file.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override { writeApplicationRequirement(root.path()); }

    // Uses one fixed name, so a second call in the same test overwrites the earlier file.
    std::filesystem::path writeConfiguration(const std::string& text)
    {
        const auto path = root.path() / "proxy.json";
        std::ofstream(path) << text;
        return path;
    }

    // Must stay before socketPath, whose initialiser reads it.
    TestSupport::TempRoot root;
    std::filesystem::path socketPath = root.path() / "run" / "proxy.sock";
};

TEST_F(ProgramTest, StartsFromItsConfigurationFileAndAnswersMessagesOnItsSocket)
{
    RunningProxy proxy(writeConfiguration(startConfiguration), socketPath);
    ASSERT_TRUE(proxy.started());
    // A successful spawn says nothing about the socket yet, so the test polls until a connection
    // is accepted.
    ASSERT_TRUE(TestSupport::eventually([&] { return canConnect(socketPath); }, std::chrono::seconds(20)));

    ProxyClient client(socketPath);
    // The capital letters and the trailing dot are deliberate: the last check expects the hostname
    // in its normalised form.
    const auto applied = client.exchange(
        R"({"proxyConfigUpdate":{"_0":{"bypassHostnames":["Update.Example."],"bypassApps":["com.vendor.app"],"bindInterface":"lo","isVpnConnected":true}}})");
    ASSERT_TRUE(applied);
    // An empty body is the success answer; a refusal carries an encoded ProxyError, as the next
    // exchange checks.
    EXPECT_TRUE(applied->empty());

    const auto refused = client.exchange("not a message");
    ASSERT_TRUE(refused);
    EXPECT_NO_THROW(Support::Coding::decode<TransparentProxyShared::ProxyError>(std::string(refused->begin(), refused->end())));

    // A frame over the cap ends that connection only.
    ProxyClient greedy(socketPath);
    // Announces 64 MiB but sends a single byte, so the program has to decide from the header
    // alone. No frame back means it closed the connection without an answer.
    greedy.sendFrame(64u * 1024 * 1024, Bytes{'{'});
    EXPECT_FALSE(greedy.readFrame());
    EXPECT_TRUE(ProxyClient(socketPath).exchange("{}").has_value());

    EXPECT_EQ(proxy.terminate(), 0);
    // An orderly end on SIGTERM removes the socket file.
    EXPECT_FALSE(std::filesystem::exists(socketPath));

    // The update outlives the process, in stored form, in the tunnel group's suite (never a home).
    const auto stored = Platform::UserDefaults::suite("Q4XW8ZT2RB.com.orvanta.vpn.tunnel.direct")->data("transparentProxyConfig");
    ASSERT_TRUE(stored);
    const auto config = Support::Coding::decode<TransparentProxyShared::ProxyConfig>(std::string(stored->begin(), stored->end()));
    // "Update.Example." was stored in lower case and without its final dot, and start.example is
    // gone because the update replaced the whole list.
    EXPECT_EQ(config.bypassHostnames, (std::vector<std::string>{"update.example"}));
}

TEST_F(ProgramTest, RefusesAConfigurationFileThatIsNoJSONObjectNoRegularFileOrTooLarge)
{
    const auto fifo = root.path() / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto large = root.path() / "large.json";
    // Well-formed JSON with a usable proxyConfig; the 2 MiB of padding alone makes it
    // unacceptable.
    std::ofstream(large) << R"({"proxyConfig":{"bypassHostnames":[],"bypassApps":[],"bindInterface":"lo","isVpnConnected":true},"pad":")"
                         << std::string(2 * 1024 * 1024, 'x') << "\"}";
    const struct {
        const char* name;
        std::filesystem::path file;
    } cases[] = {
        {"no JSON object", writeConfiguration("[\"not an object\"]")},
        // A FIFO nobody writes would block an open or read for ever.
        {"FIFO", fifo},
        {"directory", root.path()},
        {"over the size cap", large},
        {"missing", root.path() / "absent.json"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        RunningProxy proxy(row.file, socketPath);
        ASSERT_TRUE(proxy.started());
        // The limit also catches a start that blocks, as a plain open of the FIFO would. Status 2
        // stands for unusable input, apart from the 1 expected when a JSON object does not decode.
        EXPECT_EQ(proxy.exitWithin(std::chrono::seconds(10)), std::optional<int>(2));
        EXPECT_FALSE(std::filesystem::exists(socketPath));
    }
}

TEST_F(ProgramTest, AConfigurationThatDoesNotDecodeEndsTheStartInsteadOfRunningTheStoredOne)
{
    // A start that stores a configuration the next start could fall back on.
    {
        // The inner scope makes sure the first program has ended and been reaped before the second
        // one uses the same socket path.
        RunningProxy proxy(writeConfiguration(startConfiguration), socketPath);
        ASSERT_TRUE(proxy.started());
        ASSERT_TRUE(TestSupport::eventually([&] { return canConnect(socketPath); }, std::chrono::seconds(20)));
        ASSERT_EQ(proxy.terminate(), 0);
    }
    const auto errors = root.path() / "stderr.txt";
    // This is a JSON object, so it passes the check that ends with status 2, but a number in place
    // of the app list and a string in place of the flag make decoding fail.
    RunningProxy proxy({"--config", writeConfiguration(R"({"proxyConfig":{"bypassApps":5,"isVpnConnected":"yes"}})").string(), "--socket",
                        socketPath.string(), "--log-level", "error"},
                       errors);
    ASSERT_TRUE(proxy.started());
    EXPECT_EQ(proxy.exitWithin(std::chrono::seconds(10)), std::optional<int>(1));
    EXPECT_FALSE(std::filesystem::exists(socketPath));
    const auto contents = [](const std::filesystem::path& file) {
        std::ifstream in(file);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string said = contents(errors);
    EXPECT_NE(said.find("start failed: the delivered proxy configuration cannot be decoded"), std::string::npos) << said;
    // The program's log, which keeps only errors at this level.
    std::string logged;
    // Joins the matching files found anywhere under the root, so the check does not depend on the
    // log's directory or full file name.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path())) {
        if (entry.is_regular_file() && entry.path().filename().string().starts_with("TransparentProxy-")) {
            logged += contents(entry.path());
        }
    }
    EXPECT_NE(logged.find("[Error] > Error decoding proxy configuration: "), std::string::npos) << logged;
}

TEST_F(ProgramTest, RefusesArgumentsItCannotUseBeforeTouchingAnything)
{
    const auto config = writeConfiguration(startConfiguration).string();
    // In order: no configuration at all, a mark that is no number, a hexadecimal mark with a stray
    // character after it, one that needs 33 bits (0x1ffffffff is above 0xffffffff), and digits
    // followed by letters.
    const std::vector<std::string> cases[] = {
        {"--socket", socketPath.string()},
        {"--config", config, "--socket", socketPath.string(), "--exempt-mark", "tunnel"},
        {"--config", config, "--socket", socketPath.string(), "--exempt-mark", "0xca6c/"},
        {"--config", config, "--socket", socketPath.string(), "--exempt-mark", "0x1ffffffff"},
        // Refused before the clean-up would run.
        {"--cleanup", "--exempt-mark", "12abc"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments.back());
        RunningProxy proxy(arguments);
        ASSERT_TRUE(proxy.started());
        EXPECT_EQ(proxy.exitWithin(std::chrono::seconds(10)), std::optional<int>(2));
        EXPECT_FALSE(std::filesystem::exists(socketPath));
    }
}

TEST_F(ProgramTest, ConnectionsThatAnnounceLargeFramesAndSendNothingHoldNoMemory)
{
    RunningProxy proxy(writeConfiguration(startConfiguration), socketPath);
    ASSERT_TRUE(proxy.started());
    ASSERT_TRUE(TestSupport::eventually([&] { return canConnect(socketPath); }, std::chrono::seconds(20)));
    // Waits until the polling probes are closed in the program as well; otherwise the two
    // baselines below would include them.
    ASSERT_TRUE(answersAndClosesAfterUs(socketPath));
    const std::size_t startKiB = residentKiB(proxy.pid());
    const std::size_t startDescriptors = openDescriptors(proxy.pid());

    std::vector<int> clients;
    for (int index = 0; index < 1000; ++index) {
        // Each client announces 1 MiB and sends one byte. Buffers filled to the announced size
        // would add up to about 1000 MiB, far over the 64 MiB allowed below.
        const int fd = announcingClient(socketPath, 1024 * 1024, 1);
        ASSERT_GE(fd, 0) << index;
        clients.push_back(fd);
    }
    // Memory is measured only after the program has accepted all 1000 connections; connections
    // still queued in the kernel would cost it nothing.
    ASSERT_TRUE(TestSupport::eventually([&] { return openDescriptors(proxy.pid()) >= startDescriptors + 1000; }, std::chrono::seconds(20)));
    // A message still gets its answer meanwhile.
    EXPECT_TRUE(ProxyClient(socketPath).exchange("{}").has_value());
    const std::size_t loadedKiB = residentKiB(proxy.pid());
    EXPECT_LT(loadedKiB, 64u * 1024) << "started at " << startKiB << " KiB";

    for (int fd : clients) {
        ::close(fd);
    }
    // The two extra descriptors are slack. The wait comes first because memory can only be given
    // back once the connections are closed.
    ASSERT_TRUE(TestSupport::eventually([&] { return openDescriptors(proxy.pid()) <= startDescriptors + 2; }, std::chrono::seconds(20)));
    // Allows 8 MiB of growth over the baseline, so memory kept for closed connections would show.
    EXPECT_LT(residentKiB(proxy.pid()), startKiB + 8 * 1024) << "started at " << startKiB << " KiB, held " << loadedKiB << " KiB";
    EXPECT_EQ(proxy.terminate(), 0);
}

// The "Max open files" soft and hard limits of a running process.
std::pair<std::string, std::string> descriptorLimitsOf(pid_t pid)
{
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(limits, line)) {
        if (line.rfind("Max open files", 0) == 0) {
            // The columns after the name are the soft limit, then the hard one. They stay text
            // because a limit may read "unlimited".
            std::istringstream fields(line.substr(std::strlen("Max open files")));
            std::string soft;
            std::string hard;
            fields >> soft >> hard;
            return {soft, hard};
        }
    }
    // Two empty strings, which match no expected number.
    return {};
}

TEST_F(ProgramTest, RaisesItsDescriptorLimitToTheHardLimitAtStart)
{
    rlimit mine{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &mine), 0);
    // The check compares decimal numbers, so an infinite limit is no use, and a hard limit of 256
    // or less would leave nothing to raise.
    if (mine.rlim_max == RLIM_INFINITY || mine.rlim_max <= 256) {
        GTEST_SKIP() << "needs a finite hard descriptor limit above 256";
    }
    // The usual service default: a low soft limit under a high hard one.
    const rlimit low{256, mine.rlim_max};
    // A child inherits these limits, so the test lowers its own just for the spawn. They are
    // restored before the next assertion, which could otherwise leave the test process with the
    // low limit.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::optional<RunningProxy> proxy;
    proxy.emplace(writeConfiguration(startConfiguration), socketPath);
    ::setrlimit(RLIMIT_NOFILE, &mine);
    ASSERT_TRUE(proxy->started());
    ASSERT_TRUE(TestSupport::eventually([&] { return canConnect(socketPath); }, std::chrono::seconds(20)));
    const auto [soft, hard] = descriptorLimitsOf(proxy->pid());
    // If the hard limit is 4096, the program started with 256 and must now show 4096 in both
    // columns.
    EXPECT_EQ(soft, std::to_string(mine.rlim_max));
    EXPECT_EQ(hard, std::to_string(mine.rlim_max));
    EXPECT_EQ(proxy->terminate(), 0);
}

TEST_F(ProgramTest, AtTheDescriptorLimitAcceptingWaitsInsteadOfSpinning)
{
    RunningProxy proxy(writeConfiguration(startConfiguration), socketPath);
    ASSERT_TRUE(proxy.started());
    ASSERT_TRUE(TestSupport::eventually([&] { return canConnect(socketPath); }, std::chrono::seconds(20)));
    ASSERT_TRUE(answersAndClosesAfterUs(socketPath));
    // A few descriptors to spare, then none.
    const rlim_t spare = openDescriptors(proxy.pid()) + 4;
    const rlimit limit{spare, spare};
    // Applied to the running program because it raises its soft limit to the hard one at start;
    // lowering both leaves no gap between them.
    ASSERT_EQ(::prlimit(proxy.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
    std::vector<int> clients;
    // 32 clients far exceed the four free descriptors. Connecting and sending still succeed for
    // the rest, since the kernel queues them until they are accepted.
    for (int index = 0; index < 32; ++index) {
        const int fd = announcingClient(socketPath, 16, 0);
        ASSERT_GE(fd, 0);
        clients.push_back(fd);
    }
    // Confirms that the program has really run out before its CPU time is measured.
    ASSERT_TRUE(TestSupport::eventually([&] { return openDescriptors(proxy.pid()) >= limit.rlim_cur; }, std::chrono::seconds(10)));
    // Let the connections that took the last descriptors settle before measuring.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The tick counter covers the whole life of the process, so only the difference over the two
    // seconds counts. At 100 ticks a second a spinning loop would use about 200, and fewer than 50
    // are allowed.
    const auto before = cpuTicks(proxy.pid());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto spent = cpuTicks(proxy.pid()) - before;
    // A spinning accept loop burns a whole core; backing off leaves it nearly idle, also on a
    // machine busy with other tests.
    EXPECT_LT(spent, static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK)) / 2);

    for (int fd : clients) {
        ::close(fd);
    }
    // Descriptors free again: the connections waiting in the backlog are served.
    EXPECT_TRUE(TestSupport::eventually([&] {
        // A failed connect or write throws; turning that into false lets the polling try again
        // until the program has caught up.
        try {
            return ProxyClient(socketPath).exchange("{}").has_value();
        } catch (const std::exception&) {
            return false;
        }
    }, std::chrono::seconds(10)));
    EXPECT_EQ(proxy.terminate(), 0);
}

} // namespace
