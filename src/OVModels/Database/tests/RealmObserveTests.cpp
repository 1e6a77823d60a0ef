// Observation of stored objects on real files: this Realm's commits, another connection's and
// another process's (plain and encrypted), the token's end, and refusals.

#include "OVModels/AppDatabase/AppRealm.hpp"
#include "OVModels/Crypto/KeyProvider.hpp"
#include "OVModels/Database/tests/ObservedObjects.hpp"

#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>

// posix_spawn below is given this array, which is how variables set with setenv reach the child
// process.
extern char** environ;

namespace {

using namespace ObservedObjects;
using Strings = std::vector<std::string>;

// Its presence decides whether the writer test runs or skips, and its value is the path of the
// file to write.
constexpr const char* writerFileVariable = "OV_OBSERVE_WRITER_FILE";
// Only its presence is tested, so the value given to setenv does not matter.
constexpr const char* writerKeyVariable = "OV_OBSERVE_WRITER_ENCRYPTED";

// Takes the configuration by value, so the caller's own stays as it was. The secret and the UUID
// are fixed because the parent process and the writer process each call this separately, and both
// must arrive at the same key to open one file.
RealmConfiguration encrypted(RealmConfiguration configuration)
{
    std::array<std::uint8_t, KeyProvider::secretSize> secret{};
    secret.fill(7);
    FakeKeyProvider provider(secret);
    configuration.encryptionKey.emplace(provider.databaseKey(*Support::UUID::fromString("6F9619FF-8B86-D011-B42D-00C04FC964FF")));
    return configuration;
}

// The write both the other connection and the other process make, in one commit.
void otherWrite(Realm& realm)
{
    // The file must already hold "y" and "z", since both lookups are dereferenced without a test,
    // and must not hold "x". One commit then makes one change with x inserted, z modified and y
    // deleted.
    realm.write([&] {
        Item x("x");
        realm.add(x);
        realm.object<Item>("z")->setCount(9);
        auto y = realm.object<Item>("y");
        realm.remove(*y);
    });
}

// Reads the whole file in binary mode, so that a comparison of two readings covers the stored
// bytes exactly.
std::string fileBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Members are destroyed in reverse order, so the queue goes before the folder. The Realm, log and
// token are locals of the test bodies and are gone before either.
class RealmObserveTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return root.path() / "observed.realm"; }

    TestSupport::TempRoot root;
    Platform::DispatchQueue queue{"observe tests"};
};

