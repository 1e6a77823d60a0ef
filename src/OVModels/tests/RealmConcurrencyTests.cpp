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

// Handles read back once and shared by reading threads while another thread rewrites the objects:
// each read gives a whole committed value, never an older one than the thread saw before.
TEST(RealmConcurrencyTest, SharedReadHandlesSeeWholeCommittedValuesWhileAnotherThreadWrites)
{
    TestSupport::TempRoot root;
    auto realm = Realm::open(configuration(root.path() / "shared-reads.realm"));
    const std::vector<std::string> ids{"a", "b", "c"};
    realm->write([&] {
        for (const auto& id : ids) {
            Item item(id, 0);
            item.setTags({"0", "0"});
            item.setDetail(ItemDetail("0"));
            realm->add(item);
        }
    });
    const auto items = realm->objects<Item>();
    ASSERT_EQ(items.size(), ids.size());

    constexpr std::int64_t writes = 60;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::int64_t n = 1; n <= writes; ++n) {
            realm->write([&] {
                for (auto item : realm->objects<Item>()) {
                    item.setCount(n);
                    item.setTags({std::to_string(n), std::to_string(n)});
                    item.setDetail(ItemDetail(std::to_string(n)));
                }
            });
        }
        done.store(true);
    });
    std::vector<std::thread> readers;
    std::atomic<int> faults{0};
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            std::vector<std::int64_t> seen(items.size(), 0);
            bool last = false;
            while (!last) {
                last = done.load();
                for (std::size_t i = 0; i < items.size(); ++i) {
                    const auto count = items[i].count();
                    const auto tags = items[i].tags();
                    const bool whole = tags.size() == 2 && tags[0] == tags[1] && std::stoll(tags[0]) <= writes;
                    if (count < seen[i] || count > writes || !whole) {
                        ++faults;
                    }
                    seen[i] = count;
                    try {
                        if (const auto detail = items[i].detail(); detail && std::stoll(detail->text()) > writes) {
                            ++faults;
                        }
                    } catch (const RealmError& error) {
                        // A detail replaced after its link was read is gone.
                        if (error.code() != RealmError::Code::objectInvalidated) {
                            ++faults;
                        }
                    }
                }
            }
            // Once the writer is done, every handle reads the last write.
            for (const auto& item : items) {
                if (item.count() != writes || item.tags() != std::vector<std::string>(2, std::to_string(writes))) {
                    ++faults;
                }
            }
        });
    }
    writer.join();
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(faults.load(), 0);
}

} // namespace
