/*
 * Checks how the application database is configured and how old files are brought to schema
 * version 24. The migration tests write a file at an older version through Realm, fill it with
 * plain SQLite, open it again with the application's configuration and read the result back with
 * SQL. The last test covers the file locations, the hashed names of per-UUID files and the mapping
 * of error codes. Each connection is closed before the next one opens the file.
 */
#include "OVModels/AppDatabase/AppRealmConfiguration.hpp"

#include "OVModels/Constants/Constants.hpp"
#include "OVModels/tests/BundleInfoTestSupport.hpp"
#include "tests/support/TempRoot.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace app_realm_configuration_tests {

using OVModels::AppRealmConfiguration;
using OVModels::ObjectSchema;
using OVModels::PropertyType;

// The four classes the migration steps touch, with just the fields they touch.
OVModels::PropertyDescription property(std::string name, PropertyType type, bool optional = false)
{
    OVModels::PropertyDescription description;
    description.name = std::move(name);
    description.type = type;
    description.optional = optional;
    return description;
}

// The INSERT statements in makeFile give their values by position, so the id has to stay first and
// the changed field second.
std::vector<ObjectSchema> touchedClasses()
{
    const auto id = property("id", PropertyType::text);
    return {
        {"VireonIDProfile", {id, property("name", PropertyType::text, true)}},
        {"VireonIDConversationDBO", {id, property("lastMessageId", PropertyType::text, true)}},
        {"LocationCluster", {id, property("isAvailable", PropertyType::boolean)}},
        {"VireonIDNumber", {id, property("providerName", PropertyType::text, true)}},
    };
}

class AppRealmMigrationTest : public ::testing::Test {
protected:
    // A file at `version` holding one object of each class with the values the steps change.
    void makeFile(std::uint64_t version)
    {
        OVModels::RealmConfiguration old;
        old.fileURL = path;
        old.schemaVersion = version;
        old.objectTypes = touchedClasses();
        // Opening creates the file and its tables at the old version. The handle is dropped at
        // once so that the SQLite connection below has the file to itself.
        OVModels::Realm::open(old).reset();
        SQLite::Database db(path.string(), SQLite::OPEN_READWRITE);
        db.exec("INSERT INTO VireonIDProfile VALUES('p1', 'profile')");
        db.exec("INSERT INTO VireonIDConversationDBO VALUES('c1', 'message-7')");
        db.exec("INSERT INTO LocationCluster VALUES('l1', 0)");
        db.exec("INSERT INTO VireonIDNumber VALUES('n1', 'MxtsprkTbedrs6')");
    }
    std::string text(const std::string& sql)
    {
        // A new read-only connection for each query sees what is on disk after the migration and
        // cannot change it. Numbers come back as text, and a NULL column reads as an empty string.
        SQLite::Database db(path.string(), SQLite::OPEN_READONLY);
        return db.execAndGet(sql).getString();
    }

    TestSupport::TempRoot root;
    // Initialised from root, so it must stay declared after it.
    std::filesystem::path path = root.path() / "orvanta.app.realm";
};

TEST_F(AppRealmMigrationTest, StepsRunUpToTheirBounds)
{
    struct Row {
        std::uint64_t version;
        std::string lastMessageId;
        std::string isAvailable;
        std::string providerName;
    };
    // Neighbouring rows pin down the bounds. At version 17 the last message id is cleared and
    // isAvailable goes from 0 to 1, while 18 keeps both. At version 20 the provider name is
    // replaced, while 21 keeps it.
    const std::vector<Row> rows{
        {11, "", "1", "MzikxvdYkzlmh9"},
        {15, "", "1", "MzikxvdYkzlmh9"},
        {17, "", "1", "MzikxvdYkzlmh9"},
        {18, "message-7", "0", "MzikxvdYkzlmh9"},
        {20, "message-7", "0", "MzikxvdYkzlmh9"},
        {21, "message-7", "0", "MxtsprkTbedrs6"},
        {23, "message-7", "0", "MxtsprkTbedrs6"},
    };
    for (const auto& row : rows) {
        // The previous row left a file already at version 24 with its objects in it, so each row
        // has to start without one.
        std::filesystem::remove(path);
        makeFile(row.version);
        OVModels::Realm::open(AppRealmConfiguration::configuration(path, touchedClasses())).reset();
        // The schema version is kept in SQLite's own user_version, and each starting version must
        // end at 24.
        EXPECT_EQ(text("PRAGMA user_version"), "24") << row.version;
        EXPECT_EQ(text("SELECT lastMessageId FROM VireonIDConversationDBO"), row.lastMessageId) << row.version;
        EXPECT_EQ(text("SELECT isAvailable FROM LocationCluster"), row.isAvailable) << row.version;
        EXPECT_EQ(text("SELECT providerName FROM VireonIDNumber"), row.providerName) << row.version;
        // Files at version 11 or lower lose their stored profiles.
        EXPECT_EQ(text("SELECT count(*) FROM VireonIDProfile"), row.version <= 11 ? "0" : "1") << row.version;
    }
}

