// Dynamic-IP and multihop units and the user's pair of them.

#include "OVModels/Constants/BuildSettings.hpp"
#include "OVModels/VPN/IDACSettings.hpp"

#include "Support/Coding/Coding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace OVModels;
using Support::Coding::DecodingError;
using Support::Coding::DecodingErrorKind;
using Support::Coding::decode;
using Support::Coding::encode;
using Kind = IDACSdnUnit::Kind;

// Eight texts name fixed units, four rotators and four randomizers. Any other non-empty text
// becomes a dynamicMultihop unit that carries the text itself.
TEST(IDACSdnUnitTests, RawValuesGroupsAndHostNames)
{
    struct Row {
        std::string raw;
        Kind kind;
        bool rotator;
        bool randomizer;
    };
    // The last two rows show the fallback. Matching is case-sensitive, so "Location-Rotator" is no
    // rotator but a multihop unit with that name.
    const std::vector<Row> rows = {
        {"location-rotator", Kind::locationRotator, true, false},
        {"country-rotator", Kind::countryRotator, true, false},
        {"region-rotator", Kind::regionRotator, true, false},
        {"global-rotator", Kind::globalRotator, true, false},
        {"location-randomizer", Kind::locationRandomizer, false, true},
        {"country-randomizer", Kind::countryRandomizer, false, true},
        {"region-randomizer", Kind::regionRandomizer, false, true},
        {"global-randomizer", Kind::globalRandomizer, false, true},
        {"Location-Rotator", Kind::dynamicMultihop, false, false},
        {"de-fra-1", Kind::dynamicMultihop, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.raw);
        const auto unit = IDACSdnUnit::fromRawValue(row.raw);
        ASSERT_TRUE(unit);
        EXPECT_EQ(unit->kind(), row.kind);
        EXPECT_EQ(unit->rawValue(), row.raw);
        EXPECT_EQ(unit->isRotator(), row.rotator);
        EXPECT_EQ(unit->isRandomizer(), row.randomizer);
        EXPECT_EQ(unit->isRotatorOrRandomizer(), row.rotator || row.randomizer);
        // The groups don't overlap and leave no gap: a unit is multihop exactly when it is neither
        // rotator nor randomizer.
        EXPECT_EQ(unit->isMultihop(), !(row.rotator || row.randomizer));
        // A unit is encoded as a bare JSON string, not as an object.
        EXPECT_EQ(encode(*unit), "\"" + row.raw + "\"");
        if (unit->isMultihop()) {
            EXPECT_EQ(unit->exitLocationHostname(), row.raw + std::string(BuildSettings::exitHostDomainSuffix));
        } else {
            EXPECT_EQ(unit->exitLocationHostname(), std::nullopt);
        }
    }
    // Empty text is the one input that gives no unit at all.
    EXPECT_EQ(IDACSdnUnit::fromRawValue(""), std::nullopt);
    const std::optional<IDACSdnUnit> absent;
    // The free functions accept an absent unit and answer false, even isMultihop, so a false from
    // isRotator does not imply a multihop unit.
    EXPECT_FALSE(isRotator(absent) || isRandomizer(absent) || isRotatorOrRandomizer(absent) || isMultihop(absent));

    // Equal by raw value: a multihop unit carrying a fixed unit's text is that unit.
    const auto carried = IDACSdnUnit::dynamicMultihop("global-randomizer");
    // Equality looks at the raw value, not at how the unit was made. Decoding the encoded text
    // then yields the fixed kind, so a round trip settles on globalRandomizer.
    EXPECT_EQ(carried, IDACSdnUnit(Kind::globalRandomizer));
    EXPECT_EQ(decode<IDACSdnUnit>(encode(carried)).kind(), Kind::globalRandomizer);
    // A multihop unit needs its text, which the kind alone can't supply, so this constructor
    // refuses that kind.
    EXPECT_THROW(IDACSdnUnit(Kind::dynamicMultihop), std::invalid_argument);
}

