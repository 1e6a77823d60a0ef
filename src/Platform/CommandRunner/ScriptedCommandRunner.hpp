#pragma once
// A CommandRunner for tests: records every command and answers from a script instead of
// starting anything. Thread-safe.
//
// Answers, in this order: the first scripted step whose argument vector equals the command's
// (each step answers once, steps are taken in the order given), else the fallback handler,
// else failedToStart(ENOENT).

#include "Platform/CommandRunner/CommandRunner.hpp"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Platform {

class ScriptedCommandRunner final : public CommandRunner {
public:
    // The next command with exactly this argument vector (executable first) gets `result`.
    void expect(std::vector<std::string> argv, CommandResult result);
    // Answers every command no step matches.
    void setFallback(std::function<CommandResult(const Command&)> fallback);
    // What launch() answers (started, pid 4242 by default).
    void setLaunchResult(LaunchResult result);

    CommandResult run(const Command& command) override;
    LaunchResult launch(const Command& command) override;

    // Every command given to run(), in order.
    std::vector<Command> runs() const;
    // Every command given to launch(), in order.
    std::vector<Command> launches() const;
    // Argument vectors of run() commands, in order.
    std::vector<std::vector<std::string>> ranArgv() const;
    // Scripted steps not used yet.
    std::size_t pendingSteps() const;

private:
    struct Step {
        std::vector<std::string> argv;
        CommandResult result;
    };

    mutable std::mutex mutex_;
    std::deque<Step> steps_;
    std::function<CommandResult(const Command&)> fallback_;
    LaunchResult launchResult_{true, 4242, 0};
    std::vector<Command> runs_;
    std::vector<Command> launches_;
};

} // namespace Platform
