/*
 * Pins down how a TypedKey converts between a typed value and the property-list value kept in a
 * suite. Reading runs through tables in expectReads, which store a raw form, read it through the
 * key and check that the stored form is unchanged; writing is checked the other way, by comparing
 * raw suite contents. Point, which is only JSON-codable, and Color, which also has raw values,
 * show which stored form is chosen. Further tests cover change, the read-modify-write operation,
 * under failing encoders, exceptions, threads and a forked process. The last ones check type
 * names, the platform registry's bridges and the core logger.
 */
#include "OVModels/Settings/TypedKey.hpp"
#include "OVModels/tests/SettingsTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <set>
#include <thread>

using OVModels::TypedKey;
using Platform::PropertyListArray;
using Platform::PropertyListData;
using Platform::PropertyListDictionary;
using Platform::PropertyListValue;

namespace {

// Has a JSON coding but no raw representation, so it goes through the JSON bridges. A NaN or
// infinite coordinate makes its encoding fail, which the failure tests below use.
struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
    // Orders by x, then y, as std::set<Point> needs. NaN would break this ordering, so the set
    // test makes its unencodable point with INFINITY instead.
    friend bool operator<(const Point& a, const Point& b) { return std::tie(a.x, a.y) < std::tie(b.x, b.y); }
};

// Both JSON-codable and raw-representable: the store must keep it by raw value.
enum class Color { red, blue };

} // namespace

// Both fields are required: for {"x":1} the decode fails, and a key then returns its default.
// Reals keep their fraction when written, so Point{1, 0.5} is stored as {"x":1.0,"y":0.5}.
template <>
struct Support::Coding::Coding<Point> {
    static Point decode(const Decoder& decoder)
    {
        auto c = decoder.container();
        return Point{c.decode<double>("x"), c.decode<double>("y")};
    }
    static void encode(Encoder& encoder, const Point& point)
    {
        auto c = encoder.container();
        c.encode("x", point.x);
        c.encode("y", point.y);
    }
};

// The coded names are upper case while the raw values further down are lower case, so the stored
// text tells which of the two conversions was used.
template <>
struct Support::Coding::Coding<Color> {
    static Color decode(const Decoder& decoder)
    {
        // Any JSON other than "RED" gives blue without an error, so a failed read of a Color in
        // these tests does not come from here.
        return decoder.json() == "RED" ? Color::red : Color::blue;
    }
    static void encode(Encoder& encoder, const Color& color) { encoder.encodeJSON(color == Color::red ? "RED" : "BLUE"); }
};

// An unrecognised raw value gives nothing instead of an error. A single-value key then falls back
// to its default, and a list key leaves the entry out.
template <>
struct OVModels::RawRepresentation<Color> {
    using RawValue = std::string;
    static RawValue rawValue(const Color& color) { return color == Color::red ? "red" : "blue"; }
    static std::optional<Color> fromRawValue(const RawValue& raw)
    {
        if (raw == "red") return Color::red;
        if (raw == "blue") return Color::blue;
        return std::nullopt;
    }
};

// Having both a coding and a raw representation must not make the bridge choice ambiguous. This
// line fixes only the returned type; that raw values win shows in the write tests. Both
// specialisations have to be declared before this point, because the call uses them.
static_assert(std::is_same_v<decltype(OVModels::bridgeFor<Color>()), std::unique_ptr<OVModels::ValueBridge<Color>>>);

namespace {

using SettingsTestSupport::bytes;
using SettingsTestSupport::idA;
using SettingsTestSupport::idB;

// Adds the table-driven read check to the shared fixture, whose SetUp supplies the suite and the
// recording logger.
class SettingsTypedKeyTest : public SettingsTestSupport::SettingsFixture {
protected:
    template <typename T>
    struct ReadCase {
        std::string label;
        // Nothing here means that the key is absent from the suite during the read.
        std::optional<PropertyListValue> stored;
        T expected;
    };

