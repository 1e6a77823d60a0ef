/*
 * Checks the token key and the tokens encrypted under it. The key tests follow one key through
 * generating, wrapping, caching, repair and deletion, and check what failures throw, log and leave
 * behind. The cache and the log belong to the process, so the fixture resets both around each of
 * these tests, and a test that needs the store to be read again clears the cache itself. The token
 * tests pass in a function that yields the key, so they use neither store nor cache; the last one
 * covers the JSON form.
 */
#include "OVModels/Crypto/OTTokens.hpp"
#include "OVModels/Crypto/OTTokensCryptKey.hpp"
#include "Support/Coding/JSON.hpp"

#include "TokenKeyTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace TokenKeyTests {
using OVModels::AESSimpleEncryptor;
using OVModels::Bytes;
using OVModels::FakeKeyProvider;
using OVModels::OTTokens;
using OVModels::OTTokensCryptKey;
using OVModels::TokenCryptKeyError;
using OVModels::TokenCryptKeyFailure;
using TokenKeyTest::FakeTokensKeyStorage;
using TokenKeyTest::RecordingDiagLog;
using Line = RecordingDiagLog::Line;

namespace {

// Repeats the seed over all 32 bytes, so seeds 1 and 2 give providers that cannot unwrap each
// other's keys.
std::array<std::uint8_t, 32> secretOf(std::uint8_t seed)
{
    std::array<std::uint8_t, 32> secret{};
    secret.fill(seed);
    return secret;
}

// A key provider whose wrapping key+IV cannot make an encryptor.
class BrokenKeyProvider final : public OVModels::KeyProvider {
public:
    OVModels::SecretString privateKeychainPassphrase() override { return {}; }
    Platform::SecretBytes tokenKeyWrappingKeyIv() override { return Platform::SecretBytes(20, 1); }
};

// Copies secret bytes into ordinary ones, so a key can be compared with a value such as Bytes(48,
// 0x11).
Bytes plain(const Platform::SecretBytes& bytes)
{
    return {bytes.begin(), bytes.end()};
}

// Returns the error carried by a TokenCryptKeyFailure, or nothing if the operation returned
// normally. Other exceptions pass through and fail the test, so a store error is not mistaken for
// success.
std::optional<TokenCryptKeyError> failureOf(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const TokenCryptKeyFailure& failure) {
        return failure.error;
    }
    return std::nullopt;
}

class TokenKey : public ::testing::Test {
protected:
    // The members are already built when this body runs, so `log` exists by the time it is
    // installed.
    TokenKey()
    {
        OTTokensCryptKey::resetProcessCache();
        OVLog::DiagLog::setShared(log);
    }
    // The cache and the shared log outlive the fixture; left alone, they would carry this test's
    // key and recorder into the next one.
    ~TokenKey() override
    {
        OVLog::DiagLog::setShared(nullptr);
        OTTokensCryptKey::resetProcessCache();
    }

    // A 64-byte key wrapped under `provider`'s wrapping key.
    static Bytes wrapped(OVModels::KeyProvider& provider, const Bytes& keyIv)
    {
        const auto wrapping = provider.tokenKeyWrappingKeyIv();
        // The result of encrypt is dereferenced unchecked, so the provider given here must have a
        // wrapping key that works.
        return *AESSimpleEncryptor::fromKeyIv(std::span<const std::uint8_t>(wrapping)).encrypt(keyIv);
    }

    std::shared_ptr<RecordingDiagLog> log = std::make_shared<RecordingDiagLog>();
    std::shared_ptr<FakeKeyProvider> provider = std::make_shared<FakeKeyProvider>(secretOf(1));
    std::shared_ptr<FakeTokensKeyStorage> store = std::make_shared<FakeTokensKeyStorage>();
    // Declared last because members are built in order of declaration and this one takes `store`
    // and `provider`.
    OTTokensCryptKey key{store, provider};
};

