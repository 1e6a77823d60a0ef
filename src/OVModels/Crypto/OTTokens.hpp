#pragma once
// The API token pair at rest: both tokens as AES-CBC ciphertext under the token key, and the
// pair's creation date. The IV is fixed per key, so equal tokens encrypt equally and the
// application can compare stored records byte for byte.

#include "OVModels/Crypto/AESSimpleEncryptor.hpp"
#include "Platform/Foundation/Date.hpp"
#include "Support/Coding/Coding.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace OVModels {

struct OTTokens {
    // Hands out a plain key+IV (as OTTokensCryptKey::get() does); may throw.
    using CryptKey = std::function<Platform::SecretBytes()>;

    Bytes token;
    Bytes renewToken;
    Platform::Date createDate;

    // Nothing when the key cannot be had or used or encryption fails; nothing is thrown.
    static std::optional<OTTokens> make(std::string_view token, std::string_view renewToken,
                                        Platform::Date createDate, const CryptKey& cryptKey);

    // Nothing for empty ciphertext (the key is not asked for), failed decryption or text that is
    // not UTF-8. Throws the closure's error, or TokenCryptKeyFailure(badKey) for an unusable key.
    std::optional<std::string> decryptedToken(const CryptKey& cryptKey) const;
    std::optional<std::string> decryptedRenewToken(const CryptKey& cryptKey) const;

    static const OTTokens& empty();

    friend bool operator==(const OTTokens&, const OTTokens&) = default;
};

} // namespace OVModels

// {"token": base64, "renewToken": base64, "createDate": date}, all three required.
template <>
struct Support::Coding::Coding<OVModels::OTTokens> {
    static OVModels::OTTokens decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::OTTokens& value);
};
