/*
 * Runs the helper service inside the test process and calls it over its real XPC connection, from
 * the test itself, from a separate caller process and from a program run by an unprivileged user.
 * Each test joins an authorization, the firewall operations, a bundle and options through
 * Helper::make, and resumes the listener before a caller connects. Caller and helper find each
 * other by the service name alone, so each helper here gets a name of its own. A test is skipped
 * where root or the tools it needs are lacking.
 */
#include "com_orvanta_vuraviziz_macos_direct_helper/Helper.hpp"
#include "com_orvanta_vuraviziz_macos_direct_helper/tests/HelperTestSupport.hpp"

#include "OVModels/DeepLinks/URL.hpp"
#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/CommandRunner/PosixSpawnCommandRunner.hpp"
#include "Platform/CommandRunner/ScriptedCommandRunner.hpp"
#include "Platform/PacketFilter/NftPacketFilter.hpp"
#include "Platform/XPC/Connection.hpp"
#include "tests/support/NetnsCommandRunner.hpp"
#include "tests/support/NetnsSandbox.hpp"
#include "tests/support/TempRoot.hpp"
#include "tests/support/TestWait.hpp"
#include "tests/support/TrustSandbox.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>
#include <optional>

namespace {

using namespace std::chrono_literals;
using Platform::XPC::Connection;
using Platform::XPC::Payload;
using PrivilegedHelper::Helper;
namespace Method = PrivilegedHelper::HelperMethod;

// Tested for execute permission before the namespace test, which is skipped where nft is absent.
constexpr const char* kNftPath = "/usr/sbin/nft";

// The requirement an executable meets: its path as the kernel names it and its digest.
Platform::CodeSigning::Requirement requirementOf(const std::filesystem::path& executable)
{
    Platform::CodeSigning::Requirement requirement;
    // Links are resolved here, so "/proc/self/exe" becomes the real path of the test binary. A
    // path that does not exist throws.
    requirement.executablePath = std::filesystem::canonical(executable);
    requirement.sha256 = Platform::CodeSigning::sha256OfFile(requirement.executablePath);
    return requirement;
}

// Builds a helper that is already listening when it is returned, so a caller may connect at once.
// The packet filter and the firewall operations share one runner: with a namespace runner, the
// commands of both stay inside the sandbox.
std::shared_ptr<Helper> makeHelper(const std::string& service, Platform::CodeSigning::Requirement requirement,
                                   std::shared_ptr<Platform::CommandRunner> runner,
                                   Platform::NftPacketFilterOptions filterOptions = {})
{
    auto authorization = std::make_shared<PrivilegedHelper::HelperAuthorization>(
        std::make_shared<Platform::CodeSigning::ProcCodeSigningChecker>(), std::move(requirement));
    auto firewall = std::make_shared<PrivilegedHelper::FirewallOperations>(
        std::make_shared<Platform::NftPacketFilter>(runner, filterOptions), runner);
    // The version is given directly as JSON, beside a path that need not exist. The callers below
    // expect exactly this text back from getVersion.
    auto bundle = std::make_shared<Platform::Bundle>("/nonexistent", nlohmann::json{{"CFBundleShortVersionString", "4.27.0"}});
    PrivilegedHelper::HelperOptions options;
    options.serviceName = service;
    auto helper = Helper::make(authorization, firewall, bundle, options);
    helper->xpcListener()->resume();
    return helper;
}

bool privilegesAvailable()
{
    return TestSupport::NetnsSandbox::available() && access(kNftPath, X_OK) == 0;
}

// The application (this test process) drives real nft in a namespace through the helper.
TEST(PrivilegedHelperService, EnableQueryReadDisableThroughTheService)
{
    if (!privilegesAvailable()) {
        GTEST_SKIP() << "needs root, iproute2 and nftables";
    }
    TestSupport::TempRoot root;
    // Declared before the helper and so destroyed after it: the namespace outlives the helper
    // whose commands run in it.
    TestSupport::NetnsSandbox sandbox;
    Platform::NftPacketFilterOptions filterOptions;
    filterOptions.tableName = "ovfw_helper";
    // The rules files below are written to this same folder, which the filter's policy has to
    // name.
    filterOptions.rulesFilePolicy.folder = root.path();
    // This process is the caller, so its own binary has to meet the requirement.
    auto helper = makeHelper("helper-e2e", requirementOf("/proc/self/exe"), std::make_shared<TestSupport::NetnsCommandRunner>(sandbox.name()),
                             filterOptions);

    auto connection = Connection::toService("helper-e2e");
    auto interface = std::make_shared<Platform::XPC::ExportedInterface>();
    auto app = std::make_shared<HelperTests::RecordingApp>();
    // Messages also travel from the helper to the application. The handler is in place before the
    // connection is resumed, so no log message can arrive without one; it holds its own reference
    // to the recording app.
    interface->onMessage(std::string(PrivilegedHelper::AppMethod::log),
                         [app](const Platform::XPC::Request& request) { app->log(request.arguments.at(0).get<std::string>()); });
    connection->setExportedInterface(interface);
    connection->resume();
    // Makes one call and waits up to 20 seconds. A failed call is reported with its method name
    // and gives a null payload, which equals none of the values expected below, so the comparison
    // at the call fails too.
    auto call = [&](std::string_view method, Payload arguments = Payload::array()) {
        Platform::XPC::CallOptions options;
        options.timeout = 20s;
        const auto outcome = connection->callAndWait(std::string(method), std::move(arguments), options);
        EXPECT_TRUE(outcome.ok()) << method << ": " << (outcome.ok() ? "" : outcome.failure().message);
        return outcome.ok() ? outcome.value() : Payload();
    };
    // Writes a rules file and returns its URL as text, the form in which enableFirewallWith gets
    // it. The mode is 0600 unless a case needs a file that others may write.
    auto fileURL = [&](const std::string& name, const std::string& body, mode_t mode = 0600) {
        return OVModels::URL::fileURL(HelperTests::writeFile(root.path() / name, body, mode), false).absoluteString();
    };

    // The answers read like exit statuses: 0 for enabled or found, 1 for not.
    EXPECT_EQ(call(Method::anyFirewallEnabled), 1);
    const std::string rules = "set blocked { type ipv4_addr; elements = { 10.0.0.1, 10.0.0.12 } }\n"
                              "chain output { type filter hook output priority 0; ip daddr @blocked drop; }\n";
    // An assertion, since everything after it needs the rules loaded. The space in the file name
    // has to survive the way into a URL and back.
    ASSERT_EQ(call(Method::enableFirewallWith, Payload::array({fileURL("rules v1.nft", rules)})), 0);
    EXPECT_EQ(call(Method::anyFirewallEnabled), 0);
    EXPECT_EQ(call(Method::firewallEnabledMatchingString, Payload::array({"10.0.0.1"})), 0);
    EXPECT_EQ(call(Method::firewallEnabledMatchingString, Payload::array({"10.0.0.2"})), 1);
    // Kept to compare with the listing after the rejected files.
    const auto listing = call(Method::getFirewallRules);
    ASSERT_TRUE(listing.is_string());
    EXPECT_NE(listing.get<std::string>().find("10.0.0.12"), std::string::npos) << listing;

    // Bad rules change nothing.
    EXPECT_EQ(call(Method::enableFirewallWith, Payload::array({fileURL("syntax.nft", "chain c { nonsense; }")})), 1);
    // The same rules that were accepted above: only the mode 0666 differs, so the separate result
    // code comes from the file's permissions and not from its content.
    EXPECT_EQ(call(Method::enableFirewallWith, Payload::array({fileURL("shared.nft", rules, 0666)})),
              Platform::PacketFilter::rulesFileUnsafe);
    // Equality with the whole earlier listing shows that the loaded rules were neither replaced
    // nor partly changed.
    EXPECT_EQ(call(Method::getFirewallRules), listing);
    EXPECT_EQ(call(Method::anyFirewallEnabled), 0);

    EXPECT_EQ(call(Method::disableFirewall), 0);
    EXPECT_EQ(call(Method::anyFirewallEnabled), 1);
    EXPECT_EQ(call(Method::getFirewallRules), "");
    // Log messages arrive apart from the answers to the calls, so the last one has to be waited
    // for.
    EXPECT_TRUE(TestSupport::eventually([&] {
        const auto lines = app->lines();
        return !lines.empty() && lines.back() == "Any firewall enabled result: 1\n";
    }));
    connection->invalidate();
}

// A real caller process: served when its executable meets the application's requirement,
// refused when it does not.
TEST(PrivilegedHelperService, OnlyACallerMeetingTheApplicationsRequirementIsServed)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    TestSupport::TempRoot root;
    const std::filesystem::path caller = HELPER_TEST_CALLER;
    // The right path with the digest of another file, here the test binary: a matching path alone
    // must not be enough.
    auto wrongDigest = requirementOf(caller);
    wrongDigest.sha256 = Platform::CodeSigning::sha256OfFile("/proc/self/exe");
    // The right digest with a path the caller does not run from: a matching digest alone must not
    // be enough either.
    auto elsewhere = requirementOf(caller);
    elsewhere.executablePath = root.path() / "app";

