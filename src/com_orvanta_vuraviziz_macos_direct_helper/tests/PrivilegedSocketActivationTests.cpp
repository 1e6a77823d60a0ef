// The helper program started the way its socket unit starts it: systemd-socket-activate listens at
// the service's path and starts the program on the first connection with the listening socket
// passed (LISTEN_FDS). The helper serves that connection, quits once idle, and the next activation
// brings it back; a socket that is not the service's is refused.

#include "com_orvanta_vuraviziz_macos_direct_helper/HelperProtocol.hpp"

#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/CommandRunner/PosixSpawnCommandRunner.hpp"
#include "Platform/XPC/Listener.hpp"
#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kActivate = "/usr/bin/systemd-socket-activate";
constexpr const char* kService = "com.orvanta.vuraviziz.macos.direct.helper";

// A started process, killed and reaped if the test leaves early.
class Spawned {
public:
    Spawned(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
    {
        std::vector<char*> args;
        for (const auto& argument : argv) {
            args.push_back(const_cast<char*>(argument.c_str()));
        }
        args.push_back(nullptr);
        std::vector<char*> env;
        for (const auto& entry : environment) {
            env.push_back(const_cast<char*>(entry.c_str()));
        }
        env.push_back(nullptr);
        if (::posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), env.data()) != 0) {
            pid_ = -1;
        }
    }
    ~Spawned()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    pid_t pid() const { return pid_; }
    std::string executable() const
    {
        std::error_code error;
        return fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe", error).string();
    }
    // The exit status once it has ended within `limit`; none otherwise.
    std::optional<int> waitExit(std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
};

class PrivilegedSocketActivation : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root: the helper reads a root-owned configuration";
        }
        if (::access(kActivate, X_OK) != 0) {
            GTEST_SKIP() << kActivate << " is not installed (Debian's systemd package ships it)";
        }
        const auto caller = fs::canonical(HELPER_TEST_CALLER);
        nlohmann::json application{{"path", caller.string()},
                                   {"sha256", Platform::CodeSigning::toHex(*Platform::CodeSigning::sha256OfFile(caller))}};
        configuration = root.path() / "helper.json";
        std::ofstream(configuration) << nlohmann::json{{"application", application}}.dump();
        ::chmod(configuration.c_str(), 0600);
        socket = Platform::XPC::Listener::socketPath(kService);
        fs::create_directories(socket.parent_path());
    }

    std::vector<std::string> environment() const
    {
        return {"OV_ROOT=" + root.path().string(), "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    }

    Platform::CommandResult call()
    {
        Platform::Command command(HELPER_TEST_CALLER, {kService, std::string(PrivilegedHelper::HelperMethod::getVersion)});
        command.environment = environment();
        command.timeout = 30s;
        return Platform::PosixSpawnCommandRunner().run(command);
    }

    TestSupport::TempRoot root;
    fs::path configuration;
    fs::path socket;
};

TEST_F(PrivilegedSocketActivation, TheFirstConnectionStartsTheHelperWhichServesQuitsWhenIdleAndComesBack)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("activation " + std::to_string(round + 1));
        // The socket file a stopped socket leaves behind is the manager's to remove (RemoveOnStop).
        fs::remove(socket);
        Spawned manager({kActivate, "-l", socket.string(), "-E", "OV_ROOT", HELPER_PROGRAM, "-c", configuration.string()},
                        environment());
        ASSERT_GT(manager.pid(), 0);
        ASSERT_TRUE(TestSupport::eventually([&] { return fs::exists(socket); }));
        // Nothing runs before a connection arrives.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(manager.executable(), kActivate);

        const auto served = call();
        EXPECT_EQ(served.exitStatus, 0) << served.standardOutput << served.standardError;
        EXPECT_EQ(served.standardOutput.rfind("ok ", 0), 0u) << served.standardOutput;
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(manager.pid()) + "/exe"), fs::canonical(HELPER_PROGRAM));
        // Its one connection gone, the helper ends by itself within its check interval, and
        // leaves the socket file to the manager.
        EXPECT_EQ(manager.waitExit(40s), std::optional<int>(0));
        EXPECT_TRUE(fs::exists(socket));
    }
}

TEST_F(PrivilegedSocketActivation, APassedSocketThatIsNotTheServicesIsRefused)
{
    // Listening, but somewhere else than the service's path.
    const auto elsewhere = root.path() / "elsewhere.sock";
    Spawned manager({kActivate, "-l", elsewhere.string(), "-E", "OV_ROOT", HELPER_PROGRAM, "-c", configuration.string()},
                    environment());
    ASSERT_TRUE(TestSupport::eventually([&] { return fs::exists(elsewhere); }));
    Platform::Command poke("/usr/bin/python3", {"-c", "import socket,sys; socket.socket(socket.AF_UNIX).connect(sys.argv[1])",
                                                elsewhere.string()});
    poke.timeout = 10s;
    Platform::PosixSpawnCommandRunner().run(poke);
    EXPECT_EQ(manager.waitExit(20s), std::optional<int>(1));
    EXPECT_FALSE(fs::exists(socket));
}

} // namespace
