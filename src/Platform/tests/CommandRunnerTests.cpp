/*
 * Exercises a command runner that answers from a script instead of starting processes. A test
 * queues pairs of argument vector and result with expect(), then calls run() or runAsync(), which
 * use up a matching step; a call without one gets a failed start, or the fallback's answer once
 * one is set. Launches go another way: they return a result set beforehand and land in a record of
 * their own.
 */
#include "Platform/CommandRunner/ScriptedCommandRunner.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>

namespace command_runner_tests {

using Platform::Command;
using Platform::CommandResult;
using Platform::ScriptedCommandRunner;

TEST(ScriptedCommandRunnerTest, AnswersFromTheScriptByArgumentVectorAndRecordsEverything)
{
    ScriptedCommandRunner runner;
    runner.expect({"/usr/sbin/nft", "-c", "-f", "/tmp/rules"}, CommandResult::exited(1, "", "syntax"));
    runner.expect({"/usr/sbin/nft", "list", "ruleset"}, CommandResult::exited(0, "table inet orvanta"));
    runner.expect({"/usr/sbin/nft", "list", "ruleset"}, CommandResult::exited(0, "second"));

    // Steps are matched by their whole vector, each once, in the order given.
    EXPECT_EQ(runner.run({"/usr/sbin/nft", {"list", "ruleset"}}).standardOutput, "table inet orvanta");
    EXPECT_TRUE(runner.run({"/usr/sbin/nft", {"-c", "-f", "/tmp/rules"}}).exitedWith(1));
    EXPECT_EQ(runner.run({"/usr/sbin/nft", {"list", "ruleset"}}).standardOutput, "second");
    // Both "list ruleset" steps are used up by now, so a third identical call finds no match and
    // reports ENOENT, as a missing executable would.
    const CommandResult unscripted = runner.run({"/usr/sbin/nft", {"list", "ruleset"}});
    EXPECT_EQ(unscripted.termination, CommandResult::Termination::failedToStart);
    EXPECT_EQ(unscripted.startError, ENOENT);
    EXPECT_EQ(runner.pendingSteps(), 0u);

    // The argument count leaves out the executable, so "a", "b", "c" give exit code 3.
    runner.setFallback([](const Command& command) { return CommandResult::exited(int(command.arguments.size())); });
    EXPECT_TRUE(runner.run({"/bin/x", {"a", "b", "c"}}).exitedWith(3));

    // Scripted, unscripted and fallback runs are recorded alike, in call order, with the
    // executable as first element.
    const std::vector<std::vector<std::string>> expected = {
        {"/usr/sbin/nft", "list", "ruleset"}, {"/usr/sbin/nft", "-c", "-f", "/tmp/rules"},
        {"/usr/sbin/nft", "list", "ruleset"}, {"/usr/sbin/nft", "list", "ruleset"},
        {"/bin/x", "a", "b", "c"},
    };
    EXPECT_EQ(runner.ranArgv(), expected);
    EXPECT_TRUE(runner.launches().empty());
}

TEST(ScriptedCommandRunnerTest, RunsAsynchronouslyOnAQueueAndLaunchesAreRecorded)
{
    ScriptedCommandRunner runner;
    runner.expect({"/bin/launchctl", "unload", "/x.plist"}, CommandResult::exited(0));
    std::promise<CommandResult> done;
    runner.runAsync({"/bin/launchctl", {"unload", "/x.plist"}}, [&](CommandResult r) { done.set_value(std::move(r)); });
    // get() blocks until the callback has run, so `done` outlives the reference the callback
    // holds.
    EXPECT_TRUE(done.get_future().get().succeeded());

    runner.setLaunchResult({false, -1, EACCES});
    const auto launched = runner.launch({"/opt/app", {"--open"}});
    EXPECT_FALSE(launched.started);
    EXPECT_EQ(launched.startError, EACCES);
    // A launch that failed to start is still recorded.
    ASSERT_EQ(runner.launches().size(), 1u);
    EXPECT_EQ(runner.launches()[0].argv(), (std::vector<std::string>{"/opt/app", "--open"}));
}

} // namespace command_runner_tests
