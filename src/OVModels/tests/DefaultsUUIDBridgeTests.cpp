/*
 * Checks how identifiers, single and in lists, travel between typed values and a user-defaults
 * suite. The tests write through a bridge or put a raw value straight into the suite, then compare
 * the stored text with what the bridge reads back. A single identifier is stored as its text, and
 * a list as one comma-joined text. Unreadable single values come back as absent, while unreadable
 * pieces of a list are dropped and the rest is kept. The fixture gives each test its own temporary
 * root, a suite and two fixed identifiers.
 */
#include "OVModels/Defaults/DefaultsUUIDBridge.hpp"
#include "OVModels/Extensions/UUID+SecureCoding.hpp"

#include "Platform/Foundation/KeyedArchiver.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using OVModels::DefaultsUUIDArrayBridge;
using OVModels::DefaultsUUIDBridge;
using Platform::PropertyListValue;
using Support::UUID;

namespace {

class DefaultsUUIDBridgeTest : public ::testing::Test {
protected:
    // Declared before the suite, so it is constructed first and destroyed last.
    TestSupport::TempRoot root;
    std::shared_ptr<Platform::UserDefaults> suite = Platform::UserDefaults::suite("bridges");
    // fromString returns an optional that is dereferenced unchecked, so these literals must stay
    // well-formed.
    const UUID first = *UUID::fromString("12345678-9ABC-DEF0-1234-56789ABCDEF0");
    const UUID second = *UUID::fromString("0FEDCBA9-8765-4321-0FED-CBA987654321");
};

} // namespace

TEST_F(DefaultsUUIDBridgeTest, SingleIdentifierIsStoredAsItsCanonicalText)
{
    const auto bridge = Platform::DefaultsSerializable<UUID>::bridge();
    // Lower-case input shows that the stored text comes from the parsed value and not from the
    // spelling given: it is written in upper case.
    const auto lower = *UUID::fromString("abcdef01-2345-6789-abcd-ef0123456789");
    bridge->save("id", lower, *suite);
    EXPECT_EQ(suite->string("id"), "ABCDEF01-2345-6789-ABCD-EF0123456789");
    EXPECT_EQ(bridge->get("id", *suite), lower);

    bridge->save("id", std::nullopt, *suite); // absent removes the key
    EXPECT_FALSE(suite->object("id"));
    EXPECT_EQ(bridge->get("id", *suite), std::nullopt);
}

TEST_F(DefaultsUUIDBridgeTest, SingleGetOfSomethingElseIsAbsent)
{
    DefaultsUUIDBridge bridge;
    suite->set("text", "not an identifier");
    // A number is not turned into text on reading. Wrong type, unparsable text and missing key all
    // end as nullopt, without an exception.
    suite->set("number", 5);
    EXPECT_EQ(bridge.get("text", *suite), std::nullopt);
    EXPECT_EQ(bridge.get("number", *suite), std::nullopt);
    EXPECT_EQ(bridge.get("missing", *suite), std::nullopt);
}

TEST_F(DefaultsUUIDBridgeTest, SingleDeserializeTriesIdentifierDataAndText)
{
    DefaultsUUIDBridge bridge;
    const auto archived = Platform::KeyedArchiver::archivedData(Platform::archivedObject(first));
    // A well-formed archive whose root is a string. Even though that string spells a valid
    // identifier, it must not be accepted in place of an archived identifier.
    const auto archivedText = Platform::KeyedArchiver::archivedData(Platform::archivedObject(first.uuidString()));
    struct Case {
        const char* name;
        PropertyListValue value;
        std::optional<UUID> expected;
    };
    const Case cases[] = {
        {"text of an identifier", first.uuidString(), first},
        {"lower-case text", "12345678-9abc-def0-1234-56789abcdef0", first},
        {"text that is no identifier", "12345678", std::nullopt},
        {"archived identifier", archived, first},
        {"archive of something else", archivedText, std::nullopt},
        {"data that is no archive", Platform::PropertyListData{1, 2, 3}, std::nullopt},
        {"another kind of value", 42, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bridge.deserialize(c.value), c.expected);
    }
    // Passing a UUID directly must give the same result as passing its text wrapped in a
    // property-list value.
    EXPECT_EQ(bridge.deserialize(first), bridge.deserialize(PropertyListValue(first.uuidString())));
}

TEST_F(DefaultsUUIDBridgeTest, ListIsStoredAsOneJoinedText)
{
    const auto bridge = Platform::DefaultsSerializable<UUID>::arrayBridge();
    bridge->save("ids", std::vector<UUID>{first, second}, *suite);
    const auto text = suite->string("ids");
    ASSERT_TRUE(text);
    // Two texts of 36 characters and one comma: 36 + 1 + 36 = 73, so there is no blank after the
    // comma and no trailing separator.
    EXPECT_EQ(text->size(), 73u);
    EXPECT_EQ(*text, first.uuidString() + "," + second.uuidString());
    EXPECT_EQ(bridge->get("ids", *suite), (std::vector<UUID>{first, second}));

    bridge->save("ids", std::vector<UUID>{}, *suite);
    // An empty list is still written, as an empty text, so the key exists. That is how a reader
    // tells it from a removed list.
    EXPECT_EQ(suite->string("ids"), "");
    EXPECT_EQ(bridge->get("ids", *suite), std::vector<UUID>{}); // empty, not absent

    bridge->save("ids", std::nullopt, *suite);
    EXPECT_FALSE(suite->object("ids"));
    EXPECT_EQ(bridge->get("ids", *suite), std::nullopt);
}

TEST_F(DefaultsUUIDBridgeTest, ListDropsPiecesThatAreNoIdentifiers)
{
    DefaultsUUIDArrayBridge bridge;
    struct Case {
        const char* name;
        std::string text;
        std::vector<UUID> expected;
    };
    // In the second row ",X,," splits into four pieces, three of them empty, and just X survives.
    // In the third the leading blank belongs to the piece, which then fails to parse, so the list
    // is empty but present.
    const Case cases[] = {
        {"middle piece broken", first.uuidString() + ",nonsense," + second.uuidString(), {first, second}},
        {"empty pieces", "," + first.uuidString() + ",,", {first}},
        {"blanks are not trimmed", " " + first.uuidString(), {}},
        {"empty text", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        suite->set("ids", c.text);
        EXPECT_EQ(bridge.get("ids", *suite), c.expected);
        EXPECT_EQ(bridge.deserialize(PropertyListValue(c.text)), c.expected);
    }
    EXPECT_EQ(bridge.deserialize(std::vector<UUID>{second, first}), (std::vector<UUID>{second, first}));
    // A real array is refused as a whole, even when its element is a valid identifier text: the
    // stored form is one joined text.
    EXPECT_EQ(bridge.deserialize(PropertyListValue(Platform::PropertyListArray{first.uuidString()})), std::nullopt);
    EXPECT_EQ(bridge.deserialize(PropertyListValue(7)), std::nullopt);
}
