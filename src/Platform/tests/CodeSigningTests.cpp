#include "Platform/CodeSigning/CodeSigning.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace code_signing_tests {

using namespace Platform::CodeSigning;
using Platform::XPC::PeerIdentity;

namespace {

void writeSigningFixture(const std::filesystem::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string signatureBase64(const std::vector<std::uint8_t>& bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t chunk = (std::uint32_t(bytes[i]) << 16)
                                    | (i + 1 < bytes.size() ? std::uint32_t(bytes[i + 1]) << 8 : 0)
                                    | (i + 2 < bytes.size() ? std::uint32_t(bytes[i + 2]) : 0);
        text.push_back(alphabet[(chunk >> 18) & 63]);
        text.push_back(alphabet[(chunk >> 12) & 63]);
        text.push_back(i + 1 < bytes.size() ? alphabet[(chunk >> 6) & 63] : '=');
        text.push_back(i + 2 < bytes.size() ? alphabet[chunk & 63] : '=');
    }
    return text;
}


} // namespace

TEST(CodeSigningTest, DigestsAndSignatures)
{
    TestSupport::TempRoot root;
    const auto file = root.path() / "abc";
    writeSigningFixture(file, "abc");
    EXPECT_EQ(toHex(sha256OfFile(file).value()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_FALSE(sha256OfFile(root.path() / "missing").has_value());
    EXPECT_EQ(sha256FromHex("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"), sha256OfFile(file));
    for (const char* bad : {"", "ba78", "zz7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}) {
        EXPECT_FALSE(sha256FromHex(bad).has_value()) << bad;
    }

    const KeyPair key = generateKeyPair();
    const KeyPair other = generateKeyPair();
    const Sha256 digest = *sha256OfFile(file);
    Sha256 tampered = digest;
    tampered[0] ^= 1;
    const auto signature = signDigest(key.privateKeyPem, digest);
    ASSERT_EQ(signature.size(), 64u);
    EXPECT_TRUE(verifySignature(key.publicKey, digest, signature));
    EXPECT_FALSE(verifySignature(other.publicKey, digest, signature));
    EXPECT_FALSE(verifySignature(key.publicKey, tampered, signature));
    EXPECT_FALSE(verifySignature(key.publicKey, digest, std::vector<std::uint8_t>(signature.begin(), signature.end() - 1)));
    EXPECT_THROW(signDigest("not a key", digest), RequirementError);
}

TEST(CodeSigningTest, RequirementsAreReadStrictly)
{
    const std::string hex(64, 'a');
    const auto good = Requirement::fromJSON({{"path", "/opt/orvanta/app"}, {"sha256", hex}, {"signature", "/etc/app.sig"}});
    EXPECT_EQ(good.executablePath, "/opt/orvanta/app");
    EXPECT_EQ(toHex(good.sha256.value()), hex);
    EXPECT_EQ(good.effectiveSignaturePath(), "/etc/app.sig");
    const auto plain = Requirement::fromJSON({{"path", "/opt/orvanta/app"}, {"sha256", hex}});
    EXPECT_EQ(plain.effectiveSignaturePath(), "/opt/orvanta/app.sig");

    const std::vector<std::pair<nlohmann::json, const char*>> bad = {
        {nlohmann::json::array(), "object"},
        {{{"sha256", hex}}, "\"path\""},
        {{{"path", 1}, {"sha256", hex}}, "\"path\""},
        {{{"path", "/a"}}, "digest or a signing key"},
        {{{"path", "relative"}, {"sha256", hex}}, "absolute"},
        {{{"path", "/a"}, {"sha256", "abc"}}, "\"sha256\""},
        {{{"path", "/a"}, {"publicKey", "-----BEGIN PUBLIC KEY-----\nnope\n-----END PUBLIC KEY-----\n"}}, "Ed25519"},
        {{{"path", "/a"}, {"sha256", hex}, {"extra", true}}, "unexpected key \"extra\""},
    };
    for (const auto& [json, part] : bad) {
        try {
            Requirement::fromJSON(json);
            ADD_FAILURE() << json.dump();
        } catch (const RequirementError& error) {
            EXPECT_NE(std::string(error.what()).find(part), std::string::npos) << json.dump() << " -> " << error.what();
        }
    }
}

TEST(CodeSigningTest, AFileMeetsARequirementOnlyWithItsPathAndDigestOrSignature)
{
    TestSupport::TempRoot root;
    const auto program = root.path() / "app";
    writeSigningFixture(program, "#!program body");
    const Sha256 digest = *sha256OfFile(program);
    Sha256 wrongDigest = digest;
    wrongDigest[31] ^= 0x80;
    const KeyPair key = generateKeyPair();
    const KeyPair otherKey = generateKeyPair();
    const auto signature = signDigest(key.privateKeyPem, digest);
    writeSigningFixture(root.path() / "app.sig", std::string(signature.begin(), signature.end()));
    writeSigningFixture(root.path() / "base64.sig", signatureBase64(signature) + "\n");
    writeSigningFixture(root.path() / "garbage.sig", "%%%");
    const auto otherSignature = signDigest(otherKey.privateKeyPem, digest);
    writeSigningFixture(root.path() / "other.sig", std::string(otherSignature.begin(), otherSignature.end()));

    auto requirement = [&](std::optional<Sha256> sha, std::optional<PublicKey> signingKey,
                           std::optional<std::filesystem::path> signaturePath = std::nullopt,
                           std::filesystem::path path = {}) {
        return Requirement{path.empty() ? program : path, sha, signingKey, signaturePath};
    };
    struct Case {
        const char* name;
        Requirement requirement;
        Refusal expected;
    };
    const std::vector<Case> cases = {
        {"digest", requirement(digest, std::nullopt), Refusal::none},
        {"wrong digest", requirement(wrongDigest, std::nullopt), Refusal::wrongHash},
        {"signature beside the program", requirement(std::nullopt, key.publicKey), Refusal::none},
        {"signature in base64 elsewhere", requirement(std::nullopt, key.publicKey, root.path() / "base64.sig"), Refusal::none},
        {"digest and signature", requirement(digest, key.publicKey), Refusal::none},
        {"good signature, wrong digest", requirement(wrongDigest, key.publicKey), Refusal::wrongHash},
        {"signature by another key", requirement(std::nullopt, key.publicKey, root.path() / "other.sig"), Refusal::badSignature},
        {"checked with another key", requirement(std::nullopt, otherKey.publicKey), Refusal::badSignature},
        {"garbage signature", requirement(std::nullopt, key.publicKey, root.path() / "garbage.sig"), Refusal::badSignature},
        {"no signature", requirement(std::nullopt, key.publicKey, root.path() / "none.sig"), Refusal::missingSignature},
        {"another path", requirement(digest, std::nullopt, std::nullopt, root.path() / "other-app"), Refusal::wrongPath},
        {"nothing to check", requirement(std::nullopt, std::nullopt), Refusal::invalidRequirement},
        {"relative path", requirement(digest, std::nullopt, std::nullopt, "app"), Refusal::invalidRequirement},
    };
    ProcCodeSigningChecker checker;
    for (const auto& c : cases) {
        const Verdict verdict = checker.checkFile(program, c.requirement);
        EXPECT_EQ(verdict.refusal, c.expected) << c.name << ": " << verdict.message;
        EXPECT_EQ(verdict.message.empty(), c.expected == Refusal::none) << c.name;
    }
    // The path is compared after resolving links: a link to the program is the program.
    std::filesystem::create_symlink(program, root.path() / "link");
    EXPECT_TRUE(checker.checkFile(root.path() / "link", requirement(digest, std::nullopt)).accepted());
}

TEST(CodeSigningTest, ARunningProcessIsCheckedThroughItsOwnExecutable)
{
    const PeerIdentity self = PeerIdentity::current();
    const std::filesystem::path exe = self.executablePath();
    const Sha256 digest = *sha256OfFile(exe);
    Sha256 wrongDigest = digest;
    wrongDigest[0] ^= 1;
    ProcCodeSigningChecker checker;

    EXPECT_TRUE(checker.checkProcess(self, {exe, digest, std::nullopt, std::nullopt}).accepted());
    EXPECT_EQ(checker.checkProcess(self, {exe, wrongDigest, std::nullopt, std::nullopt}).refusal, Refusal::wrongHash);
    EXPECT_EQ(checker.checkProcess(self, {"/usr/bin/true", digest, std::nullopt, std::nullopt}).refusal,
              Refusal::wrongPath);

    // The same pid with another start time is a recycled pid: not the process that connected.
    const PeerIdentity recycled(self.pid(), self.uid(), self.gid(), self.startTime() + 1, self.executablePath());
    const Verdict verdict = checker.checkProcess(recycled, {exe, digest, std::nullopt, std::nullopt});
    EXPECT_EQ(verdict.refusal, Refusal::processGone) << verdict.message;
}

TEST(CodeSigningTest, TheFakeAnswersAsScriptedAndRefusesTheRest)
{
    FakeCodeSigningChecker fake;
    fake.setProcessVerdict(41, Verdict::accept());
    fake.setProcessVerdict(42, Verdict::refuse(Refusal::wrongPath, "runs /tmp/x"));
    const Requirement requirement{"/opt/app", Sha256{}, std::nullopt, std::nullopt};
    auto identity = [](pid_t pid) { return PeerIdentity(pid, 0, 0, 1, "/opt/app"); };
    EXPECT_TRUE(fake.checkProcess(identity(41), requirement).accepted());
    EXPECT_EQ(fake.checkProcess(identity(42), requirement).refusal, Refusal::wrongPath);
    EXPECT_FALSE(fake.checkProcess(identity(43), requirement).accepted());
    EXPECT_EQ(fake.checkedProcesses(), (std::vector<pid_t>{41, 42, 43}));
    EXPECT_FALSE(fake.checkFile("/opt/app", requirement).accepted());
    fake.setFileVerdict("/opt/app", Verdict::accept());
    EXPECT_TRUE(fake.checkFile("/opt/app", requirement).accepted());
}

} // namespace code_signing_tests
