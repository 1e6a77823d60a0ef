#include "Platform/Workspace/Workspace.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using Platform::NotificationCenter;
using Platform::NotificationName;
using Platform::Workspace;

TEST(WorkspaceTest, NotificationNamesHaveThePlatformTexts)
{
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
    const std::weak_ptr<NotificationCenter> watch = center;
    {
        Workspace workspace(center);
        EXPECT_EQ(&workspace.notificationCenter(), center.get());
        int seen = 0;
        center->addObserver(Workspace::didWakeNotification(), nullptr, std::nullopt,
                            [&](const Platform::Notification&) { ++seen; });
        workspace.notificationCenter().post(Workspace::didWakeNotification());
        EXPECT_EQ(seen, 1);
        center.reset();
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

TEST(WorkspaceTest, RefusesANullCentre)
{
    EXPECT_THROW(Workspace(std::shared_ptr<NotificationCenter>()), std::invalid_argument);
}
