/*
 * Holds the paths that may use the camera without a question and tells whether a program is one of
 * them or lies below one. Reloads run on the manager's queue while lookups scan a copy of the set,
 * so a check never sees a half-filled one. A new list goes into memory first and then to the file
 * manager; a reload without a list reads the store only if the set is empty.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Guards/WebcamTrustedAppListManager.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusPathChecks.hpp"

#include "OVLog/DiagLog.hpp"

namespace Antivirus {

WebcamTrustedAppListManager::WebcamTrustedAppListManager(std::shared_ptr<AntivirusFileManagerProtocol> antivirusFileManager)
    : antivirusFileManager_(std::move(antivirusFileManager))
{
}

void WebcamTrustedAppListManager::reloadTrustedAppList(std::optional<std::vector<OVAVModels::AntivirusTrustedAppData>> newList,
                                                       std::function<void()> completion)
{
    // Held weakly: a reload queued as the manager goes must not touch it.
    queue_.async([weak = weak_from_this(), newList = std::move(newList), completion = std::move(completion)] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        if (newList) {
            std::set<std::string> paths;
            for (const auto& app : *newList) {
                paths.insert(app.path());
            }
            // Taken before the move and after duplicates have merged, so a path sent twice counts
            // once.
            const auto count = paths.size();
            self->trustedAppPaths_.swap(std::move(paths));
            OVLog::DiagLog::shared()->logInfo(
                "[WebcamTrustedAppListManager] trustedAppPaths updated. Total apps trusted: " + std::to_string(count));
            if (self->antivirusFileManager_) {
                self->antivirusFileManager_->updateWebcamTrustedApps(*newList);
            }
        } else if (self->trustedAppPaths_.value().empty() && self->antivirusFileManager_) {
            std::set<std::string> paths;
            for (const auto& app : self->antivirusFileManager_->getWebcamTrustedApps()) {
                paths.insert(app.path());
            }
            self->trustedAppPaths_.swap(std::move(paths));
        }
        if (completion) {
            completion();
        }
    });
}

bool WebcamTrustedAppListManager::isTrusted(const std::string& appPath) const
{
    const auto paths = trustedAppPaths_.value();
    for (const auto& member : paths) {
        // An empty entry is passed over, so a list item without a path makes nothing trusted.
        if (!member.empty() && AntivirusPathChecks::isSameOrInside(appPath, member)) {
            return true;
        }
    }
    return false;
}

} // namespace Antivirus
