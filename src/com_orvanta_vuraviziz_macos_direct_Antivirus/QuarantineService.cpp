/*
 * Puts files into quarantine, restores them, and deletes them, keeping the record store in step
 * with the disk. Both ways in check the id and path, then meet in quarantineInto, which saves a
 * record, moves the file and starts a notification on a global queue. Restoring and deleting go
 * the other way: the record is dropped only after the file step has succeeded. File moves,
 * deletions and list replacement run on one serial queue, so they do not interleave. The delegate
 * and the count of pending notifications live in a separate shared block under its own mutex.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/QuarantineService.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/AntivirusPathChecks.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/QuarantineFileMove.hpp"

#include "OVLog/DiagLog.hpp"
#include "OVModels/Constants/Constants.hpp"
#include "Platform/Bundle/Bundle.hpp"
#include "Platform/FileSystem/FileSystemLayout.hpp"

#include <condition_variable>
#include <mutex>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace Antivirus {

namespace {

namespace Checks = AntivirusPathChecks;

// A missing bundle or a std::exception while reading it counts as "not the extension", which makes
// quarantineFolderPath choose the Downloads folder.
bool quarantineIsExtensionProcess()
{
    try {
        const auto bundle = Platform::Bundle::main();
        return bundle && bundle->bundleIdentifier() == OVModels::Constants::Antivirus::bundleIdentifier();
    } catch (const std::exception&) {
        return false;
    }
}

// Multiplies the blocks open to unprivileged users by the fragment size: 1000 blocks of 4096 bytes
// give 4096000. Both factors are widened first so the product is formed in 64 bits. A failed
// statvfs gives none, and the caller then skips its space check.
std::optional<std::uint64_t> quarantineStatvfsCapacity(const std::filesystem::path& folder)
{
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

[[noreturn]] void quarantineInvalid(const std::string& detail)
{
    throw QuarantineServiceException(QuarantineServiceError::invalidArgument, detail);
}

void quarantineRequireId(const std::string& id)
{
    if (!Checks::isRecordIdentifier(id)) {
        quarantineInvalid("not a record id: \"" + id + "\"");
    }
}

// The absolute, canonical form of a record's path (a leading "~" expanded); refused otherwise.
std::filesystem::path quarantineCheckedPath(const std::string& text, const char* what)
{
    const auto expanded = Checks::expandingTilde(text);
    if (!Checks::isAbsoluteCanonical(expanded)) {
        quarantineInvalid(std::string(what) + " is not an absolute canonical path: \"" + text + "\"");
    }
    return expanded;
}

// lstat looks at the entry itself, so a link whose target is gone still counts as existing. Any
// lstat failure, not just a missing entry, answers false.
bool quarantineExists(const std::filesystem::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// A record with quarantine path "/q/storage" and id X gives "/q/storage/X.infected". The id must
// have passed quarantineRequireId, since it becomes part of the path.
std::filesystem::path quarantinedFile(const OVAVModels::QuarantineFileData& record)
{
    return std::filesystem::path(record.quarantinePath()) / (record.id() + ".infected");
}

} // namespace

std::filesystem::path quarantineFolderPath()
{
    if (quarantineIsExtensionProcess()) {
        return Platform::FileSystemLayout::applicationSupport() / "Orvanta" / "Quarantine";
    }
    return Platform::FileSystemLayout::currentUserHome() / "Downloads" / "Quarantine";
}

std::filesystem::path quarantineStoragePath()
{
    return quarantineFolderPath() / "storage";
}

// Held by shared_ptr and captured by each notification, so a notification may finish after the
// service is gone. The mutex guards the delegate and the count; `idle` is signalled when the count
// returns to zero.
struct QuarantineService::Shared {
    std::mutex mutex;
    std::condition_variable idle;
    std::weak_ptr<QuarantineServiceDelegate> delegate;
    int pendingNotifications = 0;
};

std::shared_ptr<QuarantineService> QuarantineService::make(
    std::shared_ptr<AntivirusFileManagerProtocol> antivirusFileManager,
    std::shared_ptr<QuarantineFileManagerProtocol> quarantineFileManager, std::weak_ptr<QuarantineServiceDelegate> delegate,
    Options options)
{
    // Only the record store is required here; the other collaborators are passed on unchecked.
    if (!antivirusFileManager) {
        throw std::invalid_argument("QuarantineService needs a record store");
    }
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<QuarantineService>(new QuarantineService(
        std::move(antivirusFileManager), std::move(quarantineFileManager), std::move(delegate), std::move(options)));
}

QuarantineService::QuarantineService(std::shared_ptr<AntivirusFileManagerProtocol> antivirusFileManager,
                                     std::shared_ptr<QuarantineFileManagerProtocol> quarantineFileManager,
                                     std::weak_ptr<QuarantineServiceDelegate> delegate, Options options)
    : antivirusFileManager_(std::move(antivirusFileManager)),
      quarantineFileManager_(std::move(quarantineFileManager)),
      serialQueue_("QuarantineService.serial.queue"),
      folder_(options.quarantineFolder ? *options.quarantineFolder : quarantineFolderPath()),
      availableCapacity_(options.availableCapacity ? std::move(options.availableCapacity)
                                                   : std::function(&quarantineStatvfsCapacity)),
      beforeMove_(std::move(options.beforeMove)),
      shared_(std::make_shared<Shared>())
{
    // No lock is needed yet, as no other thread can know this object.
    shared_->delegate = std::move(delegate);
}

void QuarantineService::setQuarantineServiceDelegate(std::weak_ptr<QuarantineServiceDelegate> delegate)
{
    std::lock_guard lock(shared_->mutex);
    shared_->delegate = std::move(delegate);
}

// Creates both folders when missing and checks that each is a real one. createFolderChain leaves
// an existing folder's mode alone, so a quarantine folder found at 0755 is set to 0700 here.
void QuarantineService::prepareFolders()
{
    const auto storage = storageFolder();
    QuarantineFileMove::createFolderChain(folder_, 0700);
    QuarantineFileMove::createFolderChain(storage, 0700);
    // A privileged process must not be walked into another place through a link.
    QuarantineFileMove::requireRealFolder(folder_);
    QuarantineFileMove::requireRealFolder(storage);
    struct stat info {};
    if (::lstat(folder_.c_str(), &info) != 0 || (info.st_mode & 07777) != 0700) {
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    }
}

void QuarantineService::moveToQuarantine(const OVAVModels::QuarantineFileData& file)
{
    quarantineRequireId(file.id());
    const auto source = quarantineCheckedPath(file.path(), "the file's path");
    // The folders must exist before the space check, because statvfs on a missing folder fails and
    // the check would be skipped.
    serialQueue_.sync([&] { prepareFolders(); });
    serialQueue_.sync([&] {
        const auto storage = storageFolder();
        // With 1000 bytes free, a file of 1500 is refused and one of exactly 1000 passes. An
        // unknown capacity, or a size of zero or less, skips the comparison.
        if (const auto capacity = availableCapacity_(storage); capacity && file.size() > 0 &&
                                                                  *capacity < static_cast<std::uint64_t>(file.size())) {
            throw QuarantineServiceException(QuarantineServiceError::notEnoughDiscSpace);
        }
        quarantineInto(file, storage);
    });
}

void QuarantineService::quarantineInPlace(const OVAVModels::QuarantineFileData& file)
{
    quarantineRequireId(file.id());
    const auto source = quarantineCheckedPath(file.path(), "the file's path");
    // The target is the file's own folder: "/home/a/x.bin" becomes "/home/a/<id>.infected".
    // Neither the storage folder nor the space check is involved.
    serialQueue_.sync([&] { quarantineInto(file, source.parent_path()); });
}

// Runs on the queue. The record is written first and taken back when the move fails, so a record
// always names where its file lies; a record already stored under the id (another file's) is
// never touched.
void QuarantineService::quarantineInto(const OVAVModels::QuarantineFileData& file, const std::filesystem::path& folder)
{
    const auto source = quarantineCheckedPath(file.path(), "the file's path");
    // Moving an item that is already quarantined would leave its first record pointing at nothing.
    if (Checks::isSameOrInside(source.string(), folder_.string())) {
        quarantineInvalid("the file is already inside the quarantine");
    }
    if (!quarantineExists(source)) {
        throw QuarantineServiceException(QuarantineServiceError::fileDoesNotExist, source.string());
    }
    const OVAVModels::QuarantineFileData stored(folder.string(), file);
    // Stays outside the try block: when saving throws, nothing has moved, and the handler below
    // must not delete a record this call did not write.
    antivirusFileManager_->saveFileToQuarantine(stored);
    try {
        // Runs inside the try block, so an exception from the hook also takes the record back.
        if (beforeMove_) {
            beforeMove_(source);
        }
        QuarantineFileMove::moveWithoutReplacing(source, quarantinedFile(stored));
    } catch (...) {
        // A std::exception from the removal is only logged, so the final `throw` still passes on
        // the error of the move itself.
        try {
            antivirusFileManager_->deleteQuarantineFile(stored.id());
        } catch (const std::exception& error) {
            OVLog::DiagLog::shared()->logError(std::string("Removing the record of a failed quarantine move failed: ") +
                                               error.what());
        }
        throw;
    }
    notifyDelegate(stored, file.foundInRealTime());
}

// Queues one delegate call and returns without waiting for it. The task holds the shared block and
// a copy of the record, not the service.
void QuarantineService::notifyDelegate(const OVAVModels::QuarantineFileData& stored, bool foundInRealTime)
{
    {
        std::lock_guard lock(shared_->mutex);
        // Counted before the task is queued, so waitForNotifications cannot see zero while this
        // one is about to start.
        ++shared_->pendingNotifications;
    }
    Platform::DispatchQueue::global().async([shared = shared_, stored, foundInRealTime] {
        std::shared_ptr<QuarantineServiceDelegate> delegate;
        {
            std::lock_guard lock(shared->mutex);
            // The delegate is locked into a strong pointer under the mutex but called after its
            // release, so it stays alive during the call and may itself set another delegate.
            delegate = shared->delegate.lock();
        }
        if (delegate) {
            try {
                delegate->newFileDidMoveToQuarantine(stored, foundInRealTime);
            } catch (const std::exception& error) {
                OVLog::DiagLog::shared()->logError(std::string("Quarantine notification failed: ") + error.what());
            }
        }
        std::lock_guard lock(shared->mutex);
        // Reached with no delegate and after a logged failure too; otherwise the count would stay
        // above zero and a waiter would hang.
        if (--shared->pendingNotifications == 0) {
            shared->idle.notify_all();
        }
    });
}

// Returns at once when nothing is pending. It must not be called from a delegate notification:
// that notification stays counted until it returns, so the wait would not end.
void QuarantineService::waitForNotifications()
{
    std::unique_lock lock(shared_->mutex);
    shared_->idle.wait(lock, [&] { return shared_->pendingNotifications == 0; });
}

// Accepts the storage folder itself but no folder below it, so "/q/storage" passes and
// "/q/storage/sub" does not. Any other folder must equal, as text, the one already stored under
// the same id; an id the store does not hold is refused there.
bool QuarantineService::isTrustedLocation(const std::filesystem::path& folder, const std::string& id) const
{
    if (Checks::isSameOrInside(folder.string(), storageFolder().string())) {
        return folder == storageFolder();
    }
    // An in-place location only when the service stored it itself.
    const auto stored = antivirusFileManager_->getQuarantineFile(id);
    return stored && stored->quarantinePath() == folder.string();
}

void QuarantineService::revertFromQuarantine(const std::string& id)
{
    quarantineRequireId(id);
    serialQueue_.sync([&] { revertOne(id); });
}

// Runs on the queue. An id without a record returns quietly, while a record whose file is missing
// throws fileDoesNotExist.
void QuarantineService::revertOne(const std::string& id)
{
    quarantineRequireId(id); // ids of stored records too: the id becomes part of a path
    std::optional<OVAVModels::QuarantineFileData> record;
    for (auto& candidate : antivirusFileManager_->getQuarantineFiles()) {
        if (candidate.id() == id) {
            record = std::move(candidate);
            break;
        }
    }
    if (!record) {
        return;
    }
    const auto folder = quarantineCheckedPath(record->quarantinePath(), "the quarantine path");
    const auto destination = quarantineCheckedPath(record->path(), "the restore path");
    // A restore into the quarantine folder would put the file back among the quarantined ones
    // while its record is dropped.
    if (Checks::isSameOrInside(destination.string(), folder_.string())) {
        quarantineInvalid("the restore path lies inside the quarantine");
    }
    const auto source = folder / (id + ".infected");
    if (!quarantineExists(source)) {
        throw QuarantineServiceException(QuarantineServiceError::fileDoesNotExist, source.string());
    }
    // Gives a taken name its own error code. The move below refuses one as well, which covers a
    // file that appears in between, but reports it as a filesystem_error.
    if (quarantineExists(destination)) {
        throw QuarantineServiceException(QuarantineServiceError::fileWithSameNameExist, destination.string());
    }
    try {
        QuarantineFileMove::createFolderChain(destination.parent_path(), 0755);
    } catch (const std::exception&) {
        // The move below reports it.
    }
    QuarantineFileMove::moveWithoutReplacing(source, destination);
    // Comes last: a failed move throws before this line, so the record still leads to the
    // quarantined file.
    antivirusFileManager_->deleteQuarantineFile(id);
}

std::vector<OVAVModels::QuarantineFileData> QuarantineService::synchronizeQuarantineList()
{
    // Waiting for the queue keeps the list from showing a record whose move is under way and may
    // yet be taken back.
    return serialQueue_.sync([&] { return antivirusFileManager_->getQuarantineFiles(); });
}

void QuarantineService::updateQuarantine(const std::vector<OVAVModels::QuarantineFileData>& appsList)
{
    serialQueue_.sync([&] {
        // The whole list is checked before the store is touched, so a bad third record leaves the
        // stored list as it was, even though the first two passed.
        for (const auto& record : appsList) {
            quarantineRequireId(record.id());
            quarantineCheckedPath(record.path(), "the file's path");
            const auto folder = quarantineCheckedPath(record.quarantinePath(), "the quarantine path");
            if (!isTrustedLocation(folder, record.id())) {
                quarantineInvalid("the record " + record.id() + " names a location outside the quarantine");
            }
        }
        antivirusFileManager_->replaceQuarantineFiles(appsList);
    });
}

namespace {

// Removes a quarantined item: anything inside the storage folder, a single non-folder entry in
// an in-place location. Missing is fine.
void quarantineRemoveItem(const std::filesystem::path& item, const std::filesystem::path& storage)
{
    struct stat info {};
    if (::lstat(item.c_str(), &info) != 0) {
        // Lets a record be deleted even when its file has already gone.
        if (errno == ENOENT) {
            return;
        }
        throw std::filesystem::filesystem_error("cannot read the quarantined item", item,
                                                std::error_code(errno, std::generic_category()));
    }
    if (AntivirusPathChecks::isInside(item.string(), storage.string())) {
        std::filesystem::remove_all(item);
        return;
    }
    // In-place items lie among the user's own files, so a folder found under the expected name is
    // refused rather than removed with its contents.
    if (S_ISDIR(info.st_mode)) {
        throw std::filesystem::filesystem_error("a folder outside the quarantine storage is not deleted", item,
                                                std::make_error_code(std::errc::is_a_directory));
    }
    std::filesystem::remove(item);
}

} // namespace

// Removes the file before the record. When the removal throws, the record stays and the call can
// be repeated; an id without a record changes nothing.
void QuarantineService::deleteFromQuarantine(const std::string& id)
{
    quarantineRequireId(id);
    serialQueue_.sync([&] {
        const auto record = antivirusFileManager_->getQuarantineFile(id);
        if (!record) {
            return;
        }
        const auto folder = quarantineCheckedPath(record->quarantinePath(), "the quarantine path");
        quarantineRemoveItem(folder / (id + ".infected"), storageFolder());
        antivirusFileManager_->deleteQuarantineFile(id);
    });
}

void QuarantineService::cleanQuarantine()
{
    serialQueue_.sync([&] {
        // The list read answers empty on an unreadable database; this read throws instead, so the
        // files are never deleted while their records cannot be reached.
        (void)antivirusFileManager_->getQuarantineFile("00000000-0000-0000-0000-000000000000");
        std::exception_ptr firstFailure;
        for (const auto& record : antivirusFileManager_->getQuarantineFiles()) {
            // Each item has its own try block, so one failure does not stop the rest. The record
            // is dropped only once its file is removed or found missing.
            try {
                const auto folder = quarantineCheckedPath(record.quarantinePath(), "the quarantine path");
                // An id that fails the check is not used to build a path; only its record is
                // dropped.
                if (Checks::isRecordIdentifier(record.id())) {
                    quarantineRemoveItem(folder / (record.id() + ".infected"), storageFolder());
                }
                antivirusFileManager_->deleteQuarantineFile(record.id());
            } catch (...) {
                if (!firstFailure) {
                    firstFailure = std::current_exception();
                }
            }
        }
        // Thrown before the storage folder is cleared, because that step would also delete the
        // files whose records were just kept.
        if (firstFailure) {
            std::rethrow_exception(firstFailure);
        }
        // Leftovers without a record; the folder is made again by the next move.
        std::filesystem::remove_all(storageFolder());
    });
}

// Takes the list once and restores each item as a separate queue task, so other operations may run
// in between. revertOne looks each record up again and skips one removed meanwhile.
void QuarantineService::revertQuarantine()
{
    for (const auto& record : antivirusFileManager_->getQuarantineFiles()) {
        serialQueue_.sync([&] { revertOne(record.id()); });
    }
}

} // namespace Antivirus
