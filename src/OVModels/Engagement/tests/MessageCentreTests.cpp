/*
 * Exercises storage of notification centre events and messages in a Realm file and their
 * conversion into plain data records. Entities are written through one realm, looked up again by
 * key, and passed to getData, whose result is compared field by field. Some steps bypass Realm and
 * open the same file as a SQLite database, to count rows or to plant text in a column. Those steps
 * come after the block that wrote the data has ended, so the writer's own handle is already gone.
 */
#include "OVModels/Engagement/MessageCentre.hpp"

#include "OVModels/Database/Realm.hpp"
#include "tests/support/TempRoot.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace message_centre_tests {

using namespace OVModels;

class MessageCentre : public ::testing::Test {
protected:
    // Realm and the direct SQLite connections both use this path, so a change made by one is seen
    // by the other.
    std::filesystem::path file() const { return root.path() / "messages.realm"; }
    // Each call uses the same file, version and schema list, so calling it again within a test
    // reopens the data already written.
    std::shared_ptr<Realm> open()
    {
        RealmConfiguration configuration;
        configuration.fileURL = file();
        configuration.schemaVersion = 1;
        configuration.objectTypes = messageCentreObjectSchemas();
        return Realm::open(configuration);
    }
    // The table name is joined into the SQL as a quoted identifier, so pass the exact stored name,
    // with no double quote in it.
    std::int64_t rows(const std::string& table)
    {
        SQLite::Database database(file().string(), SQLite::OPEN_READONLY);
        return database.execAndGet("SELECT COUNT(*) FROM \"" + table + "\"").getInt64();
    }
    // googletest builds a new fixture object for each test, so no test sees another's rows.
    TestSupport::TempRoot root;
};

TEST_F(MessageCentre, EventsConvertWithTheirTypeButNotTheirRetries)
{
    const auto id = Support::UUID::random();
    {
        auto realm = open();
        // The trailing 3 is the retry count. It is checked on the stored entity, while the checks
        // on the converted record cover the other fields.
        NotificationCenterEventEntity event(id, NotificationCenterEventType::trackInAppDelivery, "m1", "d", std::nullopt, "app",
                                            1700000000, std::nullopt, 3);
        realm->write([&] { realm->add(event); });
    }
    const auto stored = open()->object<NotificationCenterEventEntity>(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->retryCount(), 3);
    const auto data = NotificationCenterEventData::getData(*stored);
    EXPECT_EQ(data->id, id);
    EXPECT_EQ(data->eventType, NotificationCenterEventType::trackInAppDelivery);
    EXPECT_EQ(data->messageId, "m1");
    EXPECT_EQ(data->deviceId, "d");
    EXPECT_FALSE(data->platform);
    EXPECT_EQ(data->appPackageName, "app");
    EXPECT_EQ(data->createdAt, 1700000000);
    EXPECT_FALSE(data->clickedUrl);

    // Stored texts that are no raw value, or none, leave the type out; every other field is kept.
    for (const auto* raw : {"TrackInAppDelivery", "somethingElse", ""}) {
        {
            // The connection and statement live in their own block, so both are closed before
            // open() reads the file again.
            SQLite::Database database(file().string(), SQLite::OPEN_READWRITE);
            // No WHERE clause is needed, because the table holds just the one event added above.
            SQLite::Statement update(database, "UPDATE \"NotificationCenterEventEntity\" SET \"eventTypeRaw\" = ?");
            if (*raw) {
                update.bind(1, raw);
            } else {
                // Binding an index without a value stores NULL, which covers the case of no text
                // at all.
                update.bind(1);
            }
            update.exec();
        }
        const auto changed = NotificationCenterEventData::getData(*open()->object<NotificationCenterEventEntity>(id));
        EXPECT_FALSE(changed->eventType) << raw;
        EXPECT_EQ(changed->messageId, "m1") << raw;
    }

    // This entity is never added to a realm, so its accessors must also work on a plain object
    // with defaults.
    const NotificationCenterEventEntity fresh;
    EXPECT_EQ(fresh.retryCount(), 0);
    EXPECT_EQ(fresh.messageId(), "");
    // Converting to the raw text and back must return the same type, which fails if the two
    // mappings drift apart.
    for (const auto type : {NotificationCenterEventType::trackInAppOpen, NotificationCenterEventType::trackInAppClick,
                            NotificationCenterEventType::trackInAppDelivery, NotificationCenterEventType::trackInAppClose}) {
        EXPECT_EQ(notificationCenterEventTypeFromRawValue(rawValue(type)), type);
    }
}

