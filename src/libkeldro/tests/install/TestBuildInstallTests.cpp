// A build that trusts the committed test keys is never installed: cmake --install stops at its
// first step with the reason, before anything is copied, into a DESTDIR as well as onto the
// system. Only the build's own tests may stage it into a scratch DESTDIR, and only by saying so.

#include "Platform/CommandRunner/CommandRunner.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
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

Platform::CommandResult install(const std::vector<std::string>& arguments, std::vector<std::string> environment)
{
    Platform::Command command(OV_CMAKE_COMMAND, arguments);
    environment.push_back("PATH=/usr/bin:/bin");
    command.environment = std::move(environment);
    command.timeout = std::chrono::seconds(60);
    return Platform::CommandRunner::system()->run(command);
}

void expectRefused(const Platform::CommandResult& result)
{
    EXPECT_FALSE(result.succeeded());
    const auto output = result.standardOutput + result.standardError;
    EXPECT_NE(output.find("This build trusts libkeldro's committed test keys"), std::string::npos) << output;
}

// Every folder of the build with install rules of its own, as `cmake --install <folder>` takes it.
std::vector<fs::path> foldersThatInstall()
{
    std::vector<fs::path> folders;
    for (const auto& entry : fs::recursive_directory_iterator(OV_BUILD_DIR)) {
        if (entry.path().filename() != "cmake_install.cmake") {
            continue;
        }
        std::ifstream stream(entry.path());
        const std::string script{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
        if (script.find("file(INSTALL") != std::string::npos) {
            folders.push_back(entry.path().parent_path());
        }
    }
    return folders;
}

TEST(TestBuildInstall, EveryFolderThatInstallsStopsAsTheWholeBuildDoes)
{
    if (!KELDRO_TEST_KEYS_BUILD) {
        GTEST_SKIP() << "this build trusts only the production key; it installs";
    }
    Scratch scratch;
    const auto folders = foldersThatInstall();
    // The library itself and the programs that load it or ship beside it.
    for (const char* expected : {"src/libkeldro", "src/com_orvanta_vuraviziz_macos_direct_Antivirus",
                                 "src/Orvanta_Finder_Extension"}) {
        EXPECT_NE(std::find(folders.begin(), folders.end(), fs::path(OV_BUILD_DIR) / expected), folders.end()) << expected;
    }
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder.string());
        expectRefused(install({"--install", folder.string(), "--prefix", "/usr"}, {"DESTDIR=" + scratch.path.string()}));
        EXPECT_TRUE(scratch.empty());
    }
}

TEST(TestBuildInstall, AScratchInstallIntoTheRootIsNoScratchInstall)
{
    if (!KELDRO_TEST_KEYS_BUILD) {
        GTEST_SKIP() << "this build trusts only the production key; it installs";
    }
    Scratch scratch;
    const auto toRoot = scratch.path / "root";
    fs::create_directory_symlink("/", toRoot);
    // The prefix lies in the scratch folder, so an install that went ahead is seen there and
    // puts nothing onto the system.
    const auto prefix = scratch.path / "prefix";
    for (const auto& destdir : std::vector<std::string>{"/", "//", "/tmp/..", toRoot.string()}) {
        SCOPED_TRACE("DESTDIR=" + destdir);
        expectRefused(install({"--install", std::string(OV_BUILD_DIR) + "/src/libkeldro", "--prefix", prefix.string()},
                              {"DESTDIR=" + destdir, "OV_SCRATCH_INSTALL_OF_TEST_BUILD=1"}));
        EXPECT_FALSE(fs::exists(prefix));
    }
}

} // namespace
