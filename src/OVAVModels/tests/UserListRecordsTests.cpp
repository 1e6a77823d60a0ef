/*
 * These tests cover three small user-edited records: excluded files, apps and protected folders. A
 * helper decodes JSON and encodes it again, turning success or failure into a plain Outcome, so
 * that one table can hold cases for three unrelated types. Further tests check equality after
 * single changes, and that a list either decodes completely or reports which element failed.
 */
#include "OVAVModels/AntivirusTrustedAppData.hpp"
#include "OVAVModels/ExcludedFileData.hpp"
#include "OVAVModels/RansomwareProtectedFolderData.hpp"
#include "OVAVModels/RecordListCoding.hpp"

#include <gtest/gtest.h>

using namespace OVAVModels;
namespace Coding = Support::Coding;
using Kind = Coding::DecodingError::Kind;

namespace {

// Decodes the text as T, encodes the result again; the error kind and first path key on failure.
struct Outcome {
    // Either this or kind is set, never both: roundTrip fills this one on success and kind when
    // decoding fails.
    std::optional<std::string> reencoded;
    std::optional<Kind> kind;
    // Empty on success, and also when the error concerns the document as a whole and its path has
    // no keys.
    std::string member;
};

// Only DecodingError becomes an Outcome. Another exception type passes through and fails the test,
// so a decoder leaking a parser's exception is not mistaken for an expected failure.
template <class T>
Outcome roundTrip(const std::string& json)
{
    try {
        return {Coding::encode(Coding::decode<T>(json)), std::nullopt, {}};
    } catch (const Coding::DecodingError& error) {
        const auto keys = error.codingPath().keys();
        // The key is copied into a std::string because the local keys end with this handler, while
        // the Outcome lives on in the caller.
        return {std::nullopt, error.kind(), keys.empty() ? std::string() : std::string(keys.front().key())};
    }
}

} // namespace

