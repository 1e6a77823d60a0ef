#pragma once
// Decryption of text made with a pass phrase by the OpenSSL command-line tool
// ("openssl enc -aes-256-cbc -md md5 -salt -base64"): base64 of an 8-byte header (not checked),
// an 8-byte salt and AES-256-CBC ciphertext, key and IV from EVP_BytesToKey (MD5, one round).

#include <optional>
#include <string>
#include <string_view>

namespace OVModels {

struct AESEncryption {
    // Characters outside base64 are skipped. Nothing when the text does not decode, holds 16
    // bytes or fewer, fails to decrypt ("Error: <status>" is printed) or is not UTF-8.
    std::optional<std::string> decrypt(std::string_view base64Text, std::string_view passphrase) const;
};

} // namespace OVModels
