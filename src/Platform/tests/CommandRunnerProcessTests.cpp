/*
 * Runs real programs through the runner and checks what they receive, what comes back, how their
 * end is reported and that none is left unreaped. Zombies are counted over the whole test process
 * through /proc, so a child left behind by one test also shows up in a later one. The time limit
 * is tested on a manual clock installed for the process, which makes five seconds pass without
 * waiting for them.
 */
#include "Platform/CommandRunner/PosixSpawnCommandRunner.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

namespace command_runner_process_tests {

using Platform::Command;
using Platform::CommandResult;
using Platform::PosixSpawnCommandRunner;

namespace {

// Our children that have ended but were never reaped.
int zombieChildren()
{
    int zombies = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        // Skips entries of /proc that are not processes, and processes that ended between the
        // listing and this read.
        if (!std::getline(in, line)) {
            continue;
        }
        // The program name stands in parentheses and may itself contain spaces or a closing one,
        // so the search runs from the end. In "12 (a) b) Z 7" the text two characters past the
        // last parenthesis is "Z 7", the state and the parent.
        const auto close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        long parent = 0;
        rest >> state >> parent;
        if (state == 'Z' && parent == ::getpid()) {
            ++zombies;
        }
    }
    return zombies;
}

// Each part must end in a NUL; text after the last one is dropped. Two NULs in a row give an empty
// part, which keeps empty arguments visible.
std::vector<std::string> splitOnNul(const std::string& text)
{
    std::vector<std::string> parts;
    std::string current;
    for (const char c : text) {
        if (c == '\0') {
            parts.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    return parts;
}

} // namespace

TEST(CommandRunnerProcessTest, EveryArgumentReachesTheProgramUnchanged)
{
    const std::vector<std::string> arguments = {
        "two words", "$(id)", "`id`", "*", "; rm -rf /", "a|b&&c", "'\"\\", "", "line\nbreak", "-n", "ü €",
    };
    // printf repeats its format for each further argument and turns the \0 in it into a NUL byte.
    // No argument can contain that byte, so the boundaries between arguments are certain.
    Command command{"/usr/bin/printf", {"%s\\0"}};
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    const CommandResult result = PosixSpawnCommandRunner().run(command);
    ASSERT_TRUE(result.succeeded()) << result.standardError;
    EXPECT_EQ(splitOnNul(result.standardOutput), arguments);
}

TEST(CommandRunnerProcessTest, HowAProgramEndsIsReportedWithItsOutput)
{
    PosixSpawnCommandRunner runner;
    struct Case {
        const char* name;
        Command command;
        CommandResult::Termination termination;
        int status;
        std::string out;
        std::string err;
    };
    Command withInput{"/usr/bin/cat", {}};
    // More than a Linux pipe holds by default (64 KiB). Writing all the input before reading any
    // output would leave the runner and cat waiting for each other.
    withInput.standardInput = std::string(200000, 'i');
    // The meaning of the status depends on the termination: an exit code, a signal number or an
    // errno value. A relative path is refused with EINVAL instead of being searched for, and cat
    // without input ends at once because it reads an empty stream.
    const std::vector<Case> cases = {
        {"success", {"/usr/bin/true", {}}, CommandResult::Termination::exited, 0, "", ""},
        {"failure", {"/usr/bin/false", {}}, CommandResult::Termination::exited, 1, "", ""},
        {"status 42 with both streams", {"/bin/sh", {"-c", "echo out; echo err >&2; exit 42"}},
         CommandResult::Termination::exited, 42, "out\n", "err\n"},
        {"input passed through", withInput, CommandResult::Termination::exited, 0, std::string(200000, 'i'), ""},
        {"no input is an empty one", {"/usr/bin/cat", {}}, CommandResult::Termination::exited, 0, "", ""},
        {"signalled", {"/bin/sh", {"-c", "kill -TERM $$"}}, CommandResult::Termination::signaled, SIGTERM, "", ""},
        {"not there", {"/nonexistent/program", {}}, CommandResult::Termination::failedToStart, ENOENT, "", ""},
        {"relative path", {"true", {}}, CommandResult::Termination::failedToStart, EINVAL, "", ""},
    };
    for (const auto& c : cases) {
        const CommandResult result = runner.run(c.command);
        EXPECT_EQ(result.termination, c.termination) << c.name;
        switch (c.termination) {
        case CommandResult::Termination::exited: EXPECT_EQ(result.exitStatus, c.status) << c.name; break;
        case CommandResult::Termination::signaled: EXPECT_EQ(result.signal, c.status) << c.name; break;
        case CommandResult::Termination::failedToStart: EXPECT_EQ(result.startError, c.status) << c.name; break;
        case CommandResult::Termination::timedOut: break;
        }
        EXPECT_EQ(result.standardOutput, c.out) << c.name;
        EXPECT_EQ(result.standardError, c.err) << c.name;
    }
    EXPECT_EQ(zombieChildren(), 0);
}

TEST(CommandRunnerProcessTest, OutputBeyondTheLimitIsDroppedWithoutStallingTheChild)
{
    Command command{"/usr/bin/head", {"-c", "1000000", "/dev/zero"}};
    command.outputLimit = 1000;
    const CommandResult result = PosixSpawnCommandRunner().run(command);
    // The child writes 1,000,000 bytes and can succeed only if its output is still read after the
    // first 1000 have been kept.
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.standardOutput, std::string(1000, '\0'));
}

TEST(CommandRunnerProcessTest, TheTimeLimitKillsAndReapsTheProgramAndWhatItStarted)
{
    auto clock = std::make_shared<Platform::ManualClock>();
    Platform::ScopedClock scoped(clock);
    // The child starts a grandchild that would keep the output pipe open.
    Command command{"/bin/sh", {"-c", "sleep 60 & echo started; wait"}};
    command.timeout = std::chrono::seconds(5);
    auto running = std::async(std::launch::async, [&] { return PosixSpawnCommandRunner().run(command); });
    // The runner works on another thread. Advancing before it has set its timer would move the
    // clock first, and the deadline would then lie later than the test expects.
    ASSERT_TRUE(clock->waitForPendingTimers(1));
    clock->advance(std::chrono::seconds(4));
    EXPECT_EQ(running.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    clock->advance(std::chrono::seconds(1));
    // Returns promptly only if the grandchild is killed as well, since it holds the output pipe
    // open for 60 seconds.
    const CommandResult result = running.get();
    EXPECT_EQ(result.termination, CommandResult::Termination::timedOut);
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_EQ(zombieChildren(), 0);
    EXPECT_EQ(clock->pendingTimers(), 0u);

    // A program that ends in time leaves no timer behind.
    Command quick{"/usr/bin/true", {}};
    quick.timeout = std::chrono::seconds(5);
    EXPECT_TRUE(PosixSpawnCommandRunner().run(quick).succeeded());
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST(CommandRunnerProcessTest, ALaunchedProgramRunsOnAndIsReapedWhenItEnds)
{
    // The pid in the name keeps test processes running at the same time apart.
    const auto marker = std::filesystem::temp_directory_path() / ("ov-launch-" + std::to_string(::getpid()));
    std::filesystem::remove(marker);
    PosixSpawnCommandRunner runner;
    // After -c and the script, the next argument becomes $0, so the path reaches the shell as data
    // and needs no quoting in the script.
    const auto launched = runner.launch({"/bin/sh", {"-c", "echo $$ > \"$0\"", marker.string()}});
    ASSERT_TRUE(launched.started);
    EXPECT_GT(launched.pid, 0);
    // The shell creates the file before echo writes to it, so existence alone would be too early.
    ASSERT_TRUE(TestSupport::eventually([&] { return std::filesystem::exists(marker) && std::filesystem::file_size(marker) > 0; }));
    // Signal 0 delivers nothing and just asks whether the pid exists. It still succeeds for a
    // zombie, so a failure means the child has been reaped.
    EXPECT_TRUE(TestSupport::eventually([&] { return ::kill(launched.pid, 0) != 0 && zombieChildren() == 0; }));
    std::filesystem::remove(marker);

    const auto missing = runner.launch({"/nonexistent/program", {}});
    EXPECT_FALSE(missing.started);
    EXPECT_EQ(missing.startError, ENOENT);
}

} // namespace command_runner_process_tests