TEST(UserListRecordsTests, jsonFormsOfTheThreeRecords)
{
    struct Row {
        // std::function gives the three instances of roundTrip a common type, so each row can
        // choose the record it decodes as.
        std::function<Outcome(const std::string&)> run;
        std::string json;
        std::optional<std::string> reencoded; // none: fails
        std::optional<Kind> kind = std::nullopt;
        std::string member = {};
    };
    const auto excluded = roundTrip<ExcludedFileData>;
    const auto trusted = roundTrip<AntivirusTrustedAppData>;
    const auto folder = roundTrip<RansomwareProtectedFolderData>;
    // The expected texts also fix the output form: members come out in alphabetical order whatever
    // the input order, null optionals are dropped and unknown members vanish. A size of 0 is kept,
    // since it is a value and not an absence. The size 18446744073709551615 is 2^64 - 1, too large
    // for a signed 64-bit integer, and gives dataCorrupted just as 1.5 does. The last row is an
    // array instead of an object, so no member can be named.
    const std::vector<Row> rows{
        {excluded, R"({"id":"1","path":"/a/b","name":"b"})", R"({"id":"1","name":"b","path":"/a/b"})"},
        {excluded, R"({"fileType":null,"id":"1","name":"b","path":"/a/b","size":null})",
         R"({"id":"1","name":"b","path":"/a/b"})"},
        {excluded, R"({"fileType":"NSFileTypeDirectory","id":"1","name":"b","path":"/a/b","size":0,"x":{}})",
         R"({"fileType":"NSFileTypeDirectory","id":"1","name":"b","path":"/a/b","size":0})"},
        {excluded, R"({"id":"1","path":"/a/b"})", std::nullopt, Kind::keyNotFound, "name"},
        {excluded, R"({"id":"1","name":"b","path":"/a/b","size":1.5})", std::nullopt, Kind::dataCorrupted, "size"},
        {excluded, R"({"id":"1","name":"b","path":"/a/b","size":"1"})", std::nullopt, Kind::typeMismatch, "size"},
        {excluded, R"({"id":"1","name":"b","path":"/a/b","size":18446744073709551615})", std::nullopt,
         Kind::dataCorrupted, "size"},
        {excluded, R"({"id":null,"name":"b","path":"/a/b"})", std::nullopt, Kind::valueNotFound, "id"},
        {trusted, R"({"id":"t","path":"/Applications/Zoom.app","type":0})",
         R"({"id":"t","path":"/Applications/Zoom.app","type":0})"},
        {trusted, R"({"id":"t","path":"/p","signingId":"us.zoom.xos","type":1})",
         R"({"id":"t","path":"/p","signingId":"us.zoom.xos","type":1})"},
        {trusted, R"({"id":"t","path":"/p","type":2})", std::nullopt, Kind::dataCorrupted, "type"},
        {trusted, R"({"id":"t","path":"/p"})", std::nullopt, Kind::keyNotFound, "type"},
        {trusted, R"({"id":"t","path":"/p","signingId":5,"type":1})", std::nullopt, Kind::typeMismatch, "signingId"},
        {folder, R"({"path":"/home/ann/Documents","id":"f","other":1})",
         R"({"id":"f","path":"/home/ann/Documents"})"},
        {folder, R"({"id":"f"})", std::nullopt, Kind::keyNotFound, "path"},
        {folder, R"(["f","/p"])", std::nullopt, Kind::typeMismatch, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        const Outcome outcome = row.run(row.json);
        // Comparing optionals covers both directions: a row that should fail but decodes is caught
        // here as well as by its kind.
        EXPECT_EQ(outcome.reencoded, row.reencoded);
        EXPECT_EQ(outcome.kind, row.kind);
        EXPECT_EQ(outcome.member, row.member);
    }
}

TEST(UserListRecordsTests, equalityAndChangeableFields)
{
    const ExcludedFileData unknownSize("1", "/a", "a", std::nullopt, std::nullopt);
    const ExcludedFileData zeroSize("1", "/a", "a", 0, std::nullopt);
    // An unknown size is not the same as a size of zero, so code must not replace a missing size
    // with 0.
    EXPECT_NE(unknownSize, zeroSize);
    EXPECT_NE(ExcludedFileData("2", "/a", "a", std::nullopt, std::nullopt), unknownSize);

    const AntivirusTrustedAppData app("t", "/Applications/A.app", AntivirusTrustedAppType::webcamProtection);
    // The constructor without a signing id leaves it empty.
    EXPECT_FALSE(app.signingId());
    auto renamed = app;
    renamed.setPath("/Applications/B.app");
    EXPECT_EQ(renamed.id(), app.id());
    EXPECT_NE(renamed, app);
    // Only the type differs from app, so the same path listed for two purposes makes two distinct
    // entries.
    EXPECT_NE(AntivirusTrustedAppData("t", "/Applications/A.app", AntivirusTrustedAppType::ransomwareShield), app);

    const RansomwareProtectedFolderData folder("f", "/home/ann/Documents");
    auto movedFolder = folder;
    movedFolder.setPath("/home/ann/Pictures");
    // Changing the path keeps the id, so an edited folder can still be matched to its earlier
    // entry, although the two no longer compare equal.
    EXPECT_EQ(movedFolder.id(), "f");
    EXPECT_NE(movedFolder, folder);
    EXPECT_NE(RansomwareProtectedFolderData("g", "/home/ann/Documents"), folder);
}

TEST(UserListRecordsTests, listsDecodeWholeOrNotAtAll)
{
    // An empty list is valid input and not an error, with or without whitespace between the
    // brackets.
    EXPECT_TRUE(decodeRecordList<ExcludedFileData>("[]").empty());
    EXPECT_TRUE(decodeRecordList<AntivirusTrustedAppData>("[]").empty());
    EXPECT_TRUE(decodeRecordList<RansomwareProtectedFolderData>(" [ ] ").empty());

    // One entry has a signing id and the other does not, so the round trip covers both forms
    // within one list.
    const std::vector<AntivirusTrustedAppData> apps{
        {"1", "/A.app", std::string("com.a"), AntivirusTrustedAppType::ransomwareShield},
        {"2", "/B.app", AntivirusTrustedAppType::ransomwareShield},
    };
    EXPECT_EQ(decodeRecordList<AntivirusTrustedAppData>(encodeRecordList(apps)), apps);

    try {
        // The first element is complete, yet the call must throw instead of returning it alone.
        // The second lacks its path but has a readable id, so the error can report "b" along with
        // index 1.
        decodeRecordList<RansomwareProtectedFolderData>(R"([{"id":"a","path":"/a"},{"id":"b"}])");
        FAIL();
    } catch (const RecordListDecodingError& error) {
        EXPECT_EQ(error.elementIndex(), 1u);
        EXPECT_EQ(error.elementId(), "b");
        EXPECT_EQ(error.kind(), Kind::keyNotFound);
        EXPECT_EQ(error.codingPath().description(), "[1].path");
    }
}
