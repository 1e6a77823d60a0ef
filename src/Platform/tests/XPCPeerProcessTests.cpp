/*
 * Runs a service inside the test process, lets a second process connect to it over its Unix
 * socket, and checks both the identity recorded for that peer and the verdict a code signing check
 * gives on it. The listener's delegate hands the identity to the test thread through a promise, so
 * the test blocks until the peer has connected. One test forks itself and sees the verdict change
 * once the child is dead; the other starts Python and sees the verdict depend on which path and
 * hash are required.
 */
#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/CommandRunner/PosixSpawnCommandRunner.hpp"
#include "Platform/XPC/Listener.hpp"
#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>

namespace xpc_peer_process_tests {

using namespace Platform::XPC;
using namespace Platform::CodeSigning;

namespace {

// A service that records the identity of its first peer.
struct IdentifyingService {
    IdentifyingService()
    {
        listener = Listener::forService("com.orvanta.test.peer");
        listener->setDelegate([this](const std::shared_ptr<Connection>& connection) {
            // A connection without an identity is turned away before the promise is touched, so
            // the waiting test then times out instead of reading an empty optional.
            if (!connection->peerIdentity()) {
                return false;
            }
            accepted = connection;
            // A promise takes one value: a second accepted peer would make this throw, so each
            // test connects just one.
            identity.set_value(*connection->peerIdentity());
            return true;
        });
        listener->resume();
    }
    ~IdentifyingService()
    {
        // The listener goes first so that no new peer arrives, then the empty sync waits on the
        // connection's queue before the members are destroyed.
        listener->invalidate();
        if (accepted) {
            accepted->invalidate();
            accepted->queue().sync([] {});
        }
    }
    std::optional<PeerIdentity> waitForPeer()
    {
        // get_future may be called once per promise, so this is good for one call per service.
        auto future = identity.get_future();
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            return std::nullopt;
        }
        return future.get();
    }

    std::shared_ptr<Listener> listener;
    std::shared_ptr<Connection> accepted;
    std::promise<PeerIdentity> identity;
};

} // namespace

TEST(XPCPeerProcessTest, AForkedChildIsKnownByTheSocketAndFailsTheCheckOnceItHasGone)
{
    TestSupport::TempRoot root;
    IdentifyingService service;
    // The address is filled in before the fork because building the path allocates, which the
    // child must not do. Zeroed storage and the size minus one keep the path terminated.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = Listener::socketPath("com.orvanta.test.peer").string();
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls here: connect, then wait for the parent to close.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            ::_exit(1);
        }
        char byte;
        while (::read(fd, &byte, 1) > 0) {
        }
        ::_exit(0);
    }

    const auto peer = service.waitForPeer();
    ASSERT_TRUE(peer.has_value());
    const PeerIdentity self = PeerIdentity::current();
    EXPECT_EQ(peer->pid(), child);
    EXPECT_NE(peer->pid(), ::getpid());
    EXPECT_EQ(peer->uid(), ::geteuid());
    EXPECT_EQ(peer->gid(), ::getegid());
    EXPECT_EQ(peer->startTime(), Platform::ProcessToken::forProcess(child)->startTime());
    // The child was forked without an exec, so it still runs this test's own binary.
    EXPECT_EQ(peer->executablePath(), self.executablePath());
    EXPECT_GE(peer->pidfd(), 0);
    EXPECT_TRUE(peer->isAlive());

    const Requirement ours{self.executablePath(), sha256OfFile(self.executablePath()), std::nullopt, std::nullopt};
    ProcCodeSigningChecker checker;
    const Verdict running = checker.checkProcess(*peer, ours);
    EXPECT_TRUE(running.accepted()) << running.message;

    ::kill(child, SIGKILL);
    int status = 0;
    // Reaping makes the end certain and releases the pid for reuse. The requirement below is the
    // one accepted above, so only the death explains the refusal.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The pidfd knows the process is gone, whoever gets its pid next.
    EXPECT_FALSE(peer->isAlive());
    EXPECT_EQ(checker.checkProcess(*peer, ours).refusal, Refusal::processGone);
}

TEST(XPCPeerProcessTest, AnotherProgramIsNamedByItsOwnExecutable)
{
    const std::filesystem::path python = "/usr/bin/python3";
    if (!std::filesystem::exists(python)) {
        GTEST_SKIP() << "no /usr/bin/python3";
    }
    TestSupport::TempRoot root;
    IdentifyingService service;
    const std::string path = Listener::socketPath("com.orvanta.test.peer").string();
    Platform::PosixSpawnCommandRunner runner;
    // The script blocks in recv after connecting, which keeps the process alive while it is
    // checked.
    const auto launched = runner.launch(
        {python, {"-c", "import socket,sys\ns=socket.socket(socket.AF_UNIX)\ns.connect(sys.argv[1])\ns.recv(1)", path}});
    ASSERT_TRUE(launched.started);

    const auto peer = service.waitForPeer();
    ASSERT_TRUE(peer.has_value());
    // The peer is reported by its resolved path, so a symlink at the usual name has to be followed
    // before comparing.
    const std::filesystem::path real = std::filesystem::canonical(python);
    EXPECT_EQ(peer->pid(), launched.pid);
    EXPECT_EQ(peer->executablePath(), real.string());

    ProcCodeSigningChecker checker;
    const PeerIdentity self = PeerIdentity::current();
    const Requirement ours{self.executablePath(), sha256OfFile(self.executablePath()), std::nullopt, std::nullopt};
    EXPECT_EQ(checker.checkProcess(*peer, ours).refusal, Refusal::wrongPath);
    const Requirement its{real, sha256OfFile(real), std::nullopt, std::nullopt};
    const Verdict verdict = checker.checkProcess(*peer, its);
    EXPECT_TRUE(verdict.accepted()) << verdict.message;
    ::kill(launched.pid, SIGKILL);
}

} // namespace xpc_peer_process_tests
