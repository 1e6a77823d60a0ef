/*
 * Hashes the text with a single OpenSSL call and spells out the digest, the high half of each byte
 * first, so 0x3A becomes "3a".
 */
#include "OVModels/Utilities/Sha512Util.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace OVModels {

std::string Sha512Util::sha512Hex(std::string_view string)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Insisting on 64 bytes keeps the result at exactly 128 digits.
    if (EVP_Digest(string.data(), string.size(), digest, &length, EVP_sha512(), nullptr) != 1 || length != 64) {
        throw std::runtime_error("SHA-512 digest failed");
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0x0F]);
    }
    return out;
}

} // namespace OVModels
