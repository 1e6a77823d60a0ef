// One add refuses two different free objects under one primary key (text, UUID, or an optional
// key without a value) and writes nothing; one object reached twice, equal key texts in two
// classes, and a free object whose key is already stored are stored as before. Real files.

#include "OVModels/Database/Realm.hpp"

#include "OVModels/tests/StoredGraphTestSupport.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace RealmDistinctKeysTests {

using namespace OVModels;

// `count` tells two leaves with the same id apart, so a test can see which of them reached the
// row.
class Leaf : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(Leaf)
    Leaf() : ObjectBase(schema()) { }
    Leaf(const std::string& id, std::int64_t count) : Leaf()
    {
        setId(id);
        setCount(count);
    }
    OVAVREALM_PROPERTY(std::string, id, Id, 0)
    OVAVREALM_PROPERTY(std::int64_t, count, Count, 1)
};

const ObjectSchema& Leaf::schema()
{
    static const ObjectSchema value{"Leaf", {{"id", PropertyType::text}, {"count", PropertyType::integer}}};
    return value;
}

// Another class whose key texts may equal a Leaf's.
class Twin : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(Twin)
    Twin() : ObjectBase(schema()) { }
    explicit Twin(const std::string& id) : Twin() { setId(id); }
    OVAVREALM_PROPERTY(std::string, id, Id, 0)
};

const ObjectSchema& Twin::schema()
{
    static const ObjectSchema value{"Twin", {{"id", PropertyType::text}}};
    return value;
}

// Holds nothing but its key: two of them with one UUID are equal in content and still two objects.
class UuidLeaf : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(UuidLeaf)
    UuidLeaf() : ObjectBase(schema()) { }
    explicit UuidLeaf(const Support::UUID& id) : UuidLeaf() { setId(id); }
    OVAVREALM_PROPERTY(Support::UUID, id, Id, 0)
};

const ObjectSchema& UuidLeaf::schema()
{
    static const ObjectSchema value{"UuidLeaf", {{"id", PropertyType::uuid}}};
    return value;
}

// An optional key: no value is one key of its own.
class MaybeLeaf : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(MaybeLeaf)
    MaybeLeaf() : ObjectBase(schema()) { }
    explicit MaybeLeaf(std::optional<std::string> name) : MaybeLeaf() { setName(std::move(name)); }
    OVAVREALM_PROPERTY(std::optional<std::string>, name, Name, 0)
};

const ObjectSchema& MaybeLeaf::schema()
{
    // The third argument names the key property; the classes keyed by `id` leave it out.
    static const ObjectSchema value{"MaybeLeaf", {{"name", PropertyType::text, true}}, "name"};
    return value;
}

// Ties the other classes into one graph, so a single add reaches them all. `next` points to the
// same class, which allows a root below a root and also a loop.
class Root : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(Root)
    Root() : ObjectBase(schema()) { }
    explicit Root(const std::string& id) : Root() { setId(id); }
    OVAVREALM_PROPERTY(std::string, id, Id, 0)
    OVAVREALM_PROPERTY(std::vector<Leaf>, leaves, Leaves, 1)
    OVAVREALM_PROPERTY(std::vector<UuidLeaf>, uuidLeaves, UuidLeaves, 2)
    OVAVREALM_PROPERTY(std::vector<MaybeLeaf>, maybes, Maybes, 3)
    OVAVREALM_PROPERTY(std::optional<Twin>, twin, Twin, 4)
    OVAVREALM_PROPERTY(std::optional<Root>, next, Next, 5)
};

const ObjectSchema& Root::schema()
{
    static const ObjectSchema value{"Root",
        {{"id", PropertyType::text}, {"leaves", PropertyType::objectList, false, "Leaf"},
            {"uuidLeaves", PropertyType::objectList, false, "UuidLeaf"},
            {"maybes", PropertyType::objectList, false, "MaybeLeaf"}, {"twin", PropertyType::link, true, "Twin"},
            {"next", PropertyType::link, true, "Root"}}};
    return value;
}

