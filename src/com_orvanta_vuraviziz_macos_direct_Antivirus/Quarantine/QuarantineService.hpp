#pragma once
// Takes infected files out of reach and gives them back. A file is moved to
// "<quarantine>/storage/<id>.infected" (the quarantine folder held at 0700), or renamed to
// "<id>.infected" in its own folder when that move fails; a record in the store says where it is.
//
// The service never loses track of a file: a record is written before a move and removed again
// when the move fails, so a record always names where its file lies, and a record whose file is
// still in quarantine is never dropped by a list the application sends. A move across file systems
// copies to a temporary file, syncs it, links it into place (never replacing anything) and only
// then removes the source.
//
// The service runs as root on paths users can change, so it acts on what the scan judged and only
// there: every folder is reached from "/" without following a link in any component, every step
// acts relative to those folder descriptors, and a file is moved only when it is the file the scan
// saw (device, inode, change time, size), checked before and after the rename. A restore goes back
// only to the place the service recorded when it quarantined the file; it recreates missing folders
// only inside the home folder of the file's owner (owned by that user), never into a system folder
// and never through a link. Ids and paths the application hands in are checked first: an id is a
// UUID, a path absolute and canonical, and only "<id>.infected" files the service put away are ever
// moved or deleted.
//
// Each item belongs to the user whose file was taken: the quarantined file keeps its owner's uid
// in the root-only storage (a move keeps it, a copy across file systems sets it again). The
// operations that take `owner` act only on the items of that uid (none: on every item, for root
// and administrators); an item whose file is gone or cannot be looked at has no owner and is left
// to root and administrators. Another user's item is refused with CallerNotPermitted.
//
// Every operation runs its file-system and record steps on the service's serial queue and blocks
// its caller until they are done (so none may be called from that queue or from the delegate's
// notification); failures are thrown: QuarantineServiceException for the service's own cases,
// std::filesystem::filesystem_error for the file system's.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Records/AntivirusFileManagerProtocol.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/FileByDescriptor.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineFileManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineServiceDelegate.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineServiceError.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <string>
#include <vector>

namespace Antivirus {

// Inside the antivirus extension /var/lib/Orvanta/Quarantine (under OV_ROOT when set), else the
// user's Downloads folder followed by "Quarantine".
std::filesystem::path quarantineFolderPath();
// quarantineFolderPath()/storage.
std::filesystem::path quarantineStoragePath();

class QuarantineService final : public std::enable_shared_from_this<QuarantineService> {
public:
    struct Options {
        // Defaults to quarantineFolderPath().
        std::optional<std::filesystem::path> quarantineFolder;
        // Bytes free for the storage folder; none skips the space check. Defaults to statvfs.
        std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> availableCapacity;
        // Called on the queue right before a file is moved (tests change the file system there).
        std::function<void(const std::filesystem::path& source)> beforeMove;
    };

    static std::shared_ptr<QuarantineService> make(std::shared_ptr<AntivirusFileManagerProtocol> antivirusFileManager,
                                                   std::shared_ptr<QuarantineFileManagerProtocol> quarantineFileManager,
                                                   std::weak_ptr<QuarantineServiceDelegate> delegate, Options options = {});

    void setQuarantineServiceDelegate(std::weak_ptr<QuarantineServiceDelegate> delegate);

    const std::filesystem::path& quarantineFolder() const noexcept { return folder_; }
    std::filesystem::path storageFolder() const { return folder_ / "storage"; }

    // With `scanned`, only the file with that identity is moved: one found changed or replaced at
    // the path (or behind a link in it) fails with fileDoesNotExist or a file-system error and
    // stays where it is. `sourceFolder`, when given, is the descriptor of the folder holding the
    // file, as the user who asked reached and judged it: the file is taken from there, not from
    // the folder the path names by now. `requester`: the user whose request found the file, whose
    // application alone the delegate tells (requestedFileDidMoveToQuarantine); none for the
    // service's own findings.
    void moveToQuarantine(const OVAVModels::QuarantineFileData& file,
                          const std::optional<FileByDescriptor::FileIdentity>& scanned = std::nullopt,
                          int sourceFolder = -1, std::optional<uid_t> requester = std::nullopt);
    void quarantineInPlace(const OVAVModels::QuarantineFileData& file,
                           const std::optional<FileByDescriptor::FileIdentity>& scanned = std::nullopt,
                           int sourceFolder = -1, std::optional<uid_t> requester = std::nullopt);
    // An unknown id succeeds and changes nothing. A destination in a system folder, behind a link,
    // or needing folders made outside the owner's home fails with invalidArgument.
    void revertFromQuarantine(const std::string& id, std::optional<uid_t> owner = std::nullopt);
    std::vector<OVAVModels::QuarantineFileData> synchronizeQuarantineList(std::optional<uid_t> owner = std::nullopt);
    // Every record is checked first; one bad record refuses the whole list. For an id the store
    // holds, the stored path and location are kept whatever the list says; a new id may only name
    // the storage folder. A stored record left out of the list is dropped only when its file is no
    // longer in quarantine: the list never leaves a quarantined file without its record. With
    // `owner`, the list may name only that user's items (anything else refuses the whole list), and
    // only that user's items may be dropped by leaving them out.
    void updateQuarantine(const std::vector<OVAVModels::QuarantineFileData>& appsList,
                          std::optional<uid_t> owner = std::nullopt);
    void deleteFromQuarantine(const std::string& id, std::optional<uid_t> owner = std::nullopt);
    // Deletes every quarantined file, the in-place ones included, each with its record; a file
    // that cannot be deleted keeps its record and the first such failure is thrown at the end.
    void cleanQuarantine(std::optional<uid_t> owner = std::nullopt);
    // In store order; the first failure ends it, the rest stay quarantined.
    void revertQuarantine(std::optional<uid_t> owner = std::nullopt);

    // The uid of the user whose file `record` holds; none when its file is gone or unreachable.
    static std::optional<uid_t> ownerOf(const OVAVModels::QuarantineFileData& record);

    // Waits until every delegate notification started so far has run (tests, shutdown).
    void waitForNotifications();

private:
    QuarantineService(std::shared_ptr<AntivirusFileManagerProtocol> antivirusFileManager,
                      std::shared_ptr<QuarantineFileManagerProtocol> quarantineFileManager,
                      std::weak_ptr<QuarantineServiceDelegate> delegate, Options options);

    void prepareFolders();
    void quarantineInto(const OVAVModels::QuarantineFileData& file,
                        const std::optional<FileByDescriptor::FileIdentity>& scanned, bool inPlace, int sourceFolder,
                        std::optional<uid_t> requester);
    FileByDescriptor::Descriptor openStorage() const;
    void revertOne(const std::string& id, std::optional<uid_t> owner);
    void notifyDelegate(const OVAVModels::QuarantineFileData& stored, bool foundInRealTime,
                        std::optional<uid_t> requester);

    std::shared_ptr<AntivirusFileManagerProtocol> antivirusFileManager_;
    std::shared_ptr<QuarantineFileManagerProtocol> quarantineFileManager_;
    Platform::DispatchQueue serialQueue_;
    std::filesystem::path folder_;
    std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> availableCapacity_;
    std::function<void(const std::filesystem::path&)> beforeMove_;
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace Antivirus
