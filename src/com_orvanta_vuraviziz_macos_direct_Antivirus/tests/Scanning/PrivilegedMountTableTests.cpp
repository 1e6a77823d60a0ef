// The system mount-table reader keeps its text until the kernel reports a change, and then reads the
// new table: a tmpfs mounted and unmounted by the test shows up and goes.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/DirectoryWalk.hpp"

#include "tests/support/FanotifySandbox.hpp"

#include <gtest/gtest.h>

namespace {

using namespace Antivirus;

TEST(PrivilegedMountTableTest, TheTableIsReadAgainOnlyAfterAMountChange)
{
    if (!TestSupport::FanotifySandbox::available()) {
        GTEST_SKIP() << "needs root to mount";
    }
    const auto read = PseudoFileSystems::systemMountTableReader();
    const auto first = read();
    ASSERT_TRUE(first);
    EXPECT_EQ(read(), first);

    std::string root;
    {
        TestSupport::FanotifySandbox sandbox;
        root = sandbox.root().string();
        const auto mounted = read();
        ASSERT_TRUE(mounted);
        EXPECT_NE(mounted->find(" " + root + " "), std::string::npos) << "the new mount was not read";
    }
    const auto unmounted = read();
    ASSERT_TRUE(unmounted);
    EXPECT_EQ(unmounted->find(" " + root + " "), std::string::npos) << "the gone mount was kept";
}

} // namespace
