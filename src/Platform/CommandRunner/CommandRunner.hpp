#pragma once
// Runs other programs: an executable and an argument vector, never a shell, so no argument is
// ever interpreted. Every child is reaped: run() waits for it (killing it when its time limit
// passes), launch() leaves a reaper behind.
//
// CommandRunner is the interface; PosixSpawnCommandRunner the real one, ScriptedCommandRunner
// the fake for tests.

#include "Platform/Dispatch/Clock.hpp"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Platform {

struct Command {
    Command() = default;
    Command(std::filesystem::path executable, std::vector<std::string> arguments = {})
        : executable(std::move(executable)), arguments(std::move(arguments))
    {
    }

    // An absolute path; the program is not looked up on the PATH.
    std::filesystem::path executable;
    // argv[1] onwards; argv[0] is the executable's path.
    std::vector<std::string> arguments;
    // Written to the child's standard input, which is then closed; none gives /dev/null.
    std::optional<std::string> standardInput;
    // Killed (SIGKILL) and reaped when it has not ended by then (Platform::Clock).
    std::optional<Clock::Duration> timeout;
    // "NAME=value" entries replacing the environment; none inherits ours.
    std::optional<std::vector<std::string>> environment;
    // Output beyond this many bytes per stream is read and dropped.
    std::size_t outputLimit = 16 * 1024 * 1024;

    // The full argument vector as the child sees it.
    std::vector<std::string> argv() const;
};

struct CommandResult {
    enum class Termination { exited, signaled, timedOut, failedToStart };

    Termination termination = Termination::failedToStart;
    // The exit status when it exited.
    int exitStatus = -1;
    // The signal when it was signalled (SIGKILL when timed out).
    int signal = 0;
    // errno of the failed start.
    int startError = 0;
    std::string standardOutput;
    std::string standardError;

    bool exitedWith(int status) const noexcept { return termination == Termination::exited && exitStatus == status; }
    bool succeeded() const noexcept { return exitedWith(0); }

    static CommandResult exited(int status, std::string standardOutput = {}, std::string standardError = {});
    static CommandResult failedToStart(int error);
};

struct LaunchResult {
    bool started = false;
    pid_t pid = -1;
    int startError = 0;
};

class CommandRunner {
public:
    virtual ~CommandRunner() = default;

    // Runs the command to its end and returns how it ended with its captured output. Blocks
    // the calling thread.
    virtual CommandResult run(const Command& command) = 0;
    // Starts the command without waiting; its output goes to /dev/null, its end is reaped in
    // the background. The time limit is ignored.
    virtual LaunchResult launch(const Command& command) = 0;

    // run() on a global queue; `completion` gets the result there.
    void runAsync(Command command, std::function<void(CommandResult)> completion);

    // The posix_spawn runner, shared by the process.
    static std::shared_ptr<CommandRunner> system();
};

} // namespace Platform
