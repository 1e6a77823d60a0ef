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

namespace fs = std::filesystem;

namespace {

class InstanceNumbers : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/keldro-numbers-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        fs::create_symlink(ZVCORE_MODULE_PATH, dir / "zvcore.dylib");
        std::ofstream(dir / "zvpack.dylib");
        std::ofstream(dir / "main.vdf") << "ZVDF 1.0.0.0 2099-01-01 1\nEicar-Test\t5835\n";
        text = dir.string();
    }

    void TearDown() override
    {
        KELDRO_uninitialize();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    void initialize()
    {
        KELDRO_GLOBAL_INIT_UNIX init{5, 5, 1, text.c_str(), nullptr};
        ASSERT_EQ(KELDRO_initialize_unix(&init), 0u);
    }

    static KELDRO_INSTANCE* create()
    {
        KELDRO_INSTANCE_INIT init{};
        KELDRO_INSTANCE* instance = nullptr;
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
    // This binary creates no other instance, so the first run starts at 1 (repeats count on).
    static bool firstRun = true;
    if (firstRun) {
        EXPECT_EQ(base, 1u);
    }
    firstRun = false;
    EXPECT_EQ(keldro_instance_number(second), base + 1);
    ASSERT_EQ(KELDRO_release_instance(&first), 0u);
    KELDRO_INSTANCE* third = create();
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
    EXPECT_EQ(keldro_instance_number(after), base + 3);
    ASSERT_EQ(KELDRO_release_instance(&after), 0u);
}

} // namespace
