/*
 * Exercises the object store through the model classes: free objects are built, added to a Realm
 * inside a write, and from then on read and change their row in the database file. The cases
 * follow that path through defaults, reopening, updates by primary key, deletion, refused calls, a
 * failed write and writes from several threads. Many also read the rows by SQL, so that a value
 * held only in memory would not pass. Changes to stored objects have to happen within a write.
 */
#include "OVAVRealmModels/AntivirusHistoryLog.hpp"
#include "OVAVRealmModels/AntivirusTrustedApp.hpp"
#include "OVAVRealmModels/ExcludedFile.hpp"
#include "OVAVRealmModels/QuarantineFile.hpp"
#include "OVAVRealmModels/QuarantineFileLog.hpp"
#include "OVAVRealmModels/ScheduledScan.hpp"

#include "OVAVRealmModels/tests/RealmTestSupport.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

using namespace OVAVRealmModels;
using namespace OVModels;
using RealmTestSupport::RealmFileTest;
using Rows = std::vector<std::vector<std::string>>;

class ObjectStoreTest : public RealmFileTest {
protected:
    std::shared_ptr<Realm> open() { return Realm::open(historyConfig()); }

    // Passes only when body throws a RealmError with this code; a body that returns is recorded as
    // a failure, and an exception of another type goes on to the caller.
    template <class F> void expectRealmError(RealmError::Code code, F&& body)
    {
        try {
            body();
            ADD_FAILURE() << "no RealmError";
        } catch (const RealmError& error) {
            EXPECT_EQ(error.code(), code) << error.what();
        }
    }
};

TEST_F(ObjectStoreTest, ConvenienceInitialisersLeaveTheOtherPropertiesAtTheirDefaults)
{
    // The constructor takes no size, type or malware fields, so the checks below find the
    // defaults: 0, false or no value.
    const QuarantineFile file("q1", "setup.dmg", "dmg", "/Users/a/setup.dmg", "/q/q1.infected", Platform::Date{12.5}, 7,
        true, "NSFileTypeRegular");
    EXPECT_EQ(file.size(), 0);
    EXPECT_EQ(file.type(), 0);
    EXPECT_EQ(file.fileType(), std::nullopt);
    EXPECT_EQ(file.malwareName(), std::nullopt);
    EXPECT_EQ(file.malwareMessage(), std::nullopt);
    EXPECT_EQ(file.malwareType(), std::nullopt);
    EXPECT_FALSE(file.isMalwareRemovable());
    EXPECT_EQ(file.scanType(), 7);
    EXPECT_TRUE(file.foundInRealTime());

    const QuarantineFileLog log(
        "l1", "q1", "setup.dmg", "/Users/a/setup.dmg", "/q", Platform::Date{1}, std::nullopt, false, std::nullopt);
    EXPECT_EQ(log.size(), 0);
    EXPECT_EQ(log.type(), 0);
    EXPECT_EQ(log.fileType(), std::nullopt);
    EXPECT_EQ(log.malwareName(), std::nullopt);
    EXPECT_FALSE(log.isMalwareRemovable());

    EXPECT_EQ(ExcludedFile("e1", "a", "/a", "NSFileTypeDirectory").size(), std::nullopt);

    // A parameterless object holds the empty values, the reference date included.
    const ScheduledScan empty;
    EXPECT_EQ(empty.id(), "");
    EXPECT_EQ(empty.isOn(), std::nullopt);
    EXPECT_TRUE(empty.weekdays().empty());
    EXPECT_EQ(QuarantineFile().date(), Platform::Date{0});
}