TEST_F(TokenKey, GeneratesAWrappedKeyReadsTheStoreOnceAndSharesTheCopyAcrossInstances)
{
    // Cache and store are both empty. The logged line names getEncrypted(), which shows that get()
    // fetches the wrapped key through it. Taking the line here also leaves the log empty for the
    // check near the end of the test.
    EXPECT_EQ(failureOf([&] { key.get(); }), TokenCryptKeyError::keyIsEmptyInStorage);
    EXPECT_EQ(log->take(), (std::vector<Line>{{"error", "getEncrypted()", "TokenCryptKeyError: getTokensKey error"}}));

    key.generateAndSaveNewKey();
    ASSERT_TRUE(store->stored);
    // The 48 bytes of key and IV fill three 16-byte blocks exactly, so padding adds a whole fourth
    // block: 64 bytes.
    EXPECT_EQ(store->stored->size(), 64u);
    const auto first = plain(key.get());
    EXPECT_EQ(first.size(), 48u);
    // Ties the two forms together: unwrapping what getEncrypted() returns must give the same bytes
    // as get().
    EXPECT_EQ(plain(OTTokensCryptKey::decryptedKeyFrom(key.getEncrypted(), *provider)), first);

    // A new process: the store is read once, however often the key is asked for.
    OTTokensCryptKey::resetProcessCache();
    // Drops the reads counted so far. Of the two calls that follow, the first goes to the store
    // and the second is answered from the cache, which leaves the count at 1.
    store->reads = 0;
    EXPECT_EQ(plain(key.get()), first);
    EXPECT_EQ(plain(key.get()), first);
    EXPECT_EQ(store->reads, 1);

    // Another holder over another (empty) store gets the same key without reading its store.
    auto otherStore = std::make_shared<FakeTokensKeyStorage>();
    OTTokensCryptKey other(otherStore, provider);
    EXPECT_EQ(plain(other.get()), first);
    EXPECT_EQ(otherStore->reads, 0);

    key.generateAndSaveNewKey();
    // Generating again must replace the cached copy too; otherwise get() would go on returning the
    // first key.
    EXPECT_NE(plain(key.get()), first);
    EXPECT_TRUE(log->take().empty());
    // take() does not clear the file names, so the line logged by the first failed get() is still
    // represented here although the list of lines is empty.
    for (const auto& file : log->files()) {
        EXPECT_EQ(file, "OVModels/OTTokensCryptKey");
    }
}

