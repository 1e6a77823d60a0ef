/*
 * Checks the firewall operations against a scripted command runner, so the nft and systemctl calls
 * get chosen results. The fixture builds an NftPacketFilter and a FirewallOperations on one shared
 * runner, which lets a test script both the filter's commands and the unload command. Operations
 * answer through a reply callback, which number() turns into a blocking call; status lines go to a
 * RecordingApp, and refused rules to systemLog_. The throttle test builds its own objects, because
 * its manual clock has to be in place before the operations exist.
 */
#include "com_orvanta_vuraviziz_macos_direct_helper/FirewallOperations.hpp"
#include "com_orvanta_vuraviziz_macos_direct_helper/tests/HelperTestSupport.hpp"

#include "OVModels/DeepLinks/URL.hpp"
#include "Platform/CommandRunner/ScriptedCommandRunner.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/PacketFilter/NftPacketFilter.hpp"
#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>

namespace {

using namespace std::chrono_literals;
using HelperTests::awaitReply;
using HelperTests::RecordingApp;
using Platform::CommandResult;
using PrivilegedHelper::FirewallOperations;

constexpr const char* kNft = "/usr/sbin/nft";
// First step of both status queries: output naming "table inet ovfw" counts as enabled, output
// with only another table, or none, as disabled.
const std::vector<std::string> kListTables{kNft, "list", "tables"};
// Second step of a matching query, scripted only where the first listing shows the table.
// readFirewallRules() issues it without the first step.
const std::vector<std::string> kListTable{kNft, "list", "table", "inet", "ovfw"};
const std::string kListing = "table inet ovfw {\n\tset blocked {\n\t\ttype ipv4_addr\n"
                             "\t\telements = { 10.0.0.1, 10.0.0.12 }\n\t}\n}\n";

class FirewallOperationsTest : public ::testing::Test {
protected:
    FirewallOperationsTest()
    {
        Platform::NftPacketFilterOptions filterOptions;
        filterOptions.tableName = "ovfw";
        // The rules files are written by the test process itself, so the owner the policy asks for
        // must be its effective user, and the folder the temporary root.
        filterOptions.rulesFilePolicy.owner = geteuid();
        filterOptions.rulesFilePolicy.folder = root_.path();
        auto filter = std::make_shared<Platform::NftPacketFilter>(runner_, filterOptions);
        PrivilegedHelper::FirewallOperationsOptions options;
        options.unloadCommand.executable = "/usr/bin/systemctl";
        options.unloadCommand.arguments = {"disable", "--now", "helper.service"};
        // The line is stored under mutex_ because the callback may run on another thread than the
        // test; a test reading systemLog_ takes the same lock.
        options.systemLog = [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            systemLog_.push_back(line);
        };
        operations_ = std::make_unique<FirewallOperations>(filter, runner_, options);
    }

    int number(const std::function<void(PrivilegedHelper::NumberReply)>& start)
    {
        // -99999 is a reply no test here expects, so an answer that never comes shows up as a
        // mismatch and cannot pass for a real result such as -1.
        return awaitReply<int>(start, -99999);
    }

    std::string fileURL(const std::string& name, const std::string& body, mode_t mode = 0600)
    {
        const auto path = HelperTests::writeFile(root_.path() / name, body, mode);
        return OVModels::URL::fileURL(path, false).absoluteString();
    }