TEST_F(RealmObserveTest, CommitsOfThisRealmArriveAsInsertedChangedAndDeletedIds)
{
    auto realm = Realm::open(configuration(file()));
    realm->write([&] {
        Item z("z");
        realm->add(z);
    });
    // Declared before the token, so that the observation ends before the log its callback writes
    // to is destroyed.
    ChangeLog log;
    auto token = realm->observe<Item>(log.callback(), queue);
    const auto initial = log.next();
    ASSERT_TRUE(initial);
    EXPECT_EQ(initial->kind, RealmCollectionChange::Kind::initial);
    EXPECT_EQ(texts(initial->keys), Strings{"z"});

    // One commit and the ids expected from it. The steps run in order on the same file, so a later
    // step relies on the objects an earlier one left.
    struct Step {
        const char* what;
        std::function<void()> write;
        Strings insertions, modifications, deletions; // all empty: no callback
    };
    const std::vector<Step> steps{
        {"three added, one holding an embedded object",
            [&] {
                for (const char* id : {"a", "b", "c"}) {
                    Item item(id);
                    // Only "a" gets a detail. The later step that changes the embedded object
                    // writes through it, and expects the change to be reported as a modification
                    // of its owner "a".
                    if (std::string(id) == "a") {
                        item.setDetail(ItemDetail("first"));
                    }
                    realm->add(item);
                }
            },
            {"a", "b", "c"}, {}, {}},
        {"values written unchanged and another class's object",
            [&] {
                // The count already holds 0, so this is a write without a change. The object added
                // next belongs to a class that is not observed, so the whole commit should stay
                // silent.
                realm->object<Item>("a")->setCount(0);
                Other other("o");
                realm->add(other);
            },
            {}, {}, {}},
        {"a column, a list and a deletion",
            [&] {
                // Three kinds of change on three objects in one commit. They must arrive together
                // in one callback, with a and b modified and c deleted.
                realm->object<Item>("a")->setCount(5);
                realm->object<Item>("b")->setTags({"new"});
                auto c = *realm->object<Item>("c");
                realm->remove(c);
            },
            {}, {"a", "b"}, {"c"}},
        {"the embedded object changed", [&] { realm->object<Item>("a")->detail()->setText("second"); }, {}, {"a"}, {}},
        {"a deleted id stored again", [&] { Item c("c"); realm->add(c); }, {"c"}, {}, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        realm->write(step.write);
        if (step.insertions.empty() && step.modifications.empty() && step.deletions.empty()) {
            continue; // the next step's change shows that none came
        }
        // If the silent step had wrongly called back, its change would be taken here in the
        // following step, and the comparison with that step's lists would fail.
        const auto change = log.next();
        ASSERT_TRUE(change);
        EXPECT_EQ(change->kind, RealmCollectionChange::Kind::update);
        EXPECT_EQ(texts(change->insertions), step.insertions);
        EXPECT_EQ(texts(change->modifications), step.modifications);
        EXPECT_EQ(texts(change->deletions), step.deletions);
    }
    // An empty block run synchronously waits for the callbacks queued before it, so the count
    // below is final.
    queue.sync([] {});
    // With five steps, one of them silent, this is 1 + 4 = 5 callbacks.
    EXPECT_EQ(log.count(), 1u + (steps.size() - 1u)); // the initial state and every step but the silent one
    // The last change lists the collection in storage order: the id stored again comes last.
    realm->write([&] { realm->object<Item>("z")->setCount(1); });
    const auto last = log.next();
    ASSERT_TRUE(last);
    // The collection is z, then a and b, then c, which was deleted and stored again. The first and
    // last keys are read directly because their position is what is being tested.
    ASSERT_EQ(last->keys.size(), 4u);
    EXPECT_EQ(std::get<std::string>(last->keys.front()), "z");
    EXPECT_EQ(std::get<std::string>(last->keys.back()), "c");
}

// Runs only as the other process of the test below, which names the file in its environment.
TEST(RealmObserveWriter, WritesTheFileItIsGiven)
{
    // In an ordinary run the variable is unset and the test skips. A skipped run also exits with
    // 0, so the parent test relies on the arriving change, and not on the exit status alone, to
    // know that the write took place.
    const char* path = std::getenv(writerFileVariable);
    if (!path) {
        GTEST_SKIP() << "the other process of RealmObserveTest.OtherConnectionsAndProcessesCommitsArrive";
    }
    auto config = configuration(path);
    auto realm = Realm::open(std::getenv(writerKeyVariable) ? encrypted(config) : config);
    otherWrite(*realm);
}

TEST_F(RealmObserveTest, OtherConnectionsAndProcessesCommitsArrive)
{
    // The first flag selects the encrypted configuration, the second selects whether a child
    // process or a second handle in this process makes the write.
    struct Case {
        const char* what;
        bool encrypted;
        bool otherProcess;
    };
    const Case cases[] = {
        {"another connection in this process", false, false},
        {"another process", false, true},
        {"another process on an encrypted file", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a file of its own: plain-c.realm, plain-p.realm and sealed-p.realm.
        const auto path = root.path() / (std::string(c.encrypted ? "sealed" : "plain") + (c.otherProcess ? "-p" : "-c") + ".realm");
        const auto config = c.encrypted ? encrypted(configuration(path)) : configuration(path);
        auto realm = Realm::open(config);
        // These are the two objects otherWrite needs: y to delete and z to modify.
        realm->write([&] {
            Item y("y");
            Item z("z");
            realm->add(y);
            realm->add(z);
        });
        ChangeLog log;
        auto token = realm->observe<Item>(log.callback(), queue);
        // Takes the initial state out of the log, so that the next entry is the other writer's
        // change.
        ASSERT_TRUE(log.next());
        if (c.otherProcess) {
            ::setenv(writerFileVariable, path.c_str(), 1);
            if (c.encrypted) {
                ::setenv(writerKeyVariable, "1", 1);
            }
            // The child is this same test program, so the filter limits it to the one writer test.
            // Without it the child would run the whole suite.
            const std::string filter = "--gtest_filter=RealmObserveWriter.WritesTheFileItIsGiven";
            // The argument array has to end with a null pointer. The casts are needed because
            // posix_spawn takes pointers to non-const char.
            char* argv[] = {const_cast<char*>("writer"), const_cast<char*>(filter.c_str()), nullptr};
            pid_t pid = 0;
            // On Linux /proc/self/exe names the running program. Both variables are removed
            // straight after the spawn, when the child already has its copy. Left in place, they
            // would make the writer test write instead of skip if this process ran it later, and
            // the key variable would carry over into later cases.
            const int spawned = ::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ);
            ::unsetenv(writerFileVariable);
            ::unsetenv(writerKeyVariable);
            ASSERT_EQ(spawned, 0);
            int status = 0;
            // Waits for the child to exit, so its commit is finished before the change is awaited.
            // A failed check in the child gives a non-zero status and stops the test here.
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        } else {
            // A second handle on the same file. It is closed at the end of this block, before the
            // change is awaited.
            auto other = Realm::open(config);
            otherWrite(*other);
        }
        const auto change = log.next();
        ASSERT_TRUE(change);
        EXPECT_EQ(texts(change->insertions), Strings{"x"});
        EXPECT_EQ(texts(change->modifications), Strings{"z"});
        EXPECT_EQ(texts(change->deletions), Strings{"y"});
        EXPECT_EQ(texts(change->keys), (Strings{"x", "z"}));
    }
}

TEST_F(RealmObserveTest, NoCallbackAfterTheTokenEndsNotEvenOneAlreadyQueued)
{
    auto realm = Realm::open(configuration(file()));
    ChangeLog log;
    auto token = realm->observe<Item>(log.callback(), queue);
    // The initial state is taken here, which accounts for the single callback expected at the end
    // of the test.
    ASSERT_TRUE(log.next());

    // A scan queued behind a busy queue, then the token ended before it runs.
    std::promise<void> release;
    auto released = release.get_future().share();
    // Blocks the queue until the promise is fulfilled, so whatever the next commit queues has to
    // wait behind it.
    queue.async([released] { released.wait(); });
    realm->write([&] { Item a("a"); realm->add(a); });
    // The token must end before the queue is released. In the other order the callback could run
    // first, and the test would no longer cover a delivery that was already queued.
    token.invalidate();
    release.set_value();
    queue.sync([] {});

    // A callback that ends its own observation gets the first change only.
    ChangeLog selfEnding;
    NotificationToken own;
    std::mutex ownMutex;
    // Held while the token is assigned, because the callback runs on the queue and uses the same
    // variable. The callback takes the lock for updates only, so the initial delivery does not
    // wait for it.
    std::unique_lock assigning(ownMutex);
    own = realm->observe<Item>(
        [&](const RealmCollectionChange& change) {
            // The change is recorded before the observation ends itself, so the update that
            // triggers the end is still counted.
            selfEnding.callback()(change);
            if (change.kind == RealmCollectionChange::Kind::update) {
                std::lock_guard lock(ownMutex);
                own.invalidate();
            }
        },
        queue);
    assigning.unlock();
    ASSERT_TRUE(selfEnding.next());
    realm->write([&] { Item b("b"); realm->add(b); });
    ASSERT_TRUE(selfEnding.next());
    // The observation ended itself on the change for "b", so this commit must not reach it. That
    // leaves two entries, the initial state and b.
    realm->write([&] { Item c("c"); realm->add(c); });
    {
        // A token gone out of scope ends its observation too.
        // The queue is held so the first delivery cannot run while the token still lives.
        ChangeLog scoped;
        std::promise<void> hold;
        auto held = hold.get_future().share();
        queue.async([held] { held.wait(); });
        { auto gone = realm->observe<Item>(scoped.callback(), queue); }
        // The token is already gone when the queue is released, so not even the initial state may
        // be delivered.
        hold.set_value();
        realm->write([&] { Item d("d"); realm->add(d); });
        queue.sync([] {});
        EXPECT_EQ(scoped.count(), 0u);
    }
    queue.sync([] {});
    EXPECT_EQ(log.count(), 1u);
    EXPECT_EQ(selfEnding.count(), 2u);
}

TEST_F(RealmObserveTest, RefusedObservationsGiveAnErrorOrNoToken)
{
    auto realm = Realm::open(configuration(file()));
    ChangeLog log;
    realm->write([&] {
        // The error is caught inside the write block, so the write itself ends normally.
        try {
            realm->observe<Item>(log.callback(), queue);
            ADD_FAILURE() << "observed inside a write";
        } catch (const RealmError& error) {
            EXPECT_EQ(error.code(), RealmError::Code::inWriteTransaction);
        }
    });
    try {
        realm->observe<ItemDetail>(log.callback(), queue);
        ADD_FAILURE() << "observed an embedded class";
    } catch (const RealmError& error) {
        EXPECT_EQ(error.code(), RealmError::Code::embeddedObject);
    }
    // Closes this test's own Realm before the cases below, which go through AppRealm and use other
    // paths.
    realm.reset();

    // Files that do not open: no token, no callback, the file as it was.
    struct Case {
        // Each make function puts something at the path that the observation afterwards must
        // refuse to open.
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
    };
    const Case cases[] = {
        {"not a database", [](const auto& path) { std::ofstream(path) << "plain text, not a database file"; }},
        {"a newer schema version",
            [](const auto& path) {
                auto newer = configuration(path);
                newer.schemaVersion = 2;
                // The returned handle is dropped at once, leaving a proper database with schema
                // version 2 that the unchanged configuration is then expected to refuse.
                Realm::open(newer);
            }},
        {"a folder in the file's place", [](const auto& path) { std::filesystem::create_directory(path); }},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = root.path() / ("refused-" + std::to_string(index++) + ".realm");
        c.make(path);
        // A folder has no bytes to compare, so its entry stays empty and the comparison at the end
        // is passed over.
        const auto before = std::filesystem::is_regular_file(path) ? fileBytes(path) : std::string();
        ChangeLog refused;
        // Unlike Realm::observe above, which throws, this reports the refusal through an empty
        // result.
        EXPECT_FALSE(AppRealm::observe(configuration(path), Item::schema(), refused.callback()));
        // Lets a callback that was queued by mistake run before the count is read.
        AppRealm::notificationQueue().sync([] {});
        EXPECT_EQ(refused.count(), 0u);
        if (std::filesystem::is_regular_file(path)) {
            EXPECT_EQ(fileBytes(path), before);
        }
    }
}

TEST_F(RealmObserveTest, AppRealmObservationsDeliverOnTheNotificationQueue)
{
    ChangeLog log;
    std::optional<std::string> label;
    // The label is written on the notification queue and read by the test's thread, so both take
    // this mutex.
    std::mutex labelMutex;
    auto token = AppRealm::observe(configuration(file()), Item::schema(), [&](const RealmCollectionChange& change) {
        {
            std::lock_guard lock(labelMutex);
            label = Platform::DispatchQueue::currentLabel();
        }
        // Called after the label is stored, so that once log.next() returns on the test's thread,
        // the label is already there to read.
        log.callback()(change);
    });
    ASSERT_TRUE(token);
    ASSERT_TRUE(log.next());
    {
        std::lock_guard lock(labelMutex);
        EXPECT_EQ(label, std::optional<std::string>("AppRealm notifications"));
    }
    // The token keeps the observation's Realm open: another handle's commit arrives.
    auto realm = Realm::open(configuration(file()));
    realm->write([&] { Item a("a"); realm->add(a); });
    const auto change = log.next();
    ASSERT_TRUE(change);
    EXPECT_EQ(texts(change->insertions), Strings{"a"});
}

} // namespace
