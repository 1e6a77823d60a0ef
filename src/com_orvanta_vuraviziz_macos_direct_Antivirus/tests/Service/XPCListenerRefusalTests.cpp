// A caller the extension refuses in a loop must not flood its log (and roll it away): one line
// per caller uid and reason a minute.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusXPCListener.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/DiagLogTestSupport.hpp"

#include "OVLog/DiagLog.hpp"
#include "Platform/XPC/Connection.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

using Platform::CodeSigning::Refusal;
using Platform::CodeSigning::Verdict;

using DiagLogTest::RecordingDiagLog;
using DiagLogTest::SharedDiagLog;

// Sets up a listener whose checker refuses this very process, then connects to it thirty times in
// a row and compares what was logged with what was checked. The test is its own caller, so the
// pid, uid and refusal reason stay the same throughout and the attempts count as one repeated
// refusal.
TEST(AntivirusXPCListener, RefusedCallersAreLoggedAtABoundedRate)
{
    TestSupport::TempRoot root;
    auto diag = std::make_shared<RecordingDiagLog>();
    // Installed before the listener exists, so that lines from its start onwards also reach the
    // recorder.
    const SharedDiagLog installed(diag);
    auto checker = std::make_shared<Platform::CodeSigning::FakeCodeSigningChecker>();
    checker->setProcessVerdict(::getpid(), Verdict::refuse(Refusal::wrongHash, "another program"));
    Antivirus::SysExAntivirusXPCListener::Options options;
    options.serviceName = "antivirus-refusals";
    Platform::CodeSigning::Requirement requirement;
    requirement.executablePath = "/opt/orvanta/app";
    requirement.sha256 = Platform::CodeSigning::Sha256{};
    options.mainApplicationRequirement = requirement;
    options.checker = checker;
    auto listener = std::make_shared<Antivirus::SysExAntivirusXPCListener>(nullptr, nullptr, options);
    listener->start();

    for (int i = 0; i < 30; ++i) {
        auto connection = Platform::XPC::Connection::toService("antivirus-refusals");
        connection->resume();
        Platform::XPC::CallOptions call;
        call.timeout = std::chrono::seconds(5);
        // A timeout would fail the call too, so the log line and the check count below are what
        // show a refusal.
        ASSERT_FALSE(connection->callAndWait("ping", Platform::XPC::Payload::object(), call).ok());
        connection->invalidate();
    }
    listener->stop();
    const auto lines = diag->errors();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("refused a connection of pid " + std::to_string(::getpid())), std::string::npos) << lines[0];
    // Only the logging is limited: thirty attempts still mean thirty checks, with no verdict
    // reused.
    EXPECT_EQ(checker->checkedProcesses().size(), 30u);
}

} // namespace
