/*
 * Runs the whole helper inside the test process: clients connect to its listener by service name,
 * the fake checker decides on them by process id, and nft is scripted. SetUp() wires
 * authorization, firewall and bundle into the helper and opens the listener last. Connections
 * drive the helper's state: accepted ones are counted, the newest receives the log lines, and
 * losing the last one makes the helper want to quit. RunningHelper adds the main loop on a second
 * thread, stepped by a manual clock. Connection events arrive asynchronously, so tests wait for a
 * count or flag before relying on it.
 */
#include "com_orvanta_vuraviziz_macos_direct_helper/Helper.hpp"
#include "com_orvanta_vuraviziz_macos_direct_helper/tests/HelperTestSupport.hpp"

#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/CommandRunner/ScriptedCommandRunner.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/PacketFilter/NftPacketFilter.hpp"
#include "Platform/XPC/Connection.hpp"
#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Platform::CodeSigning::Refusal;
using Platform::CodeSigning::Verdict;
using Platform::XPC::Connection;
using Platform::XPC::ErrorCode;
using Platform::XPC::Payload;
using PrivilegedHelper::Helper;
namespace Method = PrivilegedHelper::HelperMethod;

// A client playing the main application: records the helper's log lines.
struct AppClient {
    std::shared_ptr<Connection> connection;
    // Shared with the message handler that connect() installs, so lines can still be recorded
    // while the connection holds that handler.
    std::shared_ptr<HelperTests::RecordingApp> app = std::make_shared<HelperTests::RecordingApp>();
};

class HelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clients and helper live in the same process, so one verdict for getpid() covers every
        // connection until a test replaces it.
        checker_->setProcessVerdict(getpid(), Verdict::accept());
        Platform::CodeSigning::Requirement requirement;
        requirement.executablePath = "/opt/orvanta/app";
        requirement.sha256 = Platform::CodeSigning::Sha256{};
        authorization_ = std::make_shared<PrivilegedHelper::HelperAuthorization>(
            checker_, requirement, [this](const std::string& line) {
                // Refusals are logged while a connection is being handled, possibly on another
                // thread than the test's.
                std::lock_guard lock(mutex_);
                systemLog_.push_back(line);
            });
        Platform::NftPacketFilterOptions filterOptions;
        filterOptions.tableName = "ovfw";
        firewall_ = std::make_shared<PrivilegedHelper::FirewallOperations>(
            std::make_shared<Platform::NftPacketFilter>(runner_, filterOptions), runner_);
        auto bundle = std::make_shared<Platform::Bundle>(root_.path(),
                                                         nlohmann::json{{"CFBundleShortVersionString", "4.27.0"}});
        PrivilegedHelper::HelperOptions options;
        options.serviceName = "helper-test";
        helper_ = Helper::make(authorization_, firewall_, bundle, options);
        // Resumed only once helper_ is set and the verdict is in place, since connections may come
        // in from here on.
        helper_->xpcListener()->resume();
    }

    // Connects and waits until the helper has recorded (or refused) the connection.
    AppClient connect()
    {
        AppClient client;
        client.connection = Connection::toService("helper-test");
        auto interface = std::make_shared<Platform::XPC::ExportedInterface>();
        interface->onMessage(std::string(PrivilegedHelper::AppMethod::log), [app = client.app](const Platform::XPC::Request& request) {
            app->log(request.arguments.at(0).get<std::string>());
        });
        // Set before resume(), so that a log message cannot arrive while there is no handler for
        // it.
        client.connection->setExportedInterface(interface);
        client.connection->resume();
        // The outcome is dropped, so a refused client is returned as well; tests that need an
        // accepted one check connectionCount().
        call(client, Method::getVersion);
        return client;
    }

    Platform::XPC::Outcome call(AppClient& client, std::string_view method, Payload arguments = Payload::array())
    {
        Platform::XPC::CallOptions options;
        // Turns a helper that never answers into a failed outcome instead of a test that hangs.
        options.timeout = 5s;
        return client.connection->callAndWait(std::string(method), std::move(arguments), options);
    }

    std::vector<std::string> systemLog()
    {
        // Returns a copy, so the caller can compare it while further lines are being added.
        std::lock_guard lock(mutex_);
        return systemLog_;
    }

    TestSupport::TempRoot root_;
    std::shared_ptr<Platform::CodeSigning::FakeCodeSigningChecker> checker_ =
        std::make_shared<Platform::CodeSigning::FakeCodeSigningChecker>();
    std::shared_ptr<Platform::ScriptedCommandRunner> runner_ = std::make_shared<Platform::ScriptedCommandRunner>();
    std::mutex mutex_;
    std::vector<std::string> systemLog_;
    std::shared_ptr<PrivilegedHelper::HelperAuthorization> authorization_;
    std::shared_ptr<PrivilegedHelper::FirewallOperations> firewall_;
    // Released before authorization_, firewall_ and the log that the authorization writes, because
    // members are destroyed in reverse order.
    std::shared_ptr<Helper> helper_;
};

