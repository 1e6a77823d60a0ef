/*
 * Checks how a process is told apart by its pid together with its start time, since the kernel
 * hands pids out again. The stat line parser is tested on plain strings, then tokens are tested
 * against the real /proc for this process. For pid reuse, which can't be forced reliably on a live
 * system, a temporary folder laid out like /proc is passed to the same token calls.
 */
#include "Platform/Process/ProcessToken.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using Platform::ProcessToken;

TEST(ProcessToken, ReadsTheStartTimeFromAStatLine)
{
    // Fields 3..21 are "S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18", then 22 and 23.
    const std::string middle = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 ";
    // The command may itself hold spaces and parentheses, so fields count from the last closing
    // one: in "(a) b) (c)", counting from the first would shift by two and give 17 instead of 77.
    // The largest value is 2^64 - 1; one more must give no value rather than wrap to 0.
    const struct {
        const char* name;
        std::string line;
        std::optional<std::uint64_t> expected;
    } cases[] = {
        {"plain", "42 (bash)" + middle + "987654 4096\n", 987654},
        {"command with spaces and parentheses", "42 (a) b) (c)" + middle + "77 4096\n", 77},
        {"largest value", "42 (x)" + middle + "18446744073709551615 1", 18446744073709551615ULL},
        {"overflow", "42 (x)" + middle + "18446744073709551616 1", std::nullopt},
        {"not a number", "42 (x)" + middle + "12a 1", std::nullopt},
        {"negative", "42 (x)" + middle + "-5 1", std::nullopt},
        {"too few fields", "42 (x) S 1 2 3\n", std::nullopt},
        {"line ends before the field", "42 (x) S 1 2 3 4 5 6 7 8 9 10\n11 12 13 14 15 16 17 18 19 20", std::nullopt},
        {"no command", "42 S 1 2 3", std::nullopt},
        {"parentheses reversed", ")x( S" + middle + "5", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Platform::processStartTimeFromStatLine(c.line), c.expected);
    }
}

TEST(ProcessToken, NamesThisProcess)
{
    const auto token = ProcessToken::current();
    EXPECT_EQ(token.pid(), getpid());
    EXPECT_EQ(ProcessToken::forProcess(getpid()), token);
    EXPECT_TRUE(token.isSameProcess());
    EXPECT_EQ(token.executablePath(), fs::read_symlink("/proc/self/exe").string());
    // The same pid with another start time is another process.
    const ProcessToken other(getpid(), token.startTime() + 1);
    // One tick of difference is enough, though the pid is alive and its executable readable.
    EXPECT_FALSE(other.isSameProcess());
    EXPECT_EQ(other.executablePath(), std::nullopt);
}

TEST(ProcessToken, NoTokenForImpossiblePids)
{
    EXPECT_EQ(ProcessToken::forProcess(0), std::nullopt);
    EXPECT_EQ(ProcessToken::forProcess(-1), std::nullopt);
}

// A /proc of our own where a test can end a process and give its pid to another.
class FakeProcessTable {
public:
    // Also replaces a process already there: the old folder goes first, as creating the symlink
    // would fail on an existing one. The start time lands in field 22 of the stat line, and the
    // link's target need not exist.
    void startProcess(pid_t pid, std::uint64_t startTime, const std::string& executable)
    {
        const fs::path folder = root_.path() / std::to_string(pid);
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::ofstream(folder / "stat") << pid << " (worker) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 " << startTime
                                       << " 4096 100\n";
        fs::create_symlink(executable, folder / "exe");
    }
    void endProcess(pid_t pid) { fs::remove_all(root_.path() / std::to_string(pid)); }
    const fs::path& path() const { return root_.path(); }

private:
    TestSupport::TempRoot root_;
};

TEST(ProcessToken, ARecycledPidIsNeverTakenForTheOldProcess)
{
    FakeProcessTable proc;
    proc.startProcess(4242, 1000, "/usr/bin/first");
    const auto first = ProcessToken::forProcess(4242, proc.path());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->startTime(), 1000u);
    EXPECT_EQ(first->executablePath(proc.path()), "/usr/bin/first");

    proc.endProcess(4242);
    EXPECT_FALSE(first->isSameProcess(proc.path()));
    EXPECT_EQ(first->executablePath(proc.path()), std::nullopt);
    EXPECT_EQ(ProcessToken::forProcess(4242, proc.path()), std::nullopt);

    // The pid is back, but with start time 2000 against the first token's 1000, so the old token
    // must stay dead and not report the second executable.
    proc.startProcess(4242, 2000, "/usr/bin/second");
    EXPECT_FALSE(first->isSameProcess(proc.path()));
    EXPECT_EQ(first->executablePath(proc.path()), std::nullopt);
    const auto second = ProcessToken::forProcess(4242, proc.path());
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    EXPECT_EQ(second->executablePath(proc.path()), "/usr/bin/second");
}

TEST(ProcessToken, KeepsTheKernelsMarkOfARemovedExecutableAndRefusesAGarbledStat)
{
    FakeProcessTable proc;
    proc.startProcess(7, 5, "/opt/app/bin/tool (deleted)");
    // The link text comes back unchanged, with the suffix Linux adds once the file is unlinked.
    EXPECT_EQ(ProcessToken::forProcess(7, proc.path())->executablePath(proc.path()), "/opt/app/bin/tool (deleted)");

    // Opening the stream truncates the old line, leaving five fields and so no start time.
    std::ofstream(proc.path() / "7" / "stat") << "7 (tool) S 1 2";
    EXPECT_EQ(ProcessToken::forProcess(7, proc.path()), std::nullopt);
    // This token carries the start time 5 the process was given, yet with nothing readable to
    // compare it counts as a different process.
    EXPECT_FALSE(ProcessToken(7, 5).isSameProcess(proc.path()));
}

} // namespace