TEST_F(AppRealmMigrationTest, TheWholeRegistryOpensAnOldFileAndAFreshOneAlike)
{
    const auto types = AppRealmConfiguration::objectTypes();
    std::set<std::string> names;
    for (const auto& type : types) {
        EXPECT_TRUE(names.insert(type.className).second) << type.className << " registered twice";
    }
    // A sample of the registered names, so that dropping one of these classes from the registry is
    // noticed.
    for (const char* name : {"LocationCluster", "DedicatedIPToken", "VPNServer", "DBPrefetchedLocations", "PortScanDataEntity",
                             "DBNetworkProfile", "VireonIDProfile", "NotificationCenterMessageEntity"}) {
        EXPECT_TRUE(names.contains(name)) << name;
    }
    // An old file gains every class and keeps what its steps leave; a fresh one has them all too.
    makeFile(11);
    // The first pass migrates from version 11. The second finds the file at 24 and must open it
    // without disturbing the migrated values.
    for (int open = 0; open < 2; ++open) {
        OVModels::Realm::open(AppRealmConfiguration::configuration(path, types)).reset();
    }
    EXPECT_EQ(text("SELECT isAvailable FROM LocationCluster WHERE id = 'l1'"), "1");
    const auto fresh = root.path() / "fresh.realm";
    OVModels::Realm::open(AppRealmConfiguration::configuration(fresh, types)).reset();
    for (const auto& file : {path, fresh}) {
        SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
        for (const auto& name : names) {
            // Each class has a table of exactly its own name, in the migrated file as well as in
            // the new one.
            EXPECT_EQ(db.execAndGet("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '" + name + "'").getInt(), 1)
                << name << " in " << file.filename();
        }
    }
}

TEST(AppRealmConfiguration, FilesNamesAndErrors)
{
    BundleInfoTestSupport::MainBundleScope scope;
    scope.install("App", {{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct"}});
    const auto config = AppRealmConfiguration::getConfig();
    EXPECT_EQ(config.fileURL, OVModels::Constants::appRealmUrl());
    EXPECT_EQ(config.fileURL.filename(), "orvanta.app.realm");
    EXPECT_EQ(config.schemaVersion, 24u);

    const auto a = *Support::UUID::fromString("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    const auto b = *Support::UUID::fromString("0E984725-C51C-4BF4-9960-E1C80E27ABA0");
    // The name depends on the UUID: the same one gives the same path again, another gives a
    // different path, and both lie beside the main database.
    const auto fileA = AppRealmConfiguration::encryptedFileURL(a);
    EXPECT_EQ(fileA, AppRealmConfiguration::encryptedFileURL(a));
    EXPECT_NE(fileA, AppRealmConfiguration::encryptedFileURL(b));
    EXPECT_EQ(fileA.parent_path(), config.fileURL.parent_path());
    const std::string name = fileA.filename().string();
    // SHA-512 yields 64 bytes, written as 128 hex digits, and ".realm" adds 6, which makes 134
    // characters.
    ASSERT_EQ(name.size(), 128u + 6u);
    EXPECT_TRUE(name.ends_with(".realm"));
    // The first character that is not a lowercase hex digit is the dot at index 128, so the whole
    // stem is the hash.
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 128u);
    // sha512sum of the text 6F9619FF-8B86-D011-B42D-00C04FC964FF begins so.
    EXPECT_TRUE(name.starts_with("715a09865de322a1")) << name;

    // Code 1 is recognised only together with its own domain. Another code in that domain, or the
    // same code in a foreign domain, gives no value.
    EXPECT_EQ(OVModels::appRealmConfigurationError("Orvanta.AppRealmConfigurationError", 1),
              OVModels::AppRealmConfigurationError::missingRealmFilePath);
    EXPECT_FALSE(OVModels::appRealmConfigurationError("Orvanta.AppRealmConfigurationError", 2));
    EXPECT_FALSE(OVModels::appRealmConfigurationError("NSCocoaErrorDomain", 1));
}

} // namespace app_realm_configuration_tests
