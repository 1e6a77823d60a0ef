/*
 * Decides whether a connected process or a file on disk is the executable that a requirement
 * describes, and returns a verdict with the reason for a refusal. Both real checks validate the
 * requirement, test identity or path, and then meet in one routine that hashes an open descriptor
 * and compares the digest and a detached Ed25519 signature where required. The fake checker
 * replays scripted verdicts under a mutex instead. Signing and verifying both work on the 32-byte
 * SHA-256 digest, not on the file's bytes, so the two must be changed together.
 */
#include "Platform/CodeSigning/CodeSigning.hpp"

#include <fcntl.h>
#include <grp.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>

namespace Platform::CodeSigning {

std::string_view toString(Refusal refusal) noexcept
{
    switch (refusal) {
    case Refusal::none: return "accepted";
    case Refusal::invalidRequirement: return "invalid requirement";
    case Refusal::untrustedCaller: return "untrusted caller";
    case Refusal::processGone: return "process gone";
    case Refusal::wrongPath: return "wrong executable path";
    case Refusal::unreadable: return "executable unreadable";
    case Refusal::wrongHash: return "wrong digest";
    case Refusal::missingSignature: return "signature missing";
    case Refusal::badSignature: return "bad signature";
    }
    // Reached only by a value outside the listed enumerators. Leaving out a default case lets
    // compilers warn when a new enumerator has no text.
    return "refused";
}

namespace {

using SigningKeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using SigningContextPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Owns one descriptor and closes it on scope exit. A negative value is allowed, so a failed open
// can be stored first and tested afterwards. Copying is deleted because two owners would close the
// same number twice, the second time perhaps another file's.
class SigningFd {
public:
    explicit SigningFd(int fd) : fd_(fd) {}
    ~SigningFd()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    SigningFd(const SigningFd&) = delete;
    SigningFd& operator=(const SigningFd&) = delete;
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

// Gathers six bits per character and emits a byte whenever eight are ready. For "TW" the values 19
// and 22 give 19 * 64 + 22 = 1238 with 12 bits; shifting right by 4 yields 77, and 4 bits remain.
// Bits left at the end are dropped. Any other character, a line break in the middle included,
// gives nullopt, while empty text gives an empty vector; the length is left to verifySignature().
std::optional<std::vector<std::uint8_t>> decodeSignatureBase64(std::string_view text)
{
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') {
            return c - 'A';
        }
        if (c >= 'a' && c <= 'z') {
            return c - 'a' + 26;
        }
        if (c >= '0' && c <= '9') {
            return c - '0' + 52;
        }
        if (c == '+') {
            return 62;
        }
        if (c == '/') {
            return 63;
        }
        return -1;
    };
    // Trailing line ends have to go first, or the padding loop would not find the "=" signs.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    std::size_t padding = 0;
    while (!text.empty() && text.back() == '=' && padding < 2) {
        text.remove_suffix(1);
        ++padding;
    }
    std::vector<std::uint8_t> bytes;
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (const char c : text) {
        const int v = value(c);
        if (v < 0) {
            return std::nullopt;
        }
        // Older bits run off the top of the unsigned accumulator, which is harmless: fewer than 8
        // pending bits are carried over, and the mask keeps one byte.
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xff));
        }
    }
    return bytes;
}

// The signature file: 64 raw bytes, or their base64 on one line.
std::optional<std::vector<std::uint8_t>> readSignatureFile(const std::filesystem::path& path, bool& missing)
{
    std::ifstream in(path, std::ios::binary);
    // Set apart from the other failures so that the caller can report an absent signature
    // differently from a bad one.
    missing = !in;
    if (!in) {
        return std::nullopt;
    }
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content.size() > 4096) {
        return std::nullopt;
    }
    // The raw form cannot be confused with base64: 64 base64 characters hold at most 48 bytes,
    // while a full signature needs 86 characters plus padding.
    if (content.size() == 64) {
        return std::vector<std::uint8_t>(content.begin(), content.end());
    }
    return decodeSignatureBase64(content);
}