    // The exit status and output are those of the caller program: 0 and "ok" with the value, or 3
    // and "failed" with a code and message. The output is only a prefix, which leaves code and
    // message open.
    struct Case {
        const char* name;
        Platform::CodeSigning::Requirement requirement;
        int exitStatus;
        const char* output;
    };
    const std::vector<Case> cases = {
        {"the application", requirementOf(caller), 0, "ok \"4.27.0\"\n"},
        {"another program at the application's path", wrongDigest, 3, "failed"},
        {"the same program elsewhere", elsewhere, 3, "failed"},
    };
    int serial = 0;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A new name for each case, so a caller cannot reach the helper of the case before.
        const std::string service = "helper-caller-" + std::to_string(serial++);
        auto helper = makeHelper(service, testCase.requirement, std::make_shared<Platform::ScriptedCommandRunner>());
        Platform::Command command;
        command.executable = caller;
        command.arguments = {service, std::string(Method::getVersion)};
        command.timeout = 20s;
        const auto result = Platform::PosixSpawnCommandRunner().run(command);
        EXPECT_EQ(result.termination, Platform::CommandResult::Termination::exited);
        EXPECT_EQ(result.exitStatus, testCase.exitStatus) << result.standardOutput << result.standardError;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(result.standardOutput.rfind(testCase.output, 0), 0u) << result.standardOutput;
        // The served caller's connection went with it, which lets the helper quit; a refused
        // one was never recorded and does not.
        const bool served = testCase.exitStatus == 0;
        EXPECT_TRUE(TestSupport::eventually([&] { return helper->connectionCount() == 0 && helper->shouldQuit() == served; }));
    }
}