TEST_F(TokenKey, FailuresLogTheirLinesAndThrowTheirErrors)
{
    OVModels::KeyProvider& fake = *provider;
    const Bytes keyIv(48, 0x42);
    // The three wrapped values differ in one respect each: `good` has the right length and
    // wrapping, `underOtherWrapping` holds the same key wrapped under seed 2, and `wrapped32` has
    // the right wrapping around 32 bytes instead of 48.
    const auto good = wrapped(fake, keyIv);
    FakeKeyProvider otherProvider(secretOf(2));
    const auto underOtherWrapping = wrapped(otherProvider, keyIv);
    const auto wrapped32 = wrapped(fake, Bytes(32, 0x42));
    auto broken = std::make_shared<BrokenKeyProvider>();
    const Line noEncryptor{"error", "keyCryptor()", "TokenCryptKeyError: Failed to create encryptor!"};
    const Line badKeyInfo{"info", "save(encryptedKeyIv:)", "🪵 TokenCryptKeyError.badKey"};

    // One failing operation. `arrange` prepares the store before the key holder is built, and
    // `act` runs the operation. The outcome is either a key failure in `error` or the store's own
    // exception, marked by `storeError`, but not both, as one exception leaves `act`. `lines` is
    // the complete log in the order written.
    struct Case {
        const char* name;
        std::function<void(FakeTokensKeyStorage&)> arrange;
        bool brokenProvider;
        std::function<void(OTTokensCryptKey&)> act;
        std::optional<TokenCryptKeyError> error;
        bool storeError;
        std::vector<Line> lines;
    };
    // A value wrapped under another key gives cryptError when get() reads it from the store, but
    // badKey when it is handed to save(). A wrapped 32-byte key gives badKey both ways, and get()
    // logs nothing for it. With the broken provider keyCryptor() logs first, then the operation
    // that needed it. A refused write is logged twice for a generated key, by
    // _save(encryptedKeyIv:) and by save(_:), but once for a key that arrives wrapped.
    const Case cases[] = {
        {"get: store read fails", [](auto& s) { s.failReads = true; }, false, [](auto& k) { k.get(); }, std::nullopt,
         true, {}},
        {"get: store holds an empty value", [](auto& s) { s.stored = Bytes{}; }, false, [](auto& k) { k.get(); },
         TokenCryptKeyError::keyIsEmptyInStorage, false,
         {{"error", "getEncrypted()", "TokenCryptKeyError: getTokensKey error"}}},
        {"get: wrapped under another key", [&](auto& s) { s.stored = underOtherWrapping; }, false,
         [](auto& k) { k.get(); }, TokenCryptKeyError::cryptError, false,
         {{"error", "get()", "TokenCryptKeyError: Failed to decrypt key!"}}},
        {"get: no wrapping encryptor", [&](auto& s) { s.stored = good; }, true, [](auto& k) { k.get(); },
         TokenCryptKeyError::cryptError, false,
         {noEncryptor, {"error", "get()", "TokenCryptKeyError: Failed to decrypt key!"}}},
        {"get: a wrapped 32-byte key", [&](auto& s) { s.stored = wrapped32; }, false, [](auto& k) { k.get(); },
         TokenCryptKeyError::badKey, false, {}},
        {"save plain: no wrapping encryptor", [](auto&) {}, true, [](auto& k) { k.generateAndSaveNewKey(); },
         TokenCryptKeyError::cryptError, false,
         {noEncryptor, {"error", "save(_:)", "TokenCryptKeyError: saveTokensKey error cryptError"}}},
        {"save plain: store write fails", [](auto& s) { s.failWrites = true; }, false,
         [](auto& k) { k.generateAndSaveNewKey(); }, std::nullopt, true,
         {{"error", "_save(encryptedKeyIv:)", "TokenCryptKeyError: saveTokensKey error store write failed"},
          {"error", "save(_:)", "TokenCryptKeyError: saveTokensKey error store write failed"}}},
        {"save wrapped: under another key", [](auto&) {}, false, [&](auto& k) { k.save(underOtherWrapping); },
         TokenCryptKeyError::badKey, false, {badKeyInfo}},
        {"save wrapped: a 32-byte key", [](auto&) {}, false, [&](auto& k) { k.save(wrapped32); },
         TokenCryptKeyError::badKey, false, {badKeyInfo}},
        {"save wrapped: no wrapping encryptor", [](auto&) {}, true, [&](auto& k) { k.save(good); },
         TokenCryptKeyError::badKey, false, {noEncryptor, badKeyInfo}},
        {"save wrapped: store write fails", [](auto& s) { s.failWrites = true; }, false, [&](auto& k) { k.save(good); },
         std::nullopt, true,
         {{"error", "_save(encryptedKeyIv:)", "TokenCryptKeyError: saveTokensKey error store write failed"}}},
        {"delete: store fails", [](auto& s) { s.failDeletes = true; }, false, [](auto& k) { k.deleteKey(); },
         std::nullopt, true, {{"error", "delete()", "TokenCryptKeyError: deleteTokensKey error store delete failed"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a key cached by an earlier case could answer get() and the arranged store
        // would not be read.
        OTTokensCryptKey::resetProcessCache();
        auto caseStore = std::make_shared<FakeTokensKeyStorage>();
        c.arrange(*caseStore);
        // Taken after `arrange`, so it holds the preset value, or nothing for the cases that set
        // none.
        const auto before = caseStore->stored;
        // Both branches are converted to the base pointer because the two provider pointer types
        // have no common type of their own.
        OTTokensCryptKey caseKey(caseStore, c.brokenProvider ? std::shared_ptr<OVModels::KeyProvider>(broken)
                                                             : std::shared_ptr<OVModels::KeyProvider>(provider));
        bool storeError = false;
        std::optional<TokenCryptKeyError> error;
        try {
            c.act(caseKey);
        } catch (const TokenCryptKeyFailure& failure) {
            error = failure.error;
        } catch (const TokenKeyTest::StoreFailure&) {
            storeError = true;
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(storeError, c.storeError);
        // Taking the lines also empties the log for the probe below.
        EXPECT_EQ(log->take(), c.lines);
        // Nothing failed is stored or cached: the cache is empty or holds what the store held.
        caseStore->failReads = caseStore->failWrites = false;
        EXPECT_EQ(caseStore->stored, before);
        std::optional<Bytes> cached;
        // Looks into the cache from outside: the holder made here has an empty store, so
        // getEncrypted() can succeed only with a cached value. keyIsEmptyInStorage therefore means
        // that the cache is empty; anything else must equal what the case's store held at the
        // start.
        const auto cacheFailure = failureOf(
            [&] { cached = OTTokensCryptKey(std::make_shared<FakeTokensKeyStorage>(), provider).getEncrypted(); });
        if (cacheFailure) {
            EXPECT_EQ(cacheFailure, TokenCryptKeyError::keyIsEmptyInStorage);
        } else {
            EXPECT_EQ(cached, before);
        }
        // The probe logs a line of its own when the cache is empty, which would otherwise show up
        // in the next case.
        log->take();
    }

    // The static function reports badKey for all of these, whether the wrapping, the length or the
    // input itself is wrong. Fifteen bytes are not a whole 16-byte cipher block, and the empty
    // value has no block at all.
    for (const auto& bad : {underOtherWrapping, wrapped32, Bytes(15, 1), Bytes{}}) {
        EXPECT_EQ(failureOf([&] { OTTokensCryptKey::decryptedKeyFrom(bad, *provider); }), TokenCryptKeyError::badKey);
    }
    // An unusable provider is badKey here as well, whereas get() reports cryptError for it.
    EXPECT_EQ(failureOf([&] { OTTokensCryptKey::decryptedKeyFrom(good, *broken); }), TokenCryptKeyError::badKey);
    EXPECT_EQ(plain(OTTokensCryptKey::decryptedKeyFrom(good, *provider)), keyIv);
}

TEST_F(TokenKey, DeleteForgetsTheKeyAFailedSaveKeepsTheOldOneAndAnEmptyStoredValueIsRepaired)
{
    key.generateAndSaveNewKey();
    // The wrapped form is kept because it can be compared byte for byte with what the store holds.
    const auto first = key.getEncrypted();

    // A save the store refuses changes neither cache nor store.
    store->failWrites = true;
    // The store has to accept a new key before the cache takes it. In the other order the process
    // would use a key that is gone after a restart.
    EXPECT_THROW(key.generateAndSaveNewKey(), TokenKeyTest::StoreFailure);
    store->failWrites = false;
    EXPECT_EQ(key.getEncrypted(), first);
    EXPECT_EQ(store->stored, first);
    // Drops the lines of the refused save, so the comparisons below see just what the repair logs.
    log->take();

    // The store lost the key (or holds an empty value): the cached one is written back.
    for (const auto& lost : {std::optional<Bytes>(), std::optional<Bytes>(Bytes{})}) {
        // No value and an empty value both count as lost. The repair writes back the cached
        // wrapped bytes, not a newly wrapped copy, so the store equals `first` exactly.
        store->stored = lost;
        key.checkKeyInStorage();
        EXPECT_EQ(store->stored, first);
        EXPECT_EQ(log->take(), (std::vector<Line>{{"info", "checkKeyInStorage()",
                                                   "🪵 we have key in RAM, but it's not in storage (KC) save key"}}));
    }
    key.checkKeyInStorage();
    EXPECT_EQ(log->take(), (std::vector<Line>{{"info", "checkKeyInStorage()",
                                               "🪵 checkKeyInStorage - Key is in Ram and storage"}}));
    // A store that cannot be read or written: nothing thrown.
    store->failReads = store->failWrites = true;
    // Returning is the check here: an exception would fail the test. What gets logged is dropped
    // unchecked.
    key.checkKeyInStorage();
    store->failReads = store->failWrites = false;
    log->take();

    // A failed delete keeps the key; a successful one forgets it, and nothing writes it back.
    store->failDeletes = true;
    EXPECT_THROW(key.deleteKey(), TokenKeyTest::StoreFailure);
    store->failDeletes = false;
    // The cache may be cleared only after the store has deleted its copy; this fails if a refused
    // delete already forgot the key.
    EXPECT_EQ(key.getEncrypted(), first);
    key.deleteKey();
    EXPECT_FALSE(store->stored);
    // The error shows that the cached copy went too, since a cached key would have been returned
    // despite the empty store.
    EXPECT_EQ(failureOf([&] { key.get(); }), TokenCryptKeyError::keyIsEmptyInStorage);
    log->take();
    // Comparing the write count catches even a write that would leave the store looking unchanged.
    // With nothing cached, the repair has nothing to restore.
    const int writes = store->writes;
    key.checkKeyInStorage();
    EXPECT_EQ(store->writes, writes);
    EXPECT_FALSE(store->stored);

    // A key wrapped elsewhere is stored unchanged.
    const auto elsewhere = wrapped(*provider, Bytes(48, 0x11));
    key.save(elsewhere);
    EXPECT_EQ(store->stored, elsewhere);
    // The saved key must also be the one in use: get() unwraps it to the original 48 bytes.
    EXPECT_EQ(plain(key.get()), Bytes(48, 0x11));
}

TEST_F(TokenKey, BindsToAStoreOfNamedSecrets)
{
    auto secrets = std::make_shared<OVModels::InMemorySecretStore>();
    OTTokensCryptKey bound(std::make_shared<OVModels::SecretStoreTokensKeyStorage>(secrets), provider);
    bound.generateAndSaveNewKey();
    const auto stored = secrets->secret(OVModels::SecretStoreTokensKeyStorage::defaultName);
    ASSERT_TRUE(stored);
    // The named secret holds the wrapped bytes, the same as getEncrypted() returns, and not the
    // plain key.
    EXPECT_EQ(Bytes(stored->begin(), stored->end()), bound.getEncrypted());

    OTTokensCryptKey::resetProcessCache();
    // With the cache cleared, this key has to come back out of the secret store.
    EXPECT_EQ(bound.get().size(), 48u);
    secrets->setFailing(true);
    // The secret store's own exception type reaches the caller, and the delete can be repeated
    // once the store works again.
    EXPECT_THROW(bound.deleteKey(), OVModels::InMemorySecretStore::Failure);
    secrets->setFailing(false);
    bound.deleteKey();
    EXPECT_FALSE(secrets->secret(OVModels::SecretStoreTokensKeyStorage::defaultName));
}

TEST(OTTokens, EncryptsUnderTheGivenKeyAndDecryptsBack)
{
    Bytes keyIv(48);
    for (std::size_t i = 0; i < keyIv.size(); ++i) {
        // The cast keeps the low eight bits: i = 37 gives 259, stored as 3. As 7 is odd, the 48
        // bytes are all different, so a key or IV taken from the wrong offset would not match by
        // chance.
        keyIv[i] = static_cast<std::uint8_t>(i * 7);
    }
    int calls = 0;
    // Counts its calls, to show that make() asks for the key once for both tokens and that empty
    // records do not ask at all.
    const OTTokens::CryptKey cryptKey = [&] {
        ++calls;
        return Platform::SecretBytes(keyIv.begin(), keyIv.end());
    };
    const auto date = Platform::Date{700000000.5};

    const auto tokens = OTTokens::make("0123456789abcdef", "0123456789abcde", date, cryptKey);
    ASSERT_TRUE(tokens);
    EXPECT_EQ(calls, 1);
    // Padding again: 16 characters fill a block and need a second one, 32 bytes in all, while 15
    // characters leave room for one padding byte and stay at 16.
    EXPECT_EQ(tokens->token.size(), 32u);
    EXPECT_EQ(tokens->renewToken.size(), 16u);
    EXPECT_EQ(tokens->createDate, date);
    EXPECT_EQ(tokens->decryptedToken(cryptKey), "0123456789abcdef");
    EXPECT_EQ(tokens->decryptedRenewToken(cryptKey), "0123456789abcde");
    // Equal tokens encrypt equally.
    EXPECT_EQ(OTTokens::make("0123456789abcdef", "0123456789abcde", date, cryptKey), tokens);

    // A 40-byte key+IV: key bytes 0-31, IV bytes 24-39.
    const OTTokens::CryptKey short40 = [&] { return Platform::SecretBytes(keyIv.begin(), keyIv.begin() + 40); };
    // Key and IV need 32 + 16 = 48 bytes, so with 40 they share eight: bytes 24 to 31 end the key
    // and begin the IV.
    const auto with40 = OTTokens::make("a", "b", date, short40);
    ASSERT_TRUE(with40);
    EXPECT_EQ(with40->decryptedToken(short40), "a");

    // Two ways to have no key: the function throws, or it returns bytes that make no encryptor.
    // make() turns both into an empty result, while decryptedToken() lets the first exception
    // through and reports the second as badKey.
    const OTTokens::CryptKey throwing = [&]() -> Platform::SecretBytes { throw std::runtime_error("no key"); };
    const OTTokens::CryptKey unusable = [] { return Platform::SecretBytes(20, 1); };
    EXPECT_FALSE(OTTokens::make("a", "b", date, throwing));
    // Keeps anything printed from here on out of the test output. The capture lasts until
    // GetCapturedStdout at the end, and GoogleTest allows one at a time.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(OTTokens::make("a", "b", date, unusable));
    EXPECT_THROW(tokens->decryptedToken(throwing), std::runtime_error);
    EXPECT_EQ(failureOf([&] { tokens->decryptedToken(unusable); }), TokenCryptKeyError::badKey);

    // The empty record gives nothing without asking for the key; damaged ciphertext gives nothing.
    calls = 0;
    EXPECT_FALSE(OTTokens::empty().decryptedToken(cryptKey));
    EXPECT_FALSE(OTTokens::empty().decryptedRenewToken(cryptKey));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(OTTokens::empty().createDate, Platform::Date::distantPast());
    auto damaged = *tokens;
    // Two kinds of damage: the flipped bit leaves the length at 32, so it shows only on
    // decrypting, while the dropped byte leaves 15, which is not a whole block.
    damaged.token.back() ^= 1;
    damaged.renewToken.pop_back();
    EXPECT_FALSE(damaged.decryptedToken(cryptKey));
    EXPECT_FALSE(damaged.decryptedRenewToken(cryptKey));
    testing::internal::GetCapturedStdout();
}

TEST(OTTokens, CodesAsJsonWithAllThreeMembersRequired)
{
    const OTTokens tokens{{1, 2, 3}, {4, 5}, Platform::Date{12.5}};
    const auto text = Support::Coding::encode(tokens);
    // Byte strings are written as base64: 1, 2, 3 becomes AQID, and the two bytes 4, 5 need one
    // padding sign, BAU=.
    EXPECT_EQ(text, R"({"createDate":12.5,"renewToken":"BAU=","token":"AQID"})");
    EXPECT_EQ(Support::Coding::decode<OTTokens>(text), tokens);
    // An unknown member is ignored, an empty string is an empty byte string, and a whole number
    // serves as a date.
    EXPECT_EQ(Support::Coding::decode<OTTokens>(R"({"token":"","renewToken":"AQ==","createDate":0,"x":1})"),
              (OTTokens{{}, {1}, Platform::Date{0}}));

    // Each text breaks one rule: no createDate, no renewToken, a number for a byte string, a
    // string for the date, and a blank inside the base64.
    for (const char* bad : {R"({"token":"AQID","renewToken":"BAU="})", R"({"token":"AQID","createDate":1})",
                            R"({"token":1,"renewToken":"BAU=","createDate":1})",
                            R"({"token":"AQID","renewToken":"BAU=","createDate":"2020"})",
                            R"({"token":"A Q","renewToken":"BAU=","createDate":1})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(Support::Coding::decode<OTTokens>(bad), Support::Coding::DecodingError);
    }
}

} // namespace
} // namespace TokenKeyTests
