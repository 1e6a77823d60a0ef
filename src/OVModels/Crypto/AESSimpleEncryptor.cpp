/*
 * Encrypts and decrypts with AES-CBC and makes the keys, IVs and salts for it. The factories cut
 * or derive key and IV and hand them to one constructor, which checks the sizes; the encrypt and
 * decrypt calls then go through crypt() to aesCbc(), which reports a status that crypt() prints
 * and turns into an empty result. Random material comes from one process-wide, replaceable
 * generator. Cipher handles are shared by the threads, while each thread has its own cipher
 * context.
 */
#include "OVModels/Crypto/AESSimpleEncryptor.hpp"

#include "Platform/Text/Utf8.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <atomic>
#include <cstdio>
#include <memory>

namespace OVModels {
namespace {

// Atomic, so swapping the generator does not race with threads drawing bytes. A source returns 1
// for success, as RAND_bytes does.
std::atomic<AESSimpleEncryptor::RandomSource> randomSource{&RAND_bytes};

// Quoted like a debug print of the text.
void printQuoted(const std::string& line)
{
    std::printf("\"%s\"\n", line.c_str());
}

const EVP_CIPHER* cipherFor(std::size_t keySize)
{
    // Fetched once: fetching per call costs more than encrypting a small record.
    static const EVP_CIPHER* aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    static const EVP_CIPHER* aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    // The key length alone picks AES-128 or AES-256. Null, for another length or a failed fetch,
    // becomes paramError in aesCbc().
    return keySize == 16 ? aes128 : keySize == 32 ? aes256 : nullptr;
}

// Frees the per-thread context of aesCbc() when its thread ends.
struct ContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// The offsets of the first `count` characters' end and the last `count` characters' start.
struct CharacterCut {
    std::size_t headEnd;
    std::size_t tailStart;
};

// Lists the character boundaries of the whole text, then picks the two cuts by index. Throws a
// plain std::runtime_error, not a Failure, when ICU cannot set up the iterator.
CharacterCut cutCharacters(std::string_view text, std::size_t headCount, std::size_t tailCount)
{
    // ICU calls do nothing once the status holds a failure, so one check after the three calls is
    // enough.
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    UBreakIterator* breaks = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_SUCCESS(status)) {
        ubrk_setUText(breaks, utext, &status);
    }
    if (U_FAILURE(status)) {
        ubrk_close(breaks);
        utext_close(utext);
        throw std::runtime_error("AESSimpleEncryptor: the text cannot be cut into characters");
    }
    std::vector<std::size_t> boundaries;
    // Over a UTF-8 UText the iterator returns byte offsets, so they can be used directly on the
    // string view.
    for (auto at = ubrk_first(breaks); at != UBRK_DONE; at = ubrk_next(breaks)) {
        boundaries.push_back(static_cast<std::size_t>(at));
    }
    ubrk_close(breaks);
    utext_close(utext);
    // The list holds both ends: "abc" gives 0, 1, 2, 3, four boundaries for three characters.
    const std::size_t characters = boundaries.empty() ? 0 : boundaries.size() - 1;
    // The starting values select the whole text, which stays the answer for a side with too few
    // characters. With 40 ASCII characters and counts of 32 and 16, headEnd is 32 and tailStart is
    // 24, so the two parts overlap.
    CharacterCut cut{text.size(), 0};
    if (characters > headCount) {
        cut.headEnd = boundaries[headCount];
    }
    if (characters > tailCount) {
        cut.tailStart = boundaries[characters - tailCount];
    }
    return cut;
}

// A view, not a copy: the text must outlive the span.
std::span<const std::uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool isUtf8(std::span<const std::uint8_t> bytes)
{
    return Platform::Utf8::isValid(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Fills the buffer or throws; callers never get a partly filled one. Size 0 succeeds without
// asking the generator, and sizes beyond INT32_MAX are refused because the source takes an int.
void fillRandom(std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return;
    }
    if (size > static_cast<std::size_t>(INT32_MAX) || randomSource.load()(data, static_cast<int>(size)) != 1) {
        throw AESSimpleEncryptor::RandomError();
    }
}

} // namespace

const char* toString(AESSimpleEncryptor::Error error) noexcept
{
    return error == AESSimpleEncryptor::Error::badKey ? "badKey" : "badIv";
}

// In the initializers the inner `error` is the parameter, the outer one the member.
AESSimpleEncryptor::Failure::Failure(Error error) : std::runtime_error(toString(error)), error(error) {}

// Checks the arguments, then runs one init, update and final round on the thread's context.
// `input` must not view `output`, which is overwritten before the input is read.
std::int32_t aesCbc(std::uint32_t operation, std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                    std::span<const std::uint8_t> input, Bytes& output)
{
    const EVP_CIPHER* cipher = cipherFor(key.size());
    // The size limit leaves room for a padding block, so the lengths handed to and returned by
    // OpenSSL fit in an int.
    if (operation > 1 || cipher == nullptr || iv.size() != 16 || input.size() > static_cast<std::size_t>(INT32_MAX - 32)) {
        return AESSimpleEncryptor::paramError;
    }
    // Checked ahead so that, say, 20 bytes give alignmentError; the final step below would report
    // them as bad padding.
    if (operation == AESSimpleEncryptor::decryptOperation && input.size() % 16 != 0) {
        return AESSimpleEncryptor::alignmentError;
    }
    // Kept per thread to save an allocation per call; the reset on the paths below makes it ready
    // for the next key.
    thread_local std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter> context(EVP_CIPHER_CTX_new());
    if (!context || EVP_CipherInit_ex2(context.get(), cipher, key.data(), iv.data(), operation == 0 ? 1 : 0, nullptr) != 1) {
        return AESSimpleEncryptor::paramError;
    }
    // Padding adds 1 to 16 bytes, so one extra block is the most the output can need.
    output.assign(input.size() + 16, 0);
    int moved = 0;
    int last = 0;
    if (EVP_CipherUpdate(context.get(), output.data(), &moved, input.data(), static_cast<int>(input.size())) != 1) {
        EVP_CIPHER_CTX_reset(context.get());
        return AESSimpleEncryptor::paramError;
    }
    // When decrypting, the update holds back the last block, and its padding is judged here. On
    // failure the output already holds decrypted bytes, so it is wiped before it is emptied.
    if (EVP_CipherFinal_ex(context.get(), output.data() + moved, &last) != 1) {
        EVP_CIPHER_CTX_reset(context.get());
        OPENSSL_cleanse(output.data(), output.size());
        output.clear();
        return operation == AESSimpleEncryptor::decryptOperation ? AESSimpleEncryptor::decodeError
                                                                 : AESSimpleEncryptor::paramError;
    }
    // The context keeps the key schedule until reset.
    EVP_CIPHER_CTX_reset(context.get());
    // Trims to what was written. Encrypting 16 bytes gives moved 16 and last 16, so 32 remain;
    // encrypting 5 bytes gives 0 and 16.
    output.resize(static_cast<std::size_t>(moved + last));
    return AESSimpleEncryptor::success;
}

AESSimpleEncryptor::AESSimpleEncryptor(std::span<const std::uint8_t> keyData, std::span<const std::uint8_t> ivData)
{
    if (keyData.size() != 16 && keyData.size() != 32) {
        printQuoted("Error: Failed to set a key.");
        throw Failure(Error::badKey);
    }
    if (ivData.size() != 16) {
        printQuoted("Error: Failed to set an initial vector.");
        throw Failure(Error::badIv);
    }
    // Reached with both sizes checked, so an existing encryptor has a usable key and IV.
    key_.assign(keyData.begin(), keyData.end());
    iv_.assign(ivData.begin(), ivData.end());
}

// 48 bytes split cleanly into key 0-31 and IV 32-47. With 40 bytes the IV is 24-39 and overlaps
// the key; 16 bytes serve whole as both AES-128 key and IV; 20 bytes make a 20-byte key and throw
// badKey.
AESSimpleEncryptor AESSimpleEncryptor::fromKeyIv(std::span<const std::uint8_t> keyIv)
{
    const auto keySize = std::min<std::size_t>(keyIv.size(), 32);
    const auto ivSize = std::min<std::size_t>(keyIv.size(), 16);
    return AESSimpleEncryptor(keyIv.first(keySize), keyIv.last(ivSize));
}

// The cut counts characters but the constructor counts bytes: one two-byte character among the
// first 32 makes a 33-byte key, and badKey is thrown.
AESSimpleEncryptor AESSimpleEncryptor::fromKeyIv(std::string_view keyIv)
{
    const auto cut = cutCharacters(keyIv, 32, 16);
    return AESSimpleEncryptor(bytesOf(keyIv.substr(0, cut.headEnd)), bytesOf(keyIv.substr(cut.tailStart)));
}

AESSimpleEncryptor AESSimpleEncryptor::fromKeyAndIv(std::string_view key, std::string_view iv)
{
    return AESSimpleEncryptor(bytesOf(key), bytesOf(iv));
}

std::string AESSimpleEncryptor::statusLine(std::int32_t status)
{
    return "Error: Failed to crypt data. Status " + std::to_string(status);
}

// Missing data returns nothing and prints nothing. Empty data is different: encrypting it gives
// one 16-byte block of padding. `option` goes through unchecked, since aesCbc() refuses values
// above 1.
std::optional<Bytes> AESSimpleEncryptor::crypt(const std::optional<std::span<const std::uint8_t>>& data,
                                               std::uint32_t option) const
{
    if (!data) {
        return std::nullopt;
    }
    Bytes output;
    const auto status = aesCbc(option, key_, iv_, *data, output);
    if (status != success) {
        printQuoted(statusLine(status));
        return std::nullopt;
    }
    return output;
}

std::optional<Bytes> AESSimpleEncryptor::encrypt(std::string_view string) const
{
    return crypt(bytesOf(string), encryptOperation);
}

std::optional<std::string> AESSimpleEncryptor::decryptString(const std::optional<std::span<const std::uint8_t>>& data) const
{
    auto plain = crypt(data, decryptOperation);
    // Wrong keys can pass the padding check by chance, so the bytes must also be UTF-8 before they
    // count as text.
    if (!plain || !isUtf8(*plain)) {
        return std::nullopt;
    }
    return std::string(plain->begin(), plain->end());
}

std::optional<Bytes> AESSimpleEncryptor::derivePbkdf2_sha1Key(std::span<const std::uint8_t> password,
                                                              std::span<const std::uint8_t> salt,
                                                              std::uint32_t iterations)
{
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "PBKDF2", nullptr), &EVP_KDF_free);
    if (!kdf) {
        return std::nullopt;
    }
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(EVP_KDF_CTX_new(kdf.get()), &EVP_KDF_CTX_free);
    if (!context) {
        return std::nullopt;
    }
    // A writable array because the parameter constructor takes a char*; the length 0 passed with
    // it means "measure the string".
    char digest[] = "SHA1";
    // Our rounds and salts are the caller's; the SP 800-132 lower bounds are not ours to impose.
    int noLowerBounds = 1;
    // The entries point at the caller's spans and at the locals here, so these must live until
    // EVP_KDF_derive returns. The casts drop const just to fit the constructor's signature.
    const OSSL_PARAM parameters[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<std::uint8_t*>(password.data()),
                                          password.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size()),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_ITER, &iterations),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &noLowerBounds),
        OSSL_PARAM_construct_end(),
    };
    Bytes output(DefaultKeyIvSize, 0);
    if (iterations == 0 || EVP_KDF_derive(context.get(), output.data(), output.size(), parameters) != 1) {
        return std::nullopt;
    }
    return output;
}

