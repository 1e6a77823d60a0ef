/*
 * Tests for QuarantineService, run with real files and a real record store under a temporary root.
 * The fixture builds a fresh store, quarantine folder, downloads folder and service for each test,
 * and a test drives the service and then compares three things: the source file, the storage
 * folder and the saved records. Files in quarantine are named after the record id, so an id is
 * enough to find one on disk. Hooks and a capacity callback passed as options let a test change
 * the world at a chosen moment. The last group runs as root in a child process with its own
 * mounts, so that quarantine and source lie on different file systems.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineService.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/tests/Support/AntivirusStoreTestSupport.hpp"

#include "Support/UUID.hpp"
#include "tests/support/NetnsSandbox.hpp"
#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <atomic>
#include <mutex>
#include <thread>

#include <sched.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

using namespace AntivirusStoreTestSupport;
using Antivirus::QuarantineService;
using Antivirus::QuarantineServiceError;
using Antivirus::QuarantineServiceException;

// The ids are fixed so a test can work out the quarantined name itself: the file for idA is this
// text plus ".infected". The hyphens matter, as the same digits without them are refused as an
// invalid id.
constexpr const char* idA = "0F3A1C2E-4B5D-4E6F-8A9B-0C1D2E3F4A5B";
constexpr const char* idB = "1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D";
constexpr const char* idC = "2B3C4D5E-6F7A-4B8C-9D0E-1F2A3B4C5D6E";

// Keeps each notification for later checks. A test calls waitForNotifications first and then takes
// the mutex, because the service may deliver from another thread.
class RecordingDelegate : public Antivirus::QuarantineServiceDelegate {
public:
    void newFileDidMoveToQuarantine(const OVAVModels::QuarantineFileData& file, bool isFoundWithRealTime) override
    {
        std::lock_guard lock(mutex);
        calls.emplace_back(file, isFoundWithRealTime);
    }
    // Guards calls. A test that reads the vector holds it too.
    std::mutex mutex;
    std::vector<std::pair<OVAVModels::QuarantineFileData, bool>> calls;
};

// Runs the body and returns the service's error code. Other exception types pass through and fail
// the test. If nothing is thrown, a failure is recorded and the returned code is one that no test
// here expects, so the caller's comparison fails as well.
QuarantineServiceError errorOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const QuarantineServiceException& error) {
        return error.error();
    }
    ADD_FAILURE() << "no QuarantineServiceException";
    return QuarantineServiceError::incompatibleOSVersion;
}

// Base fixture. Tests change its members, such as capacity or delegate, and call makeService again
// when the service has to be built with other options.
class QuarantineServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The store and the paths must be set before makeService, which hands them to the service.
        store = makeStore(databaseFile(root));
        quarantine = root.path() / "var/lib/Orvanta/Quarantine";
        downloads = root.path() / "home/user/Downloads";
        makeService({});
    }
    // Replaces the service with a new one over the same store and folders, so records and files
    // from earlier in the test carry over. The quarantine folder is forced to the fixture's,
    // whatever the options say.
    void makeService(QuarantineService::Options options)
    {
        options.quarantineFolder = quarantine;
        if (!options.availableCapacity) {
            // Reads the member at call time, so a test can alter the reported free space without
            // building a new service. The member starts empty, which means the space is unknown.
            options.availableCapacity = [this](const std::filesystem::path&) { return capacity; };
        }
        service = QuarantineService::make(store, std::make_shared<Antivirus::QuarantineFileManager>(), delegate,
                                          std::move(options));
    }
    // Writes the file under downloads and returns its path. The default content is 4 bytes long,
    // which the size passed to record can match.
    std::filesystem::path infected(const std::string& name, const std::string& content = "EVIL")
    {
        writeFile(downloads / name, content);
        return downloads / name;
    }
    std::filesystem::path storage() const { return quarantine / "storage"; }

    // Members are destroyed in reverse order, so being declared first keeps the temporary root
    // alive until the service and the store are gone.
    TestSupport::TempRoot root;
    std::shared_ptr<Antivirus::AntivirusFileManager> store;
    std::filesystem::path quarantine;
    std::filesystem::path downloads;
    std::optional<std::uint64_t> capacity;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    // Declared last and so destroyed first, while the capacity member that its callback reads
    // still exists.
    std::shared_ptr<QuarantineService> service;
};

TEST_F(QuarantineServiceTest, MovesIntoPrivateStorageRecordsAndTellsTheDelegate)
{
    const auto file = infected("eicar.com");
    // The final true is the flag the delegate must receive as its second argument.
    service->moveToQuarantine(record(idA, file.string(), 4, true));

    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(readFile(storage() / (std::string(idA) + ".infected")), "EVIL");
    // 0700 lets the owner alone list or enter the folder.
    EXPECT_EQ(modeOf(quarantine), 0700u);
    const auto stored = store->getQuarantineFile(idA);
    ASSERT_TRUE(stored);
    // quarantinePath holds the folder, not the full file name. The name is built from the id,
    // while path keeps the place to restore to.
    EXPECT_EQ(stored->quarantinePath(), storage().string());
    EXPECT_EQ(stored->path(), file.string());

    // Delivery may still be under way when the move returns, so without this wait the size check
    // could run too early.
    service->waitForNotifications();
    std::lock_guard lock(delegate->mutex);
    ASSERT_EQ(delegate->calls.size(), 1u);
    EXPECT_EQ(delegate->calls[0].first, *stored);
    EXPECT_TRUE(delegate->calls[0].second);
}

// The folder's mode is set again on a later move, not just when the folder is first made: after
// being widened to 0755 it must be back at 0700 once the second file is in.
TEST_F(QuarantineServiceTest, ResetsAWidenedQuarantineFolderBeforeTheNextMove)
{
    service->moveToQuarantine(record(idA, infected("a").string()));
    std::filesystem::permissions(quarantine, std::filesystem::perms(0755), std::filesystem::perm_options::replace);
    service->moveToQuarantine(record(idB, infected("b").string()));
    EXPECT_EQ(modeOf(quarantine), 0700u);
}

TEST_F(QuarantineServiceTest, SpaceCheckAcceptsExactCapacityAndSkipsWhenUnknown)
{
    struct Case {
        std::optional<std::uint64_t> capacity;
        bool moved;
    };
    // The file is 4 bytes. With 4 bytes free it just fits, so the limit is inclusive; with 3 free
    // it is refused; with no known capacity the check is skipped and the move goes ahead.
    const std::vector<Case> cases = {{4, true}, {3, false}, {std::nullopt, true}};
    const char* ids[] = {idA, idB, idC};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        capacity = cases[i].capacity;
        const auto file = infected("f" + std::to_string(i), "1234");
        if (cases[i].moved) {
            service->moveToQuarantine(record(ids[i], file.string(), 4));
        } else {
            EXPECT_EQ(errorOf([&] { service->moveToQuarantine(record(ids[i], file.string(), 4)); }),
                      QuarantineServiceError::notEnoughDiscSpace);
        }
        // A refused file must still be at its place and have no record, while a moved one is gone
        // from there and has a record. Checking both catches a half-finished move.
        EXPECT_EQ(std::filesystem::exists(file), !cases[i].moved);
        EXPECT_EQ(store->getQuarantineFile(ids[i]).has_value(), cases[i].moved);
    }
}

// Both ways into quarantine report a missing source with the service's own error and leave the
// store empty.
TEST_F(QuarantineServiceTest, MissingFileFailsAndSavesNothing)
{
    EXPECT_EQ(errorOf([&] { service->moveToQuarantine(record(idA, (downloads / "gone").string())); }),
              QuarantineServiceError::fileDoesNotExist);
    EXPECT_EQ(errorOf([&] { service->quarantineInPlace(record(idA, (downloads / "gone").string())); }),
              QuarantineServiceError::fileDoesNotExist);
    EXPECT_TRUE(store->getQuarantineFiles().empty());
}

// A failed move takes its record back, so the in-place attempt that follows records the file
// where it really is.
TEST_F(QuarantineServiceTest, FailedMoveKeepsTheFileTrackedThroughTheInPlaceFallback)
{
    const auto file = infected("occupied.bin");
    // Takes the name that the move will need in storage, so the move must fail rather than
    // overwrite what is there.
    writeFile(storage() / (std::string(idA) + ".infected"), "someone else");
    // The collision surfaces as a filesystem_error and not as a service error code, so errorOf
    // cannot be used here.
    EXPECT_THROW(service->moveToQuarantine(record(idA, file.string())), std::filesystem::filesystem_error);
    EXPECT_EQ(readFile(file), "EVIL");
    EXPECT_EQ(readFile(storage() / (std::string(idA) + ".infected")), "someone else");
    EXPECT_FALSE(store->getQuarantineFile(idA));

    service->quarantineInPlace(record(idA, file.string()));
    // In-place quarantine renames the file within its own folder, so the occupied name in storage
    // does not get in the way.
    EXPECT_EQ(readFile(downloads / (std::string(idA) + ".infected")), "EVIL");
    const auto stored = store->getQuarantineFile(idA);
    ASSERT_TRUE(stored);
    // For a file quarantined in place the recorded folder is the file's own, and that is how the
    // restore below finds it.
    EXPECT_EQ(stored->quarantinePath(), downloads.string());

    // And it comes back from there.
    service->revertFromQuarantine(idA);
    EXPECT_EQ(readFile(file), "EVIL");
    EXPECT_FALSE(store->getQuarantineFile(idA));
}

TEST_F(QuarantineServiceTest, FileVanishingMidMoveLeavesNoRecordAndNothingInStorage)
{
    QuarantineService::Options options;
    // Deletes the source from inside the move. The earlier existence check has already passed by
    // then, which is why a filesystem_error is expected and not fileDoesNotExist.
    options.beforeMove = [](const std::filesystem::path& source) { std::filesystem::remove(source); };
    makeService(std::move(options));
    const auto file = infected("vanishing");
    EXPECT_THROW(service->moveToQuarantine(record(idA, file.string())), std::filesystem::filesystem_error);
    EXPECT_FALSE(store->getQuarantineFile(idA));
    // is_empty throws when the folder is missing, so this line also needs storage to have been
    // created by the failed move.
    EXPECT_TRUE(std::filesystem::is_empty(storage()));
}

// An id can be stored once. The second use must fail before its file is renamed, and the first
// record must keep its own path instead of being overwritten.
TEST_F(QuarantineServiceTest, SavingAnIdAlreadyStoredFailsWithoutTouchingTheOtherRecord)
{
    service->moveToQuarantine(record(idA, infected("first").string()));
    const auto second = infected("second");
    EXPECT_EQ(errorOf([&] { service->quarantineInPlace(record(idA, second.string())); }),
              QuarantineServiceError::failedToWriteToDatabase);
    EXPECT_TRUE(std::filesystem::exists(second));
    const auto stored = store->getQuarantineFile(idA);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->path(), (downloads / "first").string());
}

TEST_F(QuarantineServiceTest, RestoreByIdPutsTheFileBackAndDropsTheRecord)
{
    const auto file = downloads / "deep/er/file.txt";
    writeFile(file, "EVIL");
    service->moveToQuarantine(record(idA, file.string()));
    // Removes both parent folders, so the restore has to make "deep" and "deep/er" again before it
    // can put the file back.
    std::filesystem::remove_all(downloads / "deep");

    service->revertFromQuarantine(idA);
    EXPECT_EQ(readFile(file), "EVIL");
    EXPECT_FALSE(store->getQuarantineFile(idA));
    // Folders made during a restore must not be open to everyone for writing.
    EXPECT_NE(modeOf(downloads / "deep"), 0777u);

    // Unknown ids change nothing.
    service->revertFromQuarantine(idB);
    // A well-formed id without a record is quietly ignored, while a malformed id is an error, as a
    // later test checks.
    service->deleteFromQuarantine(idB);
}

// A restore that cannot finish must leave the record, since the record is what makes another try
// possible. The two halves cover an occupied destination and a quarantined file that has
// disappeared.
TEST_F(QuarantineServiceTest, RestoreFailuresKeepFileAndRecord)
{
    const auto file = infected("x");
    service->moveToQuarantine(record(idA, file.string()));
    writeFile(file, "new file at the old place");
    EXPECT_EQ(errorOf([&] { service->revertFromQuarantine(idA); }), QuarantineServiceError::fileWithSameNameExist);
    EXPECT_TRUE(std::filesystem::exists(storage() / (std::string(idA) + ".infected")));
    EXPECT_TRUE(store->getQuarantineFile(idA));

    // Frees the old place again, so that the missing quarantined file is the one remaining reason
    // to fail.
    std::filesystem::remove(file);
    std::filesystem::remove(storage() / (std::string(idA) + ".infected"));
    EXPECT_EQ(errorOf([&] { service->revertFromQuarantine(idA); }), QuarantineServiceError::fileDoesNotExist);
    EXPECT_TRUE(store->getQuarantineFile(idA));
}

TEST_F(QuarantineServiceTest, RevertAllStopsAtTheFirstFailure)
{
    const char* ids[] = {idA, idB, idC};
    for (int i = 0; i < 3; ++i) {
        service->moveToQuarantine(record(ids[i], infected("f" + std::to_string(i)).string()));
    }
    // With f1 blocked, f0 is restored, f1 raises the error and f2 is not tried. That leaves the
    // records of idB and idC, hence the 2 below.
    writeFile(downloads / "f1", "occupied");
    EXPECT_EQ(errorOf([&] { service->revertQuarantine(); }), QuarantineServiceError::fileWithSameNameExist);
    EXPECT_EQ(readFile(downloads / "f0"), "EVIL");
    EXPECT_EQ(store->getQuarantineFiles().size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(storage() / (std::string(idC) + ".infected")));
}

// Deleting tolerates a quarantined file that is already gone, because otherwise its record could
// not be removed this way.
TEST_F(QuarantineServiceTest, DeleteRemovesFileAndRecordAlsoWhenTheFileIsGone)
{
    service->moveToQuarantine(record(idA, infected("a").string()));
    service->moveToQuarantine(record(idB, infected("b").string()));
    std::filesystem::remove(storage() / (std::string(idB) + ".infected"));

    service->deleteFromQuarantine(idA);
    service->deleteFromQuarantine(idB);
    EXPECT_TRUE(std::filesystem::is_empty(storage()));
    EXPECT_TRUE(store->getQuarantineFiles().empty());
}

TEST_F(QuarantineServiceTest, CleanRemovesEveryFileWithItsRecordInPlaceOnesIncluded)
{
    service->moveToQuarantine(record(idA, infected("a").string()));
    // This file stays in downloads, so emptying the storage folder alone would miss it. Cleaning
    // has to go by the records.
    service->quarantineInPlace(record(idB, infected("b").string()));
    ASSERT_TRUE(std::filesystem::exists(downloads / (std::string(idB) + ".infected")));

    service->cleanQuarantine();
    // The storage folder itself is removed, not just emptied, so the next move has to create it
    // again.
    EXPECT_FALSE(std::filesystem::exists(storage()));
    EXPECT_FALSE(std::filesystem::exists(downloads / (std::string(idB) + ".infected")));
    EXPECT_TRUE(store->getQuarantineFiles().empty());
    service->cleanQuarantine(); // nothing left, nothing to fail

    service->moveToQuarantine(record(idC, infected("c").string())); // storage made again
    EXPECT_TRUE(std::filesystem::exists(storage() / (std::string(idC) + ".infected")));
}

// Nothing the application sends can make the service move or delete outside the quarantine.
TEST_F(QuarantineServiceTest, RefusesIdsAndPathsThatNameNoQuarantinedItem)
{
    const auto victim = root.path() / "etc/passwd";
    writeFile(victim, "keep me");
    const auto victimFolder = victim.parent_path().string();
    // A well-formed id, so the refusals in the second half must come from the paths and not from
    // the id check.
    const std::string fakeId = "3C4D5E6F-7A8B-4C9D-8E0F-2A3B4C5D6E7F";
    // Named just as a quarantined item would be. If the record with the foreign folder were
    // accepted, cleaning would find this file by its id.
    writeFile(victim.parent_path() / (fakeId + ".infected"), "keep me too");

    for (const std::string id : {"../../etc/passwd", "", "not-a-uuid", "0F91EC8B29A8E6CA4A19D996991FADB9"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(errorOf([&] { service->deleteFromQuarantine(id); }), QuarantineServiceError::invalidArgument);
        EXPECT_EQ(errorOf([&] { service->revertFromQuarantine(id); }), QuarantineServiceError::invalidArgument);
    }

    struct Case {
        const char* name;
        std::string path;
        std::string quarantinePath;
    };
    // Each case spoils one field and keeps the other valid. A new record needs an absolute restore
    // path without dot-dot parts, and its quarantine folder must be storage itself, not a folder
    // below it.
    const std::vector<Case> cases = {
        {"foreign quarantine folder", (downloads / "x").string(), victimFolder},
        {"relative path", "x/y", storage().string()},
        {"dot-dot path", (downloads / "../x").string(), storage().string()},
        {"folder inside storage", (downloads / "x").string(), (storage() / "sub").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OVAVModels::QuarantineFileData bad(c.quarantinePath, record(fakeId, c.path));
        EXPECT_EQ(errorOf([&] { service->updateQuarantine({bad}); }), QuarantineServiceError::invalidArgument);
        EXPECT_TRUE(store->getQuarantineFiles().empty());
    }
    // Cleans after the refusals, to show that no rejected record left anything behind that would
    // lead to the files outside.
    service->cleanQuarantine();
    EXPECT_EQ(readFile(victim), "keep me");
    EXPECT_EQ(readFile(victim.parent_path() / (fakeId + ".infected")), "keep me too");
}

// The list may add and drop records, but a record whose file still lies in quarantine stays, and
// a stored record's places are the service's.
TEST_F(QuarantineServiceTest, UpdateNeverLeavesAQuarantinedFileWithoutItsRecord)
{
    service->quarantineInPlace(record(idA, infected("a").string()));
    service->moveToQuarantine(record(idC, infected("c").string()));
    const auto list = service->synchronizeQuarantineList();
    ASSERT_EQ(list.size(), 2u);
    // A record with no file behind it: idB was not quarantined, so nothing in storage matches it.
    // It is accepted here and dropped again by the empty list.
    const OVAVModels::QuarantineFileData fresh(storage().string(), record(idB, (downloads / "b").string()));
    service->updateQuarantine({list[0], list[1], fresh});
    EXPECT_EQ(service->synchronizeQuarantineList().size(), 3u);

    // An empty list drops only the record without a file.
    service->updateQuarantine({});
    auto kept = service->synchronizeQuarantineList();
    std::vector<std::string> ids;
    for (const auto& r : kept) ids.push_back(r.id());
    // Sorted so the comparison does not depend on the order in which the store returns records.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{idA, idC}));

    // Once its file is gone, a record left out of the list goes.
    std::filesystem::remove(storage() / (std::string(idC) + ".infected"));
    service->updateQuarantine({});
    kept = service->synchronizeQuarantineList();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].id(), idA);
    service->revertFromQuarantine(idA);
    EXPECT_EQ(readFile(downloads / "a"), "EVIL");
}

// The application rewrites a stored record's restore path: the file still goes back where it came
// from, and nothing appears where the list pointed.
TEST_F(QuarantineServiceTest, ARecordRewrittenByTheApplicationRestoresToTheOriginalPlaceOnly)
{
    const auto file = infected("report");
    service->moveToQuarantine(record(idA, file.string()));
    const auto target = root.path() / "etc/cron.d/report";
    const auto elsewhere = root.path() / "home/user/elsewhere/report";
    // One target lies in a system folder and the other in the user's home. Both must be ignored,
    // so the rule is not just about where the new path points.
    for (const auto& rewritten : {target, elsewhere}) {
        auto list = service->synchronizeQuarantineList();
        ASSERT_EQ(list.size(), 1u);
        list[0].setPath(rewritten.string());
        // Changes the quarantine folder along with the restore path. The stored record must come
        // back with both original values.
        const OVAVModels::QuarantineFileData moved(downloads.string(), list[0]);
        service->updateQuarantine({moved});
        const auto stored = store->getQuarantineFile(idA);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->path(), file.string());
        EXPECT_EQ(stored->quarantinePath(), storage().string());
    }
    service->revertFromQuarantine(idA);
    EXPECT_EQ(readFile(file), "EVIL");
    EXPECT_FALSE(std::filesystem::exists(root.path() / "etc/cron.d"));
    EXPECT_FALSE(std::filesystem::exists(elsewhere.parent_path()));
}

// Restores the service refuses, each with invalidArgument and nothing changed: the file stays in
// quarantine with its record and nothing is made at the destination.
TEST_F(QuarantineServiceTest, RestoresIntoSystemFoldersOrThroughLinksAreRefused)
{
    const auto rootOnly = root.path() / "etc/secret";
    std::filesystem::create_directories(rootOnly);
    std::filesystem::create_directories(downloads);
    // afterQuarantine changes the destination once the record exists, and mustNotExist is the path
    // that would appear if the restore went ahead or made folders before refusing.
    struct Case {
        const char* name;
        std::filesystem::path destination;
        std::function<void()> afterQuarantine;
        std::filesystem::path mustNotExist;
    };
    const std::vector<Case> cases = {
        {"system folder that exists", root.path() / "etc/cron.d/report", [] {}, root.path() / "etc/cron.d"},
        {"system folder under /usr", root.path() / "usr/lib/x/evil.so", [] {}, root.path() / "usr"},
        {"parent swapped for a link to a root-only folder", downloads / "sub/file",
         [&] {
             std::filesystem::create_directory_symlink(rootOnly, downloads / "sub");
         },
         rootOnly / "file"},
        {"missing folders outside any home", root.path() / "srv2/new/file", [] {}, root.path() / "srv2"},
        {"link higher up the chain", downloads / "up/deeper/file",
         [&] {
             std::filesystem::create_directory_symlink(rootOnly, downloads / "up");
         },
         rootOnly / "deeper"},
    };
    // Each case needs its own id, since a refused restore leaves its file and record in place for
    // the rest of the loop.
    const char* ids[] = {idA, idB, idC, "3C4D5E6F-7A8B-4C9D-8E0F-2A3B4C5D6E7F", "4D5E6F7A-8B9C-4DAE-9F1A-3B4C5D6E7F8A"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string id = ids[i];
        // The record is as the service would have stored it for a file found at that place.
        writeFile(storage() / (id + ".infected"), "EVIL");
        // Saved straight into the store, so the record is there whatever the service would say to
        // such a path. The refusal then has to come from the restore itself.
        store->saveFileToQuarantine(OVAVModels::QuarantineFileData(storage().string(), record(id, c.destination.string())));
        c.afterQuarantine();
        EXPECT_EQ(errorOf([&] { service->revertFromQuarantine(id); }), QuarantineServiceError::invalidArgument);
        EXPECT_EQ(readFile(storage() / (id + ".infected")), "EVIL");
        EXPECT_TRUE(store->getQuarantineFile(id));
        EXPECT_FALSE(std::filesystem::exists(c.mustNotExist));
    }
}

// Between the scan and the move the file's folder is swapped: for a link to a folder holding an
// unrelated file of the same name, or for a real folder holding one. Only the scanned file may move;
// here none does, and the unrelated file stays where it was.
TEST_F(QuarantineServiceTest, AFolderSwappedBetweenScanAndMoveMovesNoOtherFile)
{
    const auto other = root.path() / "etc";
    writeFile(other / "passwd", "root:x:0:0");
    struct Case {
        const char* name;
        bool asLink;
        bool inHook; // swapped while the service works, right before the move
    };
    // The four cases combine two replacements, a link or a real folder, with two moments, before
    // the call or inside the hook. The hook cases get past checks made on entry, so the identity
    // must still hold at the move itself.
    for (const Case c : {Case{"link before the move", true, false}, Case{"real folder before the move", false, false},
                         Case{"link during the move", true, true}, Case{"real folder during the move", false, true}}) {
        SCOPED_TRACE(c.name);
        const auto folder = downloads / "scanned";
        const auto file = folder / "passwd";
        writeFile(file, "EVIL");
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        // Identifies the file itself rather than its path. After the swap the same path leads to
        // another file, and this value lets the service notice.
        const auto scanned = Antivirus::FileByDescriptor::FileIdentity::of(info);
        // Moves the scanned folder aside and puts the replacement under its old name, so the
        // infected file lives on in "scanned.real".
        const auto swap = [&] {
            std::filesystem::rename(folder, downloads / "scanned.real");
            if (c.asLink) {
                std::filesystem::create_directory_symlink(other, folder);
            } else {
                std::filesystem::create_directories(folder);
                writeFile(folder / "passwd", "unrelated");
            }
        };
        QuarantineService::Options options;
        if (c.inHook) {
            options.beforeMove = [&](const std::filesystem::path&) { swap(); };
        }
        makeService(std::move(options));
        if (!c.inHook) {
            swap();
        }
        // The local variable hides the helper of the same name, hence the fully qualified call.
        const auto record = ::AntivirusStoreTestSupport::record(idA, file.string());
        EXPECT_ANY_THROW(service->moveToQuarantine(record, scanned));
        EXPECT_ANY_THROW(service->quarantineInPlace(record, scanned));

        EXPECT_EQ(readFile(other / "passwd"), "root:x:0:0");
        if (!c.asLink) {
            EXPECT_EQ(readFile(folder / "passwd"), "unrelated");
        }
        EXPECT_EQ(readFile(downloads / "scanned.real/passwd"), "EVIL") << "the infected file is reported as not moved";
        EXPECT_FALSE(store->getQuarantineFile(idA));
        EXPECT_TRUE(std::filesystem::is_empty(storage()));
        // remove_all deletes a link without following it, so the folder it points to keeps its
        // file for the next case.
        std::filesystem::remove_all(folder);
        std::filesystem::remove_all(downloads / "scanned.real");
    }
    // The same file, unchanged, is moved.
    const auto file = infected("kept");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Drops the hook from the last case, which refers to variables of the finished loop.
    makeService({});
    // The counterpart to the refusals: a matching identity must let the move through, so a service
    // that refused everything would fail here.
    service->moveToQuarantine(record(idA, file.string()), Antivirus::FileByDescriptor::FileIdentity::of(info));
    EXPECT_EQ(readFile(storage() / (std::string(idA) + ".infected")), "EVIL");
}

// A hostile owner of the folder keeps exchanging it with a link to a folder of root's while the
// service moves: whatever the timing, only the scanned file is ever taken, and every file in the
// storage folder has its record.
TEST_F(QuarantineServiceTest, AFolderExchangedWithALinkInALoopNeverLetsAnotherFileMove)
{
    const auto rootOwned = root.path() / "etc";
    writeFile(rootOwned / "passwd", "root:x:0:0");
    const auto scanned = downloads / "scanned";
    // RENAME_EXCHANGE needs both names to exist and swaps them in one step, so at each moment one
    // is the real folder and the other the link.
    const auto link = downloads / "swap";
    std::filesystem::create_directories(scanned);
    std::filesystem::create_directory_symlink(rootOwned, link);
    int moved = 0;
    for (int attempt = 0; attempt < 40; ++attempt) {
        writeFile(scanned / "passwd", "EVIL");
        struct stat info {};
        ASSERT_EQ(::stat((scanned / "passwd").c_str(), &info), 0);
        // Atomic because the test thread sets it while the exchanging thread polls it.
        std::atomic<bool> stop{false};
        std::thread exchanger([&] {
            while (!stop) {
                ::renameat2(AT_FDCWD, scanned.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
            }
        });
        // A fresh id for each attempt, as files from earlier successful moves stay in storage
        // under theirs.
        const auto id = Support::UUID::random().uuidString();
        // Either outcome is fine, since it depends on timing. What counts is that a success is
        // tallied and that the totals agree at the end.
        try {
            service->moveToQuarantine(record(id, (scanned / "passwd").string()),
                                      Antivirus::FileByDescriptor::FileIdentity::of(info));
            ++moved;
        } catch (const std::exception&) {
        }
        stop = true;
        // The exchanging must have stopped before the paths are inspected, or they could change
        // between two checks.
        exchanger.join();
        // An odd number of exchanges leaves the link under the scanned name. One more puts the
        // real folder back, so the next attempt writes its file there and not into the linked
        // folder.
        if (std::filesystem::is_symlink(scanned)) {
            ASSERT_EQ(::renameat2(AT_FDCWD, scanned.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);
        }
        ASSERT_EQ(readFile(rootOwned / "passwd"), "root:x:0:0") << "attempt " << attempt;
    }
    // Exactly one entry shows that nothing was added to the linked folder either, such as a file
    // renamed in place.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(rootOwned), {}), 1);
    std::size_t stored = 0;
    for (const auto& entry : std::filesystem::directory_iterator(storage())) {
        EXPECT_EQ(readFile(entry.path()), "EVIL");
        // The stem drops ".infected" and leaves the id under which the record must be found.
        const auto id = entry.path().stem().string();
        EXPECT_TRUE(store->getQuarantineFile(id)) << "a quarantined file without its record";
        ++stored;
    }
    // Successful moves, files in storage and records must be equal in number, so a failed attempt
    // may leave neither a file nor a record.
    EXPECT_EQ(stored, static_cast<std::size_t>(moved));
    EXPECT_EQ(store->getQuarantineFiles().size(), stored);
}

TEST_F(QuarantineServiceTest, SucceedsWithoutADelegate)
{
    // The service takes its delegate when it is built, so it has to be made again after the reset.
    // Both the move and the wait must work with none.
    delegate.reset();
    makeService({});
    service->moveToQuarantine(record(idA, infected("a").string()));
    service->waitForNotifications();
    EXPECT_TRUE(store->getQuarantineFile(idA));
}

// ---- On other file systems (root: a tmpfs in a mount namespace of a child process) ----

constexpr const char* sandboxVariable = "AVSTORE_MOUNT_SANDBOX";

// Runs the current test again in a child process that has its own mount namespace, so its tmpfs
// mounts vanish with it whatever happens. True in that child.
bool inMountSandbox(bool& skipped)
{
    // False is returned both when the child has done the work and when the user is not root. This
    // flag tells the caller which, so that it can report a skip.
    skipped = false;
    if (std::getenv(sandboxVariable) != nullptr) {
        return true;
    }
    if (::geteuid() != 0) {
        skipped = true;
        return false;
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The child inherits the variable and so takes the early return above instead of starting
    // another child. It is unset afterwards, so later tests in this process start children of
    // their own.
    setenv(sandboxVariable, "1", 1);
    const auto result = TestSupport::runCommand({std::filesystem::read_symlink("/proc/self/exe").string(),
                                                 std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()});
    unsetenv(sandboxVariable);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // The exit code is not enough, because a filter that matches no test also exits with 0. The
    // summary line proves that one test ran and passed.
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
    return false;
}

// In the child: a tmpfs of `size` at `where`, in the namespace the fixture made private.
void mountTmpfs(const std::filesystem::path& where, const std::string& size)
{
    std::filesystem::create_directories(where);
    // For "4m" this gives "size=4m,mode=0755". The size limit is what makes a full disk possible
    // in a test.
    const std::string options = "size=" + size + ",mode=0755";
    ASSERT_EQ(::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()), 0) << std::strerror(errno);
}

// Adds private mounts to the base fixture. In the parent process the variable is unset, so no
// namespace is made and the list of mounts stays empty.
class QuarantineOtherFileSystemTest : public QuarantineServiceTest {
protected:
    // The namespace is made before the service's queues start threads, so every thread of the
    // child sees the mounts.
    void SetUp() override
    {
        if (std::getenv(sandboxVariable) != nullptr) {
            ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
            // A new namespace can still share mount events with the one it was copied from. Making
            // the whole tree private keeps the tmpfs mounts from showing up outside the child.
            ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
        }
        QuarantineServiceTest::SetUp();
    }
    void TearDown() override
    {
        // Releases the service before its quarantine folder is unmounted. MNT_DETACH then takes
        // the mount away even if something still uses it.
        service.reset();
        for (const auto& mount : mounts) {
            ::umount2(mount.c_str(), MNT_DETACH);
        }
    }
    std::vector<std::filesystem::path> mounts;
};

TEST_F(QuarantineOtherFileSystemTest, MovesAcrossFileSystemsByCopySyncLinkThenRemove)
{
    bool skipped = false;
    if (!inMountSandbox(skipped)) {
        if (skipped) GTEST_SKIP() << "needs root for a tmpfs mount";
        return;
    }
    // With quarantine on a tmpfs, a plain rename from downloads cannot work, which forces the
    // copying path.
    mountTmpfs(quarantine, "4m");
    mounts.push_back(quarantine);
    const auto file = infected("across.bin", std::string(100000, 'x'));
    // An unusual mode, so the check below shows that the copy takes over the source's permissions
    // and not a default.
    std::filesystem::permissions(file, std::filesystem::perms(0640), std::filesystem::perm_options::replace);

    service->moveToQuarantine(record(idA, file.string(), 100000));
    const auto moved = storage() / (std::string(idA) + ".infected");
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(readFile(moved), std::string(100000, 'x'));
    EXPECT_EQ(modeOf(moved), 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(storage()), {}), 1) << "no temporary file left";

    // The way back crosses the file systems too, so the restore must also manage without a plain
    // rename.
    service->revertFromQuarantine(idA);
    EXPECT_EQ(readFile(file), std::string(100000, 'x'));
}

TEST_F(QuarantineOtherFileSystemTest, FullDiskLeavesTheSourceAndNoRecord)
{
    bool skipped = false;
    if (!inMountSandbox(skipped)) {
        if (skipped) GTEST_SKIP() << "needs root for a tmpfs mount";
        return;
    }
    mountTmpfs(quarantine, "64k");
    mounts.push_back(quarantine);
    capacity = std::nullopt; // the copy itself runs into the full disk
    // 512 KiB, eight times the 64k tmpfs, so the copy must run out of space partway.
    const std::string content(512 * 1024, 'y');
    const auto file = infected("big.bin", content);

    // Caught by hand because the error code matters: it must be the full disk and not some other
    // file system error.
    try {
        service->moveToQuarantine(record(idA, file.string(), static_cast<std::int64_t>(content.size())));
        ADD_FAILURE() << "the move succeeded on a full disk";
    } catch (const std::filesystem::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_space_on_device);
    }
    EXPECT_EQ(readFile(file), content);
    EXPECT_FALSE(store->getQuarantineFile(idA));
    EXPECT_TRUE(std::filesystem::is_empty(storage())) << "no partial copy left";

    // The in-place rename stays within downloads and needs no room on the full tmpfs, so it still
    // works after the failed move.
    service->quarantineInPlace(record(idA, file.string()));
    EXPECT_EQ(readFile(downloads / (std::string(idA) + ".infected")), content);
}

} // namespace
