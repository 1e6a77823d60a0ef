/*
 * Runs the record store against a database file in a temporary directory, writing quarantine
 * records, exclusions, protected folders and trusted apps and reading them back through the
 * getters. The tests share one fixture that supplies the directory and a store on it. Most reads
 * follow straight after a write and expect to see it. Where the getters cannot show a row, a test
 * opens a second connection to the same file. The last test covers a database that cannot be
 * opened, where list reads come back empty while lookups, saves and deletes throw.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Records/AntivirusFileManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineServiceError.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/AntivirusStoreTestSupport.hpp"

#include "OVAVRealmModels/AntivirusTrustedApp.hpp"

#include <gtest/gtest.h>

namespace {

using namespace AntivirusStoreTestSupport;
using OVAVModels::AntivirusTrustedAppData;
using OVAVModels::AntivirusTrustedAppType;
using OVAVModels::ExcludedFileData;

class AntivirusFileManagerTest : public ::testing::Test {
protected:
    // Has to stay above store, whose initializer takes its path from root. Members are destroyed
    // in reverse order, so the fixture lets go of the store before the directory object ends.
    TestSupport::TempRoot root;
    std::shared_ptr<Antivirus::AntivirusFileManager> store = makeStore(databaseFile(root));
};

TEST_F(AntivirusFileManagerTest, QuarantineRecordsRoundTripWithTheStoredMapping)
{
    auto external = record("0F3A1C2E-4B5D-4E6F-8A9B-0C1D2E3F4A5B", "/home/u/a", 7, true,
                           OVAVModels::ScanType::externalScan("/media/stick"));
    // Set to the opposite of what is expected back, so the check further down proves that the flag
    // was dropped on the way through the database.
    external.setIsSelected(true);
    auto plain = record("1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D", "/home/u/b", 9, false, OVAVModels::ScanType::quick());
    store->saveFileToQuarantine(external);
    store->saveFileToQuarantine(plain);

    const auto files = store->getQuarantineFiles();
    // Stops the test here on a wrong size, since the lines below index into the vector. Saving
    // order and id order both put the external record first.
    ASSERT_EQ(files.size(), 2u);
    // The scan type comes back through its id (an external scan without its path); the view
    // fields are not stored.
    EXPECT_EQ(files[0].scanType(), OVAVModels::ScanType::externalScan(""));
    EXPECT_FALSE(files[0].isSelected());
    EXPECT_TRUE(files[0].foundInRealTime());
    // Full equality is possible for this record because a quick scan carries no path to lose and
    // its selection was never changed.
    EXPECT_EQ(files[1], plain);
    EXPECT_EQ(store->getQuarantineFile(plain.id()), plain);
    // An unknown id gives an empty result and no exception.
    EXPECT_FALSE(store->getQuarantineFile("2B3C4D5E-6F7A-4B8C-9D0E-1F2A3B4C5D6E"));
}

TEST_F(AntivirusFileManagerTest, WritesFailWholeAndLeaveTheStoredRecords)
{
    const auto a = record("0F3A1C2E-4B5D-4E6F-8A9B-0C1D2E3F4A5B", "/home/u/a");
    store->saveFileToQuarantine(a);
    try {
        // Same id but another path, so an overwrite would show when the list is compared with a
        // below.
        store->saveFileToQuarantine(record(a.id(), "/home/u/other"));
        // Without this line a save that does not throw would skip the handler and let the test
        // pass.
        ADD_FAILURE() << "a second save of one id succeeded";
    } catch (const Antivirus::QuarantineServiceException& error) {
        EXPECT_EQ(error.error(), Antivirus::QuarantineServiceError::failedToWriteToDatabase);
    }
    const auto b = record("1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D", "/home/u/b");
    // An id repeated within one list is refused with a different exception type than a clash with
    // a stored row. The next check shows that a is still there, so the old rows were not cleared
    // first.
    EXPECT_THROW(store->replaceQuarantineFiles({b, b}), std::invalid_argument);
    EXPECT_EQ(store->getQuarantineFiles(), std::vector{a});

    store->replaceQuarantineFiles({b});
    EXPECT_EQ(store->getQuarantineFiles(), std::vector{b});
    // An empty list is a valid replacement and removes the remaining record.
    store->replaceQuarantineFiles({});
    EXPECT_TRUE(store->getQuarantineFiles().empty());
}

TEST_F(AntivirusFileManagerTest, TrustedAppListsOfTheTwoGuardsStayApart)
{
    // A type no guard knows (another writer) is neither listed nor replaced.
    {
        // The inner block releases this connection before the store starts writing.
        auto realm = OVModels::Realm::open(OVAVRealmModels::AntivirusRealmConfiguration::getConfig(
            databaseFile(root), true, OVModels::Constants::realmSchemaVersion));
        OVAVRealmModels::AntivirusTrustedApp odd("odd", "/Applications/Odd.app", std::nullopt, 7);
        realm->write([&] { realm->add(odd); });
    }
    const AntivirusTrustedAppData cam("c1", "/Applications/Cam.app", AntivirusTrustedAppType::webcamProtection);
    const AntivirusTrustedAppData shield("r1", "/Applications/Doc.app", std::string("com.doc"),
                                         AntivirusTrustedAppType::ransomwareShield);
    store->updateWebcamTrustedApps({cam});
    store->updateRansomwareTrustedApps({shield});
    // Clearing one guard's list while the other holds an entry is the telling step: a delete that
    // ignored the type would take shield away too.
    store->updateWebcamTrustedApps({});
    EXPECT_TRUE(store->getWebcamTrustedApps().empty());
    EXPECT_EQ(store->getRansomwareTrustedApps(), std::vector{shield});

    store->updateRansomwareTrustedApps({});
    EXPECT_TRUE(store->getRansomwareTrustedApps().empty());
    // The getters filter by type and cannot show this row, so it is looked up by key directly. It
    // has outlived an emptying of both lists.
    auto realm = OVModels::Realm::open(OVAVRealmModels::AntivirusRealmConfiguration::getConfig(
        databaseFile(root), true, OVModels::Constants::realmSchemaVersion));
    EXPECT_TRUE(realm->object<OVAVRealmModels::AntivirusTrustedApp>("odd"));
}

TEST_F(AntivirusFileManagerTest, ExclusionWithoutTypeReadsAsRegularFile)
{
    store->updateExclusionList({ExcludedFileData("e1", "/home/u/file", "file", std::nullopt, std::nullopt),
                                ExcludedFileData("e2", "/home/u/dir", "dir", 3, std::string("NSFileTypeDirectory"))});
    const auto files = store->getExcludedFiles();
    ASSERT_EQ(files.size(), 2u);
    // The missing type comes back as a concrete value, so a reader of the list gets no empty
    // optional here.
    EXPECT_EQ(files[0].fileType(), std::optional<std::string>("NSFileTypeRegular"));
    EXPECT_EQ(files[1].fileType(), std::optional<std::string>("NSFileTypeDirectory"));
    // The optional compares directly with 3, and an empty one would be unequal.
    EXPECT_EQ(files[1].size(), 3);
}

// A list that does not decode is never applied as an empty one.
TEST_F(AntivirusFileManagerTest, UndecodableListUpdatesKeepTheListInForce)
{
    // Three lists start with one entry each, so that a bad update applied as an empty list would
    // change their contents.
    store->updateExclusionList(std::vector{ExcludedFileData("e1", "/x", "x", std::nullopt, std::nullopt)});
    store->updateRansomwareFolders(std::vector{OVAVModels::RansomwareProtectedFolderData("f1", "/home/u/Documents")});
    const AntivirusTrustedAppData cam("c1", "/Applications/Cam.app", AntivirusTrustedAppType::webcamProtection);
    store->updateWebcamTrustedApps(std::vector{cam});

    // In order: no text, an object in place of an array, an element with only an id, an element
    // that is no object, a cut-off array, and a JSON null.
    for (const std::string bad : {"", "{}", "[{\"id\":\"e2\"}]", "[1]", "[", "null"}) {
        // Adds the input to failure messages, as the four checks are shared by all six inputs.
        SCOPED_TRACE(bad);
        // The returned string is the error text; an empty one means success, as the "[]" case
        // below shows.
        EXPECT_FALSE(store->updateExclusionListFromJSON(bad).empty());
        EXPECT_FALSE(store->updateRansomwareFoldersFromJSON(bad).empty());
        EXPECT_FALSE(store->updateWebcamTrustedAppsFromJSON(bad).empty());
        EXPECT_FALSE(store->updateRansomwareTrustedAppsFromJSON(bad).empty());
    }
    EXPECT_EQ(store->getExcludedFiles().size(), 1u);
    EXPECT_EQ(store->getRansomwareFolders().size(), 1u);
    EXPECT_EQ(store->getWebcamTrustedApps(), std::vector{cam});

    // A well-formed empty array is a real request to clear the list, unlike the inputs above.
    EXPECT_EQ(store->updateExclusionListFromJSON("[]"), "");
    EXPECT_TRUE(store->getExcludedFiles().empty());
}

TEST_F(AntivirusFileManagerTest, CorruptOrMissingDatabaseGivesEmptyListsAndFailedWrites)
{
    // The store already exists at this point, so it is the calls below that have to cope with the
    // overwritten file.
    writeFile(databaseFile(root), std::string(4096, '\x5a'));
    const auto before = readFile(databaseFile(root));
    EXPECT_TRUE(store->getQuarantineFiles().empty());
    EXPECT_TRUE(store->getExcludedFiles().empty());
    // Unlike the list getters, a lookup by id throws, which keeps an unreadable database apart
    // from an unknown id.
    EXPECT_THROW(store->getQuarantineFile("0F3A1C2E-4B5D-4E6F-8A9B-0C1D2E3F4A5B"), std::exception);
    try {
        store->saveFileToQuarantine(record("0F3A1C2E-4B5D-4E6F-8A9B-0C1D2E3F4A5B", "/x"));
        ADD_FAILURE() << "saved into a corrupt database";
    } catch (const Antivirus::QuarantineServiceException& error) {
        EXPECT_EQ(error.error(), Antivirus::QuarantineServiceError::failedToWriteToDatabase);
    }
    // This update reports no failure to the caller. The drain stands before the byte comparison so
    // that pending work cannot touch the file after it has been read.
    store->updateExclusionList(std::vector{ExcludedFileData("e1", "/x", "x", std::nullopt, std::nullopt)});
    store->drain();
    // Identical bytes show that the failed calls neither recreated nor repaired the file.
    EXPECT_EQ(readFile(databaseFile(root)), before);

    // Inside the extension without the path setting: nothing opens.
    auto unset = Antivirus::AntivirusFileManager::make([]() -> std::shared_ptr<OVModels::Realm> {
        throw OVModels::RealmError(OVModels::RealmError::Code::invalidConfiguration, "missing path");
    });
    EXPECT_TRUE(unset->getExcludedFiles().empty());
    // The opener's own error reaches the caller here, whereas a failed save is reported as
    // QuarantineServiceException.
    EXPECT_THROW(unset->deleteAllQuarantineFiles(), OVModels::RealmError);
}

} // namespace