    TestSupport::TempRoot root_;
    std::shared_ptr<Platform::ScriptedCommandRunner> runner_ = std::make_shared<Platform::ScriptedCommandRunner>();
    std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
    std::mutex mutex_;
    std::vector<std::string> systemLog_;
    // Declared last and so destroyed first: its systemLog callback captures the fixture and writes
    // mutex_ and systemLog_, which must still exist then.
    std::unique_ptr<FirewallOperations> operations_;
};

TEST_F(FirewallOperationsTest, AnyFirewallEnabledLogsTheStatusThenTheResult)
{
    struct Case {
        const char* name;
        CommandResult tables;
        int reply;
        std::vector<std::string> log;
    };
    // The reply keeps three kinds of failure apart: 1 for a listing without the table, 2 for nft
    // exiting with an error, -1 for nft not starting at all. Only a listing that was read gives a
    // "Status" line, and a command that never started logs nothing.
    const std::vector<Case> cases = {
        {"enabled", CommandResult::exited(0, "table inet ovfw\n"), 0,
         {"Status: Enabled\n", "Any firewall enabled result: 0\n"}},
        {"disabled", CommandResult::exited(0, "table ip nat\n"), 1,
         {"Status: Disabled\n", "Any firewall enabled result: 1\n"}},
        {"listing fails", CommandResult::exited(1), 2, {"Any firewall enabled result: 2\n"}},
        {"nft missing", CommandResult::failedToStart(ENOENT), -1, {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A fresh recorder for each case, so that the comparison below sees no lines of an earlier
        // one.
        auto app = std::make_shared<RecordingApp>();
        runner_->expect(kListTables, testCase.tables);
        EXPECT_EQ(number([&](auto reply) { operations_->anyFirewallEnabled(app, reply); }), testCase.reply);
        EXPECT_EQ(app->lines(), testCase.log);
    }
}

TEST_F(FirewallOperationsTest, MatchingQueryLogsOnlyWhatTheApplicationExpects)
{
    struct Case {
        const char* name;
        CommandResult tables;
        // Empty where the query has to stop after the first command.
        std::optional<CommandResult> table;
        const char* text;
        int reply;
        std::vector<std::string> log;
    };
    const auto enabled = CommandResult::exited(0, "table inet ovfw\n");
    // A match logs the status alone. Without one, the log also carries the first result, the whole
    // listing and the second result, which has no trailing newline. In "listing vanished" the
    // table is there for the first command and gone for the second, so the reply is 2 and no
    // listing stands between the two results.
    const std::vector<Case> cases = {
        {"disabled", CommandResult::exited(0, ""), std::nullopt, "10.0.0.1", 1,
         {"Status: Disabled\n", "Firewall enabled result: 1\n"}},
        {"present", enabled, CommandResult::exited(0, kListing), "10.0.0.1", 0, {"Status: Enabled\n"}},
        {"absent", enabled, CommandResult::exited(0, kListing), "10.0.0.2", 1,
         {"Status: Enabled\n", "Firewall enabled result: 0\n" + kListing + "Server address present result: 1"}},
        // grep would have taken this for an option, or a pattern matching 10.0.0.12.
        {"hyphen", enabled, CommandResult::exited(0, kListing), "-e", 1,
         {"Status: Enabled\n", "Firewall enabled result: 0\n" + kListing + "Server address present result: 1"}},
        {"prefix", enabled, CommandResult::exited(0, kListing), "10.0.0.1.", 1,
         {"Status: Enabled\n", "Firewall enabled result: 0\n" + kListing + "Server address present result: 1"}},
        {"nft missing", CommandResult::failedToStart(ENOENT), std::nullopt, "10.0.0.1", -1, {}},
        {"listing vanished", enabled, CommandResult::exited(1), "10.0.0.1", 2,
         {"Status: Enabled\n", "Firewall enabled result: 0\nServer address present result: 2"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto app = std::make_shared<RecordingApp>();
        runner_->expect(kListTables, testCase.tables);
        if (testCase.table) {
            runner_->expect(kListTable, *testCase.table);
        }
        EXPECT_EQ(number([&](auto reply) { operations_->firewallEnabledMatchingString(testCase.text, app, reply); }),
                  testCase.reply);
        EXPECT_EQ(app->lines(), testCase.log);
        // A scripted step left over would mean that the query answered without running the second
        // command.
        EXPECT_EQ(runner_->pendingSteps(), 0u);
    }
}

TEST_F(FirewallOperationsTest, RulesAreTheListingOrEmpty)
{
    runner_->expect(kListTable, CommandResult::exited(0, kListing));
    runner_->expect(kListTable, CommandResult::exited(1, "", "Error: No such file or directory"));
    runner_->expect(kListTable, CommandResult::exited(0, "table inet ovfw { comment \"\xff\xfe\" }"));
    runner_->expect(kListTable, CommandResult::failedToStart(ENOENT));
    // The four results in scripted order: a listing, a missing table, output with the bytes ff fe,
    // which are not valid UTF-8, and nft not starting. The last three all give empty text; the
    // fallback "none" differs from that, so a missing reply is still noticed.
    for (const auto& expected : std::vector<std::string>{kListing, "", "", ""}) {
        EXPECT_EQ(awaitReply<std::string>([&](auto reply) { operations_->readFirewallRules(reply); }, "none"), expected);
    }
}

TEST_F(FirewallOperationsTest, EnableTakesOnlyLocalFileURLsAndReachesNftWithThePath)
{
    // Lets every command succeed, so that the test can look at what was run instead of scripting
    // it.
    runner_->setFallback([](const Platform::Command&) { return CommandResult::exited(0); });
    // Spaces travel percent-encoded and reach the filter as one path.
    EXPECT_EQ(number([&](auto reply) { operations_->enableFirewall(fileURL("my rules.nft", "chain c { }"), reply); }), 0);
    // One successful enable takes two commands, and the second gets the rules on its standard
    // input. The size has to be asserted before index 1 is used.
    ASSERT_EQ(runner_->runs().size(), 2u);
    EXPECT_NE(runner_->runs()[1].standardInput->find("chain c { }"), std::string::npos);

    // A bare path, another scheme, another host, a query, an encoded NUL, a relative path and
    // empty text are all refused with the same code. Decoded, the NUL would end a C string early
    // and turn the path into /etc/rules.
    for (const std::string url : {"/etc/rules.nft", "http://host/rules.nft", "file://otherhost/etc/rules.nft",
                                  "file:///etc/rules.nft?x=1", "file:///etc/rules%00.nft", "file:relative.nft", ""}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(number([&](auto reply) { operations_->enableFirewall(url, reply); }),
                  Platform::PacketFilter::rulesFileUnreadable);
    }
    // Still the two runs of the first enable: none of the refused URLs reached nft.
    EXPECT_EQ(runner_->runs().size(), 2u);
    // "localhost" is the one host name accepted here, and %20 is decoded to a space.
    EXPECT_EQ(FirewallOperations::rulesFilePath("file://localhost/etc/a%20b.nft"), std::filesystem::path("/etc/a b.nft"));
}

TEST_F(FirewallOperationsTest, RefusedRulesAreReportedToTheSystemLog)
{
    // The rules text is the same kind that loads above; only mode 0666, writable by everyone,
    // makes the difference. writeFile() sets it with chmod, which the umask does not reduce.
    EXPECT_EQ(number([&](auto reply) { operations_->enableFirewall(fileURL("shared.nft", "chain c { }", 0666), reply); }),
              Platform::PacketFilter::rulesFileUnsafe);
    // The file is judged before any command is run.
    EXPECT_TRUE(runner_->runs().empty());
    std::lock_guard lock(mutex_);
    ASSERT_EQ(systemLog_.size(), 1u);
    EXPECT_NE(systemLog_[0].find("shared.nft"), std::string::npos) << systemLog_[0];
}

TEST_F(FirewallOperationsTest, UnloadRunsTheConfiguredCommand)
{
    runner_->expect({"/usr/bin/systemctl", "disable", "--now", "helper.service"}, CommandResult::exited(0));
    EXPECT_EQ(number([&](auto reply) { operations_->unloadHelperJob(reply); }), 0);
    // The exit status of the command is passed on as the reply, here 5.
    runner_->expect({"/usr/bin/systemctl", "disable", "--now", "helper.service"}, CommandResult::exited(5));
    EXPECT_EQ(number([&](auto reply) { operations_->unloadHelperJob(reply); }), 5);
    // Nothing is scripted for a third run, so the command yields no exit status and the reply is
    // -1.
    EXPECT_EQ(number([&](auto reply) { operations_->unloadHelperJob(reply); }), -1);
}

// Enable and disable requests on a manual clock: when each one is answered, and with what.
TEST_F(FirewallOperationsTest, EnableAndDisableShareOneThrottleWindow)
{
    struct Request {
        int atMs;
        bool enable;
        // When and what it is answered.
        int repliedAtMs;
        int reply;
    };
    struct Case {
        const char* name;
        std::vector<Request> requests;
    };
    // An enable at 0 holds the next request until 130, a disable at 0 only until 100. In the first
    // case the request of 50 waits, is displaced at 100 and gets -1111 then; its successor runs at
    // 130, the end of the first enable's window, not 130 after its own arrival. In the last case
    // the enable of 200 still waits 130 and runs at 330, while the one at 2330, 2000 later, runs
    // at once.
    const std::vector<Case> cases = {
        {"a later request replaces the waiting one",
         {{0, true, 0, 0}, {50, true, 100, -1111}, {100, true, 130, 0}}},
        {"a disable waits for the enable's window", {{0, true, 0, 0}, {50, false, 130, 0}}},
        {"a disable opens a shorter window", {{0, false, 0, 0}, {60, true, 100, 0}}},
        {"after the window but before the record goes, a request waits one interval",
         {{0, true, 0, 0}, {200, true, 330, 0}, {2330, true, 2330, 0}}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto clock = std::make_shared<Platform::ManualClock>();
        // Installed before the operations are built, so that they take their time and timers from
        // the manual clock.
        Platform::ScopedClock scoped(clock);
        auto runner = std::make_shared<Platform::ScriptedCommandRunner>();
        runner->setFallback([](const Platform::Command&) { return CommandResult::exited(0); });
        Platform::NftPacketFilterOptions filterOptions;
        filterOptions.tableName = "ovfw";
        filterOptions.rulesFilePolicy.owner = geteuid();
        filterOptions.rulesFilePolicy.folder = root_.path();
        // New operations for each case: the throttle's record of one case must not delay the first
        // request of the next.
        FirewallOperations operations(std::make_shared<Platform::NftPacketFilter>(runner, filterOptions), runner);
        const auto url = fileURL("rules.nft", "chain c { }");

        const auto start = clock->now();
        std::mutex mutex;
        std::map<std::size_t, std::pair<int, int>> replies;
        auto elapsedMs = [&] {
            return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - start).count());
        };
        // Running an empty block synchronously waits until the work queued before it is done, so
        // replies are recorded before the clock moves again.
        auto drain = [&] { operations.firewallQueue().sync([] {}); };
        std::size_t next = 0;
        // Runs 200 ms past the last expected reply, to 330 in the first case, so that a late
        // answer is caught with its time.
        const int endMs = testCase.requests.back().repliedAtMs + 200;
        // Requests are matched by equality with this counter, so each atMs in the table must be a
        // multiple of 10 and the list must be in ascending order.
        for (int now = 0; now <= endMs; now += 10) {
            clock->advanceTo(start + std::chrono::milliseconds(now));
            // Work that falls due at this tick finishes before a new request of the same tick is
            // sent.
            drain();
            while (next < testCase.requests.size() && testCase.requests[next].atMs == now) {
                const auto index = next++;
                auto reply = [&, index](int value) {
                    std::lock_guard lock(mutex);
                    // emplace keeps the first answer recorded for an index.
                    replies.emplace(index, std::make_pair(elapsedMs(), value));
                };
                if (testCase.requests[index].enable) {
                    operations.enableFirewall(url, reply);
                } else {
                    operations.disableFirewall(reply);
                }
                // Without this an immediate reply could be recorded after the next advance and
                // show a time 10 ms too late.
                drain();
            }
        }
        std::lock_guard lock(mutex);
        for (std::size_t index = 0; index < testCase.requests.size(); ++index) {
            SCOPED_TRACE("request " + std::to_string(index));
            // Stops before operator[] below, which would insert a 0, 0 entry for a request that
            // was never answered.
            ASSERT_EQ(replies.count(index), 1u);
            EXPECT_EQ(replies[index].first, testCase.requests[index].repliedAtMs);
            EXPECT_EQ(replies[index].second, testCase.requests[index].reply);
        }
    }
}

} // namespace
