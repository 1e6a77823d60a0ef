/*
 * Checks the stored identity objects against real database files. Most tests convert an API
 * record, write it in one realm, then open the file again and compare what comes back, so the
 * expectations concern stored data and not the object in memory. The last test writes files under
 * older schema versions and reopens them with the application's configuration to see which fields
 * its migration steps change. Tests that loop over cases share one file across the passes, so they
 * use new ids, remove the object or delete the file between them.
 */
#include "OVModels/IdentityProtection/IdentityObjects.hpp"

#include "OVModels/AppDatabase/AppRealmConfiguration.hpp"
#include "OVModels/Database/Realm.hpp"
#include "OVModels/Dates/ISO8601.hpp"
#include "Support/Coding/Coding.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace identity_objects_tests {

using namespace OVModels;

// GoogleTest builds a new fixture for each test, so each has its own root directory; passes of a
// loop inside one test still share the file.
class IdentityObjects : public ::testing::Test {
protected:
    std::filesystem::path file() const { return root.path() / "identity.realm"; }
    // The caller picks the version, which lets a test produce a file that looks older to the
    // application's configuration.
    std::shared_ptr<Realm> open(std::uint64_t version)
    {
        RealmConfiguration configuration;
        configuration.fileURL = file();
        configuration.schemaVersion = version;
        configuration.objectTypes = identityProtectionObjectSchemas();
        return Realm::open(configuration);
    }
    // The application database's configuration (its version and steps) over the test file.
    std::shared_ptr<Realm> openAsApplication()
    {
        return Realm::open(AppRealmConfiguration::configuration(file(), identityProtectionObjectSchemas()));
    }
    // A fixture member outlives the realms opened as locals in a test body, so they are released
    // before the directory object is destroyed.
    TestSupport::TempRoot root;
};

TEST_F(IdentityObjects, NewObjectsReadEmpty)
{
    const AlertEmailDBO email;
    EXPECT_EQ(email.id(), "");
    EXPECT_FALSE(email.lastCheckedAt());
    EXPECT_EQ(email.newLeaksCount(), 0);
    const VireonIDConversationDBO conversation;
    EXPECT_FALSE(conversation.hasBeenRead());
    EXPECT_FALSE(conversation.errorCode());
    EXPECT_FALSE(conversation.isStored());
}

TEST_F(IdentityObjects, AlertEmailsConvertAndComeBackAfterReopening)
{
    Support::Coding::DecodingOptions options;
    options.dateDecodingStrategy = defaultISO8601();
    // The first two fragments bring their own leading comma, so the record text before them is
    // valid with or without them. A null date has to decode and to come back as no date.
    for (const auto* lastChecked : {R"(,"lastCheckedAt":"2024-01-02T03:04:05Z")", R"(,"lastCheckedAt":null)", ""}) {
        const auto record = Support::Coding::decode<OVAPIAlertEmail>(
            std::string(R"({"id":"e1","status":"scanning","newLeaksCount":4,"createdAt":"2024-01-01T00:00:00Z",)"
                        R"("updatedAt":"2024-01-01T00:00:01Z","email":"a@b.c")") + lastChecked + "}",
            options);
        auto first = AlertEmailDBO::fromAlertEmail(record);
        const auto second = AlertEmailDBO::fromAlertEmail(record);
        // Two conversions of one record are separate objects: identity does not follow from equal
        // ids or values.
        EXPECT_FALSE(first.isSameObject(second));
        EXPECT_FALSE(first.isStored());
        {
            // The block drops the writing handle before the file is opened again below.
            auto realm = open(1);
            realm->write([&] { realm->add(first); });
        }
        const auto back = open(1)->object<AlertEmailDBO>("e1");
        ASSERT_TRUE(back);
        EXPECT_EQ(back->status(), "scanning");
        EXPECT_EQ(alertEmailStatusFromRawValue(back->status()), AlertEmailStatus::scanning);
        EXPECT_EQ(back->lastCheckedAt(), record.lastCheckedAt);
        EXPECT_EQ(back->createdAt(), record.createdAt);
        EXPECT_EQ(back->updatedAt(), record.updatedAt);
        EXPECT_EQ(back->email(), "a@b.c");
        EXPECT_EQ(back->newLeaksCount(), 4);
        auto realm = open(1);
        // Each pass stores the same id "e1", so the object is removed before the next pass adds it
        // again.
        realm->write([&] {
            auto stored = realm->object<AlertEmailDBO>("e1");
            realm->remove(*stored);
        });
    }
}

