/*
 * Runs the packet filter against the real nft binary inside a sandbox, so that its results can be
 * checked from outside. Each test gets a new sandbox and a filter whose commands run in it; the
 * tests write rules files, pass them to the filter, and compare its status codes and text with
 * what was loaded. A second way in, calling nft directly in the same sandbox, sets up a foreign
 * table and lists what is really loaded, without relying on the filter's own answers.
 */
#include "Platform/CommandRunner/CommandRunner.hpp"
#include "Platform/CommandRunner/PosixSpawnCommandRunner.hpp"
#include "Platform/PacketFilter/NftPacketFilter.hpp"
#include "tests/support/NetnsCommandRunner.hpp"
#include "tests/support/NetnsSandbox.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <optional>

namespace {

constexpr const char* kPacketFilterNft = "/usr/sbin/nft";

class PrivilegedPacketFilter : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here returns before either optional is filled, and the test body does not run, so
        // nothing dereferences them.
        if (!TestSupport::NetnsSandbox::available() || access(kPacketFilterNft, X_OK) != 0) {
            GTEST_SKIP() << "needs root, iproute2 and nftables";
        }
        sandbox_.emplace();
        Platform::NftPacketFilterOptions options;
        options.tableName = "ovfw_test";
        // The rules files are written to this same folder, so a refusal in a test comes from the
        // file's mode or content, not from where it lies.
        options.rulesFilePolicy.folder = root_.path();
        filter_.emplace(std::make_shared<TestSupport::NetnsCommandRunner>(sandbox_->name()), options);
        // Another component's table, which our operations must never touch.
        ASSERT_EQ(nft({"add", "table", "ip", "neighbour"}).exitCode, 0);
    }

    std::filesystem::path rulesFile(const std::string& name, const std::string& body, mode_t mode = 0600)
    {
        const auto path = root_.path() / name;
        std::ofstream(path) << body;
        // The mode is set explicitly because the umask trims what the stream creates: under 022 a
        // new file gets 0644, never the 0666 that one case needs.
        chmod(path.c_str(), mode);
        return path;
    }

    TestSupport::CommandResult nft(std::vector<std::string> args)
    {
        args.insert(args.begin(), kPacketFilterNft);
        return sandbox_->run(args);
    }

    // Members are destroyed in reverse order: the filter goes before the sandbox its runner names,
    // and the temporary folder goes last.
    TestSupport::TempRoot root_;
    std::optional<TestSupport::NetnsSandbox> sandbox_;
    std::optional<Platform::NftPacketFilter> filter_;
};

// Only the contents of a table, with no table line around them; the table's name comes from the
// options.
const std::string kPacketFilterRules = "set blocked { type ipv4_addr; elements = { 10.0.0.1, 10.0.0.12 } }\n"
                           "chain output { type filter hook output priority 0; policy accept; ip daddr @blocked drop; }\n";

TEST_F(PrivilegedPacketFilter, EnableQueryReadDisable)
{
    EXPECT_EQ(filter_->queryEnabled().status, 1);
    EXPECT_EQ(filter_->rules().output, "");

    const auto enabled = filter_->enable(rulesFile("rules.nft", kPacketFilterRules));
    ASSERT_EQ(enabled.status, 0) << enabled.output;
    const auto status = filter_->queryEnabled();
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(status.output, "Status: Enabled\n");
    EXPECT_NE(filter_->rules().output.find("10.0.0.12"), std::string::npos);
    EXPECT_EQ(filter_->rulesContain("10.0.0.1").status, 0);
    // Status 0 means found and 1 means absent; neither loaded address contains the text 10.0.0.2.
    EXPECT_EQ(filter_->rulesContain("10.0.0.2").status, 1);

    // Enabling again replaces the table rather than adding to it.
    ASSERT_EQ(filter_->enable(rulesFile("other.nft", "set blocked { type ipv4_addr; elements = { 10.9.9.9 } }")).status, 0);
    EXPECT_EQ(filter_->rulesContain("10.0.0.1").status, 1);
    EXPECT_EQ(filter_->rulesContain("10.9.9.9").status, 0);

    // The second round finds the table already gone and must still report 0.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(filter_->disable().status, 0) << "round " << round;
    }
    EXPECT_EQ(filter_->queryEnabled().status, 1);
    EXPECT_EQ(filter_->rules().output, "");
    EXPECT_EQ(nft({"list", "table", "ip", "neighbour"}).exitCode, 0);
}

TEST_F(PrivilegedPacketFilter, BadRulesChangeNothing)
{
    ASSERT_EQ(filter_->enable(rulesFile("rules.nft", kPacketFilterRules)).status, 0);
    // Taken with both tables loaded, and compared after every case, so a change to either one
    // shows up.
    const auto before = nft({"list", "ruleset"});
    ASSERT_EQ(before.exitCode, 0);

    struct Case {
        std::filesystem::path file;
        int status;
    };
    // The escape case has balanced braces: its first one would close the surrounding table, the
    // flush would then remove the neighbour table too, and the last line reopens a block for the
    // closing brace.
    const std::vector<Case> cases = {
        {rulesFile("syntax.nft", "chain output { this is not nft; }"), 1},
        // Valid syntax that the kernel refuses: the check catches it before anything is removed.
        {rulesFile("unknown-set.nft", "chain output { type filter hook output priority 0; ip daddr @missing drop; }"), 1},
        {rulesFile("writable.nft", kPacketFilterRules, 0666), Platform::PacketFilter::rulesFileUnsafe},
        {rulesFile("escape.nft", "}\nflush ruleset\ntable ip x {"), Platform::PacketFilter::rulesInvalid},
        {root_.path() / "missing.nft", Platform::PacketFilter::rulesFileUnreadable},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.file);
        const auto result = filter_->enable(testCase.file);
        EXPECT_EQ(result.status, testCase.status) << result.output;
        EXPECT_EQ(nft({"list", "ruleset"}).output, before.output);
    }
}

} // namespace
