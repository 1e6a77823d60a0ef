#pragma once
// What a program must be to pass a code-signing check: its executable at an expected path,
// and either the file's SHA-256 or an Ed25519 signature by a configured public key (or both,
// then both must hold).
//
// The signature is detached: it signs the 32-byte SHA-256 digest of the executable (so the
// file is read once, in pieces), and lies in "<executable>.sig" unless configured elsewhere,
// as 64 raw bytes or their base64 on one line.

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Platform::CodeSigning {

using Sha256 = std::array<std::uint8_t, 32>;

// A requirement or key that cannot be used.
class RequirementError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

std::string toHex(const Sha256& digest);
// 64 hex digits in either case; none for anything else.
std::optional<Sha256> sha256FromHex(std::string_view hex);

class PublicKey {
public:
    // A PEM "PUBLIC KEY" block of an Ed25519 key; RequirementError for anything else.
    static PublicKey fromPem(std::string_view pem);
    static PublicKey fromRaw(std::span<const std::uint8_t, 32> raw);
    const std::array<std::uint8_t, 32>& raw() const noexcept { return raw_; }
    friend bool operator==(const PublicKey&, const PublicKey&) = default;

private:
    explicit PublicKey(const std::array<std::uint8_t, 32>& raw) : raw_(raw) {}
    std::array<std::uint8_t, 32> raw_;
};

struct Requirement {
    // Absolute; compared with the running program's executable path as the kernel names it.
    std::filesystem::path executablePath;
    std::optional<Sha256> sha256;
    std::optional<PublicKey> signingKey;
    // Where the detached signature lies; "<executablePath>.sig" when none.
    std::optional<std::filesystem::path> signaturePath;
    // The group a caller's connect-time credentials must carry (unless it runs as root). The
    // application is installed setgid to it, which also keeps the invoking user from
    // preloading code into it.
    std::string group = defaultTrustedGroup;

    static constexpr const char* defaultTrustedGroup = "orvanta";

    std::filesystem::path effectiveSignaturePath() const;
    // RequirementError when the path is not absolute or neither a digest nor a key is given.
    void validate() const;

    // From a configuration object, strictly:
    //   {"path": S, "sha256": 64 hex digits, "publicKey": PEM text, "signature": S, "group": S}
    // "path" is required, one of "sha256" and "publicKey" at least; no other keys.
    // RequirementError naming the offending key.
    static Requirement fromJSON(const nlohmann::json& value);
};

} // namespace Platform::CodeSigning
