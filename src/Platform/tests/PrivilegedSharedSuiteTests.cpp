// An application-group suite shared by a root service (this test process) and a program of the
// group run setgid by an unprivileged user, as the installed system shares it; a program
// outside the group gets an error and changes nothing.

#include "Platform/UserDefaults/UserDefaults.hpp"
#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"
#include "tests/support/TrustSandbox.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <system_error>
#include <tuple>
#include <string>
#include <vector>

namespace shared_suite_tests {

using Platform::UserDefaults;
using TestSupport::TrustSandbox;

constexpr const char* kSuite = "group.com.orvanta.sharedtest";

class PrivilegedSharedSuite : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TrustSandbox::available()) {
            GTEST_SKIP() << "needs root and the shadow tools";
        }
        sandbox_.emplace(DEFAULTS_PROBE, PRELOAD_MARKER);
        // The installed layout: the containers' folder is root's, setgid to the group.
        const auto containers = root_.path() / "var/lib/orvanta/group-containers";
        std::filesystem::create_directories(containers);
        ASSERT_EQ(::chown(containers.c_str(), 0, sandbox_->groupId()), 0);
        ASSERT_EQ(::chmod(containers.c_str(), 02770), 0);
        // Other processes see what this one wrote only through the file: one suite object each.
        suite_ = UserDefaults::suite(kSuite);
    }

    TrustSandbox::Run probe(bool setgid, std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), (setgid ? sandbox_->app() : sandbox_->plain()).string());
        return sandbox_->runAsUser(arguments, {"OV_ROOT=" + root_.path().string()});
    }

    std::vector<std::filesystem::path> movedAside() const
    {
        std::vector<std::filesystem::path> found;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(suite_->filePath().parent_path(), error)) {
            if (entry.path().filename().string().find(".corrupt-") != std::string::npos) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    TestSupport::TempRoot root_;
    std::optional<TrustSandbox> sandbox_;
    std::shared_ptr<UserDefaults> suite_;
};

TEST_F(PrivilegedSharedSuite, RootAndTheGroupsProgramShareOneSuiteBothWays)
{
    suite_->set("fromRoot", 1);
    struct stat file {};
    ASSERT_EQ(::stat(suite_->filePath().c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 07777, 0660u);
    EXPECT_EQ(file.st_gid, sandbox_->groupId());
    struct stat folder {};
    ASSERT_EQ(::stat(suite_->filePath().parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 02770u);
    EXPECT_EQ(folder.st_gid, sandbox_->groupId());

    EXPECT_EQ(probe(true, {"get", kSuite, "fromRoot"}).output, "1\n");
    EXPECT_EQ(probe(true, {"set", kSuite, "fromApp", "2"}).output, "set\n");
    EXPECT_EQ(suite_->integer("fromApp"), 2);

    // The program's write reaches this process's observer.
    std::atomic<int> told{0};
    const auto token = suite_->observe("fromApp", [&](const std::string&) { ++told; });
    EXPECT_EQ(probe(true, {"set", kSuite, "fromApp", "3"}).output, "set\n");
    EXPECT_TRUE(TestSupport::eventually([&] { return told.load() > 0; }));
    EXPECT_EQ(suite_->integer("fromApp"), 3);
    suite_->removeObserver(token);

    // And this process's write reaches the program's observer.
    const auto ready = sandbox_->folder() / "marks" / "ready";
    auto waiting = std::async(std::launch::async, [&] {
        return probe(true, {"wait", kSuite, "fromRoot", "5", ready.string()});
    });
    ASSERT_TRUE(TestSupport::eventually([&] { return std::filesystem::exists(ready); }));
    suite_->set("fromRoot", 5);
    EXPECT_EQ(waiting.get().output, "notified\n");
    EXPECT_TRUE(movedAside().empty());
}

TEST_F(PrivilegedSharedSuite, AProgramOutsideTheGroupGetsAnErrorAndChangesNothing)
{
    suite_->set("kept", 7);
    const auto before = suite_->dictionaryRepresentation();
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"get", kSuite, "kept"},
                                                                       {"set", kSuite, "kept", "8"}}) {
        const auto run = probe(false, arguments);
        EXPECT_EQ(run.exitStatus, 1) << run.output;
        EXPECT_EQ(run.output.rfind("error: ", 0), 0u) << run.output;
    }
    EXPECT_EQ(suite_->dictionaryRepresentation(), before);
    // Not being allowed to read a suite never makes it look corrupt.
    EXPECT_TRUE(movedAside().empty());
}

TEST_F(PrivilegedSharedSuite, TheGroupsProgramLeavesTheSuiteAndItsLockTheOwnersTheyHad)
{
    suite_->set("fromRoot", 1);
    const auto owners = [&](const std::string& name) {
        struct stat file {};
        EXPECT_EQ(::stat((suite_->filePath().parent_path() / name).c_str(), &file), 0) << name;
        return std::tuple(file.st_uid, file.st_gid, file.st_mode & 07777);
    };
    const auto file = suite_->filePath().filename().string();
    const auto rootOwned = std::tuple(uid_t(0), sandbox_->groupId(), mode_t(0660));
    for (const int value : {2, 3}) {
        SCOPED_TRACE(value);
        ASSERT_EQ(probe(true, {"set", kSuite, "fromApp", std::to_string(value)}).output, "set\n");
        EXPECT_EQ(suite_->integer("fromApp"), value);
        EXPECT_EQ(suite_->integer("fromRoot"), 1);
        EXPECT_EQ(owners(file), rootOwned);
        EXPECT_EQ(owners(file + ".lock"), rootOwned);
    }
    EXPECT_TRUE(movedAside().empty());
}

TEST_F(PrivilegedSharedSuite, AStoppedProgramHoldingTheLockCostsAWriterItsBoundAndAReaderNothing)
{
    suite_->set("switch", 1);
    const auto ready = sandbox_->folder() / "marks" / "holding";
    auto holder = std::async(std::launch::async, [&] {
        return probe(true, {"hold", kSuite, "fromApp", "9", ready.string()});
    });
    pid_t holderPid = 0;
    ASSERT_TRUE(TestSupport::eventually([&] {
        std::ifstream in(ready);
        return static_cast<bool>(in >> holderPid) && holderPid > 0;
    }));
    // Killed before the futures are waited for, also when an assertion ends the test early.
    std::future<std::string> writes;
    struct Release {
        pid_t pid;
        ~Release() { ::kill(pid, SIGKILL); }
    } release{holderPid};

    EXPECT_EQ(suite_->integer("switch"), 1);
    // Storing what is stored needs no lock; a change gives up with an error, the file as it was.
    writes = std::async(std::launch::async, [&] {
        suite_->set("switch", 1);
        try {
            suite_->set("switch", 2);
            return std::string("stored");
        } catch (const std::system_error& error) {
            return std::string(error.code() == std::errc::timed_out ? "timed out" : error.what());
        }
    });
    ASSERT_EQ(writes.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "a writer still waits on the lock of a stopped program";
    EXPECT_EQ(writes.get(), "timed out");
    EXPECT_EQ(suite_->integer("switch"), 1);
    EXPECT_EQ(suite_->integer("fromApp"), std::nullopt);

    ::kill(holderPid, SIGKILL);
    holder.get();
    suite_->set("switch", 2);
    EXPECT_EQ(suite_->integer("switch"), 2);
}

} // namespace shared_suite_tests
