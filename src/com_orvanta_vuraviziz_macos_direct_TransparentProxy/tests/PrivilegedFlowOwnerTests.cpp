// Whose flow it is, as a hostile local user would try to make it look: real processes with real
// loopback connections, real /proc, a bind mount in a namespace of the user's own making. The
// bypassed program is a root-owned copy of sleep; the decision is the provider's own.

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/BypassList.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyFlowAction.hpp"

#include "Platform/NetworkExtension/SocketOwnerLookup.hpp"
#include "Platform/NetworkExtension/Testing/FakeFlows.hpp"

#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace NE = Platform::NetworkExtension;

NE::SocketAddress sideOf(const sockaddr_in& address)
{
    NE::SocketAddress side;
    side.family = AF_INET;
    std::memcpy(side.bytes.data(), &address.sin_addr, 4);
    side.port = ntohs(address.sin_port);
    return side;
}

// Reads exactly `size` bytes within a few seconds; false when the child never wrote them.
bool readWithin(int fd, void* data, std::size_t size)
{
    // A pipe may hand over less than was asked for, so the loop adds up pieces until `size` is
    // reached. The limit of 10000 ms applies to each wait, not to the whole read. It is needed
    // because the test holds the write end of `ready` open itself: a child that dies early brings
    // no end of file, only silence.
    auto* bytes = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 10000) <= 0) {
            return false;
        }
        const ssize_t got = ::read(fd, bytes + done, size - done);
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Stages a connection between a child process and the test's listener, then asks the proxy's
// decision about it. A child connects and signals through `ready`; the test accepts, looks up the
// owner of the client's side and checks the decision. Children that must hold on to something
// block reading `release`, which is never written to: closing its last write end wakes them. A
// child that waits on it must therefore close its own inherited copy of release[1] first, or it
// would keep itself blocked.
class PrivilegedFlowOwner : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root: other users' processes, mounts in namespaces";
        }
        ::chmod(root.path().c_str(), 0755);
        std::filesystem::create_directories(root.path() / "bin");
        bypassed = root.path() / "bin" / "bypassed";
        other = root.path() / "bin" / "other";
        // Both copies have the same contents, so the two programs differ in their path and file,
        // not in what they do.
        for (const auto& copy : {bypassed, other}) {
            std::filesystem::copy_file("/bin/sleep", copy);
            ::chmod(copy.c_str(), 0755);
        }
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener, 8), 0);
        // Port 0 was bound, so the kernel chose a free one. This call writes it back into
        // `address`, which the children later connect to; they must therefore be forked after this
        // point.
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        // Close-on-exec matters here: a child that becomes another program drops its pipe ends by
        // itself. Otherwise a running sleep would hold a copy of release[1], and closing the
        // test's copy would wake nobody.
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
        TransparentProxyShared::ProxyConfig config;
        config.isVpnConnected = true;
        config.bypassApps = {bypassed.string()};
        // Built only now because the bypassed path depends on the temporary folder.
        action.emplace(TransparentProxy::normalisedProxyConfig(config));
    }

    void TearDown() override
    {
        // A child that a test has killed but not waited for is still a zombie, so its pid cannot
        // have passed to another process and a second kill does no harm. A child that was already
        // waited for must be taken off this list by the test.
        for (const pid_t child : children) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        // The value -1 marks a descriptor that was never opened, as after a skipped SetUp, or that
        // a test closed early. Closing release[1] here also wakes a waiting grandchild, which is
        // not in `children`, when a test stopped before releasing it.
        for (const int fd : {listener, ready[0], ready[1], release[0], release[1], accepted}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    // Runs `child` in a forked copy of the test process and records its pid for TearDown. The copy
    // leaves through _exit even when `child` returns, so it never goes on with the test, runs the
    // fixture's destructors or reports results a second time.
    pid_t spawn(const std::function<void()>& child)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            child();
            ::_exit(0);
        }
        children.push_back(pid);
        return pid;
    }

    // Waits for the child's signal, then takes its connection: the client side's address.
    std::optional<sockaddr_in> acceptClient()
    {
        char byte = 0;
        // The signal is sent only after connect succeeded, so a connection is already queued and
        // accept4 does not block. A child that failed sends nothing, and the wait ends in nullopt
        // instead of hanging in accept4.
        if (!readWithin(ready[0], &byte, 1)) {
            return std::nullopt;
        }
        sockaddr_in client{};
        socklen_t length = sizeof client;
        // A test may take several connections in turn; the earlier one is closed so that
        // `accepted` stays the single descriptor TearDown has to close.
        if (accepted >= 0) {
            ::close(accepted);
        }
        accepted = ::accept4(listener, reinterpret_cast<sockaddr*>(&client), &length, SOCK_CLOEXEC);
        if (accepted < 0) {
            return std::nullopt;
        }
        return client;
    }

    // The provider's decision on the flow of that connection, its owner found as the flow source finds it.
    bool staysInTunnel(const sockaddr_in& client, std::optional<NE::SocketOwner>* found = nullptr)
    {
        // A fresh lookup for each call, so no answer carries over from an earlier one. Tests that
        // repeat the question while holders change rely on this; a test about remembered sockets
        // passes its own lookup to the other overload.
        NE::SocketOwnerLookup lookup(Platform::ProcessToken::defaultProcRoot());
        return staysInTunnel(lookup, IPPROTO_TCP, client, address, *action, found);
    }

    static bool staysInTunnel(NE::SocketOwnerLookup& lookup, int protocol, const sockaddr_in& client, const sockaddr_in& server,
                              const TransparentProxy::ProxyFlowAction& decision, std::optional<NE::SocketOwner>* found = nullptr)
    {
        // The client's address comes first because the question is who holds the connecting
        // socket. For TCP the accepted socket has the same two addresses the other way round, and
        // it belongs to the test process.
        const auto owner = lookup.owner(protocol, sideOf(client), sideOf(server));
        if (found) {
            *found = owner;
        }
        NE::Testing::FakeFlowSetup setup;
        // The fake flow carries nothing of the real socket except what the owner lookup found,
        // plus the server's port. The decision therefore rests on the same metadata conversion as
        // a real owner would get, and `found` lets a test see the owner behind it.
        setup.metaData = NE::flowMetaDataForOwner(owner);
        const auto flow = NE::Testing::FakeTCPFlow::make(
            NE::NWEndpoint(NE::NWHostEndpoint{"127.0.0.1", std::to_string(ntohs(server.sin_port))}), setup);
        return decision.staysInTunnel(*flow);
    }

    // For children only: a failure ends the calling process with status 2. The order is what
    // acceptClient depends on, connect first and the byte afterwards. The byte's value is not
    // looked at.
    void connectAndSignal(int socket) const
    {
        char byte = 1;
        if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::write(ready[1], &byte, 1) != 1) {
            ::_exit(2);
        }
    }

    TestSupport::TempRoot root;
    std::filesystem::path bypassed;
    std::filesystem::path other;
    int listener = -1;
    int accepted = -1;
    sockaddr_in address{};
    int ready[2] = {-1, -1};
    int release[2] = {-1, -1};
    std::vector<pid_t> children;
    std::optional<TransparentProxy::ProxyFlowAction> action;
};

