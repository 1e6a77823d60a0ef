/*
 * Answers commands from a script without starting a process. run() records the command, then uses
 * up the first step with an equal argv, or else asks the fallback, or else fails with ENOENT;
 * launch() ignores the steps and returns the one configured result. A mutex guards the shared
 * state and the accessors return copies, so a caller can inspect them while other threads run
 * commands.
 */
#include "Platform/CommandRunner/ScriptedCommandRunner.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace Platform {

void ScriptedCommandRunner::expect(std::vector<std::string> argv, CommandResult result)
{
    std::lock_guard lock(mutex_);
    steps_.push_back({std::move(argv), std::move(result)});
}

void ScriptedCommandRunner::setFallback(std::function<CommandResult(const Command&)> fallback)
{
    std::lock_guard lock(mutex_);
    fallback_ = std::move(fallback);
}

void ScriptedCommandRunner::setLaunchResult(LaunchResult result)
{
    std::lock_guard lock(mutex_);
    launchResult_ = result;
}

CommandResult ScriptedCommandRunner::run(const Command& command)
{
    std::function<CommandResult(const Command&)> fallback;
    {
        std::lock_guard lock(mutex_);
        runs_.push_back(command);
        const auto argv = command.argv();
        // Matching looks at argv alone, not at input, environment or time limit. Different
        // commands may come in any order; two steps with the same argv give the first one's
        // result, then the second's.
        const auto step = std::find_if(steps_.begin(), steps_.end(), [&](const Step& s) { return s.argv == argv; });
        if (step != steps_.end()) {
            // Moved out first, because erase() destroys the step.
            CommandResult result = std::move(step->result);
            steps_.erase(step);
            return result;
        }
        fallback = fallback_;
    }
    // Outside the lock, so a fallback may script or inspect the runner.
    return fallback ? fallback(command) : CommandResult::failedToStart(ENOENT);
}

LaunchResult ScriptedCommandRunner::launch(const Command& command)
{
    std::lock_guard lock(mutex_);
    launches_.push_back(command);
    return launchResult_;
}

std::vector<Command> ScriptedCommandRunner::runs() const
{
    std::lock_guard lock(mutex_);
    return runs_;
}

std::vector<Command> ScriptedCommandRunner::launches() const
{
    std::lock_guard lock(mutex_);
    return launches_;
}

std::vector<std::vector<std::string>> ScriptedCommandRunner::ranArgv() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::vector<std::string>> all;
    all.reserve(runs_.size());
    for (const auto& command : runs_) {
        all.push_back(command.argv());
    }
    return all;
}

// Reaches 0 when each expected step has been used; commands answered by the fallback do not change
// it.
std::size_t ScriptedCommandRunner::pendingSteps() const
{
    std::lock_guard lock(mutex_);
    return steps_.size();
}

} // namespace Platform
