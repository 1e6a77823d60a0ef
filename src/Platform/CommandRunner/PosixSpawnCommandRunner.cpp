/*
 * Starts programs with posix_spawn and either follows them to their end or leaves them to a reaper
 * thread. run() polls output, input and a pidfd in one loop on the calling thread, so a child that
 * fills one pipe while another stream is busy does not get stuck. A time limit acts from a clock
 * callback through a KillSwitch shared with run(). The order at the end matters: see the end
 * without reaping, disarm the kill, then reap, because reaping frees the pid the kill is aimed at.
 * launch() shares the spawn setup but captures nothing.
 */
#include "Platform/CommandRunner/PosixSpawnCommandRunner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace Platform {

namespace {

// Owns one descriptor, -1 meaning none, and closes it on destruction, which is what cleans up on
// the early returns in run(). It can be moved but not copied, since two owners would close the
// same number twice.
class SpawnFd {
public:
    SpawnFd() = default;
    explicit SpawnFd(int fd) : fd_(fd) {}
    ~SpawnFd() { reset(); }
    SpawnFd(SpawnFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    SpawnFd& operator=(SpawnFd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const noexcept { return fd_; }
    // May be called again once closed. run() also uses it to end a stream early; get() then gives
    // -1, which its loop reads as finished.
    void reset() noexcept
    {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

// Spawn attributes and file actions, released however the spawn goes.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // The child starts with default signal handling and nothing blocked, whatever we changed.
    void resetSignals(short extraFlags)
    {
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigdefault(&attributes, &all);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        // This call replaces the whole flag set, so the caller's flag has to be joined in here and
        // not set separately.
        posix_spawnattr_setflags(&attributes,
                                 static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | extraFlags));
    }
};

struct SpawnArguments {
    // argv and envp point into the strings of storage and envStorage, which must stay unchanged
    // until posix_spawn has returned.
    std::vector<std::string> storage;
    std::vector<char*> argv;
    std::vector<char*> envp;
    explicit SpawnArguments(const Command& command) : storage(command.argv())
    {
        for (auto& argument : storage) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        if (command.environment) {
            envStorage = *command.environment;
            for (auto& entry : envStorage) {
                envp.push_back(entry.data());
            }
            envp.push_back(nullptr);
        }
    }
    // An environment that is given but empty still puts the closing null into envp, so the child
    // gets no variables. envp is empty only when none was given, and then the child inherits
    // environ.
    char* const* environment() { return envp.empty() ? environ : envp.data(); }
    std::vector<std::string> envStorage;
};

bool spawnableCommand(const Command& command)
{
    return command.executable.is_absolute();
}

// Gives -1 when the kernel refuses. The loop in run() then gets no sign of the child's end and
// goes by its output streams closing.
int openSpawnPidfd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void appendSpawnOutput(std::string& into, const char* data, std::size_t size, std::size_t limit)
{
    // With a limit of 10 and 8 bytes held, a read of 5 adds 2. The test also keeps limit -
    // into.size() from wrapping below zero.
    if (into.size() < limit) {
        into.append(data, std::min(size, limit - into.size()));
    }
}

// The time limit's kill, made safe against a reaped child: it acts only until the child has been
// seen to end (a zombie still holds its pid, so the group cannot have been reused yet).
struct KillSwitch {
    std::mutex mutex;
    pid_t pid;
    bool ended = false;
    bool fired = false;
    explicit KillSwitch(pid_t pid) : pid(pid) {}
    // The mutex makes the test and the kill one step, so markEnded() cannot come between them and
    // let the pid be reaped. The negative pid addresses the whole process group, whose id is the
    // child's pid because run() spawns it with group 0.
    void fire()
    {
        std::lock_guard lock(mutex);
        if (!ended) {
            fired = true;
            ::kill(-pid, SIGKILL);
        }
    }
    // Once this has returned, fire() does nothing. The answer tells whether the kill came first.
    bool markEnded()
    {
        std::lock_guard lock(mutex);
        ended = true;
        return fired;
    }
};

} // namespace

CommandResult PosixSpawnCommandRunner::run(const Command& command)
{
    if (!spawnableCommand(command)) {
        return CommandResult::failedToStart(EINVAL);
    }
    // Standard input is a socket so that writing to a child that stopped reading gives EPIPE
    // (MSG_NOSIGNAL) rather than a SIGPIPE for the whole process.
    int inputPair[2] = {-1, -1};
    int outputPipe[2] = {-1, -1};
    int errorPipe[2] = {-1, -1};
    // Close-on-exec keeps the original descriptors from leaking into this child or into one that
    // another thread spawns meanwhile. The dup2 actions below make the copies that survive the
    // exec.
    if (command.standardInput && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inputPair) != 0) {
        return CommandResult::failedToStart(errno);
    }
    SpawnFd inputOurs(inputPair[0]);
    SpawnFd inputTheirs(inputPair[1]);
    if (::pipe2(outputPipe, O_CLOEXEC) != 0) {
        return CommandResult::failedToStart(errno);
    }
    SpawnFd outputOurs(outputPipe[0]);
    SpawnFd outputTheirs(outputPipe[1]);
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        return CommandResult::failedToStart(errno);
    }
    SpawnFd errorOurs(errorPipe[0]);
    SpawnFd errorTheirs(errorPipe[1]);

