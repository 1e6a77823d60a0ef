// Objects and lists: required, optional and lenient members, list positions, and the coding
// path that errors report.

#include "Support/Coding/Coding.hpp"
#include "Support/tests/CodingTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Has one member of each strength, so a single type shows how absent, null and ill-typed input is
// treated in each case.
struct Member {
    std::string name;
    std::optional<std::int32_t> age;  // optional
    std::optional<std::uint8_t> rank; // lenient

    friend bool operator==(const Member&, const Member&) = default;
};

// Nests members in a list and scores in a map, which gives error paths both an index step and a
// free-form key step.
struct Team {
    std::string title;
    std::vector<Member> members;
    std::map<std::string, std::int64_t> scores;

    friend bool operator==(const Team&, const Team&) = default;
};

// Decoding always fails with something that is not a decoding error.
struct Exploding {};

} // namespace

template <>
struct Support::Coding::Coding<Member> {
    static Member decode(const Decoder& decoder)
    {
        const auto c = decoder.container();
        // Braces evaluate their items left to right, so the name is read first and its error is
        // the one reported when several members are bad.
        return Member{c.decode<std::string>("name"), c.decodeIfPresent<std::int32_t>("age"),
                      c.decodeLenient<std::uint8_t>("rank")};
    }
    static void encode(Encoder& encoder, const Member& member)
    {
        auto c = encoder.container();
        c.encode("name", member.name);
        // An empty optional leaves its key out instead of writing null; the round-trip test below
        // relies on this.
        c.encodeIfPresent("age", member.age);
        c.encodeIfPresent("rank", member.rank);
    }
};

template <>
struct Support::Coding::Coding<Team> {
    static Team decode(const Decoder& decoder)
    {
        const auto c = decoder.container();
        // Absent or null scores become an empty map, but scores that are present and malformed
        // still throw. The title is read before the members, so an object lacking both reports the
        // title.
        return Team{c.decode<std::string>("title"), c.decode<std::vector<Member>>("members"),
                    c.decodeIfPresent<std::map<std::string, std::int64_t>>("scores").value_or(
                        std::map<std::string, std::int64_t>{})};
    }
    static void encode(Encoder& encoder, const Team& team)
    {
        auto c = encoder.container();
        c.encode("title", team.title);
        c.encode("members", team.members);
        // Written even when the map is empty, unlike the optional members of Member.
        c.encode("scores", team.scores);
    }
};

template <>
struct Support::Coding::Coding<Exploding> {
    static Exploding decode(const Decoder&) { throw std::runtime_error("not a decoding error"); }
};

