/*
 * Checks that values stored under keys survive being written to bytes and read back. An archiver
 * collects the entries, and its encoded data is handed to an unarchiver, so the tests go through
 * the serialized form and not through shared memory. Typed decoding answers a missing or
 * differently typed entry with nothing, while the plain integer and Boolean calls throw. Damaged
 * input is rejected as a whole when the unarchiver is built.
 */
#include "Platform/Foundation/KeyedArchiver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Platform;

namespace {

// Turns the hand-written archives below into the byte form the unarchiver takes.
std::vector<std::uint8_t> bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

KeyedUnarchiver roundTrip(const KeyedArchiver& archiver)
{
    return KeyedUnarchiver(archiver.encodedData());
}

} // namespace

TEST(KeyedArchiver, ValuesComeBackUnderTheirKeys)
{
    KeyedArchiver archiver;
    archiver.encode<std::string>(std::string("/tmp/eicar.com"), "filePath");
    archiver.encode<std::int64_t>(std::int64_t{-7}, "count");
    archiver.encode<bool>(true, "flag");
    archiver.encode<double>(2.5, "ratio");
    archiver.encode<Date>(Date{123.25}, "when");
    // Includes 0 and 255, bytes that would be lost or altered if the data were handled as text.
    archiver.encode<PropertyListData>(PropertyListData{0, 1, 255}, "blob");
    archiver.encode<std::vector<std::string>>(std::vector<std::string>{"a", "b"}, "names");
    archiver.encodeInteger(42, "integer");
    archiver.encodeBool(false, "boolean");

    const auto coder = roundTrip(archiver);
    EXPECT_EQ(coder.decode<std::string>("filePath"), "/tmp/eicar.com");
    EXPECT_EQ(coder.decode<std::int64_t>("count"), -7);
    EXPECT_EQ(coder.decode<bool>("flag"), true);
    EXPECT_EQ(coder.decode<double>("ratio"), 2.5);
    EXPECT_EQ(coder.decode<Date>("when"), Date{123.25});
    EXPECT_EQ(coder.decode<PropertyListData>("blob"), (PropertyListData{0, 1, 255}));
    EXPECT_EQ(coder.decode<std::vector<std::string>>("names"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(coder.decodeInteger("integer"), 42);
    // A stored false has to come back as false, distinct from a missing key, which throws.
    EXPECT_FALSE(coder.decodeBool("boolean"));
    EXPECT_FALSE(coder.containsValue("FilePath")); // keys are exact
}

TEST(KeyedArchiver, DecodingAnotherTypeGivesNothing)
{
    KeyedArchiver archiver;
    archiver.encode<std::string>(std::string("text"), "text");
    archiver.encode<std::int64_t>(std::int64_t{1}, "one");
    // A list is checked by its elements too: asking for strings gives nothing at all, not a list
    // with the numbers left out.
    archiver.encode<std::vector<std::int64_t>>(std::vector<std::int64_t>{1, 2}, "numbers");
    const auto coder = roundTrip(archiver);

    EXPECT_FALSE(coder.decode<std::int64_t>("text"));          // other class
    EXPECT_FALSE(coder.decode<bool>("one"));                    // same class, other kind
    EXPECT_FALSE(coder.decode<double>("one"));                  // no silent conversion
    EXPECT_FALSE(coder.decode<std::vector<std::string>>("numbers")); // elements of another class
    EXPECT_FALSE(coder.decode<std::string>("missing"));
    // decodeObject is told which class to expect, so the string under this key isn't returned as a
    // date. With the matching class it gives the archived form, the class name together with the
    // stored value.
    EXPECT_FALSE(coder.decodeObject(ArchiveClass::date, "text"));
    EXPECT_EQ(coder.decodeObject(ArchiveClass::string, "text"),
              (ArchivedObject{std::string(ArchiveClass::string), PropertyListValue("text")}));
}

TEST(KeyedArchiver, NoObjectStoresNothingUnderTheKey)
{
    KeyedArchiver archiver;
    archiver.encode<std::string>(std::string("earlier"), "filePath");
    // The type has to be spelled out, as nullopt has none to deduce. Storing no object also
    // removes the earlier one: the key is absent afterwards and doesn't fall back to "earlier".
    archiver.encode<std::string>(std::nullopt, "filePath");
    const auto coder = roundTrip(archiver);
    EXPECT_FALSE(coder.containsValue("filePath"));
    EXPECT_FALSE(coder.decode<std::string>("filePath"));
}

TEST(KeyedArchiver, MissingOrMistypedIntegerAndBooleanAreDecodingErrors)
{
    KeyedArchiver archiver;
    archiver.encodeBool(true, "flag");
    archiver.encodeInteger(1, "number");
    archiver.encode<std::string>(std::string("1"), "text");
    const auto coder = roundTrip(archiver);

    struct Case {
        const char* key;
        bool asInteger;
    };
    // Booleans and integers are not interchangeable: a stored true isn't readable as 1, nor 1 as
    // true, and the text "1" is neither.
    for (const auto& c : {Case{"absent", true}, Case{"absent", false}, Case{"flag", true}, Case{"number", false},
                          Case{"text", true}, Case{"text", false}}) {
        SCOPED_TRACE(std::string(c.key) + (c.asInteger ? " as integer" : " as Boolean"));
        // A try block instead of EXPECT_THROW, because the error's contents are checked as well.
        // It must name the key both in key() and in its message.
        try {
            if (c.asInteger) {
                (void)coder.decodeInteger(c.key);
            } else {
                (void)coder.decodeBool(c.key);
            }
            // Reached only if the decode call returned. An exception of another type isn't caught
            // here and fails the test by itself.
            ADD_FAILURE() << "no error";
        } catch (const KeyedDecodingError& e) {
            EXPECT_EQ(e.key(), c.key);
            EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos);
        }
    }
}

TEST(KeyedArchiver, BadBytesAreRefusedWhole)
{
    // The first four rows are no input at all, text that isn't JSON, a root that isn't a
    // dictionary, and a dictionary without the header entries. The later ones are close to valid
    // and differ from a good archive in one place. Adjacent raw literals join into one string, so
    // a long row is still a single case.
    const std::vector<std::string> cases = {
        "",
        "not json",
        R"({"t":"int","v":1})",
        R"({"t":"dict","v":{}})",
        // a good archive but for one damaged entry: nothing is decoded
        R"({"t":"dict","v":{"$archiver":{"t":"string","v":"NSKeyedArchiver"},"$version":{"t":"int","v":100000},)"
        R"("$top":{"t":"dict","v":{"good":{"t":"dict","v":{"$class":{"t":"string","v":"NSString"},"$value":{"t":"string","v":"x"}}},)"
        R"("bad":{"t":"string","v":"x"}}}}})",
        // an array whose element is not an archived object
        R"({"t":"dict","v":{"$archiver":{"t":"string","v":"NSKeyedArchiver"},"$version":{"t":"int","v":100000},)"
        R"("$top":{"t":"dict","v":{"list":{"t":"dict","v":{"$class":{"t":"string","v":"NSArray"},"$value":{"t":"array","v":[{"t":"int","v":1}]}}}}}}})",
        // another version
        R"({"t":"dict","v":{"$archiver":{"t":"string","v":"NSKeyedArchiver"},"$version":{"t":"int","v":1},"$top":{"t":"dict","v":{}}}})",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        // The exception comes from construction, before a key is asked for. One bad entry
        // therefore makes its sound neighbours unreachable too.
        EXPECT_THROW(KeyedUnarchiver{bytes(text)}, KeyedArchiveError);
        // The one-step call reports the same input as an empty result instead of throwing.
        EXPECT_FALSE(KeyedUnarchiver::unarchivedObject<std::string>(bytes(text)));
    }
}

TEST(KeyedArchiver, RootObjectArchive)
{
    // Archives a single object without naming a key. It is stored under keyedArchiveRootObjectKey,
    // so an ordinary keyed decode finds it as well.
    const auto data = KeyedArchiver::archivedData(archivedObject(std::string("hello")));
    EXPECT_EQ(KeyedUnarchiver::unarchivedObject<std::string>(data), "hello");
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObject<std::int64_t>(data));
    EXPECT_EQ(KeyedUnarchiver(data).decode<std::string>(std::string(keyedArchiveRootObjectKey)), "hello");
}

TEST(KeyedArchiver, EachSideRefusesTheOthersOperations)
{
    // Both classes offer the encoding and the decoding calls, but each supports one direction. The
    // wrong direction is a caller's mistake and throws its own error type, not a decoding error.
    KeyedArchiver archiver;
    EXPECT_THROW((void)archiver.decodeInteger("x"), CoderMisuseError);
    EXPECT_THROW((void)archiver.containsValue("x"), CoderMisuseError);
    // An archiver that has stored nothing still produces data the unarchiver accepts.
    KeyedUnarchiver unarchiver(archiver.encodedData());
    EXPECT_THROW(unarchiver.encodeInteger(1, "x"), CoderMisuseError);
    EXPECT_THROW(unarchiver.encodeObject(std::nullopt, "x"), CoderMisuseError);
}