    SpawnSetup setup;
    if (command.standardInput) {
        posix_spawn_file_actions_adddup2(&setup.actions, inputTheirs.get(), STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&setup.actions, outputTheirs.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, errorTheirs.get(), STDERR_FILENO);
    // A group of its own, so the time limit also ends what the child started.
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    setup.resetSignals(POSIX_SPAWN_SETPGROUP);

    SpawnArguments arguments(command);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so errno is not consulted here.
    const int spawnError = ::posix_spawn(&pid, arguments.argv[0], &setup.actions, &setup.attributes,
                                         arguments.argv.data(), arguments.environment());
    if (spawnError != 0) {
        return CommandResult::failedToStart(spawnError);
    }
    // The child has its own copies by now. While our write ends stayed open, the output pipes
    // would not report their end.
    inputTheirs.reset();
    outputTheirs.reset();
    errorTheirs.reset();

    SpawnFd pidfd(openSpawnPidfd(pid));
    auto killSwitch = std::make_shared<KillSwitch>(pid);
    std::shared_ptr<Clock> clock;
    std::optional<Clock::TimerId> timer;
    if (command.timeout) {
        clock = Clock::current();
        // The callback shares ownership of the switch, so one that runs late, after run() has
        // returned, still finds it and sees that the child has ended.
        timer = clock->schedule(clock->now() + *command.timeout, [killSwitch] { killSwitch->fire(); });
    }

    CommandResult result;
    const std::string input = command.standardInput.value_or(std::string());
    std::size_t written = 0;
    // Input that is given but empty leaves nothing to send, so closing at once gives the child its
    // end of file.
    if (command.standardInput && input.empty()) {
        inputOurs.reset();
    }
    if (inputOurs.get() >= 0) {
        ::fcntl(inputOurs.get(), F_SETFL, ::fcntl(inputOurs.get(), F_GETFL) | O_NONBLOCK);
    }
    ::fcntl(outputOurs.get(), F_SETFL, ::fcntl(outputOurs.get(), F_GETFL) | O_NONBLOCK);
    ::fcntl(errorOurs.get(), F_SETFL, ::fcntl(errorOurs.get(), F_GETFL) | O_NONBLOCK);
    bool childEnded = false;
    char buffer[16384];
    // Reads what a stream holds now; closes it at its end.
    auto drain = [&](SpawnFd& fd, std::string& into) {
        while (fd.get() >= 0) {
            const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
            if (n > 0) {
                appendSpawnOutput(into, buffer, static_cast<std::size_t>(n), command.outputLimit);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                // EAGAIN means empty for now, so the stream stays open for the next poll. A read
                // of 0 is the end, and any other error is treated like it.
                if (n == 0 || errno != EAGAIN) {
                    fd.reset();
                }
                return;
            }
        }
    };
    while (outputOurs.get() >= 0 || errorOurs.get() >= 0) {
        // poll() skips negative descriptors and sets their revents to 0, so closed streams, absent
        // input and a missing pidfd need no case of their own.
        pollfd entries[4] = {{outputOurs.get(), POLLIN, 0},
                             {errorOurs.get(), POLLIN, 0},
                             {inputOurs.get(), POLLOUT, 0},
                             {pidfd.get(), POLLIN, 0}};
        if (::poll(entries, 4, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (entries[2].revents != 0) {
            // Sends what the socket takes: if 60 of 100 bytes go now, the next round starts at
            // offset 60. A hang-up also leads here, and the failing send then closes the input.
            const ssize_t n = ::send(inputOurs.get(), input.data() + written, input.size() - written,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            }
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                inputOurs.reset();
            }
        }
        // Taken from the poll result before draining: if the child had ended by then, its last
        // output is already in the pipes for the reads below. Asking after the drain could miss
        // bytes written in between.
        childEnded = entries[3].revents != 0;
        drain(outputOurs, result.standardOutput);
        drain(errorOurs, result.standardError);
        if (childEnded) {
            // What the child wrote is in the pipes now; a process it started may hold them
            // open for ever, so stop here.
            outputOurs.reset();
            errorOurs.reset();
        }
    }
    // A child that closed both outputs may still be reading its input; the end of file lets it
    // finish, where the wait below could otherwise block.
    inputOurs.reset();

    // Wait for the end without reaping, close the time limit's kill, then reap.
    siginfo_t info{};
    // WNOWAIT leaves the child a zombie, so its pid stays taken. The child may still be running
    // here, and the time limit stays armed while this blocks.
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    const bool killedByTimeout = killSwitch->markEnded();
    if (timer) {
        clock->cancel(*timer);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The switch decides, not the status, which could not tell the time limit's SIGKILL from one
    // sent by someone else.
    if (killedByTimeout) {
        result.termination = CommandResult::Termination::timedOut;
        result.signal = SIGKILL;
    } else if (WIFEXITED(status)) {
        result.termination = CommandResult::Termination::exited;
        result.exitStatus = WEXITSTATUS(status);
    } else {
        result.termination = CommandResult::Termination::signaled;
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return result;
}

LaunchResult PosixSpawnCommandRunner::launch(const Command& command)
{
    if (!spawnableCommand(command)) {
        return {false, -1, EINVAL};
    }
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // A session of its own: the launched program outlives whatever happens to ours.
    setup.resetSignals(POSIX_SPAWN_SETSID);
    SpawnArguments arguments(command);
    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, arguments.argv[0], &setup.actions, &setup.attributes,
                                         arguments.argv.data(), arguments.environment());
    if (spawnError != 0) {
        return {false, -1, spawnError};
    }
    // Unless someone waits for it, the ended child would stay a zombie while this process runs.
    // The thread holds just the pid, so the runner and the command may be gone before the child
    // ends.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {true, pid, 0};
}

} // namespace Platform
