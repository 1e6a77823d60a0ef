/*
 * Keeps the set of paths that scans must leave alone and answers whether a given path is among
 * them. The set is built from two sources, the list held by the antivirus file manager and a
 * shipped JSON resource, and is split into exact file paths and directory paths. Reloads run as
 * tasks on the manager's own queue and end in a rebuild that publishes two new immutable sets,
 * while lookups read whichever sets are current without going through that queue. The quarantine
 * storage folder counts as excluded whatever the lists contain.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/ExclusionListManager.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusPathChecks.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/CachedPath.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineService.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/StoredAntivirusExclusionData.hpp"

#include "BundleUtils/BundleIdentity.hpp"
#include "OVAVModels/RecordListCoding.hpp"
#include "OVLog/DiagLog.hpp"
#include "Support/UUID.hpp"

#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace Antivirus {

namespace {

std::optional<std::filesystem::path> exclusionShippedResourceDefault()
{
    // A failed bundle lookup is turned into "no resource", so the caller goes on with no shipped
    // entries instead of failing the reload.
    try {
        const auto bundle = BundleUtils::mainApp();
        return bundle ? bundle->urlForResource("AntivirusExclusionList", "json") : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Follows symbolic links, so a link to a folder counts as a directory. A path that is missing or
// can't be examined gives false, which makes rebuild file it as a plain file path.
bool exclusionIsDirectoryNow(const std::string& path)
{
    struct stat info {};
    const auto expanded = AntivirusPathChecks::expandingTilde(path);
    return ::stat(expanded.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

// The manager has to be owned by a shared_ptr, because reloadExclusionList calls shared_from_this.
std::shared_ptr<ExclusionListManager> ExclusionListManager::make(
    std::shared_ptr<AntivirusFileManagerProtocol> antivirusFileManager,
    std::shared_ptr<QuarantineFileManagerProtocol> quarantineFileManager, Options options)
{
    return std::shared_ptr<ExclusionListManager>(
        new ExclusionListManager(std::move(antivirusFileManager), std::move(quarantineFileManager), std::move(options)));
}

// The initializer of storage_ reads the member options_, not the parameter that was moved from, so
// options_ must stay declared before storage_ in the class.
ExclusionListManager::ExclusionListManager(std::shared_ptr<AntivirusFileManagerProtocol> antivirusFileManager,
                                           std::shared_ptr<QuarantineFileManagerProtocol> quarantineFileManager,
                                           Options options)
    : antivirusFileManager_(std::move(antivirusFileManager)),
      quarantineFileManager_(std::move(quarantineFileManager)),
      queue_("ExclusionListManager"),
      options_(std::move(options)),
      storage_((options_.quarantineStorage ? *options_.quarantineStorage : quarantineStoragePath()).string())
{
    if (!options_.shippedResource) {
        options_.shippedResource = &exclusionShippedResourceDefault;
    }
}

std::vector<OVAVModels::ExcludedFileData> ExclusionListManager::hardcodedExclusionList()
{
    // Runs at most once to a normal end, and the early returns count as one: after a missing,
    // unopenable or undecodable resource the list stays empty for this object's lifetime. Sizes
    // and types are likewise those seen at the first call.
    std::call_once(hardcodedOnce_, [this] {
        const auto resource = options_.shippedResource();
        if (!resource) {
            return;
        }
        std::ifstream in(*resource, std::ios::binary);
        if (!in) {
            return;
        }
        std::ostringstream text;
        text << in.rdbuf();
        std::vector<StoredAntivirusExclusionData> entries;
        try {
            entries = Support::Coding::decode<std::vector<StoredAntivirusExclusionData>>(text.str());
        } catch (const std::exception& error) {
            OVLog::DiagLog::shared()->logError(std::string("The shipped exclusion list does not decode: ") + error.what());
            return;
        }
        for (const auto& entry : entries) {
            const auto path = AntivirusPathChecks::expandingTilde(entry.path);
            const CachedPath cached(path);
            std::optional<std::int64_t> size;
            if (cached.fileSize()) {
                size = static_cast<std::int64_t>(*cached.fileSize());
            }
            // Left empty when no type is available; rebuild then settles file or directory by
            // looking at the disk.
            std::optional<std::string> fileType;
            if (cached.fileType()) {
                fileType = CachedPath::fileTypeText(*cached.fileType());
            }
            hardcoded_.emplace_back(Support::UUID::random().uuidString(), path,
                                    std::filesystem::path(path).filename().string(), size, fileType);
        }
    });
    return hardcoded_;
}

void ExclusionListManager::reloadExclusionList(std::optional<std::vector<OVAVModels::ExcludedFileData>> newList,
                                               std::function<void()> completion)
{
    // Capturing self keeps the manager alive until the queued task has run, even if its owner lets
    // go of it first.
    queue_.async([self = shared_from_this(), newList = std::move(newList), completion = std::move(completion)] {
        std::vector<OVAVModels::ExcludedFileData> working;
        // Tests whether a list was given, not whether it has entries: a given empty list is stored
        // too and leaves just the shipped entries in force.
        if (newList) {
            self->antivirusFileManager_->updateExclusionList(*newList);
            working = *newList;
        } else {
            if (!self->excludedFilePaths_.value()->empty()) {
                return;
            }
            working = self->antivirusFileManager_->getExcludedFiles();
        }
        // Added after the given list was handed to the file manager, so shipped entries take
        // effect without being passed on for storing.
        const auto shipped = self->hardcodedExclusionList();
        working.insert(working.end(), shipped.begin(), shipped.end());
        self->rebuild(working);
        // Logged before the completion: a caller may tear everything down as soon as it is told.
        OVLog::DiagLog::shared()->logInfo("excludedFiles updated. Total files: " +
                                          std::to_string(self->excludedFilePaths_.value()->size()));
        if (completion) {
            completion();
        }
    });
}

std::string ExclusionListManager::reloadExclusionListFromJSON(std::string_view json, std::function<void()> completion)
{
    std::vector<OVAVModels::ExcludedFileData> list;
    try {
        list = OVAVModels::decodeRecordList<OVAVModels::ExcludedFileData>(json);
    } catch (const std::exception& error) {
        // The list in force stays: an undecodable update is never an empty one.
        OVLog::DiagLog::shared()->logError(std::string("Updating exclusion list failed, list kept. Error: ") + error.what());
        return error.what();
    }
    // Returning from here means the list was decoded and queued; the new sets are in force once
    // the completion runs.
    reloadExclusionList(std::move(list), std::move(completion));
    return {};
}

void ExclusionListManager::rebuild(const std::vector<OVAVModels::ExcludedFileData>& working)
{
    std::set<std::string> files;
    std::set<std::string> directories;
    for (const auto& record : working) {
        const auto& type = record.fileType();
        // The recorded type decides first, without touching the disk. Links, sockets, devices and
        // unknown types are dropped, and a record with no type or another text is classified by
        // what its path is now.
        if (type == std::optional<std::string>("NSFileTypeRegular")) {
            files.insert(record.path());
        } else if (type == std::optional<std::string>("NSFileTypeDirectory")) {
            directories.insert(record.path());
        } else if (type == std::optional<std::string>("NSFileTypeSymbolicLink") ||
                   type == std::optional<std::string>("NSFileTypeSocket") ||
                   type == std::optional<std::string>("NSFileTypeCharacterSpecial") ||
                   type == std::optional<std::string>("NSFileTypeBlockSpecial") ||
                   type == std::optional<std::string>("NSFileTypeUnknown")) {
            continue;
        } else if (exclusionIsDirectoryNow(record.path())) {
            directories.insert(record.path());
        } else {
            files.insert(record.path());
        }
    }
    // Fresh sets replace the old ones rather than being edited in place, so a lookup that already
    // holds a set can finish reading it.
    excludedFilePaths_.setValue(std::make_shared<const std::set<std::string>>(std::move(files)));
    excludedDirectoryPaths_.setValue(std::make_shared<const std::set<std::string>>(std::move(directories)));
}

bool ExclusionListManager::isExcluded(const std::string& path) const
{
    const auto normalised = AntivirusPathChecks::removingDataVolumePrefix(path);
    // An exact match on the whole path: an entry /a/b.txt covers that file and not /a/b.txt.bak.
    // This cheap lookup comes before the pass over the directories, whose cost grows with their
    // number.
    if (excludedFilePaths_.value()->count(normalised) > 0) {
        return true;
    }
    if (AntivirusPathChecks::isSameOrInside(normalised, storage_)) {
        return true;
    }
    // The local copy of the pointer keeps this set alive through the loop if a reload publishes
    // another one meanwhile.
    const auto directories = excludedDirectoryPaths_.value();
    for (const auto& directory : *directories) {
        if (AntivirusPathChecks::isSameOrInside(normalised, directory)) {
            return true;
        }
    }
    return false;
}

} // namespace Antivirus
