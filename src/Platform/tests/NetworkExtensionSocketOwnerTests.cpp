/*
 * Checks how a socket is traced to the process that owns it, and how the flow source answers when
 * it is not running. Most ownership tests build a small /proc tree in a temporary directory, so
 * inodes, start times and links are chosen by the test. One test instead opens real loopback
 * sockets and expects the lookup to name the test process itself. The flow source tests stay with
 * calls that are refused or do nothing, so no interception is started.
 */
#include "Platform/NetworkExtension/SocketOwnerLookup.hpp"
#include "Platform/NetworkExtension/TransparentProxyFlowSource.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <future>

namespace {

namespace NE = Platform::NetworkExtension;
namespace fs = std::filesystem;

// A /proc laid out by hand: process directories with fd links and the files a token reads.
class FakeSocketProcRoot {
public:
    // The process id in the name keeps test programs running in parallel apart, and leftovers
    // under the same name are cleared first. Two objects in one process would share the directory,
    // so only one may exist at a time.
    FakeSocketProcRoot() : root_(fs::temp_directory_path() / ("ov-sockowner-" + std::to_string(getpid())))
    {
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    ~FakeSocketProcRoot() { fs::remove_all(root_); }

    // Descriptors are numbered by position from 0, so the second target becomes `fd/1`. The links
    // may dangle: a target such as "socket:[4242]" is never opened, only its text counts.
    void addProcess(pid_t pid, const std::vector<std::string>& fdTargets, std::uint64_t startTime, const std::string& exe)
    {
        const auto dir = root_ / std::to_string(pid);
        fs::create_directories(dir / "fd");
        int fd = 0;
        for (const auto& target : fdTargets) {
            fs::create_symlink(target, dir / "fd" / std::to_string(fd++));
        }
        // The start time has to land in field 22 of the stat line, where Linux puts it; the values
        // before it are there to keep that position.
        std::ofstream(dir / "stat") << pid << " (p) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " << startTime << " 0 0\n";
        fs::create_symlink(exe, dir / "exe");
    }

    const fs::path& path() const { return root_; }

private:
    fs::path root_;
};

TEST(NetworkExtensionSocketOwner, FindsEveryProcessHoldingTheSocketInode)
{
    FakeSocketProcRoot proc;
    proc.addProcess(101, {"/dev/null", "socket:[4242]", "pipe:[7]"}, 500, "/usr/bin/first");
    // 424 is the beginning of 4242, so a match on a prefix instead of the whole inode number would
    // give wrong holders.
    proc.addProcess(202, {"socket:[77]", "socket:[424]", "socket:[4242]"}, 600, "/usr/bin/second");
    // A thread with a table of its own holds what its process's table no longer does.
    proc.addProcess(303, {}, 700, "/usr/bin/third");
    fs::create_directories(proc.path() / "303" / "task" / "303" / "fd");
    fs::create_directories(proc.path() / "303" / "task" / "304" / "fd");
    // Only thread 304 has the socket; the process's own `fd` directory is empty, so 303 is found
    // solely through its `task` entries.
    fs::create_symlink("socket:[77]", proc.path() / "303" / "task" / "304" / "fd" / "5");
    // Entries that are no process are skipped.
    fs::create_directories(proc.path() / "self-like");
    // Looks like a process but has no `fd` directory, as when a process ends during the walk; it
    // must be passed over without failing the search.
    fs::create_directories(proc.path() / "404");

    struct Case {
        std::uint64_t inode;
        std::vector<pid_t> holders;
    };
    for (const auto& c : {Case{4242, {101, 202}}, Case{424, {202}}, Case{77, {202, 303}}, Case{42, {}}, Case{0, {}}}) {
        SCOPED_TRACE(c.inode);
        EXPECT_EQ(NE::processesHoldingSocketInode(c.inode, std::nullopt, proc.path()), c.holders);
        // The fake processes belong to whoever runs the test: another user's are not read.
        EXPECT_EQ(NE::processesHoldingSocketInode(c.inode, ::getuid(), proc.path()), c.holders);
        // With a user filter that does not match the owner of the directories, even inodes that
        // are held yield nothing.
        EXPECT_EQ(NE::processesHoldingSocketInode(c.inode, ::getuid() + 1, proc.path()), std::vector<pid_t>{});
    }
    EXPECT_EQ(NE::processesHoldingSocketInode(4242, std::nullopt, proc.path() / "missing"), std::vector<pid_t>{});

    // A walk past its deadline stops and says so; one in time says it went through.
    bool finished = true;
    // `finished` starts out true, so the false checked below must have been written by the walk.
    // The empty result alone could not be told from a socket nobody holds.
    EXPECT_EQ(NE::processesHoldingSocketInode(4242, std::nullopt, proc.path(), std::chrono::steady_clock::now() - std::chrono::seconds(1),
                                              &finished),
              std::vector<pid_t>{});
    EXPECT_FALSE(finished);
    // The flag is false from the call before, so this walk has to set it to true itself.
    EXPECT_EQ(NE::processesHoldingSocketInode(4242, std::nullopt, proc.path(), std::chrono::steady_clock::now() + std::chrono::hours(1),
                                              &finished),
              (std::vector<pid_t>{101, 202}));
    EXPECT_TRUE(finished);
}

TEST(NetworkExtensionSocketOwner, ARingHoldsWhatItListsAndAnythingWhenItsFilesAreNotListed)
{
    // A ring's fdinfo as the kernel writes it; the list of registered files is left out when the
    // kernel could not take the ring's lock at once.
    struct Case {
        const char* name;
        const char* info;
        bool holds;
    };
    // A registered count above zero without any listed entries counts as holding the socket, since
    // it cannot be ruled out. If entries are listed, they decide; a count of 0 or no `UserFiles`
    // line means the ring holds nothing.
    const Case cases[] = {
        {"listed", "SqMask:\t0x3\nUserFiles:\t1\n    0: socket:[4242]\nUserBufs:\t0\n", true},
        {"registered, list left out", "SqMask:\t0x3\nUserFiles:\t1\nUserBufs:\t0\n", true},
        {"another socket listed", "UserFiles:\t2\n    0: socket:[77]\n    1: /dev/null\nUserBufs:\t0\n", false},
        {"none registered", "SqMask:\t0x3\nUserFiles:\t0\nUserBufs:\t0\n", false},
        {"no file table at all", "SqMask:\t0x3\n", false},
    };
    pid_t pid = 500;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSocketProcRoot proc;
        // The ring is the second target and so descriptor 1, which is why its text goes to
        // `fdinfo/1` below. No descriptor links to the socket directly, so a match can only come
        // from the ring.
        proc.addProcess(pid, {"/dev/null", "anon_inode:[io_uring]"}, 900, "/usr/bin/ringer");
        fs::create_directories(proc.path() / std::to_string(pid) / "fdinfo");
        std::ofstream(proc.path() / std::to_string(pid) / "fdinfo" / "1") << c.info;
        EXPECT_EQ(NE::processesHoldingSocketInode(4242, std::nullopt, proc.path()),
                  c.holds ? std::vector<pid_t>{pid} : std::vector<pid_t>{});
    }
}

TEST(NetworkExtensionSocketOwner, MetaDataKeepsTheTokenAndNeverTakesAFileNameForAnIdentifier)
{
    FakeSocketProcRoot proc;
    // The file name has the form of an application identifier, yet the identifier must stay empty:
    // anyone can name a file that way.
    proc.addProcess(101, {}, 500, "/opt/Vendor/bin/com.vendor.app");
    // Linux appends " (deleted)" to the exe link when the program's file has been removed.
    proc.addProcess(102, {}, 501, "/usr/bin/removed (deleted)");
    NE::ApplicationIdentityIndex identities;

    const std::optional<Platform::ProcessToken> tokens[] = {
        Platform::ProcessToken(101, 500),
        Platform::ProcessToken(102, 501),
        // A token of an earlier process with the recycled pid.
        Platform::ProcessToken(101, 499),
        std::nullopt,
    };
    for (const auto& token : tokens) {
        // Each token is tried with an empty index and with none, so a null index must be accepted
        // too.
        for (auto* index : {&identities, static_cast<NE::ApplicationIdentityIndex*>(nullptr)}) {
            const auto metaData = NE::flowMetaDataForProcess(token, proc.path(), index);
            EXPECT_EQ(metaData.sourceAppSigningIdentifier, "");
            // The token is passed on unchanged even if it is stale or absent; only the identifier
            // depends on what can be found out.
            EXPECT_EQ(metaData.sourceAppProcessToken, token);
        }
    }
}

TEST(NetworkExtensionSocketOwner, LookupFindsThisProcessAsOwnerOfItsLoopbackSockets)
{
    // sock_diag needs no privileges for the caller's own namespace.
    NE::SocketOwnerLookup lookup(Platform::ProcessToken::defaultProcRoot());
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the kernel picks a free one, and `getsockname` below reads it back
    // for the client and the lookup.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Completes without an `accept`, because the kernel finishes the handshake for a listening
    // socket and keeps the connection in its backlog.
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    sockaddr_in local{};
    // `getsockname` overwrites the length with the size it wrote, so it is set again before each
    // use.
    length = sizeof local;
    getsockname(client, reinterpret_cast<sockaddr*>(&local), &length);
    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in udpAddress{};
    udpAddress.sin_family = AF_INET;
    ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&udpAddress), sizeof udpAddress), 0);
    length = sizeof udpAddress;
    getsockname(udp, reinterpret_cast<sockaddr*>(&udpAddress), &length);

    auto side = [](const sockaddr_in& a, std::uint32_t host) {
        NE::SocketAddress s;
        s.family = AF_INET;
        const std::uint32_t networkHost = htonl(host);
        std::memcpy(s.bytes.data(), &networkHost, 4);
        s.port = ntohs(a.sin_port);
        return s;
    };
    const auto self = Platform::ProcessToken::current();
    // Asked from the client's side: its own address and port first, the listener's second.
    EXPECT_EQ(lookup.ownerOf(IPPROTO_TCP, side(local, INADDR_LOOPBACK), side(address, INADDR_LOOPBACK)), self);
    // The unconnected UDP socket bound to the wildcard sends from whatever address it routes by.
    EXPECT_EQ(lookup.ownerOf(IPPROTO_UDP, side(udpAddress, INADDR_LOOPBACK), side(address, 0x7f000002)), self);
    // A pair no socket has.
    EXPECT_EQ(lookup.ownerOf(IPPROTO_TCP, side(address, INADDR_LOOPBACK), side(address, 0x7f000002)), std::nullopt);
    close(client);
    close(listener);
    close(udp);
}

