/*
 * Runs the history database's migration on real SQLite files and compares the stored rows with the
 * expected values. Each migration case writes the schema 19 tables with plain SQL, opens the file
 * through Realm so that it is brought up to date, then reads tables and columns back with SQL,
 * past the object classes. The expected cells are text, with NULL spelled out. The remaining cases
 * look at the configuration that selects the classes and at the helper that finds a path's
 * extension.
 */
#include "OVAVRealmModels/AntivirusRealmConfiguration.hpp"

#include "OVAVRealmModels/tests/RealmTestSupport.hpp"

#include <gtest/gtest.h>

namespace {

using namespace OVAVRealmModels;
using namespace OVModels;
using RealmTestSupport::RealmFileTest;
using Rows = std::vector<std::vector<std::string>>;

// The history database as schema 19 left it: the raw columns the migration reads, with some
// values missing or of the wrong kind. The history-entry classes did not exist yet.
constexpr const char* schema19 = R"sql(
CREATE TABLE ExcludedFile (id TEXT NOT NULL PRIMARY KEY, name TEXT NOT NULL DEFAULT '', path TEXT NOT NULL DEFAULT '',
    size INTEGER, fileType TEXT);
CREATE TABLE QuarantineFile (id TEXT NOT NULL PRIMARY KEY, name TEXT NOT NULL DEFAULT '', path NOT NULL DEFAULT '',
    quarantinePath TEXT NOT NULL DEFAULT '', size INTEGER NOT NULL DEFAULT 0, date REAL NOT NULL DEFAULT 0,
    type INTEGER NOT NULL DEFAULT 0, scanType INTEGER, fileType INTEGER, systemFileType TEXT, malwareName TEXT,
    malwareMessage TEXT, malwareType TEXT, isMalwareRemovable INTEGER NOT NULL DEFAULT 0,
    foundInRealTime INTEGER NOT NULL DEFAULT 0);
CREATE TABLE AntivirusTrustedApp (id TEXT NOT NULL PRIMARY KEY, path TEXT NOT NULL DEFAULT '', signingId TEXT, typeRaw);
CREATE INDEX AntivirusTrustedApp_typeRaw ON AntivirusTrustedApp (typeRaw, path);
CREATE TABLE RansomwareProtectedFolder (id TEXT NOT NULL PRIMARY KEY, path TEXT NOT NULL DEFAULT '');
CREATE TABLE ScheduledScan (id TEXT NOT NULL PRIMARY KEY, hours INTEGER NOT NULL DEFAULT 0,
    minutes INTEGER NOT NULL DEFAULT 0, isOn INTEGER, lastScanDate REAL, scanTypeRaw);
CREATE TABLE ScheduledScan_weekdaysRaw (ownerId TEXT NOT NULL REFERENCES ScheduledScan(id) ON DELETE CASCADE,
    position INTEGER NOT NULL, value NOT NULL, PRIMARY KEY (ownerId, position));
CREATE TABLE ScanQueueItem (id TEXT NOT NULL PRIMARY KEY, timeAdded REAL NOT NULL DEFAULT 0, scanTypeRaw);
CREATE TABLE AntivirusFileEvent (id TEXT NOT NULL PRIMARY KEY, date REAL NOT NULL DEFAULT 0, malwareName TEXT,
    malwareType TEXT, eventTypeRaw);

INSERT INTO QuarantineFile (id, name, path, size) VALUES
    ('q1', 'setup.dmg', '/Users/a/Downloads/setup.dmg', 10),
    ('q2', 'archive.tar.gz', '/Users/a/archive.tar.gz', 20),
    ('q3', 'README', '/Users/a/some.folder/README', 30),
    ('q4', 'odd', 42, 40);
INSERT INTO AntivirusTrustedApp VALUES ('t1', '/Applications/A.app', NULL, 1), ('t2', '/Applications/B.app', 'b', 'one');
INSERT INTO RansomwareProtectedFolder VALUES ('r1', '/Users/a/Documents');
INSERT INTO ScheduledScan VALUES ('s1', 9, 15, 1, 600.25, 1), ('s2', 10, 0, 0, NULL, 'quick'), ('s3', 11, 0, NULL, NULL, NULL);
INSERT INTO ScheduledScan_weekdaysRaw VALUES ('s1', 0, 2), ('s1', 1, 3), ('s2', 0, 2), ('s2', 1, 'monday');
INSERT INTO ScanQueueItem VALUES ('sq1', 1.5, 2), ('sq2', 2.5, NULL), ('sq3', 3.5, 2.5);
INSERT INTO AntivirusFileEvent VALUES ('f1', 1, 'EICAR-Test-File', 'virus', 1), ('f2', 2, NULL, NULL, 'x');
PRAGMA user_version = 19;
)sql";