TEST_F(IdentityObjects, NumbersKeepAnyProviderText)
{
    struct Row {
        std::string provider;
        std::optional<VirIDPhoneProviderName> typed;
    };
    // `provider` must survive storage unchanged even where `typed` is empty. The third text
    // differs from the second in letter case alone, and that is enough for the lookup to find no
    // provider.
    const std::vector<Row> rows{
        {"MzikxvdYkzlmh9", VirIDPhoneProviderName::vonage},
        {"MxtsprkTbedrs6", VirIDPhoneProviderName::telnyx},
        {"mxtsprktbedrs6", std::nullopt},
        {"", std::nullopt},
    };
    std::size_t index = 0;
    for (const auto& row : rows) {
        // Gives n0, n1, n2 and n3, so the stored numbers do not collide in the shared file.
        const std::string id = "n" + std::to_string(index++);
        auto number = VireonIDNumber::fromAPINumber({"+1555", true, id, row.provider});
        {
            auto realm = open(1);
            realm->write([&] { realm->add(number); });
        }
        const auto back = open(1)->object<VireonIDNumber>(id);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->providerName(), row.provider);
        EXPECT_EQ(virIDPhoneProviderNameFromRawValue(back->providerName()), row.typed);
        EXPECT_TRUE(back->servicesEnabled());
        EXPECT_EQ(back->number(), "+1555");
    }
}

TEST_F(IdentityObjects, MigrationFromOlderFiles)
{
    struct Row {
        std::uint64_t version;
        bool clearsMessageId;
        bool setsVonage;
    };
    // The rows sit around the points where the steps stop applying. The message id is cleared for
    // files at 11 and 17 but kept at 20; the provider is rewritten up to 20 but kept at 21.
    const std::vector<Row> rows{{11, true, true}, {17, true, true}, {20, false, true}, {21, false, false}};
    for (const auto& row : rows) {
        // The pass before left a file already raised to the application's version and holding c1
        // and n1. On the first pass there is no file, which `remove` reports by its return value
        // without throwing.
        std::filesystem::remove(file());
        {
            // The file is written with the current classes under an old version number, so this
            // exercises the steps that change values, not differences in table layout.
            auto realm = open(row.version);
            VireonIDConversationDBO conversation;
            conversation.setId("c1");
            conversation.setSenderNumber("+2");
            conversation.setLastMessageText("hi");
            conversation.setLastMessageDate(Platform::Date{100});
            conversation.setLastMessageId("m9");
            conversation.setErrorCode(std::int64_t{7});
            auto number = VireonIDNumber::fromAPINumber({"+1", false, "n1", "MxtsprkTbedrs6"});
            realm->write([&] {
                realm->add(conversation);
                realm->add(number);
            });
        }
        // Opening is what runs the migration; the objects are read only after it has finished.
        auto realm = openAsApplication();
        const auto conversation = realm->object<VireonIDConversationDBO>("c1");
        const auto number = realm->object<VireonIDNumber>("n1");
        ASSERT_TRUE(conversation && number) << row.version;
        EXPECT_EQ(conversation->lastMessageId(), row.clearsMessageId ? "" : "m9") << row.version;
        // The text and the error code must come through for every row, which shows that clearing
        // the message id leaves the rest of the conversation alone.
        EXPECT_EQ(conversation->lastMessageText(), "hi") << row.version;
        EXPECT_EQ(conversation->errorCode(), std::int64_t{7}) << row.version;
        EXPECT_EQ(number->providerName(), row.setsVonage ? "MzikxvdYkzlmh9" : "MxtsprkTbedrs6") << row.version;
    }
}

} // namespace identity_objects_tests