    // Stores each raw value, reads it through the key, and checks the stored value is untouched.
    template <typename T>
    void expectReads(const TypedKey<T>& key, const std::vector<ReadCase<T>>& cases)
    {
        for (const auto& c : cases) {
            // A failure inside the loop would otherwise give no hint which row of the table it
            // belongs to.
            SCOPED_TRACE(key.keyName() + ": " + c.label);
            if (c.stored) {
                suite->set(key.keyName(), *c.stored);
            } else {
                // Rows of a table share one key, so an absent row has to clear what the row before
                // it stored.
                suite->remove(key.keyName());
            }
            EXPECT_EQ(key.read(*suite), c.expected);
            // For an absent row this also proves that reading the default did not store it.
            EXPECT_EQ(suite->object(key.keyName()), c.stored);
        }
    }
};

// ---- Reading: every stored form, with malformed stored values --------------------------------------

TEST_F(SettingsTypedKeyTest, BooleanReadsNumbersAndWordsElseDefault)
{
    // With a default of true, only the rows expecting false prove a conversion. The text " no" is
    // not trimmed, and data holding the bytes of "no" is not taken as text, so both give the
    // default.
    const TypedKey<bool> defaultTrue{"b", true};
    expectReads<bool>(defaultTrue, {{"missing", std::nullopt, true},
                                    {"false", PropertyListValue(false), false},
                                    {"integer 0", PropertyListValue(0), false},
                                    {"integer 5", PropertyListValue(5), true},
                                    {"real 0.0", PropertyListValue(0.0), false},
                                    {"real 0.5", PropertyListValue(0.5), true},
                                    {"YES", PropertyListValue("YES"), true},
                                    {"no", PropertyListValue("no"), false},
                                    {"F", PropertyListValue("F"), false},
                                    {"0", PropertyListValue("0"), false},
                                    {"maybe", PropertyListValue("maybe"), true},
                                    {"\" no\"", PropertyListValue(" no"), true},
                                    {"date", PropertyListValue(Platform::Date{0}), true},
                                    {"data", PropertyListValue(bytes("no")), true}});
    // The affirmative words are read against a default of false, since with true they could not be
    // told from a fallback.
    const TypedKey<bool> defaultFalse{"b", false};
    expectReads<bool>(defaultFalse, {{"yes in capitals", PropertyListValue("YES"), true},
                                     {"t", PropertyListValue("t"), true},
                                     {"y", PropertyListValue("y"), true},
                                     {"1", PropertyListValue("1"), true},
                                     {"maybe", PropertyListValue("maybe"), false}});
}

TEST_F(SettingsTypedKeyTest, IntegerReadsNumbersAndDecimalTextElseDefault)
{
    // Reals are cut towards zero, so 2.9 gives 2 and -2.9 gives -2, while 1e30 and NaN have no
    // 64-bit value and give the default 7. Text must be a complete decimal integer: the minimum
    // -9223372036854775808 still fits, but 9223372036854775808 is one above the maximum and is
    // refused, not clamped.
    const TypedKey<std::int64_t> key{"i", 7};
    expectReads<std::int64_t>(key, {{"missing", std::nullopt, 7},
                                    {"integer", PropertyListValue(42), 42},
                                    {"true", PropertyListValue(true), 1},
                                    {"real 2.9", PropertyListValue(2.9), 2},
                                    {"real -2.9", PropertyListValue(-2.9), -2},
                                    {"real too large", PropertyListValue(1e30), 7},
                                    {"NaN", PropertyListValue(std::nan("")), 7},
                                    {"text -15", PropertyListValue("-15"), -15},
                                    {"text +3", PropertyListValue("+3"), 3},
                                    {"text minimum", PropertyListValue("-9223372036854775808"), INT64_MIN},
                                    {"text overflowing", PropertyListValue("9223372036854775808"), 7},
                                    {"text with space", PropertyListValue(" 3"), 7},
                                    {"text 3.0", PropertyListValue("3.0"), 7},
                                    {"sign alone", PropertyListValue("-"), 7},
                                    {"empty text", PropertyListValue(""), 7},
                                    {"date", PropertyListValue(Platform::Date{5}), 7}});
}

TEST_F(SettingsTypedKeyTest, RealReadsNumbersAndFloatingPointTextElseDefault)
{
    // The whole text has to be a number: exponents and a leading plus are accepted, so "2.5e3"
    // gives 2500, but a leading space or a trailing "x" leads to the default.
    const TypedKey<double> key{"r", 0.25};
    expectReads<double>(key, {{"missing", std::nullopt, 0.25},
                              {"real", PropertyListValue(1.5), 1.5},
                              {"integer", PropertyListValue(3), 3.0},
                              {"text", PropertyListValue("2.5e3"), 2500.0},
                              {"text with plus", PropertyListValue("+1.5"), 1.5},
                              {"leading space", PropertyListValue(" 1"), 0.25},
                              {"trailing junk", PropertyListValue("1.5x"), 0.25},
                              {"word", PropertyListValue("abc"), 0.25},
                              {"data", PropertyListValue(bytes("1")), 0.25}});
}

TEST_F(SettingsTypedKeyTest, StringReadsTextAndNumbersElseDefault)
{
    // Numbers become text without a needless fraction, so 2.0 reads as "2", and true reads as "1"
    // and not as a word.
    const TypedKey<std::string> key{"s", "default"};
    expectReads<std::string>(key, {{"missing", std::nullopt, "default"},
                                   {"text", PropertyListValue("x"), "x"},
                                   {"integer", PropertyListValue(42), "42"},
                                   {"real", PropertyListValue(1.5), "1.5"},
                                   {"integral real", PropertyListValue(2.0), "2"},
                                   {"boolean", PropertyListValue(true), "1"},
                                   {"date", PropertyListValue(Platform::Date{1}), "default"},
                                   {"array", PropertyListValue(PropertyListArray{"x"}), "default"}});
}

TEST_F(SettingsTypedKeyTest, DateDataAndDictionaryReadOnlyTheirOwnKind)
{
    // These kinds are not converted into one another: a real 12.5 is no date, although a date is
    // built from the same number. With no default given, an optional key then reads as nothing.
    const TypedKey<std::optional<Platform::Date>> date{"d"};
    expectReads<std::optional<Platform::Date>>(date, {{"date", PropertyListValue(Platform::Date{12.5}), Platform::Date{12.5}},
                                                      {"real", PropertyListValue(12.5), std::nullopt},
                                                      {"text", PropertyListValue("2024-01-01"), std::nullopt}});
    const TypedKey<PropertyListData> data{"data", bytes("d")};
    expectReads<PropertyListData>(data, {{"data", PropertyListValue(bytes("abc")), bytes("abc")},
                                         {"text", PropertyListValue("abc"), bytes("d")}});
    // One foreign value rejects the whole dictionary, so {"a": true, "b": 1} does not shrink to
    // the entry for a. The integer 1 is refused here although a plain boolean key would accept it.
    const TypedKey<std::map<std::string, bool>> switches{"dict", {}};
    expectReads<std::map<std::string, bool>>(
        switches, {{"booleans", PropertyListValue(PropertyListDictionary{{"a", true}, {"b", false}}), {{"a", true}, {"b", false}}},
                   {"an integer among them", PropertyListValue(PropertyListDictionary{{"a", true}, {"b", 1}}), {}},
                   {"array", PropertyListValue(PropertyListArray{true}), {}}});
    // The non-empty default shows that a refused dictionary is replaced as a whole: with "b"
    // stored as the text "3", the result is {"x": 1}, not {"a": 2}.
    const TypedKey<std::map<std::string, std::int64_t>> counts{"counts", {{"x", 1}}};
    expectReads<std::map<std::string, std::int64_t>>(
        counts, {{"integers", PropertyListValue(PropertyListDictionary{{"a", 2}}), {{"a", 2}}},
                 {"a text among them", PropertyListValue(PropertyListDictionary{{"a", 2}, {"b", "3"}}), {{"x", 1}}}});
}

TEST_F(SettingsTypedKeyTest, RawValuesMapToCasesAndUnknownOnesToTheDefault)
{
    // Raw values are matched more strictly than plain integers: the real 1.0 is exact and gives
    // darkMode, but the text "0" and the boolean true, which an integer key would convert, give
    // the default.
    const TypedKey<OVModels::AppAppearanceTheme> theme{"ui_appearanceTheme", OVModels::AppAppearanceTheme::followSystem};
    using enum OVModels::AppAppearanceTheme;
    expectReads<OVModels::AppAppearanceTheme>(theme, {{"missing", std::nullopt, followSystem},
                                                      {"0", PropertyListValue(0), lightMode},
                                                      {"exact real 1.0", PropertyListValue(1.0), darkMode},
                                                      {"unknown 7", PropertyListValue(7), followSystem},
                                                      {"text \"0\"", PropertyListValue("0"), followSystem},
                                                      {"boolean", PropertyListValue(true), followSystem}});
    // Reading uses raw values alone. Neither the coded name as text nor its JSON as data is tried
    // as a second choice.
    const TypedKey<std::optional<Color>> color{"color"};
    expectReads<std::optional<Color>>(color, {{"raw value", PropertyListValue("blue"), Color::blue},
                                              {"coded form is no raw value", PropertyListValue("BLUE"), std::nullopt},
                                              {"JSON data", PropertyListValue(bytes("\"RED\"")), std::nullopt}});
}

TEST_F(SettingsTypedKeyTest, RawValueListsDropUnknownEntriesAndRefuseForeignOnes)
{
    // The two kinds of bad entry differ. An unknown raw value is skipped, so blue, purple, blue
    // gives two blues with order and duplicates kept; an entry of the wrong type, such as the
    // integer 1, discards the list and gives the default.
    const TypedKey<std::vector<Color>> colors{"colors", {Color::red}};
    expectReads<std::vector<Color>>(
        colors, {{"missing", std::nullopt, {Color::red}},
                 {"known entries", PropertyListValue(PropertyListArray{"blue", "red"}), {Color::blue, Color::red}},
                 {"an unknown entry", PropertyListValue(PropertyListArray{"blue", "purple", "blue"}), {Color::blue, Color::blue}},
                 {"an entry of another type", PropertyListValue(PropertyListArray{"blue", 1}), {Color::red}},
                 {"not an array", PropertyListValue("blue"), {Color::red}}});
}

TEST_F(SettingsTypedKeyTest, JSONFormsDecodeDataOnly)
{
    // JSON counts only when stored as data; the same JSON stored as text is not decoded. Malformed
    // JSON and a missing field both end in the fallback and not in an exception.
    const TypedKey<std::optional<Point>> point{"p"};
    expectReads<std::optional<Point>>(point, {{"JSON data", PropertyListValue(bytes(R"({"x":1,"y":2.5})")), Point{1, 2.5}},
                                              {"missing field", PropertyListValue(bytes(R"({"x":1})")), std::nullopt},
                                              {"not JSON", PropertyListValue(bytes("garbage")), std::nullopt},
                                              {"JSON as text", PropertyListValue(R"({"x":1,"y":2})"), std::nullopt}});
    // A list of strings is kept as JSON data, so a native property-list array is not read, even
    // when its elements are strings.
    const TypedKey<std::vector<std::string>> names{"api_finderSyncUrlsForScan", {}};
    expectReads<std::vector<std::string>>(
        names, {{"JSON array", PropertyListValue(bytes(R"(["a","b"])")), {"a", "b"}},
                {"property-list array", PropertyListValue(PropertyListArray{"a", "b"}), {}},
                {"an element of another type", PropertyListValue(bytes(R"(["a",1])")), {}}});
    // Each blob is a Base64 text inside the JSON array: "AAE=" stands for the bytes 0 and 1. One
    // text that is not Base64 rejects the whole list.
    const TypedKey<std::vector<PropertyListData>> blobs{"blobs", {}};
    expectReads<std::vector<PropertyListData>>(
        blobs, {{"Base64 texts", PropertyListValue(bytes(R"(["AAE=",""])")), {PropertyListData{0, 1}, PropertyListData{}}},
                {"not Base64", PropertyListValue(bytes(R"(["%%"])")), {}}});
}

TEST_F(SettingsTypedKeyTest, UUIDFormsReadTextOnly)
{
    // Letter case does not matter on reading, but only text is accepted.
    const TypedKey<std::optional<Support::UUID>> id{"deviceId"};
    expectReads<std::optional<Support::UUID>>(id, {{"upper case", PropertyListValue(idA.uuidString()), idA},
                                                  {"lower case", PropertyListValue("0e984725-c51c-4bf4-9960-e1c80e27aba0"), idB},
                                                  {"no identifier", PropertyListValue("nope"), std::nullopt},
                                                  {"data", PropertyListValue(bytes("x")), std::nullopt}});
    // The list is one comma-separated text. A malformed part is dropped and its valid neighbours
    // stay, unlike the JSON lists, where one bad element rejects everything. Empty text means an
    // empty list, which must stay distinct from a missing key, which reads as nothing.
    const TypedKey<std::optional<std::vector<Support::UUID>>> ids{"ui_favouriteClustersIDs"};
    expectReads<std::optional<std::vector<Support::UUID>>>(
        ids, {{"two valid around a malformed part", PropertyListValue(idA.uuidString() + ",not-a-uuid," + idB.uuidString()),
               std::vector{idA, idB}},
              {"empty text", PropertyListValue(""), std::vector<Support::UUID>{}},
              {"missing", std::nullopt, std::nullopt},
              {"array", PropertyListValue(PropertyListArray{idA.uuidString()}), std::nullopt}});
}

TEST_F(SettingsTypedKeyTest, SetsDecodeJSONArraysAndLogEachFailedRead)
{
    // Duplicates in the stored array collapse, so b, a, b gives the two elements a and b.
    const TypedKey<std::set<std::string>> set{"ui_conversationsRequiringMessagesReload", {"d"}};
    expectReads<std::set<std::string>>(set, {{"JSON array", PropertyListValue(bytes(R"(["b","a","b"])")), {"a", "b"}},
                                             {"not data", PropertyListValue("a"), {"d"}}});
    // A stored value of the wrong kind falls back silently; only data that fails to decode, as
    // stored next, is logged.
    EXPECT_TRUE(logged().empty());

    suite->set(set.keyName(), bytes(R"({"a":1})"));
    EXPECT_EQ(set.read(*suite), std::set<std::string>{"d"});
    // The second read repeats the failure on purpose: both reads must log, which gives the two
    // lines expected below.
    EXPECT_EQ(set.read(*suite), std::set<std::string>{"d"});
    const auto lines = logged("Failure decoding data of type Set<String>: ");
    // Stops the test here on a wrong count, because the next lines index into the vector.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].flag, OVLog::LogFlag::error);
    EXPECT_EQ(lines[0].function, "deserialize(_:)");
}

// ---- Writing: the stored forms -------------------------------------------------------------------

TEST_F(SettingsTypedKeyTest, WritesStoreTheDocumentedForms)
{
    using OVModels::AppAppearanceTheme;
    // Each write uses a key of its own, so the whole suite can be compared in one step at the end.
    // The default of a key plays no part in what it writes.
    TypedKey<bool>("b", true).write(false, *suite);
    TypedKey<std::int64_t>("i", 0).write(-5, *suite);
    TypedKey<double>("r", 0).write(0.5, *suite);
    TypedKey<std::string>("s", "").write("text", *suite);
    TypedKey<Platform::Date>("d", {}).write(Platform::Date{-3.25}, *suite);
    TypedKey<PropertyListData>("data", {}).write(bytes("ab"), *suite);
    TypedKey<std::map<std::string, bool>>("dict", {}).write({{"k", true}}, *suite);
    TypedKey<AppAppearanceTheme>("theme", AppAppearanceTheme::followSystem).write(AppAppearanceTheme::darkMode, *suite);
    TypedKey<Color>("color", Color::red).write(Color::blue, *suite);
    TypedKey<std::vector<Color>>("colors", {}).write({Color::blue, Color::red}, *suite);
    TypedKey<std::optional<Point>>("point").write(Point{1, 0.5}, *suite);
    TypedKey<std::vector<std::string>>("names", {}).write({"a", "b"}, *suite);
    // An empty list has to be stored as [] and not left out, since an absent key would read back
    // as the default {"x"}.
    TypedKey<std::vector<std::string>>("empty", {"x"}).write({}, *suite);
    TypedKey<std::vector<PropertyListData>>("blobs", {}).write({PropertyListData{0, 1}}, *suite);
    // A set is written in its sorted order, so b, a is stored as ["a","b"].
    TypedKey<std::set<std::string>>("set", {}).write({"b", "a"}, *suite);
    TypedKey<Support::UUID>("id", {}).write(idB, *suite);
    TypedKey<std::vector<Support::UUID>>("ids", {}).write({idA, idB}, *suite);
    TypedKey<std::vector<Support::UUID>>("noIds", {idA}).write({}, *suite);

    // Expected raw forms: enumerations by raw value (darkMode is the integer 1), Color lists as
    // native arrays, other lists and sets as JSON data, identifiers as text.
    const PropertyListDictionary expected{
        {"b", false},
        {"i", -5},
        {"r", 0.5},
        {"s", "text"},
        {"d", Platform::Date{-3.25}},
        {"data", bytes("ab")},
        {"dict", PropertyListDictionary{{"k", true}}},
        {"theme", 1},
        {"color", "blue"},
        {"colors", PropertyListArray{"blue", "red"}},
        {"point", bytes(R"({"x":1.0,"y":0.5})")},
        {"names", bytes(R"(["a","b"])")},
        {"empty", bytes("[]")},
        {"blobs", bytes(R"(["AAE="])")},
        {"set", bytes(R"(["a","b"])")},
        {"id", "0E984725-C51C-4BF4-9960-E1C80E27ABA0"},
        {"ids", idA.uuidString() + "," + idB.uuidString()},
        {"noIds", ""},
    };
    // Comparing the complete dictionary also catches a write that leaves an additional key behind.
    EXPECT_EQ(suite->dictionaryRepresentation(), expected);
    EXPECT_TRUE(logged().empty());
}

TEST_F(SettingsTypedKeyTest, MissingKeysReadAsDefaultsWithoutWritingThem)
{
    EXPECT_EQ(TypedKey<std::int64_t>("api_currentHostIndex", 0).read(*suite), 0);
    // An optional key may still carry a default, which a missing value then yields in place of
    // nothing.
    EXPECT_EQ(TypedKey<std::optional<std::string>>("opt", "fallback").read(*suite), "fallback");
    EXPECT_EQ(TypedKey<std::optional<std::string>>("opt").read(*suite), std::nullopt);
    EXPECT_TRUE(suite->dictionaryRepresentation().empty());
}

TEST_F(SettingsTypedKeyTest, WritingNothingToAnOptionalKeyRemovesIt)
{
    const TypedKey<std::optional<Platform::Date>> date{"api_lastAntivirusUpdateDate"};
    date.write(Platform::Date{100}, *suite);
    // Makes sure a value was there, as the removal check below would otherwise pass without any
    // removal.
    ASSERT_EQ(date.read(*suite), Platform::Date{100});
    date.write(std::nullopt, *suite);
    // The entry itself has to go; a placeholder left in the suite would be found here.
    EXPECT_FALSE(suite->object(date.keyName()));
    EXPECT_EQ(date.read(*suite), std::nullopt);
}

TEST_F(SettingsTypedKeyTest, AnEncodingFailureIsLoggedAndKeepsTheStoredValue)
{
    const TypedKey<std::optional<Point>> point{"point"};
    point.write(Point{1, 2}, *suite);
    // JSON has no form for NaN, so encoding fails. The write neither throws nor touches the stored
    // point, and the caller learns of the failure only from the log.
    point.write(Point{1, std::nan("")}, *suite);
    EXPECT_EQ(point.read(*suite), (Point{1, 2}));
    auto lines = logged("Failure encoding encodable of type Point: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].flag, OVLog::LogFlag::error);
    EXPECT_EQ(lines[0].function, "save(key:value:userDefaults:)");

    const TypedKey<std::set<Point>> points{"points", {}};
    points.write({Point{0, 0}}, *suite);
    // The set is encoded as a whole: one infinite coordinate makes the write fail and leaves the
    // previous set in place.
    points.write({Point{0, INFINITY}}, *suite);
    EXPECT_EQ(points.read(*suite), (std::set<Point>{Point{0, 0}}));
    EXPECT_EQ(logged("Failure encoding encodable of type Set<Point>: ").size(), 1u);
}

TEST_F(SettingsTypedKeyTest, AWriteTheSuiteRefusesIsLoggedNotThrown)
{
    const TypedKey<std::string> text{"s", ""};
    text.write("kept", *suite);
    // These bytes are not valid UTF-8. The refusal comes from the suite and not from an encoder,
    // so it is logged under the key's name, and the earlier text stays.
    EXPECT_NO_THROW(text.write(std::string("\xff\xfe"), *suite));
    EXPECT_EQ(text.read(*suite), "kept");
    EXPECT_EQ(logged("Failure writing s: ").size(), 1u);
}

// ---- In-place changes ------------------------------------------------------------------------------

TEST_F(SettingsTypedKeyTest, IncrementingAMissingKeyStoresDefaultPlusOne)
{
    const TypedKey<std::int64_t> count{"vpnStats_connectTotalCount", 10};
    // With nothing stored, the change starts from the default 10 and stores 11. The result true
    // reports that the value was written.
    EXPECT_TRUE(count.change(*suite, [](std::int64_t& value) { ++value; }));
    EXPECT_EQ(suite->object(count.keyName()), PropertyListValue(11));
}

TEST_F(SettingsTypedKeyTest, ChangesToOptionalKeysCanRemoveThem)
{
    const TypedKey<std::optional<std::string>> name{"name"};
    name.write("x", *suite);
    // Resetting the optional inside the change has the same effect as writing nothing: the key is
    // removed.
    EXPECT_TRUE(name.change(*suite, [](std::optional<std::string>& value) { value.reset(); }));
    EXPECT_FALSE(suite->object("name"));
}

TEST_F(SettingsTypedKeyTest, AChangeOverAnUnconvertibleValueLeavesItAlone)
{
    const TypedKey<std::vector<std::string>> list{"vpnStats_osEvents", {}};
    // Data that a plain read would answer with the default. A change must not start from that
    // default, because writing back ["x"] would destroy content it could not read, so it returns
    // false, logs and keeps the bytes.
    suite->set(list.keyName(), bytes("{written by a newer version"));
    EXPECT_FALSE(list.change(*suite, [](auto& values) { values.push_back("x"); }));
    EXPECT_EQ(suite->object(list.keyName()), PropertyListValue(bytes("{written by a newer version")));
    EXPECT_EQ(logged("Kept the unreadable value of vpnStats_osEvents").size(), 1u);
}

TEST_F(SettingsTypedKeyTest, AChangeThatFailsToEncodeKeepsTheStoredValueAndIsLogged)
{
    const TypedKey<std::vector<Point>> list{"points", {}};
    list.write({Point{1, 1}}, *suite);
    // The mutation itself succeeds and only the encoding of the new list fails. The result is
    // false, and the list with the single point (1, 1) remains.
    EXPECT_FALSE(list.change(*suite, [](auto& values) { values.push_back(Point{NAN, 0}); }));
    EXPECT_EQ(list.read(*suite), (std::vector<Point>{Point{1, 1}}));
    EXPECT_EQ(logged("Failure encoding encodable of type Array<Point>: ").size(), 1u);
}

TEST_F(SettingsTypedKeyTest, AnAbandonedChangeStillWritesBackAndRethrows)
{
    const TypedKey<std::vector<std::string>> list{"list", {}};
    // There is no rollback: what the callback did before throwing is written back, and then the
    // exception reaches the caller. A callback that may throw should therefore leave its value in
    // a state worth storing.
    EXPECT_THROW(list.change(*suite,
                             [](auto& values) {
                                 values.push_back("first");
                                 throw std::runtime_error("stop");
                             }),
                 std::runtime_error);
    EXPECT_EQ(list.read(*suite), std::vector<std::string>{"first"});
}

TEST_F(SettingsTypedKeyTest, ConcurrentChangesLoseNoUpdate)
{
    // Four threads add 100 each, so the total must be 400. A lower count would mean that two
    // changes read the same old value, so change has to cover the read and the write as one step.
    const TypedKey<std::int64_t> count{"count", 0};
    constexpr int perThread = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The lambda captures the key by reference and reaches the suite through the fixture,
        // which works because the threads are joined before the test body ends.
        threads.emplace_back([&] {
            for (int i = 0; i < perThread; ++i) {
                count.change(*suite, [](std::int64_t& value) { ++value; });
            }
        });
    }
    // Joining has to come before the final read, and also before the vector is destroyed, since
    // destroying a joinable thread ends the program.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(count.read(*suite), 4 * perThread);
}

TEST_F(SettingsTypedKeyTest, ChangesFromTwoProcessesLoseNoUpdate)
{
    const TypedKey<std::int64_t> count{"count", 0};
    // Stores the starting value before the fork, so both processes begin from the same entry.
    count.write(0, *suite);
    constexpr int perProcess = 50;
    // After the fork each process has its own copy of memory, so a mutex held in ordinary memory
    // cannot keep them apart. The exclusion in change has to work across processes for the total
    // to come out right.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        for (int i = 0; i < perProcess; ++i) {
            count.change(*suite, [](std::int64_t& value) { ++value; });
        }
        // Leaves at once, without exit handlers or the fixture's teardown, and keeps the child
        // from returning into the test runner and running further tests a second time.
        _exit(0);
    }
    for (int i = 0; i < perProcess; ++i) {
        count.change(*suite, [](std::int64_t& value) { ++value; });
    }
    int status = 0;
    // The child has to be finished before the count is read, or some of its 50 increments could
    // still be missing.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Tells a child that crashed or stopped early from a lost update, which would show only as a
    // total below 100.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(count.read(*suite), 2 * perProcess);
}