class HistoryMigrationTest : public RealmFileTest { };

// The odd raw values are possible because their columns have no declared type: SQLite then keeps
// 42, 'one' and 2.5 as they were inserted, and the migration has to choose a value for them.
TEST_F(HistoryMigrationTest, ASchema19FileGetsTheDesignedValues)
{
    sql(schema19);
    // The tables must be in the file before this call, since opening is what brings them from
    // version 19 to the current one.
    Realm::open(historyConfig());

    EXPECT_EQ(rows("SELECT id, fileExtension, name, size FROM QuarantineFile ORDER BY id"),
        (Rows{{"q1", "dmg", "setup.dmg", "10"}, {"q2", "gz", "archive.tar.gz", "20"}, {"q3", "", "README", "30"},
            {"q4", "", "odd", "40"}})); // a path that is no text counts as empty
    // The integer 1 carries over from typeRaw; the text 'one' is no integer and becomes 0.
    EXPECT_EQ(rows("SELECT id, type, signingId FROM AntivirusTrustedApp ORDER BY id"),
        (Rows{{"t1", "1", "NULL"}, {"t2", "0", "b"}}));
    // A scan type that is text or NULL becomes 5, while isOn and lastScanDate are no raw columns
    // and keep their NULLs.
    EXPECT_EQ(rows("SELECT id, scanType, hours, minutes, isOn, lastScanDate FROM ScheduledScan ORDER BY id"),
        (Rows{{"s1", "1", "9", "15", "1", "600.25"}, {"s2", "5", "10", "0", "0", "NULL"},
            {"s3", "5", "11", "0", "NULL", "NULL"}}));
    // [2, 3] carries over; a list with a text element reads as no integer list and an empty list as
    // empty: both take the default [1].
    EXPECT_EQ(rows("SELECT ownerId, value FROM ScheduledScan_weekdays ORDER BY ownerId, position"),
        (Rows{{"s1", "2"}, {"s1", "3"}, {"s2", "1"}, {"s3", "1"}}));
    // 2.5 is a number but no integer, so sq3 takes the default 5 just as the NULL of sq2 does.
    EXPECT_EQ(
        rows("SELECT id, scanType FROM ScanQueueItem ORDER BY id"), (Rows{{"sq1", "2"}, {"sq2", "5"}, {"sq3", "5"}}));
    EXPECT_EQ(rows("SELECT id, eventType, malwareName FROM AntivirusFileEvent ORDER BY id"),
        (Rows{{"f1", "1", "EICAR-Test-File"}, {"f2", "0", "NULL"}}));

    // The raw columns and the raw list are gone, the new classes exist, the version is current.
    EXPECT_EQ(columns("AntivirusTrustedApp"), (std::vector<std::string>{"id", "path", "signingId", "type"}));
    EXPECT_EQ(columns("ScanQueueItem"), (std::vector<std::string>{"id", "timeAdded", "scanType"}));
    EXPECT_EQ(columns("AntivirusFileEvent"),
        (std::vector<std::string>{"id", "date", "malwareName", "malwareType", "eventType"}));
    // A table that does not exist yields no columns, so an empty result means the raw list's table
    // was dropped.
    EXPECT_TRUE(columns("ScheduledScan_weekdaysRaw").empty());
    EXPECT_FALSE(columns("AntivirusHistoryLog").empty());
    EXPECT_EQ(rows("SELECT path FROM RansomwareProtectedFolder"), (Rows{{"/Users/a/Documents"}}));
    EXPECT_EQ(rows("PRAGMA user_version"), (Rows{{"24"}}));
}

