/*
 * Turns configuration into a checked Requirement and converts digests to and from hex. fromJSON()
 * refuses unexpected keys, hands the digest and key texts to sha256FromHex() and
 * PublicKey::fromPem(), and ends in validate(), so what it returns has an absolute path and at
 * least one of digest and key. Unusable input ends in a RequirementError, except in
 * sha256FromHex(), which returns none and leaves the error to its caller.
 */
#include "Platform/CodeSigning/Requirement.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <set>

namespace Platform::CodeSigning {

std::string toHex(const Sha256& digest)
{
    // The high four bits come first: byte 0xa7 gives digits[10], 'a', then digits[7], '7'. The
    // result is lower case.
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (const auto byte : digest) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

std::optional<Sha256> sha256FromHex(std::string_view hex)
{
    // With the length fixed at 64, the index 2 * i + 1 below reaches 63 at most.
    if (hex.size() != 64) {
        return std::nullopt;
    }
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        // Negative marks a character that is no hex digit, since 0 is a digit's value.
        return -1;
    };
    Sha256 digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = value(hex[2 * i]);
        const int low = value(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // "A7" gives 10 * 16 + 7 = 167.
        digest[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return digest;
}

PublicKey PublicKey::fromPem(std::string_view pem)
{
    // The BIO reads the caller's memory without copying it, so `pem` must stay alive until the key
    // is parsed.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  &BIO_free);
    if (!bio) {
        throw RequirementError("the public key cannot be read");
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                            &EVP_PKEY_free);
    // The null test comes first because EVP_PKEY_id() needs a key; the type test turns away public
    // keys of other algorithms, such as RSA.
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
        throw RequirementError("the public key is not an Ed25519 key in PEM form");
    }
    std::array<std::uint8_t, 32> raw{};
    // Goes in as the buffer's size and comes back as the number of bytes written.
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &length) != 1 || length != raw.size()) {
        throw RequirementError("the public key cannot be read");
    }
    return PublicKey(raw);
}

PublicKey PublicKey::fromRaw(std::span<const std::uint8_t, 32> raw)
{
    std::array<std::uint8_t, 32> copy{};
    std::copy(raw.begin(), raw.end(), copy.begin());
    return PublicKey(copy);
}

std::filesystem::path Requirement::effectiveSignaturePath() const
{
    if (signaturePath) {
        return *signaturePath;
    }
    // The suffix is appended to the whole name and replaces no extension: /opt/tool.bin gives
    // /opt/tool.bin.sig.
    return std::filesystem::path(executablePath.string() + ".sig");
}

void Requirement::validate() const
{
    if (!executablePath.is_absolute()) {
        throw RequirementError("the executable path of a requirement must be absolute");
    }
    if (!sha256 && !signingKey) {
        throw RequirementError("a requirement needs a SHA-256 digest or a signing key");
    }
    // An empty name is refused, so a configured "" does not fall back to the default group. 64
    // characters pass, 65 do not.
    if (group.empty() || group.size() > 64 || group.find_first_of(":/\n") != std::string::npos) {
        throw RequirementError("the group of a requirement must be a group name");
    }
}

Requirement Requirement::fromJSON(const nlohmann::json& value)
{
    if (!value.is_object()) {
        throw RequirementError("a requirement must be a JSON object");
    }
    static const std::set<std::string> known{"path", "sha256", "publicKey", "signature", "group"};
    // A misspelt key such as "sha265" is an error instead of a check silently left out.
    for (const auto& [key, member] : value.items()) {
        if (!known.contains(key)) {
            throw RequirementError("unexpected key \"" + key + "\" in a requirement");
        }
    }
    auto text = [&](const char* key) -> std::optional<std::string> {
        const auto found = value.find(key);
        if (found == value.end()) {
            return std::nullopt;
        }
        // A JSON null is present but no string, so it is refused and not taken as absent.
        if (!found->is_string()) {
            throw RequirementError(std::string("\"") + key + "\" must be a string");
        }
        return found->get<std::string>();
    };
    Requirement requirement;
    const auto path = text("path");
    if (!path) {
        throw RequirementError("\"path\" is missing");
    }
    requirement.executablePath = *path;
    if (const auto hex = text("sha256")) {
        requirement.sha256 = sha256FromHex(*hex);
        // Refused here because validate() would let a lost digest pass whenever a public key is
        // given too.
        if (!requirement.sha256) {
            throw RequirementError("\"sha256\" must be 64 hex digits");
        }
    }
    if (const auto pem = text("publicKey")) {
        requirement.signingKey = PublicKey::fromPem(*pem);
    }
    if (const auto signature = text("signature")) {
        requirement.signaturePath = std::filesystem::path(*signature);
    }
    if (const auto group = text("group")) {
        requirement.group = *group;
    }
    requirement.validate();
    return requirement;
}

} // namespace Platform::CodeSigning