TEST_F(PrivilegedFlowOwner, ABorrowedSocketStaysInTheTunnel)
{
    const std::string program = bypassed.string();
    // Makes the socket, forks; the parent becomes the bypassed program, the child connects.
    const pid_t maker = spawn([&] {
        // Made without SOCK_CLOEXEC, so the descriptor survives the maker's exec, and made before
        // the fork, so both processes hold the same socket.
        const int shared = ::socket(AF_INET, SOCK_STREAM, 0);
        const pid_t parent = ::getpid();
        if (::fork() == 0) {
            ::close(release[1]);
            const std::string exe = "/proc/" + std::to_string(parent) + "/exe";
            char target[4096];
            // Connects only once the maker runs the bypassed program, so the test sees the
            // finished arrangement. readlink adds no terminating zero, hence the string built from
            // its length. The wait is bounded at 5000 rounds of about 1 ms; after that it connects
            // anyway.
            for (int wait = 0; wait < 5000; ++wait) {
                const ssize_t length = ::readlink(exe.c_str(), target, sizeof target);
                if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == program) {
                    break;
                }
                ::usleep(1000);
            }
            connectAndSignal(shared);
            char byte = 0;
            // Holds the connection until the test lets go.
            if (::read(release[0], &byte, 1) < 0) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        ::execl(program.c_str(), "bypassed", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    });
    const auto client = acceptClient();
    ASSERT_TRUE(client);
    std::optional<NE::SocketOwner> owner;
    EXPECT_TRUE(staysInTunnel(*client, &owner));
    ASSERT_TRUE(owner);
    // The user is still known although no process is named: an owner without a token is a
    // different result from no owner at all.
    EXPECT_EQ(owner->user, 0u);
    EXPECT_FALSE(owner->token) << "two programs hold the socket: it is neither's";

    // Once the borrower lets go, the bypassed program alone holds the socket: then it is its flow.
    ::close(release[1]);
    release[1] = -1;
    bool leaves = false;
    // The borrower exits in its own time after the pipe closes, so the question is asked again for
    // up to 200 rounds of 10 ms, about two seconds. `owner` keeps the result of the last round for
    // the checks below.
    for (int attempt = 0; attempt < 200 && !leaves; ++attempt) {
        leaves = !staysInTunnel(*client, &owner);
        if (!leaves) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_TRUE(leaves);
    ASSERT_TRUE(owner && owner->token);
    // exec keeps the pid, so the bypassed program still has the pid that spawn returned for the
    // maker.
    EXPECT_EQ(owner->token->pid(), maker);
}

TEST_F(PrivilegedFlowOwner, ASocketKeptOnlyInAnIoUringRingIsStillHeld)
{
    const std::string program = bypassed.string();
    // Connects, lets a child become the bypassed program, then keeps the socket only as a file
    // registered in a ring of its own.
    const pid_t keeper = spawn([&] {
        ::close(release[1]);
        const int shared = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(shared, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::_exit(2);
        }
        // Forked before the ring exists: the child inherits the connected socket but not the ring,
        // so the ring belongs to the keeper alone.
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl(program.c_str(), "bypassed", "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        io_uring_params params{};
        const int ring = static_cast<int>(::syscall(__NR_io_uring_setup, 4, &params));
        int registered[1] = {shared};
        // Registering gives the ring its own reference to the socket. The keeper can then close
        // its descriptor and still hold the socket, with no entry for it among its open
        // descriptors.
        const bool kept = ring >= 0 && ::syscall(__NR_io_uring_register, ring, IORING_REGISTER_FILES, registered, 1) == 0;
        ::close(shared);
        // A first value of -1 tells the test that the ring could not be set up or used, so it
        // skips rather than fails. Otherwise it is the pid of the bypassed program, a grandchild
        // whose pid the test could not learn from spawn.
        const pid_t report[2] = {kept ? child : -1, ::getpid()};
        char byte = 0;
        if (::write(ready[1], report, sizeof report) != sizeof report || ::read(release[0], &byte, 1) < 0) {
            ::_exit(1);
        }
        ::_exit(0);
    });
    pid_t report[2] = {0, 0};
    ASSERT_TRUE(readWithin(ready[0], report, sizeof report));
    if (report[0] < 0) {
        GTEST_SKIP() << "io_uring is not available here";
    }
    // Accepted by hand: acceptClient would wait for a signal byte, but this keeper sends its
    // report instead, and that has already been read.
    sockaddr_in client{};
    socklen_t length = sizeof client;
    accepted = ::accept4(listener, reinterpret_cast<sockaddr*>(&client), &length, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    const std::string exe = "/proc/" + std::to_string(report[0]) + "/exe";
    // The report may arrive before the child's exec, while its exe link still names the test
    // binary. Deciding that early would judge the wrong program.
    for (int wait = 0; wait < 5000 && std::filesystem::read_symlink(exe).string() != program; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(std::filesystem::read_symlink(exe).string(), program);
    std::optional<NE::SocketOwner> owner;
    EXPECT_TRUE(staysInTunnel(client, &owner));
    ASSERT_TRUE(owner);
    EXPECT_FALSE(owner->token) << "the ring's process holds the socket too";

    // Without the ring the bypassed program is its only holder.
    ::close(release[1]);
    release[1] = -1;
    // Waiting for the exit, not just closing the pipe, makes sure the keeper's process is gone
    // before the owner is looked up again.
    ASSERT_EQ(::waitpid(keeper, nullptr, 0), keeper);
    // The keeper has been reaped, so its pid may be reused and must not be killed in TearDown. The
    // bypassed program takes its place so that it does not sleep on after the test.
    children.clear();
    children.push_back(report[0]);
    EXPECT_FALSE(staysInTunnel(client, &owner));
}

// Runs the same steps twice, with and without the mount. In both rows the exe link reads as the
// bypassed path, so the path alone cannot separate the two programs, yet the decisions must
// differ.
TEST_F(PrivilegedFlowOwner, ABindMountOverABypassedPathStaysInTheTunnel)
{
    const std::string program = bypassed.string();
    const std::string impostor = other.string();
    struct Case {
        const char* name;
        bool mountOver;
        bool staysInTunnel;
    };
    for (const auto& row : {Case{"the bypassed program itself", false, false}, Case{"another program mounted over its path", true, true}}) {
        SCOPED_TRACE(row.name);
        const pid_t runner = spawn([&] {
            if (row.mountOver) {
                // A user's own namespaces: the mount is seen by its processes only.
                if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWNS) != 0) {
                    ::_exit(3);
                }
                // Mounts are made private first, so that the bind mount does not spread back to
                // the test's own namespace and cover the real program there as well.
                if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                    || ::mount(impostor.c_str(), program.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                    ::_exit(4);
                }
            }
            const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
            // Connecting before the exec lets the socket pass into the new program. The new
            // namespaces cover users and mounts, not the network, so the listener's loopback
            // address is still reachable.
            connectAndSignal(socket);
            ::execl(program.c_str(), "bypassed", "30", static_cast<char*>(nullptr));
            ::_exit(127);
        });
        const auto client = acceptClient();
        ASSERT_TRUE(client);
        // The decision waits for the exec: until then the flow is the test binary's.
        const std::string exe = "/proc/" + std::to_string(runner) + "/exe";
        for (int wait = 0; wait < 5000 && std::filesystem::read_symlink(exe).string() != program; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(std::filesystem::read_symlink(exe).string(), program);
        std::optional<NE::SocketOwner> owner;
        EXPECT_EQ(staysInTunnel(*client, &owner), row.staysInTunnel);
        // The owner is found in both rows, so the impostor stays in the tunnel because of what it
        // is and not because the lookup came back empty.
        ASSERT_TRUE(owner && owner->token);
        EXPECT_EQ(owner->token->pid(), runner);
        ::kill(runner, SIGKILL);
    }
}

TEST_F(PrivilegedFlowOwner, ARememberedUdpSocketIsJudgedAgainOnceItsHolderExecsAnotherProgram)
{
    // A bypassed shell holds a UDP socket whose flows are remembered, then execs another program
    // that keeps the socket: its next flows are that program's.
    const auto shell = root.path() / "bin" / "bypassed-shell";
    std::filesystem::copy_file("/bin/sh", shell);
    ::chmod(shell.c_str(), 0755);
    TransparentProxyShared::ProxyConfig config;
    config.isVpnConnected = true;
    config.bypassApps = {shell.string()};
    const TransparentProxy::ProxyFlowAction decision(TransparentProxy::normalisedProxyConfig(config));
    const int server = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in serverAddress = address;
    // Port 0 asks for a free UDP port; getsockname below fills in the one chosen, before the child
    // is forked and copies the address.
    serverAddress.sin_port = 0;
    socklen_t length = sizeof serverAddress;
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&serverAddress), sizeof serverAddress), 0);
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&serverAddress), &length), 0);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const std::string program = shell.string();
    const pid_t holder = spawn([&] {
        const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local = address;
        local.sin_port = 0;
        socklen_t size = sizeof local;
        // A UDP server has no accept to learn the client from, so the child sends its own bound
        // address through `ready`. dup2 returns the new descriptor, here 0, so any other result is
        // a failure. With the `go` pipe as standard input, the shell stays in `read line` until
        // the test writes a newline, then execs sleep under the same pid with the socket still
        // open.
        if (::bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
            || ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) != 0
            || ::sendto(socket, "x", 1, 0, reinterpret_cast<const sockaddr*>(&serverAddress), sizeof serverAddress) != 1
            || ::write(ready[1], &local, sizeof local) != sizeof local || ::dup2(go[0], 0) != 0) {
            ::_exit(2);
        }
        ::execl(program.c_str(), "bypassed-shell", "-c", "read line; exec /bin/sleep 30", static_cast<char*>(nullptr));
        ::_exit(127);
    });
    ::close(go[0]);
    sockaddr_in client{};
    ASSERT_TRUE(readWithin(ready[0], &client, sizeof client));
    const auto runs = [&](const std::filesystem::path& file) {
        for (int wait = 0; wait < 5000; ++wait) {
            std::error_code error;
            // Compares the files themselves rather than the link's text, so it also holds where
            // /bin/sleep is a symbolic link. With the error code, a link that cannot be read
            // counts as not yet and does not throw.
            if (std::filesystem::equivalent("/proc/" + std::to_string(holder) + "/exe", file, error)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    ASSERT_TRUE(runs(shell));

    // One lookup serves both questions, since what it remembers from the first is what the second
    // puts to the test.
    NE::SocketOwnerLookup lookup(Platform::ProcessToken::defaultProcRoot());
    EXPECT_FALSE(staysInTunnel(lookup, IPPROTO_UDP, client, serverAddress, decision));
    ASSERT_EQ(::write(go[1], "\n", 1), 1);
    ASSERT_TRUE(runs("/bin/sleep"));
    std::optional<NE::SocketOwner> owner;
    // Socket, addresses, user and pid are the same as before; only the program has changed. An
    // answer remembered for the socket or the pid alone would wrongly let this flow leave the
    // tunnel.
    EXPECT_TRUE(staysInTunnel(lookup, IPPROTO_UDP, client, serverAddress, decision, &owner));
    ASSERT_TRUE(owner && owner->token);
    EXPECT_EQ(owner->token->pid(), holder);
    ::close(go[1]);
    ::close(server);
}

TEST_F(PrivilegedFlowOwner, AnotherUsersManyDescriptorsDoNotHideOrConfuseOwners)
{
    // nobody: 10,000 descriptors and one connection, undumpable (its /proc files are root's).
    constexpr int held = 10000;
    const pid_t nobody = spawn([&] {
        ::close(release[1]);
        // The 64 above the 10000 leave room for the standard streams, the inherited descriptors
        // and the socket. The order of the calls matters: raising the limit and changing the group
        // need root, so setuid comes after them, and the dumpable flag is cleared last because a
        // change of user can reset it.
        const rlimit limit{held + 64, held + 64};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0
            || ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
            ::_exit(1);
        }
        // Opened before the socket, and a new descriptor takes the lowest free number, so the
        // socket's own number lies beyond these ten thousand.
        for (int index = 0; index < held; ++index) {
            if (::open("/dev/null", O_RDONLY) < 0) {
                ::_exit(1);
            }
        }
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        struct stat status {};
        ::fstat(socket, &status);
        const std::uint64_t inode = status.st_ino;
        // The inode goes into the pipe first and the signal byte of connectAndSignal second. The
        // test must read them in that order, or acceptClient would take a byte of the inode for
        // the signal.
        if (::write(ready[1], &inode, sizeof inode) != sizeof inode) {
            ::_exit(1);
        }
        connectAndSignal(socket);
        char byte = 0;
        if (::read(release[0], &byte, 1) < 0) {
            ::_exit(1);
        }
    });
    std::uint64_t inode = 0;
    ASSERT_TRUE(readWithin(ready[0], &inode, sizeof inode));
    const auto client = acceptClient();
    ASSERT_TRUE(client);
    NE::SocketOwnerLookup lookup(Platform::ProcessToken::defaultProcRoot());
    const auto owner = lookup.owner(IPPROTO_TCP, sideOf(*client), sideOf(address));
    ASSERT_TRUE(owner && owner->token && owner->executable);
    EXPECT_EQ(owner->user, 65534u);
    EXPECT_EQ(owner->token->pid(), nobody);
    // Only the socket's user's processes are read.
    EXPECT_EQ(NE::processesHoldingSocketInode(inode, 65534, Platform::ProcessToken::defaultProcRoot()), std::vector<pid_t>{nobody});
    // The same inode asked for under root finds nobody, although it was found for user 65534 just
    // above.
    EXPECT_EQ(NE::processesHoldingSocketInode(inode, 0, Platform::ProcessToken::defaultProcRoot()), std::vector<pid_t>{});

    // Our own connection beside nobody's is still ours.
    const int mine = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Succeeds without an accept: the kernel completes the connection while it waits in the
    // listener's queue.
    ASSERT_EQ(::connect(mine, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ASSERT_EQ(::getsockname(mine, reinterpret_cast<sockaddr*>(&local), &length), 0);
    // Asked of the same lookup and for the same server, so only the client's port tells this
    // connection from nobody's. An answer that mixed them up would give the wrong pid and user.
    const auto self = lookup.owner(IPPROTO_TCP, sideOf(local), sideOf(address));
    ::close(mine);
    ASSERT_TRUE(self && self->token);
    EXPECT_EQ(self->token->pid(), ::getpid());
    EXPECT_EQ(self->user, 0u);
}

} // namespace
