/*
 * Runs nftables and ip for real as root, inside a network namespace that each fixture test gets
 * from its own sandbox, so the rulesets never touch the host's. Rendered tables go to nft on
 * standard input and the stored fixtures by path; the tests then read exit codes and listings
 * back. Without root or the needed tools the tests are skipped, not failed. The last test checks
 * the sandbox itself: what a fresh namespace contains and that it goes away with its object.
 */
#include "Platform/NetworkExtension/TransparentProxyTable.hpp"
#include "Platform/tests/TransparentProxyTableSettings.hpp"
#include "tests/support/NetnsSandbox.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

namespace NE = Platform::NetworkExtension;
namespace Fx = TransparentProxyTableFixtures;

constexpr const char* kNft = "/usr/sbin/nft";

class PrivilegedTransparentProxyTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp before the sandbox is built, and googletest then leaves out
        // the test body, so the helper below never dereferences an empty optional.
        if (!TestSupport::NetnsSandbox::available() || access(kNft, X_OK) != 0) {
            GTEST_SKIP() << "needs root, iproute2 and nftables";
        }
        sandbox_.emplace();
    }

    TestSupport::CommandResult nft(std::vector<std::string> args, const std::string& input = {})
    {
        args.insert(args.begin(), kNft);
        return sandbox_->run(args, input);
    }

    std::optional<TestSupport::NetnsSandbox> sandbox_;
};

TEST_F(PrivilegedTransparentProxyTable, NftAcceptsTheGoldenTables)
{
    for (const char* fixture : {"proxy-settings.nft", "mixed-settings.nft"}) {
        SCOPED_TRACE(fixture);
        // With -c nft parses and checks the file but applies nothing.
        const auto checked = nft({"-c", "-f", Fx::fixturePath(fixture).string()});
        EXPECT_EQ(checked.exitCode, 0) << checked.output;
    }
}

TEST_F(PrivilegedTransparentProxyTable, LoadingReplacesTheTableAndRemovalLeavesNothing)
{
    const auto options = Fx::fixtureOptions();
    for (const auto& settings : {Fx::proxySettings(), Fx::mixedSettings()}) {
        // Both loads go into the same namespace, proxy settings first, so the second meets a table
        // that already exists.
        const auto loaded = nft({"-f", "/dev/stdin"}, NE::renderTransparentProxyTable(settings, options));
        ASSERT_EQ(loaded.exitCode, 0) << loaded.output;
    }
    const auto listed = nft({"list", "table", "inet", options.tableName});
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    // Only the second load's rules are left.
    EXPECT_NE(listed.output.find("tcp dport 443"), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find("192.168.0.0/16"), std::string::npos) << listed.output;

    // The second round removes a table that is already gone, which must succeed as well.
    for (int round = 0; round < 2; ++round) {
        const auto removed = nft({"-f", "/dev/stdin"}, NE::renderTransparentProxyTableRemoval(options));
        ASSERT_EQ(removed.exitCode, 0) << "round " << round << ": " << removed.output;
    }
    const auto ruleset = nft({"list", "ruleset"});
    EXPECT_EQ(ruleset.exitCode, 0);
    EXPECT_EQ(ruleset.output.find(options.tableName), std::string::npos) << ruleset.output;
}

TEST(PrivilegedNetnsSandbox, RemovesItsNamespace)
{
    if (!TestSupport::NetnsSandbox::available()) {
        GTEST_SKIP() << "needs root and iproute2";
    }
    std::string name;
    {
        // The inner scope destroys the sandbox before the namespaces are listed; its name is
        // copied out first.
        TestSupport::NetnsSandbox sandbox;
        name = sandbox.name();
        const auto links = sandbox.run({TestSupport::NetnsSandbox::ipPath, "-o", "link"});
        ASSERT_EQ(links.exitCode, 0) << links.output;
        // A fresh namespace holds only its loopback.
        EXPECT_NE(links.output.find("lo:"), std::string::npos);
        // With -o each link takes one line, so counting newlines counts links.
        EXPECT_EQ(std::count(links.output.begin(), links.output.end(), '\n'), 1) << links.output;
    }
    const auto namespaces = TestSupport::runCommand({TestSupport::NetnsSandbox::ipPath, "netns", "list"});
    EXPECT_EQ(namespaces.output.find(name), std::string::npos) << namespaces.output;
}

} // namespace
