/*
 * Keeps the trusted list in one map that is swapped as a whole, and answers lookups from a copy,
 * so a check works on a complete list while a reload runs on the manager's queue. A reload with a
 * list replaces the map first and then hands the list to the file manager. A reload without one
 * reads the store only while the map is empty.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Guards/RansomwareTrustedAppListManager.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusPathChecks.hpp"

#include "OVLog/DiagLog.hpp"

namespace Antivirus {

RansomwareTrustedAppListManager::RansomwareTrustedAppListManager(
    std::shared_ptr<AntivirusFileManagerProtocol> antivirusFileManager)
    : antivirusFileManager_(std::move(antivirusFileManager))
{
}

std::map<std::string, std::string>
RansomwareTrustedAppListManager::mapOf(const std::vector<OVAVModels::AntivirusTrustedAppData>& apps)
{
    std::map<std::string, std::string> map;
    for (const auto& app : apps) {
        // Entries with the same path fall together and the last identifier wins, so the total
        // logged later can be smaller than the list received.
        map[app.path()] = app.signingId().value_or("-");
    }
    return map;
}

void RansomwareTrustedAppListManager::reloadTrustedAppList(
    std::optional<std::vector<OVAVModels::AntivirusTrustedAppData>> newList, std::function<void()> completion)
{
    // Held weakly: a reload queued as the manager goes must not touch it.
    queue_.async([weak = weak_from_this(), newList = std::move(newList), completion = std::move(completion)] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        if (newList) {
            auto map = mapOf(*newList);
            // Counted before the move below takes the map's contents.
            const auto count = map.size();
            self->trustedApps_.swap(std::move(map));
            OVLog::DiagLog::shared()->logInfo(
                "[RansomwareTrustedAppListManager] trustedAppPaths updated. Total apps trusted: " + std::to_string(count));
            if (self->antivirusFileManager_) {
                self->antivirusFileManager_->updateRansomwareTrustedApps(*newList);
            }
        } else if (self->trustedApps_.value().empty() && self->antivirusFileManager_) {
            self->trustedApps_.swap(mapOf(self->antivirusFileManager_->getRansomwareTrustedApps()));
        }
        if (completion) {
            completion();
        }
    });
}

bool RansomwareTrustedAppListManager::isTrusted(const std::string& appPath, const std::string& signingId) const
{
    const auto apps = trustedApps_.value();
    // Entries without an identifier are stored as "-", so without this test a program reporting
    // "-" would match each of them.
    const bool realSigningId = !signingId.empty() && signingId != "-";
    for (const auto& [path, id] : apps) {
        if (realSigningId && id == signingId) {
            return true;
        }
        if (!path.empty() && AntivirusPathChecks::isSameOrInside(appPath, path)) {
            return true;
        }
    }
    return false;
}

// Only the path counts here: an application moved away from its trusted path can still pass
// isTrusted by its identifier, but not this check.
bool RansomwareTrustedAppListManager::isTrustedParent(const std::string& parentExecutable) const
{
    const auto apps = trustedApps_.value();
    for (const auto& [path, id] : apps) {
        if (!path.empty() && AntivirusPathChecks::isSameOrInside(parentExecutable, path)) {
            return true;
        }
    }
    return false;
}

} // namespace Antivirus
