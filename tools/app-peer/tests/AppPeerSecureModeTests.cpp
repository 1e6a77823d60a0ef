// The application stand-in installed setgid to a group the test makes, run by an unprivileged
// user with a hostile OV_ROOT: it connects to the installed socket with the group, then gives the
// group up before its first step, so a file only the group may read stays closed to it.
//
// The child gets a mount namespace of its own in which /run is the test root's, so the installed
// socket path reaches the test's own service.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusInterface.hpp"

#include "Platform/XPC/Connection.hpp"
#include "Platform/XPC/ExportedInterface.hpp"
#include "Platform/XPC/Listener.hpp"
#include "tests/support/MountNamespaceRun.hpp"
#include "tests/support/TempRoot.hpp"
#include "tests/support/TrustSandbox.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace app_peer_secure_mode_tests {

namespace fs = std::filesystem;
using TestSupport::TrustSandbox;

// The effective and saved gids of a live process, from its status.
std::string groupIds(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Gid:", 0) == 0) {
            return line;
        }
    }
    return "";
}

// Runs argv as `user` in a mount namespace where /run is `run`.
TestSupport::NamespaceRun runWithInstalledRun(const fs::path& run, uid_t user, std::vector<std::string> argvText,
                                              std::vector<std::string> envText)
{
    return TestSupport::runAsUserInMountNamespace(user, {TestSupport::bindMount(run.string(), "/run")},
                                                  std::move(argvText), std::move(envText));
}

TEST(AppPeerSecureMode, ConnectsWithTheGroupToTheInstalledSocketAndGivesTheGroupUpBeforeItsSteps)
{
    if (!TrustSandbox::available()) {
        GTEST_SKIP() << "needs root and the shadow tools";
    }
    TestSupport::TempRoot root;
    TrustSandbox sandbox(APP_PEER_PROGRAM, APP_PEER_PROGRAM);
    const std::string group = std::to_string(sandbox.groupId());

    // The service, at the installed socket of the child's view: root:group 0660 in a folder the
    // group may enter.
    const std::string service = "ov-peer-secure-" + std::to_string(::getpid());
    Platform::XPC::ListenerOptions options;
    options.socketGroup = sandbox.groupId();
    auto listener = Platform::XPC::Listener::forService(service, options);
    const auto runFolder = root.path() / "run";
    ASSERT_EQ(::chown((runFolder / "orvanta").c_str(), 0, sandbox.groupId()), 0);
    ASSERT_EQ(::chmod((runFolder / "orvanta").c_str(), 0750), 0);
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(runFolder.c_str(), 0755), 0);

    std::mutex mutex;
    std::vector<std::string> seen;
    auto interface = std::make_shared<Platform::XPC::ExportedInterface>();
    interface->onCall(std::string(Antivirus::ServiceMethod::setupInitialCommunication), [&](const Platform::XPC::Request& request, Platform::XPC::Reply reply) {
        std::lock_guard lock(mutex);
        seen.push_back("connected with gid " + std::to_string(request.peer.gid()));
        reply.send(::getpid());
    });
    interface->onCall(std::string(Antivirus::ServiceMethod::ping), [&](const Platform::XPC::Request& request, Platform::XPC::Reply reply) {
        std::lock_guard lock(mutex);
        seen.push_back("ping from " + groupIds(request.peer.pid()));
        reply.send(nullptr);
    });
    interface->onCall(std::string(Antivirus::ServiceMethod::updateExclusionList), [&](const Platform::XPC::Request&, Platform::XPC::Reply reply) {
        std::lock_guard lock(mutex);
        seen.push_back("exclusions");
        reply.send(nullptr);
    });
    listener->setDelegate([interface](const std::shared_ptr<Platform::XPC::Connection>& connection) {
        connection->setExportedInterface(interface);
        return true;
    });
    listener->resume();

    // A file only the group may read, and a root the caller's environment names.
    const auto groupFile = sandbox.folder() / "group-only.json";
    std::ofstream(groupFile) << "[]";
    ASSERT_EQ(::chown(groupFile.c_str(), 0, sandbox.groupId()), 0);
    ASSERT_EQ(::chmod(groupFile.c_str(), 0640), 0);
    const auto hostile = sandbox.folder() / "hostile";
    fs::create_directories(hostile / "run/orvanta");

    const auto run = runWithInstalledRun(runFolder, sandbox.userId(),
                                         {sandbox.app().string(), "--service", service, "ping",
                                          "exclusions=" + groupFile.string()},
                                         {"PATH=/usr/bin:/bin", "OV_ROOT=" + hostile.string()});
    listener->invalidate();

    // The group reached the service; by the first step it was gone for good, and the group's
    // file could not be read.
    EXPECT_EQ(run.exitStatus, 1) << run.output;
    EXPECT_NE(run.output.find("error cannot read " + groupFile.string()), std::string::npos) << run.output;
    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 2u) << run.output;
    EXPECT_EQ(seen[0], "connected with gid " + group);
    std::stringstream ids(seen[1].substr(seen[1].find("Gid:") + 4));
    for (std::string id; ids >> id;) {
        EXPECT_NE(id, group) << seen[1];
    }
}

} // namespace app_peer_secure_mode_tests