TEST(SettingsTypeNameTest, NamesAreShortAndUnqualified)
{
    // These names appear in the log lines checked above, for example "Failure decoding data of
    // type Set<String>". Changing them changes the log text.
    EXPECT_EQ(OVModels::SettingsTypeName<std::set<std::string>>::name(), "Set<String>");
    EXPECT_EQ(OVModels::SettingsTypeName<std::vector<Point>>::name(), "Array<Point>");
    // The inner parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    EXPECT_EQ((OVModels::SettingsTypeName<std::map<std::string, std::int64_t>>::name()), "Dictionary<String, Int>");
}

} // namespace

namespace {

// Saves through the platform's own registry and expects the forms that TypedKey writes, so either
// way of access can read what the other stored.
TEST_F(SettingsTypedKeyTest, ThePlatformRegistryUsesTheSameBridges)
{
    // Raw values win over JSON for a type that has both.
    Platform::DefaultsSerializable<Color>::bridge()->save("color", Color::red, *suite);
    // The list form follows its element type: Color gives a native array of raw values, while a
    // list of points becomes JSON data, even when it is empty.
    Platform::DefaultsSerializable<Color>::arrayBridge()->save("colors", std::vector{Color::blue}, *suite);
    Platform::DefaultsSerializable<Point>::bridge()->save("point", Point{2, 3}, *suite);
    Platform::DefaultsSerializable<Point>::arrayBridge()->save("points", std::vector<Point>{}, *suite);
    EXPECT_EQ(suite->dictionaryRepresentation(), (PropertyListDictionary{{"color", "red"},
                                                                         {"colors", PropertyListArray{"blue"}},
                                                                         {"point", bytes(R"({"x":2.0,"y":3.0})")},
                                                                         {"points", bytes("[]")}}));
    EXPECT_EQ(Platform::DefaultsSerializable<Color>::bridge()->get("color", *suite), Color::red);
    // Deserializing works on a bare value without a suite, and JSON integers are accepted for the
    // real coordinates.
    EXPECT_EQ(Platform::DefaultsSerializable<Point>::bridge()->deserialize(bytes(R"({"x":2,"y":3})")), (Point{2, 3}));
}

// Runs without the settings fixture, because it needs the logger that coreLogger supplies itself
// and not the recording one.
TEST(SettingsCoreLoggerTest, IsOneLoggerOfTheModelsBundle)
{
    // Whatever the logger made here writes goes below a temporary root.
    TestSupport::TempRoot root;
    // The main bundle set here carries no CFBundleName, so the name checked at the end cannot have
    // come from it.
    Platform::Bundle::setMain(std::make_shared<Platform::Bundle>(
        root.path(), nlohmann::json{{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct.Antivirus"}}));
    // Clears any logger put in place for testing, so that the call below does not return it.
    OVModels::setCoreLoggerForTesting(nullptr);
    std::shared_ptr<OVLog::OVLogger> first;
    ::testing::internal::CaptureStdout();
    EXPECT_NO_THROW(first = OVModels::coreLogger());
    ::testing::internal::GetCapturedStdout();
    // Reset before the assertions, so that a failing ASSERT cannot leave this bundle set for later
    // tests.
    Platform::Bundle::setMain(nullptr);
    ASSERT_TRUE(first);
    // The main bundle has been reset by now, yet the same object must come back: the logger is
    // kept and not made anew for each call.
    EXPECT_EQ(first, OVModels::coreLogger());
    ASSERT_TRUE(first->bundle()->infoDictionary());
    EXPECT_EQ(first->bundle()->infoDictionary()->value("CFBundleName", ""), "OVModels");
}

} // namespace
