// An object of a class without links or lists that SQLite refuses to store (a trigger planted in
// the file aborts the insert or the update) leaves no row, keeps its values, stays free, and the
// rest of the write still commits. Real files.

#include "OVModels/Database/Realm.hpp"

#include "tests/support/TempRoot.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace RealmPlainAddTests {

using namespace OVModels;

// A class with two text columns and neither links nor lists. The numbers in the property macros
// are positions in the schema's column list, so the two must keep the same order.
class Plain : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(Plain)
    Plain() : ObjectBase(schema()) { }
    Plain(const std::string& id, const std::string& name) : Plain()
    {
        setId(id);
        setName(name);
    }
    OVAVREALM_PROPERTY(std::string, id, Id, 0)
    OVAVREALM_PROPERTY(std::string, name, Name, 1)
};

const ObjectSchema& Plain::schema()
{
    static const ObjectSchema value{"Plain", {{"id", PropertyType::text}, {"name", PropertyType::text}}};
    return value;
}

class RealmPlainAddTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return root.path() / "plain.realm"; }
    std::shared_ptr<Realm> open() const
    {
        RealmConfiguration configuration;
        configuration.fileURL = file();
        configuration.schemaVersion = 1;
        configuration.objectTypes = {Plain::schema()};
        return Realm::open(configuration);
    }
    // Works on the file directly through SQLite, so the table must already exist, which means a
    // Realm has opened the file before. Only rows named 'refused' are stopped. ABORT undoes the
    // failing statement and leaves the surrounding transaction open, which is what allows the rest
    // of the write to commit.
    void plantTrigger(const std::string& event) const
    {
        SQLite::Database database(file().string(), SQLite::OPEN_READWRITE);
        database.exec("CREATE TRIGGER refuse " + event + " ON Plain WHEN NEW.name = 'refused' BEGIN "
                      "SELECT RAISE(ABORT, 'refused'); END");
    }

    TestSupport::TempRoot root;
};

TEST_F(RealmPlainAddTest, RefusedAddLeavesNoRowAndTheRestOfTheWriteCommits)
{
    struct Case {
        const char* name;
        const char* trigger;
        bool keyStoredBefore;
    };
    const std::vector<Case> cases = {
        {"a new key, insert refused", "BEFORE INSERT", false},
        {"a new key, refused after the insert", "AFTER INSERT", false},
        {"a stored key, update refused", "AFTER UPDATE", true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Removes the previous case's rows and its trigger.
        std::filesystem::remove(file());
        {
            // Opening creates the table the trigger needs, and the block closes this handle before
            // the trigger is planted. Storing "k" first turns the later add of "k" into an update.
            auto realm = open();
            if (testCase.keyStoredBefore) {
                Plain stored("k", "kept");
                realm->write([&] { realm->add(stored); });
            }
        }
        plantTrigger(testCase.trigger);
        auto realm = open();
        Plain before("a", "first");
        Plain refused("k", "refused");
        Plain after("b", "second");
        realm->write([&] {
            // Valid adds on both sides of the refused one show that work before and after it
            // survives in the same write.
            realm->add(before);
            EXPECT_THROW(realm->add(refused), RealmError);
            realm->add(after);
        });
        EXPECT_FALSE(refused.isStored());
        EXPECT_EQ(refused.id(), "k");
        EXPECT_EQ(refused.name(), "refused");

        auto reopened = open();
        std::vector<std::string> rows;
        for (const auto& object : reopened->objects<Plain>()) {
            rows.push_back(object.id() + "=" + object.name());
        }
        // Sorting makes the comparison independent of the order in which objects are listed.
        // "k=kept" sorts after a and b, so appending it keeps the expected list sorted.
        std::sort(rows.begin(), rows.end());
        std::vector<std::string> expected{"a=first", "b=second"};
        if (testCase.keyStoredBefore) {
            expected.push_back("k=kept");
        }
        EXPECT_EQ(rows, expected);
    }
}

} // namespace RealmPlainAddTests
