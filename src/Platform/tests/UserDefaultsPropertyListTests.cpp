/*
 * Pins down how property list values are written as tagged JSON, where "t" names the kind and "v"
 * holds the content, and how such JSON is read back. Round trips go through real text by way of
 * throughText, so a distinction that plain JSON text would lose shows up as a failure. The other
 * tests cover typed access, malformed input, the nesting limit and the conversion between dates
 * and clock time.
 */
#include "Platform/UserDefaults/PropertyListValue.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace {

using Platform::PropertyListArray;
using Platform::PropertyListData;
using Platform::PropertyListDate;
using Platform::PropertyListDecodingError;
using Platform::PropertyListDictionary;
using Platform::PropertyListType;
using Platform::PropertyListValue;
using nlohmann::json;

PropertyListValue throughText(const PropertyListValue& value)
{
    // Dumps and parses instead of passing the json object on, because only text shows whether 1.0
    // comes back as a real.
    return PropertyListValue::fromTaggedJson(json::parse(value.toTaggedJson().dump()));
}

struct RoundTripCase {
    const char* label;
    PropertyListValue value;
    PropertyListType type;
};

TEST(UserDefaultsPropertyList, EveryKindSurvivesTheTaggedJsonAsItself)
{
    const double inf = std::numeric_limits<double>::infinity();
    // JSON has no number for NaN or infinity, and the library dumps them as null, which the
    // decoder refuses for a real, so they need a form of their own. The data cases run through
    // lengths zero to three because base64 padding depends on the length modulo 3; FB FF BF
    // encodes to +/+/, the two characters beyond letters and digits.
    const RoundTripCase cases[] = {
        {"true", true, PropertyListType::boolean},
        {"false", false, PropertyListType::boolean},
        {"zero", 0, PropertyListType::integer},
        {"int64 min", std::numeric_limits<std::int64_t>::min(), PropertyListType::integer},
        {"int64 max", std::numeric_limits<std::int64_t>::max(), PropertyListType::integer},
        {"whole real", 1.0, PropertyListType::real},
        {"fraction", -0.1, PropertyListType::real},
        {"huge real", 1e300, PropertyListType::real},
        {"nan", std::numeric_limits<double>::quiet_NaN(), PropertyListType::real},
        {"infinity", inf, PropertyListType::real},
        {"minus infinity", -inf, PropertyListType::real},
        {"empty text", "", PropertyListType::string},
        {"text", "h\xC3\xA9llo \"q\"\n\t/", PropertyListType::string},
        {"reference date", PropertyListDate{0.0}, PropertyListType::date},
        {"date", PropertyListDate{631152000.25}, PropertyListType::date},
        {"empty data", PropertyListData{}, PropertyListType::data},
        {"data, one byte", PropertyListData{0xFF}, PropertyListType::data},
        {"data, two bytes", PropertyListData{0x00, 0x01}, PropertyListType::data},
        {"data, three bytes", PropertyListData{0xFB, 0xFF, 0xBF}, PropertyListType::data},
        {"data, binary", PropertyListData{0, 1, 2, 3, 250, 251, 252, 253, 254, 255}, PropertyListType::data},
        {"empty array", PropertyListArray{}, PropertyListType::array},
        {"mixed array", PropertyListArray{1, 1.0, true, "1", PropertyListDate{1}, PropertyListData{1}},
         PropertyListType::array},
        {"empty dictionary", PropertyListDictionary{}, PropertyListType::dictionary},
        {"nested dictionary",
         PropertyListDictionary{{"a", PropertyListArray{PropertyListDictionary{{"b", 2.5}}}}, {"", false}},
         PropertyListType::dictionary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.value.type(), c.type);
        const auto back = throughText(c.value);
        EXPECT_EQ(back.type(), c.type);
        // The NaN case has to pass here too, so value equality treats NaN as equal to itself,
        // unlike == on doubles.
        EXPECT_EQ(back, c.value);
    }
}

TEST(UserDefaultsPropertyList, OneTrueOneAndOnePointZeroStayDistinct)
{
    const std::vector<PropertyListValue> values = {
        1, 1.0, true, "1", PropertyListDate{1.0}, PropertyListData{1}, PropertyListArray{1},
        PropertyListDictionary{{"1", 1}},
    };
    for (std::size_t i = 0; i < values.size(); ++i) {
        for (std::size_t j = 0; j < values.size(); ++j) {
            // Both loops cover the full range, so each pair is compared in both orders.
            EXPECT_EQ(values[i] == values[j], i == j) << i << " vs " << j;
            EXPECT_EQ(throughText(values[i]) == values[j], i == j) << i << " vs " << j;
        }
    }
    EXPECT_EQ(PropertyListValue(1.0).toTaggedJson().dump(), R"({"t":"real","v":1.0})");
    EXPECT_EQ(PropertyListValue(5).toTaggedJson().dump(), R"({"t":"int","v":5})");
    // Two bytes are 16 bits: 000000, 000000 and 0001 filled up with two zeros give A, A and E, and
    // one = pads the group to four.
    EXPECT_EQ(PropertyListValue(PropertyListData{0, 1}).toTaggedJson().dump(), R"({"t":"data","v":"AAE="})");
}

