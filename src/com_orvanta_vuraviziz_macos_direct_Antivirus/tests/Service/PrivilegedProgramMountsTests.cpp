// The antivirus program started without --protect-mount, inside a mount namespace of its own whose
// scratch mount table names only the test's tmpfs: real-time protection guards that file system,
// none of the machine's, and picks up a tmpfs mounted there after the start. What the kernel holds
// is read back from the program's fanotify descriptors (/proc/<pid>/fdinfo).

#include "OVModels/Settings/OVSettingsAntivirusSystemExtension.hpp"
#include "Platform/EndpointSecurity/FanotifyEndpointSecurity.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path programPath()
{
    return fs::read_symlink("/proc/self/exe").parent_path() / "com.orvanta.vuraviziz.macos.direct.Antivirus";
}

// The kernel's own device number of a file system, as fdinfo prints it.
unsigned kernelDevice(const fs::path& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return 0;
    }
    return (major(status.st_dev) << 20) | minor(status.st_dev);
}

// The file systems a process's fanotify groups mark as a whole.
std::set<unsigned> markedFileSystems(pid_t pid)
{
    std::set<unsigned> devices;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fdinfo", error)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find("fanotify sdev:");
            if (at == 0) {
                devices.insert(static_cast<unsigned>(std::stoul(line.substr(14), nullptr, 16)));
            }
        }
    }
    return devices;
}

class PrivilegedProgramMounts : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0 || !Platform::FanotifyEndpointSecurity::available()) {
            GTEST_SKIP() << "needs root and fanotify permission events";
        }
        for (const char* tool : {"/usr/bin/unshare", "/usr/bin/nsenter", "/usr/bin/mount"}) {
            if (::access(tool, X_OK) != 0) {
                GTEST_SKIP() << tool << " is missing (util-linux)";
            }
        }
        first = root.path() / "mnt" / "first";
        later = root.path() / "mnt" / "later";
        fs::create_directories(first);
        fs::create_directories(later);
        fs::create_directories(root.path() / "tables");
        table = root.path() / "tables" / "mountinfo";
        writeTable({"900 1 0:901 / " + first.string() + " rw - tmpfs ovtest-first rw",
                    "901 1 0:902 / " + (root.path() / "proc").string() + " rw - proc proc rw"});
        // Stored as on before the program last stopped (in the direct build's group, the program's):
        // the start-up restores it.
        OVModels::OVSettingsAntivirusSystemExtension(Platform::UserDefaults::suite("Q4XW8ZT2RB.com.orvanta.vpn.direct"))
            .setRealTimeEnabled(true);
    }

    void TearDown() override
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        if (output >= 0) {
            ::close(output);
        }
    }

    void writeTable(const std::vector<std::string>& lines)
    {
        const auto next = table.string() + ".next";
        {
            std::ofstream out(next);
            for (const auto& line : lines) {
                out << line << '\n';
            }
        }
        fs::rename(next, table);
    }

    // The program in a private mount namespace, its first tmpfs mounted before it starts, its
    // standard output on a pipe.
    void start()
    {
        int pipeFds[2];
        ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        const std::string script = "/usr/bin/mount -t tmpfs ovtest-first \"$1\" && exec \"$2\" --mount-table \"$3\" "
                                   "--service-name av-mounts-test --camera-device \"$1/video*\"";
        std::vector<std::string> args{"/usr/bin/unshare", "--mount", "--propagation", "private", "--",
                                      "/bin/sh", "-c", script, "sh", first.string(), programPath().string(),
                                      table.string()};
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        output = pipeFds[0];
    }

    // Reads the program's output until `line` has come; false when it does not within the limit.
    bool waitForLine(const std::string& line)
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (printed.find(line + "\n") != std::string::npos) {
                return true;
            }
            pollfd entry{output, POLLIN, 0};
            if (::poll(&entry, 1, 200) > 0) {
                char buffer[4096];
                const ssize_t count = ::read(output, buffer, sizeof buffer);
                if (count <= 0) {
                    return printed.find(line + "\n") != std::string::npos;
                }
                printed.append(buffer, static_cast<std::size_t>(count));
            }
        }
        return false;
    }

    // A path as the program's mount namespace sees it.
    fs::path inProgram(const fs::path& path) const
    {
        return fs::path("/proc/" + std::to_string(pid) + "/root") / path.relative_path();
    }

    TestSupport::TempRoot root;
    fs::path first;
    fs::path later;
    fs::path table;
    pid_t pid = -1;
    int output = -1;
    std::string printed;
};