// The digest is computed first because both tests below use it. Each test runs only if the
// requirement sets its value, and with both set both must pass.
Verdict checkOpenedExecutable(int fd, const Requirement& requirement)
{
    const auto digest = sha256OfDescriptor(fd);
    if (!digest) {
        return Verdict::refuse(Refusal::unreadable, "the executable cannot be read");
    }
    if (requirement.sha256 && *requirement.sha256 != *digest) {
        return Verdict::refuse(Refusal::wrongHash, "the executable's SHA-256 is " + toHex(*digest) + ", not "
                                                       + toHex(*requirement.sha256));
    }
    if (requirement.signingKey) {
        const auto signaturePath = requirement.effectiveSignaturePath();
        bool missing = false;
        const auto signature = readSignatureFile(signaturePath, missing);
        if (missing) {
            return Verdict::refuse(Refusal::missingSignature, "no signature at " + signaturePath.string());
        }
        // An empty result here means the content was too long or not base64, which is refused in
        // the same way as a signature that fails to verify.
        if (!signature || !verifySignature(*requirement.signingKey, *digest, *signature)) {
            return Verdict::refuse(Refusal::badSignature,
                                   "the signature at " + signaturePath.string() + " does not match the key");
        }
    }
    return Verdict::accept();
}

// Turns the exception from validate() into a verdict. The result reads the other way round from
// what one might expect: nullopt means the requirement is valid.
std::optional<Verdict> invalidRequirement(const Requirement& requirement)
{
    try {
        requirement.validate();
    } catch (const RequirementError& error) {
        return Verdict::refuse(Refusal::invalidRequirement, error.what());
    }
    return std::nullopt;
}

} // namespace

Verdict ProcCodeSigningChecker::checkProcess(const XPC::PeerIdentity& peer, const Requirement& requirement)
{
    if (auto refused = invalidRequirement(requirement)) {
        return *refused;
    }
    const std::string who = "process " + std::to_string(peer.pid());
    // Root skips the group test. Anyone else must have exactly this gid as the peer's gid;
    // supplementary groups are not consulted. An unknown group name refuses the caller rather than
    // dropping the condition.
    if (peer.uid() != 0) {
        const auto trusted = groupId(requirement.group);
        if (!trusted || peer.gid() != *trusted) {
            return Verdict::refuse(Refusal::untrustedCaller,
                                   who + " connected as uid " + std::to_string(peer.uid()) + " gid "
                                       + std::to_string(peer.gid()) + ", neither root nor of group "
                                       + requirement.group + (trusted ? "" : " (no such group)"));
        }
    }
    // Being alive is not enough, because a pid can be given to a new process; the token must also
    // still match.
    if (!peer.isAlive() || !peer.token().isSameProcess(procRoot_)) {
        return Verdict::refuse(Refusal::processGone, who + " has ended or its pid was reused");
    }
    if (peer.executableFd() < 0) {
        return Verdict::refuse(Refusal::unreadable, "the executable of " + who + " was not pinned when it connected");
    }
    // Normalising is purely textual: "/usr/lib/../bin/tool" becomes "/usr/bin/tool", and symbolic
    // links are not followed.
    const std::string expected = requirement.executablePath.lexically_normal().string();
    if (peer.executablePath() != expected) {
        return Verdict::refuse(Refusal::wrongPath, who + " ran " + peer.executablePath() + " when it connected, not "
                                                       + expected);
    }
    return checkOpenedExecutable(peer.executableFd(), requirement);
}