class RealmDistinctKeysTest : public ::testing::Test {
protected:
    // One fixed name in the fixture's own folder, so opening again reads what an earlier handle
    // wrote.
    std::filesystem::path file() const { return root.path() / "keys.realm"; }
    std::shared_ptr<Realm> open() const
    {
        RealmConfiguration configuration;
        configuration.fileURL = file();
        configuration.schemaVersion = 1;
        configuration.objectTypes = {Leaf::schema(), Twin::schema(), UuidLeaf::schema(), MaybeLeaf::schema(), Root::schema()};
        return Realm::open(configuration);
    }

    TestSupport::TempRoot root;
};

TEST_F(RealmDistinctKeysTest, OneAddWithTwoObjectsUnderOneKeyIsRefusedAndWritesNothing)
{
    const auto uuid = Support::UUID::random();
    struct Case {
        const char* name;
        std::function<Root()> graph;
        const char* refusedClass; // nullptr: stored
        // Leaves in the file after reopening; a refused graph must leave 0, also when the refused
        // class is another one.
        std::size_t leafRows = 0;
    };
    const std::vector<Case> cases = {
        {"two leaves, one id",
            [] {
                Root object("r");
                // The equal ids are not neighbours and the counts differ (1 and 3), so the check
                // has to span the whole list and go by key, not content.
                object.setLeaves({Leaf("a", 1), Leaf("b", 2), Leaf("a", 3)});
                return object;
            },
            "Leaf"},
        {"two UUID leaves, one UUID",
            [&] {
                Root object("r");
                object.setUuidLeaves({UuidLeaf(uuid), UuidLeaf(uuid)});
                return object;
            },
            "UuidLeaf"},
        {"two optional keys without a value",
            [] {
                Root object("r");
                object.setMaybes({MaybeLeaf(std::nullopt), MaybeLeaf(std::nullopt)});
                return object;
            },
            "MaybeLeaf"},
        {"the root's id again further down",
            [] {
                Root object("r");
                Root inner("r");
                // This leaf breaks no rule itself; leafRows stays 0 because the graph is refused
                // as a whole.
                inner.setLeaves({Leaf("a", 1)});
                object.setNext(inner);
                return object;
            },
            "Root"},
        {"one leaf listed twice",
            [] {
                Root object("r");
                const Leaf shared("a", 1);
                // Both entries are copies of one `shared`, and copies stand for the same object,
                // so this is no duplicate: three entries, two rows.
                object.setLeaves({shared, Leaf("b", 2), shared});
                return object;
            },
            nullptr, 2},
        {"one root reached again through a loop",
            [] {
                Root object("r");
                Root inner("s");
                // `inner` takes `object` before that one's link and leaves are set; as copies
                // stand for the same object, the loop r, s, r still closes, and add has to end on
                // reaching r again.
                inner.setNext(object);
                object.setNext(inner);
                object.setLeaves({Leaf("a", 1)});
                return object;
            },
            nullptr, 1},
        {"an optional key without a value and one with",
            [] {
                Root object("r");
                object.setMaybes({MaybeLeaf(std::nullopt), MaybeLeaf("a")});
                return object;
            },
            nullptr},
        {"one key text in two classes",
            [] {
                // The Root carries the key "a" as well, so three classes use one text here; keys
                // are compared within a class.
                Root object("a");
                object.setLeaves({Leaf("a", 1)});
                object.setTwin(Twin("a"));
                return object;
            },
            nullptr, 1},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case starts without a file. The handle of the previous round is gone by then, as
        // `realm` lives inside the loop body.
        std::filesystem::remove(file());
        auto realm = open();
        // Taken after opening, so whatever opening itself writes belongs to the baseline and only
        // the refused add can make a difference.
        const auto before = StoredGraphTest::fileBytes(file());
        auto graph = testCase.graph();
        if (testCase.refusedClass) {
            try {
                realm->write([&] { realm->add(graph); });
                // Reached only when write() returned, that is when no error came out of it; an
                // exception of another type leaves the test and fails it.
                ADD_FAILURE() << "stored";
            } catch (const RealmError& error) {
                EXPECT_EQ(error.code(), RealmError::Code::duplicatePrimaryKey);
                const std::string message = error.what();
                // The blanks around the name matter: a bare Leaf would also match inside UuidLeaf
                // or MaybeLeaf.
                EXPECT_NE(message.find(std::string(" ") + testCase.refusedClass + " "), std::string::npos) << message;
            }
            EXPECT_FALSE(graph.isStored());
            EXPECT_EQ(StoredGraphTest::fileBytes(file()), before);
        } else {
            realm->write([&] { realm->add(graph); });
            EXPECT_TRUE(graph.isStored());
        }
        // The handle is dropped before opening again, so the counts below are taken through a new
        // one, from what the file holds.
        realm.reset();
        realm = open();
        EXPECT_EQ(realm->objects<Root>().empty(), testCase.refusedClass != nullptr);
        EXPECT_EQ(realm->objects<Leaf>().size(), testCase.leafRows);
    }
}

