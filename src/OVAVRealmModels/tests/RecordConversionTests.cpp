/*
 * Checks that antivirus records keep their meaning when turned into Realm objects, stored and
 * turned back. Tests build a record, convert it with a make function, add it in a write and
 * convert the stored object back for comparison. Raw SQL serves two ends: it shows which codes
 * were really stored, and it plants values that the conversions have to cope with. A quarantine
 * record with an unknown code is still returned with a substitute, whereas a trusted application
 * with an unknown type is not returned at all.
 */
#include "OVAVRealmModels/ExtensionRecordConversions.hpp"

#include "OVAVRealmModels/tests/RealmTestSupport.hpp"

#include <gtest/gtest.h>

namespace {

using namespace OVAVRealmModels;
using namespace OVModels;
using namespace OVAVModels;
using RealmTestSupport::RealmFileTest;

class RecordConversionTest : public RealmFileTest {
protected:
    std::shared_ptr<Realm> open() { return Realm::open(AntivirusRealmConfiguration::getConfig(file(), true, 24)); }

    QuarantineFileData detection(std::optional<ScanType> scanType) const
    {
        // The date of one third has no exact binary or short decimal form, so rounding on the way
        // through the file would show. The four flags are all true and the status is deleted, so
        // that values which are not kept visibly change.
        return QuarantineFileData("q1", "/Users/a/eicar.com.txt", "/q/q1.infected", Platform::Date{1.0 / 3.0},
            AntivirusScanResultType::suspicious, "eicar.com.txt", "txt", 68, std::move(scanType),
            AntivirusFileType::inArchive, "NSFileTypeRegular", "EICAR-Test-File", "message",
            AntivirusMalwareType::virus, true, true, true, true, QuarantineFileData::FileStatus::deleted);
    }