namespace {

using namespace Support::Coding;
using Kind = DecodingErrorKind;

// Runs the body and hands back a copy of the DecodingError it threw, or nullopt if it finished.
// Other exception types pass through and fail the calling test.
std::optional<DecodingError> decodingFailure(const std::function<void()>& body)
{
    try {
        body();
    } catch (const DecodingError& error) {
        return error;
    }
    return std::nullopt;
}

using CodingTestSupport::failureOf;

// The lenient rank turns every unusable value into nullopt without failing the whole member: a
// string, an object, 300 (above the 255 a uint8 holds) and 7.5. A number written 7.0 is whole, so
// it decodes as 7.
TEST(CodingContainerTests, MemberStrengths)
{
    struct Row {
        std::string json;
        std::optional<std::int32_t> age;
        std::optional<std::uint8_t> rank;
    };
    const std::vector<Row> rows = {
        {R"({"name":"a"})", std::nullopt, std::nullopt},
        {R"({"name":"a","age":null,"rank":null})", std::nullopt, std::nullopt},
        {R"({"name":"a","age":31,"rank":7})", 31, 7},
        {R"({"name":"a","rank":"seven"})", std::nullopt, std::nullopt},
        {R"({"name":"a","rank":300})", std::nullopt, std::nullopt},
        {R"({"name":"a","rank":7.5})", std::nullopt, std::nullopt},
        {R"({"name":"a","rank":{"x":1}})", std::nullopt, std::nullopt},
        {R"({"name":"a","rank":7.0})", std::nullopt, 7},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        const auto member = decode<Member>(row.json);
        EXPECT_EQ(member.name, "a");
        EXPECT_EQ(member.age, row.age);
        EXPECT_EQ(member.rank, row.rank);
    }
}

// Separates the kinds: a missing key is keyNotFound, null in place of a value is valueNotFound,
// another JSON type is typeMismatch, and a number the target cannot hold is dataCorrupted. An
// error at the root has an empty path.
TEST(CodingContainerTests, RequiredAndOptionalMembersFailWithTheirKindAndPath)
{
    struct Row {
        std::string json;
        Kind kind;
        std::string path;
        std::string description;
    };
    const std::vector<Row> rows = {
        {R"({"members":[]})", Kind::keyNotFound, "title", "No value associated with key \"title\"."},
        {R"({"title":"t","members":[{"name":"a"},{"name":"b"},{"age":3}]})", Kind::keyNotFound, "members[2].name",
         "No value associated with key \"name\"."},
        {R"({"title":"t","members":[{"name":null}]})", Kind::valueNotFound, "members[0].name",
         "Expected String value but found null instead."},
        {R"({"title":"t","members":[{"name":"a","age":"31"}]})", Kind::typeMismatch, "members[0].age",
         "Expected to decode Int32 but found a string instead."},
        {R"({"title":"t","members":[{"name":"a","age":31.5}]})", Kind::dataCorrupted, "members[0].age",
         "Parsed JSON number <31.5> does not fit in Int32."},
        {R"({"title":"t","members":{}})", Kind::typeMismatch, "members",
         "Expected to decode Array but found an object instead."},
        {R"({"title":"t","members":[[]]})", Kind::typeMismatch, "members[0]",
         "Expected to decode Dictionary but found an array instead."},
        {R"({"title":"t","members":[null]})", Kind::valueNotFound, "members[0]",
         "Expected Dictionary value but found null instead."},
        {R"({"title":"t","members":[],"scores":{"ann":1,"bob":true}})", Kind::typeMismatch, "scores.bob",
         "Expected to decode Int64 but found a boolean instead."},
        {R"({"title":"t","members":[],"scores":{"two words":1.5}})", Kind::dataCorrupted, R"(scores["two words"])",
         "Parsed JSON number <1.5> does not fit in Int64."},
        {R"([])", Kind::typeMismatch, "", "Expected to decode Dictionary but found an array instead."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        const auto error = failureOf<Team>(row.json);
        // Stops the test here when decoding succeeded, since the lines below dereference the
        // optional.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), row.kind);
        EXPECT_EQ(error->codingPath().description(), row.path);
        EXPECT_EQ(error->debugDescription(), row.description);
        // what() wraps the description in more text, so only containment is checked; the nested
        // container test pins the full form.
        EXPECT_NE(std::string(error->what()).find(row.description), std::string::npos);
    }
}

// Leniency covers decoding errors only, so the runtime_error from Exploding escapes. The absent
// key yields nullopt without calling Exploding's decode, which would have thrown.
TEST(CodingContainerTests, LenientMembersPassOtherErrorsThrough)
{
    // The library reads a list of pairs that start with a string as an object, so this is {"x":1}
    // and not a nested array.
    const nlohmann::json value = {{"x", 1}};
    const Decoder decoder(value);
    const auto c = decoder.container();
    EXPECT_THROW((void)c.decodeLenient<Exploding>("x"), std::runtime_error);
    EXPECT_EQ(c.decodeLenient<Exploding>("absent").has_value(), false);
}

// Asking for an optional through plain decode still requires the key: null gives nullopt, while
// absence throws. decodeNil makes the same distinction, and allKeys lists a key whose value is
// null.
TEST(CodingContainerTests, OptionalAsRequiredMemberTakesNullButNotAbsence)
{
    const nlohmann::json value = {{"present", nullptr}};
    const auto c = Decoder(value).container();
    EXPECT_EQ(c.decode<std::optional<std::string>>("present"), std::nullopt);
    const auto error = decodingFailure([&] { (void)c.decode<std::optional<std::string>>("absent"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::keyNotFound);
    EXPECT_TRUE(c.decodeNil("present"));
    EXPECT_THROW((void)c.decodeNil("absent"), DecodingError);
    EXPECT_EQ(c.allKeys(), std::vector<std::string>{"present"});
}

// Follows the index through four elements: it moves on a successful read and stays put on a failed
// one, so a caller may try another type on the same element.
TEST(CodingContainerTests, UnkeyedContainerMovesOnlyPastWhatItRead)
{
    const nlohmann::json value = nlohmann::json::parse(R"([1, "two", null, 4])");
    const Decoder decoder(value);
    auto list = decoder.unkeyedContainer();
    EXPECT_EQ(list.count(), 4u);
    EXPECT_EQ(list.decode<int>(), 1);

    // A failed read leaves the element in place for another try.
    EXPECT_THROW((void)list.decode<int>(), DecodingError);
    EXPECT_EQ(list.currentIndex(), 1u);
    // A false answer does not consume the element, which is why the next read still gets "two".
    EXPECT_FALSE(list.decodeNil());
    EXPECT_EQ(list.decode<std::string>(), "two");

    // A null is consumed and moves the index from 2 to 3. At the end of the list the same call
    // also gives nullopt, so isAtEnd is what tells the two apart.
    EXPECT_EQ(list.decodeIfPresent<int>(), std::nullopt); // the null
    EXPECT_EQ(list.currentIndex(), 3u);
    EXPECT_EQ(list.decodeIfPresent<int>(), 4);
    EXPECT_TRUE(list.isAtEnd());
    EXPECT_EQ(list.decodeIfPresent<int>(), std::nullopt);

    // A plain read past the end throws, and its path names the index one past the last element: 4
    // in a list of four.
    const auto error = decodingFailure([&] { (void)list.decode<int>(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::valueNotFound);
    EXPECT_EQ(error->codingPath().description(), "[4]");
    EXPECT_EQ(error->debugDescription(), "Unkeyed container is at end.");
}

TEST(CodingContainerTests, NestedContainersCarryTheirPath)
{
    const nlohmann::json value = nlohmann::json::parse(R"({"outer":[{"inner":[true, 5]}]})");
    // The temporary Decoder is gone after this statement while the containers remain in use; value
    // outlives them all.
    auto outer = Decoder(value).container().nestedUnkeyedContainer("outer");
    // Opening a nested container consumes its element, so the one-element outer list is then at
    // its end.
    auto element = outer.nestedContainer();
    EXPECT_TRUE(outer.isAtEnd());
    auto inner = element.nestedUnkeyedContainer("inner");
    EXPECT_TRUE(inner.decode<bool>());
    EXPECT_EQ(inner.codingPath().description(), "outer[0].inner");
    // The true took index 0, so the number 5 fails at index 1, and the error path adds that index
    // to the container's own path.
    const auto error = decodingFailure([&] { (void)inner.decode<bool>(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->codingPath().description(), "outer[0].inner[1]");
    EXPECT_EQ(error->what(), std::string("DecodingError.typeMismatch at outer[0].inner[1]: Expected to decode Bool "
                                         "but found a number instead."));
}

// Keys shaped like identifiers print bare, joined by dots; the rest go in brackets and quotes with
// inner quotes escaped. Without that, the single key "a.b" would read the same as "a" followed by
// "b".
TEST(CodingContainerTests, PathsPrintUnambiguously)
{
    struct Row {
        CodingPath path;
        std::string text;
    };
    const std::vector<Row> rows = {
        {CodingPath{}, ""},
        {CodingPath{"members", 2, "name"}, "members[2].name"},
        {CodingPath{0, 1}, "[0][1]"},
        {CodingPath{"headers", "Content-Type"}, R"(headers["Content-Type"])"},
        {CodingPath{"a.b", "c"}, R"(["a.b"].c)"},
        {CodingPath{"9lives"}, R"(["9lives"])"},
        {CodingPath{""}, R"([""])"},
        {CodingPath{"quote\"d"}, R"(["quote\"d"])"},
        {CodingPath{"_x9"}, "_x9"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.path.description(), row.text);
    }
    EXPECT_EQ(CodingPath({"a", 1}).appending("b"), CodingPath({"a", 1, "b"}));
    // A text key "1" and a list index 1 are different steps, even though both hold a one.
    EXPECT_NE(CodingPath({"1"}), CodingPath({1}));
}

// Keys come out sorted at each level although the encoders write title and name first, so the text
// can be compared literally.
TEST(CodingContainerTests, ModelRoundTripsWithSortedKeysAndAbsentOptionals)
{
    const Team team{"core", {{"ann", 31, std::nullopt}, {"bob", std::nullopt, 2}}, {{"z", -1}, {"a", 5}}};
    const std::string text = encode(team);
    EXPECT_EQ(text, R"({"members":[{"age":31,"name":"ann"},{"name":"bob","rank":2}],"scores":{"a":5,"z":-1},)"
                    R"("title":"core"})");
    EXPECT_EQ(decode<Team>(text), team);
    // Repeats the round trip through a JSON value, with no text in between.
    EXPECT_EQ(decodeValue<Team>(encodeValue(team)), team);
}

TEST(CodingContainerTests, GenericContainersRoundTrip)
{
    // Inside a list an empty optional is written as null, because leaving it out would shift the
    // positions of later elements.
    const std::vector<std::optional<std::string>> optionals = {"a", std::nullopt, "c"};
    EXPECT_EQ(encode(optionals), R"(["a",null,"c"])");
    EXPECT_EQ(decode<std::vector<std::optional<std::string>>>(encode(optionals)), optionals);

    const std::map<std::string, std::vector<bool>> flags = {{"x", {true, false}}, {"", {}}};
    EXPECT_EQ(encode(flags), R"({"":[],"x":[true,false]})");
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // template argument list.
    EXPECT_EQ((decode<std::map<std::string, std::vector<bool>>>(encode(flags))), flags);

    // A plain byte vector is a list of numbers, not base64.
    EXPECT_EQ(encode(std::vector<std::uint8_t>{0, 1, 255}), "[0,1,255]");
    // 256 is one above what a uint8 holds, and a single bad element fails the whole list.
    EXPECT_THROW((void)decode<std::vector<std::uint8_t>>("[0, 256]"), DecodingError);

    const nlohmann::json raw = nlohmann::json::parse(R"({"any":[1,"x",{"y":null}]})");
    EXPECT_EQ(decode<nlohmann::json>(raw.dump()), raw);
    EXPECT_EQ(encode(raw), raw.dump());
}

TEST(CodingContainerTests, DecodingRefusesValuesNestedBeyondTheLimit)
{
    // A value built in code escapes the parser's limit; the decoder enforces it as well.
    nlohmann::json deep = 1;
    for (int i = 0; i < 10; ++i) {
        // The array factory wraps the value explicitly, one level per pass, so the number ends up
        // inside ten arrays.
        deep = nlohmann::json::array({deep});
    }
    using Nested = std::vector<std::vector<std::vector<std::vector<nlohmann::json>>>>;
    // Nested has four typed list levels above a raw JSON value. With a limit of 3, the failure is
    // reported at the element inside the fourth list, hence four indices in the path.
    DecodingOptions options;
    options.maxDepth = 3;
    const auto error = decodingFailure([&] { (void)decodeValue<Nested>(deep, options); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::dataCorrupted);
    EXPECT_EQ(error->codingPath().description(), "[0][0][0][0]");
    // A limit of 4 is enough although ten arrays are nested: the six below the typed levels are
    // taken as raw JSON and do not trip the limit.
    options.maxDepth = 4;
    EXPECT_NO_THROW((void)decodeValue<Nested>(deep, options));
}

} // namespace
