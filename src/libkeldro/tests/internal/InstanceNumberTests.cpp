// Instance numbers count every instance the process created, also across releases and
// uninitialisations.
extern "C" {
#include "lifecycle.h"
}

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace fs = std::filesystem;

namespace {

class InstanceNumbers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array.
        char pattern[] = "/tmp/keldro-numbers-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        fs::create_symlink(ZVCORE_MODULE_PATH, dir / "zvcore.dylib");
        std::ofstream(dir / "zvpack.dylib");
        std::ofstream(dir / "main.vdf") << "ZVDF 1.0.0.0 2099-01-01 1\nEicar-Test\t5835\n";
        // The init structure in initialize() only points to these characters, so they are kept in
        // a member.
        text = dir.string();
    }

    void TearDown() override
    {
        KELDRO_uninitialize();
        // The error_code overload does not throw, so a failed clean-up cannot end the test run.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    void initialize()
    {
        KELDRO_GLOBAL_INIT_UNIX init{5, 5, 1, text.c_str(), nullptr};
        ASSERT_EQ(KELDRO_initialize_unix(&init), 0u);
    }

    // This test in a process of its own: its exit status.
    static int runAlone()
    {
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=InstanceNumbers.CountOnAcrossReleasesAndRestarts";
        char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
        // Marks the child as the fresh process; there, a first number other than 1 counts as a
        // failure in itself.
        std::vector<std::string> variables = {"KELDRO_NUMBERS_ALONE=1"};
        for (char** variable = environ; *variable != nullptr; ++variable) {
            variables.emplace_back(*variable);
        }
        std::vector<char*> envp;
        // Pointers are taken only now that the vector no longer grows, since growing could move
        // the strings.
        for (auto& variable : variables) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Keeps the child's test report on standard output from mixing with this one's.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        // A failed start, a failed wait and an end by signal all give -1, which the caller's
        // comparison with 0 reports as a failure.
        if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
            return -1;
        }
        return WEXITSTATUS(status);
    }

    static KELDRO_INSTANCE* create()
    {
        KELDRO_INSTANCE_INIT init{};
        KELDRO_INSTANCE* instance = nullptr;
        // If creation fails, instance stays null unless the call wrote to it.
        EXPECT_EQ(KELDRO_create_instance(&init, &instance), 0u);
        return instance;
    }

    fs::path dir;
    std::string text;
};

TEST_F(InstanceNumbers, CountOnAcrossReleasesAndRestarts)
{
    initialize();
    KELDRO_INSTANCE* first = create();
    KELDRO_INSTANCE* second = create();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const unsigned long base = keldro_instance_number(first);
    // The first instance of a process is number 1 (repeats count on). Other tests of this binary may
    // have made instances before: the claim is then checked in a fresh process running this test alone.
    static bool firstRun = true;
    // With repeats in one process the numbers count on, so only the first run may expect 1.
    if (firstRun && base != 1u) {
        EXPECT_EQ(std::getenv("KELDRO_NUMBERS_ALONE"), nullptr) << "a fresh process began at " << base;
        EXPECT_EQ(runAlone(), 0) << "in a fresh process the first instance is number 1";
    }
    firstRun = false;
    EXPECT_EQ(keldro_instance_number(second), base + 1);
    ASSERT_EQ(KELDRO_release_instance(&first), 0u);
    KELDRO_INSTANCE* third = create();
    // Releasing the first instance does not free its number for reuse.
    EXPECT_EQ(keldro_instance_number(third), base + 2);

    // A failed creation takes no number.
    setenv("ZVCORE_FAIL", "8", 1);
    KELDRO_INSTANCE_INIT init{};
    KELDRO_INSTANCE* refused = nullptr;
    EXPECT_NE(KELDRO_create_instance(&init, &refused), 0u);
    unsetenv("ZVCORE_FAIL");

    ASSERT_EQ(KELDRO_release_instance(&second), 0u);
    ASSERT_EQ(KELDRO_release_instance(&third), 0u);
    ASSERT_EQ(KELDRO_uninitialize(), 0u);
    initialize();
    KELDRO_INSTANCE* after = create();
    // Three creations succeeded before the restart. With base 1 this is 4: counting the refused
    // one would give 5, and a reset by the uninitialisation would give 1.
    EXPECT_EQ(keldro_instance_number(after), base + 3);
    ASSERT_EQ(KELDRO_release_instance(&after), 0u);
}

} // namespace
