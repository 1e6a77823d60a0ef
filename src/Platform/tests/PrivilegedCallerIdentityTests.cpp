// Who a service may serve, tried with real processes of a user and a group the test makes: the
// application installed setgid to the group is served and no library can be preloaded into
// it; the same program without setgid, another program and a client that connects first and
// exec's the application afterwards are all refused, each with its reason.

#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/XPC/Listener.hpp"
#include "tests/support/TempRoot.hpp"
#include "tests/support/TrustSandbox.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

namespace caller_identity_tests {

using Platform::CodeSigning::ProcCodeSigningChecker;
using Platform::CodeSigning::Requirement;
using TestSupport::TrustSandbox;

class PrivilegedCallerIdentity : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp() keeps the test body from running, so no test touches sandbox_ while it
        // is empty.
        if (!TrustSandbox::available()) {
            GTEST_SKIP() << "needs root and the shadow tools";
        }
        sandbox_.emplace(XPC_PROBE, PRELOAD_MARKER);
        requirement_.executablePath = sandbox_->app();
        // The hash covers the contents only, so it stays valid when a test later changes the mode
        // of the application with chmod().
        requirement_.sha256 = Platform::CodeSigning::sha256OfFile(sandbox_->app());
        requirement_.group = sandbox_->groupName();
    }

    // A service whose delegate is the real check; it records why it refused.
    std::shared_ptr<Platform::XPC::Listener> serve(const std::string& name, Platform::XPC::ListenerOptions options)
    {
        auto listener = Platform::XPC::Listener::forService(name, options);
        // The delegate captures the fixture, so the listener must not outlive it; the tests call
        // invalidate() before they end.
        listener->setDelegate([this](const std::shared_ptr<Platform::XPC::Connection>& connection) {
            // A caller whose identity cannot be had is refused and never reaches the check.
            const auto peer = connection->peerIdentity();
            const auto verdict = peer ? checker_.checkProcess(*peer, requirement_)
                                      : Platform::CodeSigning::Verdict::refuse(
                                            Platform::CodeSigning::Refusal::processGone, "no identity");
            // The lock guards only the list of reasons, and the check has finished by then. The
            // reason is stored before the answer is returned, so once a client has been told of
            // its refusal the test finds the reason here.
            std::lock_guard lock(mutex_);
            if (!verdict) {
                refusals_.push_back(verdict.message);
            }
            return verdict.accepted();
        });
        // Connections are taken up only now, after the delegate is in place.
        listener->resume();
        return listener;
    }

    std::vector<std::string> refusals()
    {
        // Hands out a copy made under the lock, which the test can read while the service goes on.
        std::lock_guard lock(mutex_);
        return refusals_;
    }

    std::vector<std::string> environment(bool preload) const
    {
        std::vector<std::string> env{"OV_ROOT=" + root_.path().string(), "PATH=/usr/bin:/bin"};
        if (preload) {
            env.push_back("LD_PRELOAD=" + sandbox_->library().string());
        }
        return env;
    }

    TestSupport::TempRoot root_;
    std::optional<TrustSandbox> sandbox_;
    Requirement requirement_;
    ProcCodeSigningChecker checker_;
    std::mutex mutex_;
    std::vector<std::string> refusals_;
};

TEST_F(PrivilegedCallerIdentity, OnlyTheSetgidApplicationIsServedAndNothingIsPreloadedIntoIt)
{
    // The socket is open to everyone here, so every refusal below is the check's own.
    Platform::XPC::ListenerOptions open;
    open.socketMode = 0666;
    auto listener = serve("identity", open);
    const std::string app = sandbox_->app().string();

    struct Case {
        const char* name;
        std::vector<std::string> argv;
        bool preload;
        bool setgid;
        bool served;
        // Whether the library is expected to have left its mark file, which shows that it was
        // loaded.
        bool preloaded;
    };
    // For a setgid program the dynamic loader ignores a preload path that contains a slash, so the
    // first row leaves no mark. The third row uses the same library without setgid and does leave
    // one, which shows that the library works and that the missing mark means something.
    const std::vector<Case> cases = {
        {"the setgid application, with a library preloaded", {app, "call", "identity"}, true, true, true, false},
        {"the application without setgid", {app, "call", "identity"}, false, false, false, false},
        {"the application without setgid, with a library preloaded", {app, "call", "identity"}, true, false, false,
         true},
        {"another copy of the program, as another user", {sandbox_->plain().string(), "call", "identity"}, false, true,
         false, false},
        {"a client that connects, then exec's the application",
         {sandbox_->plain().string(), "connect-then-exec", "identity", app}, false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A mark left by an earlier row would otherwise count for this one.
        std::filesystem::remove(sandbox_->mark());
        // The bit 02000 is setgid. Some rows run the plain program and yet keep the bit on the
        // application, so that the caller is what makes the difference.
        ASSERT_EQ(::chmod(app.c_str(), c.setgid ? 02755 : 0755), 0);
        const auto before = refusals().size();
        const auto run = sandbox_->runAsUser(c.argv, environment(c.preload));
        // rfind() with position 0 tests for a prefix, so the client may print details after the
        // word.
        EXPECT_EQ(run.output.rfind(c.served ? "served" : "refused", 0), 0u) << run.output;
        EXPECT_EQ(std::filesystem::exists(sandbox_->mark()), c.preloaded);
        const auto after = refusals();
        if (c.served) {
            EXPECT_EQ(after.size(), before);
        } else {
            // There must be exactly one new refusal and it must name the group rule; a refusal for
            // a changed hash, say, would fail the row.
            ASSERT_EQ(after.size(), before + 1);
            EXPECT_NE(after.back().find("neither root nor of group " + sandbox_->groupName()), std::string::npos)
                << after.back();
        }
    }
    listener->invalidate();
}

TEST_F(PrivilegedCallerIdentity, TheSocketAdmitsOnlyRootAndTheGroup)
{
    Platform::XPC::ListenerOptions options;
    options.socketGroup = sandbox_->groupId();
    auto listener = serve("grouped", options);

    struct stat socket {};
    ASSERT_EQ(::lstat(Platform::XPC::Listener::socketPath("grouped").c_str(), &socket), 0);
    // The mask drops the file type bits and keeps the permissions: reading and writing for owner
    // and group, nothing for others.
    EXPECT_EQ(socket.st_mode & 07777, 0660u);
    EXPECT_EQ(socket.st_uid, 0u);
    EXPECT_EQ(socket.st_gid, sandbox_->groupId());

    // The setgid application reaches the service; the user's own program cannot even connect.
    EXPECT_EQ(sandbox_->runAsUser({sandbox_->app().string(), "call", "grouped"}, environment(false)).output, "served\n");
    const auto outsider = sandbox_->runAsUser({sandbox_->plain().string(), "call", "grouped"}, environment(false));
    EXPECT_EQ(outsider.output.rfind("refused", 0), 0u) << outsider.output;
    // The outsider was turned away by the mode of the socket before the delegate was asked, so no
    // reason was recorded.
    EXPECT_TRUE(refusals().empty());
    listener->invalidate();
}

} // namespace caller_identity_tests
