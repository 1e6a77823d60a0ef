// One Realm handle shared by threads that write, read and observe at once, and a token ended
// from another thread while changes are being delivered.

#include "OVModels/Database/tests/ObservedObjects.hpp"

#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace {

using namespace ObservedObjects;

TEST(RealmConcurrencyTest, SharedHandleWritesReadsAndObservesFromManyThreads)
{
    TestSupport::TempRoot root;
    auto realm = Realm::open(configuration(root.path() / "shared.realm"));
    Platform::DispatchQueue queue("realm concurrency");
    std::mutex mutex;
    std::multiset<std::string> inserted;
    std::set<std::string> current;
    ChangeLog log;
    auto token = realm->observe<Item>(
        [&](const RealmCollectionChange& change) {
            {
                std::lock_guard lock(mutex);
                for (const auto& key : texts(change.insertions)) {
                    inserted.insert(key);
                }
                const auto keys = texts(change.keys);
                current = std::set<std::string>(keys.begin(), keys.end());
            }
            log.callback()(change);
        },
        queue);

    // A second observation ended from another thread while changes flow: nothing after the end.
    std::atomic<bool> ended{false};
    std::atomic<int> lateCallbacks{0};
    auto ending = realm->observe<Item>(
        [&](const RealmCollectionChange&) {
            if (ended.load()) {
                ++lateCallbacks;
            }
        },
        queue);

    constexpr int threads = 4;
    constexpr int perThread = 25;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                const auto id = std::to_string(t) + "-" + std::to_string(i);
                realm->write([&] {
                    Item item(id, i);
                    realm->add(item);
                });
                EXPECT_EQ(realm->object<Item>(id)->count(), i);
                EXPECT_GE(realm->objects<Item>().size(), static_cast<std::size_t>(i + 1));
            }
        });
    }
    std::thread ender([&] {
        ending.invalidate();
        ended.store(true);
    });
    for (auto& worker : workers) {
        worker.join();
    }
    ender.join();

    // Changes come in order and each insertion once; the last one holds every object.
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (current.size() == threads * perThread) {
                break;
            }
        }
        ASSERT_TRUE(log.next()) << "the last change never came";
    }
    queue.sync([] {});
    std::lock_guard lock(mutex);
    EXPECT_EQ(inserted.size(), static_cast<std::size_t>(threads * perThread));
    EXPECT_EQ(std::set<std::string>(inserted.begin(), inserted.end()).size(), inserted.size());
    EXPECT_EQ(lateCallbacks.load(), 0);
}

} // namespace
