/*
 * Keeps the set of protected folder paths and answers whether a path falls under one of them.
 * Reloads are queued and build a complete new set before swapping it in, so isProtectedPath sees
 * either the old set or the new one, never a half-filled mix. A supplied list also goes to the
 * record store, while a call without a list reads that store only if the set is empty.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Guards/RansomwareProtectedFoldersManager.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusPathChecks.hpp"

#include "OVLog/DiagLog.hpp"

namespace Antivirus {

RansomwareProtectedFoldersManager::RansomwareProtectedFoldersManager(
    std::shared_ptr<AntivirusFileManagerProtocol> antivirusFileManager)
    : antivirusFileManager_(std::move(antivirusFileManager))
{
}

void RansomwareProtectedFoldersManager::swapIn(std::set<std::string> paths)
{
    // Counted before the move empties the argument; duplicates have already merged, so this is the
    // number of distinct paths.
    const auto count = paths.size();
    protectedFolderPaths_.swap(std::move(paths));
    OVLog::DiagLog::shared()->logInfo(
        "[RansomwareProtectedFoldersManager] trustedFolderPaths updated. Total folders trusted: " + std::to_string(count));
}

void RansomwareProtectedFoldersManager::reloadProtectedFolders(
    std::optional<std::vector<OVAVModels::RansomwareProtectedFolderData>> newList, std::function<void()> completion)
{
    // Held weakly: a reload queued as the manager goes must not touch it.
    queue_.async([weak = weak_from_this(), newList = std::move(newList), completion = std::move(completion)] {
        const auto self = weak.lock();
        // The completion is not called in this case, so callers must not depend on it once they
        // let the manager go.
        if (!self) {
            return;
        }
        // A list that is present but empty counts as a new list: it empties both the store's
        // folders and the set.
        if (newList) {
            std::set<std::string> paths;
            for (const auto& folder : *newList) {
                paths.insert(folder.path());
            }
            if (self->antivirusFileManager_) {
                self->antivirusFileManager_->updateRansomwareFolders(*newList);
            }
            // Without a file manager the new list still takes effect, in memory only.
            self->swapIn(std::move(paths));
        } else if (self->protectedFolderPaths_.value().empty() && self->antivirusFileManager_) {
            std::set<std::string> paths;
            for (const auto& folder : self->antivirusFileManager_->getRansomwareFolders()) {
                paths.insert(folder.path());
            }
            self->swapIn(std::move(paths));
        }
        if (completion) {
            completion();
        }
    });
}

bool RansomwareProtectedFoldersManager::isProtectedPath(const std::string& path) const
{
    // Works on its own copy, so a reload during the loop cannot disturb it.
    const auto folders = protectedFolderPaths_.value();
    for (const auto& folder : folders) {
        // An empty entry is skipped so that it can never match a path.
        if (!folder.empty() && AntivirusPathChecks::isSameOrInside(path, folder)) {
            return true;
        }
    }
    return false;
}

} // namespace Antivirus
