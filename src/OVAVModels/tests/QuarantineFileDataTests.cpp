/*
 * These tests pin down how QuarantineFileData behaves as a value and as JSON, both alone and
 * inside a record list. Two builders, one with the optional values left empty and one with them
 * filled, supply the records, and minimalWith turns the first into JSON with a single member
 * altered. Most tests encode a record, adjust the text if needed, decode it and compare the
 * outcome with the builder's record, so they rely on operator== noticing differences; a separate
 * test changes fields to show that it does. The list tests add the element index, element id and
 * path that a failure has to report.
 */
#include "OVAVModels/QuarantineFileData.hpp"
#include "OVAVModels/RecordListCoding.hpp"

#include <gtest/gtest.h>

using namespace OVAVModels;
namespace Coding = Support::Coding;
using Kind = Coding::DecodingError::Kind;

namespace {

// The six nullopt arguments leave the optional members empty, and the arguments left out at the
// end fall back to the constructor's defaults, which equalityCoversEveryFieldAndDisplayState
// checks. The date's fraction .125 is a power of two, so the double holds it exactly.
QuarantineFileData minimalRecord()
{
    return QuarantineFileData("6F1C2E1A-0B9E-4C52-9C0D-3E2B8D1F7A10", "/home/ann/eicar.com", "/home/ann/eicar.com",
                              Platform::Date{787654321.125}, AntivirusScanResultType::infected, "eicar.com", "com",
                              68, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              true);
}

// The values are chosen to break a careless codec. The size is 2^53 + 1, which a double cannot
// hold: a detour through one would give 9007199254740992. The date is tiny and negative, and the
// message contains a quote and a newline that need escaping. Display flags and status differ from
// the constructor defaults, so a lost member shows up.
QuarantineFileData fullRecord()
{
    return QuarantineFileData("B2", "/media/usb/x.zip", "/var/lib/orvanta/Quarantine", Platform::Date{-1.0e-7},
                              AntivirusScanResultType::suspicious, "x.zip", "zip", 9007199254740993,
                              ScanType::externalScan("/media/usb"), AntivirusFileType::inArchive,
                              std::string("NSFileTypeRegular"), std::string("EICAR-Test-File"),
                              std::string("found \"it\"\n"), AntivirusMalwareType::virus, false, true, true, true,
                              QuarantineFileData::FileStatus::restored);
}

// The minimal record's JSON with one member replaced ("=null" / "=<json>") or removed ("-").
std::string minimalWith(const std::string& member, const std::string& change)
{
    // The change is plain JSON text, so a string needs its own quotes: "68.5" sets a number,
    // "\"68\"" a string. Assigning also inserts a member the minimal JSON lacks, which is how
    // "scanType" can be set to null. "-" is not valid JSON, so it cannot clash with a real value.
    nlohmann::json object = nlohmann::json::parse(Coding::encode(minimalRecord()));
    if (change == "-") {
        object.erase(member);
    } else {
        object[member] = nlohmann::json::parse(change);
    }
    return object.dump();
}

} // namespace

TEST(QuarantineFileDataTests, roundTripsExactly)
{
    for (const auto& record : {minimalRecord(), fullRecord()}) {
        const std::string json = Coding::encode(record);
        EXPECT_EQ(Coding::decode<QuarantineFileData>(json), record) << json;
    }
    const auto minimal = nlohmann::json::parse(Coding::encode(minimalRecord()));
    // Empty optionals are left out rather than written as null: the full record has 19 members,
    // and 19 minus the six optionals listed below is 13.
    EXPECT_EQ(minimal.size(), 13u);
    for (const char* optional : {"scanType", "fileType", "systemFileType", "malwareName", "malwareMessage",
                                 "malwareType"}) {
        EXPECT_FALSE(minimal.contains(optional)) << optional;
    }
    const auto full = nlohmann::json::parse(Coding::encode(fullRecord()));
    EXPECT_EQ(full.size(), 19u);
    // The scan type is an object keyed by its case name with the text under "_0", while fileType
    // and fileStatus are integers and malwareType is a string. Stored data depends on these forms.
    EXPECT_EQ(full["scanType"], nlohmann::json::parse(R"({"externalScan":{"_0":"/media/usb"}})"));
    EXPECT_EQ(full["fileType"], 2);
    EXPECT_EQ(full["malwareType"], "virus");
    EXPECT_EQ(full["fileStatus"], 2);
    EXPECT_EQ(full["size"], 9007199254740993);
    // The date is the double itself, fraction included.
    EXPECT_EQ(minimal["date"].get<double>(), 787654321.125);
    EXPECT_EQ(Coding::decode<QuarantineFileData>(Coding::encode(fullRecord())).date().secondsSinceReferenceDate,
              -1.0e-7);
}