TEST(IDACSdnUnitTests, ExitHostNameOnlyForHostNameLabels)
{
    const std::string suffix = ".exit.example.com";
    const std::vector<std::pair<std::string, bool>> cases = {
        {"de-fra-1", true},
        {"a.b", true},
        {std::string(63, 'a'), true},
        {std::string(64, 'a'), false},
        {"evil.com/", false},
        {"user@evil.com#", false},
        {"host:8080", false},
        {"two words", false},
        {"-lead", false},
        {"trail-", false},
        {"a..b", false},
        {".", false},
        {"\xC3\xA4", false},
        {std::string(1, '\0'), false},
    };
    for (const auto& [unit, ok] : cases) {
        SCOPED_TRACE(unit);
        const auto name = exitHostname(unit, suffix);
        EXPECT_EQ(name.has_value(), ok);
        if (ok) {
            EXPECT_EQ(*name, unit + suffix);
        }
    }
    // The whole name fits 253 bytes.
    std::string labels;
    // Each step adds four bytes, and the loop ends at 235. With the 17-byte suffix that makes 252,
    // which fits; adding ".abcd" gives 257, which does not. The labels are short, so only the
    // total length decides.
    while (labels.size() + suffix.size() + 4 <= 253) {
        labels += labels.empty() ? "abc" : ".abc";
    }
    EXPECT_TRUE(exitHostname(labels, suffix));
    EXPECT_FALSE(exitHostname(labels + ".abcd", suffix));
    // The suffix is appended directly to the unit text, so it has to bring its own leading dot.
    EXPECT_EQ(BuildSettings::exitHostDomainSuffix.front(), '.');
}

// rotateIP only counts when neither unit is given: true then stands for location-rotator, false or
// null for nothing. A null unit counts as not given.
TEST(IDACSettingsTests, DecodingTable)
{
    const auto unit = [](const char* raw) { return IDACSdnUnit::fromRawValue(raw); };
    struct Row {
        std::string json;
        std::optional<IDACSdnUnit> dynamicIp;
        std::optional<IDACSdnUnit> multihop;
    };
    // With a multihop unit present, rotateIP true adds no rotator. With a dynamic unit present the
    // flag isn't even checked for its type, so "yes" passes there.
    const std::vector<Row> rows = {
        {"{}", std::nullopt, std::nullopt},
        {R"({"rotateIP":true})", unit("location-rotator"), std::nullopt},
        {R"({"rotateIP":false})", std::nullopt, std::nullopt},
        {R"({"rotateIP":null})", std::nullopt, std::nullopt},
        {R"({"dynamicIpUnit":null,"rotateIP":true})", unit("location-rotator"), std::nullopt},
        {R"({"multihopUnit":"country-randomizer","rotateIP":true})", std::nullopt, unit("country-randomizer")},
        {R"({"dynamicIpUnit":"global-rotator","rotateIP":"yes"})", unit("global-rotator"), std::nullopt},
        {R"({"dynamicIpUnit":"region-rotator","multihopUnit":"nl-ams"})", unit("region-rotator"), unit("nl-ams")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        const auto settings = decode<IDACSettings>(row.json);
        EXPECT_EQ(settings, IDACSettings(row.dynamicIp, row.multihop));
    }
    // An empty unit text is an error here and not an absent unit. When rotateIP is consulted it
    // must be a real boolean, so 1 and "true" both throw.
    for (const char* text : {R"({"dynamicIpUnit":""})", R"({"multihopUnit":5})", R"({"rotateIP":1})",
                             R"({"rotateIP":"true"})", R"([])"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(decode<IDACSettings>(text), DecodingError);
    }
}

TEST(IDACSettingsTests, EncodingEffectiveUnitAndDescription)
{
    const auto rotator = IDACSdnUnit(Kind::countryRotator);
    const auto multihop = IDACSdnUnit::dynamicMultihop("de-fra");
    // Absent units are omitted, and rotateIP is not written back: settings read from it are saved
    // as dynamicIpUnit.
    EXPECT_EQ(encode(IDACSettings{}), "{}");
    const IDACSettings both(rotator, multihop);
    EXPECT_EQ(encode(both), R"({"dynamicIpUnit":"country-rotator","multihopUnit":"de-fra"})");
    EXPECT_EQ(decode<IDACSettings>(encode(both)), both);
    // When both units are set, the multihop unit wins; the rotator takes effect only on its own.
    EXPECT_EQ(both.effectiveSdnUnit(), multihop);
    EXPECT_EQ(IDACSettings(rotator, std::nullopt).effectiveSdnUnit(), rotator);
    EXPECT_EQ(IDACSettings{}.debugDescription(), "EffectiveUnit: nil, rotatorUnit: OFF, multihopUnit: OFF");
    EXPECT_EQ(both.debugDescription(), "EffectiveUnit: de-fra, rotatorUnit: country-rotator, multihopUnit: de-fra");
    // The slot matters as well as the unit, so the same rotator in the other position makes
    // different settings.
    EXPECT_NE(IDACSettings(rotator, std::nullopt), IDACSettings(std::nullopt, rotator));
}

} // namespace