TEST_F(RealmDistinctKeysTest, ARefusedAddCaughtInsideAWriteLeavesTheRestOfTheWrite)
{
    auto realm = open();
    Root refused("refused");
    refused.setLeaves({Leaf("a", 1), Leaf("a", 2)});
    realm->write([&] {
        Root kept("kept");
        kept.setLeaves({Leaf("k", 7)});
        realm->add(kept);
        // Caught inside the block, so write() sees no exception and commits `kept`.
        EXPECT_THROW(realm->add(refused), RealmError);
    });
    EXPECT_FALSE(refused.isStored());
    // Given one object per key, the same graph is then stored.
    auto leaves = refused.leaves();
    // Both entries now stand for the leaf with count 1, and the one with count 2 is no longer part
    // of the graph. `leaves` is a separate vector, so it must be set back.
    leaves[1] = leaves[0];
    refused.setLeaves(leaves);
    realm->write([&] { realm->add(refused); });

    realm.reset();
    realm = open();
    EXPECT_EQ(realm->objects<Root>().size(), 2u);
    // One row for k and one for a, although the second root lists a twice.
    ASSERT_EQ(realm->objects<Leaf>().size(), 2u);
    EXPECT_EQ(realm->object<Leaf>("k")->count(), 7);
    const auto stored = realm->object<Root>("refused");
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->leaves().size(), 2u);
    EXPECT_TRUE(stored->leaves()[0].isSameObject(stored->leaves()[1]));
}

TEST_F(RealmDistinctKeysTest, AFreeObjectWhoseKeyIsStoredUpdatesThatRow)
{
    auto realm = open();
    Leaf first("a", 1);
    realm->write([&] { realm->add(first); });
    // The stored handle and a free object with its key in one graph: the free one updates the row.
    Root object("r");
    // Two entries, one row: its count goes from 1 to 5 here and to 9 with `again`, which is in no
    // list. Both entries lead to that row, so both read 9 at the end.
    object.setLeaves({first, Leaf("a", 5)});
    realm->write([&] { realm->add(object); });
    Leaf again("a", 9);
    realm->write([&] { realm->add(again); });

    realm.reset();
    realm = open();
    ASSERT_EQ(realm->objects<Leaf>().size(), 1u);
    EXPECT_EQ(realm->object<Leaf>("a")->count(), 9);
    const auto stored = realm->object<Root>("r");
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->leaves().size(), 2u);
    EXPECT_EQ(stored->leaves()[0].count(), 9);
    EXPECT_EQ(stored->leaves()[1].count(), 9);
}

} // namespace RealmDistinctKeysTests
