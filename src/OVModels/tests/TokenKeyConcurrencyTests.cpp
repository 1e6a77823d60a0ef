/*
 * Races threads on one OTTokensCryptKey over an in-memory store. The first part releases eight
 * reads of an uncached key together and checks that the store was read once. The second mixes four
 * operations on a shared key, then compares the cached key with the stored one. The cache and the
 * shared log belong to the process rather than to an instance, so the test clears the cache before
 * each part and resets both at the end.
 */
#include "OVModels/Crypto/OTTokensCryptKey.hpp"

#include "TokenKeyTestSupport.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

namespace {

TEST(TokenKeyConcurrency, EightThreadsFirstGetReadsTheStoreOnce)
{
    auto log = std::make_shared<TokenKeyTest::RecordingDiagLog>();
    OVLog::DiagLog::setShared(log);
    auto provider = std::make_shared<OVModels::FakeKeyProvider>(std::array<std::uint8_t, 32>{7});
    auto store = std::make_shared<TokenKeyTest::FakeTokensKeyStorage>();
    OVModels::OTTokensCryptKey::resetProcessCache();
    OVModels::OTTokensCryptKey(store, provider).generateAndSaveNewKey();
    const auto expected = OVModels::OTTokensCryptKey(store, provider).get();

    for (int round = 0; round < 20; ++round) {
        OVModels::OTTokensCryptKey::resetProcessCache();
        // Reads add up across rounds, so the count starts again here and the check below stays at
        // 1.
        store->reads = 0;
        OVModels::OTTokensCryptKey key(store, provider);
        std::vector<Platform::SecretBytes> results(8);
        // Must equal the number of threads: with fewer than eight arrivals they would wait for
        // ever.
        std::barrier start(8);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < results.size(); ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                // Each thread writes its own element of a vector sized beforehand, so the results
                // need no lock.
                results[i] = key.get();
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(store->reads, 1);
        for (const auto& result : results) {
            EXPECT_EQ(result, expected);
        }
    }

    // Saves, deletes, repairs and reads racing: cache and store end on the same key.
    OVModels::OTTokensCryptKey::resetProcessCache();
    OVModels::OTTokensCryptKey key(store, provider);
    key.generateAndSaveNewKey();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < 50; ++n) {
                // An exception that left the thread function would end the process.
                try {
                    // Staggers the threads: at n = 0, threads 0 to 7 take cases 0, 1, 2, 3, 0, 1,
                    // 2, 3, so different operations overlap from the start.
                    switch ((i + n) % 4) {
                    case 0: key.generateAndSaveNewKey(); break;
                    case 1: key.get(); break;
                    case 2: key.checkKeyInStorage(); break;
                    case 3: key.getEncrypted(); break;
                    }
                } catch (const OVModels::TokenCryptKeyFailure&) {
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Read before locking: the store's methods take the same non-recursive mutex, so a call that
    // reached the store under the lock below would block itself.
    const auto cached = key.getEncrypted();
    std::lock_guard lock(store->mutex);
    EXPECT_EQ(store->stored, cached);
    OVModels::OTTokensCryptKey::resetProcessCache();
    OVLog::DiagLog::setShared(nullptr);
}

} // namespace
