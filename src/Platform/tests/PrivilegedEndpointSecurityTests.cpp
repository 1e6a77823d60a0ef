// The fanotify source against real openers (forked children) on a tmpfs of the test's own.

#include "Platform/EndpointSecurity/FanotifyEndpointSecurity.hpp"
#include "Platform/EndpointSecurity/ProcProcessReader.hpp"
#include "Platform/Volumes/Volumes.hpp"
#include "tests/support/FanotifySandbox.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <time.h>

extern char** environ;

namespace privilegedEndpointSecurityTests {

using namespace std::chrono_literals;
using Platform::ESEventType;
using Platform::ESMessagePtr;

// Children do only async-signal-safe calls after fork. Each first closes the descriptors it
// inherited: a copy of the client's group would keep the group, and so its own wait, alive.
void closeInherited()
{
    // Closes everything from descriptor 3 up and keeps standard input, output and error.
    close_range(3, ~0U, 0);
}

// A child that opens `path` `times` times (each a separate open event) and exits.
pid_t forkOpen(const std::filesystem::path& path, int times = 1)
{
    const pid_t pid = fork();
    if (pid == 0) {
        closeInherited();
        for (int i = 0; i < times; ++i) {
            const int fd = open(path.c_str(), O_RDONLY);
            if (fd < 0) {
                // The error number becomes the exit status, so the test can tell a denied open by
                // EPERM.
                _exit(errno);
            }
            close(fd);
        }
        // _exit() skips the exit handlers and stream buffers copied from the parent, which must
        // not run or be written twice.
        _exit(0);
    }
    return pid;
}

// If the exec succeeds the exit status is the program's own, otherwise it is the error number. A
// denied exec therefore shows as EPERM.
pid_t forkExec(const std::filesystem::path& path)
{
    const pid_t pid = fork();
    if (pid == 0) {
        closeInherited();
        char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
        execve(path.c_str(), argv, environ);
        _exit(errno);
    }
    return pid;
}

pid_t forkCreate(const std::filesystem::path& path)
{
    const pid_t pid = fork();
    if (pid == 0) {
        closeInherited();
        // O_EXCL fails if the name exists, so an exit status of 0 proves that this child created
        // the file.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        _exit(fd >= 0 ? 0 : errno);
    }
    return pid;
}

// A child given the pid `pid` (clone3's set_tid, root only) that runs cat(1) on `path`, its output
// dropped; -1 with errno EEXIST while another process holds that pid.
pid_t spawnCatWithPid(pid_t pid, const std::filesystem::path& path)
{
    // Ten 64-bit fields in the order the kernel expects for clone3, 80 bytes together. The size is
    // passed with the call, so the fields must be neither reordered nor narrowed.
    struct CloneArguments {
        std::uint64_t flags, pidfd, childTid, parentTid, exitSignal, stack, stackSize, tls, setTid, setTidSize;
    };
    pid_t wanted = pid;
    // All fields start at zero: with no flags and no stack given, the child goes on with a copy of
    // our memory, as after fork().
    CloneArguments arguments{};
    // Without SIGCHLD as its exit signal a plain waitpid() would not see this child.
    arguments.exitSignal = SIGCHLD;
    arguments.setTid = reinterpret_cast<std::uintptr_t>(&wanted);
    // One entry asks for the pid in the current pid namespace only.
    arguments.setTidSize = 1;
    const long child = syscall(SYS_clone3, &arguments, sizeof arguments);
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        // Runs after dup2(), so the copy on descriptor 1 stays while the descriptors from 3 up go.
        closeInherited();
        char* const argv[] = {const_cast<char*>("/bin/cat"), const_cast<char*>(path.c_str()), nullptr};
        execve("/bin/cat", argv, environ);
        _exit(errno);
    }
    return static_cast<pid_t>(child);
}

