// A build that trusts the committed test keys is never installed: cmake --install stops at its
// first step with the reason, before anything is copied, into a DESTDIR as well as onto the
// system. Only the build's own tests may stage it into a scratch DESTDIR, and only by saying so.

#include "Platform/CommandRunner/CommandRunner.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Scratch {
    fs::path path = fs::temp_directory_path() / ("ov-install-refusal-" + std::to_string(::getpid()));
    Scratch() { fs::create_directories(path); }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    bool empty() const { return fs::is_empty(path); }
};

TEST(TestBuildInstall, StopsWithItsReasonBeforeAnythingIsCopied)
{
    if (!KELDRO_TEST_KEYS_BUILD) {
        GTEST_SKIP() << "this build trusts only the production key; it installs";
    }
    Scratch scratch;
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
    };
    const std::vector<Case> cases = {
        {"into a DESTDIR, as a package is staged", {"--install", OV_BUILD_DIR},
         {"DESTDIR=" + scratch.path.string()}},
        {"onto a prefix, claiming a scratch install without a DESTDIR",
         {"--install", OV_BUILD_DIR, "--prefix", (scratch.path / "prefix").string()},
         {"OV_SCRATCH_INSTALL_OF_TEST_BUILD=1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Platform::Command command(OV_CMAKE_COMMAND, c.arguments);
        command.environment = c.environment;
        command.environment->push_back("PATH=/usr/bin:/bin");
        command.timeout = std::chrono::seconds(60);
        const auto result = Platform::CommandRunner::system()->run(command);
        EXPECT_FALSE(result.succeeded());
        const auto output = result.standardOutput + result.standardError;
        EXPECT_NE(output.find("This build trusts libkeldro's committed test keys"), std::string::npos) << output;
        EXPECT_TRUE(scratch.empty());
    }
}

} // namespace
