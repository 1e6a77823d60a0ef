/*
 * Pins down AES-CBC encryption with padding, PBKDF2 key derivation, decryption of the openssl
 * tool's salted text, and a base64 decoder that skips foreign characters. Inputs go through small
 * hex and byte helpers to the code under test, and results are compared with known values or by
 * decrypting again. Error lines go to standard output, so printed() captures them around one
 * operation and the tests compare both text and result. The random source is shared state that one
 * test replaces and must put back.
 */
#include "OVModels/Crypto/AESEncryption.hpp"
#include "OVModels/Crypto/AESSimpleEncryptor.hpp"
#include "Support/Coding/LenientBase64.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using OVModels::AESEncryption;
using OVModels::AESSimpleEncryptor;
using OVModels::Bytes;

namespace {

// Reads two digits at a time; an odd last digit is dropped, and empty text gives no bytes. Testing
// i + 1 < size avoids subtracting from an unsigned zero.
Bytes fromHex(std::string_view hex)
{
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// Writes the high half of each byte first, in lower case, so expected values in the tables must be
// lower case too.
std::string toHex(std::span<const std::uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (auto byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0xf];
    }
    return text;
}

// Copies by length and not up to a zero byte, which the PBKDF2 case with embedded zeros relies on.
Bytes bytesOf(std::string_view text)
{
    return {text.begin(), text.end()};
}

// What an operation printed to standard output; its exception passes on once capture ends.
template <typename F>
std::string printed(F&& operation)
{
    // Flushes text already buffered, which would otherwise land in this capture.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    try {
        operation();
    } catch (...) {
        // Ends the capture before passing the exception on: GoogleTest allows one standard output
        // capture at a time, so leaving it open would break the next call. The text captured so
        // far is dropped.
        std::fflush(stdout);
        testing::internal::GetCapturedStdout();
        throw;
    }
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

const Bytes iv0f = fromHex("000102030405060708090a0b0c0d0e0f");

TEST(AESSimpleEncryptor, MatchesKnownCbcVectorsWithPadding)
{
    // The first block is the published CBC vector (NIST SP 800-38A, F.2.1 and F.2.5); the whole
    // output is what the openssl tool gives:
    //   printf 6bc1bee22e409f96e93d7e117393172a | xxd -r -p |
    //     openssl enc -aes-128-cbc -K 2b7e151628aed2a6abf7158809cf4f3c -iv 000102030405060708090a0b0c0d0e0f
    struct Case {
        const char* name;
        const char* key;
        const char* plain;
        const char* cipher;
    };
    // Each 16-byte input gives 32 bytes, because a full block is followed by a whole block of
    // padding; the empty input gives that padding block alone.
    const Case cases[] = {
        {"AES-128 one block", "2b7e151628aed2a6abf7158809cf4f3c", "6bc1bee22e409f96e93d7e117393172a",
         "7649abac8119b246cee98e9b12e9197d8964e0b149c10b7b682e6e39aaeb731c"},
        {"AES-256 one block", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "6bc1bee22e409f96e93d7e117393172a", "f58c4c04d6e5f1ba779eabfb5f7bfbd6485a5c81519cf378fa36d42b8547edc0"},
        {"AES-128 empty", "2b7e151628aed2a6abf7158809cf4f3c", "", "c84af0b613435d5d9182801a9bd9320b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AESSimpleEncryptor encryptor(fromHex(c.key), iv0f);
        const auto cipher = encryptor.encrypt(fromHex(c.plain));
        ASSERT_TRUE(cipher);
        EXPECT_EQ(toHex(*cipher), c.cipher);
        const auto plain = encryptor.decrypt(*cipher);
        ASSERT_TRUE(plain);
        EXPECT_EQ(toHex(*plain), c.plain);
    }
}

TEST(AESSimpleEncryptor, PadsToTheNextWholeBlock)
{
    // 96 hex digits make 48 bytes of 0xaa: 32 for the key and 16 for the IV.
    const auto encryptor = AESSimpleEncryptor::fromKeyIv(fromHex(std::string(96, 'a')));
    for (const std::size_t size : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 1000u}) {
        SCOPED_TRACE(size);
        const auto cipher = encryptor.encrypt(Bytes(size, 0x5a));
        ASSERT_TRUE(cipher);
        // Padding adds 1 to 16 bytes. By integer division 15 gives (0 + 1) * 16 = 16, 16 gives 32
        // and 1000 gives (62 + 1) * 16 = 1008.
        EXPECT_EQ(cipher->size(), (size / 16 + 1) * 16);
        EXPECT_EQ(encryptor.decrypt(*cipher), Bytes(size, 0x5a));
    }
}

TEST(AESSimpleEncryptor, ChecksKeyBeforeIvAndPrintsWhatFailed)
{
    struct Case {
        std::size_t key;
        std::size_t iv;
        std::optional<AESSimpleEncryptor::Error> error;
        const char* line;
    };
    // A 24-byte key is refused although AES itself has that size. In the 20/15 row both lengths
    // are wrong and only the key is reported, which fixes the order of the checks.
    const Case cases[] = {
        {16, 16, std::nullopt, ""},
        {32, 16, std::nullopt, ""},
        {24, 16, AESSimpleEncryptor::Error::badKey, "\"Error: Failed to set a key.\"\n"},
        {20, 15, AESSimpleEncryptor::Error::badKey, "\"Error: Failed to set a key.\"\n"},
        {0, 16, AESSimpleEncryptor::Error::badKey, "\"Error: Failed to set a key.\"\n"},
        {32, 15, AESSimpleEncryptor::Error::badIv, "\"Error: Failed to set an initial vector.\"\n"},
        {16, 32, AESSimpleEncryptor::Error::badIv, "\"Error: Failed to set an initial vector.\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + "/" + std::to_string(c.iv));
        std::optional<AESSimpleEncryptor::Error> error;
        // The failure is caught inside the operation, so printed() returns the text; an exception
        // leaving it would lose that text.
        const auto output = printed([&] {
            try {
                AESSimpleEncryptor(Bytes(c.key, 1), Bytes(c.iv, 2));
            } catch (const AESSimpleEncryptor::Failure& failure) {
                error = failure.error;
            }
        });
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(output, c.line);
    }
}

TEST(AESSimpleEncryptor, TakesKeyFromTheFrontAndIvFromTheBackOfOneValue)
{
    Bytes material(48);
    for (std::size_t i = 0; i < material.size(); ++i) {
        material[i] = static_cast<std::uint8_t>(i);
    }
    const auto fromBytes = AESSimpleEncryptor::fromKeyIv(material);
    EXPECT_EQ(Bytes(fromBytes.key().begin(), fromBytes.key().end()), Bytes(material.begin(), material.begin() + 32));
    EXPECT_EQ(Bytes(fromBytes.iv().begin(), fromBytes.iv().end()), Bytes(material.begin() + 32, material.end()));

    // 40 bytes: key 0-31, IV 24-39.
    const auto overlapping = AESSimpleEncryptor::fromKeyIv(std::span<const std::uint8_t>(material).first(40));
    // The last 16 of 40 bytes start at 24, so bytes 24 to 31 serve both key and IV.
    EXPECT_EQ(Bytes(overlapping.iv().begin(), overlapping.iv().end()), Bytes(material.begin() + 24, material.begin() + 40));

    try {
        printed([&] { AESSimpleEncryptor::fromKeyIv(std::span<const std::uint8_t>(material).first(20)); });
        ADD_FAILURE() << "a 20-byte key was accepted";
    } catch (const AESSimpleEncryptor::Failure& failure) {
        EXPECT_EQ(failure.error, AESSimpleEncryptor::Error::badKey);
    }

    // Texts count characters: ASCII equals its bytes, a multi-byte character lengthens the key.
    const std::string ascii = "0123456789abcdefghijklmnopqrstuvWXYZ012345678901";
    ASSERT_EQ(ascii.size(), 48u);
    const auto fromText = AESSimpleEncryptor::fromKeyIv(std::string_view(ascii));
    const auto fromAsciiBytes = AESSimpleEncryptor::fromKeyIv(bytesOf(ascii));
    EXPECT_EQ(fromText.key(), fromAsciiBytes.key());
    EXPECT_EQ(fromText.iv(), fromAsciiBytes.iv());

    // 48 characters whose first is "é" written as e + combining accent (one character, 3 bytes)
    // and whose last 16 are "ü" (2 bytes each): the key grows past 32 bytes.
    std::string accented = "e\xCC\x81" + ascii.substr(1, 31);
    // The key part is now 3 + 31 = 34 bytes for 32 characters; these 16 characters add 32 bytes
    // for the IV part.
    for (int i = 0; i < 16; ++i) {
        accented += "\xC3\xBC";
    }
    try {
        printed([&] { AESSimpleEncryptor::fromKeyIv(std::string_view(accented)); });
        ADD_FAILURE() << "a 34-byte key was accepted";
    } catch (const AESSimpleEncryptor::Failure& failure) {
        EXPECT_EQ(failure.error, AESSimpleEncryptor::Error::badKey);
    }
    // 32 ASCII characters and 16 two-byte ones: a 32-byte key but a 32-byte IV.
    try {
        // Offset 34 skips the accented key part and leaves the sixteen two-byte characters. The
        // joined string is a temporary that lives until the call ends, long enough for the view.
        printed([&] { AESSimpleEncryptor::fromKeyIv(std::string_view(ascii.substr(0, 32) + accented.substr(34))); });
        ADD_FAILURE() << "a 32-byte IV was accepted";
    } catch (const AESSimpleEncryptor::Failure& failure) {
        EXPECT_EQ(failure.error, AESSimpleEncryptor::Error::badIv);
    }

    const auto fromTexts = AESSimpleEncryptor::fromKeyAndIv("0123456789abcdef", "fedcba9876543210");
    EXPECT_EQ(fromTexts.key().size(), 16u);
}

TEST(AESSimpleEncryptor, FailuresGiveNothingAndPrintTheirStatus)
{
    const AESSimpleEncryptor encryptor(Bytes(32, 7), Bytes(16, 9));
    const auto good = *encryptor.encrypt(bytesOf("some plain text"));
    auto damaged = good;
    // One flipped bit in a CBC ciphertext block scrambles that whole block on decryption, and the
    // 15-byte text fits in one block together with its padding.
    damaged.back() ^= 0x01;
    const AESSimpleEncryptor other(Bytes(32, 8), Bytes(16, 9));

    struct Case {
        const char* name;
        std::function<std::optional<Bytes>()> run;
        const char* line;
    };
    // Missing input gives nothing without a message, while the other rows print a status: -4303
    // for a length that is not whole blocks, -4304 for empty input or bad padding, -4300 for
    // operation 2.
    const Case cases[] = {
        {"no input", [&] { return encryptor.crypt(std::nullopt, 0); }, ""},
        {"15 bytes", [&] { return encryptor.decrypt(Bytes(15, 1)); }, "\"Error: Failed to crypt data. Status -4303\"\n"},
        {"empty ciphertext", [&] { return encryptor.decrypt(Bytes{}); }, "\"Error: Failed to crypt data. Status -4304\"\n"},
        {"damaged padding", [&] { return encryptor.decrypt(damaged); }, "\"Error: Failed to crypt data. Status -4304\"\n"},
        {"operation 2", [&] { return encryptor.crypt(good, 2); }, "\"Error: Failed to crypt data. Status -4300\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Bytes> result;
        EXPECT_EQ(printed([&] { result = c.run(); }), c.line);
        EXPECT_FALSE(result.has_value());
    }
    // A wrong key: the padding check fails, or (rarely) the padding passes and the text is wrong.
    std::optional<Bytes> wrong;
    // The printed text is not compared, since a padding failure prints a line and padding that
    // passes by chance does not.
    printed([&] { wrong = other.decrypt(good); });
    EXPECT_NE(wrong, bytesOf("some plain text"));

    // Empty input encrypts to one block that decrypts to empty data, not nothing.
    const auto block = encryptor.encrypt(Bytes{});
    ASSERT_TRUE(block);
    EXPECT_EQ(block->size(), 16u);
    EXPECT_EQ(encryptor.decrypt(*block), Bytes{});

    EXPECT_EQ(encryptor.decryptString(*encryptor.encrypt(std::string_view("grüße"))), "grüße");
    std::optional<std::string> notText;
    // The bytes ff fe are not valid UTF-8. Decryption itself succeeds, so no status is printed and
    // only the conversion to text gives nothing.
    EXPECT_EQ(printed([&] { notText = encryptor.decryptString(*encryptor.encrypt(Bytes{0xff, 0xfe})); }), "");
    EXPECT_FALSE(notText.has_value());
}

TEST(AESSimpleEncryptor, DerivesPbkdf2Sha1AsPublished)
{
    // RFC 6070: the published derived keys are the prefix of the 48 bytes.
    struct Case {
        std::string password;
        std::string salt;
        std::uint32_t iterations;
        const char* prefix;
    };
    // The last row gives lengths 9 and 5 because a plain C string would end at the embedded zero.
    const Case cases[] = {
        {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        const auto derived = AESSimpleEncryptor::derivePbkdf2_sha1Key(bytesOf(c.password), bytesOf(c.salt), c.iterations);
        ASSERT_TRUE(derived);
        ASSERT_EQ(derived->size(), AESSimpleEncryptor::DefaultKeyIvSize);
        // The published keys are 20, 25 or 16 bytes long, so only as many digits as the table
        // holds are compared.
        EXPECT_EQ(toHex(*derived).substr(0, std::string(c.prefix).size()), c.prefix);

        const auto encryptor = AESSimpleEncryptor::pbkdf2_sha1(bytesOf(c.password), bytesOf(c.salt), c.iterations);
        ASSERT_TRUE(encryptor);
        // 64 hex digits are the first 32 bytes, the key; the other 32 digits are the 16-byte IV.
        EXPECT_EQ(toHex(encryptor->key()), toHex(*derived).substr(0, 64));
        EXPECT_EQ(toHex(encryptor->iv()), toHex(*derived).substr(64));
    }
    EXPECT_FALSE(AESSimpleEncryptor::derivePbkdf2_sha1Key(bytesOf("p"), bytesOf("salt"), 0));
    EXPECT_FALSE(AESSimpleEncryptor::pbkdf2_sha1(bytesOf("p"), bytesOf("salt"), 0));
}

// A random source that reports failure by returning 0 and leaves the buffer untouched.
int failingGenerator(unsigned char*, int)
{
    return 0;
}

TEST(AESSimpleEncryptor, RandomMaterialHasItsSizesAndAFailingGeneratorThrows)
{
    EXPECT_EQ(AESSimpleEncryptor::randomKey().size(), 32u);
    EXPECT_EQ(AESSimpleEncryptor::randomIv().size(), 16u);
    EXPECT_EQ(AESSimpleEncryptor::randomSalt().size(), 8u);
    EXPECT_EQ(AESSimpleEncryptor::randomData(0).size(), 0u);
    EXPECT_EQ(AESSimpleEncryptor::randomData(100).size(), 100u);
    EXPECT_NE(AESSimpleEncryptor::randomKey(), AESSimpleEncryptor::randomKey());

    // Never zeros handed out as a key.
    const auto previous = AESSimpleEncryptor::setRandomSource(&failingGenerator);
    EXPECT_THROW(AESSimpleEncryptor::randomKey(), AESSimpleEncryptor::RandomError);
    EXPECT_THROW(AESSimpleEncryptor::randomIv(), AESSimpleEncryptor::RandomError);
    EXPECT_THROW(AESSimpleEncryptor::randomSalt(), AESSimpleEncryptor::RandomError);
    EXPECT_THROW(AESSimpleEncryptor::randomData(5), AESSimpleEncryptor::RandomError);
    AESSimpleEncryptor::setRandomSource(previous);
}

TEST(AESEncryption, DecryptsTheOpensslToolsSaltedText)
{
    // printf '198.51.100.7' | openssl enc -aes-256-cbc -md md5 -salt -pass pass:correct-horse -base64 -A
    const std::string made = "U2FsdGVkX1/BY3S4yisQ2uDWnGvz4i4h16DNNSMWR+0=";
    // printf '' | openssl enc -aes-256-cbc -md md5 -salt -pass pass: -base64 -A
    const std::string emptyWithEmptyPassphrase = "U2SlzDPkE2+pJQGiz4YEBO9lhI9/W3B7oh1GENuugMf=";
    const AESEncryption aes;

    EXPECT_EQ(aes.decrypt(made, "correct-horse"), "198.51.100.7");
    // Characters outside base64 are skipped.
    EXPECT_EQ(aes.decrypt("U2FsdGVkX1/BY3S4\nyisQ2uDWnGvz4i4h\r\n 16DNNSMWR+0=\n", "correct-horse"), "198.51.100.7");
    EXPECT_EQ(aes.decrypt(emptyWithEmptyPassphrase, ""), "");

    // The header is not examined.
    auto bytes = *Support::Coding::base64DecodeIgnoringUnknownCharacters(made);
    // The text decodes to 32 bytes: 8 of header, 8 of salt and 16 of ciphertext. Only the header
    // is overwritten, so key derivation still sees the right salt.
    std::fill(bytes.begin(), bytes.begin() + 8, 0xAA);
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string reheadered;
    // Encodes base64 by hand, three bytes to four characters. With 32 bytes the last round starts
    // at 30 and lacks a third byte, so it takes 0 in its place and ends in one "=".
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t n = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                                (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        reheadered += alphabet[n >> 18 & 63];
        reheadered += alphabet[n >> 12 & 63];
        reheadered += i + 1 < bytes.size() ? alphabet[n >> 6 & 63] : '=';
        reheadered += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
    }
    EXPECT_EQ(aes.decrypt(reheadered, "correct-horse"), "198.51.100.7");

    struct Case {
        const char* name;
        std::string text;
        std::string passphrase;
        const char* line;
    };
    // The first three rows give nothing silently: the final "=" is missing, no ciphertext follows
    // the 16 bytes of header and salt, or there is no text at all. The last row decodes to 31
    // bytes, which leaves 15 of ciphertext, not a whole block.
    const Case cases[] = {
        {"not base64", "U2FsdGVkX1/BY3S4yisQ2uDWnGvz4i4h16DNNSMWR+0", "correct-horse", ""},
        {"header and salt only", "U2FsdGVkX1/BY3S4yisQ2g==", "correct-horse", ""},
        {"empty", "", "correct-horse", ""},
        {"wrong pass phrase", made, "wrong-horse", "Error: -4304\n"},
        {"misaligned", "U2FsdGVkX1/BY3S4yisQ2uDWnGvz4i4h16DNNSMWRw==", "correct-horse", "Error: -4303\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> result;
        const auto output = printed([&] { result = aes.decrypt(c.text, c.passphrase); });
        EXPECT_FALSE(result.has_value());
        EXPECT_EQ(output, c.line);
    }
}

TEST(LenientBase64, SkipsUnknownCharactersButStillNeedsWholeGroups)
{
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    };
    // Foreign characters are dropped first, then what is left must form groups of four with "="
    // only at the end. In "Zm9vYh==" the h carries four bits past the last whole byte, so it
    // decodes like "Zm9vYg==".
    const Case cases[] = {
        {"", std::string()},
        {"Zm9v", std::string("foo")},
        {"Zm 9v\n YmE=", std::string("fooba")},
        {"Zm9vYg==", std::string("foob")},
        {"*Z*m*9*v*Y*g*=*=*", std::string("foob")},
        {"Zm9vYh==", std::string("foob")}, // unused bits are ignored
        {"Zm9", std::nullopt},
        {"Zm9vY", std::nullopt},
        {"Zm9vYg=", std::nullopt},
        {"Zm9vYg===", std::nullopt},
        {"Zm==9v", std::nullopt},
        {"Zm9v=", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto decoded = Support::Coding::base64DecodeIgnoringUnknownCharacters(c.text);
        if (c.bytes) {
            ASSERT_TRUE(decoded);
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes);
        } else {
            EXPECT_FALSE(decoded);
        }
    }
}

} // namespace
