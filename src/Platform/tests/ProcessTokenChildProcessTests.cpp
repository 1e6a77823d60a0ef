/*
 * Follows a token for a real forked child, held alive on a pipe, from running to exited and
 * reaped.
 */
#include "Platform/Process/ProcessToken.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace {

using Platform::ProcessToken;

TEST(ProcessTokenChild, NamesAChildUntilItExits)
{
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls after fork: wait for the parent, then go.
        close(gate[1]);
        // This blocks until no write end is open, so the child had to close its own copy first.
        char byte;
        (void)!read(gate[0], &byte, 1);
        _exit(0);
    }
    close(gate[0]);

    const auto token = ProcessToken::forProcess(child);
    ASSERT_TRUE(token);
    EXPECT_TRUE(token->isSameProcess());
    EXPECT_NE(*token, ProcessToken::current());
    // A forked child runs our executable.
    EXPECT_EQ(token->executablePath(), std::filesystem::read_symlink("/proc/self/exe").string());

    // End of file releases the child; waitpid then reaps it, since a zombie would keep its /proc
    // entry.
    close(gate[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(token->isSameProcess());
    EXPECT_EQ(token->executablePath(), std::nullopt);
}

} // namespace
