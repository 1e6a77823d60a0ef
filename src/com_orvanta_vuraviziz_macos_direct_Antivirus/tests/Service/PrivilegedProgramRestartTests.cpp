// The antivirus program guarding a tmpfs of the test's own is killed, as a crash would end it,
// while a program of the application group, run by another user, is stopped holding the lock of
// the shared settings suite. Started again with the same arguments and folders, the program
// brings real-time protection back from the stored switches by itself, answers calls, and
// refuses a change of a switch with the settings error after its bounded wait for the lock.
//
// The opener of the test files is a child of a shell, never of this process: the program lets
// the application it serves and that application's children open anything.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/ProgramServiceTestSupport.hpp"

#include "Platform/EndpointSecurity/FanotifyEndpointSecurity.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "tests/support/FanotifySandbox.hpp"
#include "tests/support/TrustSandbox.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <sstream>

namespace {

using namespace ProgramServiceTesting;
using namespace std::chrono_literals;
using TestSupport::TrustSandbox;

// The program's settings suite (the direct build's group).
constexpr const char* kSuite = "Q4XW8ZT2RB.com.orvanta.vpn.direct";

class PrivilegedProgramRestart : public ProgramServiceTest {
protected:
    void SetUp() override
    {
        if (!TrustSandbox::available() || !Platform::FanotifyEndpointSecurity::available()) {
            GTEST_SKIP() << "needs root, the shadow tools and fanotify permission events";
        }
        ProgramServiceTest::SetUp();
        guarded_.emplace();
        sandbox_.emplace(DEFAULTS_PROBE, DEFAULTS_PROBE);
        // The installed layout, so the group's program may write the suite the program makes.
        ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
        const auto containers = root_.path() / "var/lib/orvanta/group-containers";
        fs::create_directories(containers);
        ASSERT_EQ(::chown(containers.c_str(), 0, sandbox_->groupId()), 0);
        ASSERT_EQ(::chmod(containers.c_str(), 02770), 0);
        requireExecutable("/proc/self/exe");
        arguments_ = {"--protect-mount", guarded_->root().string(), "--camera-device",
                      (guarded_->root() / "video*").string()};
    }

    void TearDown() override
    {
        // The holder first: a user with a process left cannot be removed.
        releaseHolder();
        ProgramServiceTest::TearDown();
        sandbox_.reset();
        guarded_.reset();
    }

    fs::path suiteFolder() const
    {
        return root_.path() / "var/lib/orvanta/group-containers" / kSuite / "Library/Preferences";
    }

    // The group's program, run by the test user, writes a key of its own and stops itself while
    // it holds the suite lock; its pid once the kernel shows it stopped with the lock.
    pid_t stopHolderWithTheLock()
    {
        const auto ready = holding();
        holder_ = std::async(std::launch::async, [this, ready] {
            return sandbox_->runAsUser({sandbox_->app().string(), "hold", kSuite, "probeKey", "9", ready.string()},
                                       {"OV_ROOT=" + root_.path().string()});
        });
        const bool stopped = TestSupport::eventually(
            [&] {
                std::ifstream in(ready);
                return static_cast<bool>(in >> holderPid_) && holderPid_ > 0 && state(holderPid_) == 'T';
            },
            20s);
        return stopped && holdsLock(holderPid_) ? holderPid_ : -1;
    }

    fs::path holding() const { return sandbox_->folder() / "marks" / "holding"; }

    // Also when the test ended before it read the holder's pid: the holder may have stopped since.
    void releaseHolder()
    {
        if (!holder_.valid()) {
            return;
        }
        while (holderPid_ <= 0 && holder_.wait_for(1s) != std::future_status::ready) {
            std::ifstream(holding()) >> holderPid_;
        }
        if (holderPid_ > 0) {
            ::kill(holderPid_, SIGKILL);
            holderPid_ = -1;
        }
        holder_.get();
    }

    static char state(pid_t pid)
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(in, line);
        const auto end = line.rfind(')');
        return end == std::string::npos || end + 2 >= line.size() ? '?' : line[end + 2];
    }

