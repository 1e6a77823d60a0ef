// The event source's process reader against real child processes.

#include "Platform/EndpointSecurity/ProcProcessReader.hpp"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

extern char** environ;

namespace endpointSecurityProcessTests {

// A child that waits until its pipe closes; optionally it first execs `program`, which must wait
// on standard input the same way.
class Child {
public:
    explicit Child(const char* program = nullptr)
    {
        int channel[2];
        if (pipe(channel) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(channel[0], 0);
            close_range(3, ~0U, 0);
            if (program != nullptr) {
                char* const argv[] = {const_cast<char*>(program), nullptr};
                execve(program, argv, environ);
                _exit(127);
            }
            char byte = 0;
            while (read(0, &byte, 1) > 0) {
            }
            _exit(0);
        }
        close(channel[0]);
        input_ = channel[1];
    }

    ~Child() { end(); }

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    void end()
    {
        if (input_ >= 0) {
            close(input_);
            input_ = -1;
        }
        if (pid_ > 0) {
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
};

TEST(ProcProcessReader, TellsTheProcessItsParentOwnerAndExecutable)
{
    Platform::ProcProcessReader reader;
    Child child;
    ASSERT_GT(child.pid(), 0);
    const auto ours = Platform::ProcessToken::current();
    // Again and again: the second read comes from the kept descriptors, the later ones from the
    // kept identity while the process and its parent live; all must say the same.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const auto process = reader.read(child.pid());
        EXPECT_EQ(process.token, *Platform::ProcessToken::forProcess(child.pid()));
        EXPECT_EQ(process.ppid, getpid());
        EXPECT_EQ(process.parentStartTime, ours.startTime());
        EXPECT_EQ(process.euid, geteuid());
        EXPECT_EQ(process.executablePath, std::filesystem::read_symlink("/proc/self/exe").string());
    }
    EXPECT_EQ(reader.pathOfDescriptor(0), std::filesystem::read_symlink("/proc/self/fd/0").string());
}

TEST(ProcProcessReader, AnExecIsSeenAtTheNextReadAndAGoneProcessReadsAsUnknown)
{
    Platform::ProcProcessReader reader;
    // The child waits in cat(1) on its pipe: the same process, another executable.
    const std::filesystem::path cat = std::filesystem::canonical("/bin/cat");
    Child child(cat.c_str());
    ASSERT_GT(child.pid(), 0);
    Platform::ESProcess process;
    // Read until the exec has happened; before it, the child still runs our executable.
    for (int attempt = 0; attempt < 100000 && process.executablePath != cat.string(); ++attempt) {
        process = reader.read(child.pid());
    }
    EXPECT_EQ(process.executablePath, cat.string());
    EXPECT_EQ(process.token, *Platform::ProcessToken::forProcess(child.pid()));

    const pid_t gone = child.pid();
    child.end();
    const auto after = reader.read(gone);
    EXPECT_EQ(after.token, Platform::ProcessToken(gone, 0));
    EXPECT_EQ(after.executablePath, "");
    EXPECT_EQ(after.euid, static_cast<uid_t>(-1));
    EXPECT_EQ(after.ppid, 0);
}

TEST(ProcProcessReader, KeepsAtMostItsCapacityAndStillReadsEveryProcess)
{
    Platform::ProcProcessReader reader(3);
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < 6; ++i) {
        children.push_back(std::make_unique<Child>());
        ASSERT_GT(children.back()->pid(), 0);
    }
    // Round after round, so evicted entries are opened again.
    for (int round = 0; round < 2; ++round) {
        for (const auto& child : children) {
            EXPECT_EQ(reader.read(child->pid()).token, *Platform::ProcessToken::forProcess(child->pid()));
            EXPECT_LE(reader.size(), 3U);
        }
    }
}

// The parent's start time is kept with the child's entry: a parent that exits hands the child to
// another (here the test, made a subreaper), and the next read tells that one.
TEST(ProcProcessReader, AReparentedProcessIsToldItsNewParent)
{
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct Restore {
        ~Restore() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } restore;
    int middleInput[2];
    int grandchildInput[2];
    int report[2];
    ASSERT_EQ(pipe(middleInput), 0);
    ASSERT_EQ(pipe(grandchildInput), 0);
    ASSERT_EQ(pipe(report), 0);
    const pid_t middle = fork();
    if (middle == 0) {
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            dup2(grandchildInput[0], 0);
            close_range(3, ~0U, 0);
            char byte = 0;
            while (read(0, &byte, 1) > 0) {
            }
            _exit(0);
        }
        [[maybe_unused]] const ssize_t written = write(report[1], &grandchild, sizeof grandchild);
        dup2(middleInput[0], 0);
        close_range(3, ~0U, 0);
        char byte = 0;
        while (read(0, &byte, 1) > 0) {
        }
        _exit(0);
    }
    ASSERT_GT(middle, 0);
    close(middleInput[0]);
    close(grandchildInput[0]);
    close(report[1]);
    pid_t grandchild = -1;
    const bool reported = read(report[0], &grandchild, sizeof grandchild) == static_cast<ssize_t>(sizeof grandchild);
    close(report[0]);
    const auto middleToken = Platform::ProcessToken::forProcess(middle);
    Platform::ProcProcessReader reader;
    Platform::ESProcess before;
    if (reported) {
        before = reader.read(grandchild);
        reader.read(grandchild); // the parent now comes from the kept entry
        const auto kept = reader.read(grandchild); // and now from the identity kept while both live
        EXPECT_EQ(kept.ppid, middle);
        EXPECT_EQ(kept.parentStartTime, before.parentStartTime);
    }
    close(middleInput[1]);
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(reported);
    ASSERT_TRUE(middleToken);
    EXPECT_EQ(before.ppid, middle);
    EXPECT_EQ(before.parentStartTime, middleToken->startTime());
    // Reparented once the middle process is gone.
    Platform::ESProcess after;
    for (int attempt = 0; attempt < 100000 && after.ppid != getpid(); ++attempt) {
        after = reader.read(grandchild);
    }
    EXPECT_EQ(after.ppid, getpid());
    EXPECT_EQ(after.parentStartTime, Platform::ProcessToken::current().startTime());
    close(grandchildInput[1]);
    while (waitpid(grandchild, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace endpointSecurityProcessTests
