/*
 * Puts files away under their record id plus ".infected", restores or deletes them, and keeps the
 * stored records in step with the disk. Moves and deletions run on one serial queue. A record is
 * written before its file is moved in and removed only after the file has been moved back or
 * deleted, so a failure between the two does not leave a quarantined file unlisted. An optional
 * user id limits an operation to items whose quarantined file belongs to that user; without one
 * there is no such limit. Delegates are told on a global queue, with a shared count that callers
 * can wait on.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineService.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/CallerRights.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusPathChecks.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineFileMove.hpp"

#include "OVLog/DiagLog.hpp"
#include "OVModels/Constants/Constants.hpp"
#include "Platform/Bundle/Bundle.hpp"
#include "Platform/FileSystem/FileSystemLayout.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace Antivirus {

namespace {

namespace Checks = AntivirusPathChecks;

// A missing bundle or a failed look-up counts as not being the extension, which selects the folder
// under the user's Downloads.
bool quarantineIsExtensionProcess()
{
    try {
        const auto bundle = Platform::Bundle::main();
        return bundle && bundle->bundleIdentifier() == OVModels::Constants::Antivirus::bundleIdentifier();
    } catch (const std::exception&) {
        return false;
    }
}

// Counts the blocks open to unprivileged users: 1000 blocks of 4096 bytes give 4096000. Both
// factors are widened before multiplying, so a narrower type cannot overflow. No value means the
// capacity is unknown, which moveToQuarantine does not treat as a lack of space.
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

// The id becomes part of a file name, so it has to pass this check before a path is built from it.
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

// A record's quarantinePath is the folder, not the file: folder "/q/storage" and id X give
// "/q/storage/X.infected".
std::filesystem::path quarantinedFile(const OVAVModels::QuarantineFileData& record)
{
    return std::filesystem::path(record.quarantinePath()) / (record.id() + ".infected");
}

// The identity of the file at `source`, reached without links; it must be the scanned one when
// the scan's identity is known. Nothing there (or a folder on the way missing) is fileDoesNotExist.
// The folder of `source` and its name there: `sourceFolder` when given, else reached anew.
FileByDescriptor::ParentAndName quarantineSourcePlace(const std::filesystem::path& source, int sourceFolder)
{
    if (sourceFolder >= 0) {
        // The result owns its descriptor, so it gets a duplicate and the caller's own stays open.
        // A negative sourceFolder means that none was given.
        const int copy = ::fcntl(sourceFolder, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) {
            FileByDescriptor::fail("cannot hold the file's folder", source.parent_path(), errno);
        }
        return {FileByDescriptor::Descriptor(copy), source.filename().string()};
    }
    return FileByDescriptor::openParent(source);
}

FileByDescriptor::FileIdentity quarantineScannedFile(const std::filesystem::path& source,
                                                     const std::optional<FileByDescriptor::FileIdentity>& scanned,
                                                     int sourceFolder)
{
    FileByDescriptor::ParentAndName parent;
    try {
        parent = quarantineSourcePlace(source, sourceFolder);
    } catch (const std::filesystem::filesystem_error& error) {
        // Only a missing folder is turned into fileDoesNotExist; other failures, such as a lack of
        // permission, keep their own error.
        if (error.code() == std::errc::no_such_file_or_directory) {
            throw QuarantineServiceException(QuarantineServiceError::fileDoesNotExist, source.string());
        }
        throw;
    }
    struct stat info {};
    if (::fstatat(parent.folder.get(), parent.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        throw QuarantineServiceException(QuarantineServiceError::fileDoesNotExist, source.string());
    }
    const auto identity = FileByDescriptor::FileIdentity::of(info);
    // A different file under the same name is reported like a missing one, because the scanned
    // file is no longer there.
    if (scanned && identity != *scanned) {
        throw QuarantineServiceException(QuarantineServiceError::fileDoesNotExist,
                                         "not the file that was scanned: " + source.string());
    }
    // Returned even when no scan identity was given, so that the later move is still held to the
    // file seen here.
    return identity;
}

} // namespace

// The constructor calls this when the options name no folder and keeps the result, so the location
// is settled once per service.
std::filesystem::path quarantineFolderPath()
{
    if (quarantineIsExtensionProcess()) {
        return Platform::FileSystemLayout::applicationSupport() / "Orvanta" / "Quarantine";
    }
    return Platform::FileSystemLayout::currentUserHome() / "Downloads" / "Quarantine";
}

// Built from the default location; a folder passed in the options is not taken into account here.
std::filesystem::path quarantineStoragePath()
{
    return quarantineFolderPath() / "storage";
}

// Each queued notification holds this through a shared_ptr, so it may outlive the service. The
// mutex guards both the delegate and the count, and the delegate is held weakly so that the
// service does not keep it alive.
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
    // The other methods use the store without a null check, so it is required here. The other
    // arguments may be empty.
    if (!antivirusFileManager) {
        throw std::invalid_argument("QuarantineService needs a record store");
    }
    return std::shared_ptr<QuarantineService>(new QuarantineService(
        std::move(antivirusFileManager), std::move(quarantineFileManager), std::move(delegate), std::move(options)));
}

// Missing options get defaults: the folder from quarantineFolderPath() and the capacity from
// statvfs. beforeMove may stay empty and is tested before it is called.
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
    // No lock is needed yet, because no notification can hold the shared state during
    // construction.
    shared_->delegate = std::move(delegate);
}

// A notification reads the delegate when it runs, so one that is already queued but not started
// goes to the new delegate.
void QuarantineService::setQuarantineServiceDelegate(std::weak_ptr<QuarantineServiceDelegate> delegate)
{
    std::lock_guard lock(shared_->mutex);
    shared_->delegate = std::move(delegate);
}

void QuarantineService::prepareFolders()
{
    // Made and reached without links: a privileged process must not be walked into another place.
    QuarantineFileMove::createFolderChain(storageFolder(), 0700);
    const auto folder = QuarantineFileMove::createFolderChain(folder_, 0700);
    // The chain returns an O_PATH descriptor, which fchmod refuses, so the same folder is opened
    // once more for reading through ".".
    const FileByDescriptor::Descriptor readable(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (!readable || ::fstat(readable.get(), &info) != 0) {
        FileByDescriptor::fail("cannot read the quarantine folder", folder_, errno);
    }
    // The mode given at creation does not touch a folder that already existed; one found with
    // 0755, for instance, is narrowed to 0700 here.
    if ((info.st_mode & 07777) != 0700 && ::fchmod(readable.get(), 0700) != 0) {
        FileByDescriptor::fail("cannot protect the quarantine folder", folder_, errno);
    }
}

// Unlike prepareFolders, this makes nothing, so the storage folder has to exist already.
FileByDescriptor::Descriptor QuarantineService::openStorage() const
{
    return FileByDescriptor::openFolder(storageFolder());
}

// The id and path are checked before anything is queued, so bad input changes nothing on disk.
void QuarantineService::moveToQuarantine(const OVAVModels::QuarantineFileData& file,
                                         const std::optional<FileByDescriptor::FileIdentity>& scanned,
                                         int sourceFolder, std::optional<uid_t> requester)
{
    quarantineRequireId(file.id());
    quarantineCheckedPath(file.path(), "the file's path");
    // The folders must exist before the capacity is asked for, because statvfs fails on a missing
    // path and the space check would then be skipped.
    serialQueue_.sync([&] { prepareFolders(); });
    serialQueue_.sync([&] {
        // Only a known capacity smaller than the size is refused: 4999 bytes free for 5000 throws,
        // 5000 for 5000 passes. The test for a size above zero also keeps a negative size from
        // turning into a huge unsigned number.
        if (const auto capacity = availableCapacity_(storageFolder());
            capacity && file.size() > 0 && *capacity < static_cast<std::uint64_t>(file.size())) {
            throw QuarantineServiceException(QuarantineServiceError::notEnoughDiscSpace);
        }
        quarantineInto(file, scanned, false, sourceFolder, requester);
    });
}

// The file is only renamed within its own folder, so neither the storage folder nor free space
// matters here.
void QuarantineService::quarantineInPlace(const OVAVModels::QuarantineFileData& file,
                                          const std::optional<FileByDescriptor::FileIdentity>& scanned,
                                          int sourceFolder, std::optional<uid_t> requester)
{
    quarantineRequireId(file.id());
    quarantineCheckedPath(file.path(), "the file's path");
    serialQueue_.sync([&] { quarantineInto(file, scanned, true, sourceFolder, requester); });
}

// Runs on the queue. The record is written first and taken back when the move fails, so a record
// always names where its file lies; a record already stored under the id (another file's) is
// never touched.
void QuarantineService::quarantineInto(const OVAVModels::QuarantineFileData& file,
                                       const std::optional<FileByDescriptor::FileIdentity>& scanned, bool inPlace,
                                       int sourceFolder, std::optional<uid_t> requester)
{
    const auto source = quarantineCheckedPath(file.path(), "the file's path");
    // Keeps a file that has already been put away from being quarantined a second time under
    // another id.
    if (Checks::isSameOrInside(source.string(), folder_.string())) {
        quarantineInvalid("the file is already inside the quarantine");
    }
    const auto checked = quarantineScannedFile(source, scanned, sourceFolder);
    const auto folder = inPlace ? source.parent_path() : storageFolder();
    // A copy of the caller's record with the folder the file is about to lie in; this copy is both
    // stored and passed to the delegate.
    const OVAVModels::QuarantineFileData stored(folder.string(), file);
    // Stays outside the try block: when saving fails, the handler below must not delete a record
    // that this call did not write.
    antivirusFileManager_->saveFileToQuarantine(stored);
    try {
        // The hook runs between the check and the move, inside the try block, so an exception from
        // it takes the record back too.
        if (beforeMove_) {
            beforeMove_(source);
        }
        // Reached again without links and held to the move; the rename is checked against the
        // identity, so a folder or file swapped since the check is never taken.
        const auto parent = quarantineSourcePlace(source, sourceFolder);
        // Declared outside the branch because a Place holds only the descriptor's number; storage
        // and parent must both stay open until the move returns.
        FileByDescriptor::Descriptor storage;
        if (!inPlace) {
            storage = openStorage();
        }
        QuarantineFileMove::moveWithoutReplacing({parent.folder.get(), parent.name, source},
                                                 {inPlace ? parent.folder.get() : storage.get(),
                                                  stored.id() + ".infected", quarantinedFile(stored)},
                                                 checked);
    } catch (...) {
        // An inner try block, so that a failure to take the record back is logged and the error of
        // the move itself is what reaches the caller.
        try {
            antivirusFileManager_->deleteQuarantineFile(stored.id());
        } catch (const std::exception& error) {
            OVLog::DiagLog::shared()->logError(std::string("Removing the record of a failed quarantine move failed: ") +
                                               error.what());
        }
        throw;
    }
    // Reached only after the move succeeded, so a delegate is not told of a file that stayed where
    // it was.
    notifyDelegate(stored, file.foundInRealTime(), requester);
}

// Arranges the delegate call on the global queue, so a slow delegate does not hold up the serial
// queue.
void QuarantineService::notifyDelegate(const OVAVModels::QuarantineFileData& stored, bool foundInRealTime,
                                       std::optional<uid_t> requester)
{
    {
        // The count goes up before the work is queued; otherwise a wait right after the move could
        // see zero and return too early.
        std::lock_guard lock(shared_->mutex);
        ++shared_->pendingNotifications;
    }
    // Captures the shared state and copies of the values, not the service, which may be gone by
    // the time this runs.
    Platform::DispatchQueue::global().async([shared = shared_, stored, foundInRealTime, requester] {
        std::shared_ptr<QuarantineServiceDelegate> delegate;
        {
            // The lock covers only the read of the delegate. It is released before the call, so
            // the delegate may itself replace the delegate without a deadlock.
            std::lock_guard lock(shared->mutex);
            delegate = shared->delegate.lock();
        }
        if (delegate) {
            try {
                if (requester) {
                    delegate->requestedFileDidMoveToQuarantine(stored, foundInRealTime, *requester);
                } else {
                    delegate->newFileDidMoveToQuarantine(stored, foundInRealTime);
                }
            } catch (const std::exception& error) {
                // Caught here so that the count below still goes down and waitForNotifications can
                // return.
                OVLog::DiagLog::shared()->logError(std::string("Quarantine notification failed: ") + error.what());
            }
        }
        std::lock_guard lock(shared->mutex);
        if (--shared->pendingNotifications == 0) {
            shared->idle.notify_all();
        }
    });
}

// Must not be called from within a delegate callback: that notification is still counted, so the
// wait would not end.
void QuarantineService::waitForNotifications()
{
    std::unique_lock lock(shared_->mutex);
    shared_->idle.wait(lock, [&] { return shared_->pendingNotifications == 0; });
}

void QuarantineService::revertFromQuarantine(const std::string& id, std::optional<uid_t> owner)
{
    quarantineRequireId(id);
    serialQueue_.sync([&] { revertOne(id, owner); });
}

// The owner is read from the quarantined file on disk, not from the record. An unusable id or
// path, a missing file or an unreachable folder gives no owner.
std::optional<uid_t> QuarantineService::ownerOf(const OVAVModels::QuarantineFileData& record)
{
    if (!Checks::isRecordIdentifier(record.id()) || !Checks::isAbsoluteCanonical(record.quarantinePath())) {
        return std::nullopt;
    }
    try {
        const auto folder = FileByDescriptor::openFolder(record.quarantinePath());
        struct stat info {};
        if (::fstatat(folder.get(), (record.id() + ".infected").c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            return info.st_uid;
        }
    } catch (const std::filesystem::filesystem_error&) {
    }
    return std::nullopt;
}

namespace {

// An item whose owner cannot be determined does not match a given user: for user 501 and no known
// owner the answer is false. Without a user the answer is true and the disk is not read.
bool quarantineMayManage(const OVAVModels::QuarantineFileData& record, std::optional<uid_t> owner)
{
    return !owner || QuarantineService::ownerOf(record) == owner;
}

void quarantineRequireManage(const OVAVModels::QuarantineFileData& record, std::optional<uid_t> owner)
{
    if (!quarantineMayManage(record, owner)) {
        throw CallerNotPermitted("the quarantined item " + record.id() + " belongs to another user");
    }
}

} // namespace

namespace {

// Folders a restore never writes into, under "/" and under the layout's root.
bool quarantineIsSystemLocation(const std::filesystem::path& path)
{
    // Each name stands for the folder and everything below it. The comparison works on the path's
    // text alone; links on the way are dealt with by revertOne.
    static constexpr const char* systemFolders[] = {"etc",  "usr", "bin",  "sbin", "lib",  "lib32", "lib64", "libx32",
                                                    "boot", "dev", "proc", "sys",  "run",  "var",   "opt",   "root",
                                                    "srv",  "snap"};
    std::vector<std::filesystem::path> roots{"/"};
    // With a layout root such as "/mnt/x", both "/etc" and "/mnt/x/etc" are refused.
    if (const auto layoutRoot = Platform::FileSystemLayout::root(); layoutRoot != "/") {
        roots.push_back(layoutRoot);
    }
    for (const auto& root : roots) {
        // An exception to "var" in the list: "/var/tmp/a" is accepted for this root, but the
        // remaining root is still checked.
        if (Checks::isSameOrInside(path.string(), (root / "var/tmp").string())) {
            continue;
        }
        for (const char* folder : systemFolders) {
            if (Checks::isSameOrInside(path.string(), (root / folder).string())) {
                return true;
            }
        }
    }
    return false;
}

// The home folder (under the layout's home folders) that holds `path`, when its owner is `owner`.
std::optional<std::filesystem::path> quarantineOwnersHome(const std::filesystem::path& path, uid_t owner)
{
    const auto homes = Platform::FileSystemLayout::root() / "home";
    // Ensures that the relative path below starts with the name of a home folder.
    if (!Checks::isInside(path.string(), homes.string())) {
        return std::nullopt;
    }
    // For "/home/u/docs/a.txt" the relative path is "u/docs/a.txt", and its first part gives
    // "/home/u".
    const auto relative = path.lexically_relative(homes);
    const auto home = homes / *relative.begin();
    try {
        const auto folder = FileByDescriptor::openFolder(home);
        struct stat info {};
        // The name of the home proves nothing about whose it is, so the owner of the opened folder
        // decides.
        if (::fstat(folder.get(), &info) == 0 && info.st_uid == owner) {
            return home;
        }
    } catch (const std::filesystem::filesystem_error&) {
    }
    return std::nullopt;
}

} // namespace

// Expects to run on the serial queue already and does not enter it itself. All checks come before
// the move, so a refused restore leaves both the file and its record in place.
void QuarantineService::revertOne(const std::string& id, std::optional<uid_t> owner)
{
    quarantineRequireId(id); // ids of stored records too: the id becomes part of a path
    std::optional<OVAVModels::QuarantineFileData> record;
    for (auto& candidate : antivirusFileManager_->getQuarantineFiles()) {
        if (candidate.id() == id) {
            record = std::move(candidate);
            break;
        }
    }
    // An unknown id is no error. revertQuarantine relies on this when a record disappears after
    // its list was read.
    if (!record) {
        return;
    }
    quarantineRequireManage(*record, owner);
    const auto folder = quarantineCheckedPath(record->quarantinePath(), "the quarantine path");
    const auto destination = quarantineCheckedPath(record->path(), "the restore path");
    // A path without a last component, such as "/", is refused as well, because the restored file
    // would have no name.
    if (Checks::isSameOrInside(destination.string(), folder_.string()) || destination.filename().empty()) {
        quarantineInvalid("the restore path lies inside the quarantine");
    }
    const std::string quarantinedName = id + ".infected";
    FileByDescriptor::Descriptor from;
    struct stat info {};
    try {
        from = FileByDescriptor::openFolder(folder);
    } catch (const std::filesystem::filesystem_error& error) {
        // A missing folder is not thrown from here; it leaves the descriptor empty, which the next
        // test reports as fileDoesNotExist.
        if (error.code() != std::errc::no_such_file_or_directory) {
            throw;
        }
    }
    // An empty descriptor ends the test before fstatat is called. On success, info also supplies
    // the user and group for folders that have to be made again.
    if (!from || ::fstatat(from.get(), quarantinedName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        throw QuarantineServiceException(QuarantineServiceError::fileDoesNotExist, (folder / quarantinedName).string());
    }
    if (quarantineIsSystemLocation(destination)) {
        quarantineInvalid("a file is not restored into a system folder: " + destination.string());
    }
    const auto parentPath = destination.parent_path();
    // No answer means that a component could not be used, for instance because it is a link. A
    // shorter path than the parent means that folders are missing.
    const auto existing = QuarantineFileMove::deepestExistingFolder(parentPath);
    if (!existing) {
        quarantineInvalid("the restore path runs through a link or a file: " + destination.string());
    }
    FileByDescriptor::Descriptor parent;
    // The whole parent path exists, so it is only opened, and neither its mode nor its owner is
    // changed.
    if (*existing == parentPath) {
        try {
            parent = FileByDescriptor::openFolder(parentPath);
        } catch (const std::filesystem::filesystem_error& error) {
            quarantineInvalid(std::string("the restore folder cannot be reached: ") + error.what());
        }
    } else {
        // Missing folders are made again only in the owner's own home, and owned by the owner.
        const auto home = quarantineOwnersHome(destination, info.st_uid);
        // The part that still exists must reach into the home. For "/home/u/a/b/f" with
        // "/home/u/a" present this passes; with nothing below "/home" it is refused.
        if (!home || !Checks::isSameOrInside(existing->string(), home->string())) {
            quarantineInvalid("the restore folder is gone and lies outside its owner's home: " + parentPath.string());
        }
        try {
            // Made with 0755 like an ordinary folder, not with the 0700 of the quarantine. User
            // and group are those of the quarantined file.
            parent = QuarantineFileMove::createFolderChain(parentPath, 0755,
                                                           std::make_pair(info.st_uid, info.st_gid));
        } catch (const std::filesystem::filesystem_error& error) {
            quarantineInvalid(std::string("the restore folder cannot be made: ") + error.what());
        }
    }
    struct stat occupied {};
    // Gives an occupied name its own clear error. A file that appears after this check is still
    // not replaced, because the move itself refuses an existing name.
    if (::fstatat(parent.get(), destination.filename().c_str(), &occupied, AT_SYMLINK_NOFOLLOW) == 0) {
        throw QuarantineServiceException(QuarantineServiceError::fileWithSameNameExist, destination.string());
    }
    QuarantineFileMove::moveWithoutReplacing({from.get(), quarantinedName, folder / quarantinedName},
                                             {parent.get(), destination.filename().string(), destination});
    // Comes last, so a failed move leaves the item listed and the restore can be tried again.
    antivirusFileManager_->deleteQuarantineFile(id);
}

// Given a user, the list leaves out records whose quarantined file has another owner or cannot be
// found. Without one, every record the store returns is passed on, even if its file is gone.
std::vector<OVAVModels::QuarantineFileData> QuarantineService::synchronizeQuarantineList(std::optional<uid_t> owner)
{
    return serialQueue_.sync([&] {
        auto records = antivirusFileManager_->getQuarantineFiles();
        if (owner) {
            std::erase_if(records, [&](const OVAVModels::QuarantineFileData& record) {
                return !quarantineMayManage(record, owner);
            });
        }
        return records;
    });
}

namespace {

// Whether the quarantined file of `record` is still there (reached without links).
bool quarantineFileIsPresent(const OVAVModels::QuarantineFileData& record)
{
    // A record with an unusable id or path cannot name a file here, so it counts as absent without
    // touching the disk.
    if (!Checks::isRecordIdentifier(record.id()) || !Checks::isAbsoluteCanonical(record.quarantinePath())) {
        return false;
    }
    try {
        const auto folder = FileByDescriptor::openFolder(record.quarantinePath());
        struct stat info {};
        return ::fstatat(folder.get(), (record.id() + ".infected").c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    } catch (const std::filesystem::filesystem_error& error) {
        // Unreachable for now (a link in the way, no permission): still counts as present, so its
        // record is kept.
        return error.code() != std::errc::no_such_file_or_directory;
    }
}

} // namespace

// Merges the caller's list with the stored records. Everything is checked and gathered first and
// stored by a single call at the end, so a refused entry leaves the stored list as it was.
void QuarantineService::updateQuarantine(const std::vector<OVAVModels::QuarantineFileData>& appsList,
                                         std::optional<uid_t> owner)
{
    serialQueue_.sync([&] {
        std::vector<OVAVModels::QuarantineFileData> stored;
        for (auto& record : antivirusFileManager_->getQuarantineFiles()) {
            stored.push_back(std::move(record));
        }
        // Returns a pointer into `stored`, which must therefore not change once the merging
        // begins.
        const auto storedRecord = [&](const std::string& id) -> const OVAVModels::QuarantineFileData* {
            for (const auto& record : stored) {
                if (record.id() == id) {
                    return &record;
                }
            }
            return nullptr;
        };
        std::vector<OVAVModels::QuarantineFileData> merged;
        std::vector<std::string> listed;
        for (const auto& record : appsList) {
            quarantineRequireId(record.id());
            quarantineCheckedPath(record.path(), "the file's path");
            const auto folder = quarantineCheckedPath(record.quarantinePath(), "the quarantine path");
            // A repeated id would put two records for the same quarantined file into the merged
            // list.
            if (std::find(listed.begin(), listed.end(), record.id()) != listed.end()) {
                quarantineInvalid("the record " + record.id() + " is listed twice");
            }
            listed.push_back(record.id());
            if (const auto* known = storedRecord(record.id())) {
                // The check uses the stored record, not the listed one, so a caller cannot claim
                // an item by naming another folder.
                quarantineRequireManage(*known, owner);
                // Where the file came from and where it lies are the service's, not the list's.
                OVAVModels::QuarantineFileData kept(known->quarantinePath(), record);
                // The remaining fields come from the caller's list; only the original path and the
                // folder are taken from the stored record.
                kept.setPath(known->path());
                merged.push_back(std::move(kept));
                continue;
            }
            // An id not stored yet is accepted only for the storage folder. Otherwise a later
            // delete or restore could be pointed at a file elsewhere.
            if (folder != storageFolder()) {
                quarantineInvalid("the record " + record.id() + " names a location outside the quarantine");
            }
            // A new record names an item of the storage folder: a user may list only its own.
            quarantineRequireManage(record, owner);
            merged.push_back(record);
        }
        for (const auto& record : stored) {
            // Leaving a record out of the list does not drop it while its file is there. Given a
            // user, a vanished file has no known owner, so its record is kept too; a call without
            // a user drops it.
            if (std::find(listed.begin(), listed.end(), record.id()) == listed.end() &&
                (quarantineFileIsPresent(record) || !quarantineMayManage(record, owner))) {
                merged.push_back(record);
            }
        }
        antivirusFileManager_->replaceQuarantineFiles(merged);
    });
}

namespace {

// Removes a quarantined item, reached without links: anything inside the storage folder, a single
// non-folder entry in an in-place location. Missing is fine.
void quarantineRemoveItem(const std::filesystem::path& folder, const std::string& name,
                          const std::filesystem::path& storage)
{
    FileByDescriptor::Descriptor parent;
    try {
        parent = FileByDescriptor::openFolder(folder);
    } catch (const std::filesystem::filesystem_error& error) {
        // Without the folder there is no item left to remove, so the caller can go on to delete
        // the record.
        if (error.code() == std::errc::no_such_file_or_directory) {
            return;
        }
        throw;
    }
    const auto item = folder / name;
    struct stat info {};
    // Neither this look-up nor the unlink below follows a link at the name: the link itself would
    // be removed, not its target.
    if (::fstatat(parent.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return;
        }
        FileByDescriptor::fail("cannot read the quarantined item", item, errno);
    }
    if (S_ISDIR(info.st_mode)) {
        // In-place items lie in ordinary folders, where deleting a whole tree could take unrelated
        // files along.
        if (folder != storage) {
            throw std::filesystem::filesystem_error("a folder outside the quarantine storage is not deleted", item,
                                                    std::make_error_code(std::errc::is_a_directory));
        }
        // The storage folder is root's own: nobody else can swap links into it.
        std::filesystem::remove_all(item);
        return;
    }
    // The name is removed relative to the opened folder, so the path is not walked again. An entry
    // that vanished since the look-up counts as removed.
    if (::unlinkat(parent.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
        FileByDescriptor::fail("cannot delete the quarantined item", item, errno);
    }
}

} // namespace

// The file goes first and the record second: if removing the file fails, the record remains and
// the deletion can be repeated. An unknown id does nothing.
void QuarantineService::deleteFromQuarantine(const std::string& id, std::optional<uid_t> owner)
{
    quarantineRequireId(id);
    serialQueue_.sync([&] {
        const auto record = antivirusFileManager_->getQuarantineFile(id);
        if (!record) {
            return;
        }
        quarantineRequireManage(*record, owner);
        const auto folder = quarantineCheckedPath(record->quarantinePath(), "the quarantine path");
        quarantineRemoveItem(folder, id + ".infected", storageFolder());
        antivirusFileManager_->deleteQuarantineFile(id);
    });
}

void QuarantineService::cleanQuarantine(std::optional<uid_t> owner)
{
    serialQueue_.sync([&] {
        // The list read answers empty on an unreadable database; this read throws instead, so the
        // files are never deleted while their records cannot be reached.
        (void)antivirusFileManager_->getQuarantineFile("00000000-0000-0000-0000-000000000000");
        // One item that fails does not stop the others. The first error is kept and thrown once
        // all records have been tried.
        std::exception_ptr firstFailure;
        for (const auto& record : antivirusFileManager_->getQuarantineFiles()) {
            // Given a user, this also passes over records whose file is missing, as those have no
            // known owner.
            if (!quarantineMayManage(record, owner)) {
                continue;
            }
            try {
                const auto folder = quarantineCheckedPath(record.quarantinePath(), "the quarantine path");
                // An id that fails this check is not turned into a path: no file is touched and
                // only the record is removed.
                if (Checks::isRecordIdentifier(record.id())) {
                    quarantineRemoveItem(folder, record.id() + ".infected", storageFolder());
                }
                // Skipped when removing the file throws, so that item keeps its record.
                antivirusFileManager_->deleteQuarantineFile(record.id());
            } catch (...) {
                if (!firstFailure) {
                    firstFailure = std::current_exception();
                }
            }
        }
        // Thrown before the storage folder is cleared, so after a failure the files that still
        // have records are not swept away.
        if (firstFailure) {
            std::rethrow_exception(firstFailure);
        }
        // Leftovers without a record; the folder is made again by the next move. Others' items
        // stay when a user cleans only its own.
        if (!owner) {
            std::filesystem::remove_all(storageFolder());
        }
    });
}

void QuarantineService::revertQuarantine(std::optional<uid_t> owner)
{
    // The list is read once, and each restore is then its own job on the queue, so other work may
    // run in between. That is why revertOne looks the record up again by id.
    for (const auto& record : antivirusFileManager_->getQuarantineFiles()) {
        serialQueue_.sync([&] {
            // Items of other users are passed over here; calling revertOne for them would throw
            // instead.
            if (quarantineMayManage(record, owner)) {
                revertOne(record.id(), owner);
            }
        });
    }
}

} // namespace Antivirus
