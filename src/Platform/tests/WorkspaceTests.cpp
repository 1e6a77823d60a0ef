/*
 * Checks which notification centre a Workspace posts on and how it turns links and application
 * names into commands. The centre tests compare addresses, since two centres are told apart only
 * by identity. The command tests hand in argument lists with placeholders and a scripted runner
 * that records launches, then look at the exact arguments it was given. The last test reads the
 * same commands from environment variables.
 */
#include "Platform/Workspace/Workspace.hpp"

#include "Platform/CommandRunner/ScriptedCommandRunner.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using Platform::NotificationCenter;
using Platform::NotificationName;
using Platform::Workspace;

TEST(WorkspaceTest, NotificationNamesHaveThePlatformTexts)
{
    // Each accessor is paired with its full text, so two accessors that were swapped would be
    // noticed.
    const std::vector<std::pair<NotificationName, std::string>> cases = {
        {Workspace::sessionDidBecomeActiveNotification(), "NSWorkspaceSessionDidBecomeActiveNotification"},
        {Workspace::sessionDidResignActiveNotification(), "NSWorkspaceSessionDidResignActiveNotification"},
        {Workspace::didWakeNotification(), "NSWorkspaceDidWakeNotification"},
        {Workspace::willSleepNotification(), "NSWorkspaceWillSleepNotification"},
        {Workspace::willPowerOffNotification(), "NSWorkspaceWillPowerOffNotification"},
    };
    for (const auto& [name, text] : cases) {
        EXPECT_EQ(name.rawValue(), text);
    }
}

TEST(WorkspaceTest, PostsOnItsOwnCentreNotTheProcessDefault)
{
    const auto defaultCenter = NotificationCenter::defaultCenter();
    Workspace& shared = Workspace::shared();
    EXPECT_EQ(&Workspace::shared(), &shared);
    // A notification posted on one centre doesn't reach observers of another, so mixing the shared
    // workspace's centre with the process default would lose notifications without an error.
    EXPECT_NE(&shared.notificationCenter(), defaultCenter.get());
    EXPECT_EQ(&shared.notificationCenter(), shared.sharedNotificationCenter().get());

    // Each workspace made without a centre has one of its own.
    Workspace first;
    Workspace second;
    EXPECT_NE(&first.notificationCenter(), &second.notificationCenter());
    EXPECT_NE(&first.notificationCenter(), &shared.notificationCenter());
    EXPECT_NE(&first.notificationCenter(), defaultCenter.get());
}

TEST(WorkspaceTest, UsesTheCentreItIsGivenAndKeepsItAlive)
{
    auto center = std::make_shared<NotificationCenter>();
    // A weak pointer watches the centre without keeping it alive, so it shows when the last owner
    // lets go.
    const std::weak_ptr<NotificationCenter> watch = center;
    {
        Workspace workspace(center);
        EXPECT_EQ(&workspace.notificationCenter(), center.get());
        int seen = 0;
        center->addObserver(Workspace::didWakeNotification(), nullptr, std::nullopt,
                            [&](const Platform::Notification&) { ++seen; });
        workspace.notificationCenter().post(Workspace::didWakeNotification());
        EXPECT_EQ(seen, 1);
        // Drops the test's own reference. From here to the end of the block the workspace alone
        // keeps the centre alive.
        center.reset();
        EXPECT_FALSE(watch.expired());
    }
    // The workspace went with the block, and the centre with it: the observer still registered
    // there holds no reference that would keep it.
    EXPECT_TRUE(watch.expired());
}

TEST(WorkspaceTest, RefusesANullCentre)
{
    // notificationCenter() returns a reference, which can't express a missing centre, so the
    // constructor has to refuse null.
    EXPECT_THROW(Workspace(std::shared_ptr<NotificationCenter>()), std::invalid_argument);
}

namespace {

// Pairs a workspace with the runner it launches through, so a test can inspect the launches
// afterwards. The runner is declared first because members are built in that order and the
// workspace's initialiser copies it.
struct WorkspaceWithFakeRunner {
    explicit WorkspaceWithFakeRunner(Platform::WorkspaceCommands commands)
        : runner(std::make_shared<Platform::ScriptedCommandRunner>()),
          workspace(std::make_shared<NotificationCenter>(), std::move(commands), runner)
    {
    }
    std::shared_ptr<Platform::ScriptedCommandRunner> runner;
    Workspace workspace;
};

} // namespace

