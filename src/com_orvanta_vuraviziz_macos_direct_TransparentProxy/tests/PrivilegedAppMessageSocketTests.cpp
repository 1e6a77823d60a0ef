// The proxy's message socket against real callers: a group and a user of the test's own, the
// application installed setgid to the group, and programs that are not it.

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/AppMessageServer.hpp"

#include "Platform/CodeSigning/CodeSigning.hpp"

#include "tests/support/TrustSandbox.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

using TransparentProxy::AppMessageServer;
using TransparentProxy::AppMessageServerAccess;

TEST(PrivilegedAppMessageSocket, ServesTheSetgidApplicationAndRefusesEveryoneElse)
{
    if (!TestSupport::TrustSandbox::available()) {
        GTEST_SKIP() << "needs root and the shadow tools";
    }
    TestSupport::TrustSandbox sandbox(MESSAGE_PROBE, PRELOAD_MARKER);
    // The same program with one byte more: setgid to the group, but not the application.
    const auto other = sandbox.folder() / "other";
    std::filesystem::copy_file(sandbox.app(), other);
    std::ofstream(other, std::ios::app) << '\n';
    ASSERT_EQ(::chown(other.c_str(), 0, sandbox.groupId()), 0);
    ASSERT_EQ(::chmod(other.c_str(), 02755), 0);

    AppMessageServerAccess access;
    Platform::CodeSigning::Requirement requirement;
    requirement.executablePath = sandbox.app();
    requirement.sha256 = Platform::CodeSigning::sha256OfFile(sandbox.app());
    requirement.group = sandbox.groupName();
    access.requirement = requirement;
    std::mutex mutex;
    std::vector<std::string> log;
    access.log = [&](const std::string& line) {
        std::lock_guard lock(mutex);
        log.push_back(line);
    };
    // The installed runtime folder: root's, open to the group only.
    const auto runtime = sandbox.folder() / "run" / "orvanta";
    std::filesystem::create_directories(runtime);
    ASSERT_EQ(::chmod(runtime.parent_path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(runtime.c_str(), 0, sandbox.groupId()), 0);
    ASSERT_EQ(::chmod(runtime.c_str(), 0750), 0);
    const auto socketPath = runtime / "proxy.sock";
    AppMessageServer server(
        socketPath, [](AppMessageServer::Data message, AppMessageServer::Reply reply) { reply(std::move(message)); },
        access);

    struct stat file {};
    ASSERT_EQ(::lstat(socketPath.c_str(), &file), 0);
    EXPECT_EQ(file.st_uid, 0u);
    EXPECT_EQ(file.st_gid, sandbox.groupId());
    EXPECT_EQ(file.st_mode & 07777, 0660u);

    struct Case {
        const char* name;
        std::filesystem::path program;
        std::string output;
        bool logged;
    };
    const std::vector<Case> cases = {
        {"the setgid application", sandbox.app(), "served\n", false},
        // The socket's mode stops it before any check runs.
        {"the application's program without the group", sandbox.plain(), "refused: cannot connect: Permission denied\n", false},
        {"another program of the group", other, "refused: closed unanswered\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t before = 0;
        {
            std::lock_guard lock(mutex);
            before = log.size();
        }
        const auto run = sandbox.runAsUser({c.program.string(), socketPath.string()}, {});
        EXPECT_EQ(run.output, c.output);
        std::lock_guard lock(mutex);
        ASSERT_EQ(log.size(), before + (c.logged ? 1 : 0));
        if (c.logged) {
            EXPECT_NE(log.back().find("when it connected, not"), std::string::npos) << log.back();
        }
    }

    // Should the socket and its folder ever be open to all, the check itself still refuses a
    // caller without the group.
    ASSERT_EQ(::chmod(runtime.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(socketPath.c_str(), 0666), 0);
    const auto run = sandbox.runAsUser({sandbox.plain().string(), socketPath.string()}, {});
    EXPECT_EQ(run.output, "refused: closed unanswered\n");
    std::lock_guard lock(mutex);
    EXPECT_NE(log.back().find("neither root nor of group " + sandbox.groupName()), std::string::npos) << log.back();
}

} // namespace