TEST(NetworkExtensionFlowSource, SettingsAndStopBeforeStartChangeNothing)
{
    NE::TransparentProxyFlowSource source;
    EXPECT_FALSE(source.isRunning());
    // Stopping a source that was never started must simply return.
    source.stop();
    std::promise<std::optional<Platform::Error>> applied;
    source.setTunnelNetworkSettings(NE::NETransparentProxyNetworkSettings("127.0.0.1"),
                                    [&](std::optional<Platform::Error> error) { applied.set_value(error); });
    // Blocks until the completion has run, so an unanswered call would hang here. The promise also
    // accepts one value only.
    const auto outcome = applied.get_future().get();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->domain(), NE::NETunnelProviderErrorDomain);
    EXPECT_EQ(outcome->code(), static_cast<std::int64_t>(NE::NETunnelProviderErrorCode::networkSettingsFailed));
    EXPECT_EQ(source.protocolConfiguration(), nullptr);
}

TEST(NetworkExtensionFlowSource, StartRefusesOptionsTheTableCannotUse)
{
    NE::TransparentProxyFlowSourceOptions options;
    // Equal marks would make traffic to be bypassed indistinguishable from traffic to be
    // intercepted, so `start` has to refuse them.
    options.table.bypassMark = options.table.interceptMark;
    NE::TransparentProxyFlowSource source(nullptr, options);
    const auto started = source.start(nullptr);
    // An error is returned directly from `start`; an empty optional would mean that it had
    // started.
    ASSERT_TRUE(started);
    EXPECT_EQ(started->code(), static_cast<std::int64_t>(NE::NETunnelProviderErrorCode::networkSettingsInvalid));
    EXPECT_FALSE(source.isRunning());
}

} // namespace