// The helper serves the application installed setgid to its group, run by an unprivileged
// user, and nothing else: each refusal goes to its log with the reason.
TEST(PrivilegedHelperService, OnlyTheSetgidApplicationOfTheGroupIsServed)
{
    if (!TestSupport::TrustSandbox::available()) {
        GTEST_SKIP() << "needs root and the shadow tools";
    }
    TestSupport::TempRoot root;
    TestSupport::TrustSandbox sandbox(HELPER_TEST_CALLER, PRELOAD_MARKER);
    auto requirement = requirementOf(sandbox.app());
    requirement.group = sandbox.groupName();
    // The log callback may run on another thread than the test, so both sides take this lock.
    // Mutex and log are captured by reference and declared before the helper, which keeps them
    // alive longer than it.
    std::mutex mutex;
    std::vector<std::string> log;
    // Put together by hand because makeHelper takes neither a log callback nor listener options.
    auto authorization = std::make_shared<PrivilegedHelper::HelperAuthorization>(
        std::make_shared<Platform::CodeSigning::ProcCodeSigningChecker>(), requirement, [&](const std::string& line) {
            std::lock_guard lock(mutex);
            log.push_back(line);
        });
    auto runner = std::make_shared<Platform::ScriptedCommandRunner>();
    auto firewall = std::make_shared<PrivilegedHelper::FirewallOperations>(
        std::make_shared<Platform::NftPacketFilter>(runner, Platform::NftPacketFilterOptions{}), runner);
    auto bundle = std::make_shared<Platform::Bundle>("/nonexistent", nlohmann::json{{"CFBundleShortVersionString", "4.27.0"}});
    PrivilegedHelper::HelperOptions options;
    options.serviceName = "helper-trust";
    // Open to everyone here, so the refusals below are the check's own.
    options.listenerOptions.socketMode = 0666;
    auto helper = Helper::make(authorization, firewall, bundle, options);
    helper->xpcListener()->resume();

    const std::string app = sandbox.app().string();
    struct Case {
        const char* name;
        std::string program;
        bool setgid;
        bool preload;
        bool served;
    };
    const std::vector<Case> cases = {
        {"the setgid application, with a library preloaded", app, true, true, true},
        {"the application without setgid", app, false, false, false},
        {"the application without setgid, with a library preloaded", app, false, true, false},
        {"the same program elsewhere", sandbox.plain().string(), true, false, false},
    };
    bool refusalLogged = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A mark left by an earlier case would otherwise count for this one.
        std::filesystem::remove(sandbox.mark());
        // 02755 is 0755 plus the setgid bit 02000. The installed application is changed in place
        // for each case; the copy elsewhere is not touched.
        ASSERT_EQ(::chmod(app.c_str(), c.setgid ? 02755 : 0755), 0);
        std::vector<std::string> env{"OV_ROOT=" + root.path().string()};
        if (c.preload) {
            env.push_back("LD_PRELOAD=" + sandbox.library().string());
        }
        // Counted in a scope of its own: holding the lock during the run would block the helper's
        // log callback while the caller waits for its answer.
        std::size_t before = 0;
        {
            std::lock_guard lock(mutex);
            before = log.size();
        }
        const auto run = sandbox.runAsUser({c.program, "helper-trust", std::string(Method::getVersion)}, env);
        EXPECT_EQ(run.output.rfind(c.served ? "ok \"4.27.0\"" : "failed", 0), 0u) << run.output;
        // The mark shows that the preloaded library really ran. For a setgid program the dynamic
        // loader ignores a preload given as a path, so only the third case, preloaded and without
        // setgid, leaves one.
        EXPECT_EQ(std::filesystem::exists(sandbox.mark()), c.preload && !c.setgid);
        std::lock_guard lock(mutex);
        if (c.served) {
            // Over the four cases the log holds 0, 1, 1 and 1 lines: the served call adds none,
            // the first refusal one, and the two later refusals none.
            EXPECT_EQ(log.size(), before);
        } else if (!refusalLogged) {
            // One line per caller uid and reason a minute: the later refusals are only counted.
            ASSERT_EQ(log.size(), before + 1);
            EXPECT_NE(log.back().find("neither root nor of group"), std::string::npos) << log.back();
            refusalLogged = true;
        } else {
            EXPECT_EQ(log.size(), before);
        }
    }
}

} // namespace
