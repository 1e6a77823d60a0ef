/*
 * Holds the runner code that does not depend on how a program is started, and picks the
 * process-wide runner. runAsync() is the virtual run() moved to a global queue, where it blocks
 * its thread until the command ends.
 */
#include "Platform/CommandRunner/CommandRunner.hpp"

#include "Platform/CommandRunner/PosixSpawnCommandRunner.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <utility>

namespace Platform {

std::vector<std::string> Command::argv() const
{
    std::vector<std::string> all;
    all.reserve(arguments.size() + 1);
    all.push_back(executable.string());
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

CommandResult CommandResult::exited(int status, std::string standardOutput, std::string standardError)
{
    CommandResult result;
    result.termination = Termination::exited;
    result.exitStatus = status;
    result.standardOutput = std::move(standardOutput);
    result.standardError = std::move(standardError);
    return result;
}

CommandResult CommandResult::failedToStart(int error)
{
    // exitStatus keeps its default of -1, so exitedWith(0) and succeeded() are false.
    CommandResult result;
    result.termination = Termination::failedToStart;
    result.startError = error;
    return result;
}

void CommandRunner::runAsync(Command command, std::function<void(CommandResult)> completion)
{
    // The task holds a plain `this`, so the runner must outlive it; the command and the completion
    // are moved in.
    DispatchQueue::global().async([this, command = std::move(command), completion = std::move(completion)] {
        CommandResult result = run(command);
        if (completion) {
            completion(std::move(result));
        }
    });
}

std::shared_ptr<CommandRunner> CommandRunner::system()
{
    static const std::shared_ptr<CommandRunner> runner = std::make_shared<PosixSpawnCommandRunner>();
    return runner;
}

} // namespace Platform