TEST(QuarantineFileDataTests, membersRequiredOptionalAndNull)
{
    // Each row alters one member of the minimal record. A row without a failure must decode to a
    // record equal to minimalRecord(), so a null optional counts as absent and an unknown member
    // is ignored.
    struct Row {
        const char* member;
        const char* change;
        std::optional<Kind> failure; // none: decodes
    };
    // Four kinds of failure are kept apart. A required member that is null gives valueNotFound,
    // and a removed one keyNotFound, even for isSelected, which has a constructor default. A wrong
    // JSON type gives typeMismatch; a number or string of the right type but with an unusable
    // value gives dataCorrupted. The size 9223372036854775808 is 2^63, one more than a signed
    // 64-bit integer can hold.
    const std::vector<Row> rows{
        {"malwareName", "null", std::nullopt},
        {"scanType", "null", std::nullopt},
        {"malwareType", "null", std::nullopt},
        {"unknownMember", "[1,2]", std::nullopt},
        {"path", "null", Kind::valueNotFound},
        {"path", "-", Kind::keyNotFound},
        {"isSelected", "-", Kind::keyNotFound},
        {"fileStatus", "-", Kind::keyNotFound},
        {"foundInRealTime", "null", Kind::valueNotFound},
        {"fileStatus", "3", Kind::dataCorrupted},
        {"fileStatus", "-1", Kind::dataCorrupted},
        {"type", "5", Kind::dataCorrupted},
        {"fileType", "3", Kind::dataCorrupted},
        {"malwareType", "\"Virus\"", Kind::dataCorrupted},
        {"size", "\"68\"", Kind::typeMismatch},
        {"size", "68.5", Kind::dataCorrupted},
        {"size", "9223372036854775808", Kind::dataCorrupted},
        {"isSelected", "0", Kind::typeMismatch},
        {"date", "\"2024-01-01\"", Kind::typeMismatch},
        {"scanType", "{}", Kind::typeMismatch},
        {"malwareName", "7", Kind::typeMismatch},
    };
    for (const auto& row : rows) {
        const std::string json = minimalWith(row.member, row.change);
        SCOPED_TRACE(json);
        if (!row.failure) {
            EXPECT_EQ(Coding::decode<QuarantineFileData>(json), minimalRecord());
            continue;
        }
        try {
            Coding::decode<QuarantineFileData>(json);
            // Reached only when decoding did not throw. ADD_FAILURE is not fatal, so the remaining
            // rows still run.
            ADD_FAILURE() << "decoded";
        } catch (const Coding::DecodingError& error) {
            EXPECT_EQ(error.kind(), *row.failure) << error.what();
            // The error names the member concerned.
            EXPECT_EQ(error.codingPath().keys().at(0).key(), row.member) << error.what();
        }
    }
    EXPECT_THROW(Coding::decode<QuarantineFileData>("[]"), Coding::DecodingError);
    EXPECT_THROW(Coding::decode<QuarantineFileData>("null"), Coding::DecodingError);
}

TEST(QuarantineFileDataTests, memberOrderCarriesNoMeaning)
{
    const auto object = nlohmann::json::parse(Coding::encode(fullRecord()));
    // Written back to front.
    std::string reversed = "{";
    // The text is put together by hand because nlohmann::json keeps object keys sorted, so
    // building a reversed object and dumping it would restore the usual order.
    for (auto it = object.items().begin(); it != object.items().end(); ++it) {
        const std::string member = nlohmann::json(it.key()).dump() + ":" + it.value().dump();
        // Each member goes in front of those already written; substr(1) drops the old opening
        // brace. With members a and b the text grows from {"a":1 to {"b":2,"a":1. The closing
        // brace has to wait until after the loop.
        reversed = reversed == "{" ? "{" + member : "{" + member + "," + reversed.substr(1);
    }
    reversed += "}";
    EXPECT_EQ(Coding::decode<QuarantineFileData>(reversed), fullRecord());
}

TEST(QuarantineFileDataTests, equalityCoversEveryFieldAndDisplayState)
{
    const auto base = fullRecord();
    auto selected = base;
    selected.setIsSelected(false);
    EXPECT_NE(selected, base);
    auto moved = base;
    moved.setPath("/elsewhere");
    EXPECT_NE(moved, base);
    auto status = base;
    status.setFileStatus(QuarantineFileData::FileStatus::deleted);
    EXPECT_NE(status, base);
    // Only the text inside the external scan type differs from base, so this fails if equality
    // compares the scan type's case alone.
    const QuarantineFileData otherScan("B2", "/media/usb/x.zip", "/var/lib/orvanta/Quarantine",
                                       Platform::Date{-1.0e-7}, AntivirusScanResultType::suspicious, "x.zip", "zip",
                                       9007199254740993, ScanType::externalScan("/media/other"),
                                       AntivirusFileType::inArchive, std::string("NSFileTypeRegular"),
                                       std::string("EICAR-Test-File"), std::string("found \"it\"\n"),
                                       AntivirusMalwareType::virus, false, true, true, true,
                                       QuarantineFileData::FileStatus::restored);
    EXPECT_NE(otherScan, base);
    const QuarantineFileData defaults = minimalRecord();
    EXPECT_FALSE(defaults.isSelected());
    EXPECT_FALSE(defaults.isExpanded());
    EXPECT_FALSE(defaults.foundInRealTime());
    EXPECT_EQ(defaults.fileStatus(), QuarantineFileData::FileStatus::quarantined);
}

