/*
 * Turns identities and certificates into one encrypted, self-describing byte image and back.
 * Writing runs encodeContents inside seal, which encrypts the CBOR and authenticates the plain
 * header with it; reading runs open, which hands plaintext to decodeContents only after the tag
 * has verified. Since salt and cost sit unencrypted in the header, a reader calls parseHeader
 * first, passes the result to deriveKey, and then calls open with that key. The one piece of
 * shared state is the cost override, an atomic.
 */
#include "Platform/Keychain/FileKeychainFormat.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace Platform::Keychain::FileKeychainFormat {

namespace {

// Negative means no override, so costForNewFiles falls back to writtenCost.
std::atomic<int> costOverride{-1};

// Frees the context on every way out of seal and open. The pointer is null when allocation failed,
// which both callers test first and which the free function accepts.
struct CipherContext {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(context); }
};

} // namespace

std::uint8_t costForNewFiles()
{
    const int cost = costOverride.load();
    return cost < 0 ? writtenCost : static_cast<std::uint8_t>(cost);
}

void setCostForNewFilesForTesting(std::optional<std::uint8_t> cost)
{
    // Clamped so that a new file stays readable by parseHeader: 25 becomes 20, while an empty
    // optional restores the default.
    costOverride = cost ? std::min<int>(*cost, maximumCost) : -1;
}

std::optional<Header> parseHeader(std::span<const std::uint8_t> file)
{
    // The smallest valid file is 39 header bytes plus a 16-byte tag, 55 in all, with an empty
    // ciphertext. Checking this first keeps the fixed offsets below, and the subtraction in open,
    // within bounds.
    if (file.size() < headerSize + tagSize || file.size() > maximumFileSize) {
        return std::nullopt;
    }
    if (!std::equal(magic.begin(), magic.end(), file.begin())) {
        return std::nullopt;
    }
    std::size_t at = magic.size();
    // Big-endian: bytes 00 01 at offsets 8 and 9 give 1.
    const auto fileVersion = static_cast<std::uint16_t>((file[at] << 8) | file[at + 1]);
    at += 2;
    if (fileVersion != version) {
        return std::nullopt;
    }
    Header header;
    header.cost = file[at++];
    // The cost is read before anything is authenticated, so this bound limits how much memory and
    // time a file can demand of deriveKey.
    if (header.cost < 1 || header.cost > maximumCost) {
        return std::nullopt;
    }
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(at), saltSize, header.salt.begin());
    at += saltSize;
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(at), nonceSize, header.nonce.begin());
    return header;
}

std::array<std::uint8_t, headerSize> encodeHeader(const Header& header)
{
    std::array<std::uint8_t, headerSize> out{};
    auto it = std::copy(magic.begin(), magic.end(), out.begin());
    *it++ = static_cast<std::uint8_t>(version >> 8);
    *it++ = static_cast<std::uint8_t>(version & 0xFF);
    *it++ = header.cost;
    it = std::copy(header.salt.begin(), header.salt.end(), it);
    std::copy(header.nonce.begin(), header.nonce.end(), it);
    return out;
}

std::optional<SecretBytes> deriveKey(std::span<const std::uint8_t> passphrase, const Header& header)
{
    if (header.cost < 1 || header.cost > maximumCost) {
        return std::nullopt;
    }
    SecretBytes key(32);
    // The cost is an exponent: 15 gives N = 32768 and 128 * 8 * 32768 = 32 MiB, so the limit below
    // becomes 48 MiB. At cost 20 it is 1 GiB plus 16 MiB.
    const std::uint64_t n = std::uint64_t{1} << header.cost;
    // 128 * r * N bytes for N up to 2^20, with room for the rest of the state.
    const std::uint64_t maxMemory = 128 * 8 * n + 16 * 1024 * 1024;
    const auto* text = reinterpret_cast<const char*>(passphrase.data());
    if (EVP_PBE_scrypt(passphrase.empty() ? "" : text, passphrase.size(), header.salt.data(), header.salt.size(), n, 8,
                       1, maxMemory, key.data(), key.size()) != 1) {
        return std::nullopt;
    }
    return key;
}

Bytes seal(const SecretBytes& key, Header header, const Contents& contents)
{
    // The header is a by-value copy: salt and cost stay as they were, because the key was derived
    // from them, while the nonce is replaced. GCM must not see the same nonce twice under one key.
    RAND_bytes(header.nonce.data(), static_cast<int>(header.nonce.size()));
    const auto head = encodeHeader(header);
    auto plaintext = encodeContents(contents);
    Bytes out(head.begin(), head.end());
    out.resize(head.size() + plaintext.size() + tagSize);
    CipherContext cipher;
    int length = 0;
    int total = 0;
    // An update with a null output pointer feeds associated data. The header has to go in this way
    // before any plaintext, and open must repeat the same bytes in the same order.
    bool ok = cipher.context != nullptr &&
              EVP_EncryptInit_ex(cipher.context, EVP_aes_256_gcm(), nullptr, key.data(), header.nonce.data()) == 1 &&
              EVP_EncryptUpdate(cipher.context, nullptr, &length, head.data(), static_cast<int>(head.size())) == 1 &&
              EVP_EncryptUpdate(cipher.context, out.data() + head.size(), &length, plaintext.data(),
                                static_cast<int>(plaintext.size())) == 1;
    total = length;
    ok = ok && EVP_EncryptFinal_ex(cipher.context, out.data() + head.size() + total, &length) == 1;
    total += length;
    ok = ok && EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagSize),
                                   out.data() + head.size() + total) == 1;
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    if (!ok) {
        // An empty result is the failure signal; a finished file holds at least header and tag.
        return {};
    }
    return out;
}