TEST_F(MessageCentre, MessagesKeepTheirMapsAndOptionalsAndOneRowWithoutId)
{
    {
        auto realm = open();
        NotificationCenterMessageEntity full("m1", 42, Platform::Date{10}, Platform::Date{20}, true, false, 0.75, "T", "S",
                                             "i", "<p>x</p>", "banner", {{"a", "1"}, {"b", "2"}});
        NotificationCenterMessageEntity bare("m2", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                             std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                             std::nullopt, {});
        // Neither this entity nor the next one sets an id, so both are added under the same empty
        // key.
        NotificationCenterMessageEntity firstWithoutId;
        firstWithoutId.setTitle("first");
        NotificationCenterMessageEntity secondWithoutId;
        secondWithoutId.setTitle("second");
        realm->write([&] {
            realm->add(full);
            realm->add(bare);
            realm->add(firstWithoutId);
            realm->add(secondWithoutId);
        });
    }
    // Four adds leave three rows: m1, m2, and one row shared by the two messages without an id.
    EXPECT_EQ(rows("NotificationCenterMessageEntity"), 3);
    auto realm = open();

    const auto full = NotificationCenterMessageData::getData(*realm->object<NotificationCenterMessageEntity>("m1"));
    EXPECT_EQ(full->messageId, "m1");
    EXPECT_EQ(full->campaignId, 42);
    EXPECT_EQ(full->createdAt, Platform::Date{10});
    EXPECT_EQ(full->priorityLevel, 0.75);
    EXPECT_EQ(full->saveToInbox, true);
    EXPECT_EQ(full->read, false);
    EXPECT_EQ(full->conditions, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));

    const auto bare = NotificationCenterMessageData::getData(*realm->object<NotificationCenterMessageEntity>("m2"));
    // An empty map comes back as a present, empty map. The default record at the end of this test
    // has no map at all.
    ASSERT_TRUE(bare->conditions);
    EXPECT_TRUE(bare->conditions->empty());
    // For an optional, || tests presence and not the value, so a stored false would fail this
    // check just as a true would.
    EXPECT_FALSE(bare->createdAt || bare->expiresAt || bare->saveToInbox || bare->read || bare->priorityLevel || bare->title);

    const auto withoutId = realm->object<NotificationCenterMessageEntity>(std::nullopt);
    ASSERT_TRUE(withoutId);
    const auto data = NotificationCenterMessageData::getData(*withoutId);
    // The row is found by a null key, yet the converted record holds an empty text as its id. The
    // title "second" shows that the later add replaced the earlier one.
    EXPECT_EQ(data->messageId, "");
    EXPECT_EQ(data->title, "second");

    // Replacing the map replaces its rows.
    realm->write([&] {
        // The object is fetched and changed inside write, since a stored Realm object may be
        // modified only within a write transaction.
        auto stored = realm->object<NotificationCenterMessageEntity>("m1");
        stored->setConditions({{"c", "3"}});
    });
    EXPECT_EQ(NotificationCenterMessageData::getData(*open()->object<NotificationCenterMessageEntity>("m1"))->conditions,
              (std::map<std::string, std::string>{{"c", "3"}}));

    const NotificationCenterMessageData empty;
    EXPECT_FALSE(empty.messageId || empty.conditions);
}

} // namespace message_centre_tests