TEST_F(HelperTest, LogLinesGoToTheNewestApplicationAndTheReplyToTheCaller)
{
    auto older = connect();
    auto newer = connect();
    ASSERT_TRUE(TestSupport::eventually([&] { return helper_->connectionCount() == 2; }));
    runner_->expect({"/usr/sbin/nft", "list", "tables"}, Platform::CommandResult::exited(0, "table inet ovfw\n"));

    // The older client asks on purpose: its reply must come back to it, although the log lines go
    // to the newer one.
    const auto outcome = call(older, Method::anyFirewallEnabled);

    ASSERT_TRUE(outcome.ok()) << outcome.failure().message;
    EXPECT_EQ(outcome.value(), 0);
    const std::vector<std::string> expected{"Status: Enabled\n", "Any firewall enabled result: 0\n"};
    // Log lines are messages of their own on another connection and may arrive after the reply,
    // hence the wait.
    EXPECT_TRUE(TestSupport::eventually([&] { return newer.app->lines() == expected; }));
    EXPECT_TRUE(older.app->lines().empty());
}

TEST_F(HelperTest, StatusQueriesWithoutAnApplicationAnswerMinusOneAndRunNothing)
{
    // Called directly on the helper with no client connected. The fallback 0 differs from the
    // expected -1, so a reply that never comes fails the test.
    EXPECT_EQ(HelperTests::awaitReply<int>([&](auto reply) { helper_->anyFirewallEnabled(reply); }, 0), -1);
    EXPECT_EQ(HelperTests::awaitReply<int>([&](auto reply) { helper_->firewallEnabledMatchingString("10.0.0.1", reply); }, 0),
              -1);
    EXPECT_TRUE(runner_->runs().empty());
}

TEST_F(HelperTest, ARefusedCallerIsNeitherServedNorRecordedAndDoesNotEndTheHelper)
{
    struct Case {
        Verdict verdict;
        std::size_t logLines;
    };
    // Being a different program is not logged; a signature that does not verify is. All three must
    // look the same to the caller.
    const std::vector<Case> cases = {
        {Verdict::refuse(Refusal::wrongHash, "another program"), 0},
        {Verdict::refuse(Refusal::wrongPath, "another program"), 0},
        {Verdict::refuse(Refusal::badSignature, "the signature does not verify"), 1},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.verdict.message);
        checker_->setProcessVerdict(getpid(), testCase.verdict);
        // The log grows across the cases, so each one is judged by the difference.
        const auto before = systemLog().size();
        AppClient client;
        client.connection = Connection::toService("helper-test");
        client.connection->resume();
        const auto outcome = call(client, Method::getVersion);
        ASSERT_FALSE(outcome.ok());
        // A refused connection may show up as either of these two errors.
        EXPECT_TRUE(outcome.failure().is(ErrorCode::connectionInvalid) || outcome.failure().is(ErrorCode::connectionInterrupted))
            << outcome.failure().message;
        EXPECT_EQ(helper_->connectionCount(), 0u);
        // Zero connections alone do not set the flag: a refusal is not the loss of a last
        // connection.
        EXPECT_FALSE(helper_->shouldQuit());
        EXPECT_EQ(systemLog().size() - before, testCase.logLines);
    }
    EXPECT_EQ(systemLog().back(), "Code signing check failed with error: the signature does not verify");
}

