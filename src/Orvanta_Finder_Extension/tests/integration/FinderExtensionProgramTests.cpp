// Starts the built extension the way the file manager's action does and checks what reaches
// the application: the stored selection and the one link the workspace command receives.

#include "OVModels/Constants/Constants.hpp"
#include "OVModels/Settings/DeclaredKeys.hpp"
#include "Platform/CommandRunner/CommandRunner.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

class FinderExtensionProgram : public ::testing::Test {
protected:
    // Runs the program in `workingDirectory` with the workspace's open command writing the link
    // it gets into `openedFile` (an argument vector: no shell anywhere). Without file space, no
    // file of the program can grow (writes fail with EFBIG instead of killing it).
    Platform::CommandResult run(std::vector<std::string> arguments, const fs::path& workingDirectory,
                                bool withoutFileSpace = false)
    {
        const nlohmann::json openCommand{"/usr/bin/python3", "-c",
                                         "import sys; open(sys.argv[1], 'w').write(sys.argv[2])",
                                         openedFile.string(), "{url}"};
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            environment.emplace_back(*entry);
        }
        environment.push_back("OV_WORKSPACE_OPEN_URL=" + openCommand.dump());
        // posix_spawn has no working directory of its own: the program's paths are made absolute.
        for (auto& argument : arguments) {
            if (!argument.starts_with("-") && fs::path(argument).is_relative()) {
                argument = (workingDirectory / argument).string();
            }
        }
        Platform::Command command;
        command.executable = FINDER_EXTENSION_PROGRAM;
        if (withoutFileSpace) {
            arguments.insert(arguments.begin(), {"-c", R"(trap '' XFSZ; ulimit -f 0; exec "$0" "$@")", FINDER_EXTENSION_PROGRAM});
            command.executable = "/bin/sh";
        }
        command.arguments = std::move(arguments);
        command.environment = std::move(environment);
        command.timeout = std::chrono::seconds(20);
        return Platform::CommandRunner::system()->run(command);
    }

    std::shared_ptr<Platform::UserDefaults> group()
    {
        return Platform::UserDefaults::suite(OVModels::Constants::mainSecurityApplicationGroupID());
    }

    std::string opened() const
    {
        std::ifstream in(openedFile);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TestSupport::TempRoot root;
    fs::path openedFile = root.path() / "opened.txt";
};

} // namespace

TEST_F(FinderExtensionProgram, HandsTheSelectionOverAndOpensTheScanLink)
{
    const fs::path folder = root.path() / "sel dir";
    fs::create_directories(folder);
    std::ofstream(root.path() / "a b.txt") << "x";

    const auto result = run({"--", "a b.txt", folder.string() + "/"}, root.path());
    ASSERT_TRUE(result.succeeded()) << result.standardError;
    ASSERT_TRUE(TestSupport::eventually([&] { return opened() == "orvanta://findersync?scan"; })) << opened();
    const std::string base = "file://" + root.path().string();
    EXPECT_EQ(OVModels::DeclaredKeys::api_finderSyncUrlsForScan().read(*group()),
              (std::vector<std::string>{base + "/a%20b.txt", base + "/sel%20dir/"}));
}

TEST_F(FinderExtensionProgram, MenuAndActionFollowTheScanFlagAndNoSelectionDoesNothing)
{
    const auto enabled = run({"--is-enabled"}, root.path());
    EXPECT_EQ(enabled.standardOutput, "true\n");

    OVModels::DeclaredKeys::ui_antivirusManualOrScheduledScanBegan().write(true, *group());
    EXPECT_EQ(run({"--is-enabled"}, root.path()).standardOutput, "false\n");
    const auto menu = nlohmann::json::parse(run({"--menu"}, root.path()).standardOutput);
    EXPECT_EQ(menu["items"][0]["enabled"], false);
    EXPECT_EQ(menu["items"][0]["action"], "scanSelectedFiles:");

    // While a scan runs, and without any selection, nothing is stored or opened; a selection not
    // handed over is a failed run.
    const auto refused = run({"/tmp"}, root.path());
    EXPECT_FALSE(refused.succeeded());
    EXPECT_NE(refused.standardError.find("the selection was not handed over"), std::string::npos) << refused.standardError;
    OVModels::DeclaredKeys::ui_antivirusManualOrScheduledScanBegan().write(false, *group());
    EXPECT_TRUE(run({}, root.path()).succeeded());
    EXPECT_FALSE(group()->object("api_finderSyncUrlsForScan"));
    EXPECT_FALSE(fs::exists(openedFile));
}

TEST_F(FinderExtensionProgram, ASelectionThatCouldNotBeStoredFailsTheRunAndOpensNothing)
{
    std::ofstream(root.path() / "earlier.txt") << "x";
    std::ofstream(root.path() / "now.txt") << "x";
    ASSERT_TRUE(run({"earlier.txt"}, root.path()).succeeded());
    ASSERT_TRUE(TestSupport::eventually([&] { return !opened().empty(); }));
    fs::remove(openedFile);
    const auto earlier = OVModels::DeclaredKeys::api_finderSyncUrlsForScan().read(*group());
    ASSERT_EQ(earlier.size(), 1u);

    const auto result = run({"now.txt"}, root.path(), true);
    EXPECT_FALSE(result.succeeded()) << result.standardError;
    EXPECT_NE(result.standardError.find("The selection could not be stored"), std::string::npos) << result.standardError;
    // The application is not sent to scan what an earlier run stored.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_FALSE(fs::exists(openedFile));
    EXPECT_EQ(OVModels::DeclaredKeys::api_finderSyncUrlsForScan().read(*group()), earlier);
}
