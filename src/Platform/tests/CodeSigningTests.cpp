/*
 * Follows a program's identity from digest to verdict: a file is hashed, the digest signed, a
 * requirement read from JSON, and a file or running process checked against it. The fixtures are
 * real files in a temporary root, freshly generated keys, and this test process acting as its own
 * peer. Cases assert the exact refusal rather than mere failure, because a check that refuses for
 * the wrong reason could hide a missing one. The scripted fake is tested last, for callers that
 * need verdicts without real processes.
 */
#include "Platform/CodeSigning/CodeSigning.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace code_signing_tests {

using namespace Platform::CodeSigning;
using Platform::XPC::PeerIdentity;

namespace {

// Binary mode matters because raw signatures and hashed contents must reach the disk byte for
// byte. The stream closes on return, so a reader that comes next sees the complete file.
void writeSigningFixture(const std::filesystem::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Turns every three bytes into four characters of six bits each. A lone last byte 0xFF gives
// indexes 63 and 48, so "/w==". A 64-byte signature is 21 full groups and one byte, which makes 88
// characters.
std::string signatureBase64(const std::vector<std::uint8_t>& bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Bytes are widened before shifting, and those past the end count as zero bits, so a short
        // last group needs no separate branch.
        const std::uint32_t chunk = (std::uint32_t(bytes[i]) << 16)
                                    | (i + 1 < bytes.size() ? std::uint32_t(bytes[i + 1]) << 8 : 0)
                                    | (i + 2 < bytes.size() ? std::uint32_t(bytes[i + 2]) : 0);
        text.push_back(alphabet[(chunk >> 18) & 63]);
        text.push_back(alphabet[(chunk >> 12) & 63]);
        // Each missing byte of the last group turns one character into padding, so a group with
        // one byte ends in two signs and a group with two bytes in one.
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
    // The well-known SHA-256 of "abc", which checks the hashing against a value that does not come
    // from this code.
    EXPECT_EQ(toHex(sha256OfFile(file).value()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_FALSE(sha256OfFile(root.path() / "missing").has_value());
    // Hex digits are accepted in upper case too and give the same bytes.
    EXPECT_EQ(sha256FromHex("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"), sha256OfFile(file));
    // An empty text, one that is too short, and one of the right length with characters that are
    // not hex digits.
    for (const char* bad : {"", "ba78", "zz7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}) {
        EXPECT_FALSE(sha256FromHex(bad).has_value()) << bad;
    }

    const KeyPair key = generateKeyPair();
    const KeyPair other = generateKeyPair();
    const Sha256 digest = *sha256OfFile(file);
    Sha256 tampered = digest;
    // A single flipped bit is enough to make the signature fail.
    tampered[0] ^= 1;
    const auto signature = signDigest(key.privateKeyPem, digest);
    // An Ed25519 signature is 64 bytes long. The test stops here otherwise, since the shortened
    // copy below needs at least one byte to drop.
    ASSERT_EQ(signature.size(), 64u);
    EXPECT_TRUE(verifySignature(key.publicKey, digest, signature));
    EXPECT_FALSE(verifySignature(other.publicKey, digest, signature));
    EXPECT_FALSE(verifySignature(key.publicKey, tampered, signature));
    // One byte short must simply count as not verified, without an exception.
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
    // Without a "signature" key the signature is looked for beside the program, under its full
    // name with ".sig" added, and the group falls back to the default.
    const auto plain = Requirement::fromJSON({{"path", "/opt/orvanta/app"}, {"sha256", hex}});
    EXPECT_EQ(plain.effectiveSignaturePath(), "/opt/orvanta/app.sig");
    EXPECT_EQ(plain.group, "orvanta");
    EXPECT_EQ(Requirement::fromJSON({{"path", "/a"}, {"sha256", hex}, {"group", "ovtest"}}).group, "ovtest");

    // Each object has one fault and is otherwise well formed, so the text paired with it must come
    // from that fault. Unknown keys are refused as well, so a misspelt key cannot silently drop a
    // condition.
    const std::vector<std::pair<nlohmann::json, const char*>> bad = {
        {nlohmann::json::array(), "object"},
        {{{"sha256", hex}}, "\"path\""},
        {{{"path", 1}, {"sha256", hex}}, "\"path\""},
        {{{"path", "/a"}}, "digest or a signing key"},
        {{{"path", "relative"}, {"sha256", hex}}, "absolute"},
        {{{"path", "/a"}, {"sha256", "abc"}}, "\"sha256\""},
        {{{"path", "/a"}, {"publicKey", "-----BEGIN PUBLIC KEY-----\nnope\n-----END PUBLIC KEY-----\n"}}, "Ed25519"},
        {{{"path", "/a"}, {"sha256", hex}, {"extra", true}}, "unexpected key \"extra\""},
        {{{"path", "/a"}, {"sha256", hex}, {"group", ""}}, "group name"},
        {{{"path", "/a"}, {"sha256", hex}, {"group", 7}}, "\"group\""},
    };
    for (const auto& [json, part] : bad) {
        try {
            Requirement::fromJSON(json);
            // Reached when nothing was thrown. An exception of another type is not caught below
            // and fails the test as well.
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
    // Changes the last byte, where the other tests change the first, so a comparison that stops
    // early would be noticed.
    wrongDigest[31] ^= 0x80;
    const KeyPair key = generateKeyPair();
    const KeyPair otherKey = generateKeyPair();
    const auto signature = signDigest(key.privateKeyPem, digest);
    // This is the default place, the program's name plus ".sig", which the cases without a
    // signature path rely on.
    writeSigningFixture(root.path() / "app.sig", std::string(signature.begin(), signature.end()));
    // The same signature as text with a newline at its end; both the raw and the text form must be
    // read.
    writeSigningFixture(root.path() / "base64.sig", signatureBase64(signature) + "\n");
    writeSigningFixture(root.path() / "garbage.sig", "%%%");
    const auto otherSignature = signDigest(otherKey.privateKeyPem, digest);
    writeSigningFixture(root.path() / "other.sig", std::string(otherSignature.begin(), otherSignature.end()));

    // An empty path stands for the program itself, so most cases name just the digest and the key.
    auto requirement = [&](std::optional<Sha256> sha, std::optional<PublicKey> signingKey,
                           std::optional<std::filesystem::path> signaturePath = std::nullopt,
                           std::filesystem::path path = {}) {
        return Requirement{path.empty() ? program : path, sha, signingKey, signaturePath, Requirement::defaultTrustedGroup};
    };
    struct Case {
        const char* name;
        Requirement requirement;
        Refusal expected;
    };
    // When a digest and a key are both given, both must hold, so a good signature does not make up
    // for a wrong digest. A requirement with neither is refused as invalid instead of accepting
    // any file. A signature file that is absent and one that does not verify are told apart.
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
        // A message is present exactly when the file was refused, so callers can log it as it
        // stands.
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
    // Hashes the very file this process runs from, so the accepted case needs no prepared program.
    const Sha256 digest = *sha256OfFile(exe);
    Sha256 wrongDigest = digest;
    wrongDigest[0] ^= 1;
    ProcCodeSigningChecker checker;
    // This process passes the credentials check by running as root or by carrying the group.
    auto requirement = [&](std::filesystem::path path, Sha256 sha) {
        Requirement r{std::move(path), sha, std::nullopt, std::nullopt, {}};
        r.group = ::getgrgid(::getegid())->gr_name;
        return r;
    };

    EXPECT_TRUE(checker.checkProcess(self, requirement(exe, digest)).accepted());
    EXPECT_EQ(checker.checkProcess(self, requirement(exe, wrongDigest)).refusal, Refusal::wrongHash);
    // The digest is right and the path is not, so a match on content alone does not pass.
    EXPECT_EQ(checker.checkProcess(self, requirement("/usr/bin/true", digest)).refusal, Refusal::wrongPath);

    // The same pid with another start time is a recycled pid: not the process that connected.
    const PeerIdentity recycled(self.pid(), self.uid(), self.gid(), self.startTime() + 1, self.executablePath());
    // Pid, path and digest all match, and the start time differs by one. That alone must be enough
    // to refuse.
    const Verdict verdict = checker.checkProcess(recycled, requirement(exe, digest));
    EXPECT_EQ(verdict.refusal, Refusal::processGone) << verdict.message;

    // An identity whose executable was never pinned is not read again by path.
    const PeerIdentity unpinned(self.pid(), self.uid(), self.gid(), self.startTime(), self.executablePath());
    // Path and digest are right here too. The file at that path may have been replaced since the
    // process started, so reading it again would prove nothing about the running program.
    EXPECT_EQ(checker.checkProcess(unpinned, requirement(exe, digest)).refusal, Refusal::unreadable);
}

TEST(CodeSigningTest, OnlyRootOrTheTrustedGroupPassesTheCredentialsCheck)
{
    const PeerIdentity self = PeerIdentity::current();
    const Sha256 digest = *sha256OfFile(self.executablePath());
    ProcCodeSigningChecker checker;
    const std::string ownGroup = ::getgrgid(::getegid())->gr_name;
    struct Case {
        const char* name;
        uid_t uid;
        gid_t gid;
        std::string group;
        Refusal expected;
    };
    const uid_t someUser = 4242;
    // Uid 0 passes even when the required group does not exist. For other users the peer's gid
    // must be that of the named group, and a name that cannot be resolved refuses them rather than
    // dropping the condition.
    const std::vector<Case> cases = {
        {"root, any group", 0, 4242, "no-such-group-ov", Refusal::none},
        {"the group", someUser, ::getegid(), ownGroup, Refusal::none},
        {"another group", someUser, ::getegid() + 1, ownGroup, Refusal::untrustedCaller},
        {"a group that does not exist", someUser, ::getegid(), "no-such-group-ov", Refusal::untrustedCaller},
    };
    for (const auto& c : cases) {
        // The pinned descriptor of this process stands in for a peer of these credentials.
        const PeerIdentity peer(self.pid(), c.uid, c.gid, self.startTime(), self.executablePath(), nullptr,
                                std::shared_ptr<const int>(new int(::dup(self.executableFd())), [](const int* fd) {
                                    ::close(*fd);
                                    // The peer owns a duplicate of the descriptor, so closing it
                                    // leaves the original open for the next case. The number must
                                    // be read by close() before its memory is freed.
                                    delete fd;
                                }));
        // Path and digest match in each case, so the credentials alone decide the verdict.
        Requirement r{self.executablePath(), digest, std::nullopt, std::nullopt, {}};
        r.group = c.group;
        const Verdict verdict = checker.checkProcess(peer, r);
        EXPECT_EQ(verdict.refusal, c.expected) << c.name << ": " << verdict.message;
    }
}

TEST(CodeSigningTest, TheFakeAnswersAsScriptedAndRefusesTheRest)
{
    FakeCodeSigningChecker fake;
    fake.setProcessVerdict(41, Verdict::accept());
    fake.setProcessVerdict(42, Verdict::refuse(Refusal::wrongPath, "runs /tmp/x"));
    const Requirement requirement{"/opt/app", Sha256{}, std::nullopt, std::nullopt, Requirement::defaultTrustedGroup};
    auto identity = [](pid_t pid) { return PeerIdentity(pid, 0, 0, 1, "/opt/app"); };
    EXPECT_TRUE(fake.checkProcess(identity(41), requirement).accepted());
    EXPECT_EQ(fake.checkProcess(identity(42), requirement).refusal, Refusal::wrongPath);
    // No verdict was set for this pid, and the fake answers with a refusal, so a forgotten setup
    // cannot look like acceptance.
    EXPECT_FALSE(fake.checkProcess(identity(43), requirement).accepted());
    // Checks are recorded in call order, including those that were refused.
    EXPECT_EQ(fake.checkedProcesses(), (std::vector<pid_t>{41, 42, 43}));
    // The verdicts set above belong to pids and do not carry over to files, even for the same
    // path.
    EXPECT_FALSE(fake.checkFile("/opt/app", requirement).accepted());
    fake.setFileVerdict("/opt/app", Verdict::accept());
    EXPECT_TRUE(fake.checkFile("/opt/app", requirement).accepted());
}

} // namespace code_signing_tests