// A caller refused in a loop must not flood the root log: one line per uid and reason a minute.
TEST_F(HelperTest, RefusalsReachTheSystemLogAtABoundedRate)
{
    checker_->setProcessVerdict(getpid(), Verdict::refuse(Refusal::badSignature, "the signature does not verify"));
    // Each round opens a new connection, so the limit has to hold across connections: 20 refusals
    // leave one line.
    for (int i = 0; i < 20; ++i) {
        AppClient client;
        client.connection = Connection::toService("helper-test");
        client.connection->resume();
        ASSERT_FALSE(call(client, Method::getVersion).ok());
    }
    // Another reason has its own allowance and is logged at once, although the first reason's
    // minute is not over. The five refusals again give one line.
    checker_->setProcessVerdict(getpid(), Verdict::refuse(Refusal::processGone, "the caller has exited"));
    for (int i = 0; i < 5; ++i) {
        AppClient client;
        client.connection = Connection::toService("helper-test");
        client.connection->resume();
        ASSERT_FALSE(call(client, Method::getVersion).ok());
    }
    const std::vector<std::string> expected{"Code signing check failed with error: the signature does not verify",
                                            "Code signing check failed with error: the caller has exited"};
    EXPECT_EQ(systemLog(), expected);
}

TEST_F(HelperTest, TheHelperQuitsOnceItsLastConnectionHasGone)
{
    auto first = connect();
    auto second = connect();
    ASSERT_TRUE(TestSupport::eventually([&] { return helper_->connectionCount() == 2; }));
    first.connection->invalidate();
    ASSERT_TRUE(TestSupport::eventually([&] { return helper_->connectionCount() == 1; }));
    EXPECT_FALSE(helper_->shouldQuit());
    // An invalidation of something never recorded removes nothing.
    helper_->connectionInvalidated(first.connection.get());
    // The count stays at 1, the second client's connection, and so the helper must not want to
    // quit yet.
    EXPECT_EQ(helper_->connectionCount(), 1u);
    EXPECT_FALSE(helper_->shouldQuit());

    second.connection->invalidate();
    EXPECT_TRUE(TestSupport::eventually([&] { return helper_->shouldQuit(); }));
    // With no application left there is nobody to send log lines to.
    EXPECT_EQ(helper_->appLogProxy(), nullptr);
}

// Runs the helper's main loop on a thread of its own, on a manual clock.
class RunningHelper {
public:
    explicit RunningHelper(std::shared_ptr<Helper> helper) : helper_(std::move(helper))
    {
        // Started in the constructor's body, when the clock is installed and the promise exists,
        // because the new thread uses both. The promise receives the status that run() returns.
        loop_ = std::thread([this] { exited_.set_value(helper_->run(*Platform::RunLoop::current())); });
    }
    ~RunningHelper()
    {
        // Free the thread also when the test failed, so the test binary survives.
        if (status_.valid() && status_.wait_for(0s) != std::future_status::ready) {
            helper_->connectionInvalidated(nullptr);
            // Long enough to expire the step timer that the loop may be waiting on.
            clock_->advance(24h);
        }
        // Needed on each path: destroying a std::thread that is still joinable terminates the
        // process.
        loop_.join();
    }
    // Waits for the loop's step timer and ends the step.
    bool endStep()
    {
        // The loop must have set its timer before the clock moves. An advance made too early would
        // pass unnoticed, and the step would then wait for another one.
        if (!clock_->waitForPendingTimers(1)) {
            return false;
        }
        // Has to cover at least one whole step of the loop.
        clock_->advance(10s);
        return true;
    }
    // Waits on the future in real time, not on the manual clock. Call it, and stillRunning(),
    // before status(), which uses the future up.
    bool ended() { return status_.wait_for(5s) == std::future_status::ready; }
    // Takes the full 200 ms when the loop is running as expected.
    bool stillRunning() { return status_.wait_for(200ms) != std::future_status::ready; }
    // Can be called once only: get() leaves the future invalid, which is what the destructor's
    // valid() test is for.
    int status() { return status_.get(); }

private:
    std::shared_ptr<Helper> helper_;
    std::shared_ptr<Platform::ManualClock> clock_ = std::make_shared<Platform::ManualClock>();
    // Comes after clock_, which it installs, and before loop_, so the manual clock is in place for
    // the thread's whole life.
    Platform::ScopedClock scoped_{clock_};
    std::promise<int> exited_;
    std::future<int> status_ = exited_.get_future();
    std::thread loop_;
};