TEST_F(ObjectStoreTest, StoredObjectsReadBackFromTheFileAfterReopening)
{
    // 7/3 has no short decimal form, so a date rounded on its way to the file or back would fail
    // the exact comparison below.
    const double fractional = 7.0 / 3.0 + 1e9;
    {
        // This block lets go of the Realm and both objects at its end, so that what follows is
        // read through new handles.
        auto realm = open();
        ScheduledScan scan("s1", 9, 30, true, Platform::Date{fractional}, {2, 4, 6}, 4);
        AntivirusHistoryLog entry("h1", 5, Platform::Date{2}, 1, std::nullopt, 10, "Full", {}, std::nullopt, {});
        realm->write([&] {
            realm->add(scan);
            realm->add(entry);
        });
        EXPECT_TRUE(scan.isStored());
    }
    auto realm = open();
    const auto scan = realm->object<ScheduledScan>("s1");
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->weekdays(), (std::vector<std::int64_t>{2, 4, 6}));
    EXPECT_EQ(scan->isOn(), true);
    ASSERT_TRUE(scan->lastScanDate());
    EXPECT_EQ(scan->lastScanDate()->secondsSinceReferenceDate, fractional); // the exact double
    EXPECT_EQ(rows("SELECT value FROM ScheduledScan_weekdays WHERE ownerId = 's1' ORDER BY position"),
        (Rows{{"2"}, {"4"}, {"6"}}));

    // An empty list and an absent scan time are different things, and each comes back as what it
    // was.
    const auto entry = realm->object<AntivirusHistoryLog>("h1");
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->quarantineList().empty());
    EXPECT_TRUE(entry->protectedFoldersTriedToAccess().empty());
    EXPECT_EQ(entry->scanTime(), std::nullopt);
    EXPECT_EQ(entry->filesScanned(), 10);
    EXPECT_FALSE(realm->object<ScheduledScan>("missing"));
}

TEST_F(ObjectStoreTest, AddingAnExistingPrimaryKeyUpdatesThatRow)
{
    auto realm = open();
    ScheduledScan first("s1", 9, 30, true, Platform::Date{1}, {2, 3, 4}, 4);
    ScheduledScan second("s1", 22, 0, false, Platform::Date{2}, {7}, 5);
    realm->write([&] { realm->add(first); });
    // The second object has the same id, so adding it overwrites hours and the rest instead of
    // making a second row.
    realm->write([&] { realm->add(second); });

    const auto all = realm->objects<ScheduledScan>();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].hours(), 22);
    EXPECT_EQ(all[0].weekdays(), std::vector<std::int64_t>{7});
    EXPECT_EQ(all[0].scanType(), 5);
    // Both handles now read the one stored row.
    EXPECT_EQ(first.hours(), 22);
    // One element, 7, is left: the update replaces the old list of 2, 3 and 4 and does not append
    // to it.
    EXPECT_EQ(rows("SELECT count(*) FROM ScheduledScan_weekdays"), (Rows{{"1"}}));
}

TEST_F(ObjectStoreTest, DeletingAnEntryTakesItsListsButNotTheListedObjects)
{
    auto realm = open();
    QuarantineFileLog a("l1", "q1", "a", "/a", "/q", Platform::Date{1}, 1, false, std::nullopt);
    QuarantineFileLog b("l2", "q2", "b", "/b", "/q", Platform::Date{1}, 2, false, std::nullopt);
    AntivirusHistoryLog entry("h1", 4, Platform::Date{3}, 0, std::nullopt, std::nullopt, std::nullopt, {a, b}, "/app",
        {"/Users/a/Documents", "/Users/a/Desktop"});
    realm->write([&] { realm->add(entry); });
    // Adding the entry stored the free objects of its list.
    EXPECT_TRUE(a.isStored());
    ASSERT_EQ(entry.quarantineList().size(), 2u);
    EXPECT_EQ(entry.quarantineList()[1].originalFileId(), "q2");

    // A listed object that is deleted leaves the list.
    realm->write([&] { realm->remove(a); });
    ASSERT_EQ(entry.quarantineList().size(), 1u);
    EXPECT_EQ(entry.quarantineList()[0].id(), "l2");

    realm->write([&] { realm->remove(entry); });
    EXPECT_EQ(rows("SELECT count(*) FROM AntivirusHistoryLog_quarantineList"), (Rows{{"0"}}));
    EXPECT_EQ(rows("SELECT count(*) FROM AntivirusHistoryLog_protectedFoldersTriedToAccess"), (Rows{{"0"}}));
    // The one left is l2, since l1 was deleted by itself above; deleting the entry took neither.
    EXPECT_EQ(realm->objects<QuarantineFileLog>().size(), 1u);
    EXPECT_TRUE(entry.isInvalidated());
    expectRealmError(RealmError::Code::objectInvalidated, [&] { (void)entry.date(); });
}