// From version 20 on the raw values are not carried over, so the new columns show the plain
// property defaults: scan type 0 and no weekdays, not the 5 and [1] that the migration falls back
// to.
TEST_F(HistoryMigrationTest, OnlyVersionsBelow20RunTheSteps)
{
    struct Case {
        int version;
        const char* eventType; // of f1, whose raw value is 1
        const char* extension; // of q1
        const char* scanType; // of s1, whose raw value is 1
        Rows weekdays; // of s1, whose raw list is [2, 3]
    };
    // 19 and 20 stand on either side of the limit; 0, SQLite's value for a file with no version
    // set, counts as old as well.
    const std::vector<Case> cases{
        {0, "1", "dmg", "1", {{"2"}, {"3"}}},
        {19, "1", "dmg", "1", {{"2"}, {"3"}}},
        {20, "0", "", "0", {}},
        {21, "0", "", "0", {}},
        {23, "0", "", "0", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // A file left from the previous case would make CREATE TABLE fail, as its tables already
        // exist.
        std::filesystem::remove(file());
        sql(std::string(schema19) + "PRAGMA user_version = " + std::to_string(c.version) + ";");
        Realm::open(historyConfig());
        EXPECT_EQ(rows("SELECT eventType FROM AntivirusFileEvent WHERE id = 'f1'"), (Rows{{c.eventType}}));
        EXPECT_EQ(rows("SELECT fileExtension FROM QuarantineFile WHERE id = 'q1'"), (Rows{{c.extension}}));
        EXPECT_EQ(rows("SELECT scanType FROM ScheduledScan WHERE id = 's1'"), (Rows{{c.scanType}}));
        EXPECT_EQ(rows("SELECT value FROM ScheduledScan_weekdays WHERE ownerId = 's1' ORDER BY position"), c.weekdays);
        // Added and removed properties are handled whatever the version.
        EXPECT_EQ(columns("AntivirusTrustedApp"), (std::vector<std::string>{"id", "path", "signingId", "type"}));
        EXPECT_EQ(rows("PRAGMA user_version"), (Rows{{"24"}}));
    }
}

// Version 10 would run the steps in a history file; here the flag turns them off, so t1 gets type
// 0 although its raw value is 1, and q1 gets an empty extension although its path ends in dmg.
TEST_F(HistoryMigrationTest, TheExtensionsOwnFileIsNeverMigrated)
{
    const auto path = file("orvanta.antivirusSysEx.realm");
    sql(std::string(schema19) + "PRAGMA user_version = 10;", path);
    Realm::open(AntivirusRealmConfiguration::getConfig(path, true, 24));

    EXPECT_EQ(rows("SELECT id, type FROM AntivirusTrustedApp ORDER BY id", path), (Rows{{"t1", "0"}, {"t2", "0"}}));
    EXPECT_EQ(rows("SELECT fileExtension FROM QuarantineFile WHERE id = 'q1'", path), (Rows{{""}}));
    EXPECT_EQ(columns("AntivirusTrustedApp", path), (std::vector<std::string>{"id", "path", "signingId", "type"}));
    // Classes the extension's configuration does not hold are left as they were.
    EXPECT_EQ(rows("SELECT scanTypeRaw FROM ScanQueueItem WHERE id = 'sq1'", path), (Rows{{"2"}}));
    EXPECT_TRUE(columns("AntivirusHistoryLog", path).empty());
    EXPECT_EQ(rows("PRAGMA user_version", path), (Rows{{"24"}}));
}

// The history list is the extension's four classes followed by five more, nine in all; a class
// inserted between them or a changed order would fail here.
TEST(AntivirusRealmConfigurationTest, TheFlagChoosesTheClassesInOrder)
{
    auto names = [](bool isSysEx) {
        std::vector<std::string> result;
        for (const auto& schema : AntivirusRealmConfiguration::getConfig("/x/y.realm", isSysEx, 24).objectTypes) {
            result.push_back(schema.className);
        }
        return result;
    };
    const std::vector<std::string> extension{
        "ExcludedFile", "QuarantineFile", "AntivirusTrustedApp", "RansomwareProtectedFolder"};
    EXPECT_EQ(names(true), extension);
    auto history = extension;
    history.insert(history.end(),
        {"ScheduledScan", "ScanQueueItem", "AntivirusFileEvent", "AntivirusHistoryLog", "QuarantineFileLog"});
    EXPECT_EQ(names(false), history);

    // 17 differs from the 24 used elsewhere, which shows that the version given is passed on
    // unchanged.
    const auto config = AntivirusRealmConfiguration::getConfig("/x/y.realm", false, 17);
    EXPECT_EQ(config.fileURL, std::filesystem::path("/x/y.realm"));
    EXPECT_EQ(config.schemaVersion, 17u);
    EXPECT_TRUE(config.migrationBlock);
}

// The slash at the end of b.txt/ is ignored, a dot in a folder's name does not count, and a name
// ending in a dot has an empty extension, the same result as no dot at all.
TEST(AntivirusRealmConfigurationTest, PathExtensionIsTheTextAfterTheLastDotOfTheLastComponent)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/Users/a/setup.dmg", "dmg"},
        {"/Users/a/archive.tar.gz", "gz"},
        {"/Users/a/README", ""},
        {"/Users/a/some.folder/README", ""},
        {"/Users/a/b.txt/", "txt"},
        {"name.", ""},
        {"", ""},
        {"/", ""},
    };
    for (const auto& [path, extension] : cases) {
        EXPECT_EQ(pathExtension(path), extension) << path;
    }
}

} // namespace