TEST_F(HelperTest, TheMainLoopSeesQuitAtTheEndOfItsStep)
{
    auto client = connect();
    ASSERT_TRUE(TestSupport::eventually([&] { return helper_->connectionCount() == 1; }));
    // Started only after the client is counted, because a helper without a connection would quit
    // at its first check.
    RunningHelper running(helper_);

    // A step ends with the application connected: the loop goes on.
    ASSERT_TRUE(running.endStep());
    ASSERT_TRUE(running.stillRunning());
    EXPECT_FALSE(helper_->shouldQuit());

    client.connection->invalidate();
    // The flag must be set before the step ends. Otherwise the loop would find nothing to do,
    // begin another step, and ended() would run out of time.
    ASSERT_TRUE(TestSupport::eventually([&] { return helper_->shouldQuit(); }));
    ASSERT_TRUE(running.endStep());
    ASSERT_TRUE(running.ended());
    EXPECT_EQ(running.status(), 0);
}

// Started by its socket for a caller it then refused (or for nobody), the helper has no
// connection to wait for: it quits at its first check.
TEST_F(HelperTest, AHelperThatNeverAcceptedAConnectionQuitsAtItsFirstCheck)
{
    checker_->setProcessVerdict(getpid(), Verdict::refuse(Refusal::wrongHash, "another program"));
    AppClient client;
    client.connection = Connection::toService("helper-test");
    client.connection->resume();
    ASSERT_FALSE(call(client, Method::getVersion).ok());

    RunningHelper running(helper_);
    ASSERT_TRUE(running.endStep());
    ASSERT_TRUE(running.ended());
    EXPECT_EQ(running.status(), 0);
    // Right after a refusal the flag is still false, as an earlier test shows; it is the check at
    // the end of the step that sets it.
    EXPECT_TRUE(helper_->shouldQuit());
}

TEST_F(HelperTest, VersionComesFromTheBundle)
{
    auto client = connect();
    EXPECT_EQ(call(client, Method::getVersion).value(), "4.27.0");

    // Without the key, or with a value that is not text.
    int serial = 0;
    // Both a missing key and the number 4 give "0"; the number is not converted to text.
    for (const auto& info : {nlohmann::json::object(), nlohmann::json{{"CFBundleShortVersionString", 4}}}) {
        SCOPED_TRACE(info.dump());
        PrivilegedHelper::HelperOptions options;
        // Each helper gets a service name of its own, since "helper-test" is in use by the
        // fixture's helper.
        options.serviceName = "helper-version-" + std::to_string(serial++);
        auto helper = Helper::make(authorization_, firewall_, std::make_shared<Platform::Bundle>(root_.path(), info), options);
        // Asked directly and not through a connection; this helper's listener is never resumed.
        EXPECT_EQ(HelperTests::awaitReply<std::string>([&](auto reply) { helper->getVersion(reply); }, "none"), "0");
    }
}

TEST_F(HelperTest, ArgumentsOfTheWrongShapeAreRefusedAndTheConnectionGoesOn)
{
    auto client = connect();
    struct Case {
        std::string_view method;
        Payload arguments;
        ErrorCode error;
    };
    // Arguments are an array whose length and types must fit the method: one too many, a number
    // for text, one too few, and an object instead of an array are all bad payloads. A name the
    // helper does not offer gets an error code of its own.
    const std::vector<Case> cases = {
        {Method::getVersion, Payload::array({"x"}), ErrorCode::badPayload},
        {Method::firewallEnabledMatchingString, Payload::array({1}), ErrorCode::badPayload},
        {Method::firewallEnabledMatchingString, Payload::array(), ErrorCode::badPayload},
        {Method::enableFirewallWith, Payload::object({{"url", "file:///x"}}), ErrorCode::badPayload},
        {"flushAllWithCompletion:", Payload::array(), ErrorCode::unknownMethod},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(std::string(testCase.method) + " " + testCase.arguments.dump());
        const auto outcome = call(client, testCase.method, testCase.arguments);
        ASSERT_FALSE(outcome.ok());
        EXPECT_TRUE(outcome.failure().is(testCase.error)) << outcome.failure().message;
    }
    // The arguments are checked before the firewall is touched, so no command was run.
    EXPECT_TRUE(runner_->runs().empty());
    // The same client is still served after five refused calls; a bad message costs it the call,
    // not the connection.
    EXPECT_EQ(call(client, Method::getVersion).value(), "4.27.0");
}

} // namespace