TEST_F(ObjectStoreTest, StoredAccessorsWorkOnTheRowAndOnlyInsideWrites)
{
    auto realm = open();
    AntivirusTrustedApp app("t1", "/Applications/A.app", std::nullopt, 1);
    realm->write([&] { realm->add(app); });
    // A second handle for the same row, not a copy of it, so each handle sees what the other
    // writes.
    auto other = *realm->object<AntivirusTrustedApp>("t1");

    realm->write([&] {
        app.setSigningId("com.example.a");
        other.modifyPath([](std::string& path) { path += "/Contents"; });
    });
    EXPECT_EQ(other.signingId(), "com.example.a");
    EXPECT_EQ(app.path(), "/Applications/A.app/Contents");
    EXPECT_EQ(rows("SELECT id, path, signingId, type FROM AntivirusTrustedApp"),
        (Rows{{"t1", "/Applications/A.app/Contents", "com.example.a", "1"}}));

    expectRealmError(RealmError::Code::notInWriteTransaction, [&] { app.setType(0); });
    expectRealmError(RealmError::Code::notInWriteTransaction, [&] {
        AntivirusTrustedApp loose("t2", "/b", std::nullopt, 0);
        realm->add(loose);
    });
    // The write is open here, so the refusal is about the key itself: a stored object keeps its
    // id.
    expectRealmError(RealmError::Code::primaryKeyChange, [&] { realm->write([&] { app.setId("t9"); }); });
    EXPECT_EQ(app.type(), 1);
}

TEST_F(ObjectStoreTest, AFailedWriteStoresNothingAndLeavesItsObjectsFree)
{
    auto realm = open();
    ExcludedFile file("e1", "a", "/a", std::nullopt);
    // The exception comes after add, so the write has a row to undo, and it still has to reach the
    // caller.
    EXPECT_THROW(realm->write([&] {
        realm->add(file);
        throw std::runtime_error("abandoned");
    }),
        std::runtime_error);
    EXPECT_FALSE(file.isStored());
    EXPECT_EQ(file.path(), "/a");
    EXPECT_TRUE(realm->objects<ExcludedFile>().empty());

    // Still usable as a free object and storable later.
    file.setSize(42);
    realm->write([&] { realm->add(file); });
    EXPECT_EQ(rows("SELECT id, size, fileType FROM ExcludedFile"), (Rows{{"e1", "42", "NULL"}}));
}

TEST_F(ObjectStoreTest, EveryClassIsATableNamedAsTheClassWithItsPropertiesAsColumns)
{
    open();
    for (const auto& schema : historyConfig().objectTypes) {
        std::vector<std::string> expected;
        for (const auto& property : schema.properties) {
            // A list has no column in its class's table; it gets a table of its own, named class,
            // underscore, property, with one row for each element.
            if (property.isList()) {
                EXPECT_EQ(columns(schema.className + "_" + property.name),
                    (std::vector<std::string>{"ownerId", "position", "value"}));
            } else {
                expected.push_back(property.name);
            }
        }
        EXPECT_EQ(columns(schema.className), expected) << schema.className;
    }
    EXPECT_EQ(rows("PRAGMA user_version"), (Rows{{"24"}}));
}

} // namespace

namespace {

using namespace OVAVRealmModels;
using namespace OVModels;

class ObjectStoreConcurrencyTest : public RealmTestSupport::RealmFileTest { };

TEST_F(ObjectStoreConcurrencyTest, HandlesOnOneFileWriteFromSeveralThreads)
{
    // Two threads share one Realm, a third opens its own on the same file.
    auto shared = Realm::open(historyConfig());
    // A null realm makes the thread open its own; realm is a by-value parameter, so this leaves
    // the caller's pointer alone.
    auto writeSome = [this](std::shared_ptr<Realm> realm, const std::string& prefix) {
        if (!realm) {
            realm = Realm::open(historyConfig());
        }
        for (int index = 0; index < 3; ++index) {
            ExcludedFile file(prefix + std::to_string(index), "f", "/f", std::nullopt);
            realm->write([&] {
                realm->add(file);
                // Once added, the object is stored, so its size can change only while a write is
                // open.
                file.setSize(index);
            });
            // This is read after the write has ended, yet no other thread touches this id, so the
            // value is still index.
            EXPECT_EQ(file.size(), index);
        }
    };
    std::thread first(writeSome, shared, "a");
    std::thread second(writeSome, shared, "b");
    std::thread third(writeSome, nullptr, "c");
    // The joins come before the count so that it sees finished work, and a std::thread destroyed
    // while still joinable would end the program.
    first.join();
    second.join();
    third.join();
    // Three threads with three ids each make 9 rows; the prefixes keep the ids apart, as equal
    // ones would update a row and lower the count.
    EXPECT_EQ(shared->objects<ExcludedFile>().size(), 9u);
}

} // namespace