std::optional<AESSimpleEncryptor> AESSimpleEncryptor::pbkdf2_sha1(std::span<const std::uint8_t> password,
                                                                  std::span<const std::uint8_t> salt,
                                                                  std::uint32_t iterations)
{
    auto derived = derivePbkdf2_sha1Key(password, salt, iterations);
    if (!derived) {
        return std::nullopt;
    }
    // The 48 derived bytes give a 32-byte key and a 16-byte IV, so the size checks in the
    // constructor pass.
    AESSimpleEncryptor encryptor(std::span<const std::uint8_t>(*derived).first(32),
                                 std::span<const std::uint8_t>(*derived).subspan(32, 16));
    // `derived` is a plain vector that does not wipe itself; the encryptor has its own copy by
    // now.
    OPENSSL_cleanse(derived->data(), derived->size());
    return encryptor;
}

Platform::SecretBytes AESSimpleEncryptor::randomKey()
{
    // 32 bytes select AES-256 in cipherFor().
    return randomData(32);
}

Platform::SecretBytes AESSimpleEncryptor::randomIv()
{
    return randomData(16);
}

// The buffer starts as zeros; if the generator fails, fillRandom() throws and the zeros are never
// returned as a key.
Platform::SecretBytes AESSimpleEncryptor::randomData(std::size_t length)
{
    Platform::SecretBytes bytes(length, 0);
    fillRandom(bytes.data(), bytes.size());
    return bytes;
}

Bytes AESSimpleEncryptor::randomSalt()
{
    Bytes bytes(8, 0);
    fillRandom(bytes.data(), bytes.size());
    return bytes;
}

// Swaps in one atomic step. The source is called without a null check, so pass a real function,
// and keep the returned one to restore it later.
AESSimpleEncryptor::RandomSource AESSimpleEncryptor::setRandomSource(RandomSource source)
{
    return randomSource.exchange(source);
}

} // namespace OVModels
