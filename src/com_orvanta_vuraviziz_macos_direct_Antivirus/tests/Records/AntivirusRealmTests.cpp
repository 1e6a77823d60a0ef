/*
 * Checks how database changes reach a callback registered through observe, and that a failed open
 * yields neither token nor callback. The store writes through its own connection while opener()
 * gives the observer another one, on the same file in the main test. recorder() copies each change
 * into deliveries, which the test thread polls with count() and reads with at(). Each expected
 * delivery is awaited before the next write, and the absence of further ones is checked after a
 * pause and a pass through the notification queue.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Records/AntivirusRealm.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/AntivirusStoreTestSupport.hpp"

#include "OVAVRealmModels/AntivirusRealmConfigurationError.hpp"
#include "OVAVRealmModels/QuarantineFile.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

namespace {

using namespace AntivirusStoreTestSupport;
using namespace std::chrono_literals;
using OVModels::RealmCollectionChange;

// Owned copy of one change plus the label of the queue it arrived on, so the test thread can
// inspect it after the callback has returned.
struct Delivery {
    RealmCollectionChange::Kind kind;
    std::vector<std::string> keys;
    std::vector<std::string> insertions;
    std::vector<std::string> deletions;
    std::optional<std::string> queue;
};

// Works for string keys only: std::get throws if a key holds another type.
std::vector<std::string> texts(const std::vector<OVModels::RowKey>& keys)
{
    std::vector<std::string> result;
    for (const auto& key : keys) {
        result.push_back(std::get<std::string>(key));
    }
    return result;
}

class AntivirusRealmTest : public ::testing::Test {
protected:
    Antivirus::AntivirusRealm::Opener opener()
    {
        // The path is captured by value, so the opener does not depend on the fixture when it is
        // called.
        return [file = databaseFile(root)] {
            return OVModels::Realm::open(OVAVRealmModels::AntivirusRealmConfiguration::getConfig(
                file, true, OVModels::Constants::realmSchemaVersion));
        };
    }

    OVModels::RealmChangeCallback recorder()
    {
        // Captures the fixture itself, which therefore has to outlive every delivery.
        return [this](const RealmCollectionChange& change) {
            std::lock_guard lock(mutex);
            // The label must be read inside the callback, because it names the queue running at
            // that moment.
            deliveries.push_back({change.kind, texts(change.keys), texts(change.insertions), texts(change.deletions),
                                  Platform::DispatchQueue::currentLabel()});
        };
    }

    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return deliveries.size();
    }

    // Returns a copy, since a later push_back may move the elements once the lock is released.
    Delivery at(std::size_t index)
    {
        std::lock_guard lock(mutex);
        return deliveries.at(index);
    }

    TestSupport::TempRoot root;
    std::shared_ptr<Antivirus::AntivirusFileManager> store = makeStore(databaseFile(root));
    // Guards deliveries, which callbacks append to while the test thread reads.
    std::mutex mutex;
    std::vector<Delivery> deliveries;
};

TEST_F(AntivirusRealmTest, ChangesOfARecordTypeReachTheCallbackOnItsQueueUntilTheTokenEnds)
{
    const auto a = record("0F3A1C2E-4B5D-4E6F-8A9B-0C1D2E3F4A5B", "/home/u/a");
    const auto b = record("1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D", "/home/u/b");
    // Stored before observing starts, so that it belongs to the initial delivery and not to an
    // update.
    store->saveFileToQuarantine(a);

    auto token = Antivirus::AntivirusRealm::observe<OVAVRealmModels::QuarantineFile>(recorder(), opener());
    ASSERT_TRUE(token);
    // Waiting here keeps the next save out of the initial delivery; b could otherwise already be
    // among its keys.
    ASSERT_TRUE(TestSupport::eventually([&] { return count() == 1; }));
    EXPECT_EQ(at(0).kind, RealmCollectionChange::Kind::initial);
    EXPECT_EQ(at(0).keys, std::vector<std::string>{a.id()});
    EXPECT_EQ(at(0).queue, std::optional<std::string>("AntivirusRealm notifications"));

    // Written through the record store's own connection, as the service writes.
    store->saveFileToQuarantine(b);
    ASSERT_TRUE(TestSupport::eventually([&] { return count() == 2; }));
    EXPECT_EQ(at(1).kind, RealmCollectionChange::Kind::update);
    EXPECT_EQ(at(1).insertions, std::vector<std::string>{b.id()});
    // Another record type changing is no change of this one.
    store->updateRansomwareFolders({});
    // A separate delivery caused by the folder update would take index 2 and carry no deletions,
    // so the checks on at(2) would fail.
    store->deleteQuarantineFile(a.id());
    ASSERT_TRUE(TestSupport::eventually([&] { return count() == 3; }));
    EXPECT_EQ(at(2).deletions, std::vector<std::string>{a.id()});
    EXPECT_EQ(at(2).keys, std::vector<std::string>{b.id()});

    token->invalidate();
    store->saveFileToQuarantine(a);
    // No event marks a delivery that never comes, so the test allows time for a stray one. The
    // empty block then passes through the queue, letting a delivery already waiting there be
    // counted.
    std::this_thread::sleep_for(300ms);
    Antivirus::AntivirusRealm::notificationQueue().sync([] {});
    EXPECT_EQ(count(), 3u);
}

TEST_F(AntivirusRealmTest, ADatabaseThatDoesNotOpenGivesNoTokenAndNoCallback)
{
    const auto garbage = root.path() / "garbage.realm";
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // the file is opened below.
    std::ofstream(garbage, std::ios::binary) << std::string(4096, 'x');
    const std::vector<std::pair<const char*, Antivirus::AntivirusRealm::Opener>> cases{
        {"not a database",
         [garbage] {
             return OVModels::Realm::open(OVAVRealmModels::AntivirusRealmConfiguration::getConfig(
                 garbage, true, OVModels::Constants::realmSchemaVersion));
         }},
        {"no acceptable path",
         []() -> std::shared_ptr<OVModels::Realm> {
             // The return type is spelled out above because a lambda that only throws would
             // otherwise deduce void and not fit Opener.
             throw OVAVRealmModels::AntivirusRealmConfigurationException(
                 OVAVRealmModels::AntivirusRealmConfigurationError::missingRealmFilePath(), "no path");
         }},
    };
    for (const auto& [name, open] : cases) {
        // The opener's exception must not escape from observe; the caller sees just an empty
        // token.
        EXPECT_FALSE(Antivirus::AntivirusRealm::observe<OVAVRealmModels::QuarantineFile>(recorder(), open)) << name;
    }
    std::this_thread::sleep_for(100ms);
    Antivirus::AntivirusRealm::notificationQueue().sync([] {});
    EXPECT_EQ(count(), 0u);
    // A failed open must leave the foreign file as it was and not put a new database in its place.
    EXPECT_EQ(AntivirusStoreTestSupport::readFile(garbage), std::string(4096, 'x'));
}

} // namespace
