/*
 * Decrypts pass-phrase-protected text in one pass from base64 to UTF-8. decrypt() cuts the decoded
 * bytes by fixed offsets, bytesToKey() stretches the pass phrase and the salt into 48 bytes, and
 * aesCbc(), the core shared with AESSimpleEncryptor, turns the rest into plain bytes. No state is
 * kept between calls except the fetched MD5 handle.
 */
#include "OVModels/Crypto/AESEncryption.hpp"

#include "OVModels/Crypto/AESSimpleEncryptor.hpp"
#include "Platform/Text/Utf8.hpp"
#include "Support/Coding/LenientBase64.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>

namespace OVModels {
namespace {

// EVP_BytesToKey with MD5 and one round: D_i = MD5(D_{i-1} || passphrase || salt) until 48 bytes.
Platform::SecretBytes bytesToKey(std::string_view passphrase, std::span<const std::uint8_t> salt)
{
    Platform::SecretBytes material;
    // MD5 gives 16 bytes a round, so three rounds fill exactly 48 and the key material never moves
    // to a second buffer.
    material.reserve(48);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    static const EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    while (material.size() < 48) {
        // digestSize is still 0 in the first round, so D_1 hashes just pass phrase and salt; later
        // rounds put the previous digest in front.
        if (!context || md5 == nullptr || EVP_DigestInit_ex(context.get(), md5, nullptr) != 1 ||
            (digestSize > 0 && EVP_DigestUpdate(context.get(), digest, digestSize) != 1) ||
            EVP_DigestUpdate(context.get(), passphrase.data(), passphrase.size()) != 1 ||
            EVP_DigestUpdate(context.get(), salt.data(), salt.size()) != 1 ||
            EVP_DigestFinal_ex(context.get(), digest, &digestSize) != 1) {
            OPENSSL_cleanse(digest, sizeof digest);
            return {};
        }
        material.insert(material.end(), digest, digest + digestSize);
    }
    OPENSSL_cleanse(digest, sizeof digest);
    return material;
}

} // namespace

std::optional<std::string> AESEncryption::decrypt(std::string_view base64Text, std::string_view passphrase) const
{
    const auto data = Support::Coding::base64DecodeIgnoringUnknownCharacters(base64Text);
    // 16 bytes are header and salt alone. A length of 17 to 31 passes here, but aesCbc() refuses
    // it as misaligned.
    if (!data || data->size() <= 16) {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> bytes(*data);
    const auto material = bytesToKey(passphrase, bytes.subspan(8, 8));
    // bytesToKey() reports failure as an empty result, which must not reach the fixed-offset cuts
    // below.
    if (material.size() < 48) {
        std::printf("Error: %d\n", AESSimpleEncryptor::paramError);
        return std::nullopt;
    }
    const std::span<const std::uint8_t> keyIv(material);
    Bytes plain;
    const auto status = aesCbc(AESSimpleEncryptor::decryptOperation, keyIv.first(32), keyIv.subspan(32, 16),
                               bytes.subspan(16), plain);
    if (status != AESSimpleEncryptor::success) {
        std::printf("Error: %d\n", status);
        return std::nullopt;
    }
    std::string text(plain.begin(), plain.end());
    // Bytes does not wipe itself, so this copy of the plaintext is cleared by hand.
    OPENSSL_cleanse(plain.data(), plain.size());
    // A wrong pass phrase still yields valid padding about once in 256 tries; this check turns
    // away results that are not text.
    if (!Platform::Utf8::isValid(text)) {
        return std::nullopt;
    }
    return text;
}

} // namespace OVModels