TEST(QuarantineFileDataTests, quarantinePathCopyKeepsEverythingElse)
{
    const auto original = fullRecord();
    // This constructor takes a new quarantine path and copies the rest. Starting from fullRecord
    // matters, because flags reset to their defaults would go unnoticed with the minimal record.
    const QuarantineFileData moved("/var/lib/orvanta/Quarantine/B2.infected", original);
    EXPECT_EQ(moved.quarantinePath(), "/var/lib/orvanta/Quarantine/B2.infected");
    EXPECT_EQ(moved.id(), original.id());
    EXPECT_TRUE(moved.isSelected());
    EXPECT_TRUE(moved.isExpanded());
    EXPECT_NE(moved, original);
    EXPECT_EQ(QuarantineFileData(moved.quarantinePath(), moved), moved);
    // Putting the old path back must give a record equal to the original, which shows that the
    // path was the only thing the first copy changed.
    EXPECT_EQ(QuarantineFileData(original.quarantinePath(), moved), original);
}

TEST(QuarantineFileDataTests, fileStatusRawValues)
{
    // The range runs two values past each end of the valid raw values 0 to 2, so -1 and 3 must
    // both yield an empty optional.
    for (std::int64_t raw = -2; raw <= 4; ++raw) {
        const auto status = QuarantineFileData::fileStatusFromRawValue(raw);
        EXPECT_EQ(status.has_value(), raw >= 0 && raw <= 2) << raw;
        if (status) {
            EXPECT_EQ(rawValue(*status), raw);
        }
    }
}

TEST(QuarantineFileDataTests, nonFiniteDateCannotBeEncoded)
{
    const QuarantineFileData record("C", "/p", "/p", Platform::Date{std::numeric_limits<double>::infinity()},
                                    AntivirusScanResultType::infected, "p", "", 0, std::nullopt, std::nullopt,
                                    std::nullopt, std::nullopt, std::nullopt, std::nullopt, false);
    // JSON has no notation for infinity, and nlohmann::json would write null in its place, which a
    // required date could not be decoded from. Encoding therefore has to throw.
    EXPECT_THROW(Coding::encode(record), Coding::EncodingError);
}

TEST(QuarantineFileDataTests, listFailsWholeAndNamesTheBadElement)
{
    const std::string good = Coding::encode(minimalRecord());
    const std::string full = Coding::encode(fullRecord());
    EXPECT_EQ(decodeRecordList<QuarantineFileData>("[" + good + "," + full + "]"),
              (std::vector{minimalRecord(), fullRecord()}));
    EXPECT_EQ(encodeRecordList(std::vector{minimalRecord()}), "[" + good + "]");

    // The id is what the error can report about the failing element. It is empty when that element
    // has no id, has one that is not a string, or is not an object.
    struct Row {
        std::string json;
        std::size_t index;
        std::optional<std::string> id;
        std::string path;
    };
    const std::vector<Row> rows{
        // The second element lacks "id": nothing of the first is delivered.
        {"[" + good + "," + minimalWith("id", "-") + "]", 1, std::nullopt, "[1].id"},
        {"[" + full + "," + good + "," + minimalWith("fileStatus", "7") + "]", 2,
         std::string("6F1C2E1A-0B9E-4C52-9C0D-3E2B8D1F7A10"), "[2].fileStatus"},
        {"[" + good + ",null]", 1, std::nullopt, "[1]"},
        {"[" + good + "," + minimalWith("id", "42") + "]", 1, std::nullopt, "[1].id"},
    };
    for (const auto& row : rows) {
        try {
            decodeRecordList<QuarantineFileData>(row.json);
            ADD_FAILURE() << row.json << " decoded";
        } catch (const RecordListDecodingError& error) {
            // The index counts from zero: in the second row two good elements precede the bad one,
            // so it is 2, matching the "[2]" that opens the path.
            EXPECT_EQ(error.elementIndex(), row.index);
            EXPECT_EQ(error.elementId(), row.id);
            EXPECT_EQ(error.codingPath().description(), row.path);
            const std::string message = error.what();
            EXPECT_NE(message.find("List element " + std::to_string(row.index)), std::string::npos) << message;
            if (row.id) {
                EXPECT_NE(message.find("\"" + *row.id + "\""), std::string::npos) << message;
            }
        }
    }
    // Not a list at all: the plain decoding error.
    EXPECT_THROW(decodeRecordList<QuarantineFileData>(good), Coding::DecodingError);
    // A list cut off before its closing bracket is malformed JSON, and it too must surface as a
    // DecodingError.
    EXPECT_THROW(decodeRecordList<QuarantineFileData>("[" + good), Coding::DecodingError);
}