    // The record stored in a file and read back.
    QuarantineFileData throughTheFile(const QuarantineFileData& record, const std::string& adjust = "")
    {
        auto realm = open();
        auto object = makeQuarantineFile(record);
        realm->write([&] { realm->add(object); });
        if (!adjust.empty()) {
            sql(adjust);
        }
        // Looked up again by id, so the result is built from the object the realm returns and not
        // from the one made above.
        return quarantineFileData(*realm->object<QuarantineFile>(record.id()));
    }
};

TEST_F(RecordConversionTest, AQuarantineRecordSurvivesTheFileWithoutItsDisplayFields)
{
    const auto record = detection(ScanType::trayQuick());
    const auto back = throughTheFile(record);
    // What comes back is the record as the extension rebuilds it: not selected, not expanded,
    // quarantined.
    const QuarantineFileData expected(record.id(), record.path(), record.quarantinePath(), record.date(), record.type(),
        record.fileName(), record.fileExtension(), record.size(), record.scanType(), record.fileType(),
        record.systemFileType(), record.malwareName(), record.malwareMessage(), record.malwareType(), true, false,
        false, true, QuarantineFileData::FileStatus::quarantined);
    EXPECT_TRUE(back == expected);
    // Compared exactly, without a tolerance: the stored double must be the very same value.
    EXPECT_EQ(back.date().secondsSinceReferenceDate, 1.0 / 3.0);
    // Pins the stored codes, which existing files depend on: suspicious is 2, trayQuick is 6,
    // inArchive is 2, and the malware type is kept as text.
    EXPECT_EQ(rows("SELECT name, type, scanType, fileType, malwareType FROM QuarantineFile"),
        (std::vector<std::vector<std::string>>{{"eicar.com.txt", "2", "6", "2", "virus"}}));
}

TEST_F(RecordConversionTest, StoredValuesThatNameNoCaseReadBackAsTheDefaults)
{
    struct Case {
        std::string adjust;
        std::function<void(const QuarantineFileData&)> check;
    };
    // An unknown result type reads as infected, while an unknown scan type, file type or malware
    // type reads as none. The rows with type 3, file type 4 and 'trojan' hold known values and
    // show that those are still honoured. File type 3 is a gap between known codes, and 'Virus'
    // shows that the text is matched with its case.
    const std::vector<Case> cases{
        {"UPDATE QuarantineFile SET type = 9",
            [](const auto& r) { EXPECT_EQ(r.type(), AntivirusScanResultType::infected); }},
        {"UPDATE QuarantineFile SET type = -1",
            [](const auto& r) { EXPECT_EQ(r.type(), AntivirusScanResultType::infected); }},
        {"UPDATE QuarantineFile SET type = 3",
            [](const auto& r) { EXPECT_EQ(r.type(), AntivirusScanResultType::error); }},
        {"UPDATE QuarantineFile SET scanType = 0", [](const auto& r) { EXPECT_EQ(r.scanType(), std::nullopt); }},
        {"UPDATE QuarantineFile SET scanType = 9", [](const auto& r) { EXPECT_EQ(r.scanType(), std::nullopt); }},
        {"UPDATE QuarantineFile SET fileType = 4",
            [](const auto& r) { EXPECT_EQ(r.fileType(), AntivirusFileType::regular); }},
        {"UPDATE QuarantineFile SET fileType = 3", [](const auto& r) { EXPECT_EQ(r.fileType(), std::nullopt); }},
        {"UPDATE QuarantineFile SET fileType = 0", [](const auto& r) { EXPECT_EQ(r.fileType(), std::nullopt); }},
        {"UPDATE QuarantineFile SET malwareType = 'Virus'",
            [](const auto& r) { EXPECT_EQ(r.malwareType(), std::nullopt); }},
        {"UPDATE QuarantineFile SET malwareType = 'trojan'",
            [](const auto& r) { EXPECT_EQ(r.malwareType(), AntivirusMalwareType::trojan); }},
    };
    // One object serves all the cases. It is added once and then changed underneath by SQL.
    auto realm = open();
    auto object = makeQuarantineFile(detection(ScanType::full()));
    realm->write([&] { realm->add(object); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.adjust);
        // The reset runs before the case's own change, in the same transaction, so no case
        // inherits the previous one's value. After type = 9, for instance, the next case starts
        // from type 2 again.
        sql("UPDATE QuarantineFile SET type = 2, scanType = 1, fileType = 2, malwareType = 'virus';" + c.adjust);
        // Converts the object added before the loop, without a new lookup, so its properties have
        // to reflect what another connection has just written.
        const auto back = quarantineFileData(object);
        c.check(back);
        EXPECT_EQ(back.id(), "q1"); // the rest of the record is intact
        EXPECT_EQ(back.malwareName(), "EICAR-Test-File");
    }
}

TEST_F(RecordConversionTest, AnExternalScanIsStoredAsItsIdAndLosesItsText)
{
    const auto back = throughTheFile(detection(ScanType::externalScan("/Volumes/USB")));
    // Just the number 8 goes into the column, so the volume's path has nowhere to survive and the
    // scan reads back with an empty text.
    EXPECT_EQ(rows("SELECT scanType FROM QuarantineFile"), (std::vector<std::vector<std::string>>{{"8"}}));
    // Stops the test here if there is no scan type, since the next line dereferences it.
    ASSERT_TRUE(back.scanType());
    EXPECT_EQ(*back.scanType(), ScanType::externalScan(""));
}

TEST_F(RecordConversionTest, ListRecordsSurviveTheFile)
{
    auto realm = open();
    const ExcludedFileData excluded("e1", "/Users/a/big.iso", "big.iso", 0, std::nullopt);
    const AntivirusTrustedAppData trusted(
        "t1", "/Applications/Zoom.app", "us.zoom.xos", AntivirusTrustedAppType::ransomwareShield);
    const RansomwareProtectedFolderData folder("r1", "/Users/a/Documents");
    auto excludedObject = makeExcludedFile(excluded);
    auto trustedObject = makeAntivirusTrustedApp(trusted);
    auto folderObject = makeRansomwareProtectedFolder(folder);
    // Three objects of different types go into one write, and each is then looked up by its own
    // id.
    realm->write([&] {
        realm->add(excludedObject);
        realm->add(trustedObject);
        realm->add(folderObject);
    });
    EXPECT_TRUE(excludedFileData(*realm->object<ExcludedFile>("e1")) == excluded); // size 0 is not "no size"
    EXPECT_TRUE(antivirusTrustedAppData(*realm->object<AntivirusTrustedApp>("t1")) == trusted);
    EXPECT_TRUE(ransomwareProtectedFolderData(*realm->object<RansomwareProtectedFolder>("r1")) == folder);

    // A trusted application whose protection cannot be told is not trusted for either.
    sql("UPDATE AntivirusTrustedApp SET type = 2");
    // The object itself is still found; it is the conversion that answers with an empty optional.
    EXPECT_EQ(antivirusTrustedAppData(*realm->object<AntivirusTrustedApp>("t1")), std::nullopt);
}

} // namespace