    // Whether /proc/locks shows `pid` holding the suite lock file exclusively.
    bool holdsLock(pid_t pid) const
    {
        struct stat lock {};
        if (::stat((suiteFolder() / (std::string(kSuite) + ".json.lock")).c_str(), &lock) != 0) {
            return false;
        }
        std::ifstream in("/proc/locks");
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string number, kind, mode, access, owner, file;
            fields >> number >> kind >> mode >> access >> owner >> file;
            if (kind == "FLOCK" && access == "WRITE" && owner == std::to_string(pid)
                && file.size() > std::to_string(lock.st_ino).size()
                && file.substr(file.rfind(':') + 1) == std::to_string(lock.st_ino)) {
                return true;
            }
        }
        return false;
    }

    void crashAndRestart()
    {
        if (app_) {
            app_->invalidate();
            app_.reset();
        }
        ASSERT_EQ(::kill(pid_, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid_, &status, 0), pid_);
        pid_ = -1;
        startProgram(arguments_);
    }

    // A fresh EICAR file on the guarded tmpfs opened by a process that is neither the application
    // nor its child: true when the open is refused, false when it goes through.
    bool freshEicarRefused()
    {
        const auto path = guarded_->write("eicar-" + std::to_string(++files_) + ".com", kEicar);
        const std::string said = openedByAnother(path);
        EXPECT_TRUE(said == "opened\n" || said.find("Operation not permitted") != std::string::npos) << said;
        return said.find("Operation not permitted") != std::string::npos;
    }

    // "opened", or what head said when it could not open.
    static std::string openedByAnother(const fs::path& path)
    {
        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0) {
            return "no pipe";
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
        std::vector<std::string> args{"/bin/sh", "-c", "/usr/bin/head -c1 -- \"$1\" >/dev/null && echo opened", "sh",
                                      path.string()};
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        pid_t shell = -1;
        const int spawned = ::posix_spawn(&shell, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        std::string said;
        char buffer[512];
        for (ssize_t n; spawned == 0 && (n = ::read(output[0], buffer, sizeof buffer)) > 0;) {
            said.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(output[0]);
        if (spawned != 0) {
            return "not spawned";
        }
        int status = 0;
        ::waitpid(shell, &status, 0);
        return said;
    }

    bool refusedWithin(std::chrono::milliseconds limit)
    {
        return TestSupport::eventually(
            [&] {
                if (freshEicarRefused()) {
                    return true;
                }
                std::this_thread::sleep_for(100ms);
                return false;
            },
            limit);
    }

    static Payload features(bool realTime, bool externalScan)
    {
        return {{"realTimeEnabled", realTime},
                {"webcamEnabled", false},
                {"ransomwareEnabled", false},
                {"externalScanEnabled", externalScan}};
    }

    std::optional<TestSupport::FanotifySandbox> guarded_;
    std::optional<TrustSandbox> sandbox_;
    std::vector<std::string> arguments_;
    std::future<TrustSandbox::Run> holder_;
    pid_t holderPid_ = -1;
    int files_ = 0;
};

TEST_F(PrivilegedProgramRestart, AfterACrashProtectionComesBackWhileAStoppedUserProgramHoldsTheSettingsLock)
{
    startProgram(arguments_);
    ASSERT_TRUE(connectAsApplication().ok());
    setUpEngine();
    ASSERT_FALSE(errorReply(ServiceMethod::configureFeatures, features(true, false)));
    ASSERT_TRUE(refusedWithin(10s)) << "real-time protection did not come on";

    ASSERT_GT(stopHolderWithTheLock(), 0) << "the group's program did not stop holding the suite lock";

    // Without a call from the application. A start that stored its switches would wait out the
    // lock for each of them (5 s a write) before it guarded anything; one that reads them guards
    // within a fraction of a second.
    crashAndRestart();
    EXPECT_TRUE(refusedWithin(10s)) << "real-time protection stayed off after the restart";

    ASSERT_TRUE(connectAsApplication().ok());
    EXPECT_FALSE(errorReply(ServiceMethod::ping));
    // A change needs the lock: refused once the wait is over, with nothing switched.
    const auto asked = std::chrono::steady_clock::now();
    const auto refused = errorReply(ServiceMethod::configureFeatures, features(true, true));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 20s) << "the change waited on the stopped program";
    ASSERT_TRUE(refused) << "a change was stored under another process's lock";
    EXPECT_EQ(refused->domain(), "Antivirus.Settings");
    EXPECT_EQ(refused->code(), ETIMEDOUT);
    const auto suite = Platform::UserDefaults::suite(kSuite);
    EXPECT_EQ(suite->boolean("avSysEx_externalScanEnabled"), false);
    EXPECT_TRUE(freshEicarRefused());

    releaseHolder();
    EXPECT_FALSE(errorReply(ServiceMethod::configureFeatures, features(true, true)));
    EXPECT_EQ(suite->boolean("avSysEx_externalScanEnabled"), true);
    EXPECT_TRUE(freshEicarRefused());
}

} // namespace
