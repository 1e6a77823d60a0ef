#pragma once
// The file keychain's format:
//   magic "OVKCHAIN" | version (2 bytes, big-endian, 1) | scrypt cost (log2 N, 1 byte)
//   | salt (16) | nonce (12) | AES-256-GCM ciphertext of the contents | tag (16)
// The key is scrypt(pass phrase, salt, N = 2^cost, r = 8, p = 1); everything before the
// ciphertext is the associated data, so an edited header fails like a wrong pass phrase.
// The contents are CBOR: {"identities": [{"certificate": DER, "key": PKCS#8 DER}], "certificates": [DER]}.

#include "Platform/FileSystem/SecretFile.hpp"
#include "Platform/Keychain/KeychainTypes.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace Platform::Keychain::FileKeychainFormat {

inline constexpr std::array<std::uint8_t, 8> magic = {'O', 'V', 'K', 'C', 'H', 'A', 'I', 'N'};
inline constexpr std::uint16_t version = 1;
inline constexpr std::uint8_t writtenCost = 15;
inline constexpr std::uint8_t maximumCost = 20;
inline constexpr std::size_t saltSize = 16;
inline constexpr std::size_t nonceSize = 12;
inline constexpr std::size_t tagSize = 16;
inline constexpr std::size_t headerSize = magic.size() + 2 + 1 + saltSize + nonceSize;
inline constexpr std::size_t maximumFileSize = 16 * 1024 * 1024;

struct Header {
    std::uint8_t cost = writtenCost;
    std::array<std::uint8_t, saltSize> salt{};
    std::array<std::uint8_t, nonceSize> nonce{};
};

struct Contents {
    std::vector<Identity> identities;
    std::vector<Certificate> certificates;
};

// The cost new files are written with (tests lower it; never above maximumCost).
std::uint8_t costForNewFiles();
void setCostForNewFilesForTesting(std::optional<std::uint8_t> cost);

// The header of a file; nothing when the magic, version, cost or size is wrong.
std::optional<Header> parseHeader(std::span<const std::uint8_t> file);
std::array<std::uint8_t, headerSize> encodeHeader(const Header& header);

// scrypt of the pass phrase; nothing when the cost is out of range or derivation fails.
std::optional<SecretBytes> deriveKey(std::span<const std::uint8_t> passphrase, const Header& header);

// The whole file for these contents under `key`, with a fresh nonce.
Bytes seal(const SecretBytes& key, Header header, const Contents& contents);
// The contents of a file whose header parsed: nothing when the tag does not verify or the
// contents do not decode.
std::optional<Contents> open(const SecretBytes& key, std::span<const std::uint8_t> file);

Bytes encodeContents(const Contents& contents);
// Nothing for anything but well-formed contents.
std::optional<Contents> decodeContents(std::span<const std::uint8_t> plaintext);

} // namespace Platform::Keychain::FileKeychainFormat
