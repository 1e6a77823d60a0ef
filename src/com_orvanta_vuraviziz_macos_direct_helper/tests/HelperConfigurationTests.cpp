/*
 * Checks how the helper is configured and whom it then serves. HelperConfiguration is read first
 * from JSON values and then from files, where the file's owner and mode count as well as its text;
 * each refusal must surface as HelperConfigurationError. HelperAuthorization is driven with a fake
 * checker that gives a preset verdict for the test's own process, which separates the decision to
 * allow a caller from the decision to log a refusal.
 */
#include "com_orvanta_vuraviziz_macos_direct_helper/HelperAuthorization.hpp"
#include "com_orvanta_vuraviziz_macos_direct_helper/HelperConfiguration.hpp"
#include "com_orvanta_vuraviziz_macos_direct_helper/tests/HelperTestSupport.hpp"

#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using Platform::CodeSigning::Refusal;
using Platform::CodeSigning::Verdict;
using PrivilegedHelper::HelperConfiguration;
using PrivilegedHelper::HelperConfigurationError;

// 64 hexadecimal digits, the length of a SHA-256 digest written as text.
const std::string kDigest(64, 'a');

TEST(HelperConfigurationTest, ReadsTheApplicationsRequirementAndTheFilterStrictly)
{
    const auto full = HelperConfiguration::fromJSON({{"application", {{"path", "/opt/orvanta/app"}, {"sha256", kDigest}}},
                                                     {"nft", "/sbin/nft"},
                                                     {"table", "fw"},
                                                     {"rulesFolder", "/etc/orvanta/../orvanta/rules"},
                                                     {"unloadCommand", {"/bin/true", "a b"}}});
    EXPECT_EQ(full.application.executablePath, "/opt/orvanta/app");
    EXPECT_EQ(full.nft, "/sbin/nft");
    EXPECT_EQ(full.table, "fw");
    // The folder is normalised on reading: "/etc/orvanta/../orvanta/rules" loses its ".." step.
    EXPECT_EQ(full.rulesFolder, "/etc/orvanta/rules");
    // The command is a list of arguments, not a shell line, so "a b" stays one argument.
    EXPECT_EQ(full.unloadCommand.argv(), (std::vector<std::string>{"/bin/true", "a b"}));

    // Only the application is required; the table, the rules folder and the unload command fall
    // back to defaults.
    const auto minimal = HelperConfiguration::fromJSON({{"application", {{"path", "/opt/orvanta/app"}, {"sha256", kDigest}}}});
    EXPECT_EQ(minimal.table, "orvanta_firewall");
    EXPECT_EQ(minimal.rulesFolder, HelperConfiguration::defaultRulesFolder());
    EXPECT_EQ(minimal.unloadCommand.executable, "/usr/bin/systemctl");

    const nlohmann::json application{{"path", "/opt/orvanta/app"}, {"sha256", kDigest}};
    // The first three lack the application or its digest. Each later entry adds one bad key to a
    // valid application, so the error can only come from that key: a relative nft, folder or
    // command, a value of the wrong type, an empty command, or a key that is not known.
    const std::vector<nlohmann::json> refused = {
        nlohmann::json::array(),
        nlohmann::json::object(),
        {{"application", {{"path", "/opt/orvanta/app"}}}},
        {{"application", application}, {"nft", "nft"}},
        {{"application", application}, {"table", 3}},
        {{"application", application}, {"rulesFolder", "rules"}},
        {{"application", application}, {"rulesFolder", true}},
        {{"application", application}, {"unloadCommand", nlohmann::json::array()}},
        {{"application", application}, {"unloadCommand", {"systemctl"}}},
        {{"application", application}, {"publisher", "Q4XW8ZT2RB"}},
    };
    for (const auto& value : refused) {
        SCOPED_TRACE(value.dump());
        EXPECT_THROW(HelperConfiguration::fromJSON(value), HelperConfigurationError);
    }
}

