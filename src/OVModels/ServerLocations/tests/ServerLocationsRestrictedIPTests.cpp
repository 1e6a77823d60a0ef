// The decryptor of restricted entry addresses on values encrypted here the way the backend does,
// with the pass phrase from a real settings suite; the pass phrase reaches no output.

#include "OVModels/ServerLocations/RestrictedIPDecryptor.hpp"

#include "OVModels/Crypto/AESSimpleEncryptor.hpp"
#include "OVModels/Settings/OVSettingsAPI.hpp"
#include "OVModels/tests/SettingsTestSupport.hpp"
#include "Support/Coding/Base64.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>
#include <string_view>
#include <vector>

namespace ServerLocationsRestrictedIPTests {

using namespace OVModels;

// What "openssl enc -aes-256-cbc -md md5 -salt -base64" writes for `plain`, with a fresh salt.
std::string saltedText(std::string_view plain, std::string_view passphrase)
{
    unsigned char salt[8];
    EXPECT_EQ(RAND_bytes(salt, sizeof salt), 1);
    unsigned char key[32];
    unsigned char iv[16];
    EXPECT_EQ(EVP_BytesToKey(EVP_aes_256_cbc(), EVP_md5(), salt, reinterpret_cast<const unsigned char*>(passphrase.data()),
                             static_cast<int>(passphrase.size()), 1, key, iv),
              32);
    const AESSimpleEncryptor encryptor(key, iv);
    const Bytes plainBytes(plain.begin(), plain.end());
    const auto cipher = encryptor.encrypt(plainBytes);
    EXPECT_TRUE(cipher);
    Bytes all{'S', 'a', 'l', 't', 'e', 'd', '_', '_'};
    all.insert(all.end(), salt, salt + sizeof salt);
    all.insert(all.end(), cipher->begin(), cipher->end());
    return Support::Coding::base64Encode(all);
}

class RestrictedIPDecryptorTest : public SettingsTestSupport::SettingsFixture {
protected:
    const std::string passphrase = "SENTINEL-pass-phrase-7c41";
};

TEST_F(RestrictedIPDecryptorTest, KeepsAddressesInOrderAndDropsTheRest)
{
    const OVSettingsAPI settings(suite);
    const std::vector<std::string> values = {
        saltedText("2001:db8::17", passphrase),
        saltedText("host.example.net", passphrase),
        saltedText("198.51.100.7", passphrase),
        "garbage that is no base64 text at all",
        saltedText("192.0.2.44", "another pass phrase"),
        saltedText("198.51.100.8/24", passphrase),
        saltedText(" 198.51.100.9", passphrase),
        saltedText("::ffff:192.0.2.1", passphrase),
        saltedText("", passphrase),
        saltedText("203.0.113.5", passphrase),
    };

    // No stored pass phrase: nothing, however good the input.
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(RestrictedIPDecryptor::getDecryptedEntryIPValue(values, settings).empty());

    settings.setRestrictedPTRValue(passphrase);
    auto decrypted = RestrictedIPDecryptor::getDecryptedEntryIPValue(values, settings);
    const auto printed = ::testing::internal::GetCapturedStdout();
    // A wrong pass phrase may decrypt to bytes that pad correctly; they are no address either way.
    EXPECT_EQ(decrypted, (std::vector<std::string>{"2001:db8::17", "198.51.100.7", "::ffff:192.0.2.1", "203.0.113.5"}));
    EXPECT_TRUE(RestrictedIPDecryptor::getDecryptedEntryIPValue({}, settings).empty());

    // The pass phrase reaches neither standard output nor the log.
    EXPECT_EQ(printed.find(passphrase), std::string::npos) << printed;
    for (const auto& call : proxy->calls()) {
        EXPECT_EQ(call.text.find(passphrase), std::string::npos) << call.text;
    }
}

TEST_F(RestrictedIPDecryptorTest, AnEmptyPassPhraseIsStillOne)
{
    const OVSettingsAPI settings(suite);
    settings.setRestrictedPTRValue(std::string());
    ::testing::internal::CaptureStdout();
    const auto decrypted = RestrictedIPDecryptor::getDecryptedEntryIPValue(
        {saltedText("192.0.2.10", ""), saltedText("192.0.2.11", passphrase)}, settings);
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_EQ(decrypted, std::vector<std::string>{"192.0.2.10"});
}

} // namespace ServerLocationsRestrictedIPTests