TEST_F(PrivilegedProgramMounts, WithoutNamedMountsTheLocalFileSystemsOfTheTableAreGuardedAndLaterOnesJoin)
{
    start();
    ASSERT_TRUE(waitForLine("Antivirus: guarding " + first.string())) << printed;
    const unsigned firstDevice = kernelDevice(inProgram(first));
    ASSERT_NE(firstDevice, kernelDevice("/")) << "the scratch tmpfs is not mounted in the program's namespace";
    ASSERT_TRUE(TestSupport::eventually([&] { return markedFileSystems(pid).count(firstDevice) == 1; }, 30s)) << printed;
    // The pseudo file system of the table and the machine's own file systems are not marked.
    for (const auto& machine : {fs::path("/"), fs::path("/proc"), fs::temp_directory_path()}) {
        EXPECT_EQ(markedFileSystems(pid).count(kernelDevice(machine)), 0u) << machine;
    }
    EXPECT_EQ(printed.find("guarding " + (root.path() / "proc").string()), std::string::npos) << printed;

    const auto nsenter = [&](std::vector<std::string> command) {
        std::vector<std::string> args{"/usr/bin/nsenter", "--target", std::to_string(pid), "--mount", "--"};
        args.insert(args.end(), command.begin(), command.end());
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        pid_t child = -1;
        if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            return -1;
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    ASSERT_EQ(nsenter({"/usr/bin/mount", "-t", "tmpfs", "ovtest-later", later.string()}), 0);
    writeTable({"900 1 0:901 / " + first.string() + " rw - tmpfs ovtest-first rw",
                "901 1 0:902 / " + (root.path() / "proc").string() + " rw - proc proc rw",
                "902 1 0:903 / " + later.string() + " rw - tmpfs ovtest-later rw"});
    ASSERT_TRUE(waitForLine("Antivirus: guarding " + later.string())) << printed;
    const unsigned laterDevice = kernelDevice(inProgram(later));
    ASSERT_NE(laterDevice, firstDevice);
    EXPECT_TRUE(TestSupport::eventually([&] { return markedFileSystems(pid).count(laterDevice) == 1; }, 10s));
    EXPECT_EQ(markedFileSystems(pid).count(firstDevice), 1u);
}

// A file system is marked whole: a named path that is not the mount point of a whole file system
// would guard everything else on it, so the program refuses to start and says why.
TEST_F(PrivilegedProgramMounts, ANamedPathThatIsNotAWholeFileSystemIsRefused)
{
    const fs::path bound = root.path() / "mnt" / "bound";
    const fs::path plain = root.path() / "plain";
    fs::create_directories(bound);
    fs::create_directories(plain);
    struct Case {
        const char* name;
        fs::path named;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"a bind mount of a sub-folder", bound, "bind mount of the folder /sub"},
        {"a folder inside the file system", first / "sub", "not a mount point"},
        {"a plain folder", plain, "not a mount point"},
        {"a missing path", root.path() / "missing", "no such folder"},
        {"a relative path", "mnt/first", "not an absolute path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int errors[2];
        ASSERT_EQ(::pipe2(errors, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
        // The tmpfs, a sub-folder of it bound elsewhere; all of it gone with the namespace.
        const std::string script = "/usr/bin/mount -t tmpfs ovtest-bind \"$1\" && mkdir \"$1/sub\" && "
                                   "/usr/bin/mount --bind \"$1/sub\" \"$2\" && exec \"$3\" --protect-mount \"$4\" "
                                   "--service-name av-mounts-refusal-test";
        std::vector<std::string> args{"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                                      script, "sh", first.string(), bound.string(), programPath().string(),
                                      c.named.string()};
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        pid_t child = -1;
        ASSERT_EQ(::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(errors[1]);
        // A program that took the path would run on: it is stopped once the limit has passed.
        std::string said;
        bool ended = false;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            pollfd entry{errors[0], POLLIN, 0};
            if (::poll(&entry, 1, 200) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t count = ::read(errors[0], buffer, sizeof buffer);
            ended = count <= 0;
            said.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
        }
        ::close(errors[0]);
        int status = 0;
        if (!ended) {
            ::kill(child, SIGTERM);
            ::waitpid(child, &status, 0);
            ADD_FAILURE() << "the program started with " << c.named << ": " << said;
            continue;
        }
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << said;
        EXPECT_EQ(WEXITSTATUS(status), 2) << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        EXPECT_NE(said.find("--protect-mount " + c.named.string()), std::string::npos) << said;
    }
}

} // namespace
