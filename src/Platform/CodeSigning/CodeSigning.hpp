#pragma once
// Code-signing checks: whether a running process (a connection's peer) or a file on disk
// meets a Requirement.
//
// The check of a process first asks what the kernel recorded when it connected: it must run as
// root or carry the requirement's group (SO_PEERCRED). Then it reads the executable pinned
// when the connection was accepted (PeerIdentity::executableFd), never /proc again: a process
// that exec's the required program after connecting is judged by what it ran when it
// connected. The process is confirmed to be the same one (its pidfd alive, its start time
// unchanged), so a pid recycled meanwhile fails. The path, digest and signature are all taken
// from that one pinned file.

#include "Platform/CodeSigning/Requirement.hpp"
#include "Platform/XPC/PeerIdentity.hpp"

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

namespace Platform::CodeSigning {

enum class Refusal {
    none,
    invalidRequirement,
    untrustedCaller,
    processGone,
    wrongPath,
    unreadable,
    wrongHash,
    missingSignature,
    badSignature,
};

std::string_view toString(Refusal refusal) noexcept;

struct Verdict {
    Refusal refusal = Refusal::none;
    // Why it was refused, for the log; empty when accepted.
    std::string message;

    bool accepted() const noexcept { return refusal == Refusal::none; }
    explicit operator bool() const noexcept { return accepted(); }
    static Verdict accept() { return {}; }
    static Verdict refuse(Refusal refusal, std::string message) { return {refusal, std::move(message)}; }
};

class CodeSigningChecker {
public:
    virtual ~CodeSigningChecker() = default;
    virtual Verdict checkProcess(const XPC::PeerIdentity& peer, const Requirement& requirement) = 0;
    virtual Verdict checkFile(const std::filesystem::path& executable, const Requirement& requirement) = 0;
};

// The real check, on /proc (a root of its own for tests).
class ProcCodeSigningChecker final : public CodeSigningChecker {
public:
    explicit ProcCodeSigningChecker(std::filesystem::path procRoot = "/proc") : procRoot_(std::move(procRoot)) {}

    Verdict checkProcess(const XPC::PeerIdentity& peer, const Requirement& requirement) override;
    Verdict checkFile(const std::filesystem::path& executable, const Requirement& requirement) override;

private:
    std::filesystem::path procRoot_;
};

// A scripted check for tests: verdicts by pid and by file path; anything unscripted is refused
// (processGone / unreadable). Records what it was asked. Thread-safe.
class FakeCodeSigningChecker final : public CodeSigningChecker {
public:
    void setProcessVerdict(pid_t pid, Verdict verdict);
    void setFileVerdict(const std::filesystem::path& file, Verdict verdict);

    Verdict checkProcess(const XPC::PeerIdentity& peer, const Requirement& requirement) override;
    Verdict checkFile(const std::filesystem::path& executable, const Requirement& requirement) override;

    std::vector<pid_t> checkedProcesses() const;

private:
    mutable std::mutex mutex_;
    std::map<pid_t, Verdict> processes_;
    std::map<std::filesystem::path, Verdict> files_;
    std::vector<pid_t> checked_;
};

// The group's id; none when there is no such group.
std::optional<gid_t> groupId(const std::string& name);

// The SHA-256 of an open file read from its start; none when reading fails.
std::optional<Sha256> sha256OfDescriptor(int fd);
std::optional<Sha256> sha256OfFile(const std::filesystem::path& file);

// Whether `signature` (64 bytes) is `key`'s Ed25519 signature of `digest`.
bool verifySignature(const PublicKey& key, const Sha256& digest, std::span<const std::uint8_t> signature);

// Signing, for the build tools and tests: a fresh key pair, and the signature of a digest.
struct KeyPair {
    std::string privateKeyPem;
    PublicKey publicKey;
};
KeyPair generateKeyPair();
// RequirementError for a key that is not an Ed25519 private key.
std::vector<std::uint8_t> signDigest(std::string_view privateKeyPem, const Sha256& digest);

} // namespace Platform::CodeSigning
