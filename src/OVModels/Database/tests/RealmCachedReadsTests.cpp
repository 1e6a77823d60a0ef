// Stored objects read back every way there is (all at once, by key, through a link of either) give
// each kind of value as it was stored, and a property read a second time shows another
// connection's commit.

#include "OVModels/Database/Realm.hpp"

#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace OVModels;

class Sample : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(Sample)
    Sample() : ObjectBase(schema()) { }
    explicit Sample(const std::string& id) : Sample() { setId(id); }
    OVAVREALM_PROPERTY(std::string, id, Id, 0)
    OVAVREALM_PROPERTY(std::string, name, Name, 1)
    OVAVREALM_PROPERTY(std::int64_t, load, Load, 2)
    OVAVREALM_PROPERTY(bool, isAvailable, IsAvailable, 3)
    OVAVREALM_PROPERTY(Platform::Date, seen, Seen, 4)
    OVAVREALM_PROPERTY(double, score, Score, 5)
    OVAVREALM_PROPERTY(Support::UUID, owner, Owner, 6)
    OVAVREALM_PROPERTY(std::optional<std::string>, note, Note, 7)
    OVAVREALM_PROPERTY(std::optional<std::int64_t>, rank, Rank, 8)
    OVAVREALM_PROPERTY(std::optional<Support::UUID>, group, Group, 9)
    OVAVREALM_PROPERTY(std::vector<std::string>, tags, Tags, 10)
    OVAVREALM_PROPERTY(std::optional<Sample>, next, Next, 11)
    OVAVREALM_PROPERTY(TextMap, labels, Labels, 12)
    OVAVREALM_PROPERTY(std::vector<std::int64_t>, ports, Ports, 13)
};

const ObjectSchema& Sample::schema()
{
    // The entries stand in the order of the macro numbers above, 0 to 13. The flag `true` goes
    // with the properties whose accessor type is std::optional: note, rank, group and next.
    static const ObjectSchema value{"Sample",
        {{"id", PropertyType::text}, {"name", PropertyType::text}, {"load", PropertyType::integer},
            {"isAvailable", PropertyType::boolean}, {"seen", PropertyType::date}, {"score", PropertyType::real},
            {"owner", PropertyType::uuid}, {"note", PropertyType::text, true}, {"rank", PropertyType::integer, true},
            {"group", PropertyType::uuid, true}, {"tags", PropertyType::textList},
            {"next", PropertyType::link, true, "Sample"}, {"labels", PropertyType::textMap},
            {"ports", PropertyType::integerList}}};
    return value;
}

// What a sample holds, compared as a whole.
struct Values {
    std::string id, name;
    std::int64_t load = 0;
    bool isAvailable = false;
    double seen = 0, score = 0;
    Support::UUID owner;
    std::optional<std::string> note;
    std::optional<std::int64_t> rank;
    std::optional<Support::UUID> group;
    std::vector<std::string> tags;
    std::optional<std::string> next;
    TextMap labels;
    std::vector<std::int64_t> ports;

    // Compares doubles exactly, which works because the samples use 712345678.25 and -0.5, both
    // exact in binary; lists count as equal only in the same order.
    friend bool operator==(const Values&, const Values&) = default;
};

