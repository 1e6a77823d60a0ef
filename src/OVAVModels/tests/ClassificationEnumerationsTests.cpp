/*
 * Checks how the antivirus enumerations turn into raw values and back, and how they read and write
 * JSON. The first two tests call the conversion functions directly, with numbers past both ends of
 * the valid ranges and with near-miss texts. The third goes through the Coding layer, where a
 * value that names no case must surface as a DecodingError of the right kind instead of an empty
 * optional.
 */
#include "OVAVModels/AntivirusEnumerations.hpp"

#include <gtest/gtest.h>

using namespace OVAVModels;
namespace Coding = Support::Coding;

TEST(ClassificationEnumerationsTests, integerRawValuesBothWays)
{
    struct Row {
        const char* type;
        std::int64_t raw;
        std::optional<std::int64_t> roundTrip; // the raw value of the case made, none for no case
    };
    // The four lambdas give differently typed conversions one signature, so one loop can compare
    // them; each goes from number to case and back to number.
    const auto scan = [](std::int64_t raw) -> std::optional<std::int64_t> {
        const auto value = antivirusScanResultTypeFromRawValue(raw);
        return value ? std::optional(rawValue(*value)) : std::nullopt;
    };
    const auto file = [](std::int64_t raw) -> std::optional<std::int64_t> {
        const auto value = antivirusFileTypeFromRawValue(raw);
        return value ? std::optional(rawValue(*value)) : std::nullopt;
    };
    const auto trusted = [](std::int64_t raw) -> std::optional<std::int64_t> {
        const auto value = antivirusTrustedAppTypeFromRawValue(raw);
        return value ? std::optional(rawValue(*value)) : std::nullopt;
    };
    const auto event = [](std::int64_t raw) -> std::optional<std::int64_t> {
        const auto value = antivirusFileEventTypeFromRawValue(raw);
        return value ? std::optional(rawValue(*value)) : std::nullopt;
    };
    // From -1 to 6 the loop passes the lowest and highest case of each enumeration.
    for (std::int64_t raw = -1; raw <= 6; ++raw) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(scan(raw), raw >= 0 && raw <= 4 ? std::optional(raw) : std::nullopt);
        // File types are not consecutive: 3 lies between two valid numbers and must be refused, so
        // a plain range check would not do.
        EXPECT_EQ(file(raw), raw == 1 || raw == 2 || raw == 4 ? std::optional(raw) : std::nullopt);
        EXPECT_EQ(trusted(raw), raw == 0 || raw == 1 ? std::optional(raw) : std::nullopt);
        EXPECT_EQ(event(raw), raw == 0 || raw == 1 ? std::optional(raw) : std::nullopt);
    }
    // The loop would still pass if two cases swapped their numbers, so some are pinned by name
    // here.
    EXPECT_EQ(antivirusFileTypeFromRawValue(4), AntivirusFileType::regular);
    EXPECT_EQ(antivirusFileTypeFromRawValue(1), AntivirusFileType::archive);
    EXPECT_EQ(antivirusFileTypeFromRawValue(2), AntivirusFileType::inArchive);
    EXPECT_EQ(rawValue(AntivirusFileType::regular), 4);
    EXPECT_EQ(antivirusScanResultTypeFromRawValue(3), AntivirusScanResultType::error);
    EXPECT_EQ(antivirusScanResultTypeFromRawValue(4), AntivirusScanResultType::finished);
    EXPECT_EQ(antivirusFileEventTypeFromRawValue(1), AntivirusFileEventType::trackMalwareName);
}

TEST(ClassificationEnumerationsTests, malwareTypesMatchWholeLowerCaseText)
{
    const auto& all = antivirusMalwareTypeAllCases();
    ASSERT_EQ(all.size(), 19u);
    EXPECT_EQ(all.front(), AntivirusMalwareType::adware);
    EXPECT_EQ(all.back(), AntivirusMalwareType::worm);
    for (const auto type : all) {
        EXPECT_EQ(antivirusMalwareTypeFromRawValue(rawValue(type)), type) << rawValue(type);
    }
    EXPECT_EQ(antivirusMalwareTypeFromRawValue("heuristic"), AntivirusMalwareType::heuristic);
    EXPECT_EQ(rawValue(AntivirusMalwareType::riskware), "riskware");
    // Matching is exact: a capital letter, a trailing space, a shortened word or an added letter
    // is enough to be refused.
    for (const char* text : {"HEURISTIC", "Heuristic", "heuristic ", "", "heur", "worms"}) {
        EXPECT_FALSE(antivirusMalwareTypeFromRawValue(text)) << text;
    }
}

TEST(ClassificationEnumerationsTests, jsonFormsAndTheirFailures)
{
    EXPECT_EQ(Coding::encode(AntivirusTrustedAppType::ransomwareShield), "1");
    EXPECT_EQ(Coding::encode(AntivirusFileType::regular), "4");
    EXPECT_EQ(Coding::encode(AntivirusScanResultType::suspicious), "2");
    EXPECT_EQ(Coding::encode(AntivirusMalwareType::trojan), R"("trojan")");
    EXPECT_EQ(Coding::decode<AntivirusFileType>("1"), AntivirusFileType::archive);
    EXPECT_EQ(Coding::decode<AntivirusMalwareType>(R"("worm")"), AntivirusMalwareType::worm);

    using Kind = Coding::DecodingError::Kind;
    struct Bad {
        const char* json;
        std::function<void(const char*)> decode;
        Kind kind;
        const char* mentions;
    };
    // The tag's value is never used, only its type; the returned lambda captures nothing, so the
    // table can store it as a plain function of the text.
    const auto as = [](auto tag) {
        return [](const char* json) { Coding::decode<decltype(tag)>(json); };
    };
    // A number or text that names no case is corrupted data; a value of the wrong JSON type is a
    // mismatch. 1.5 counts as corrupted, being a number but not a whole one, and null has a kind
    // of its own.
    const std::vector<Bad> cases{
        {"3", as(AntivirusFileType{}), Kind::dataCorrupted, "AntivirusFileType"},
        {"5", as(AntivirusScanResultType{}), Kind::dataCorrupted, "AntivirusScanResultType"},
        {"2", as(AntivirusTrustedAppType{}), Kind::dataCorrupted, "2"},
        {R"("Trojan")", as(AntivirusMalwareType{}), Kind::dataCorrupted, "\"Trojan\""},
        {R"("1")", as(AntivirusTrustedAppType{}), Kind::typeMismatch, ""},
        {"true", as(AntivirusScanResultType{}), Kind::typeMismatch, ""},
        {"1.5", as(AntivirusFileType{}), Kind::dataCorrupted, ""},
        {"4", as(AntivirusMalwareType{}), Kind::typeMismatch, ""},
        {"null", as(AntivirusFileType{}), Kind::valueNotFound, ""},
    };
    for (const auto& bad : cases) {
        try {
            bad.decode(bad.json);
            // Reached only when nothing was thrown; without it a text that decodes would pass
            // unnoticed.
            ADD_FAILURE() << bad.json << " decoded";
        } catch (const Coding::DecodingError& error) {
            EXPECT_EQ(error.kind(), bad.kind) << bad.json << ": " << error.what();
            EXPECT_NE(std::string(error.what()).find(bad.mentions), std::string::npos) << error.what();
        }
    }
}