TEST(UserDefaultsPropertyList, AccessorsAnswerOnlyForTheHeldType)
{
    const PropertyListValue values[] = {true, 7, 2.5, "x", PropertyListDate{3}, PropertyListData{4},
                                        PropertyListArray{5}, PropertyListDictionary{{"k", 6}}};
    for (const auto& v : values) {
        SCOPED_TRACE(v.description());
        const auto t = v.type();
        // Accessors return a pointer that is null for the other kinds; nothing is converted, so
        // the integer 7 does not answer as a real or a bool.
        EXPECT_EQ(v.asBool() != nullptr, t == PropertyListType::boolean);
        EXPECT_EQ(v.asInteger() != nullptr, t == PropertyListType::integer);
        EXPECT_EQ(v.asReal() != nullptr, t == PropertyListType::real);
        EXPECT_EQ(v.asString() != nullptr, t == PropertyListType::string);
        EXPECT_EQ(v.asDate() != nullptr, t == PropertyListType::date);
        EXPECT_EQ(v.asData() != nullptr, t == PropertyListType::data);
        EXPECT_EQ(v.asArray() != nullptr, t == PropertyListType::array);
        EXPECT_EQ(v.asDictionary() != nullptr, t == PropertyListType::dictionary);
    }
    EXPECT_EQ(*PropertyListValue(7).asInteger(), 7);
    EXPECT_EQ(*PropertyListValue("lit").asString(), "lit"); // a literal is text, not a bool
    EXPECT_EQ(PropertyListValue(5u).type(), PropertyListType::integer);
    // The largest uint64 does not fit a signed 64-bit integer; it throws rather than wrapping
    // round to -1.
    EXPECT_THROW((void)PropertyListValue(std::numeric_limits<std::uint64_t>::max()), std::out_of_range);
}

TEST(UserDefaultsPropertyList, MalformedTaggedValuesAreRejected)
{
    // An integer written as 1.0 is refused, and 9223372036854775808 is one more than int64 can
    // hold. Base64 must be in its one exact form: AAE lacks its padding, A=== carries only 6 bits,
    // less than a byte, and in AB== the B leaves nonzero bits over after the first byte.
    const char* texts[] = {
        R"(5)",
        R"({"t":"int"})",
        R"({"v":1})",
        R"({"t":"int","v":1,"x":0})",
        R"({"t":1,"v":1})",
        R"({"t":"long","v":1})",
        R"({"t":"bool","v":1})",
        R"({"t":"int","v":1.5})",
        R"({"t":"int","v":1.0})",
        R"({"t":"int","v":"5"})",
        R"({"t":"int","v":9223372036854775808})",
        R"({"t":"real","v":"1.0"})",
        R"({"t":"real","v":null})",
        R"({"t":"date","v":true})",
        R"({"t":"string","v":5})",
        R"({"t":"data","v":"AAE"})",
        R"({"t":"data","v":"A==="})",
        R"({"t":"data","v":"AB=="})",
        R"({"t":"data","v":"AA=A"})",
        R"({"t":"data","v":"AA E"})",
        R"({"t":"data","v":[0,1]})",
        R"({"t":"array","v":{}})",
        R"({"t":"array","v":[1]})",
        R"({"t":"dict","v":[]})",
        R"({"t":"dict","v":{"a":true}})",
        R"({"t":"dict","v":{"a":{"t":"int","v":0.5}}})",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // Each text is valid JSON; a syntax error would raise the library's own exception and not
        // count as the expected one.
        EXPECT_THROW(PropertyListValue::fromTaggedJson(json::parse(text)), PropertyListDecodingError);
    }
}

TEST(UserDefaultsPropertyList, NestingIsBoundedBothWays)
{
    // The empty array is wrapped maxDepth times. With a limit of 2 that gives [[[]]], whose
    // innermost array is at depth 2 when the outermost is at 0.
    PropertyListValue deep = PropertyListArray{};
    for (int i = 0; i < PropertyListValue::maxDepth; ++i) {
        deep = PropertyListArray{deep};
    }
    EXPECT_EQ(throughText(deep), deep); // exactly at the limit

    // One level more can still be built; it is encoding that refuses it.
    const PropertyListValue tooDeep = PropertyListArray{deep};
    EXPECT_THROW(tooDeep.toTaggedJson(), std::invalid_argument);

    std::string text = R"({"t":"int","v":1})";
    // The <= wraps once more than the loop above, which puts the integer at depth maxDepth + 1.
    for (int i = 0; i <= PropertyListValue::maxDepth; ++i) {
        text = R"({"t":"array","v":[)" + text + "]}";
    }
    EXPECT_THROW(PropertyListValue::fromTaggedJson(json::parse(text)), PropertyListDecodingError);
}

TEST(UserDefaultsPropertyList, DatesCountSecondsFromTheReferenceDate)
{
    using namespace std::chrono;
    // 978307200 is the reference date in Unix seconds, so the start of 2021 comes to 1609459200 -
    // 978307200 = 631152000.
    const system_clock::time_point reference{seconds(978307200)};
    EXPECT_EQ(PropertyListDate::fromTimePoint(reference).secondsSinceReferenceDate, 0.0);
    const system_clock::time_point newYear2021{seconds(1609459200)};
    EXPECT_EQ(PropertyListDate::fromTimePoint(newYear2021).secondsSinceReferenceDate, 631152000.0);
    EXPECT_EQ(PropertyListDate{-1.5}.toTimePoint(), reference - milliseconds(1500));

    const auto now = system_clock::now();
    const auto back = PropertyListDate::fromTimePoint(now).toTimePoint();
    EXPECT_LE(back > now ? back - now : now - back, microseconds(1)); // double keeps ~0.1 µs here

    // A clock time can hold neither NaN nor 1e300 seconds, so the conversion must throw instead of
    // returning a meaningless time.
    EXPECT_THROW(PropertyListDate{std::nan("")}.toTimePoint(), std::range_error);
    EXPECT_THROW(PropertyListDate{1e300}.toTimePoint(), std::range_error);
}

} // namespace
