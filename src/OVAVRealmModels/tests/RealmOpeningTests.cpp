/*
 * Exercises Realm::open on files that are already on disk in some state: too new, not a database,
 * in need of a migration, empty or current. The refusal tests share one helper that compares the
 * file's bytes and the folder's listing before and after the attempt. The other tests let the
 * opening succeed and then look at the result, either through objects or through raw SQL. Each
 * test prepares its file first, since the outcome depends on what open finds there.
 */
#include "OVAVRealmModels/ExcludedFile.hpp"
#include "OVModels/Database/Realm.hpp"

#include "OVAVRealmModels/tests/RealmTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace {

using namespace OVAVRealmModels;
using namespace OVModels;
using RealmTestSupport::fileBytes;
using RealmTestSupport::RealmFileTest;
using RealmTestSupport::writeBytes;
using Rows = std::vector<std::vector<std::string>>;

class RealmOpeningTest : public RealmFileTest {
protected:
    // Opening must fail with `code` and leave the file's bytes and its folder as they were.
    void expectRefusedUntouched(const RealmConfiguration& configuration, RealmError::Code code)
    {
        // Both snapshots must be taken before the attempt. The listing covers the fixture's root,
        // so the configured file has to lie there for stray files next to it to be noticed.
        const auto before = fileBytes(configuration.fileURL);
        const auto entries = folderEntries();
        try {
            // If this returns, ADD_FAILURE records the failure without leaving the function, so
            // the comparisons below still run.
            Realm::open(configuration);
            ADD_FAILURE() << "opened";
        } catch (const RealmError& error) {
            EXPECT_EQ(error.code(), code) << error.what();
        }
        EXPECT_EQ(fileBytes(configuration.fileURL), before);
        EXPECT_EQ(folderEntries(), entries); // no journal or other file left behind
    }

    std::vector<std::string> folderEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(root.path())) {
            names.push_back(entry.path().filename().string());
        }
        // directory_iterator gives entries in no specified order, so two listings compare reliably
        // only once sorted.
        std::sort(names.begin(), names.end());
        return names;
    }

    // A current file holding one excluded file.
    void storeOne()
    {
        auto realm = Realm::open(historyConfig());
        ExcludedFile file("e1", "a", "/a", std::nullopt);
        realm->write([&] { realm->add(file); });
    }
};

TEST_F(RealmOpeningTest, ANewerSchemaVersionIsRefused)
{
    storeOne();
    // One above the 24 that historyConfig asks for. The rest of the file stays valid, so the
    // version number is the one reason to refuse it.
    sql("PRAGMA user_version = 25");
    expectRefusedUntouched(historyConfig(), RealmError::Code::schemaVersionTooNew);
}

TEST_F(RealmOpeningTest, AFileThatIsNoDatabaseGivesAnErrorAndStaysUntouched)
{
    // A real database is written first because the last case borrows its first 100 bytes, the
    // length of SQLite's file header.
    storeOne();
    const auto valid = fileBytes(file());
    // Also keeps valid.size() - 100 below from wrapping around, as the sizes are unsigned.
    ASSERT_GT(valid.size(), 4096u);
    const std::vector<std::pair<std::string, std::string>> cases{
        {"text", "just some notes, no database\n"},
        {"short", "SQLite"},
        {"garbage", std::string(8192, '\xff')},
        {"header then garbage", valid.substr(0, 100) + std::string(valid.size() - 100, '\x5a')},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // Replaces the whole content, so nothing of the previous case remains in the file.
        writeBytes(file(), bytes);
        expectRefusedUntouched(historyConfig(), RealmError::Code::notADatabase);
    }
}

TEST_F(RealmOpeningTest, AFailedMigrationRollsBackAndLeavesTheFileAsItWas)
{
    // An old layout at version 3: the value sits in oldName, name is empty and there is no path
    // column.
    sql("CREATE TABLE ExcludedFile (id TEXT NOT NULL PRIMARY KEY, name TEXT NOT NULL DEFAULT '', oldName TEXT);"
        "INSERT INTO ExcludedFile VALUES ('e1', '', 'a');"
        "PRAGMA user_version = 3;");

    auto throwing = historyConfig();
    throwing.migrationBlock = [](Migration& migration, std::uint64_t) {
        migration.enumerateObjects("ExcludedFile", [](const MigrationObject* oldObject, MigrationObject* newObject) {
            // The new object is changed before the throw, so there is a write to undo. If it were
            // kept, the byte comparison would show it.
            newObject->setValue("name", oldObject->value("oldName"));
            throw std::runtime_error("step failed");
        });
    };
    expectRefusedUntouched(throwing, RealmError::Code::migrationFailed);

    // Starts from the same version 3 file without rebuilding it, which works because the refusal
    // above left it untouched.
    auto wrongProperty = historyConfig();
    wrongProperty.migrationBlock = [](Migration& migration, std::uint64_t) {
        migration.enumerateObjects("ExcludedFile", [](const MigrationObject*, MigrationObject* newObject) {
            newObject->setValue("oldName", std::int64_t{1}); // no longer a property
        });
    };
    expectRefusedUntouched(wrongProperty, RealmError::Code::migrationFailed);

    // A sound migration then sees the old file, the old version and the old values.
    auto carrying = historyConfig();
    // Starts at 0, so finding 3 afterwards also proves that the block ran.
    std::uint64_t seenVersion = 0;
    carrying.migrationBlock = [&](Migration& migration, std::uint64_t oldVersion) {
        seenVersion = oldVersion;
        migration.enumerateObjects("ExcludedFile", [](const MigrationObject* oldObject, MigrationObject* newObject) {
            EXPECT_EQ(oldObject->value("path"), MigrationValue()); // added by this migration
            newObject->setValue("name", oldObject->value("oldName"));
        });
    };
    Realm::open(carrying);
    EXPECT_EQ(seenVersion, 3u);
    // The row ('e1', '', 'a') becomes ('e1', 'a', ''). The path is an empty string and not null,
    // which rows() would show as "NULL".
    EXPECT_EQ(rows("SELECT id, name, path FROM ExcludedFile"), (Rows{{"e1", "a", ""}}));
}

TEST_F(RealmOpeningTest, AFileIsCreatedOnlyWhereItsFolderExists)
{
    auto missingFolder = historyConfig();
    missingFolder.fileURL = root.path() / "missing" / "orvanta.antivirus.realm";
    // The missing parent folder must not be created as a side effect of the failed opening.
    EXPECT_THROW(Realm::open(missingFolder), RealmError);
    EXPECT_FALSE(std::filesystem::exists(root.path() / "missing"));

    auto folder = historyConfig();
    folder.fileURL = root.path();
    EXPECT_THROW(Realm::open(folder), RealmError);

    // An empty file is a database without anything in it yet.
    writeBytes(file(), "");
    auto realm = Realm::open(historyConfig());
    EXPECT_TRUE(realm->objects<ExcludedFile>().empty());
    // Opening stamps the empty file with the version the configuration asks for.
    EXPECT_EQ(rows("PRAGMA user_version"), (Rows{{"24"}}));
}

TEST_F(RealmOpeningTest, ReopeningTheCurrentVersionKeepsEverything)
{
    storeOne();
    auto configuration = historyConfig();
    bool migrated = false;
    // The file already holds version 24, the version requested, so this block must not be called.
    configuration.migrationBlock = [&](Migration&, std::uint64_t) { migrated = true; };
    auto realm = Realm::open(configuration);
    EXPECT_FALSE(migrated);
    const auto stored = realm->object<ExcludedFile>("e1");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->path(), "/a");
}

} // namespace
