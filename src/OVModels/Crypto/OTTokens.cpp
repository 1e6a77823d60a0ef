/*
 * Encrypts a token pair for storage, decrypts it on demand and maps it to and from its coded form.
 * The key is requested through a closure when needed and is not kept in the record. make() turns
 * failures into an empty result, whereas the decrypting calls let key errors through, so callers
 * of those must be ready for exceptions.
 */
#include "OVModels/Crypto/OTTokens.hpp"

#include "OVModels/Crypto/TokenCryptKeyError.hpp"

namespace OVModels {
namespace {

// The encryptor of a plain key+IV: key = first 32 bytes, IV = last 16 (all when shorter).
AESSimpleEncryptor encryptorFrom(const OTTokens::CryptKey& cryptKey)
{
    // Called outside the try block, so the closure's own errors reach the caller unchanged.
    const auto keyIv = cryptKey();
    try {
        // The encryptor copies its key and IV, so it may outlive `keyIv`.
        return AESSimpleEncryptor::fromKeyIv(std::span<const std::uint8_t>(keyIv));
    } catch (const AESSimpleEncryptor::Failure&) {
        throw TokenCryptKeyFailure(TokenCryptKeyError::badKey);
    }
}

std::optional<std::string> decrypted(const Bytes& ciphertext, const OTTokens::CryptKey& cryptKey)
{
    // Even an empty token encrypts to 16 bytes of padding, so empty ciphertext means no token was
    // stored, as in empty().
    if (ciphertext.empty()) {
        return std::nullopt;
    }
    return encryptorFrom(cryptKey).decryptString(ciphertext);
}

} // namespace

std::optional<OTTokens> OTTokens::make(std::string_view token, std::string_view renewToken, Platform::Date createDate,
                                       const CryptKey& cryptKey)
{
    try {
        // One encryptor serves both tokens, so the closure runs once and both are sealed under the
        // same key.
        const auto encryptor = encryptorFrom(cryptKey);
        auto encryptedToken = encryptor.encrypt(token);
        if (!encryptedToken) {
            return std::nullopt;
        }
        auto encryptedRenewToken = encryptor.encrypt(renewToken);
        if (!encryptedRenewToken) {
            return std::nullopt;
        }
        return OTTokens{std::move(*encryptedToken), std::move(*encryptedRenewToken), createDate};
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> OTTokens::decryptedToken(const CryptKey& cryptKey) const
{
    return decrypted(token, cryptKey);
}

std::optional<std::string> OTTokens::decryptedRenewToken(const CryptKey& cryptKey) const
{
    return decrypted(renewToken, cryptKey);
}

// Built on first use and shared afterwards; the reference stays valid until the program ends.
const OTTokens& OTTokens::empty()
{
    static const OTTokens value{{}, {}, Platform::Date::distantPast()};
    return value;
}

} // namespace OVModels

namespace Support::Coding {

// Restores the ciphertext without decrypting it, so no key is needed and a wrong one shows up
// later, in decryptedToken() or decryptedRenewToken().
OVModels::OTTokens Coding<OVModels::OTTokens>::decode(const Decoder& decoder)
{
    const auto c = decoder.container();
    auto token = c.decode<Data>("token");
    auto renewToken = c.decode<Data>("renewToken");
    auto createDate = c.decode<Platform::Date>("createDate");
    return {std::move(token.bytes), std::move(renewToken.bytes), createDate};
}

// The names must match those in decode(), or stored records could no longer be read.
void Coding<OVModels::OTTokens>::encode(Encoder& encoder, const OVModels::OTTokens& value)
{
    auto c = encoder.container();
    c.encode("token", Data{value.token});
    c.encode("renewToken", Data{value.renewToken});
    c.encode("createDate", value.createDate);
}

} // namespace Support::Coding