// Exit status, or -1 for a death by signal.
int waitExit(pid_t pid)
{
    int status = 0;
    // A signal may interrupt the wait, which then has to be taken up again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// With WNOHANG waitpid() returns 0 while the child is running. If the child has ended, this call
// reaps it, and a later waitExit() on the same pid would find nothing.
bool stillWaiting(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

// Keeps every message; answers through `policy` when one is set.
class Recorder {
public:
    Platform::ESMessageHandler handler()
    {
        // The handler refers to this recorder, which must therefore outlive the client that calls
        // it; TearDown() deletes the client first.
        return [this](const ESMessagePtr& message) {
            std::function<void(const ESMessagePtr&)> policy;
            {
                std::lock_guard lock(mutex_);
                // The message is stored before the policy can answer it. Once an opener has been
                // let go by an answer, its message is in the list, and this is why tests may call
                // count() straight after waitExit().
                messages_.push_back(message);
                // The policy is copied under the lock and called after its release. A policy may
                // block, as one does below, and the test must still be able to search the messages
                // meanwhile.
                policy = policy_;
            }
            if (policy) {
                policy(message);
            }
        };
    }

    // Takes effect for messages that arrive afterwards. While no policy is set, messages are only
    // kept and their openers wait for the test or the deadline to answer.
    void setPolicy(std::function<void(const ESMessagePtr&)> policy)
    {
        std::lock_guard lock(mutex_);
        policy_ = std::move(policy);
    }

    // The first message about `path` of this kind, waiting for it; null when none came.
    ESMessagePtr waitFor(ESEventType type, const std::string& path)
    {
        ESMessagePtr found;
        // The lock is taken afresh for each try, so the handler can add messages between tries. If
        // the time runs out, found is still null.
        TestSupport::eventually([&] {
            std::lock_guard lock(mutex_);
            for (const auto& message : messages_) {
                if (message->eventType == type && targetOf(*message) == path) {
                    found = message;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Does not wait, so the number is final only for events known to have been delivered, such as
    // those of an opener that has already exited.
    std::size_t count(ESEventType type, const std::string& path)
    {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count_if(messages_.begin(), messages_.end(), [&](const auto& message) {
            return message->eventType == type && targetOf(*message) == path;
        }));
    }

    void clear()
    {
        // Declared before the lock and so destroyed after it: the messages are let go, with the
        // descriptors they hold, when the mutex is free again.
        std::deque<ESMessagePtr> dropped;
        std::lock_guard lock(mutex_);
        dropped.swap(messages_);
    }

    // An open is known by its path, an exec by the program to be run and a creation by directory
    // and name joined. Other kinds give an empty string.
    static std::string targetOf(const Platform::ESMessage& message)
    {
        if (const auto* open = std::get_if<Platform::ESEventOpen>(&message.event)) {
            return open->path;
        }
        if (const auto* exec = std::get_if<Platform::ESEventExec>(&message.event)) {
            return exec->target.executablePath;
        }
        if (const auto* create = std::get_if<Platform::ESEventCreate>(&message.event)) {
            return create->directory + "/" + create->filename;
        }
        return {};
    }

private:
    std::mutex mutex_;
    std::deque<ESMessagePtr> messages_;
    std::function<void(const ESMessagePtr&)> policy_;
};

class PrivilegedEndpointSecurity : public ::testing::Test {
protected:
    using Scope = Platform::FanotifyEndpointSecurityOptions::MarkScope;

    void SetUp() override
    {
        // When the test is skipped here sandbox_ and client_ stay empty, which TearDown() allows
        // for.
        if (!TestSupport::FanotifySandbox::available() || !Platform::FanotifyEndpointSecurity::available()) {
            GTEST_SKIP() << "needs root and fanotify permission events";
        }
        sandbox_.emplace();
        file_ = sandbox_->write("clean.txt", "hello");
    }

    void TearDown() override
    {
        // Deleting the client comes first, so that openers still waiting are let go. The recorded
        // messages follow, because they hold descriptors of files in the sandbox, which is taken
        // down after this.
        if (client_) {
            client_->deleteClient();
        }
        client_.reset();
        recorder_.clear();
    }

    Platform::EndpointSecurityClient& start(std::vector<ESEventType> events, std::chrono::nanoseconds deadline = 10s,
                                            Scope scope = Scope::filesystem)
    {
        Platform::FanotifyEndpointSecurityOptions options;
        options.mountPoints = {sandbox_->root()};
        options.deadline = deadline;
        options.markScope = scope;
        // The source ends with this function while the client lives on in client_. The returned
        // reference is good until client_ is reset or replaced.
        Platform::FanotifyEndpointSecurity source(options);
        auto outcome = source.newClient(recorder_.handler());
        EXPECT_EQ(outcome.result, Platform::ESNewClientResult::success) << outcome.message;
        client_ = outcome.client;
        EXPECT_EQ(client_->subscribe(events), Platform::ESReturn::success) << client_->lastError();
        return *client_;
    }

    std::optional<TestSupport::FanotifySandbox> sandbox_;
    std::filesystem::path file_;
    Recorder recorder_;
    std::shared_ptr<Platform::EndpointSecurityClient> client_;
};

TEST_F(PrivilegedEndpointSecurity, AnOpenWaitsForTheAnswerAndAllowOrDenyDecidesIt)
{
    auto& client = start({ESEventType::authOpen});
    struct Case {
        std::uint32_t flags;
        int expectedExit;
    };
    // With all flag bits set the open goes through; with none it fails in the child with EPERM.
    for (const Case& c : {Case{0xFFFFFFFFu, 0}, Case{0, EPERM}}) {
        SCOPED_TRACE(c.flags);
        // Both rounds open the same path and waitFor() returns the first match, so the message of
        // the first round has to go.
        recorder_.clear();
        const pid_t opener = forkOpen(file_);
        const auto message = recorder_.waitFor(ESEventType::authOpen, file_.string());
        ASSERT_TRUE(message);
        // No policy is set, so nothing has answered yet and the child must still be blocked in its
        // open().
        EXPECT_TRUE(stillWaiting(opener));
        EXPECT_EQ(message->process.token.pid(), opener);
        // The token is compared with one read from the live child, which cannot have exited while
        // its open is pending. It covers the start time as well as the pid.
        EXPECT_EQ(message->process.token, *Platform::ProcessToken::forProcess(opener));
        EXPECT_EQ(message->process.ppid, getpid());
        EXPECT_EQ(message->process.euid, geteuid());
        // Forked without exec: the opener runs our own executable.
        EXPECT_EQ(message->process.executablePath, std::filesystem::read_symlink("/proc/self/exe").string());
        EXPECT_GE(message->fd(), 0);
        EXPECT_EQ(client.respondFlagsResult(*message, c.flags, false), Platform::ESRespondResult::success);
        EXPECT_EQ(waitExit(opener), c.expectedExit);
        // The first answer stands: a second one for the same message is reported as a duplicate,
        // and by now the opener has exited.
        EXPECT_EQ(client.respondFlagsResult(*message, 0xFFFFFFFFu, false),
                  Platform::ESRespondResult::errDuplicateResponse);
    }
}

TEST_F(PrivilegedEndpointSecurity, ADeniedExecFailsWithEpermAndAnAllowedOneRuns)
{
    // Only files in the sandbox are watched, so the program has to be copied there.
    const auto program = sandbox_->root() / "true";
    std::filesystem::copy_file("/bin/true", program);
    std::filesystem::permissions(program, std::filesystem::perms(0755));
    // Running a file also opens it, so both kinds are subscribed and the policy below answers
    // both. An unanswered one would hold the child until the deadline.
    auto& client = start({ESEventType::authExec, ESEventType::authOpen});
    for (const auto result : {Platform::ESAuthResult::deny, Platform::ESAuthResult::allow}) {
        SCOPED_TRACE(static_cast<int>(result));
        recorder_.clear();
        recorder_.setPolicy([&client, result](const ESMessagePtr& message) {
            if (message->eventType == ESEventType::authExec) {
                client.respondAuthResult(*message, result, false);
            } else {
                client.respondFlagsResult(*message, 0xFFFFFFFFu, false);
            }
        });
        const pid_t runner = forkExec(program);
        EXPECT_EQ(waitExit(runner), result == Platform::ESAuthResult::deny ? EPERM : 0);
        const auto exec = recorder_.waitFor(ESEventType::authExec, program.string());
        ASSERT_TRUE(exec);
        const auto& detail = std::get<Platform::ESEventExec>(exec->event);
        // An exec keeps the process, so both tokens are equal. The target describes the program
        // about to run, while the process still shows the image that asked for it, which is our
        // own test binary.
        EXPECT_EQ(detail.target.token, exec->process.token);
        EXPECT_EQ(detail.target.ppid, getpid());
        EXPECT_EQ(exec->process.executablePath, std::filesystem::read_symlink("/proc/self/exe").string());
    }
}

TEST_F(PrivilegedEndpointSecurity, ACachedAllowLetsTheNextOpenThroughUntilTheFileChanges)
{
    auto& client = start({ESEventType::authOpen});
    // An answer is kept only if caching is on and the answer itself allows it by its last
    // argument; the end of this test turns caching off and repeats the same answer.
    client.setInodeCachingEnabled(true);
    recorder_.setPolicy([&client](const ESMessagePtr& message) {
        client.respondFlagsResult(*message, 0xFFFFFFFFu, true);
    });
    const std::string path = file_.string();
    EXPECT_EQ(waitExit(forkOpen(file_)), 0);
    EXPECT_EQ(recorder_.count(ESEventType::authOpen, path), 1u);
    // Its open completed, so an event for it would have been delivered already.
    EXPECT_EQ(waitExit(forkOpen(file_)), 0);
    EXPECT_EQ(recorder_.count(ESEventType::authOpen, path), 1u);

    {
        // Our own write needs no answer, but it changes the file, so the allow kept for it no
        // longer holds and the next open raises an event again.
        std::ofstream append(file_, std::ios::app);
        append << " again";
    }
    EXPECT_EQ(waitExit(forkOpen(file_)), 0);
    // Three opens but two events: the second open passed on the kept allow.
    EXPECT_EQ(recorder_.count(ESEventType::authOpen, path), 2u);

    // Without inode caching the same answer leaves no mark behind.
    client.setInodeCachingEnabled(false);
    // A new file, for which no answer has been kept yet.
    sandbox_->write("other.txt", "x");
    const std::string other = (sandbox_->root() / "other.txt").string();
    EXPECT_EQ(waitExit(forkOpen(other)), 0);
    EXPECT_EQ(waitExit(forkOpen(other)), 0);
    // Both opens raise an event, although the policy still asks for caching.
    EXPECT_EQ(recorder_.count(ESEventType::authOpen, other), 2u);
}

// The source keeps what it read of a process between events; a later process given the same pid
// must be read as itself. The earlier opener opens once, or often enough that what is kept of it
// is only checked for an exit instead of being read again.
TEST_F(PrivilegedEndpointSecurity, AProcessGivenAnEarlierOpenersPidIsReadAsItself)
{
    auto& client = start({ESEventType::authOpen});
    recorder_.setPolicy([&client](const ESMessagePtr& message) {
        client.respondFlagsResult(*message, 0xFFFFFFFFu, false);
    });
    const std::string path = file_.string();
    const std::string cat = std::filesystem::canonical("/bin/cat").string();
    // /proc gives the start of a process in clock ticks since boot, so the clock below has to be
    // converted to the same unit.
    const auto ticks = static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK));
    for (const int opens : {1, 4}) {
        SCOPED_TRACE(opens);
        bool reused = false;
        // Another process may take the freed pid first; then the round is tried again.
        for (int round = 0; round < 50 && !reused; ++round) {
            // Messages of an earlier round carry the same path and would be found first.
            recorder_.clear();
            const pid_t first = forkOpen(file_, opens);
            // Once reaped, the child no longer occupies its pid, and the pid can be asked for
            // again.
            ASSERT_EQ(waitExit(first), 0);
            ASSERT_TRUE(TestSupport::eventually([&] { return recorder_.count(ESEventType::authOpen, path) == static_cast<std::size_t>(opens); }));
            const auto earlier = recorder_.waitFor(ESEventType::authOpen, path);
            ASSERT_TRUE(earlier);
            ASSERT_EQ(earlier->process.token.pid(), first);
            // A copy, so that the comparison below does not depend on the message, which is
            // dropped before the second process starts.
            const Platform::ESProcess before = earlier->process;
            // A clock tick later, so the two start times differ as well.
            ASSERT_TRUE(TestSupport::eventually([&] {
                timespec now{};
                clock_gettime(CLOCK_BOOTTIME, &now);
                // At 100 ticks a second, 12.34 s gives 12 * 100 = 1200 for the seconds and
                // 340000000 * 100 / 1000000000 = 34 for the rest, 1234 together.
                const auto elapsed = static_cast<std::uint64_t>(now.tv_sec) * ticks
                                     + static_cast<std::uint64_t>(now.tv_nsec) * ticks / 1000000000U;
                // For a start at tick 1234 this waits until tick 1236, so a process created
                // afterwards has a strictly later start time.
                return elapsed > before.token.startTime() + 1;
            }, std::chrono::seconds(10)));
            recorder_.clear();
            const pid_t second = spawnCatWithPid(first, file_);
            // The pid is in use again by someone else; nothing has been tested in this round, so
            // the next one starts over with a new opener.
            if (second < 0 && errno == EEXIST) {
                continue;
            }
            ASSERT_EQ(second, first) << std::strerror(errno);
            EXPECT_EQ(waitExit(second), 0);
            const auto later = recorder_.waitFor(ESEventType::authOpen, path);
            ASSERT_TRUE(later);
            EXPECT_EQ(later->process.token.pid(), first);
            // Same pid but a later start: together they tell the two processes apart.
            EXPECT_GT(later->process.token.startTime(), before.token.startTime());
            EXPECT_EQ(later->process.executablePath, cat);
            // The first opener was a fork of the test binary, so if its details had been kept for
            // the pid, the path above would not be that of cat.
            EXPECT_NE(before.executablePath, cat);
            EXPECT_EQ(later->process.ppid, getpid());
            reused = true;
        }
        // Reached without a reuse only after 50 rounds; then the test fails instead of passing
        // without having checked anything.
        EXPECT_TRUE(reused) << "the freed pid was taken by others in every round";
    }
}

TEST_F(PrivilegedEndpointSecurity, DeletingTheClientReleasesEveryWaitingOpener)
{
    auto& client = start({ESEventType::authOpen});
    const auto second = sandbox_->write("second.txt", "b");
    const pid_t first = forkOpen(file_);
    const pid_t other = forkOpen(second);
    // Both opens must be pending before the client goes. If it were deleted earlier, a child could
    // open its file unwatched and the test would prove nothing.
    ASSERT_TRUE(recorder_.waitFor(ESEventType::authOpen, file_.string()));
    ASSERT_TRUE(recorder_.waitFor(ESEventType::authOpen, second.string()));
    EXPECT_TRUE(stillWaiting(first));
    EXPECT_EQ(client.deleteClient(), Platform::ESReturn::success);
    // Exit status 0 means that the open was allowed, not failed, when the client went away.
    EXPECT_EQ(waitExit(first), 0);
    EXPECT_EQ(waitExit(other), 0);
    // The recorder still holds the message after the deletion. Answering it is harmless and
    // reported as unknown, not as a duplicate.
    const auto held = recorder_.waitFor(ESEventType::authOpen, file_.string());
    EXPECT_EQ(client.respondFlagsResult(*held, 0, false), Platform::ESRespondResult::notFound);
}

TEST_F(PrivilegedEndpointSecurity, TheDeathOfTheOwningProcessReleasesWaitingOpeners)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the owner starts threads after a fork, which ThreadSanitizer cannot follow";
#endif
    // The owner reports through this pipe: one "r" when it is subscribed, then one "m" for each
    // message it receives.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t owner = fork();
    if (owner == 0) {
        close(ready[0]);
        // The owner keeps every message and never answers; only its death can release them.
        Platform::FanotifyEndpointSecurityOptions options;
        options.mountPoints = {sandbox_->root()};
        // Nobody advances this clock, so the deadline cannot lapse and the release seen below can
        // come only from the owner's death.
        options.clock = std::make_shared<Platform::ManualClock>();
        Platform::FanotifyEndpointSecurity source(options);
        // Static, like the descriptor below, so that the handler can use both without capturing
        // anything. Keeping the messages leaves them unanswered.
        static std::vector<ESMessagePtr> kept;
        static int readyFd = ready[1];
        auto outcome = source.newClient([](const ESMessagePtr& message) {
            kept.push_back(message);
            [[maybe_unused]] auto written = write(readyFd, "m", 1);
        });
        if (!outcome.client || outcome.client->subscribe({ESEventType::authOpen}) != Platform::ESReturn::success) {
            // Exiting closes the last write end, so the test's read() returns 0 and its assertion
            // fails instead of blocking.
            _exit(2);
        }
        [[maybe_unused]] auto written = write(ready[1], "r", 1);
        // pause() returns after a signal that was handled, hence the loop.
        while (true) {
            pause();
        }
    }
    // While the test kept its own write end open, a failed owner would never show as the end of
    // the pipe.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'r');
    const pid_t opener = forkOpen(file_);
    // Blocks until the owner has received the open, so the opener is known to be waiting before
    // the owner is killed.
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'm');
    EXPECT_TRUE(stillWaiting(opener));
    kill(owner, SIGKILL);
    // waitExit() gives -1 for a death by signal, as SIGKILL causes here.
    EXPECT_EQ(waitExit(owner), -1);
    // The owner's descriptors closed with it, and the kernel lets waiting opens through when the
    // last one of their group is gone.
    EXPECT_EQ(waitExit(opener), 0);
    close(ready[0]);
}

TEST_F(PrivilegedEndpointSecurity, OurOwnOpensAndCreationsNeverWaitNorArrive)
{
    auto& client = start({ESEventType::authOpen, ESEventType::notifyCreate});
    {
        // No policy is set at this point, so if this open were handed to the handler it would
        // stall until the deadline.
        std::ifstream in(file_);
        EXPECT_TRUE(in.good());
    }
    sandbox_->write("ours.txt", "ours");
    // A child's creation is seen, so the silence above is muting, not a missing mark.
    const auto created = sandbox_->root() / "theirs.txt";
    // Creating a file opens it too, so the child's authOpen needs an answer before the child can
    // finish.
    recorder_.setPolicy([&client](const ESMessagePtr& message) {
        if (message->eventType == ESEventType::authOpen) {
            client.respondFlagsResult(*message, 0xFFFFFFFFu, false);
        }
    });
    EXPECT_EQ(waitExit(forkCreate(created)), 0);
    // A creation is only notified and holds nobody up, so its message may come after the child's
    // exit and has to be waited for.
    const auto create = recorder_.waitFor(ESEventType::notifyCreate, created.string());
    ASSERT_TRUE(create);
    EXPECT_EQ(std::get<Platform::ESEventCreate>(create->event).destinationType,
              Platform::ESEventCreate::DestinationType::newPath);
    EXPECT_EQ(recorder_.count(ESEventType::authOpen, file_.string()), 0u);
    EXPECT_EQ(recorder_.count(ESEventType::notifyCreate, (sandbox_->root() / "ours.txt").string()), 0u);
    // The open at the start of the test was passed by the source itself and is counted here.
    EXPECT_GE(client.statistics().mutedAllowed, 1u);
}

TEST_F(PrivilegedEndpointSecurity, AFileSystemMarkSeesOtherMountsOfItAndAMountMarkDoesNot)
{
    const auto inner = sandbox_->root() / "inner";
    const auto view = sandbox_->root() / "view";
    std::filesystem::create_directory(inner);
    std::filesystem::create_directory(view);
    sandbox_->write("inner/f.txt", "f");
    // A bind mount shows the same file system a second time, so view/f.txt and inner/f.txt are one
    // file reached through two mounts.
    ASSERT_EQ(mount(inner.c_str(), view.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    const auto throughView = view / "f.txt";
    for (const auto scope : {Scope::filesystem, Scope::mount}) {
        SCOPED_TRACE(scope == Scope::mount ? "mount" : "filesystem");
        recorder_.clear();
        // Replaces the client of the round before, which was deleted at the end of that round.
        auto& client = start({ESEventType::authOpen}, 10s, scope);
        recorder_.setPolicy([&client](const ESMessagePtr& message) {
            client.respondFlagsResult(*message, 0xFFFFFFFFu, false);
        });
        EXPECT_EQ(waitExit(forkOpen(file_)), 0);
        EXPECT_EQ(waitExit(forkOpen(throughView)), 0);
        EXPECT_EQ(recorder_.count(ESEventType::authOpen, file_.string()), 1u);
        // A mount mark covers only the mount it was set on, so the open through the view raises
        // nothing. Zero is final here, since that child has already exited.
        EXPECT_EQ(recorder_.count(ESEventType::authOpen, throughView.string()), scope == Scope::filesystem ? 1u : 0u);
        // Deleted before the next round, so that two clients never watch the same opens.
        client.deleteClient();
    }
    // Detaching works even if messages kept by the recorder still hold files on this mount open.
    umount2(view.c_str(), MNT_DETACH);
}

TEST_F(PrivilegedEndpointSecurity, CreationAndSubscriptionRefuseWhatTheyCannotDo)
{
    struct Case {
        const char* name;
        std::vector<std::filesystem::path> mountPoints;
        bool withHandler;
    };
    // Each row is wrong in one respect only, and all must give the same error, no client and a
    // message.
    const Case cases[] = {
        {"no handler", {sandbox_->root()}, false},
        {"no file system", {}, true},
        {"a missing mount point", {sandbox_->root() / "missing"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Platform::FanotifyEndpointSecurityOptions options;
        options.mountPoints = c.mountPoints;
        Platform::FanotifyEndpointSecurity source(options);
        const auto outcome = source.newClient(c.withHandler ? recorder_.handler() : Platform::ESMessageHandler{});
        EXPECT_EQ(outcome.result, Platform::ESNewClientResult::errInvalidArgument);
        EXPECT_FALSE(outcome.client);
        EXPECT_FALSE(outcome.message.empty());
    }

    auto& client = start({ESEventType::authOpen});
    // A kind the source cannot watch is refused by name, and as the last check shows the earlier
    // subscription stays as it was.
    EXPECT_EQ(client.subscribe({ESEventType::authUnlink}), Platform::ESReturn::error);
    EXPECT_NE(client.lastError().find("AUTH_UNLINK"), std::string::npos);
    EXPECT_EQ(client.subscriptions(), std::vector<ESEventType>{ESEventType::authOpen});
}

TEST_F(PrivilegedEndpointSecurity, AnUnansweredOpenIsAllowedWhenOurDeadlineLapses)
{
    auto& client = start({ESEventType::authOpen}, 30ms);
    const pid_t opener = forkOpen(file_);
    // With nobody answering, the child gets through only because the 30 ms deadline lapses, and it
    // is allowed, not denied.
    EXPECT_EQ(waitExit(opener), 0);
    const auto message = recorder_.waitFor(ESEventType::authOpen, file_.string());
    ASSERT_TRUE(message);
    EXPECT_EQ(client.statistics().deadlinesLapsed, 1u);
    // The lapsed deadline counts as the answer, so a later denial is a duplicate and changes
    // nothing.
    EXPECT_EQ(client.respondFlagsResult(*message, 0, false), Platform::ESRespondResult::errDuplicateResponse);
}

// Several authorisation readers: an open is handled on the reader that took it, so a handler that
// hangs holds that reader. The last reader still waiting passes what it takes to the delivery
// thread, so every open is still read and answered at our deadline even while every handler hangs.
TEST_F(PrivilegedEndpointSecurity, WithSeveralReadersEveryOpenIsStillAnsweredAtItsDeadlineWhileHandlersHang)
{
    Platform::FanotifyEndpointSecurityOptions options;
    options.mountPoints = {sandbox_->root()};
    options.deadline = 1s;
    // Two readers and one delivery thread: at most one reader can be stuck in a handler while the
    // other keeps reading.
    options.readers = 2;
    options.workers = 1;
    // Shared by the test and the handlers: held counts the handlers that have entered and returned
    // those that have left. Each handler owns a reference through its capture, so the latch lives
    // as long as any of them waits.
    struct Latch {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        std::size_t held = 0;
        std::size_t returned = 0;
    };
    const auto latch = std::make_shared<Latch>();
    recorder_.setPolicy([latch](const ESMessagePtr&) {
        std::unique_lock lock(latch->mutex);
        ++latch->held;
        latch->changed.notify_all();
        // Waiting gives up the mutex, so another handler can enter and be counted while this one
        // hangs.
        latch->changed.wait(lock, [&] { return latch->open; });
        ++latch->returned;
    });
    // Whatever happens below, no handler is left hanging once the test ends.
    const std::shared_ptr<void> release(nullptr, [latch](void*) {
        {
            // This is the deleter of a null pointer, which a shared_ptr calls all the same. It
            // runs at the end of the scope, also when a fatal assertion returns early.
            std::lock_guard lock(latch->mutex);
            latch->open = true;
        }
        latch->changed.notify_all();
        // Waits until every handler that entered has left, before TearDown() deletes the client.
        TestSupport::eventually([&] {
            std::lock_guard lock(latch->mutex);
            return latch->returned == latch->held;
        }, 20s);
    });
    Platform::FanotifyEndpointSecurity source(options);
    auto outcome = source.newClient(recorder_.handler());
    ASSERT_EQ(outcome.result, Platform::ESNewClientResult::success) << outcome.message;
    client_ = outcome.client;
    ASSERT_EQ(client_->subscribe({ESEventType::authOpen}), Platform::ESReturn::success) << client_->lastError();

    // One reader holds the first open, the delivery thread the second; the third is read by the
    // reader left and waits in the queue behind the second.
    std::vector<std::filesystem::path> files{file_, sandbox_->write("second.txt", "b"), sandbox_->write("third.txt", "c")};
    std::vector<pid_t> openers;
    for (std::size_t i = 0; i < files.size(); ++i) {
        openers.push_back(forkOpen(files[i]));
        // The third message stays in the queue while the handlers hang, so the recorder cannot
        // have it yet and waiting for it would fail.
        if (i < 2) {
            ASSERT_TRUE(recorder_.waitFor(ESEventType::authOpen, files[i].string())) << files[i];
        }
    }
    // Each is let through at its deadline while the handlers still hang (a generous bound, so an
    // open nobody read fails the test instead of hanging it).
    for (const pid_t opener : openers) {
        // Polled with WNOHANG and a bound, because waitExit() would block for good on an opener
        // that is never answered.
        int status = -1;
        EXPECT_TRUE(TestSupport::eventually([&] { return waitpid(opener, &status, WNOHANG) == opener; }, 30s))
            << "an opener was never answered";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    {
        std::lock_guard lock(latch->mutex);
        // No handler has returned, so the deadline and not an answer released the openers. Only
        // two have entered, as the third message is still queued.
        EXPECT_EQ(latch->returned, 0u);
        EXPECT_EQ(latch->held, 2u);
        latch->open = true;
    }
    latch->changed.notify_all();
    EXPECT_TRUE(TestSupport::eventually([&] {
        std::lock_guard lock(latch->mutex);
        // Once the latch opens, the queued third message is delivered too, although its opener has
        // long been let go.
        return latch->returned == 3;
    }, 20s));
    EXPECT_EQ(client_->statistics().deadlinesLapsed, 3u);
}

// Following the mount table: a tmpfs mounted after the start is watched once the table says so,
// creations on it resolve without a descriptor held on it, and it can still be unmounted.
TEST_F(PrivilegedEndpointSecurity, AFileSystemMountedLaterIsFollowedFromTheMountTable)
{
    const auto later = sandbox_->root() / "later";
    const auto tables = sandbox_->root() / "tables";
    std::filesystem::create_directories(later);
    std::filesystem::create_directories(tables);
    const auto table = tables / "mountinfo";
    // Writes the new table beside the old one and renames it into place, so that a reader finds
    // either the old table or the new one, never half of one. The inner scope closes the stream
    // before the rename.
    const auto writeTable = [&](const std::vector<std::string>& lines) {
        const auto next = tables / "mountinfo.next";
        {
            std::ofstream out(next);
            for (const auto& line : lines) {
                out << line << '\n';
            }
        }
        std::filesystem::rename(next, table);
    };
    // A line as in /proc/self/mountinfo: ids of the mount and its parent, device, root, mount
    // point and options, then after the dash the type, the source and further options. The type
    // decides whether the mount is followed.
    const std::string first = "900 1 0:901 / " + sandbox_->root().string() + " rw - tmpfs ovtest-tmpfs rw";
    // The pseudo file systems of a real table are never watched.
    const std::string pseudo = "901 1 0:902 / " + (sandbox_->root() / "proc").string() + " rw - proc proc rw";
    writeTable({first, pseudo});

    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> followedReports;
    Platform::FanotifyEndpointSecurityOptions options;
    options.mountTable = table;
    // Reads the table again at each call, so the mounts it reports follow the renames above.
    options.mountSource = [table] { return Platform::localFileSystemMountPoints(table); };
    // An empty error marks a mount that is now watched. The reports are guarded by a mutex because
    // the test reads them while the client may add more.
    options.onFollowedMount = [&](const std::filesystem::path& point, const std::string& error) {
        std::lock_guard lock(mutex);
        followedReports.emplace_back(point.string(), error);
    };
    Platform::FanotifyEndpointSecurity source(options);
    auto outcome = source.newClient(recorder_.handler());
    ASSERT_EQ(outcome.result, Platform::ESNewClientResult::success) << outcome.message;
    client_ = outcome.client;
    ASSERT_EQ(client_->subscribe({ESEventType::authOpen, ESEventType::notifyCreate}), Platform::ESReturn::success)
        << client_->lastError();
    // Captures a plain pointer, so the policy kept in the recorder does not keep the client alive.
    recorder_.setPolicy([client = client_.get()](const ESMessagePtr& message) {
        // Creations are only notified and take no answer; the opens need one.
        if (message->actionType == Platform::ESActionType::auth) {
            client->respondFlagsResult(*message, 0xFFFFFFFFu, false);
        }
    });
    EXPECT_EQ(waitExit(forkOpen(file_)), 0);
    EXPECT_EQ(recorder_.count(ESEventType::authOpen, file_.string()), 1u);

    ASSERT_EQ(mount("ovtest-later", later.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m"), 0) << std::strerror(errno);
    const auto laterFile = later / "late.txt";
    std::ofstream(laterFile) << "late";
    writeTable({first, pseudo, "902 900 0:903 / " + later.string() + " rw - tmpfs ovtest-later rw"});
    // The mark is set some time after the table changes. Opening the file before the report could
    // miss the event, so the test waits for this mount with an empty error.
    ASSERT_TRUE(TestSupport::eventually([&] {
        std::lock_guard lock(mutex);
        return std::find(followedReports.begin(), followedReports.end(), std::pair{later.string(), std::string()})
               != followedReports.end();
    }));
    EXPECT_EQ(waitExit(forkOpen(laterFile)), 0);
    EXPECT_EQ(recorder_.count(ESEventType::authOpen, laterFile.string()), 1u);
    const auto created = later / "created.txt";
    EXPECT_EQ(waitExit(forkCreate(created)), 0);
    EXPECT_TRUE(recorder_.waitFor(ESEventType::notifyCreate, created.string()));
    {
        std::lock_guard lock(mutex);
        for (const auto& [point, error] : followedReports) {
            // The proc line was in the table from the start, yet it must not appear among the
            // reports, neither as followed nor as failed.
            EXPECT_NE(point, (sandbox_->root() / "proc").string());
        }
    }
    // With the messages (and the descriptors of their files) let go, nothing of the client keeps it
    // busy. A change event still queued holds its file until the reader takes it, so the mount is
    // free once the reader has caught up.
    recorder_.clear();
    // Without flags an unmount fails as long as anything is open on the mount, so its success
    // shows that neither the client nor a message holds a descriptor there.
    EXPECT_TRUE(TestSupport::eventually([&] { return umount2(later.c_str(), 0) == 0; })) << std::strerror(errno);
}

// A process that changes its credentials is read with its new owner at the next read, also once it
// is read from what is kept between reads (from the third read on).
TEST(PrivilegedProcessReader, ACredentialChangeIsSeenAtTheNextRead)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to change a process's credentials";
    }
    // Two pipes keep the steps in order: go tells the child to change its credentials, and done
    // tells the test that it has.
    int go[2];
    int done[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    if (child == 0) {
        // Only its own ends: the test's end of `go` left open here would never let it see the end.
        close(go[1]);
        close(done[0]);
        char byte = 0;
        // The child remains root until the test has finished its first reads.
        if (read(go[0], &byte, 1) != 1) {
            _exit(1);
        }
        // Dumpable again, so /proc names the owner the credentials name.
        if (setresuid(65534, 65534, 65534) != 0 || prctl(PR_SET_DUMPABLE, 1) != 0) {
            _exit(2);
        }
        if (write(done[1], &byte, 1) != 1) {
            _exit(3);
        }
        // Keeps the child alive to be read until the test closes its end of the pipe.
        while (read(go[0], &byte, 1) > 0) {
        }
        _exit(0);
    }
    ASSERT_GT(child, 0);
    close(go[0]);
    close(done[1]);
    Platform::ProcProcessReader reader;
    std::vector<uid_t> before;
    // Four rounds, so that the last two already use what the reader keeps of the process.
    for (int round = 0; round < 4; ++round) {
        before.push_back(reader.read(child).euid);
    }
    char byte = 1;
    // Only after the child's reply are its new credentials certain to be in place. If either step
    // fails, no second read is made.
    const bool changed = write(go[1], &byte, 1) == 1 && read(done[0], &byte, 1) == 1;
    const Platform::ESProcess after = changed ? reader.read(child) : Platform::ESProcess{};
    // This ends the child, and it is reaped below before any check, so a failing assertion leaves
    // no process behind.
    close(go[1]);
    close(done[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // All four reads came before the change and must show root.
    EXPECT_EQ(before, std::vector<uid_t>(4, 0U));
    ASSERT_TRUE(changed);
    EXPECT_EQ(after.euid, 65534U);
    EXPECT_EQ(after.token.pid(), child);
    // The path must still be found, so the change of owner has not made the process unreadable.
    EXPECT_NE(after.executablePath, "");
}

} // namespace privilegedEndpointSecurityTests