std::optional<Contents> open(const SecretBytes& key, std::span<const std::uint8_t> file)
{
    auto header = parseHeader(file);
    // The cipher reads 32 key bytes whatever the vector holds, so a shorter key must stop here.
    if (!header || key.size() != 32) {
        return std::nullopt;
    }
    // For a 100-byte file the body is the 45 bytes from offset 39, and the tag is the last 16.
    const auto body = file.subspan(headerSize, file.size() - headerSize - tagSize);
    auto tag = file.subspan(file.size() - tagSize);
    // The spare 16 bytes keep the buffer non-null for an empty body; a null output would be taken
    // as associated data.
    SecretBytes plaintext(body.size() + 16);
    CipherContext cipher;
    int length = 0;
    int total = 0;
    bool ok = cipher.context != nullptr &&
              EVP_DecryptInit_ex(cipher.context, EVP_aes_256_gcm(), nullptr, key.data(), header->nonce.data()) == 1 &&
              EVP_DecryptUpdate(cipher.context, nullptr, &length, file.data(), static_cast<int>(headerSize)) == 1 &&
              EVP_DecryptUpdate(cipher.context, plaintext.data(), &length, body.data(), static_cast<int>(body.size())) == 1;
    total = length;
    ok = ok && EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagSize),
                                   const_cast<std::uint8_t*>(tag.data())) == 1;
    // The tag is compared here, so the bytes already in plaintext must not be used until this
    // returns 1.
    ok = ok && EVP_DecryptFinal_ex(cipher.context, plaintext.data() + total, &length) == 1;
    if (!ok) {
        return std::nullopt;
    }
    total += length;
    return decodeContents(std::span<const std::uint8_t>(plaintext.data(), static_cast<std::size_t>(total)));
}

Bytes encodeContents(const Contents& contents)
{
    nlohmann::json document = {{"identities", nlohmann::json::array()}, {"certificates", nlohmann::json::array()}};
    for (const auto& identity : contents.identities) {
        // A missing certificate is written as empty bytes and comes back from decodeContents as a
        // certificate with empty DER, not as null.
        const Bytes certificate = identity.certificate ? identity.certificate->der : Bytes{};
        document["identities"].push_back({{"certificate", nlohmann::json::binary(certificate)},
                                          {"key", nlohmann::json::binary(identity.privateKey)}});
    }
    for (const auto& certificate : contents.certificates) {
        document["certificates"].push_back(nlohmann::json::binary(certificate.der));
    }
    auto out = nlohmann::json::to_cbor(document);
    // The document held key bytes too.
    for (auto& identity : document["identities"]) {
        auto& key = identity["key"].get_binary();
        OPENSSL_cleanse(key.data(), key.size());
    }
    return out;
}

std::optional<Contents> decodeContents(std::span<const std::uint8_t> plaintext)
{
    nlohmann::json document;
    try {
        // Some malformed lengths throw even when exceptions are declined.
        document = nlohmann::json::from_cbor(plaintext.begin(), plaintext.end(), true, false);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    // A failed parse yields a discarded value, which is not an object and so ends here. Strict
    // mode also rejects bytes trailing the document.
    if (!document.is_object()) {
        return std::nullopt;
    }
    const auto identities = document.find("identities");
    const auto certificates = document.find("certificates");
    if (identities == document.end() || !identities->is_array() || certificates == document.end() ||
        !certificates->is_array()) {
        return std::nullopt;
    }
    Contents contents;
    for (const auto& entry : *identities) {
        // Presence is tested before indexing, since operator[] on a const object requires the key
        // to exist. One malformed entry rejects the whole contents.
        if (!entry.is_object() || !entry.contains("certificate") || !entry.contains("key") ||
            !entry["certificate"].is_binary() || !entry["key"].is_binary()) {
            return std::nullopt;
        }
        const auto& certificate = entry["certificate"].get_binary();
        const auto& key = entry["key"].get_binary();
        contents.identities.push_back(Identity{std::make_shared<const Certificate>(Certificate{Bytes(certificate.begin(), certificate.end())}),
                                               Bytes(key.begin(), key.end())});
    }
    for (const auto& entry : *certificates) {
        if (!entry.is_binary()) {
            return std::nullopt;
        }
        contents.certificates.push_back(Certificate{Bytes(entry.get_binary().begin(), entry.get_binary().end())});
    }
    // The document's copies of the keys go with it.
    for (auto& entry : document["identities"]) {
        auto& key = entry["key"].get_binary();
        OPENSSL_cleanse(key.data(), key.size());
    }
    return contents;
}

} // namespace Platform::Keychain::FileKeychainFormat
