/*
 * Decrypts the entry addresses one by one and keeps only the results that read as IP addresses.
 * The pass phrase sits in a guard whose destructor clears it, on the early return, the normal
 * return and an exception alike.
 */
#include "OVModels/ServerLocations/RestrictedIPDecryptor.hpp"

#include "OVModels/Crypto/AESEncryption.hpp"
#include "OVModels/Settings/OVSettings.hpp"
#include "OVModels/Utilities/StringExtensions.hpp"

#include <openssl/crypto.h>

namespace OVModels {

namespace {

// Wipes the pass phrase however the decryption ends.
struct WipedPassphrase {
    std::optional<std::string> text;
    ~WipedPassphrase()
    {
        if (text && !text->empty()) {
            // A plain fill just before destruction may be optimised away; OPENSSL_cleanse is made
            // not to be.
            OPENSSL_cleanse(text->data(), text->size());
        }
    }
};

} // namespace

std::vector<std::string> RestrictedIPDecryptor::getDecryptedEntryIPValue(const std::vector<std::string>& values,
                                                                         const OVSettingsAPI& settings)
{
    const WipedPassphrase passphrase{settings.restrictedPTRValue()};
    if (!passphrase.text) {
        return {};
    }
    const AESEncryption encryption;
    std::vector<std::string> addresses;
    for (const auto& value : values) {
        auto plain = encryption.decrypt(value, *passphrase.text);
        // Text that decrypts to something other than an address is dropped too, so positions need
        // not match the input: three values with a bad second one give two addresses.
        if (plain && (isIPv6(*plain) || isIPv4(*plain))) {
            addresses.push_back(std::move(*plain));
        }
    }
    return addresses;
}

std::vector<std::string> RestrictedIPDecryptor::getDecryptedEntryIPValue(const std::vector<std::string>& values)
{
    return getDecryptedEntryIPValue(values, OVSettings::standard().api);
}

} // namespace OVModels