TEST(WorkspaceTest, OpensALinkThroughTheConfiguredCommandAsOneArgument)
{
    WorkspaceWithFakeRunner fixture({{"/usr/bin/xdg-open", "--url={url}", "{url}"}, {}});
    // The shell characters and the space show that no shell splits or expands the link: the
    // placeholder is replaced inside its argument, and the whole text stays one element of the
    // list.
    const std::string link = "orvanta://findersync?scan&x=$(id);a b";
    EXPECT_TRUE(fixture.workspace.openURL(link));
    ASSERT_EQ(fixture.runner->launches().size(), 1u);
    EXPECT_EQ(fixture.runner->launches()[0].argv(),
              (std::vector<std::string>{"/usr/bin/xdg-open", "--url=" + link, link}));
    // Opening a link only launches the program. Nothing is recorded among the runs.
    EXPECT_TRUE(fixture.runner->runs().empty());

    // A command that cannot be started is reported.
    fixture.runner->setLaunchResult({false, -1, ENOENT});
    EXPECT_FALSE(fixture.workspace.openURL("https://example.org"));
}

TEST(WorkspaceTest, RefusesWhatIsNotALinkAndStartsNothing)
{
    WorkspaceWithFakeRunner fixture({{"/usr/bin/xdg-open", "{url}"}, {"/opt/orvanta/bin/app", "{name}"}});
    // A link needs a scheme that starts with a letter and has no space, followed by a colon. Text
    // with a leading dash could be taken for an option by the program. Control characters are
    // refused after the scheme too, whereas a plain space is allowed there, as the test above
    // shows.
    const std::vector<std::string> notLinks = {
        "", "-x:y", "--help", "findersync", ":nothing", "1http://x", "ht tp://x", "orvanta://a\nb", "orvanta://a\x7f",
    };
    for (const auto& text : notLinks) {
        EXPECT_FALSE(fixture.workspace.openURL(text)) << text;
    }
    // A name may not be empty, look like an option, contain a slash that would make it a path, or
    // carry a control character.
    const std::vector<std::string> badNames = {"", "-h", "a/b", "../x", "Orvanta\n"};
    for (const auto& name : badNames) {
        EXPECT_FALSE(fixture.workspace.launchApplication(name)) << name;
    }
    // Counted once for both loops: none of the refused texts got as far as the runner.
    EXPECT_TRUE(fixture.runner->launches().empty());
}

TEST(WorkspaceTest, LaunchesTheApplicationByNameOnlyWhenConfigured)
{
    WorkspaceWithFakeRunner configured({{}, {"/opt/orvanta/bin/launch", "--name", "{name}"}});
    EXPECT_TRUE(configured.workspace.launchApplication("Orvanta"));
    ASSERT_EQ(configured.runner->launches().size(), 1u);
    EXPECT_EQ(configured.runner->launches()[0].argv(),
              (std::vector<std::string>{"/opt/orvanta/bin/launch", "--name", "Orvanta"}));
    // No open command: links are not opened.
    EXPECT_FALSE(configured.workspace.openURL("orvanta://x"));

    // A command whose program is not an absolute path is never run.
    WorkspaceWithFakeRunner relative({{"xdg-open", "{url}"}, {"app", "{name}"}});
    // A bare program name would leave the choice of program to the search path.
    EXPECT_FALSE(relative.workspace.openURL("orvanta://x"));
    EXPECT_FALSE(relative.workspace.launchApplication("Orvanta"));
    EXPECT_TRUE(relative.runner->launches().empty());
}

TEST(WorkspaceTest, CommandsComeFromTheEnvironment)
{
    struct Case {
        const char* openValue;
        const char* launchValue;
        std::vector<std::string> open;
        std::vector<std::string> launch;
    };
    // Only an unset variable gives the default, and only opening links has one. A value that is
    // set but isn't a list of strings gives no command at all: plain text, a list with a number in
    // it, or an object. The default doesn't step in for it.
    const std::vector<Case> cases = {
        {nullptr, nullptr, {"/usr/bin/xdg-open", "{url}"}, {}},
        {R"(["/bin/opener","-u","{url}"])", R"(["/opt/app","{name}"])", {"/bin/opener", "-u", "{url}"}, {"/opt/app", "{name}"}},
        {"/bin/opener {url}", R"(["/opt/app", 1])", {}, {}},
        {"[]", "{}", {}, {}},
    };
    for (const auto& c : cases) {
        // The last argument makes setenv overwrite, so no case sees the value of the one before.
        c.openValue ? setenv("OV_WORKSPACE_OPEN_URL", c.openValue, 1) : unsetenv("OV_WORKSPACE_OPEN_URL");
        c.launchValue ? setenv("OV_WORKSPACE_LAUNCH_APPLICATION", c.launchValue, 1)
                      : unsetenv("OV_WORKSPACE_LAUNCH_APPLICATION");
        const auto commands = Platform::WorkspaceCommands::fromEnvironment();
        EXPECT_EQ(commands.openURL, c.open) << (c.openValue ? c.openValue : "unset");
        EXPECT_EQ(commands.launchApplication, c.launch) << (c.launchValue ? c.launchValue : "unset");
    }
    // The environment belongs to the whole process, so the last case's values are removed before
    // other tests run.
    unsetenv("OV_WORKSPACE_OPEN_URL");
    unsetenv("OV_WORKSPACE_LAUNCH_APPLICATION");
}