Verdict ProcCodeSigningChecker::checkFile(const std::filesystem::path& executable, const Requirement& requirement)
{
    if (auto refused = invalidRequirement(requirement)) {
        return *refused;
    }
    std::error_code error;
    // Links are resolved in the given path but not in the required one. If /opt/app/current points
    // to /opt/app/v2, the requirement has to name /opt/app/v2/tool. A file that does not exist can
    // still pass this comparison and is then refused when it is opened.
    const auto actual = std::filesystem::weakly_canonical(executable, error);
    const auto expected = requirement.executablePath.lexically_normal();
    if (error || actual != expected) {
        return Verdict::refuse(Refusal::wrongPath, executable.string() + " is not " + expected.string());
    }
    SigningFd fd(::open(actual.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return Verdict::refuse(Refusal::unreadable, actual.string() + " cannot be opened: " + std::strerror(errno));
    }
    return checkOpenedExecutable(fd.get(), requirement);
}

void FakeCodeSigningChecker::setProcessVerdict(pid_t pid, Verdict verdict)
{
    std::lock_guard lock(mutex_);
    // A later verdict for the same pid replaces the earlier one.
    processes_.insert_or_assign(pid, std::move(verdict));
}

void FakeCodeSigningChecker::setFileVerdict(const std::filesystem::path& file, Verdict verdict)
{
    std::lock_guard lock(mutex_);
    files_.insert_or_assign(file, std::move(verdict));
}

Verdict FakeCodeSigningChecker::checkProcess(const XPC::PeerIdentity& peer, const Requirement&)
{
    std::lock_guard lock(mutex_);
    // Recorded before the lookup, so checkedProcesses() also lists pids without a scripted
    // verdict. The requirement is ignored.
    checked_.push_back(peer.pid());
    const auto found = processes_.find(peer.pid());
    if (found == processes_.end()) {
        return Verdict::refuse(Refusal::processGone, "no verdict scripted for this process");
    }
    return found->second;
}

Verdict FakeCodeSigningChecker::checkFile(const std::filesystem::path& executable, const Requirement&)
{
    std::lock_guard lock(mutex_);
    // The path must equal the one given to setFileVerdict(), as nothing is normalised here. File
    // checks are not recorded.
    const auto found = files_.find(executable);
    if (found == files_.end()) {
        return Verdict::refuse(Refusal::unreadable, "no verdict scripted for this file");
    }
    return found->second;
}

std::vector<pid_t> FakeCodeSigningChecker::checkedProcesses() const
{
    std::lock_guard lock(mutex_);
    return checked_;
}

std::optional<gid_t> groupId(const std::string& name)
{
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    // An unknown name is reported as success with a null result, so both conditions are needed.
    // The strings in the entry point into the local buffer; only the number leaves this function.
    if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return found->gr_gid;
}

std::optional<Sha256> sha256OfDescriptor(int fd)
{
    SigningContextPtr context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return std::nullopt;
    }
    std::vector<char> buffer(1 << 16);
    off_t offset = 0;
    for (;;) {
        // pread with its own offset neither uses nor moves the descriptor's file position, so one
        // descriptor can be hashed repeatedly. With full reads, 150000 bytes arrive as 65536,
        // 65536 and 18928, and the following 0 marks the end.
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        // An interrupted read has consumed nothing, so it is repeated at the same offset.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n));
        offset += n;
    }
    Sha256 digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) {
        return std::nullopt;
    }
    return digest;
}

std::optional<Sha256> sha256OfFile(const std::filesystem::path& file)
{
    SigningFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    return sha256OfDescriptor(fd.get());
}

bool verifySignature(const PublicKey& key, const Sha256& digest, std::span<const std::uint8_t> signature)
{
    if (signature.size() != 64) {
        return false;
    }
    SigningKeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.raw().data(), key.raw().size()),
                       &EVP_PKEY_free);
    SigningContextPtr context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument is null because Ed25519 does its own hashing and OpenSSL rejects a
    // separate one. The message being verified is the 32-byte digest.
    if (!pkey || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        return false;
    }
    // Compared with 1 because OpenSSL may also return a negative value on errors, which would
    // count as true in a plain condition.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
}

KeyPair generateKeyPair()
{
    SigningKeyPtr pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
    if (!pkey) {
        throw RequirementError("an Ed25519 key cannot be made");
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    // A null cipher and passphrase write the private key unencrypted, so the caller holds the
    // plain key.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        throw RequirementError("an Ed25519 key cannot be written");
    }
    char* data = nullptr;
    // The pointer refers to memory owned by the BIO, so the text is copied into the result before
    // bio is destroyed.
    const long length = BIO_get_mem_data(bio.get(), &data);
    std::array<std::uint8_t, 32> raw{};
    std::size_t rawLength = raw.size();
    if (EVP_PKEY_get_raw_public_key(pkey.get(), raw.data(), &rawLength) != 1) {
        throw RequirementError("an Ed25519 key cannot be read");
    }
    return KeyPair{std::string(data, static_cast<std::size_t>(length)), PublicKey::fromRaw(raw)};
}

// The counterpart of verifySignature(): it signs the digest as the message and throws
// RequirementError on any failure.
std::vector<std::uint8_t> signDigest(std::string_view privateKeyPem, const Sha256& digest)
{
    // The BIO reads the caller's memory without copying it, so the view must stay valid until the
    // key has been parsed.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size())), &BIO_free);
    SigningKeyPtr pkey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    // PEM can hold other key types as well, and signatures from those would not verify against an
    // Ed25519 public key.
    if (!pkey || EVP_PKEY_id(pkey.get()) != EVP_PKEY_ED25519) {
        throw RequirementError("the private key is not an Ed25519 key in PEM form");
    }
    SigningContextPtr context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::vector<std::uint8_t> signature(64);
    // Goes in as the room available and comes back as the bytes written, to which the vector is
    // then resized.
    std::size_t length = signature.size();
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1
        || EVP_DigestSign(context.get(), signature.data(), &length, digest.data(), digest.size()) != 1) {
        throw RequirementError("the digest cannot be signed");
    }
    signature.resize(length);
    return signature;
}

} // namespace Platform::CodeSigning