// Calls every accessor once, so one call is one complete read of the object. The link is reduced
// to the id of its target, which keeps the comparison from following links further.
Values valuesOf(const Sample& sample)
{
    const auto next = sample.next();
    return Values{sample.id(), sample.name(), sample.load(), sample.isAvailable(), sample.seen().secondsSinceReferenceDate,
        sample.score(), sample.owner(), sample.note(), sample.rank(), sample.group(), sample.tags(),
        next ? std::optional<std::string>(next->id()) : std::nullopt, sample.labels(), sample.ports()};
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Values;
// without it a failed comparison prints raw bytes.
void PrintTo(const Values& values, std::ostream* out)
{
    *out << values.id << " " << values.name << " " << values.load << " " << values.tags.size();
}

// A full sample linking "plain", which holds only empty and absent values.
Values full()
{
    Values values;
    values.id = "a sample whose key is longer than a short text";
    values.name = "Zürich \xE2\x80\x94 a name of ordinary length, with a tab\tinside";
    // One below minus 2 to the power of 53, which a double cannot hold: a detour through floating
    // point would give back a number ending in 992 instead of 993.
    values.load = -9'007'199'254'740'993;
    values.isAvailable = true;
    values.seen = 712'345'678.25;
    values.score = -0.5;
    values.owner = *Support::UUID::fromString("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    values.note = "";
    // A present zero, to be told apart from the absent rank of plain().
    values.rank = 0;
    values.group = *Support::UUID::fromString("FFFFFFFF-0000-4000-8000-000000000001");
    values.tags = {"", "x", "a longer tag than sixteen bytes"};
    values.next = "plain";
    values.labels = {{"k", "v"}, {"", "empty key"}};
    // Neither ascending nor descending, so a list read back in sorted order would not compare
    // equal.
    values.ports = {443, -1, 0};
    return values;
}

// Only the id is set; the other members keep their defaults, which must equal what an unfilled
// Sample reads back as, since store() creates this one with its id alone.
Values plain()
{
    Values values;
    values.id = "plain";
    return values;
}

class RealmCachedReadsTest : public ::testing::Test {
protected:
    std::shared_ptr<Realm> open()
    {
        RealmConfiguration configuration;
        configuration.fileURL = root_.path() / "samples.realm";
        configuration.schemaVersion = 1;
        configuration.objectTypes = {Sample::schema()};
        return Realm::open(configuration);
    }

    // The Realm is local and let go at the end, so the tests read through handles of their own
    // opening.
    void store()
    {
        auto realm = open();
        realm->write([&] {
            const auto values = full();
            Sample sample(values.id);
            sample.setName(values.name);
            sample.setLoad(values.load);
            sample.setIsAvailable(values.isAvailable);
            sample.setSeen(Platform::Date{values.seen});
            sample.setScore(values.score);
            sample.setOwner(values.owner);
            sample.setNote(values.note);
            sample.setRank(values.rank);
            sample.setGroup(values.group);
            sample.setTags(values.tags);
            // Only `sample` is added below; the row of plain comes into being through this link,
            // and the tests then find it by key as well.
            sample.setNext(Sample("plain"));
            sample.setLabels(values.labels);
            sample.setPorts(values.ports);
            realm->add(sample);
        });
    }

    TestSupport::TempRoot root_;
};

// The ways a handle to a stored object is had.
struct Way {
    // Part of the test's logic: a name containing "link" makes the first test expect plain()
    // instead of full().
    const char* name;
    // Dereferences what it finds, so the object must be stored. The two link ways ignore `id` and
    // end at plain whatever is asked.
    std::function<Sample(Realm&, const std::string& id)> handle;
};

std::optional<Sample> amongAll(Realm& realm, const std::string& id)
{
    for (const auto& sample : realm.objects<Sample>()) {
        if (sample.id() == id) {
            return sample;
        }
    }
    return std::nullopt;
}

const std::vector<Way>& ways()
{
    static const std::vector<Way> value{
        {"read all at once", [](Realm& realm, const std::string& id) { return *amongAll(realm, id); }},
        {"read by key", [](Realm& realm, const std::string& id) { return *realm.object<Sample>(id); }},
        {"through a link of an object read all at once",
            [](Realm& realm, const std::string&) { return *amongAll(realm, full().id)->next(); }},
        {"through a link of an object read by key",
            [](Realm& realm, const std::string&) { return *realm.object<Sample>(full().id)->next(); }},
    };
    return value;
}

TEST_F(RealmCachedReadsTest, EveryKindOfValueReadsBackAsStoredEveryWay)
{
    store();
    auto realm = open();
    for (const auto& way : ways()) {
        SCOPED_TRACE(way.name);
        const bool linked = std::string(way.name).find("link") != std::string::npos;
        const auto expected = linked ? plain() : full();
        const auto sample = way.handle(*realm, expected.id);
        EXPECT_EQ(valuesOf(sample), expected);
        // Read again (each property now asks the file whether it changed): still the same.
        EXPECT_EQ(valuesOf(sample), expected);
    }
}

// The load of plain starts at 0 and rises by one per way, reaching 4. In the first round both
// handles read 0, the writer commits 1, and the same two handles, not fetched again, must read 1.
// Reading before the commit matters: it makes the later read a second one.
TEST_F(RealmCachedReadsTest, ASecondReadShowsAnotherConnectionsCommitEveryWay)
{
    store();
    auto reader = open();
    auto writer = open();
    std::int64_t load = 0;
    for (const auto& way : ways()) {
        SCOPED_TRACE(way.name);
        const auto sample = way.handle(*reader, "plain");
        const auto direct = *amongAll(*reader, "plain");
        EXPECT_EQ(sample.load(), load);
        EXPECT_EQ(direct.load(), load);
        ++load;
        writer->write([&] {
            auto stored = *writer->object<Sample>("plain");
            stored.setLoad(load);
            stored.setTags({std::to_string(load)});
        });
        EXPECT_EQ(sample.load(), load);
        EXPECT_EQ(direct.load(), load);
        // tags was not read through `sample` before this round's commit, so this covers a first
        // read of a property on a handle that is older than the data.
        EXPECT_EQ(sample.tags(), std::vector<std::string>{std::to_string(load)});
        EXPECT_TRUE(sample.isSameObject(direct));
    }
    writer->write([&] {
        auto stored = *writer->object<Sample>("plain");
        writer->remove(stored);
    });
    EXPECT_FALSE(amongAll(*reader, "plain"));
    EXPECT_FALSE(reader->object<Sample>("plain"));
    // The full sample survives the removal, so it can still be dereferenced; its link to the
    // deleted row must now read as absent.
    EXPECT_FALSE(amongAll(*reader, full().id)->next());
    EXPECT_FALSE(reader->object<Sample>(full().id)->next());
}

} // namespace
