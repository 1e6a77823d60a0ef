// Secure mode with real ids: a child takes the ids a setgid program runs with (an unprivileged
// user, its own real group, another effective and saved group) and reports what the facility did
// through its exit status, one bit per check.

#include "Platform/Process/SecureMode.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace secure_mode_tests {

namespace SecureMode = Platform::SecureMode;

// Ids no account on the machine needs: the child only holds them.
constexpr uid_t kUser = 64999;
constexpr gid_t kUserGroup = 64998;
constexpr gid_t kGroup = 64997;

template <typename Body>
int inSetgidChild(Body body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kUserGroup, kGroup, kGroup) != 0 ||
            ::setresuid(kUser, kUser, kUser) != 0) {
            ::_exit(255);
        }
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PrivilegedSecureMode, AProgramWithAGroupItDidNotStartWithIgnoresTheEnvironmentAndGivesTheGroupUpForGood)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    ::setenv("OV_SECURE_MODE_TEST", "/somewhere", 1);
    const int result = inSetgidChild([] {
        int failed = 0;
        // Before entering, the environment is read as everywhere.
        if (!SecureMode::variable("OV_SECURE_MODE_TEST")) failed |= 1;
        if (!SecureMode::elevated() || !SecureMode::enter() || !SecureMode::active()) failed |= 2;
        if (SecureMode::variable("OV_SECURE_MODE_TEST")) failed |= 4;
        {
            const SecureMode::UserRights asUser;
            if (!asUser.ok() || ::getegid() != kUserGroup) failed |= 8;
        }
        // The group is back after the user's scope, and gone for good after the drop.
        if (::getegid() != kGroup) failed |= 16;
        if (!SecureMode::dropGroup() || SecureMode::holdsGroup()) failed |= 32;
        if (::setegid(kGroup) == 0 || ::getegid() != kUserGroup) failed |= 64;
        // Secure mode outlives the group.
        if (!SecureMode::active() || SecureMode::variable("OV_SECURE_MODE_TEST")) failed |= 128;
        return failed;
    });
    ::unsetenv("OV_SECURE_MODE_TEST");
    EXPECT_EQ(result, 0);
}

TEST(PrivilegedSecureMode, AProcessThatStartedWithItsIdsIsNotInSecureMode)
{
    ::setenv("OV_SECURE_MODE_TEST", "/somewhere", 1);
    EXPECT_FALSE(SecureMode::enter());
    EXPECT_EQ(SecureMode::variable("OV_SECURE_MODE_TEST"), "/somewhere");
    EXPECT_TRUE(SecureMode::dropGroup());
    EXPECT_TRUE(SecureMode::UserRights().ok());
    ::unsetenv("OV_SECURE_MODE_TEST");
}

} // namespace secure_mode_tests
