#pragma once
// AES in CBC mode with PKCS#7 padding over a raw 16-byte (AES-128) or 32-byte (AES-256) key and
// a 16-byte IV, on OpenSSL EVP. Immutable after construction; any thread may use it at any time.
// Failures return no value and print one status line to standard output:
//   -4303 misaligned input, -4304 bad padding, -4300 anything else (a wrong operation code).
// Key and IV are wiped when the encryptor goes.

#include "Platform/FileSystem/SecretFile.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace OVModels {

using Bytes = std::vector<std::uint8_t>;

class AESSimpleEncryptor {
public:
    enum class Error { badKey, badIv };

    // What the constructors throw; the text is the case name.
    class Failure : public std::runtime_error {
    public:
        explicit Failure(Error error);
        Error error;
    };

    // The random generator failed: thrown rather than handing out predictable bytes.
    class RandomError : public std::runtime_error {
    public:
        RandomError() : std::runtime_error("AESSimpleEncryptor: the random generator failed") {}
    };

    enum Status : std::int32_t { success = 0, paramError = -4300, alignmentError = -4303, decodeError = -4304 };
    enum Operation : std::uint32_t { encryptOperation = 0, decryptOperation = 1 };

    static constexpr std::size_t DefaultKeyIvSize = 48;

    // Throws Failure(badKey) unless the key has 16 or 32 bytes, then Failure(badIv) unless the IV has
    // 16; each prints its line first.
    AESSimpleEncryptor(std::span<const std::uint8_t> keyData, std::span<const std::uint8_t> ivData);
    // Key = the first 32 bytes (all when shorter), IV = the last 16 (all when shorter).
    static AESSimpleEncryptor fromKeyIv(std::span<const std::uint8_t> keyIv);
    // The same counted in characters (extended grapheme clusters), each taken as UTF-8 bytes.
    static AESSimpleEncryptor fromKeyIv(std::string_view keyIv);
    // The UTF-8 bytes of each text.
    static AESSimpleEncryptor fromKeyAndIv(std::string_view key, std::string_view iv);

    std::optional<Bytes> crypt(const std::optional<std::span<const std::uint8_t>>& data, std::uint32_t option) const;
    std::optional<Bytes> encrypt(const std::optional<std::span<const std::uint8_t>>& data) const
    {
        return crypt(data, encryptOperation);
    }
    std::optional<Bytes> decrypt(const std::optional<std::span<const std::uint8_t>>& data) const
    {
        return crypt(data, decryptOperation);
    }
    std::optional<Bytes> encrypt(std::string_view string) const;
    std::optional<std::string> decryptString(const std::optional<std::span<const std::uint8_t>>& data) const;

    // 48 bytes of PBKDF2-HMAC-SHA1; nothing when the derivation fails (0 rounds, for one).
    static std::optional<Bytes> derivePbkdf2_sha1Key(std::span<const std::uint8_t> password,
                                                      std::span<const std::uint8_t> salt, std::uint32_t iterations);
    // An encryptor over those 48 bytes (key 0-31, IV 32-47), or nothing.
    static std::optional<AESSimpleEncryptor> pbkdf2_sha1(std::span<const std::uint8_t> password,
                                                         std::span<const std::uint8_t> salt, std::uint32_t iterations);

    // Random material; throw RandomError when the generator fails.
    static Platform::SecretBytes randomKey();
    static Platform::SecretBytes randomIv();
    static Platform::SecretBytes randomData(std::size_t length);
    static Bytes randomSalt();

    const Platform::SecretBytes& key() const { return key_; }
    const Platform::SecretBytes& iv() const { return iv_; }

    // The status of the last failed platform call is printed; this is its text.
    static std::string statusLine(std::int32_t status);

    // Replaces the generator (tests make it fail); returns the previous one.
    using RandomSource = int (*)(unsigned char*, int);
    static RandomSource setRandomSource(RandomSource source);

private:
    Platform::SecretBytes key_;
    Platform::SecretBytes iv_;
};

const char* toString(AESSimpleEncryptor::Error error) noexcept;

// Runs AES-CBC with PKCS#7 over raw key and IV: the shared core of both helpers. The status is
// one of AESSimpleEncryptor::Status.
std::int32_t aesCbc(std::uint32_t operation, std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                    std::span<const std::uint8_t> input, Bytes& output);

} // namespace OVModels