TEST(HelperConfigurationTest, LoadsOnlyATrustedFile)
{
    TestSupport::TempRoot root;
    const std::string text = nlohmann::json{{"application", {{"path", "/opt/orvanta/app"}, {"sha256", kDigest}}}}.dump();
    // The files below belong to the user running the test, so the policy has to name that user as
    // owner.
    const Platform::TrustedFilePolicy mine{geteuid(), 4096, {}};
    EXPECT_NO_THROW(HelperConfiguration::load(HelperTests::writeFile(root.path() / "good.json", text), mine));
    // The same text as good.json, so the refusal comes from mode 0666 alone.
    EXPECT_THROW(HelperConfiguration::load(HelperTests::writeFile(root.path() / "shared.json", text, 0666), mine),
                 HelperConfigurationError);
    // Broken JSON must arrive as the configuration's own error, not as the JSON library's
    // exception; the missing file below gives the same type.
    EXPECT_THROW(HelperConfiguration::load(HelperTests::writeFile(root.path() / "bad.json", "{"), mine),
                 HelperConfigurationError);
    EXPECT_THROW(HelperConfiguration::load(root.path() / "missing.json", mine), HelperConfigurationError);
    // A repeated key could hide a second application behind the first.
    const std::string twice = "{\"application\": " + nlohmann::json{{"path", "/a"}, {"sha256", kDigest}}.dump()
                              + ", \"application\": " + nlohmann::json{{"path", "/b"}, {"sha256", kDigest}}.dump() + "}";
    // The text is joined by hand because a JSON object in memory cannot hold a key twice. A plain
    // parse would keep one of the two values without an error, so load() has to notice the
    // repetition itself.
    EXPECT_THROW(HelperConfiguration::load(HelperTests::writeFile(root.path() / "twice.json", twice), mine),
                 HelperConfigurationError);
}

TEST(HelperAuthorizationTest, OnlyTheApplicationsIdentityPassesAndFailedChecksAreLogged)
{
    auto checker = std::make_shared<Platform::CodeSigning::FakeCodeSigningChecker>();
    Platform::CodeSigning::Requirement requirement;
    requirement.executablePath = "/opt/orvanta/app";
    // A digest must be set, since the constructor throws for a requirement with the path alone, as
    // the end of this test shows.
    requirement.sha256 = Platform::CodeSigning::Sha256{};
    std::vector<std::string> log;
    PrivilegedHelper::HelperAuthorization authorization(checker, requirement,
                                                        [&](const std::string& line) { log.push_back(line); });
    // The test plays the caller itself, so the verdicts below are set for its own process id.
    const auto peer = Platform::XPC::PeerIdentity::current();

    struct Case {
        Verdict verdict;
        bool allowed;
        bool logged;
    };
    // A caller that was identified as a different program is turned away silently. The four
    // refusals where the check itself could not be completed or the signature failed also leave a
    // log line. Each of those reasons occurs once, so no count depends on a repeated one.
    const std::vector<Case> cases = {
        {Verdict::accept(), true, false},
        // Another program, also one of the same publisher at another path.
        {Verdict::refuse(Refusal::wrongPath, "x"), false, false},
        {Verdict::refuse(Refusal::wrongHash, "x"), false, false},
        {Verdict::refuse(Refusal::processGone, "the caller has exited"), false, true},
        {Verdict::refuse(Refusal::unreadable, "cannot read"), false, true},
        {Verdict::refuse(Refusal::missingSignature, "no signature"), false, true},
        {Verdict::refuse(Refusal::badSignature, "bad signature"), false, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(std::string(Platform::CodeSigning::toString(testCase.verdict.refusal)));
        log.clear();
        checker->setProcessVerdict(peer.pid(), testCase.verdict);
        EXPECT_EQ(authorization.isCallerAllowed(peer), testCase.allowed);
        // An assertion and not an expectation, because log[0] is read next.
        ASSERT_EQ(log.size(), testCase.logged ? 1u : 0u);
        if (testCase.logged) {
            EXPECT_EQ(log[0], "Code signing check failed with error: " + testCase.verdict.message);
        }
    }
    log.clear();
    // A caller without any identity is refused and logged, without a verdict from the checker
    // being set for it.
    EXPECT_FALSE(authorization.isCallerAllowed(std::nullopt));
    EXPECT_EQ(log.size(), 1u);

    // A requirement that names no program identity cannot be configured.
    Platform::CodeSigning::Requirement pathOnly;
    pathOnly.executablePath = "/opt/orvanta/app";
    EXPECT_THROW(PrivilegedHelper::HelperAuthorization(checker, pathOnly), Platform::CodeSigning::RequirementError);
}

} // namespace
